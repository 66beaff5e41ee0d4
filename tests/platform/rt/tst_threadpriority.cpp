// Raised priority for time-keeping threads: what is reported is what the thread got, and rtkit on
// a private system bus is asked the way the real daemon expects.

#include "rt/threadpriority.h"
#include "support/logcapture.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kelmar::platform;

namespace {

int policyOfThisThread()
{
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy & ~SCHED_RESET_ON_FORK;
}

// Runs the ask on a fresh thread while this one keeps the event loop (and the fake rtkit) going.
struct Asked {
    ThreadPriority outcome = ThreadPriority::Normal;
    int policy = -1;
    int nice = 0;
};
Asked askOnAThread(const ThreadPriorityRequest& request)
{
    Asked asked;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        asked.outcome = raiseCurrentThreadPriority("test thread", request);
        asked.policy = policyOfThisThread();
        asked.nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        done.store(true);
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, 5000))
        qWarning("the thread's ask took over 5 s");
    thread.join();
    return asked;
}

} // namespace

// Stands in for the rtkit daemon: it applies what it grants to the named thread, as rtkit does,
// and refuses a process whose RLIMIT_RTTIME is unbounded.
class FakeRealtimeKit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
public:
    qlonglong rtTimeUSecMax() const { return 200000; }
    int maxRealtimePriority() const { return 5; }
    int minNiceLevel() const { return -11; }
    bool grantRealTime = true;
    QList<uint> realtimeAsked;
    QList<int> niceAsked;

public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority)
    {
        realtimeAsked.append(priority);
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        sched_param param{};
        param.sched_priority = int(priority);
        if (!grantRealTime || limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(rtTimeUSecMax())
            || sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
    }
    void MakeThreadHighPriority(qulonglong thread, int level)
    {
        niceAsked.append(level);
        if (setpriority(PRIO_PROCESS, id_t(thread), level) != 0)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
    }
};

class ThreadPriorityTest : public QObject {
    Q_OBJECT

