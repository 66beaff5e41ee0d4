#include "runtime/backgroundjob.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using kelmar::BackgroundJob;
using kelmar::BackgroundJobs;

namespace {

constexpr const char* kExitProbeVariable = "KELMAR_BACKGROUNDJOB_EXIT_PROBE";
constexpr const char* kExitProbeMarkerVariable = "KELMAR_BACKGROUNDJOB_EXIT_MARKER";

// Held shut until the test opens it; a job waits on it without spinning.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Waits until open or until the job is cancelled.
    void wait(const BackgroundJob* job = nullptr)
    {
        std::unique_lock lock(mutex);
        while (!open && !(job && job->isCancelled()))
            changed.wait_for(lock, std::chrono::milliseconds(5));
    }
};

} // namespace

class BackgroundJobTest : public QObject {
    Q_OBJECT
private slots:
    // The worker's result is whole once done is seen, and the delivery comes on the owner's thread.
    void resultIsReadOnceDoneAndTheDeliveryComesOnTheOwnersThread()
    {
        BackgroundJobs owner;
        QThread* const ownerThread = QThread::currentThread();
        auto values = std::make_shared<QList<int>>();
        std::atomic<bool> ranOnOwnerThread{false};
        QThread* wokenOn = nullptr;
        std::shared_ptr<BackgroundJob> job;
        bool doneWhenWoken = false;
        int wakes = 0;
        job = owner.start(
            [values, &ranOnOwnerThread, ownerThread](const BackgroundJob&) {
                ranOnOwnerThread = QThread::currentThread() == ownerThread;
                for (int i = 0; i < 1000; ++i)
                    values->append(i);
            },
            [&] {
                ++wakes;
                wokenOn = QThread::currentThread();
                doneWhenWoken = job->isDone();
            });
        QVERIFY(job);
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, 10000);
        QCOMPARE(wokenOn, ownerThread);
        QVERIFY(doneWhenWoken);
        QVERIFY(job->isDone());
        QVERIFY(!ranOnOwnerThread);
        QCOMPARE(values->size(), 1000);
        QCOMPARE(values->last(), 999);
        QVERIFY(job->error().isEmpty());
        QVERIFY(owner.waitForDone(10000));
        QVERIFY(owner.isIdle());
    }

    // Whatever the work throws stays on the worker and becomes the caller's text.
    void aThrowingWorkEndsDoneWithTheCallersErrorText_data()
    {
        QTest::addColumn<bool>("standardException");
        QTest::newRow("std::exception") << true;
        QTest::newRow("anything else") << false;
    }

    void aThrowingWorkEndsDoneWithTheCallersErrorText()
    {
        QFETCH(bool, standardException);
        BackgroundJobs owner;
        bool delivered = false;
        auto job = owner.start(
            [standardException](const BackgroundJob&) {
                if (standardException)
                    throw std::runtime_error("disk on fire");
                throw 42;
            },
            [&delivered] { delivered = true; }, {QStringLiteral("The analysis failed."), QStringLiteral("no worker")});
        QVERIFY(job->waitDone(10000));
        QCOMPARE(job->error(), QStringLiteral("The analysis failed."));
        QTRY_VERIFY_WITH_TIMEOUT(delivered, 10000); // a failed job is delivered too
    }

    // The owner cancels; the work sees it and ends; a bounded wait reports whether it has.
    void cancelReachesTheWorkAndBoundedWaitsTellTheState()
    {
        BackgroundJobs owner;
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto job = owner.start([started](const BackgroundJob& self) {
            started->store(true);
            while (!self.isCancelled())
                QThread::msleep(1);
        });
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        QVERIFY(!job->waitDone(20));
        QVERIFY(!job->isDone());
        QVERIFY(!owner.isIdle());
        QVERIFY(!owner.waitForDone(20));
        job->cancel();
        QVERIFY(job->isCancelled());
        QVERIFY(job->waitDone(-1));
        QVERIFY(job->isDone());
        QVERIFY(job->error().isEmpty());
        QVERIFY(owner.waitForDone(-1));
    }

    // An owner that ends while its job runs cancels and joins it, and the delivery never comes.
    void theDeliveryOfAGoneOwnerIsDropped()
    {
        int calls = 0;
        auto owner = std::make_unique<BackgroundJobs>();
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto job = owner->start(
            [gate, started](const BackgroundJob& self) {
                started->store(true);
                gate->wait(&self);
            },
            [&calls] { ++calls; });
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        owner.reset();
        QVERIFY(job->isDone()); // joined, not left running
        QVERIFY(job->isCancelled());
        // A second, live owner's delivery after it shows the first one had its turn.
        BackgroundJobs witness;
        bool witnessed = false;
        witness.start({}, [&witnessed] { witnessed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(witnessed, 10000);
        QCOMPARE(calls, 0);
    }

    // The owner's state outlives every job that may touch it: the jobs are joined before it goes.
    void anOwnerEndingWhileItsJobsRunIsNeverTouchedAfterItsEnd()
    {
        struct Sentinel {
            std::atomic<bool>* freed;
            ~Sentinel() { freed->store(true); }
        };
        struct Owner {
            explicit Owner(std::atomic<bool>* freed) : sentinel{freed} {}
            std::vector<int> counts = std::vector<int>(4, 0);
            Sentinel sentinel;
            BackgroundJobs jobs{2}; // last: ended first
        };
        std::atomic<bool> freed{false};
        std::atomic<bool> touchedAfterFree{false};
        std::atomic<int> running{0};
        std::atomic<int> ended{0};
        auto owner = std::make_unique<Owner>(&freed);
        for (int slot = 0; slot < 4; ++slot) {
            Owner* const state = owner.get();
            owner->jobs.start([state, slot, &freed, &touchedAfterFree, &running, &ended](const BackgroundJob& self) {
                ++running;
                while (!self.isCancelled()) {
                    if (freed.load())
                        touchedAfterFree.store(true);
                    ++state->counts[std::size_t(slot)];
                    QThread::usleep(100);
                }
                ++ended;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(running.load(), 2, 10000); // two run, two wait their turn
        owner.reset();
        QCOMPARE(ended.load(), 2); // both had ended when the owner's end returned
        QVERIFY(freed.load());
        QVERIFY(!touchedAfterFree.load());
        QCOMPARE(running.load(), 2); // the jobs not begun were dropped, never run
    }

    // A job that may be stuck goes to the exit reaper: the owner's end does not wait for it.
    void aJobHandedOverAtEndDoesNotHoldTheOwner()
    {
        const int reapedBefore = kelmar::reapedThreadsRunning();
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        int calls = 0;
        std::shared_ptr<BackgroundJob> job;
        {
            BackgroundJobs owner;
            job = owner.start(
                [gate, started, ended](const BackgroundJob&) {
                    started->store(true);
                    gate->wait(); // deaf to cancel, as a call stuck in a device is
                    ended->store(true);
                },
                [&calls] { ++calls; }, {{}, {}, BackgroundJobs::AtEnd::HandOverAtEnd});
            QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        }
        QVERIFY(!ended->load());
        QVERIFY(job->isCancelled());
        QCOMPARE(kelmar::reapedThreadsRunning(), reapedBefore + 1);
        gate->release();
        QVERIFY(job->waitDone(10000));
        QTRY_COMPARE_WITH_TIMEOUT(kelmar::reapedThreadsRunning(), reapedBefore, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // Many jobs at once: each runs once and is delivered once, on the owner's thread, within the
    // thread limit; with one thread they run and arrive in the order they were started.
    void manyJobsRunOnceWithinTheThreadLimit_data()
    {
        QTest::addColumn<int>("maxThreads");
        QTest::newRow("no limit") << 0;
        QTest::newRow("two threads") << 2;
        QTest::newRow("one thread") << 1;
    }

    void manyJobsRunOnceWithinTheThreadLimit()
    {
        QFETCH(int, maxThreads);
        constexpr int kJobs = 200;
        BackgroundJobs owner(maxThreads);
        auto runs = std::make_shared<std::vector<std::atomic<int>>>(kJobs);
        auto order = std::make_shared<std::vector<int>>();
        auto orderMutex = std::make_shared<std::mutex>();
        auto concurrent = std::make_shared<std::atomic<int>>(0);
        auto mostConcurrent = std::make_shared<std::atomic<int>>(0);
        QList<int> delivered;
        bool allOnOwnerThread = true;
        for (int i = 0; i < kJobs; ++i) {
            owner.start(
                [=](const BackgroundJob&) {
                    const int now = ++*concurrent;
                    for (int seen = mostConcurrent->load(); now > seen && !mostConcurrent->compare_exchange_weak(seen, now);) {
                    }
                    ++(*runs)[std::size_t(i)];
                    {
                        std::lock_guard lock(*orderMutex);
                        order->push_back(i);
                    }
                    QThread::usleep(200);
                    --*concurrent;
                },
                [&, i] {
                    allOnOwnerThread = allOnOwnerThread && QThread::currentThread() == thread();
                    delivered.append(i);
                });
        }
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), kJobs, 30000);
        QVERIFY(owner.waitForDone(10000));
        QVERIFY(allOnOwnerThread);
        for (int i = 0; i < kJobs; ++i)
            QCOMPARE((*runs)[std::size_t(i)].load(), 1);
        if (maxThreads > 0)
            QVERIFY(mostConcurrent->load() <= maxThreads);
        if (maxThreads == 1) {
            for (int i = 0; i < kJobs; ++i) {
                QCOMPARE(order->at(std::size_t(i)), i);
                QCOMPARE(delivered.at(i), i);
            }
        }
    }

    // Jobs not yet begun can be dropped: they end cancelled, unrun and undelivered.
    void droppedJobsEndUnrunAndUndelivered()
    {
        BackgroundJobs owner(1);
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto laterRuns = std::make_shared<std::atomic<int>>(0);
        int deliveries = 0;
        auto first = owner.start(
            [gate, started](const BackgroundJob&) {
                started->store(true);
                gate->wait();
            },
            [&deliveries] { ++deliveries; });
        QList<std::shared_ptr<BackgroundJob>> later;
        for (int i = 0; i < 5; ++i)
            later.append(owner.start([laterRuns](const BackgroundJob&) { ++*laterRuns; }, [&deliveries] { ++deliveries; }));
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        owner.dropQueued();
        for (const auto& job : std::as_const(later)) {
            QVERIFY(job->isDone());
            QVERIFY(job->isCancelled());
        }
        gate->release();
        QVERIFY(owner.waitForDone(10000));
        QTRY_COMPARE_WITH_TIMEOUT(deliveries, 1, 10000);
        QCOMPARE(laterRuns->load(), 0);
        QVERIFY(!first->isCancelled());
    }

    // At exit the reaper waits for a thread about to end, and lets a stuck one go, saying so, so
    // that exit never hangs.
    void exitWaitsBrieflyForReapedThreadsAndNeverHangs_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("markerWritten");
        QTest::addColumn<bool>("warned");
        QTest::newRow("ending soon") << "soon" << true << false;
        QTest::newRow("stuck") << "stuck" << false << true;
    }

    void exitWaitsBrieflyForReapedThreadsAndNeverHangs()
    {
        QFETCH(QString, mode);
        QFETCH(bool, markerWritten);
        QFETCH(bool, warned);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString marker = folder.filePath("finished");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kExitProbeVariable, mode);
        environment.insert(kExitProbeMarkerVariable, marker);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QFile::exists(marker), markerWritten);
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(errors.contains(QStringLiteral("left to end with the process: stuck test call")), warned);
    }
};

// The child of exitWaitsBrieflyForReapedThreadsAndNeverHangs: starts a reaped thread and leaves
// main at once.
int runExitProbe(const QString& mode, const QString& marker)
{
    const bool stuck = mode == QStringLiteral("stuck");
    kelmar::startReapedThread("stuck test call", [stuck, marker] {
        if (stuck) {
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock lock(mutex);
            never.wait(lock, [] { return false; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write("done");
    });
    return 0;
}

int main(int argc, char** argv)
{
    if (const QString mode = qEnvironmentVariable(kExitProbeVariable); !mode.isEmpty())
        return runExitProbe(mode, qEnvironmentVariable(kExitProbeMarkerVariable));
    QCoreApplication app(argc, argv);
    BackgroundJobTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backgroundjob.moc"
