/*
 * Hands made-up frames and stream events to the pacing object and checks which frames it lets
 * through, with no pipeline running. Time comes from the stamps on the buffers, so the results do
 * not depend on the speed of the machine. Each test starts with a fresh pacing object, because the
 * answer for a frame depends on the frames and events before it.
 */
#include "videooutput/monitorpacing.h"

#include <QtTest>

using namespace kelmar;

namespace {

GstBuffer* frameAt(GstClockTime pts, bool discont = false)
{
    GstBuffer* buffer = gst_buffer_new();
    GST_BUFFER_PTS(buffer) = pts;
    if (discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    return buffer;
}

// The pacing object borrows the buffer: the reference made here is dropped here, whatever the
// answer.
bool passes(MonitorPacing& pacing, GstClockTime pts, bool discont = false)
{
    GstBuffer* buffer = frameAt(pts, discont);
    const bool result = pacing.letThrough(buffer);
    gst_buffer_unref(buffer);
    return result;
}

void send(MonitorPacing& pacing, GstEvent* event)
{
    pacing.onEvent(event);
    gst_event_unref(event);
}

constexpr GstClockTime kFrame60 = GST_SECOND / 60;

} // namespace

class MonitorPacingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void sixtyFramesBecomeThirty()
    {
        MonitorPacing pacing;
        int passed = 0;
        // Stamps are rounded down one by one: 0, 16666666, 33333333, 50000000 ns. Every second
        // frame is thus at least 33333333 ns after the last one passed, which must be enough to
        // pass.
        for (int i = 0; i < 60; ++i)
            passed += passes(pacing, gst_util_uint64_scale(guint64(i), GST_SECOND, 60)) ? 1 : 0; // as sources stamp
        QCOMPARE(passed, 30);
    }

    void exactlyOneIntervalApartPasses()
    {
        MonitorPacing pacing;
        QVERIFY(passes(pacing, 0));
        QVERIFY(!passes(pacing, MonitorPacing::kFrameInterval - 1));
        QVERIFY(passes(pacing, MonitorPacing::kFrameInterval));
    }

    void discontinuityAndNewSegmentLetTheNextFrameThrough()
    {
        MonitorPacing pacing;
        QVERIFY(passes(pacing, 0));
        QVERIFY(!passes(pacing, kFrame60));
        QVERIFY(passes(pacing, kFrame60, true));

        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        send(pacing, gst_event_new_segment(&segment));
        // One nanosecond after the last passed frame, so it is the segment event that lets it
        // through.
        QVERIFY(passes(pacing, kFrame60 + 1));
        QVERIFY(!passes(pacing, 2 * kFrame60));

        send(pacing, gst_event_new_flush_stop(TRUE));
        QVERIFY(passes(pacing, 2 * kFrame60 + 1));
        send(pacing, gst_event_new_stream_start("monitor"));
        QVERIFY(passes(pacing, 2 * kFrame60 + 2));
    }

    void earlierRunningTimeAndUntimedFramesPass()
    {
        MonitorPacing pacing;
        QVERIFY(passes(pacing, 10 * kFrame60));
        QVERIFY(passes(pacing, 5 * kFrame60)); // went back in time
        QVERIFY(passes(pacing, GST_CLOCK_TIME_NONE));
        GstBuffer* dtsOnly = gst_buffer_new();
        GST_BUFFER_DTS(dtsOnly) = 5 * kFrame60 + 1;
        // Refused for its DTS, 1 ns after the frame at 5 * kFrame60: the untimed frame between
        // them did not reset the pacing.
        QVERIFY(!pacing.letThrough(dtsOnly));
        gst_buffer_unref(dtsOnly);
    }

    void runningTimeFollowsTheSegment()
    {
        MonitorPacing pacing;
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        segment.start = 10 * GST_SECOND;
        segment.time = 10 * GST_SECOND;
        send(pacing, gst_event_new_segment(&segment));
        QVERIFY(passes(pacing, 5 * GST_SECOND)); // before the segment: no running time, passes
        // Running time 0, the start of the segment.
        QVERIFY(passes(pacing, 10 * GST_SECOND));
        QVERIFY(!passes(pacing, 10 * GST_SECOND + kFrame60));
    }
};

QTEST_GUILESS_MAIN(MonitorPacingTest)
#include "tst_monitorpacing.moc"
