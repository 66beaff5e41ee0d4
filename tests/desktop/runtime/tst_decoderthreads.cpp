// Software video decoders that a playbin or a parsed pipeline creates get the capped thread count;
// other elements, audio decoders included, are left as they are.

#include "runtime/decoderthreads.h"

#include "support/generatedmedia.h"

#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <algorithm>

using namespace kelmar;

namespace {

// Filled by the signal handlers while the pipeline builds itself, and read by the test after the
// pipeline is gone.
struct Seen {
    GstElement* videoDecoder = nullptr; // owned reference
    bool audioDecoderCapped = false;
};

// Keeps a reference to the first video decoder the pipeline creates (after the cap's own handler,
// which runs first as it was connected first).
void noteDecoder(GstElement* element, Seen& seen)
{
    // Borrowed from the element, so it is not unreferenced here.
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    // The class is a slash-separated string such as "Codec/Decoder/Video", hence the substring
    // searches.
    if (!klass || !g_strrstr(klass, "Decoder"))
        return;
    // The extra reference keeps the decoder alive past the pipeline's end, so its property can
    // still be read then.
    if (g_strrstr(klass, "Video") && !seen.videoDecoder)
        seen.videoDecoder = GST_ELEMENT(gst_object_ref(element));
    // Not every audio decoder has this property, and g_object_get warns about an unknown one.
    if (g_strrstr(klass, "Audio") && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads")) {
        int threads = -1;
        g_object_get(element, "max-threads", &threads, nullptr);
        seen.audioDecoderCapped = threads == decoderThreadCap();
    }
}

void onSetup(GstElement*, GstElement* element, gpointer data)
{
    noteDecoder(element, *static_cast<Seen*>(data));
}

// Needs its own handler because this signal passes the sub-bin before the new element, whereas
// element-setup passes the element right after the playbin.
void onDeepAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    noteDecoder(element, *static_cast<Seen*>(data));
}

// Going to PAUSED makes the pipeline plug its decoders and wait for data at the sinks. The change
// is usually asynchronous, so the second call blocks for up to 10 seconds; a failure or timeout
// gives false.
bool preroll(GstElement* pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    return gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
}

} // namespace

class TestDecoderThreads : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void capIsBetweenOneAndTheMaximum();
    void decodersOfAPipelineAreCapped_data();
    void decodersOfAPipelineAreCapped();
    void otherElementsAreLeftAlone();

private:
    QTemporaryDir m_dir;
    QString m_clip;
};

void TestDecoderThreads::initTestCase()
{
    test::initTestGStreamer();
    QVERIFY(m_dir.isValid());
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QString error;
    QVERIFY2(test::writeClip(m_clip, test::GeneratedClip{}, &error), qPrintable(error));
    // Skipping in initTestCase skips every test of the class, as they all rely on this setup.
    if (!gst_element_factory_find("avdec_h264"))
        QSKIP("no software H.264 decoder");
}

void TestDecoderThreads::capIsBetweenOneAndTheMaximum()
{
    // The lower bound matters too: a cap of 0 would tell libav decoders to choose the thread count
    // themselves.
    QCOMPARE(decoderThreadCap(), std::clamp(QThread::idealThreadCount(), 1, kMaxDecoderThreads));
}

void TestDecoderThreads::decodersOfAPipelineAreCapped_data()
{
    QTest::addColumn<bool>("playbin");
    QTest::newRow("playbin, through element-setup") << true;
    QTest::newRow("parsed uridecodebin, through deep-element-added") << false;
}

void TestDecoderThreads::decodersOfAPipelineAreCapped()
{
    QFETCH(bool, playbin);
    // The encoded form escapes spaces, which would otherwise split the pipeline description used
    // below.
    const QByteArray uri = QUrl::fromLocalFile(m_clip).toEncoded();
    GstElement* pipeline = nullptr;
    if (playbin) {
        pipeline = gst_element_factory_make("playbin", nullptr);
        QVERIFY(pipeline);
        // Fake sinks let the pipeline preroll without a display or sound device.
        g_object_set(pipeline, "uri", uri.constData(), "video-sink", gst_element_factory_make("fakesink", nullptr),
                     "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
    } else {
        // uridecodebin has no pads until it knows the stream, so the parser completes the link to
        // the queue once one appears.
        pipeline = gst_parse_launch(("uridecodebin uri=" + uri + " name=d d. ! queue ! fakesink").constData(), nullptr);
        QVERIFY(pipeline);
    }
    // Must come before the pipeline starts, while no decoder exists yet, and before the test's own
    // handler is connected: handlers run in connection order, so noteDecoder sees an element after
    // the cap was applied.
    capDecoderThreads(pipeline);
    Seen seen;
    if (playbin)
        g_signal_connect(pipeline, "element-setup", G_CALLBACK(onSetup), &seen);
    else
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepAdded), &seen);
    // The result is kept and checked only after teardown, since a failing QVERIFY returns at once
    // and would leave a live pipeline whose handlers write to a dead local.
    const bool prerolled = preroll(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    QVERIFY(prerolled);
    QVERIFY(seen.videoDecoder);
    // Starts at a value no cap can have, so a read that sets nothing fails the comparison.
    int threads = -1;
    g_object_get(seen.videoDecoder, "max-threads", &threads, nullptr);
    gst_object_unref(seen.videoDecoder);
    QCOMPARE(threads, decoderThreadCap());
    QVERIFY(!seen.audioDecoderCapped);
}

void TestDecoderThreads::otherElementsAreLeftAlone()
{
    QVERIFY(!capDecoderThreadsOf(nullptr));
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* decoder = gst_element_factory_make("avdec_h264", nullptr);
    GstElement* audio = gst_element_factory_make("avdec_aac", nullptr);
    QVERIFY(queue && decoder);
    QVERIFY(!capDecoderThreadsOf(queue));
    QVERIFY(capDecoderThreadsOf(decoder));
    // The AAC decoder is optional; without it only this part of the check is left out.
    if (audio) {
        QVERIFY(!capDecoderThreadsOf(audio));
        gst_object_unref(gst_object_ref_sink(audio));
    }
    // A new element carries a floating reference; sinking it first makes it owned, so the unref
    // then frees the element.
    gst_object_unref(gst_object_ref_sink(queue));
    gst_object_unref(gst_object_ref_sink(decoder));
}

QTEST_GUILESS_MAIN(TestDecoderThreads)
#include "tst_decoderthreads.moc"
