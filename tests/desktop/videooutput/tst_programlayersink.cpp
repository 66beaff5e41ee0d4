// Where the frames before a program layer's upload are written: an element that writes them in
// system memory (a decoder, a converter, a test picture) uses buffers of its own, so a decoder that
// keeps its output frames as reference pictures does not copy each one whole into a new GL memory;
// those frames reach the app sink in GL buffers that come back frame after frame, holding the same
// pictures; frames already in GL memory pass on untouched.
#include "videooutput/programlayersink.h"

#include "support/generatedmedia.h"
#include "support/xvfbserver.h"

#include "gl/gldevice.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <mutex>

using namespace kelmar;

namespace {

struct UploadCounts {
    std::atomic<int> frames{0};
    std::atomic<int> inGlMemory{0};
    std::mutex mutex;
    std::map<GstClockTime, GstBuffer*> written; // a copy of each frame as written, by its time

    ~UploadCounts()
    {
        for (auto& [time, buffer] : written)
            gst_buffer_unref(buffer);
    }
};

// What the element before the upload hands over.
GstPadProbeReturn countUploadInput(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* counts = static_cast<UploadCounts*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    counts->frames.fetch_add(1);
    if (memory && gst_is_gl_base_memory(memory))
        counts->inGlMemory.fetch_add(1);
    else if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
        std::lock_guard lock(counts->mutex);
        counts->written.emplace(GST_BUFFER_PTS(buffer), gst_buffer_copy_deep(buffer));
    }
    return GST_PAD_PROBE_OK;
}

// Whether two frames of one size and format hold the same pixels, row by row.
bool samePicture(const GstVideoInfo& info, GstBuffer* a, GstBuffer* b)
{
    GstVideoFrame first;
    GstVideoFrame second;
    if (!gst_video_frame_map(&first, &info, a, GST_MAP_READ))
        return false;
    if (!gst_video_frame_map(&second, &info, b, GST_MAP_READ)) {
        gst_video_frame_unmap(&first);
        return false;
    }
    bool same = true;
    for (guint p = 0; same && p < GST_VIDEO_FRAME_N_PLANES(&first); ++p) {
        const gsize rowBytes = gsize(GST_VIDEO_FRAME_COMP_WIDTH(&first, p)) * GST_VIDEO_FRAME_COMP_PSTRIDE(&first, p);
        for (int row = 0; same && row < GST_VIDEO_FRAME_COMP_HEIGHT(&first, p); ++row) {
            const auto* x = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&first, p))
                            + gsize(row) * GST_VIDEO_FRAME_PLANE_STRIDE(&first, p);
            const auto* y = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&second, p))
                            + gsize(row) * GST_VIDEO_FRAME_PLANE_STRIDE(&second, p);
            same = memcmp(x, y, rowBytes) == 0;
        }
    }
    gst_video_frame_unmap(&second);
    gst_video_frame_unmap(&first);
    return same;
}

