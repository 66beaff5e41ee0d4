/*
 * Checks the program pipeline helpers without a display: strict parsing of descriptions, the
 * capture of a sink's last frame, and the network video timestamp. The capture works in two steps:
 * captureSinkFrame takes hold of the sample at once, and calling its result makes the image later,
 * even after the pipeline has stopped.
 */
#include "programclock/programclock.h"
#include "videooutput/capturesinkframe.h"
#include "videooutput/programpipeline.h"

#include <QDateTime>
#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;

class ProgramPipelineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void descriptionsWithRecoverableErrorsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("description");
        // For errors like this one gst_parse_launch can return a usable element and set the error
        // as well, so checking for null alone would accept the description.
        QTest::newRow("unknown property") << QByteArray("fakesrc ! fakesink no-such-property=1");
        QTest::newRow("unknown element") << QByteArray("fakesrc ! kelmarnosuchelement ! fakesink");
        QTest::newRow("syntax") << QByteArray("fakesrc ! ! fakesink");
    }
    void descriptionsWithRecoverableErrorsAreRefused()
    {
        QFETCH(QByteArray, description);
        QString error;
        QVERIFY(!parseProgramPipeline(description, &error));
        QVERIFY(!error.isEmpty());
        // The bin form, with and without ghost pads, is as strict.
        for (bool ghost : {false, true}) {
            // Cleared so that a message left by the previous call cannot satisfy the check below.
            error.clear();
            QVERIFY(!parseProgramBin(description, ghost, &error));
            QVERIFY(!error.isEmpty());
        }
    }

    void aSoundDescriptionParses()
    {
        QString error;
        GstElement* pipeline = parseProgramPipeline("fakesrc ! fakesink", &error);
        QVERIFY(pipeline);
        QVERIFY(error.isEmpty());
        gst_object_unref(pipeline);
        GstElement* bin = parseProgramBin("queue ! fakesink", true, &error);
        QVERIFY(bin && error.isEmpty());
        // With ghost pads asked for, the queue's unlinked input appears on the bin as "sink".
        GstPad* ghost = gst_element_get_static_pad(bin, "sink");
        QVERIFY(ghost);
        gst_object_unref(ghost);
        // No pipeline adopts this bin, so ref_sink claims the floating reference before the unref
        // drops it.
        gst_object_unref(gst_object_ref_sink(bin));
    }

    void sinkFrameIsTheSampleOfTheMomentOfTheCall()
    {
        GstElement* pipeline = gst_parse_launch(
            "videotestsrc num-buffers=1 pattern=solid-color foreground-color=0xff123456 ! "
            "video/x-raw,format=BGRA,width=8,height=4 ! fakesink name=sink enable-last-sample=true",
            nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        QVERIFY(!captureSinkFrame(sink)); // no sample yet
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // The end of stream arrives after the one frame has reached the sink, so last-sample is
        // set from here on.
        GstMessage* eos = gst_bus_timed_pop_filtered(GST_ELEMENT_BUS(pipeline), 10 * GST_SECOND, GST_MESSAGE_EOS);
        QVERIFY(eos);
        gst_message_unref(eos);
        auto capture = captureSinkFrame(sink);
        GstSample* last = nullptr;
        // Read before the stop, since a base sink drops its last sample when it leaves PAUSED.
        g_object_get(sink, "last-sample", &last, nullptr);
        QVERIFY(last);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        QVERIFY(capture);
        const QImage image = capture(); // the sample outlives the pipeline's stop
        QCOMPARE(image.size(), QSize(1920, 1080)); // every capture has the one output size
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The source is 2:1 and the output 16:9, so the middle lies in the picture even if bars
        // are added. The mask drops the alpha byte.
        QCOMPARE(image.pixel(960, 540) & 0xFFFFFF, QRgb(0x123456));
        // The image owns its pixels, so it stays valid once the capture lets the sample go.
        GstMapInfo map;
        QVERIFY(gst_buffer_map(gst_sample_get_buffer(last), &map, GST_MAP_READ));
        const bool aliasesSample = image.constBits() >= map.data && image.constBits() < map.data + map.size;
        gst_buffer_unmap(gst_sample_get_buffer(last), &map);
        gst_sample_unref(last);
        QVERIFY(!aliasesSample);
        QVERIFY(!captureSinkFrame(pipeline)); // a bin has no "last-sample"
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }

    void frameTimeIsWallClockInHundredNanoseconds()
    {
        const quint64 first = kelmar::networkVideoTimestampNow();
        const quint64 expected = quint64(QDateTime::currentMSecsSinceEpoch()) * 10000u;
        // One millisecond is 10,000 units, so the tolerance is one second either way. Adding it to
        // both sides avoids an unsigned subtraction.
        QVERIFY(first + 10'000'000u > expected && first < expected + 10'000'000u);
        QTest::qWait(20);
        // 20 ms are 200,000 units; asking for 150,000 leaves 5 ms for clock and timer granularity.
        QVERIFY(kelmar::networkVideoTimestampNow() >= first + 150'000u);
    }
};

QTEST_GUILESS_MAIN(ProgramPipelineTest)
#include "tst_programpipeline.moc"