    QProcess m_bus;
    FakeRealtimeKit m_kit;
    bool m_rootLike = false;

private slots:
    void initTestCase()
    {
        // A private bus stands in for the system bus before anything opens that.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                     // Its socket in the test's own temporary folder, not the session configuration's /tmp.
                     QStringLiteral("--address=unix:dir=") + QDir::tempPath()});
        QVERIFY(m_bus.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine() || m_bus.waitForReadyRead(100), 5000);
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        QDBusConnection kit = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-rtkit"));
        QVERIFY(kit.isConnected());
        QVERIFY(kit.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &m_kit,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(kit.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
        sched_param param{};
        param.sched_priority = 1;
        std::thread probe([&] { m_rootLike = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0; });
        probe.join();
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-rtkit"));
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    // Whatever the machine grants, the outcome named is the scheduling the thread has.
    void directAskReportsWhatTheThreadGot()
    {
        ThreadPriorityRequest request;
        request.realtimeKit = false;
        const Asked asked = askOnAThread(request);
        QCOMPARE(asked.outcome == ThreadPriority::RealTime, asked.policy == SCHED_RR);
        if (asked.outcome == ThreadPriority::Raised)
            QVERIFY(asked.nice <= request.niceLevel);
        if (asked.outcome == ThreadPriority::Normal)
            QCOMPARE(asked.nice, getpriority(PRIO_PROCESS, 0));
        QCOMPARE(m_rootLike, asked.outcome == ThreadPriority::RealTime);
    }

    void realtimeKitGrantsWithinItsBounds()
    {
        if (!m_rootLike)
            QSKIP("the stand-in daemon applies priorities, which needs CAP_SYS_NICE here");
        ThreadPriorityRequest request;
        request.direct = false;
        m_kit.realtimeAsked.clear();
        const Asked asked = askOnAThread(request);
        QCOMPARE(asked.outcome, ThreadPriority::RealTime);
        QCOMPARE(asked.policy, SCHED_RR);
        // Capped to the daemon's highest, with the process's real-time slice bounded first.
        QCOMPARE(m_kit.realtimeAsked, QList<uint>{5});
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_RTTIME, &limit), 0);
        QCOMPARE(limit.rlim_max, rlim_t(200000));
    }

    void refusedRealTimeFallsBackToARaisedLevelAndLogsOnce()
    {
        if (!m_rootLike)
            QSKIP("the stand-in daemon applies priorities, which needs CAP_SYS_NICE here");
        kelmar::test::LogCapture log;
        m_kit.grantRealTime = false;
        m_kit.niceAsked.clear();
        ThreadPriorityRequest request;
        request.direct = false;
        request.niceLevel = -15;
        for (int i = 0; i < 2; ++i) {
            const Asked asked = askOnAThread(request);
            QCOMPARE(asked.outcome, ThreadPriority::Raised);
            QCOMPARE(asked.policy, SCHED_OTHER);
            QCOMPARE(asked.nice, -11); // the daemon's floor
        }
        m_kit.grantRealTime = true;
        QCOMPARE(m_kit.niceAsked, (QList<int>{-11, -11}));
        QCOMPARE(log.lines(QStringLiteral("Time-keeping threads run at a raised priority")).size(), 1);
    }

    void withoutRealTimeOnlyTheNiceLevelIsRaised()
    {
        if (!m_rootLike)
            QSKIP("a raised nice level needs RLIMIT_NICE or CAP_SYS_NICE here");
        ThreadPriorityRequest request;
        request.realtimePriority = 0;
        request.realtimeKit = false;
        const Asked asked = askOnAThread(request);
        QCOMPARE(asked.outcome, ThreadPriority::Raised);
        QCOMPARE(asked.policy, SCHED_OTHER);
        QCOMPARE(asked.nice, request.niceLevel);
    }

    // A raised thread put back from another thread, as a pool thread is when its work ends: both
    // the real-time policy and the raised nice level go; a thread never raised is left as it is.
    void restoreFromAnotherThreadUndoesBothKindsOfRaise_data()
    {
        QTest::addColumn<int>("realtimePriority");
        QTest::addColumn<bool>("raise");
        QTest::newRow("real time") << 10 << true;
        QTest::newRow("raised nice") << 0 << true;
        QTest::newRow("never raised") << 10 << false;
    }
    void restoreFromAnotherThreadUndoesBothKindsOfRaise()
    {
        QFETCH(int, realtimePriority);
        QFETCH(bool, raise);
        if (raise && !m_rootLike)
            QSKIP("raising needs RLIMIT_RTPRIO, RLIMIT_NICE or CAP_SYS_NICE here");
        std::atomic<long> id{0};
        std::atomic<bool> restored{false};
        Asked after;
        ThreadPriority outcome = ThreadPriority::Normal;
        std::thread thread([&] {
            ThreadPriorityRequest request;
            request.realtimePriority = realtimePriority;
            request.realtimeKit = false;
            if (raise)
                outcome = raiseCurrentThreadPriority("test thread", request);
            id.store(currentThreadId());
            // Blocked, not spinning: a real-time thread that spins starves a busy machine's others.
            restored.wait(false);
            // The kernel's word: the C library keeps the policy its own call set.
            after.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            after.nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        });
        QTRY_VERIFY_WITH_TIMEOUT(id.load() != 0, 5000);
        if (raise)
            QCOMPARE(outcome, realtimePriority > 0 ? ThreadPriority::RealTime : ThreadPriority::Raised);
        restoreThreadPriority(id.load());
        restored.store(true);
        restored.notify_one();
        thread.join();
        QCOMPARE(after.policy, SCHED_OTHER);
        QCOMPARE(after.nice, getpriority(PRIO_PROCESS, 0));
        restoreThreadPriority(0); // no thread: nothing happens
    }

    // A thread that cannot ask for itself (one a library started) is raised by its id, directly
    // or through rtkit, and put back the same way.
    void anotherThreadIsRaisedByItsId_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("directly") << true;
        QTest::newRow("through rtkit") << false;
    }
    void anotherThreadIsRaisedByItsId()
    {
        QFETCH(bool, direct);
        if (!m_rootLike)
            QSKIP("raising needs RLIMIT_RTPRIO or CAP_SYS_NICE here");
        std::atomic<long> id{0};
        std::atomic<bool> released{false};
        std::thread thread([&] {
            id.store(currentThreadId());
            released.wait(false);
        });
        QTRY_VERIFY_WITH_TIMEOUT(id.load() != 0, 5000);
        ThreadPriorityRequest request;
        request.direct = direct;
        request.realtimeKit = !direct;
        std::atomic<bool> asked{false};
        ThreadPriority outcome = ThreadPriority::Normal;
        // Asked from a thread of its own while this one serves the stand-in daemon.
        std::thread asker([&] {
            outcome = raiseThreadPriority(id.load(), "test thread", request);
            asked.store(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(asked.load(), 5000);
        asker.join();
        QCOMPARE(outcome, ThreadPriority::RealTime);
        QCOMPARE(sched_getscheduler(pid_t(id.load())) & ~SCHED_RESET_ON_FORK, SCHED_RR);
        restoreThreadPriority(id.load());
        QCOMPARE(sched_getscheduler(pid_t(id.load())) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
        released.store(true);
        released.notify_one();
        thread.join();
        QCOMPARE(raiseThreadPriority(0, "no thread", request), ThreadPriority::Normal);
    }

    void nothingGrantedLeavesTheThreadAlone()
    {
        ThreadPriorityRequest request;
        request.direct = false;
        request.realtimeKit = false;
        const Asked asked = askOnAThread(request);
        QCOMPARE(asked.outcome, ThreadPriority::Normal);
        QCOMPARE(asked.policy, SCHED_OTHER);
        QCOMPARE(asked.nice, getpriority(PRIO_PROCESS, 0));
    }
};

QTEST_GUILESS_MAIN(ThreadPriorityTest)
#include "tst_threadpriority.moc"
