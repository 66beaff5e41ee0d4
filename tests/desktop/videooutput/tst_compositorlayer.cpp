#include "videooutput/compositorlayer.h"

#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <future>

using namespace kelmar;

namespace {

// appsrc ! appsink, playing: the test decides when a frame arrives.
class SinkPipeline {
public:
    SinkPipeline()
    {
        pipeline = gst_parse_launch("appsrc name=src is-live=true format=time caps=video/x-raw,format=RGBA,width=4,"
                                    "height=4,framerate=30/1 ! appsink name=sink sync=false",
                                    nullptr);
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~SinkPipeline()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    GstAppSink* appSink() const { return GST_APP_SINK(sink); }
    bool push()
    {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64, nullptr);
        GST_BUFFER_PTS(buffer) = pts;
        pts += GST_SECOND / 30;
        return gst_app_src_push_buffer(GST_APP_SRC(src), buffer) == GST_FLOW_OK;
    }
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* sink = nullptr;
    GstClockTime pts = 0;
};

// A callback that is inside the layer: it waits in its pull until the test pushes a frame.
std::future<int> callbackInFlight(CompositorLayer& layer, SinkPipeline& p)
{
    // The test plays the sink's streaming thread, so the sink's own callbacks stand aside.
    GstAppSinkCallbacks none{};
    gst_app_sink_set_callbacks(p.appSink(), &none, nullptr, nullptr);
    // A callback of the sink's own may still be finishing the frame it stored; no other is pending.
    QDeadlineTimer settled(10000);
    while (layer.inFlight() != 0 && !settled.hasExpired())
        QTest::qWait(5);
    for (;;) {
        while (GstSample* stale = gst_app_sink_try_pull_sample(p.appSink(), 0))
            gst_sample_unref(stale);
        auto future = std::async(std::launch::async, [&] { return layer.onSample(p.appSink(), false); });
        // In flight means: counted in and still waiting in its pull a while later.
        while (layer.inFlight() == 0 && future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        if (future.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready)
            return future;
    }
}

} // namespace

class CompositorLayerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void attachedFramesAreHeldAndCounted()
    {
        SinkPipeline p;
        CompositorLayer layer;
        int prepared = 0;
        QVERIFY(layer.attach(p.appSink(), 100, [&] { ++prepared; }));
        QVERIFY(p.push());
        QTRY_VERIFY(layer.hasFrame());
        QVERIFY(layer.framesReceived() >= 1);
        GstSample* frame = layer.takeFrame();
        QVERIFY(frame);
        gst_sample_unref(frame);
        // The same app sink again: nothing is done, the source is not given its context again.
        QVERIFY(layer.attach(p.appSink(), 100, [&] { ++prepared; }));
        QCOMPARE(prepared, 1);
        QVERIFY(layer.detach(true, 100));
        QVERIFY(!layer.hasFrame());
    }

