/*
 * Drives ProgramPresenter against a real X window: frames are published from their own GL thread,
 * and the results are read from its counters, its log lines, the window's pixels and the buffers
 * that return to a small pool. A presenter is prepared with createSharedTexture, then started, fed
 * and stopped; publishing is refused after a failure or a stop. Presenting happens on another
 * thread, so the tests wait for counters to move instead of expecting them to have changed when
 * publish returns. The device and the main window are shared by the tests, while presenters and
 * frames belong to one test.
 */
#include "videooutput/programpresenter.h"
#include "support/xvfbserver.h"

#include "gl/gldevice.h"
#include "gl/glquad.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

#include <mutex>

using namespace kelmar;

namespace {

// Tests clear this list just before the step whose messages they check, so older lines cannot
// match.
QStringList g_printed;
QtMessageHandler g_previousHandler = nullptr;

// The presenter's log lines (its own thread logs too), passed on to the test log.
std::mutex g_printLock;
// Lines are trimmed because most checks compare a whole entry. The lock covers just the append;
// the previous handler runs outside it, so a handler that logs again does not deadlock.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        std::lock_guard lock(g_printLock);
        g_printed.append(text.trimmed());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Hands a frame over as the renderer does: publish on the frame's own GL thread once it is drawn
// (fill, if given, draws it there first), then the buffer leaves. 0 handed over, 1 every slot busy,
// 2 failure or not prepared.
template <typename Fill>
int publishFrame(ProgramPresenter& presenter, GstBuffer* buffer, const BaseTimestamps& base, Fill&& fill)
{
    // Lives on this function's stack, which works because gst_gl_context_thread_add returns after
    // the callback has run. A result still at -1 means the callback did not run.
    struct Call {
        ProgramPresenter* presenter;
        GstGLMemory* memory;
        BaseTimestamps base;
        Fill* fill;
        int result = -1;
    } call{&presenter, reinterpret_cast<GstGLMemory*>(gst_buffer_peek_memory(buffer, 0)), base, &fill};
    gst_gl_context_thread_add(
        call.memory->mem.context,
        [](GstGLContext* context, gpointer data) {
            auto* c = static_cast<Call*>(data);
            (*c->fill)(context, gst_gl_memory_get_texture_id(c->memory));
            c->result = c->presenter->publish(context, c->memory, c->base);
        },
        &call);
    // Called whatever publish returned, and while the caller still holds its own reference to the
    // buffer.
    presenter.frameLeft(buffer);
    return call.result;
}

// Publishes with an empty fill, so the texture keeps the pixels it already has.
int publishFrame(ProgramPresenter& presenter, GstBuffer* buffer, const BaseTimestamps& base)
{
    return publishFrame(presenter, buffer, base, [](GstGLContext*, unsigned) {});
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
        // Sharing is set up before the state change, because the pipeline creates its GL context
        // while starting and must find the device's by then.
        device.shareWith(pipeline);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Null if no frame comes within ten seconds. Tests that go on to use the frame check
        // memory() for this first.
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        gst_object_unref(sink);
    }
    ~GlFrame()
    {
        // The sample is released before the pipeline that made its GL memory is shut down.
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
    // The sample stays with this object, so one frame can be published several times, also to a
    // presenter that has failed or stopped.
    int publish(ProgramPresenter& presenter, const BaseTimestamps& base)
    {
        return publishFrame(presenter, gst_sample_get_buffer(sample), base);
    }
    GstElement* pipeline = nullptr;
    GstSample* sample = nullptr;
};

// The renderer's frames: a GL pool of at most two, as a pool that hands out only frames nobody holds.
class FramePool {
public:
    FramePool(const kelmar::gl::Device& device, QSize size)
    {
        GstVideoInfo info;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, guint(size.width()), guint(size.height()));
        GstCaps* caps = gst_video_info_to_caps(&info);
        // Without this feature the caps would describe frames in system memory. The caps take
        // ownership of the features object.
        gst_caps_set_features(caps, 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, nullptr));
        pool = gst_gl_buffer_pool_new(device.context());
        GstStructure* config = gst_buffer_pool_get_config(pool);
        // No buffer is allocated in advance and two is the limit, so a frame that someone holds on
        // to shows up as a failed acquire.
        gst_buffer_pool_config_set_params(config, caps, guint(info.size), 0, 2);
        gst_caps_unref(caps);
        // The pool takes over the config, so it is not freed here. It must be set while the pool
        // is inactive, hence before the activation.
        gst_buffer_pool_set_config(pool, config);
        gst_buffer_pool_set_active(pool, TRUE);
    }
    ~FramePool()
    {
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
    // A frame nobody holds, or none.
    GstBuffer* acquire()
    {
        GstBuffer* buffer = nullptr;
        GstBufferPoolAcquireParams params{};
        // With both frames out, a plain acquire would block the test; this flag makes it return at
        // once, and the caller gets null.
        params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
        return gst_buffer_pool_acquire_buffer(pool, &buffer, &params) == GST_FLOW_OK ? buffer : nullptr;
    }
    // Draws the frame in one colour and hands it over.
    static int publish(ProgramPresenter& presenter, GstBuffer* frame, QColor colour)
    {
        // The fill runs on the frame's GL thread just before publish, so the clear is issued ahead
        // of the handover in the same context.
        return publishFrame(presenter, frame, BaseTimestamps(), [colour](GstGLContext* context, unsigned texture) {
            const GstGLFuncs* gl = context->gl_vtable;
            GLuint fbo = 0;
            gl->GenFramebuffers(1, &fbo);
            gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
            gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            gl->ClearColor(GLfloat(colour.redF()), GLfloat(colour.greenF()), GLfloat(colour.blueF()), 1.f);
            gl->Clear(GL_COLOR_BUFFER_BIT);
            gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
            gl->DeleteFramebuffers(1, &fbo);
        });
    }
    GstBufferPool* pool = nullptr;
};

