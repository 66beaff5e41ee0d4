/*
 * Checks that a device made on an X test server reports its renderer, and that GStreamer pipelines
 * end up on GL contexts sharing with the device's. The device is made once and kept for the whole
 * run; a pipeline gets its contexts either set directly before it starts or handed out through a
 * bus handler while it starts. One frame is pulled and the context behind its memory is compared
 * with the device's. The pipeline is then stopped and waited for, so that it is gone before the
 * next step.
 */
#include "gl/gldevice.h"
#include "support/xvfbserver.h"

#include <QGuiApplication>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>

#include <atomic>

namespace {

// Starts the pipeline and returns its first sample, or null when none comes within 10 s or the
// stream ends first. The caller owns the sample and has to stop the pipeline, which is still
// playing on return.
GstSample* pullOne(GstElement* pipeline, const kelmar::gl::Device* answering)
{
    if (answering) {
        GstBus* bus = gst_element_get_bus(pipeline);
        // A sync handler runs on the thread that posts the message, so the element asking for a
        // context has its answer before it goes on. It has to be in place before the state change
        // below.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer device) {
                if (static_cast<const kelmar::gl::Device*>(device)->answerContextQuery(message)) {
                    // A handler that returns GST_BUS_DROP keeps the message's reference, so it is
                    // released here; a passed message still belongs to the bus.
                    gst_message_unref(message);
                    return GST_BUS_DROP;
                }
                return GST_BUS_PASS;
            },
            const_cast<kelmar::gl::Device*>(answering), nullptr);
        gst_object_unref(bus);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    gst_object_unref(sink);
    return sample;
}

// A bin may finish its state change on GStreamer's pool thread and drop the last reference there.
// Waiting for the pipeline to go keeps the display it holds from closing on that thread beside
// exit(), where the driver's unloading raced the exit handlers and ended the test.
bool unrefUntilGone(GstElement* pipeline)
{
    // On the heap because the callback may run after a timed-out wait has returned; a local flag
    // would then be gone. It is atomic because the last reference may drop on another thread.
    auto* gone = new std::atomic<bool>(false);
    g_object_weak_ref(
        G_OBJECT(pipeline), [](gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); }, gone);
    gst_object_unref(pipeline);
    if (!QTest::qWaitFor([gone] { return gone->load(); }, 10000))
        return false; // the flag stays for a late callback
    delete gone;
    return true;
}

GstGLContext* contextOf(GstSample* sample)
{
    // The peeked memory and the context found in it are borrowed from the sample, so the result
    // must be used before the sample is released.
    GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample), 0);
    return gst_is_gl_memory(memory) ? reinterpret_cast<GstGLBaseMemory*>(memory)->context : nullptr;
}

} // namespace

class GlDeviceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kelmar::gl::Device> m_device;

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        QString error;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void init()
    {
        if (qstrcmp(QTest::currentTestFunction(), "softwareRenderersAreKnown") != 0)
            KELMAR_REQUIRE_XVFB();
    }

    void softwareRenderersAreKnown_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        // This hardware renderer's name also mentions LLVM, so that word alone must not mark a
        // renderer as software.
        QTest::newRow("radeon") << "AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49)" << false;
        QTest::newRow("intel") << "Mesa Intel(R) Arc(tm) A770 Graphics (DG2)" << false;
    }
    void softwareRenderersAreKnown()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(kelmar::gl::isSoftwareRenderer(renderer), software);
    }

    void theDeviceReportsItsRenderer()
    {
        QVERIFY(m_device->context());
        QVERIFY(!m_device->renderer().renderer.isEmpty());
        QVERIFY(!m_device->renderer().version.isEmpty());
    }

    // Either way a pipeline's GL elements end up on contexts that share with the device's.
    void pipelinesShareTheDevicesContext_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("answerFromBus");
        QTest::newRow("contexts set on the pipeline")
            << "gltestsrc num-buffers=1 ! video/x-raw(memory:GLMemory),width=16,height=16 ! appsink name=sink" << false;
        QTest::newRow("context queries answered from the bus")
            << "videotestsrc num-buffers=1 ! video/x-raw,width=16,height=16 ! glupload ! appsink name=sink" << true;
    }

    void pipelinesShareTheDevicesContext()
    {
        QFETCH(QString, description);
        QFETCH(bool, answerFromBus);
        GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        QVERIFY(pipeline);
        if (!answerFromBus)
            m_device->shareWith(pipeline);
        GstSample* sample = pullOne(pipeline, answerFromBus ? m_device.get() : nullptr);
        // Worked out while the sample still holds its memory and context, but checked at the very
        // end: a failing QVERIFY returns at once and would skip the teardown.
        const bool shared = sample && contextOf(sample) && gst_gl_context_can_share(contextOf(sample), m_device->context());
        if (sample)
            gst_sample_unref(sample);
        // GStreamer elements have to be back in the NULL state before their last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        QVERIFY2(unrefUntilGone(pipeline), "the pipeline was still referenced 10 s after it stopped");
        QVERIFY(shared);
    }

    void onlyContextQueriesAreAnswered() { QVERIFY(!m_device->answerContextQuery(nullptr)); }

    void cleanupTestCase() { m_device.reset(); }
};

KELMAR_XVFB_GUI_TEST_MAIN(GlDeviceTest)
#include "tst_gldevice.moc"