    void reattachingAfterIdleAcceptsFramesAgain()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        QVERIFY(layer.waitIdle(100));
        QVERIFY(p.push());
        QTest::qWait(100);
        QVERIFY(!layer.hasFrame()); // idle: pulled and dropped
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        QVERIFY(p.push());
        QTRY_VERIFY(layer.hasFrame());
    }

    void hiddenLayerKeepsItsLastFrameAndSaysOk()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        QVERIFY(p.push());
        QTRY_VERIFY(layer.hasFrame());
        QTest::qWait(50);
        layer.setAcceptFrames(false);
        const auto received = layer.framesReceived();
        auto busy = callbackInFlight(layer, p);
        QVERIFY(p.push());
        QCOMPARE(busy.get(), int(GST_FLOW_OK));
        QCOMPARE(layer.framesReceived(), received);
        QVERIFY(layer.hasFrame());
    }

    void aCallbackRacingADetachDropsTheSampleAndSaysOk()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        QVERIFY(layer.detach(true, 100));
        // The sink's callback already started when the detach came: it must not answer FLUSHING,
        // which would stall a live decode at a take.
        // Once the second frame is being rendered the first one is surely queued in the sink.
        QVERIFY(p.push());
        const GstClockTime secondPts = p.pts;
        QVERIFY(p.push());
        auto lastPts = [&] {
            GstSample* last = nullptr;
            g_object_get(p.sink, "last-sample", &last, nullptr);
            GstClockTime pts = GST_CLOCK_TIME_NONE;
            if (last) {
                pts = GST_BUFFER_PTS(gst_sample_get_buffer(last));
                gst_sample_unref(last);
            }
            return pts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lastPts(), secondPts, 10000);
        QCOMPARE(layer.onSample(p.appSink(), false), int(GST_FLOW_OK));
        // The first frame was taken off the sink: the next one out is the second.
        GstSample* next = gst_app_sink_try_pull_sample(p.appSink(), 10 * GST_SECOND);
        QVERIFY(next);
        const GstClockTime nextPts = GST_BUFFER_PTS(gst_sample_get_buffer(next));
        gst_sample_unref(next);
        QCOMPARE(nextPts, secondPts);
        QVERIFY(!layer.hasFrame());
    }

    void stopDuringACallbackIsRefusedThenConfirmed()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        auto busy = callbackInFlight(layer, p);
        QVERIFY(!layer.detach(true, 0));   // the stop's detach does not wait
        QVERIFY(!layer.detach(true, 50));  // nor does a bounded one succeed early
        QVERIFY(!layer.holds(p.appSink())); // detached, app sink still recorded
        QVERIFY(p.push());
        QCOMPARE(busy.get(), int(GST_FLOW_OK));
        QVERIFY(layer.detach(true, 0));
        QVERIFY(!layer.hasFrame());
    }

    void waitIdleGivesUpButDropsTheFrame()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        QVERIFY(p.push());
        QTRY_VERIFY(layer.hasFrame());
        auto busy = callbackInFlight(layer, p);
        QVERIFY(!layer.waitIdle(100));
        QVERIFY(!layer.hasFrame());
        QVERIFY(p.push());
        QCOMPARE(busy.get(), int(GST_FLOW_OK));
        QVERIFY(!layer.hasFrame()); // still not accepting
    }

    void attachFailsWhileTheReplacedSinkIsBusy()
    {
        SinkPipeline first, second;
        CompositorLayer layer;
        QVERIFY(layer.attach(first.appSink(), 100, [] {}));
        auto busy = callbackInFlight(layer, first);
        QVERIFY(!layer.attach(second.appSink(), 0, [] {}));
        QVERIFY(first.push());
        QCOMPARE(busy.get(), int(GST_FLOW_OK));
        QVERIFY(layer.attach(second.appSink(), 0, [] {}));
        QVERIFY(layer.holds(second.appSink()));
    }

    // A TAKE's replacement: the outgoing sink's callback in flight is not waited for, and the frame it
    // brings is not shown over the incoming sink's.
    void aReplacingAttachLeavesTheBusyCallbackItsStaleFrame()
    {
        SinkPipeline first, second;
        CompositorLayer layer;
        QVERIFY(layer.attach(first.appSink(), 100, [] {}));
        auto busy = callbackInFlight(layer, first);
        int prepared = 0;
        QVERIFY(layer.attachReplacing(second.appSink(), [&] { ++prepared; }));
        QCOMPARE(prepared, 1);
        QVERIFY(layer.holds(second.appSink()));
        QVERIFY(!layer.holds(first.appSink()));
        const auto received = layer.framesReceived();
        QVERIFY(first.push());
        QCOMPARE(busy.get(), int(GST_FLOW_OK));
        QCOMPARE(layer.framesReceived(), received);
        QVERIFY(!layer.hasFrame());
        QVERIFY(second.push());
        QTRY_VERIFY(layer.hasFrame());
        QVERIFY(layer.detach(true, 100));
    }

    void aMovingSinkLeavesTheOldLayersFrame()
    {
        SinkPipeline p;
        CompositorLayer a, b;
        QVERIFY(a.attach(p.appSink(), 100, [] {}));
        QVERIFY(p.push());
        QTRY_VERIFY(a.hasFrame());
        QTest::qWait(50);
        const auto received = a.framesReceived();
        QVERIFY(a.detach(false, 100)); // what the deck move does to the layer left behind
        QVERIFY(b.attach(p.appSink(), 100, [] {}));
        QVERIFY(p.push());
        QTRY_VERIFY(b.hasFrame());
        QVERIFY(a.hasFrame());
        QCOMPARE(a.framesReceived(), received);
    }

    void pullFailureAnswersEos()
    {
        SinkPipeline p;
        CompositorLayer layer;
        QVERIFY(layer.attach(p.appSink(), 100, [] {}));
        gst_app_src_end_of_stream(GST_APP_SRC(p.src));
        QTRY_VERIFY(gst_app_sink_is_eos(p.appSink()));
        QCOMPARE(layer.onSample(p.appSink(), false), int(GST_FLOW_EOS));
    }
};

QTEST_GUILESS_MAIN(CompositorLayerTest)
#include "tst_compositorlayer.moc"
