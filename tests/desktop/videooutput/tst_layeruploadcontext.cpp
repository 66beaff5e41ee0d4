// The upload context a layer's app sink offers the GL elements before it: taken by a pipeline
// offered it while stopped, never by one that already runs on another (a converter that took the
// offered context behind an upload on the shared one failed on its frames), and let go of once
// another output's context would be offered to a running pipeline.
#include "videooutput/layeruploadcontext.h"
#include "videooutput/programlayersink.h"

#include "support/xvfbserver.h"

#include "gl/gldevice.h"

#include <QApplication>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

using namespace kelmar;

namespace {

// A live test picture through the program layer sink, on the device's display.
class UploadPipeline {
public:
    explicit UploadPipeline(const kelmar::gl::Device& device)
    {
        const QString description = QStringLiteral("videotestsrc is-live=true ! video/x-raw,format=I420,width=64,"
                                                   "height=36,framerate=30/1 ! %1")
                                        .arg(programLayerSinkDescription(QStringLiteral("sink"), false));
        pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
        if (pipeline)
            device.shareWith(pipeline);
    }
    ~UploadPipeline()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
    bool play() { return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    bool stop()
    {
        return gst_element_set_state(pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE
               && gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }
    // The GL context of the next frames' memory (the same for all of them), or null on a failure.
    GstGLContext* nextFramesContext(int frames = 3)
    {
        GstGLContext* seen = nullptr;
        for (int i = 0; i < frames; ++i) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
            GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
            GstGLContext* context =
                memory && gst_is_gl_base_memory(memory) ? reinterpret_cast<GstGLBaseMemory*>(memory)->context : nullptr;
            if (sample)
                gst_sample_unref(sample);
            if (!context || (seen && context != seen))
                return nullptr;
            seen = context;
        }
        return seen;
    }
    bool hasError()
    {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (error)
            gst_message_unref(error);
        return error != nullptr;
    }
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

} // namespace

class LayerUploadContextTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelmar::gl::Device> m_device;
    GstGLContext* m_upload = nullptr;
    GstGLContext* m_otherUpload = nullptr;

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        XSetErrorHandler(nullptr);
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        QString error;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
        m_upload = m_device->createSharedContext(&error);
        m_otherUpload = m_device->createSharedContext(&error);
        QVERIFY2(m_upload && m_otherUpload, qPrintable(error));
    }

    void cleanupTestCase()
    {
        for (GstGLContext* context : {m_upload, m_otherUpload})
            if (context)
                gst_object_unref(context);
    }

    void init() { KELMAR_REQUIRE_XVFB(); }

    void aStoppedPipelineUploadsOnTheOfferedContext()
    {
        UploadPipeline source(*m_device);
        QVERIFY(source.sink);
        kelmar::offerLayerUploadContext(source.sink, m_upload);
        QVERIFY(source.play());
        QCOMPARE(source.nextFramesContext(), m_upload);
        // Offered again (the app sink attached anew) while it runs: nothing changes.
        kelmar::offerLayerUploadContext(source.sink, m_upload);
        QVERIFY(source.stop());
        QVERIFY(source.play());
        QCOMPARE(source.nextFramesContext(), m_upload);
        QVERIFY(!source.hasError());
    }

    void aRunningPipelineKeepsTheContextItStartedOn()
    {
        UploadPipeline source(*m_device);
        QVERIFY(source.play());
        GstGLContext* shared = source.nextFramesContext();
        QVERIFY(shared);
        QVERIFY(shared != m_upload);
        kelmar::offerLayerUploadContext(source.sink, m_upload);
        QCOMPARE(source.nextFramesContext(10), shared);
        QVERIFY(!source.hasError());
    }

    void anOfferMadeWhileRunningWithdrawsTheOldOne()
    {
        UploadPipeline source(*m_device);
        kelmar::offerLayerUploadContext(source.sink, m_upload);
        QVERIFY(source.play());
        QCOMPARE(source.nextFramesContext(), m_upload);
        // Another output's context: the running pipeline keeps its own until it stops, and then
        // takes neither the old offer nor the new one.
        kelmar::offerLayerUploadContext(source.sink, m_otherUpload);
        QCOMPARE(source.nextFramesContext(), m_upload);
        QVERIFY(source.stop());
        QVERIFY(source.play());
        GstGLContext* after = source.nextFramesContext();
        QVERIFY(after);
        QVERIFY(after != m_upload);
        QVERIFY(after != m_otherUpload);
        QVERIFY(!source.hasError());
    }
};

KELMAR_XVFB_TEST_MAIN(LayerUploadContextTest)
#include "tst_layeruploadcontext.moc"
