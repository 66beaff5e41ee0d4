// Where the frames before a program layer's upload are written: an element that writes them in
// system memory (a decoder, a converter, a test picture) uses buffers of its own, so a decoder that
// keeps its output frames as reference pictures does not copy each one whole into a new GL memory;
// frames already in GL memory pass on untouched, and every frame reaches the app sink in GL memory.
#include "videooutput/programlayersink.h"

#include "support/generatedmedia.h"
#include "support/xvfbserver.h"

#include "gl/gldevice.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

#include <atomic>

using namespace kelmar;

namespace {

struct UploadCounts {
    std::atomic<int> frames{0};
    std::atomic<int> inGlMemory{0};
};

GstPadProbeReturn countUploadInput(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* counts = static_cast<UploadCounts*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    counts->frames.fetch_add(1);
    if (memory && gst_is_gl_base_memory(memory))
        counts->inGlMemory.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// The nearest upload upstream of an element (a new reference), or null.
GstElement* uploadBefore(GstElement* element)
{
    GstElement* current = GST_ELEMENT(gst_object_ref(element));
    for (;;) {
        GstPad* input = gst_element_get_static_pad(current, "sink");
        GstPad* peer = input ? gst_pad_get_peer(input) : nullptr;
        GstElement* before = peer ? gst_pad_get_parent_element(peer) : nullptr;
        for (GstPad* pad : {input, peer})
            if (pad)
                gst_object_unref(pad);
        gst_object_unref(current);
        if (!before)
            return nullptr;
        GstElementFactory* factory = gst_element_get_factory(before);
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "glupload"))
            return before;
        current = before;
    }
}

} // namespace

class ProgramLayerSinkTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelmar::gl::Device> m_device;
    QTemporaryDir m_dir;
    QString m_clip;

private slots:
    void initTestCase()
    {
        kelmar::test::initTestGStreamer();
        XSetErrorHandler(nullptr);
        QVERIFY(m_dir.isValid());
        kelmar::test::GeneratedClip clip;
        clip.audio = false;
        clip.durationMs = 2000;
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        QString error;
        QVERIFY2(kelmar::test::writeClip(m_clip, clip, &error), qPrintable(error));
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void init() { KELMAR_REQUIRE_XVFB(); }

    void framesBeforeTheUpload_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("declined");
        QTest::addColumn<bool>("expectGlMemory");
        const QString decoded = QStringLiteral("filesrc location=\"%1\" ! qtdemux ! h264parse ! avdec_h264");
        const QString picture = QStringLiteral("videotestsrc num-buffers=40 ! video/x-raw,format=I420,width=320,"
                                               "height=180,framerate=25/1");
        const QString key = QStringLiteral("videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,"
                                           "framerate=25/1 ! videoconvert ! video/x-raw,format=BGRA");
        const QString inGl = picture + QStringLiteral(" ! glupload");
        QTest::newRow("decoded H.264") << decoded << true << false;
        QTest::newRow("test picture") << picture << true << false;
        QTest::newRow("converted key") << key << true << false;
        QTest::newRow("already in GL memory") << inGl << true << true;
        // Without it the decoder writes into the upload's GL pool: what the first row guards against.
        QTest::newRow("decoded H.264, upload's pool offered") << decoded << false << true;
    }

    void framesBeforeTheUpload()
    {
        QFETCH(QString, source);
        QFETCH(bool, declined);
        QFETCH(bool, expectGlMemory);
        const QString description = (source.contains(QLatin1String("%1")) ? source.arg(m_clip) : source) + QStringLiteral(" ! queue max-size-buffers=2 ! ")
                                    + programLayerSinkDescription(QStringLiteral("sink"), false,
                                                                  ProgramLayerFormats::RgbaOrYuv);
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        m_device->shareWith(pipeline);
        if (declined)
            keepUpstreamFramesOutOfGlPool(pipeline);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstElement* upload = uploadBefore(sink);
        QVERIFY(upload);
        GstPad* uploadInput = gst_element_get_static_pad(upload, "sink");
        UploadCounts counts;
        gst_pad_add_probe(uploadInput, GST_PAD_PROBE_TYPE_BUFFER, countUploadInput, &counts, nullptr);

        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        int pulled = 0;
        bool allInGl = true;
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
            allInGl = allInGl && memory && gst_is_gl_memory(memory);
            ++pulled;
            gst_sample_unref(sample);
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(uploadInput);
        gst_object_unref(upload);
        gst_object_unref(sink);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        if (failure)
            gst_message_unref(failure);

        QVERIFY(!failure);
        QVERIFY(pulled > 10);
        QVERIFY(allInGl);
        QVERIFY(counts.frames.load() >= pulled);
        if (expectGlMemory)
            QCOMPARE(counts.inGlMemory.load(), counts.frames.load());
        else
            QCOMPARE(counts.inGlMemory.load(), 0);
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramLayerSinkTest)
#include "tst_programlayersink.moc"
