/*
 * Checks DisplayWakeRequest over real D-Bus calls, but on a private bus with a fake screen-saver
 * service. initTestCase starts the daemon, points the session bus address at it and registers the
 * fake on a second connection, served by its own thread. The fake counts the calls in global
 * atomics, which the tests read from the main thread. The case without a bus needs a fresh
 * process, so the program starts itself again with a switch and reports by exit code.
 */
#include "display/screensaverinhibit.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>

namespace {

// The counts run on across the tests and are not reset, so requestAndRelease relies on being the
// first to make a request.
std::atomic<int> g_inhibits{0};
std::atomic<int> g_uninhibits{0};
std::atomic<uint> g_lastCookie{0};

// The desktop's screen-saver service as far as the inhibit requests go.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        Q_UNUSED(application);
        Q_UNUSED(reason);
        ++g_inhibits;
        // Any value but 0 would do, since a cookie of 0 stands for a failed request.
        return 4711;
    }
    void UnInhibit(uint cookie)
    {
        // Stored before the count goes up, so whoever sees the new count also sees its cookie.
        g_lastCookie = cookie;
        ++g_uninhibits;
    }
};

// Child mode: without a session bus the request fails and says why.
int runNoBusChild(int argc, char** argv)
{
    // Has to come before the first use of the session bus, because Qt keeps that connection for
    // the life of the process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelmar-test-bus");
    QCoreApplication app(argc, argv);
    kelmar::platform::DisplayWakeRequest request;
    QString error;
    const quint32 cookie = request.request("KELMAR", "test", &error);
    request.release();
    // Exit code 0 means the request failed as it should, with a cookie of 0 and an error text.
    return cookie == 0 && !error.isEmpty() ? 0 : 1;
}

} // namespace

class ScreenSaverInhibitTest : public QObject {
    Q_OBJECT
    QProcess m_bus;
    QThread m_serviceThread;
    FakeScreenSaver* m_service = nullptr;

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Its socket in the test's own temporary folder, not the session configuration's /tmp.
        m_bus.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + QDir::tempPath()});
        QVERIFY(m_bus.waitForStarted(5000));
        // The daemon chooses the socket's name itself, so its address is known only from the line
        // it prints.
        QVERIFY(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // The service answers from its own thread while the request blocks the main one.
        m_serviceThread.start();
        // Made without a parent, since an object with a parent cannot be moved to another thread.
        m_service = new FakeScreenSaver;
        m_service->moveToThread(&m_serviceThread);
        // A connection of its own, so the calls travel through the daemon as they would between
        // two programs.
        QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromLatin1(address), "fake-screensaver");
        QVERIFY(serviceBus.isConnected());
        QVERIFY(serviceBus.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(serviceBus.registerObject("/org/freedesktop/ScreenSaver", m_service, QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus("fake-screensaver");
        // The object has to be deleted in its own thread, so this is posted before the loop is
        // told to quit. The pointer is still null if initTestCase ended early.
        if (m_service)
            QMetaObject::invokeMethod(m_service, &QObject::deleteLater);
        m_serviceThread.quit();
        m_serviceThread.wait();
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void requestAndRelease()
    {
        {
            // No release is called: the end of this scope has to send UnInhibit.
            kelmar::platform::DisplayWakeRequest request;
            QString error;
            QCOMPARE(request.request("KELMAR", "Live playout", &error), quint32(4711));
            QVERIFY(error.isEmpty());
            QCOMPARE(g_inhibits.load(), 1);
            QCOMPARE(g_uninhibits.load(), 0);
        }
        // Giving the request back happens with the owner's end.
        QCOMPARE(g_uninhibits.load(), 1);
        QCOMPARE(g_lastCookie.load(), 4711u);
    }

    void releaseWithoutRequestDoesNothing()
    {
        // Compared with the count so far and not with 0, as an earlier test has already released a
        // request.
        const int before = g_uninhibits;
        kelmar::platform::DisplayWakeRequest request;
        request.release();
        QCOMPARE(g_uninhibits.load(), before);
    }

    void withoutSessionBus()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--no-bus-child"});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    // Checked before the application object is made, because the child mode makes its own and a
    // process may have only one. Passing 1 as argc hides the switch from it.
    if (argc >= 2 && std::strcmp(argv[1], "--no-bus-child") == 0)
        return runNoBusChild(1, argv);
    QCoreApplication app(argc, argv);
    ScreenSaverInhibitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screensaverinhibit.moc"