// Reads the middle pixel of the window from the screen, so it sees what was presented and not what
// was merely drawn. A failed grab gives an invalid colour, which equals none of the colours asked
// for.
QColor shownColour(QWidget& window)
{
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

// The device, window and resolved display are made once in initTestCase. Tests that destroy their
// window create one of their own, so the shared one survives for the others.
class ProgramPresenterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelmar::gl::Device> m_device;
    // Its native id is what presenters are given, so it has to outlive the presenters made for it.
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
        // Without a running server the device and window stay null, and this is not counted as a
        // failure here.
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        QString error;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
        QVERIFY(m_device->renderer().software || !m_device->renderer().renderer.isEmpty());
        m_window = std::make_unique<QWidget>();
        // Gives the widget an X window of its own, which winId can name and a presenter can draw
        // on.
        m_window->setAttribute(Qt::WA_NativeWindow);
        m_window->resize(64, 36);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_display = kelmar::resolveProgramScreen(m_window->winId());
        QVERIFY(m_display.monitor);
        // Set by hand once the monitor is known to be valid, because createSharedTexture refuses a
        // display whose found is false.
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
        // A deck time that differs from the initial one makes the first publish count as a base
        // update. Publishing 1000 again leaves the count at 1 while the presented frames go to 2.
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
        // After the stop the same frame gets 2, not 1: the presenter is no longer prepared, rather
        // than busy.
        QCOMPARE(frame.publish(presenter, base), 2); // released
    }

    void aWaitingFrameIsHeldUntilANewerOneTakesItsPlace()
    {
        const QSize size(64, 36);
        FramePool pool(*m_device, size);
        ProgramPresenter presenter(size, m_window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), m_display));
        // Not started: what is handed over waits in the mailbox.
        GstBuffer* first = pool.acquire();
        QVERIFY(first);
        QCOMPARE(FramePool::publish(presenter, first, Qt::red), 0);
        // The test gives up its own reference, so from here on the presenter's hold is all that
        // keeps the frame out of the pool.
        gst_buffer_unref(first);
        GstBuffer* second = pool.acquire();
        QVERIFY(second);
        QVERIFY(!pool.acquire()); // the waiting frame is not given out to be drawn into
        QCOMPARE(FramePool::publish(presenter, second, Qt::green), 0);
        gst_buffer_unref(second);
        // The older frame can never be shown now: it goes back to the renderer.
        GstBuffer* back = pool.acquire();
        // The pool recycles buffer objects, so the same pointer shows that the first frame was
        // freed and the second is still held.
        QCOMPARE(back, first);
        QVERIFY(!pool.acquire());
        QCOMPARE(presenter.publishedFrames(), quint64(2));
        // The stop lets go of the one still waiting.
        presenter.stop();
        QCOMPARE(FramePool::publish(presenter, back, Qt::blue), 2);
        gst_buffer_unref(back);
        // Both are acquired before either is returned; taking them one after the other would
        // succeed even with one frame still held.
        GstBuffer* both[2] = {pool.acquire(), pool.acquire()};
        QVERIFY(both[0] && both[1]);
        for (GstBuffer* b : both)
            gst_buffer_unref(b);
    }

    void theWindowShowsTheNewestFrameThenLetsGoOfIt()
    {
        const QSize size(64, 36);
        FramePool pool(*m_device, size);
        ProgramPresenter presenter(size, m_window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), m_display));
        QVERIFY(presenter.start());
        // Each colour is handed over until the window shows it: a frame drawn before the new
        // surface is on screen is not seen.
        auto show = [&](QColor colour) {
            // Checked between rounds. Each wait inside a round has its own limit of five seconds,
            // so a stalled presenter ends the loop through those.
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                GstBuffer* frame = nullptr;
                // Both frames can be out for a moment, one waiting and one being drawn, so an
                // empty pool is retried and not taken as a failure.
                if (!QTest::qWaitFor([&] { return (frame = pool.acquire()) != nullptr; }, 5000))
                    return false;
                // Read before publishing, since the presenter's thread may show the frame before
                // publish has even returned here.
                const quint64 presented = presenter.presentedFrames();
                const bool published = FramePool::publish(presenter, frame, colour) == 0;
                // Released before the wait, so the frame can return to the pool as soon as the
                // presenter has finished with it.
                gst_buffer_unref(frame);
                if (!published || !QTest::qWaitFor([&] { return presenter.presentedFrames() > presented; }, 5000))
                    return false;
                if (shownColour(*m_window) == colour)
                    return true;
            }
            return false;
        };
        QVERIFY(show(Qt::white));
        QVERIFY(show(Qt::green));
        // Once drawn, the frame goes back to the renderer: both can be drawn into again.
        const auto bothFree = [&] {
            // The probe returns what it took, so repeated polling does not use up the pool.
            // Afterwards the pointers are just tested for null.
            GstBuffer* both[2] = {pool.acquire(), pool.acquire()};
            for (GstBuffer* b : both)
                if (b)
                    gst_buffer_unref(b);
            return both[0] && both[1];
        };
        QVERIFY(QTest::qWaitFor(bothFree, 5000));
        QVERIFY(show(Qt::blue));
        QVERIFY(!presenter.failed());
        presenter.stop();
    }

    void aFrameOfAnotherSizeFailsThePresenter()
    {
        ProgramPresenter presenter(QSize(32, 18), m_window->winId());
        QVERIFY(presenter.createSharedTexture(m_device.get(), m_display));
        QVERIFY(presenter.start());
        GlFrame frame(*m_device, QSize(64, 36));
        g_printed.clear();
        // The size is checked in publish itself, so the failure is visible at once and needs no
        // waiting. The 64x36 frame does not fit a presenter made for 32x18.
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
        // A copy, so the display shared with the other tests keeps its found flag.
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
        // The presenter has already shown a frame, so this breaks a working surface and not its
        // creation, which the next test covers.
        window.reset(); // the X window goes away under the presenter's surface
        // Xlib's default handler would end the process on the next present's error.
        QDeadlineTimer deadline(15000);
        // The loss is noticed when a frame is presented, so frames are offered until it is. Their
        // results are ignored: some may be accepted, find the slots busy or be refused.
        while (!presenter.failed() && !deadline.hasExpired()) {
            frame.publish(presenter, BaseTimestamps());
            QTest::qWait(20);
        }
        QVERIFY(presenter.failed());
        // Matches part of a line, and exactly one entry is allowed: the failure is logged once,
        // however many frames were offered.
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
        // The window is valid during the preparation and gone before the presenter's thread first
        // uses it.
        window.reset();
        g_printed.clear();
        // The thread's failure to initialize comes back through start's result, so no waiting is
        // needed before failed() is checked.
        QVERIFY(!presenter.start());
        QVERIFY(presenter.failed());
        QVERIFY2(g_printed.contains(QStringLiteral("Program presenter target window is no longer valid")),
                 qPrintable(g_printed.join('|')));
        QVERIFY(g_printed.contains(QStringLiteral("Program presenter thread failed to initialize")));
        presenter.stop();
    }

    void cleanupTestCase()
    {
        // Released here, while the application still exists, as a widget must not outlive it. The
        // window goes before the device.
        m_window.reset();
        m_device.reset();
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramPresenterTest)
#include "tst_programpresenter.moc"
