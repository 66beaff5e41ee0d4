#include "runtime/polledjob.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

using kelmar::PolledJob;

class PolledJobTest : public QObject {
    Q_OBJECT
private slots:
    // The worker's result is whole once done is seen, and the wake reaches the owner's thread.
    void resultIsReadOnceDoneAndTheWakeComesOnTheOwnersThread()
    {
        QObject owner;
        QThread* const ownerThread = QThread::currentThread();
        auto values = std::make_shared<QList<int>>();
        std::atomic<bool> ranOnOwnerThread{false};
        QThread* wokenOn = nullptr;
        std::shared_ptr<PolledJob> job;
        bool doneWhenWoken = false;
        int wakes = 0;
        job = PolledJob::start(
            [values, &ranOnOwnerThread, ownerThread](const PolledJob&) {
                ranOnOwnerThread = QThread::currentThread() == ownerThread;
                for (int i = 0; i < 1000; ++i)
                    values->append(i);
            },
            QStringLiteral("work failed"), QStringLiteral("no worker"),
            kelmar::queuedWake(&owner, [&] {
                ++wakes;
                wokenOn = QThread::currentThread();
                doneWhenWoken = job->waitDone(10000);
            }));
        QVERIFY(job);
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, 10000);
        QCOMPARE(wokenOn, ownerThread);
        QVERIFY(doneWhenWoken);
        QVERIFY(job->isDone());
        QVERIFY(!ranOnOwnerThread);
        QCOMPARE(values->size(), 1000);
        QCOMPARE(values->last(), 999);
        QVERIFY(job->error().isEmpty());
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
        auto job = PolledJob::start(
            [standardException](const PolledJob&) {
                if (standardException)
                    throw std::runtime_error("disk on fire");
                throw 42;
            },
            QStringLiteral("The analysis failed."), QStringLiteral("no worker"));
        QVERIFY(job->waitDone(10000));
        QCOMPARE(job->error(), QStringLiteral("The analysis failed."));
    }

    // The owner cancels; the work sees it and ends; a bounded wait reports whether it has.
    void cancelReachesTheWorkAndBoundedWaitsTellTheState()
    {
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto job = PolledJob::start(
            [started](const PolledJob& self) {
                started->store(true);
                while (!self.isCancelled())
                    QThread::msleep(1);
            },
            QStringLiteral("work failed"), QStringLiteral("no worker"));
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
        QVERIFY(!job->waitDone(20));
        QVERIFY(!job->isDone());
        job->cancel();
        QVERIFY(job->isCancelled());
        QVERIFY(job->waitDone(-1));
        QVERIFY(job->isDone());
        QVERIFY(job->error().isEmpty());
    }

    // An owner gone before the worker ends is not called; the job still ends on its own.
    void theWakeOfAGoneOwnerIsDropped()
    {
        auto gate = std::make_shared<std::atomic<bool>>(false);
        int calls = 0;
        auto owner = std::make_unique<QObject>();
        auto job = PolledJob::start(
            [gate](const PolledJob&) {
                while (!gate->load())
                    QThread::msleep(1);
            },
            QStringLiteral("work failed"), QStringLiteral("no worker"),
            kelmar::queuedWake(owner.get(), [&calls] { ++calls; }));
        owner.reset();
        gate->store(true);
        QVERIFY(job->waitDone(10000));
        // A second, live owner's wake queued after it shows the first one had its turn.
        QObject witness;
        bool witnessed = false;
        kelmar::queuedWake(&witness, [&witnessed] { witnessed = true; })();
        QTRY_VERIFY_WITH_TIMEOUT(witnessed, 10000);
        QCOMPARE(calls, 0);
    }

    // A thread that will not end is let go: it is no longer joinable and runs on until released.
    void aStuckThreadIsLeftToRunOnItsOwn()
    {
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            bool open = false;
            bool ended = false;
        };
        auto gate = std::make_shared<Gate>();
        std::thread stuck([gate] {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
            gate->ended = true;
            gate->changed.notify_all();
        });
        kelmar::leakStuckThread(stuck);
        QVERIFY(!stuck.joinable());
        kelmar::leakStuckThread(stuck); // a thread already let go is left alone
        std::unique_lock lock(gate->mutex);
        QVERIFY(!gate->ended);
        gate->open = true;
        gate->changed.notify_all();
        QVERIFY(gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->ended; }));
    }
};

QTEST_GUILESS_MAIN(PolledJobTest)
#include "tst_polledjob.moc"
