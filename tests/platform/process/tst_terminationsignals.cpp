/*
 * Raises real signals in the test process and checks that TerminationSignals passes them on, in
 * order, as Qt signals on the main thread. Each test creates its own instance and destroys it at
 * the end, so that the next one can become active.
 */
#include "process/terminationsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <csignal>

using kelmar::platform::TerminationSignals;

class TerminationSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void signalsArriveOnTheMainThread()
    {
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        QSignalSpy requests(&termination, &TerminationSignals::terminationRequested);
        QThread* const mainThread = QThread::currentThread();
        QThread* deliveredOn = nullptr;
        connect(&termination, &TerminationSignals::terminationRequested, this,
                [&deliveredOn] { deliveredOn = QThread::currentThread(); });
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        // The wait runs the event loop, which the delivery needs.
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 10000);
        QCOMPARE(requests.at(0).at(0).toInt(), int(SIGTERM));
        QCOMPARE(requests.at(1).at(0).toInt(), int(SIGHUP));
        QCOMPARE(deliveredOn, mainThread);
    }

    void handlerLeavesErrnoAlone()
    {
        // The handler interrupts arbitrary code, which may be about to read errno (a poll that
        // must tell EINTR from a real failure). A full pipe makes its write fail.
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        // A Linux pipe holds 65536 bytes by default. Nothing runs the event loop here to empty it,
        // so even one byte a signal fills it.
        for (int i = 0; i < 70000; ++i)
            ::raise(SIGINT);
        // A value that a failing pipe write doesn't set, so a change would show.
        errno = EDOM;
        ::raise(SIGINT);
        QCOMPARE(errno, EDOM);
    }

    void onlyOneInstanceListens()
    {
        TerminationSignals first;
        TerminationSignals second;
        QVERIFY(first.isActive());
        QVERIFY(!second.isActive());
    }
};

QTEST_GUILESS_MAIN(TerminationSignalsTest)
#include "tst_terminationsignals.moc"
