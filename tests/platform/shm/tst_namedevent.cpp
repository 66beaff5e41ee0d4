// The named event between processes: a name is made once, a signal is taken by one wait, a reset
// drains what is pending, and a wait that finds nothing returns after its time.
#include "shm/namedevent.h"

#include <QElapsedTimer>
#include <QtTest>

#include <unistd.h>

using kelmar::platform::NamedEvent;

class NamedEventTest : public QObject {
    Q_OBJECT
private:
    static std::string name(const char* what) { return "/KelmarEventTest-" + std::to_string(getpid()) + what; }

private slots:
    void aNameIsMadeOnceAndGoesWithItsCreator()
    {
        std::string error;
        auto event = NamedEvent::create(name("once"), &error);
        QVERIFY(event);
        QVERIFY(!NamedEvent::create(name("once"), &error)); // never another's semaphore
        QVERIFY(!error.empty());
        auto opened = NamedEvent::open(name("once"), &error);
        QVERIFY(opened);
        QVERIFY(opened->signal());
        QCOMPARE(event->wait(0), NamedEvent::Wait::Signalled);
        event->unlinkName();
        QVERIFY(!NamedEvent::open(name("once"), &error));
        // Both ends still reach each other after the name is gone.
        QVERIFY(event->signal());
        QCOMPARE(opened->wait(1000), NamedEvent::Wait::Signalled);
    }

    void signalsResetsAndTimeouts()
    {
        std::string error;
        auto event = NamedEvent::create(name("waits"), &error);
        QVERIFY(event);
        QVERIFY(event->signal() && event->signal());
        QVERIFY(event->reset());
        QCOMPARE(event->wait(0), NamedEvent::Wait::TimedOut);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(event->wait(30), NamedEvent::Wait::TimedOut);
        QVERIFY(clock.elapsed() >= 29);
        QVERIFY(event->signal());
        QCOMPARE(event->wait(5000), NamedEvent::Wait::Signalled);
        QCOMPARE(event->wait(0), NamedEvent::Wait::TimedOut); // one signal, one wait
    }
};

QTEST_MAIN(NamedEventTest)
#include "tst_namedevent.moc"