GQuark seenQuark()
{
    static const GQuark quark = g_quark_from_static_string("kelmar-test-seen-memory");
    return quark;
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
        QTest::addColumn<bool>("expectReused");
        QTest::addColumn<bool>("converted"); // not a format the converter passes untouched
        const QString decoded = QStringLiteral("filesrc location=\"%1\" ! qtdemux ! h264parse ! avdec_h264");
        const QString picture = QStringLiteral("videotestsrc num-buffers=40 ! video/x-raw,format=I420,width=320,"
                                               "height=180,framerate=25/1");
        const QString key = QStringLiteral("videotestsrc num-buffers=40 ! video/x-raw,width=320,height=180,"
                                           "framerate=25/1 ! videoconvert ! video/x-raw,format=BGRA");
        // Rows whose chroma is not a whole number of words wide and tall.
        const QString oddPicture = QStringLiteral("videotestsrc num-buffers=40 pattern=ball ! video/x-raw,format=I420,"
                                                  "width=322,height=181,framerate=25/1");
        const QString oddNv12 = QStringLiteral("videotestsrc num-buffers=40 pattern=smpte ! video/x-raw,format=NV12,"
                                               "width=318,height=179,framerate=25/1");
        const QString inGl = picture + QStringLiteral(" ! glupload");
        QTest::newRow("decoded H.264") << decoded << true << false << true << false;
        // As a deck plays.
        QTest::newRow("decoded by playbin") << QStringLiteral("playbin") << true << false << true << false;
        QTest::newRow("test picture") << picture << true << false << true << false;
        // Nothing asks the upload for a pool before the first frame comes.
        QTest::newRow("test picture, no allocation query")
            << picture + QStringLiteral(" ! identity drop-allocation=true") << true << false << true << false;
        QTest::newRow("test picture, odd size") << oddPicture << true << false << true << false;
        QTest::newRow("NV12, odd size") << oddNv12 << true << false << true << false;
        QTest::newRow("converted key") << key << true << false << true << true;
        QTest::newRow("already in GL memory") << inGl << true << true << false << false;
        // Without it the decoder writes into the upload's GL pool: what the first row guards against.
        QTest::newRow("decoded H.264, upload's pool offered") << decoded << false << true << false << false;
    }

    void framesBeforeTheUpload()
    {
        QFETCH(QString, source);
        QFETCH(bool, declined);
        QFETCH(bool, expectGlMemory);
        QFETCH(bool, expectReused);
        QFETCH(bool, converted);
        const bool player = source == QLatin1String("playbin");
        const QString layer = QStringLiteral("queue max-size-buffers=2 ! ")
                              + programLayerSinkDescription(QStringLiteral("sink"), false,
                                                            ProgramLayerFormats::RgbaOrYuv);
        GError* error = nullptr;
        GstElement* pipeline = nullptr;
        GstElement* layerBin = nullptr; // the part that holds the layer sink, owned by the pipeline
        if (player) {
            pipeline = gst_element_factory_make("playbin", nullptr);
            layerBin = gst_parse_bin_from_description(layer.toUtf8().constData(), TRUE, &error);
            if (pipeline && layerBin)
                g_object_set(pipeline, "uri", QUrl::fromLocalFile(m_clip).toEncoded().constData(), "video-sink",
                             layerBin, nullptr);
        } else {
            const QString upstream = source.contains(QLatin1String("%1")) ? source.arg(m_clip) : source;
            pipeline = gst_parse_launch((upstream + QStringLiteral(" ! ") + layer).toUtf8().constData(), &error);
            layerBin = pipeline;
        }
        QVERIFY2(pipeline && layerBin && !error, error ? error->message : "no pipeline");
        m_device->shareWith(pipeline);
        if (declined)
            keepUpstreamFramesOutOfGlPool(layerBin);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(layerBin), "sink");
        // Unsynced, the layer sink drops what is not pulled in time: on a busy machine the whole
        // clip could pass while this thread waits for a core, and the checks count every frame.
        g_object_set(sink, "drop", FALSE, nullptr);
        GstElement* upload = uploadBefore(sink);
        QVERIFY(upload);
        GstPad* uploadSink = gst_element_get_static_pad(upload, "sink");
        GstPad* uploadInput = gst_pad_get_peer(uploadSink);
        gst_object_unref(uploadSink);
        QVERIFY(uploadInput);
        UploadCounts counts;
        gst_pad_add_probe(uploadInput, GST_PAD_PROBE_TYPE_BUFFER, countUploadInput, &counts, nullptr);

        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        int pulled = 0;
        int reused = 0;
        int compared = 0;
        int differing = 0;
        bool allInGl = true;
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
            allInGl = allInGl && memory && gst_is_gl_memory(memory);
            if (memory) {
                if (gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(memory), seenQuark()))
                    ++reused;
                else
                    gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(memory), seenQuark(), GINT_TO_POINTER(1), nullptr);
            }
            GstVideoInfo info;
            GstBuffer* written = nullptr;
            if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
                std::lock_guard lock(counts.mutex);
                auto found = counts.written.find(GST_BUFFER_PTS(buffer));
                if (found != counts.written.end())
                    written = gst_buffer_ref(found->second);
            }
            if (written && !converted && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
                ++compared;
                if (!samePicture(info, written, buffer))
                    ++differing;
            }
            if (written)
                gst_buffer_unref(written);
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
        // The same pictures as written, in GL buffers that come back: a handful at most are new.
        QCOMPARE(differing, 0);
        if (!expectGlMemory && !converted)
            QCOMPARE(compared, pulled);
        if (expectReused)
            QVERIFY2(reused >= pulled - 10, qPrintable(QStringLiteral("%1 of %2 frames in a GL buffer seen before")
                                                           .arg(reused)
                                                           .arg(pulled)));
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramLayerSinkTest)
#include "tst_programlayersink.moc"
