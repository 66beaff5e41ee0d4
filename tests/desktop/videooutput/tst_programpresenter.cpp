#include "videooutput/programpresenter.h"
#include "support/xvfbserver.h"

#include "gl/gldevice.h"
#include "gl/glquad.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

#include <mutex>

using namespace kelmar;

namespace {

QStringList g_printed;
QtMessageHandler g_previousHandler = nullptr;

// The presenter's log lines (its own thread logs too), passed on to the test log.
std::mutex g_printLock;
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        std::lock_guard lock(g_printLock);
        g_printed.append(text.trimmed());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// One GL frame of the given size, made on a context that shares with the device.
class GlFrame {
public:
    GlFrame(const kelmar::gl::Device& device, QSize size)
    {
        const QByteArray description = QStringLiteral("gltestsrc num-buffers=1 pattern=white ! "
                                                       "video/x-raw(memory:GLMemory),format=RGBA,width=%1,height=%2 ! "
                                                       "appsink name=sink")
                                           .arg(size.width())
                                           .arg(size.height())
                                           .toUtf8();
        pipeline = gst_parse_launch(description.constData(), nullptr);
        device.shareWith(pipeline);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        gst_object_unref(sink);
    }
    ~GlFrame()
    {
        if (sample)
            gst_sample_unref(sample);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    GstGLMemory* memory() const
    {
        return sample ? reinterpret_cast<GstGLMemory*>(gst_buffer_peek_memory(gst_sample_get_buffer(sample), 0))
                      : nullptr;
    }
    // Publishes on the frame's own GL thread, as the renderer does: claims a slot, copies the frame
    // into it and hands it over. 0 handed over, 1 every slot busy, 2 failure or not prepared.
    int publish(ProgramPresenter& presenter, const BaseTimestamps& base)
    {
        struct Call {
            ProgramPresenter* presenter;
            GstGLMemory* memory;
            BaseTimestamps base;
            int result = -1;
        } call{&presenter, memory(), base};
        gst_gl_context_thread_add(
            call.memory->mem.context,
            [](GstGLContext* context, gpointer data) {
                auto* c = static_cast<Call*>(data);
                const ProgramPresenter::SlotTarget target = c->presenter->beginPublish(context, c->memory);
                if (target.result != PresenterMailbox::Published) {
                    c->result = target.result;
                    return;
                }
                const GstGLFuncs* gl = context->gl_vtable;
                unsigned fbos[2] = {};
                gl->GenFramebuffers(2, fbos);
                kelmar::gl::copyTexture(context, fbos, gst_gl_memory_get_texture_id(c->memory), target.texture,
                                        gst_gl_memory_get_texture_width(c->memory),
                                        gst_gl_memory_get_texture_height(c->memory));
                c->result = c->presenter->endPublish(context, target, c->base) ? PresenterMailbox::Published
                                                                               : PresenterMailbox::Failed;
                gl->DeleteFramebuffers(2, fbos);
            },
            &call);
        return call.result;
    }
    GstElement* pipeline = nullptr;
    GstSample* sample = nullptr;
};

} // namespace

class ProgramPresenterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelmar::gl::Device> m_device;
    std::unique_ptr<QWidget> m_window;
    ProgramDisplay m_display;

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        g_previousHandler = qInstallMessageHandler(captureLog);
        // Xlib's own handler, which ends the process on any X error: the GL layer must not rely
        // on the one Qt's xcb platform happens to install.
        XSetErrorHandler(nullptr);
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        QString error;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
        QVERIFY(m_device->renderer().software || !m_device->renderer().renderer.isEmpty());
        m_window = std::make_unique<QWidget>();
        m_window->setAttribute(Qt::WA_NativeWindow);
        m_window->resize(64, 36);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_display = kelmar::resolveProgramScreen(m_window->winId());
        QVERIFY(m_display.monitor);
        m_display.found = true;
    }

    void init() { KELMAR_REQUIRE_XVFB(); }

    void framesArePresentedAndBaseUpdatesCounted()
    {
        ProgramPresenter presenter(QSize(64, 36), m_window->winId());
        QVERIFY(!presenter.start()); // not prepared
        QVERIFY(presenter.createSharedTexture(m_device.get(), m_display));
        QVERIFY(presenter.start());
        GlFrame frame(*m_device, QSize(64, 36));
        QVERIFY(frame.memory());
        BaseTimestamps base;
        base.deck[1] = 1000;
        QCOMPARE(frame.publish(presenter, base), 0);
        QTRY_COMPARE_WITH_TIMEOUT(presenter.presentedFrames(), quint64(1), 10000);
        QCOMPARE(presenter.baseUpdates(), quint64(1));
        QCOMPARE(frame.publish(presenter, base), 0); // the same deck frame again
        QTRY_COMPARE_WITH_TIMEOUT(presenter.presentedFrames(), quint64(2), 10000);
        QCOMPARE(presenter.baseUpdates(), quint64(1));
        QCOMPARE(presenter.consumedFrames(), quint64(2));
        QVERIFY(!presenter.failed());
        presenter.stop();
        QVERIFY(!presenter.ready());
        QCOMPARE(frame.publish(presenter, base), 2); // released
    }

    void aFrameOfAnotherSizeFailsThePresenter()
    {
        ProgramPresenter presenter(QSize(32, 18), m_window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), m_display));
        QVERIFY(presenter.start());
        GlFrame frame(*m_device, QSize(64, 36));
        g_printed.clear();
        QCOMPARE(frame.publish(presenter, BaseTimestamps()), 2);
        QVERIFY(presenter.failed());
        QVERIFY2(g_printed.contains(QStringLiteral("Program presenter texture mismatch format=6408 size=64x36 samples=1")),
                 qPrintable(g_printed.join('|')));
        QCOMPARE(frame.publish(presenter, BaseTimestamps()), 2);
        presenter.stop();
    }

    void preparationNeedsAWindowAndADisplay()
    {
        ProgramPresenter noWindow(QSize(32, 18), 0);
        g_printed.clear();
        QVERIFY(!noWindow.createSharedTexture(m_device.get(), m_display));
        QVERIFY(g_printed.contains(QStringLiteral("Program presenter requires a valid product window and display adapter")));
        ProgramDisplay unresolved = m_display;
        unresolved.found = false;
        ProgramPresenter noAdapter(QSize(32, 18), m_window->winId());
        QVERIFY(!noAdapter.createSharedTexture(m_device.get(), unresolved));
        QVERIFY(!noAdapter.failed()); // refusals before the slots exist do not count as failures
    }

    void aProductWindowDestroyedWhilePresentingFailsThePresenter()
    {
        auto window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_NativeWindow);
        window->resize(64, 36);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ProgramDisplay display = kelmar::resolveProgramScreen(window->winId());
        display.found = true;
        ProgramPresenter presenter(QSize(64, 36), window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), display));
        QVERIFY(presenter.start());
        GlFrame frame(*m_device, QSize(64, 36));
        QVERIFY(frame.memory());
        QCOMPARE(frame.publish(presenter, BaseTimestamps()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(presenter.presentedFrames() >= 1, 10000);
        g_printed.clear();
        window.reset(); // the X window goes away under the presenter's surface
        // Xlib's default handler would end the process on the next present's error.
        QDeadlineTimer deadline(15000);
        while (!presenter.failed() && !deadline.hasExpired()) {
            frame.publish(presenter, BaseTimestamps());
            QTest::qWait(20);
        }
        QVERIFY(presenter.failed());
        QVERIFY2(g_printed.filter(QStringLiteral("Product Fullscreen Present(0) failed")).size() == 1,
                 qPrintable(g_printed.join('|')));
        QCOMPARE(frame.publish(presenter, BaseTimestamps()), 2);
        presenter.stop();
    }

    void aProductWindowGoneBeforeTheStartFailsIt()
    {
        auto window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_NativeWindow);
        window->resize(64, 36);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ProgramDisplay display = kelmar::resolveProgramScreen(window->winId());
        display.found = true;
        ProgramPresenter presenter(QSize(64, 36), window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), display));
        window.reset();
        g_printed.clear();
        QVERIFY(!presenter.start());
        QVERIFY(presenter.failed());
        QVERIFY2(g_printed.contains(QStringLiteral("Program presenter target window is no longer valid")),
                 qPrintable(g_printed.join('|')));
        QVERIFY(g_printed.contains(QStringLiteral("Program presenter thread failed to initialize")));
        presenter.stop();
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_device.reset();
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramPresenterTest)
#include "tst_programpresenter.moc"
