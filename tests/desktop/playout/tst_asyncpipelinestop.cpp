/*
 * Checks how a pipeline is brought to NULL, both by startPipelineStop() in the background and by
 * requireNullState() in place. A background stop can be finished without being confirmed:
 * confirmation means NULL was reached, and then the completion callback runs and the pipeline
 * reference is given up. A test filter that holds or refuses its change to NULL produces the bad
 * cases. Tests that use it must clear its "hold" property and wait until it is no longer stalled
 * before they drop their references.
 */
#include "playout/asyncpipelinestop.h"

#include "support/audiotestkit.h"
#include "support/messagecapture.h"
#include "support/nullstallelement.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// A running pipeline whose filter holds (or refuses) its change to NULL.
GstElement* stallingPipeline(GstElement** stall)
{
    // The caller owns two references afterwards, the pipeline and the filter returned through
    // stall, and has to unref both.
    GstElement* pipeline = gst_parse_launch("audiotestsrc is-live=true ! kelmartestnullstall name=stall ! fakesink", nullptr);
    *stall = gst_bin_get_by_name(GST_BIN(pipeline), "stall");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Waits up to 5 seconds for PLAYING, so that the later change to NULL starts from a settled
    // state.
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    return pipeline;
}

bool stalled(GstElement* stall)
{
    gboolean value = FALSE;
    g_object_get(stall, "stalled", &value, nullptr);
    return value;
}

} // namespace

class AsyncPipelineStopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initGStreamer();
        QVERIFY(registerNullStallElement());
    }

    // Even with no pipeline the order is kept: the work to do beforehand runs first, and the
    // completion may not run until that work returns.
    void nullPipelineRunsBeforeStopThenCompletion()
    {
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        QStringList order;
        auto stop = startPipelineStop(
            nullptr,
            [&] {
                std::lock_guard guard(lock);
                order << "confirmed";
            },
            [&] {
                std::unique_lock guard(lock);
                order << "before";
                // Waiting gives up the mutex, so the test can read order meanwhile. The predicate
                // covers a notify that comes before the wait starts.
                released.wait(guard, [&] { return release; });
            });
        // Not finished yet: the stop is not confirmed, also for a null pipeline.
        QVERIFY(waitUntil([&] {
            std::lock_guard guard(lock);
            return order.contains("before");
        }));
        QVERIFY(!stop->isConfirmed());
        {
            std::lock_guard guard(lock);
            release = true;
        }
        released.notify_all();
        QVERIFY(waitUntil([&] { return stop->isConfirmed(); }));
        // The completion callback writes order on another thread, so the final read takes the lock
        // as well.
        std::lock_guard guard(lock);
        QCOMPARE(order, QStringList({"before", "confirmed"}));
    }

    void confirmedStopReleasesItsReference()
    {
        GstElement* pipeline = gst_parse_launch("audiotestsrc is-live=true ! fakesink", nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        std::atomic<bool> ran{false};
        auto stop = startPipelineStop(pipeline, [&] { ran = true; }, {});
        QVERIFY(waitUntil([&] { return stop->isFinished(); }));
        QVERIFY(stop->isConfirmed());
        QVERIFY(ran.load());
        // A confirmed stop no longer holds the pipeline, which leaves the test's own reference as
        // the last one: hence the count of 1 below.
        QCOMPARE(stop->pipeline(), nullptr);
        // GStreamer's own threads may still hold the pipeline a moment after it reached NULL.
        QVERIFY2(waitUntil([&] { return GST_OBJECT_REFCOUNT_VALUE(pipeline) == 1; }),
                 qPrintable(QString::number(GST_OBJECT_REFCOUNT_VALUE(pipeline))));
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline, &state, nullptr, 0);
        QCOMPARE(state, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    void stallBeyondTheWaitLeavesTheStopUnconfirmedForGood()
    {
        GstElement* stall = nullptr;
        GstElement* pipeline = stallingPipeline(&stall);
        std::atomic<bool> ran{false};
        auto stop = startPipelineStop(pipeline, [&] { ran = true; }, {});
        // Finishing here means that the stop gave up waiting; the limit of 10 seconds must be
        // longer than that wait.
        QVERIFY(waitUntil([&] { return stop->isFinished(); }, 10000));
        QVERIFY(!stop->isConfirmed());
        QVERIFY(stalled(stall));

        // Even once the element lets go, the stop keeps the pipeline and never completes.
        g_object_set(stall, "hold", FALSE, nullptr);
        QVERIFY(waitUntil([&] { return !stalled(stall); }));
        QVERIFY(!stop->isConfirmed());
        QVERIFY(!ran.load());
        QCOMPARE(stop->pipeline(), pipeline);
        // One reference is the test's and one the stop's. GStreamer's threads may hold more for a
        // moment, so the check is a lower bound.
        QVERIFY(GST_OBJECT_REFCOUNT_VALUE(pipeline) >= 2);
        gst_object_unref(stall);
        gst_object_unref(pipeline);
    }

    // A refused change fails at once, while a held one runs out of time; the two cases log
    // different text behind the same label.
    void requireNullStateLogsOneLineWithTheLabel_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("line");
        QTest::newRow("refused") << true << "dual-deck playbin rejected GST_STATE_NULL";
        QTest::newRow("stalled") << false << "dual-deck playbin did not reach GST_STATE_NULL; current= ";
    }

    void requireNullStateLogsOneLineWithTheLabel()
    {
        QFETCH(bool, refuse);
        QFETCH(QString, line);
        GstElement* stall = nullptr;
        GstElement* pipeline = stallingPipeline(&stall);
        g_object_set(stall, "refuse", refuse, nullptr);
        // Capturing starts after the pipeline is up, so what its setup logs is not counted.
        MessageCapture log;
        QVERIFY(!requireNullState(pipeline, "dual-deck playbin"));
        const QStringList lines = log.startingWith("dual-deck playbin");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
        // Lets the filter finish its change before the references go, as the pipeline must not be
        // disposed of while an element is still held.
        g_object_set(stall, "hold", FALSE, nullptr);
        QVERIFY(waitUntil([&] { return !stalled(stall); }));
        gst_object_unref(stall);
        gst_object_unref(pipeline);
    }

    // A null pipeline counts as already stopped: the result is true and nothing is logged.
    void requireNullStateOfNothingIsTrueAndSilent()
    {
        MessageCapture log;
        QVERIFY(requireNullState(nullptr, "dual-deck playbin"));
        QVERIFY(log.messages().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AsyncPipelineStopTest)
#include "tst_asyncpipelinestop.moc"
