/*
 * Checks a queue that runs file jobs one after another on a worker thread and hands each outcome
 * back on the thread that owns it. A job is a pair of callables: the work, and a completion that
 * gets an error text, empty on success. Completions arrive through the owner's event loop, so the
 * tests spin it with the QTRY macros and nothing is reported between two plain statements. The
 * later tests cover the end of the queue: refused jobs, a running job that is waited for within a
 * limit, and queued jobs that are dropped.
 */
#include "runtime/backgroundioqueue.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <stdexcept>

using namespace kelmar;

class BackgroundIoQueueTest : public QObject {
    Q_OBJECT
private slots:
    void jobsRunOneAtATimeInOrder()
    {
        BackgroundIoQueue queue;
        QVERIFY(!queue.isPolling());
        QVERIFY(queue.isIdle());
        std::atomic<int> active{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> onMainThread{false};
        QThread* const mainThread = QThread::currentThread();
        QStringList completions;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(queue.enqueue(
                [&, mainThread] {
                    // Reads above 1 only if another job is between its increment and decrement;
                    // the 30 ms sleep widens that window so an overlap would show.
                    if (++active > 1)
                        overlapped = true;
                    if (QThread::currentThread() == mainThread)
                        onMainThread = true;
                    QThread::msleep(30);
                    --active;
                },
                [&, i, mainThread](const QString& error) {
                    // On a mismatch QCOMPARE leaves only this lambda, so the entry is missing and
                    // the wait for three completions times out.
                    QCOMPARE(QThread::currentThread(), mainThread);
                    completions.append(QStringLiteral("%1:%2").arg(i).arg(error));
                }));
        }
        // Holds however fast the worker is, since no completion can be delivered before the event
        // loop turns.
        QVERIFY(!queue.isIdle());
        QVERIFY(queue.isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), 3, 10000);
        QCOMPARE(completions, (QStringList{"0:", "1:", "2:"}));
        QVERIFY(!overlapped);
        QVERIFY(!onMainThread);
        QVERIFY(queue.isIdle());
        // Polling may stop slightly after the last completion, so this is awaited while idleness
        // is checked at once.
        QTRY_VERIFY(!queue.isPolling());
    }

    void jobQueuedFromACompletionRunsLast()
    {
        BackgroundIoQueue queue;
        QStringList order;
        queue.enqueue([] {}, [&](const QString&) {
            order.append("first");
            // Queued while "second" is already waiting, so it must line up behind it rather than
            // run next.
            queue.enqueue([] {}, [&](const QString&) { order.append("from completion"); });
        });
        queue.enqueue([] {}, [&](const QString&) { order.append("second"); });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 10000);
        QCOMPARE(order, (QStringList{"first", "second", "from completion"}));
    }

    void exceptionsBecomeErrorTexts()
    {
        BackgroundIoQueue queue;
        QStringList errors;
        queue.enqueue([] { throw std::runtime_error("disk on fire: é"); }, [&](const QString& e) { errors << e; });
        // An int carries no message, so the queue's fixed text is expected instead of a what()
        // string.
        queue.enqueue([] { throw 42; }, [&](const QString& e) { errors << e; });
        queue.enqueue([] {}, [&](const QString& e) { errors << e; });
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 3, 10000);
        QCOMPARE(errors, (QStringList{QStringLiteral("disk on fire: é"), "Background file operation failed.", ""}));
    }

    void shutdownRefusesNewJobs()
    {
        BackgroundIoQueue queue;
        bool earlierCompleted = false;
        QVERIFY(queue.enqueue([] { QThread::msleep(20); }, [&](const QString&) { earlierCompleted = true; }));
        // The job accepted above must still run and complete; only later ones are turned away.
        queue.beginShutdown();
        auto token = std::make_shared<int>(0);
        bool called = false;
        QVERIFY(!queue.enqueue([token, &called] { called = true; }, [token, &called](const QString&) { called = true; }));
        QCOMPARE(token.use_count(), 1); // both callables are gone
        QTRY_VERIFY_WITH_TIMEOUT(earlierCompleted, 10000);
        QVERIFY(queue.isIdle());
        QVERIFY(!called);
    }

    void enqueueDoesNotPostponeTheNextPoll()
    {
        // Jobs arriving faster than the poll interval must still start while they keep coming.
        BackgroundIoQueue queue;
        int completed = 0;
        QTimer feeder;
        feeder.setInterval(5);
        // If each enqueue restarted the poll timer, a 5 ms feed would keep pushing the poll back
        // and no job would ever start.
        QObject::connect(&feeder, &QTimer::timeout, &queue, [&] { queue.enqueue([] {}, [&](const QString&) { ++completed; }); });
        feeder.start();
        QElapsedTimer clock;
        clock.start();
        // The 3000 ms clause ends the wait before its own 5000 ms timeout, so a failure is
        // reported by the message below.
        QTRY_VERIFY_WITH_TIMEOUT(completed > 0 || clock.elapsed() > 3000, 5000);
        feeder.stop();
        QVERIFY2(completed > 0, "no job started while enqueues kept arriving");
    }

    void destructionWaitsForTheRunningWork()
    {
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto written = std::make_shared<std::atomic<bool>>(false);
        bool completed = false;
        auto* queue = new BackgroundIoQueue;
        queue->enqueue(
            [started, written] {
                *started = true;
                QThread::msleep(200);
                *written = true;
            },
            [&](const QString&) { completed = true; });
        // The job must be running before the delete, as one still queued would be dropped instead
        // of waited for.
        QTRY_VERIFY(*started);
        delete queue;
        QVERIFY(*written);
        // Turns the event loop so that a completion wrongly posted during destruction would get
        // its chance to run.
        QTest::qWait(50);
        QVERIFY(!completed);
    }

    void destructionWaitIsBounded()
    {
        // Shared ownership, because this job outlives the queue and still uses the flags
        // afterwards.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        bool completed = false;
        auto* queue = new BackgroundIoQueue;
        queue->setExitWaitLimit(100);
        queue->enqueue(
            [started, release, finished] {
                *started = true;
                // Released only after the delete, so a destructor without a limit would hang here
                // for good.
                while (!*release)
                    QThread::msleep(5);
                *finished = true;
            },
            [&](const QString&) { completed = true; });
        QTRY_VERIFY(*started);
        QElapsedTimer clock;
        clock.start();
        delete queue;
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!*finished);
        *release = true;
        // Lets the abandoned worker finish before the test returns, and shows that it survived the
        // queue.
        QTRY_VERIFY(*finished);
        QVERIFY(!completed);
    }

    void queuedJobsAreDroppedOnDestruction()
    {
        auto token = std::make_shared<int>(0);
        bool called = false;
        {
            BackgroundIoQueue queue;
            queue.enqueue([token, &called] { called = true; }, [token, &called](const QString&) { called = true; });
            // Three owners: the local token and the copy in each callable. Back at 1 below, both
            // callables have been destroyed without running.
            QCOMPARE(token.use_count(), 3);
        }
        QCOMPARE(token.use_count(), 1);
        QVERIFY(!called);
    }
};

// Supplies the QCoreApplication whose event loop the polling and the completions need, without a
// display.
QTEST_GUILESS_MAIN(BackgroundIoQueueTest)
#include "tst_backgroundioqueue.moc"
