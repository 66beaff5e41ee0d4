/*
 * Runs the program compositor with real GStreamer pipelines and native X11 windows, and compares
 * the pixels it draws with colours worked out by hand. Layer pipelines hand frames over through
 * app sinks, the mix, fade and background settings decide the picture, and a frame hook reads the
 * finished textures back on the renderer's thread for the waiting test thread. The earlier cases
 * share one long-lived output whose settings are reset before each case. Cases that need other
 * layers, a failure or an idle output build their own compositor, and idleness is judged by
 * comparing the counts of presented and unchanged frames.
 */
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"
#include "videooutput/gpuadapters.h"
#include "support/xvfbserver.h"
#include "support/negotiatedformat.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>

using namespace kelmar;

namespace {

// A small 16:9 output. The pixel positions in the tests are worked out for this size, with (80,45)
// as the centre.
constexpr QSize kOutput(160, 90);

// Guards g_printed: Qt calls the message handler on whichever thread logs, and the compositor has
// threads of its own.
std::mutex g_printLock;
QStringList g_printed;

QtMessageHandler g_previousHandler = nullptr;

// The compositor's log lines, passed on to the test log.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The lock is released before the message is passed on, so the previous handler runs
        // without it and may log something itself without a deadlock.
        std::lock_guard lock(g_printLock);
        g_printed.append(text.trimmed());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Counts whole trimmed lines that are equal to the text, not lines that contain it. The list is
// not cleared between cases, so an exact count holds only for a message that a single case
// provokes.
int printedCount(const QString& text)
{
    std::lock_guard lock(g_printLock);
    return int(g_printed.count(text));
}

// A solid-colour source ending in a program layer sink; alpha comes from the colour's top byte.
class LayerSource {
public:
    // The colour goes into the description as a decimal number in 0xAARRGGBB order. With glMemory
    // false the pipeline ends in a plain app sink, whose frames stay in system memory. The failure
    // cases use that to feed the compositor a sample it cannot draw.
    LayerSource(quint32 argb, QSize size, bool glMemory = true)
        : LayerSource(QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1 ! "
                                     "video/x-raw,format=RGBA,width=%2,height=%3,framerate=30/1 ! %4")
                          .arg(argb)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(glMemory ? programLayerSinkDescription(QStringLiteral("sink"), false)
                                        : QStringLiteral("appsink name=sink max-buffers=1 drop=true sync=false")))
    {
    }
    // The description has to name its app sink "sink", or the sink pointer stays null.
    // gst_bin_get_by_name() returns a reference of its own, which the destructor gives back.
    explicit LayerSource(const QString& description)
    {
        pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    }
    ~LayerSource()
    {
        // An element has to be in the NULL state before its last reference goes, so the pipeline
        // is stopped first and released last.
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
    // A one-pixel checkerboard instead of the solid colour.
    static std::unique_ptr<LayerSource> checkers(QSize size)
    {
        return std::make_unique<LayerSource>(
            QStringLiteral("videotestsrc is-live=true pattern=checkers-1 ! video/x-raw,format=RGBA,width=%1,"
                           "height=%2,framerate=30/1 ! %3")
                .arg(size.width())
                .arg(size.height())
                .arg(programLayerSinkDescription(QStringLiteral("sink"), false)));
    }
    // A live pipeline changes state without waiting for data, so only an outright failure counts.
    // True does not mean that a frame has arrived, which is why callers wait for the layer to have
    // one.
    bool play() { return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

// The same one-pixel checkerboard as a picture, made on the CPU.
QImage checkersImage(QSize size)
{
    const QString description = QStringLiteral("videotestsrc pattern=checkers-1 num-buffers=1 ! video/x-raw,"
                                               "format=RGBA,width=%1,height=%2 ! appsink name=sink")
                                    .arg(size.width())
                                    .arg(size.height());
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QImage image;
    // Blocks until the single frame arrives. If the stream ends or fails without one, the image
    // stays null and the caller has to check for it.
    if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // This QImage only wraps the mapped memory. copy() makes a picture that owns its
            // pixels and must come before the unmap, or the returned image would point at released
            // memory.
            image = QImage(map.data, size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return image;
}

// Reads the finished program frame (and the transparent Program, asked for as its readers ask)
// back on the renderer's thread.
class Readback {
public:
    // Does its work only when grab() has armed it, and disarms itself after one frame. It runs on
    // the renderer's thread, where the GL context can be used, and holds the lock during the read
    // so that grab() never sees half-written results.
    void hook(const ProgramFrameView& view)
    {
        std::unique_lock lock(m_lock);
        if (!m_armed)
            return;
        if (m_wantTransparent) {
            // The view is const, but this flag can be written and tells the renderer what to draw.
            // If the texture is still 0, the hook returns without disarming and a later frame
            // completes the grab.
            view.transparentWanted = true;
            if (view.transparentTexture == 0)
                return; // drawn from the next frame on
        }
        m_program = read(view.context, view.programTexture, view.size);
        m_transparent = m_wantTransparent ? read(view.context, view.transparentTexture, view.size) : QImage();
        m_armed = false;
        m_done.notify_all();
    }
    // Waits for a frame drawn after the call.
    bool grab(QImage& program, QImage* transparent = nullptr)
    {
        // Waiting on the condition releases this lock, and that is what lets the renderer's thread
        // into hook(). The images are copied out after the lock has been taken again.
        std::unique_lock lock(m_lock);
        m_armed = true;
        m_wantTransparent = transparent != nullptr;
        // The predicate guards against wake-ups without a finished frame. After a timeout the hook
        // stays armed, so a late frame is still read, but only into the members and not into the
        // caller's images.
        if (!m_done.wait_for(lock, std::chrono::seconds(10), [this] { return !m_armed; }))
            return false;
        program = m_program;
        if (transparent)
            *transparent = m_transparent;
        return true;
    }

private:
    // ReadPixels reads from a framebuffer, so the texture is attached to a temporary one. The
    // first row read becomes the top row of the image, without a flip, and the tests count y the
    // same way. Afterwards framebuffer 0 is bound, not whichever one was bound before.
    static QImage read(GstGLContext* context, unsigned texture, QSize size)
    {
        const GstGLFuncs* gl = context->gl_vtable;
        GLuint fbo = 0;
        gl->GenFramebuffers(1, &fbo);
        gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        QImage image(size, QImage::Format_RGBA8888);
        // RGBA rows are always a multiple of four bytes long, so this alignment adds no padding
        // and matches the rows of the QImage.
        gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->ReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->DeleteFramebuffers(1, &fbo);
        return image;
    }
    std::mutex m_lock;
    std::condition_variable m_done;
    // Doubles as the wait condition: grab() sets it and hook() clears it, both under m_lock.
    bool m_armed = false;
    bool m_wantTransparent = false;
    QImage m_program, m_transparent;
};

// Compares the three colour channels one by one and ignores alpha. Cases that care about alpha
// check it separately with qAlpha().
bool near(QRgb pixel, int r, int g, int b, int tolerance = 3)
{
    return qAbs(qRed(pixel) - r) <= tolerance && qAbs(qGreen(pixel) - g) <= tolerance
        && qAbs(qBlue(pixel) - b) <= tolerance;
}

QString describe(QRgb p)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(qAlpha(p));
}

// The output is given only the window ids, not the widgets. These windows therefore have to live
// as long as an output runs on them; a product window that disappears makes a running output fail.
struct OutputWindows {
    OutputWindows()
    {
        // Gives the widget a native X window of its own, whose id can be handed to the output.
        product.setAttribute(Qt::WA_NativeWindow);
        product.setObjectName(QStringLiteral("programVideoWindow"));
        product.resize(320, 180);
        monitor.setAttribute(Qt::WA_NativeWindow);
        monitor.resize(192, 108);
        product.show();
        monitor.show();
    }
    // Waits for both windows to be on screen. Callers do this before starting the output, which
    // then has real windows to draw to.
    bool exposed() { return QTest::qWaitForWindowExposed(&product) && QTest::qWaitForWindowExposed(&monitor); }
    QWidget product;
    QWidget monitor;
};

// A compositor of its own, for the cases that need other layers than the shared one.
struct OwnCompositor {
    OwnCompositor()
    {
        output = ProgramGpuOutput::create(windows.product.winId(), windows.monitor.winId(), kOutput);
        // The hook is added before the start, so no drawn frame can slip past it.
        output->addFrameHook([this](const ProgramFrameView& view) { readback.hook(view); });
    }
    bool start() { return windows.exposed() && output->startOutput(); }
    // Declared first and so destroyed last: the output that draws into these windows is gone
    // before they are.
    OutputWindows windows;
    Readback readback; // outlives the output, whose hook writes into it
    std::unique_ptr<ProgramGpuOutput> output;
};

// A layer that gets a frame only when the test pushes one.
struct PushedLayer {
    // The frame rate 0/1 means variable, which suits frames that come at arbitrary moments, and
    // do-timestamp gives each buffer the time of its arrival.
    PushedLayer()
        : source(QStringLiteral("appsrc name=feed is-live=true format=time do-timestamp=true caps=video/x-raw,"
                                "format=RGBA,width=32,height=18,framerate=0/1 ! %1")
                     .arg(programLayerSinkDescription(QStringLiteral("sink"), false)))
    {
    }
    // The value is copied byte for byte, so on a little-endian machine its lowest byte is red.
    // 0xff00ff00 becomes the bytes 00 ff 00 ff, opaque green, and 0xffff0000 becomes 00 00 ff ff,
    // opaque blue. True means only that the buffer was queued, not that the layer has it yet.
    bool push(quint32 rgba)
    {
        GstElement* feed = gst_bin_get_by_name(GST_BIN(source.pipeline), "feed");
        if (!feed)
            return false;
        // Has to match the size in the caps above: 32 by 18 pixels of four bytes make 2304 bytes.
        constexpr gsize kBytes = 32 * 18 * 4;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            for (gsize i = 0; i + 4 <= kBytes; i += 4)
                std::memcpy(map.data + i, &rgba, 4);
            gst_buffer_unmap(buffer, &map);
        }
        // The push takes over the buffer's reference whatever the result, so the buffer must not
        // be released here. The feed element's reference belongs to this method and is given back
        // below.
        const bool pushed = gst_app_src_push_buffer(GST_APP_SRC(feed), buffer) == GST_FLOW_OK;
        gst_object_unref(feed);
        return pushed;
    }
    LayerSource source;
};

// A solid colour turned into the planes of a YUV format by videoconvert (the colorimetry given),
// ending in a program layer sink that passes the planes on or converts them to RGBA.
std::unique_ptr<LayerSource> yuvSource(quint32 rgb, QSize size, const QString& format, const QString& colorimetry,
                                       ProgramLayerFormats formats)
{
    // Dithering is off so that a flat colour stays flat in the planes. The last three texts are
    // filled in by one arg() call, which replaces them together, so a percent sign inside one of
    // them cannot be taken for a placeholder.
    return std::make_unique<LayerSource>(
        QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1 ! video/x-raw,format=RGBA,"
                       "width=%2,height=%3,framerate=30/1 ! videoconvert dither=none ! "
                       "video/x-raw,format=%4,colorimetry=(string)%5 ! %6")
            .arg(0xFF000000u | rgb)
            .arg(size.width())
            .arg(size.height())
            .arg(format, colorimetry, programLayerSinkDescription(QStringLiteral("sink"), false, formats)));
}

// A frame drawn wholly after the last change: the first one grabbed may have begun before it.
bool settledFrame(Readback& readback, QImage& program, QImage* transparent = nullptr)
{
    // Either grab fails if no frame is drawn for ten seconds, so something has to keep the output
    // drawing, such as a live layer on show.
    return readback.grab(program, transparent) && readback.grab(program, transparent);
}

// An output with a DSK frame on, for the idle cases.
struct IdleOutput {
    bool start()
    {
        // Set before the start, so that it is not a change that wakes the output later. The resize
        // case relies on this size being different from its own.
        own.output->setMonitorSize(QSize(128, 72));
        // The chain stops at the first step that fails, and its order matters: the layer is
        // attached before it plays, gets its one frame, and is put into the mix only once that
        // frame has arrived. No further frame follows, so the picture then stands still and the
        // output can fall idle.
        return own.start() && own.output->attachDskLayer(0, dsk.source.pipeline, dsk.source.sink) && dsk.source.play()
            && dsk.push(0xff00ff00u)
            && QTest::qWaitFor([this] { return own.output->dskLayerHasFrame(0); }, 10000)
            && own.output->setDskMix(0, 1.f, -1, 0.f);
    }
    // Quiet: a second of unchanged ticks with no frame drawn; a drawn frame starts the second afresh.
    bool waitQuiet()
    {
        constexpr int kQuietTicks = 60;
        ProgramGpuOutput& output = *own.output;
        auto presented = output.presentedFrameCount();
        auto ticks = output.unchangedFrameCount();
        // Each poll compares the counts with the last restart. If the unchanged count was 100 when
        // a frame was last seen to be drawn, the output is quiet once the count reaches 160 with
        // the presented count unmoved. Counting ticks instead of time also proves that the output
        // is still running. The answer is false if that does not happen within twenty seconds.
        return QTest::qWaitFor([&] {
            if (output.presentedFrameCount() != presented) {
                presented = output.presentedFrameCount();
                ticks = output.unchangedFrameCount();
                return false;
            }
            return output.unchangedFrameCount() >= ticks + kQuietTicks;
        }, 20000);
    }
    OwnCompositor own;
    // Declared after the compositor, so its pipeline is stopped and released before the output is
    // destroyed.
    PushedLayer dsk;
};

} // namespace

// Qt Test runs the private slots in the order they stand here, with init() before each case and
// cleanupTestCase() after the last one, wherever it is written. The cases that use m_output depend
// on its layers being attached as initTestCase() left them, so a case that moves or clears a layer
// has to put it back.
class ProgramGpuOutputTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OutputWindows> m_windows;
    std::unique_ptr<ProgramGpuOutput> m_output;
    Readback m_readback;
    std::unique_ptr<LayerSource> m_deckA, m_deckB, m_dsk;

    // Polls read-back frames until the pixel matches, so a mix change has time to show.
    bool waitPixel(QPoint at, int r, int g, int b, QString* seen, bool transparent = false)
    {
        // Each round waits for a newly drawn frame and reads both pictures, then compares only the
        // one asked for. *seen holds the last colour found, for the failure message; it stays
        // empty if not even one frame could be read.
        QImage program, clear;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 15000) {
            if (!m_readback.grab(program, &clear))
                return false;
            const QRgb p = (transparent ? clear : program).pixel(at);
            *seen = describe(p);
            if (near(p, r, g, b))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        g_previousHandler = qInstallMessageHandler(captureLog);
        // Xlib's own handler ends the process on any X error; the output must not rely on Qt's.
        XSetErrorHandler(nullptr);
        // Without the X server no output is made, and cleanupTestCase() has to cope with a null
        // m_output.
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        m_windows = std::make_unique<OutputWindows>();
        QVERIFY(m_windows->exposed());
        m_output = ProgramGpuOutput::create(m_windows->product.winId(), m_windows->monitor.winId(), kOutput);
        m_output->addFrameHook([this](const ProgramFrameView& view) { m_readback.hook(view); });
        // Mix changes are refused until the output runs; cleanupTestCase() checks that they are
        // refused again after the stop.
        QVERIFY(!m_output->setDeckMix(0, 1.f, -1, 0.f)); // not running yet
        QVERIFY(m_output->startOutput());
        QVERIFY(m_output->isRunning());
        QVERIFY(m_output->startOutput()); // a second start only reports

        // Deck A is (200,100,50), deck B is (50,100,200) and the key is pure green. The expected
        // pixels in the following cases are worked out from these. Both decks are 16:9 and are
        // scaled up to fill the whole output.
        m_deckA = std::make_unique<LayerSource>(0xFFC86432u, QSize(64, 36));
        m_deckB = std::make_unique<LayerSource>(0xFF3264C8u, QSize(64, 36));
        m_dsk = std::make_unique<LayerSource>(0xFF00FF00u, QSize(120, 90)); // 4:3 on a 16:9 output
        QVERIFY(m_output->attachDeckLayer(0, m_deckA->pipeline, m_deckA->sink));
        QVERIFY(m_output->attachDeckLayer(1, m_deckB->pipeline, m_deckB->sink));
        QVERIFY(m_output->attachDskLayer(0, m_dsk->pipeline, m_dsk->sink));
        QVERIFY(m_deckA->play() && m_deckB->play() && m_dsk->play());
        // Later cases read pixels straight away, so all three layers must have a frame before the
        // first one runs.
        QTRY_VERIFY_WITH_TIMEOUT(m_output->deckLayerHasFrame(0) && m_output->deckLayerHasFrame(1)
                                     && m_output->dskLayerHasFrame(0),
                                 10000);
    }

    void init()
    {
        KELMAR_REQUIRE_XVFB();
        // -1 selects no layer. Only the mix, the fades and the background are reset here; the
        // layers stay attached and keep their frames from case to case.
        QVERIFY(m_output->setDeckMix(-1, 0.f, -1, 0.f));
        QVERIFY(m_output->setDskMix(-1, 0.f, -1, 0.f));
        m_output->setDeckGroupFade(1.f);
        m_output->setFadeToBlackLevel(0.f);
        m_output->setBackgroundColor(0);
    }

    void softwareRendererIsTheOneAdapter()
    {
        const QString name = qApp->property(kelmar::kGpuActiveNameProperty).toString();
        // The software renderer is expected only when no adapter is listed. With one listed, any
        // active name passes, but an adapter id has to be set either way.
        if (enumerateGpuAdapters().isEmpty())
            QVERIFY2(name.contains(QLatin1String("software renderer")), qPrintable(name));
        QVERIFY(!qApp->property(kelmar::kGpuActiveAdapterIdProperty).toString().isEmpty());
    }

    void nothingSelectedShowsOnlyTheBackground()
    {
        m_output->setBackgroundColor(0xFF123456u); // the top byte is ignored
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 0x12, 0x34, 0x56, &seen), qPrintable(seen));
        QImage program, transparent;
        QVERIFY(m_readback.grab(program, &transparent));
        // The background belongs to the program picture only. Where no layer lies, the transparent
        // Program has alpha 0, whatever the background colour is.
        QCOMPARE(qAlpha(transparent.pixel(80, 45)), 0);
        QCOMPARE(qAlpha(transparent.pixel(0, 0)), 0);
        QVERIFY(near(program.pixel(0, 0), 0x12, 0x34, 0x56, 1));
    }

    // The transparent Program is a full frame of stores: drawn only while a hook asks for it, from
    // the frame after the first ask (even with nothing changing), and no more a while after the last.
    void theTransparentProgramIsDrawnWhileAHookAsks()
    {
        // Guards asking and seen, which the hook uses on the renderer's thread.
        std::mutex lock;
        bool asking = false;
        QList<unsigned> seen;
        // Declared after the lock, the flag and the list, so the output is destroyed before the
        // things its hook refers to.
        IdleOutput idle;
        // This hook runs beside the one OwnCompositor added. That one is never armed here, so it
        // does not ask for the transparent Program and cannot disturb the result.
        idle.own.output->addFrameHook([&](const ProgramFrameView& view) {
            std::lock_guard guard(lock);
            view.transparentWanted = asking;
            seen << view.transparentTexture;
        });
        QVERIFY(idle.start());
        ProgramGpuOutput& output = *idle.own.output;
        // Hands out a copy made under the lock, so the checks work on a list that the hook cannot
        // change meanwhile.
        const auto frames = [&] {
            std::lock_guard guard(lock);
            return seen;
        };
        QTRY_VERIFY_WITH_TIMEOUT(frames().size() >= 2, 10000);
        const QList<unsigned> unasked = frames();
        QVERIFY(std::all_of(unasked.cbegin(), unasked.cend(), [](unsigned texture) { return texture == 0; }));
        // Starting from a quiet output means that the frames seen next are owed to the ask and the
        // redraw request, not to refreshes still due.
        QVERIFY(idle.waitQuiet());
        {
            std::lock_guard guard(lock);
            asking = true;
            // Cleared under the same lock that sets the flag, so the list starts exactly with the
            // first frame that asks.
            seen.clear();
        }
        output.requestRedraw();
        // The frame that asked carries none; the next one, drawn though nothing changed, carries it.
        QTRY_VERIFY_WITH_TIMEOUT(frames().size() >= 2 && frames().last() != 0u, 10000);
        // The hook sees a frame that is already finished, so its ask can only affect the following
        // one.
        QCOMPARE(frames().constFirst(), 0u);
        {
            std::lock_guard guard(lock);
            asking = false;
            seen.clear();
        }
        // A second's frames after the last ask it is left out again.
        QTRY_VERIFY_WITH_TIMEOUT((output.requestRedraw(), frames().size() >= 70 && frames().last() == 0u), 30000);
        // The first frame after the asking stopped still has the texture, so it is not dropped at
        // once.
        QVERIFY(frames().constFirst() != 0u);
        QVERIFY(output.stopOutput());
    }

    void fadeToBlackLeavesOnlyTheBackground()
    {
        // Column 80 lies under the pillarboxed key, while column 5 lies in the strip beside it
        // where only the deck shows. The mix is set once and left alone, so the layers come back
        // through the fade level alone.
        QVERIFY(m_output->setDeckMix(0, 1.f, -1, 0.f));
        QVERIFY(m_output->setDskMix(0, 1.f, -1, 0.f));
        m_output->setBackgroundColor(0x123456);
        m_output->setFadeToBlackLevel(1.f);
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 0x12, 0x34, 0x56, &seen), qPrintable(seen)); // under the DSK
        QVERIFY2(waitPixel(QPoint(5, 45), 0x12, 0x34, 0x56, &seen), qPrintable(seen));  // deck only
        // The layers the full fade left out come back with it.
        m_output->setFadeToBlackLevel(0.f);
        QVERIFY2(waitPixel(QPoint(80, 45), 0, 255, 0, &seen), qPrintable(seen));
        QVERIFY2(waitPixel(QPoint(5, 45), 200, 100, 50, &seen), qPrintable(seen));
    }

    void groupFadeHalvesTheDecksUnderTheDsk()
    {
        QVERIFY(m_output->setDeckMix(0, 1.f, -1, 0.f));
        QVERIFY(m_output->setDskMix(0, 1.f, -1, 0.f));
        m_output->setDeckGroupFade(0.5f);
        QString seen;
        // Half of (200,100,50) over the black background gives (100,50,25).
        QVERIFY2(waitPixel(QPoint(5, 45), 100, 50, 25, &seen), qPrintable(seen));
        QVERIFY2(waitPixel(QPoint(80, 45), 0, 255, 0, &seen), qPrintable(seen)); // the DSK stays whole
        m_output->setDeckGroupFade(0.f);
        QVERIFY2(waitPixel(QPoint(5, 45), 0, 0, 0, &seen), qPrintable(seen));
        QVERIFY2(waitPixel(QPoint(80, 45), 0, 255, 0, &seen), qPrintable(seen));
        // The decks the full fade left out come back with it, under the DSK.
        m_output->setDeckGroupFade(1.f);
        QVERIFY2(waitPixel(QPoint(5, 45), 200, 100, 50, &seen), qPrintable(seen));
        QVERIFY2(waitPixel(QPoint(80, 45), 0, 255, 0, &seen), qPrintable(seen));
    }

    void fourThreeDskIsPillarboxed()
    {
        QVERIFY(m_output->setDeckMix(0, 1.f, -1, 0.f));
        QVERIFY(m_output->setDskMix(0, 1.f, -1, 0.f));
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 0, 255, 0, &seen), qPrintable(seen));
        QImage program;
        QVERIFY(m_readback.grab(program));
        // 120x90 centred on 160x90: the deck shows in the 20-pixel columns at each side.
        for (int x : {2, 17, 142, 157})
            QVERIFY2(near(program.pixel(x, 45), 200, 100, 50), qPrintable(describe(program.pixel(x, 45))));
        // The key covers columns 20 to 139. The sampled columns stay at least two pixels away from
        // both edges, so filtering there cannot upset the result.
        for (int x : {22, 80, 137})
            QVERIFY2(near(program.pixel(x, 45), 0, 255, 0), qPrintable(describe(program.pixel(x, 45))));
        // Rows close to the top and the bottom show that the key fills the whole height and has no
        // bars there.
        for (int y : {1, 88})
            QVERIFY(near(program.pixel(80, y), 0, 255, 0));
    }

    void theSecondDeckEntryIsDrawnFirst()
    {
        QVERIFY(m_output->setDeckMix(0, 0.5f, 1, 0.5f));
        // B at 0.5 under A at 0.5 over black: A/2 + B/4.
        QString seen;
        // A gives (100,50,25). B at half opacity is (25,50,100), and half of that shows through A
        // as (12.5,25,50). The sum is (112.5,75,75), within the tolerance of the expected colour.
        QVERIFY2(waitPixel(QPoint(80, 45), 112, 75, 75, &seen), qPrintable(seen));
    }

    void mixArgumentsAreCheckedAndClamped_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("accepted");
        // Layers 0 and 1 exist and -1 stands for none. A single number outside that range, in
        // either place, refuses the whole call.
        QTest::newRow("layer 2") << 2 << 0 << false;
        QTest::newRow("layer -2") << 0 << -2 << false;
        QTest::newRow("both valid") << 0 << 1 << true;
        QTest::newRow("none") << -1 << -1 << true;
    }
    void mixArgumentsAreCheckedAndClamped()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, accepted);
        QCOMPARE(m_output->setDeckMix(first, 0.5f, second, 0.5f), accepted);
        QCOMPARE(m_output->setDskMix(first, 0.5f, second, 0.5f), accepted);
    }

    void opacitiesOutsideTheRangeAreClamped()
    {
        // 1.7 counts as 1 and -0.2 as 0. Values out of range are accepted, unlike layer numbers
        // out of range.
        QVERIFY(m_output->setDeckMix(0, 1.7f, 1, -0.2f));
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 200, 100, 50, &seen), qPrintable(seen)); // A whole, B not drawn
    }

    void presentedFrameCountRises()
    {
        QVERIFY(m_output->setDeckMix(0, 1.f, -1, 0.f)); // a live layer on show changes the picture
        const auto before = m_output->presentedFrameCount();
        QVERIFY(before > 0);
        // Waits for several more frames instead of one, so a single refresh would not be enough to
        // pass.
        QTRY_VERIFY_WITH_TIMEOUT(m_output->presentedFrameCount() > before + 5, 10000);
    }

    void monitorFrameCaptureShowsTheProgram()
    {
        QVERIFY(m_output->setDeckMix(1, 1.f, -1, 0.f));
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 50, 100, 200, &seen), qPrintable(seen));
        QImage image;
        QElapsedTimer elapsed;
        elapsed.start();
        // A null image counts as black here, so the loop also runs on until the first capture
        // arrives. The capture is polled because it may trail the program frame that was just read
        // back. Its size is fixed at 1920 by 1080, which puts the centre at (960,540).
        while (elapsed.elapsed() < 15000 && !near(image.isNull() ? 0 : image.pixel(960, 540), 50, 100, 200)) {
            QTest::qWait(30);
            const auto capture = m_output->frameCapture();
            QVERIFY(capture);
            image = capture();
        }
        QCOMPARE(image.size(), QSize(1920, 1080));
        QVERIFY2(near(image.pixel(960, 540), 50, 100, 200), qPrintable(describe(image.pixel(960, 540))));
    }

    void aSinkMovingBetweenDeckLayersLeavesTheLastFrameBehind()
    {
        // Deck A's sink goes from layer 0 to layer 1; layer 0 keeps its last frame.
        QVERIFY(m_output->attachDeckLayer(1, m_deckA->pipeline, m_deckA->sink));
        // Checked right after the move: taking the sink away from a layer must not clear the frame
        // it holds.
        QVERIFY(m_output->deckLayerHasFrame(0));
        QTRY_VERIFY_WITH_TIMEOUT(m_output->deckLayerHasFrame(1), 10000);
        QVERIFY(m_output->setDeckMix(1, 1.f, -1, 0.f));
        QString seen;
        QVERIFY2(waitPixel(QPoint(80, 45), 200, 100, 50, &seen), qPrintable(seen));
        // Layer 0 has no source now, so what it shows is the last frame that deck A delivered
        // there.
        QVERIFY(m_output->setDeckMix(0, 1.f, -1, 0.f));
        QVERIFY2(waitPixel(QPoint(80, 45), 200, 100, 50, &seen), qPrintable(seen)); // the frame left behind
        // And back again, with B returning to layer 1.
        QVERIFY(m_output->attachDeckLayer(0, m_deckA->pipeline, m_deckA->sink));
        QVERIFY(m_output->attachDeckLayer(1, m_deckB->pipeline, m_deckB->sink));
        // This alone does not prove that B is back, since layer 1 may still hold a frame left by
        // A. The colour check below does, because only B is (50,100,200).
        QTRY_VERIFY_WITH_TIMEOUT(m_output->deckLayerHasFrame(0) && m_output->deckLayerHasFrame(1), 10000);
        QVERIFY(m_output->setDeckMix(1, 1.f, -1, 0.f));
        QVERIFY2(waitPixel(QPoint(80, 45), 50, 100, 200, &seen), qPrintable(seen));
    }

    void reattachingTheSameSinkShowsFramesAgain()
    {
        // After the layer was made idle, attaching its own app sink again must let frames in.
        QVERIFY(m_output->waitDeckLayerIdle(0));
        // Making the layer idle also empties it, so a frame seen after the next attach must be a
        // new one.
        QVERIFY(!m_output->deckLayerHasFrame(0));
        QVERIFY(m_output->attachDeckLayer(0, m_deckA->pipeline, m_deckA->sink));
        QTRY_VERIFY_WITH_TIMEOUT(m_output->deckLayerHasFrame(0), 10000);

        m_output->setDeckLayerVisible(0, false);
        // Hidden: frames are pulled and dropped. A callback already past its check may still store
        // one frame, so the layer is cleared again until it stays empty.
        QTRY_VERIFY_WITH_TIMEOUT((m_output->clearDeckLayer(0), QTest::qWait(200), !m_output->deckLayerHasFrame(0)),
                                 10000);
        // Attaching also ends the hiding: the layer gets frames again without a call that makes it
        // visible.
        QVERIFY(m_output->attachDeckLayerNoWait(0, m_deckA->pipeline, m_deckA->sink));
        QTRY_VERIFY_WITH_TIMEOUT(m_output->deckLayerHasFrame(0), 10000);
    }

    void attachRefusesBadArguments()
    {
        // The three refusals are a layer number past the last one, a missing pipeline, and an
        // element that is not an app sink. Each must answer false and leave the running output as
        // it is.
        QVERIFY(!m_output->attachDeckLayer(2, m_deckA->pipeline, m_deckA->sink));
        QVERIFY(!m_output->attachDeckLayer(0, nullptr, m_deckA->sink));
        QVERIFY(!m_output->attachDskLayer(0, m_deckA->pipeline, m_deckA->pipeline)); // not an app sink
        QVERIFY(m_output->createGlContext() != nullptr ? true : false);
    }

    void cleanupTestCase()
    {
        // There is no output when initTestCase() found no X server.
        if (!m_output)
            return;
        QVERIFY(m_output->stopOutput());
        // Stopping twice is allowed, and the second call answers true again.
        QVERIFY(m_output->stopOutput()); // confirmed before
        QVERIFY(!m_output->isRunning());
        QVERIFY(!m_output->setDeckMix(0, 1.f, -1, 0.f));
        if (m_deckA)
            QVERIFY(!m_output->attachDeckLayer(0, m_deckA->pipeline, m_deckA->sink));
        // After the stop there is nothing left to capture, so an empty function comes back.
        // Callers have to test it before calling it.
        QVERIFY(!m_output->frameCapture());
        // Released here by hand, because m_readback is declared after m_output and would otherwise
        // be destroyed first, while the output still has a hook that writes into it.
        m_output.reset();
        m_deckA.reset();
        m_deckB.reset();
        m_dsk.reset();
    }

    // Separate compositors for the failure paths.
    void aDeckFrameOutsideGlMemoryFailsOnceAndIsReportedOnce()
    {
        OutputWindows windows;
        QVERIFY(windows.exposed());
        auto output = ProgramGpuOutput::create(windows.product.winId(), windows.monitor.winId(), kOutput);
        QVERIFY(output->startOutput());
        // The false asks for the plain app sink, so the frames arrive in system memory instead of
        // GL memory.
        LayerSource plain(0xFFFFFFFFu, QSize(32, 18), false);
        QVERIFY(output->attachDeckLayer(0, plain.pipeline, plain.sink));
        QVERIFY(plain.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0), 10000);
        // The layer accepted the sample; its kind of memory matters only when it is drawn. The
        // output therefore still runs at this point and fails once the mix selects the layer.
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));
        QTRY_VERIFY_WITH_TIMEOUT(!output->isRunning(), 10000);
        QTest::qWait(300); // many more frames fail in the meantime
        QCOMPARE(printedCount(QStringLiteral("Program sample is not GLMemory")), 1);
        QString text;
        QVERIFY(output->takeFailure(text));
        QCOMPARE(text, QStringLiteral("Program GPU renderer failed to draw an output frame."));
        // Taking a failure also removes it. A second call answers false and empties the text it is
        // given, so an old message is not mistaken for a new one.
        QVERIFY(!output->takeFailure(text));
        QVERIFY(text.isEmpty());
        QVERIFY(output->stopOutput());
    }

    void aDskThatCannotBeDrawnClearsTheDskMixOnly()
    {
        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        LayerSource deck(0xFFC86432u, QSize(32, 18));
        LayerSource badDsk(0xFF00FF00u, QSize(32, 18), false);
        QVERIFY(output->attachDeckLayer(0, deck.pipeline, deck.sink));
        // The key goes to layer 1 and the mix below names it in the second entry, so the failure
        // is provoked away from the first place.
        QVERIFY(output->attachDskLayer(1, badDsk.pipeline, badDsk.sink));
        QVERIFY(deck.play() && badDsk.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0) && output->dskLayerHasFrame(1), 10000);
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));
        QVERIFY(output->setDskMix(-1, 0.f, 1, 1.f));
        bool dskFailed = false;
        // takeDskDrawFailure() reports a failure only once, but the macro may evaluate its
        // condition again after it became true. Remembering the answer in dskFailed keeps the
        // second evaluation from failing.
        QTRY_VERIFY_WITH_TIMEOUT(dskFailed = dskFailed || output->takeDskDrawFailure(), 10000);
        QVERIFY(!output->takeDskDrawFailure());
        QVERIFY(output->isRunning());
        QImage program;
        QVERIFY(compositor.readback.grab(program));
        // The deck is still drawn at its full colour without the key. Unlike a deck failure, this
        // one leaves the output running and sets no failure text.
        QVERIFY2(near(program.pixel(80, 45), 200, 100, 50), qPrintable(describe(program.pixel(80, 45))));
        QString text;
        QVERIFY(!output->takeFailure(text));
        QVERIFY(!output->setDskMix(2, 1.f, -1, 0.f));
        QVERIFY(output->stopOutput());
    }

    // A white key with a soft edge over a white background: a key filtered with straight alpha lets
    // the black of its transparent texels into the edge, a dark fringe on white. Beside a clear
    // output-sized key (read texel for texel), drawn before or after it, it is still filtered so.
    void aSoftKeyOverWhiteHasNoDarkFringe_data()
    {
        QTest::addColumn<QString>("beside");
        // The value says where the clear layer lies, while the row name says when the key is
        // drawn. With "over" the key is drawn first and the clear layer lies on top of it.
        QTest::newRow("alone") << QString();
        QTest::newRow("drawn first") << QStringLiteral("over");
        QTest::newRow("drawn last") << QStringLiteral("under");
    }
    void aSoftKeyOverWhiteHasNoDarkFringe()
    {
        QFETCH(QString, beside);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The picture is a tenth of the output in each direction, so each texel grows to ten
        // pixels and filtering spreads the soft edge over many of them.
        QImage key(16, 9, QImage::Format_ARGB32);
        for (int y = 0; y < key.height(); ++y)
            for (int x = 0; x < key.width(); ++x) {
                const double distance = std::hypot(x + 0.5 - 8.0, y + 0.5 - 4.5);
                // Opaque up to 3 texels from the centre and clear from 4 texels on, with a ramp
                // between. Texel (11,4) has its centre 3.5 away, which gives 0.5 * 255 + 0.5, an
                // alpha of 128.
                const int alpha = int(std::clamp(4.0 - distance, 0.0, 1.0) * 255.0 + 0.5);
                // The clear texels are black on purpose: wrong filtering mixes that black into the
                // edge, while a clear white would hide the mistake.
                key.setPixel(x, y, alpha > 0 ? qRgba(255, 255, 255, alpha) : qRgba(0, 0, 0, 0));
            }
        const QString path = dir.filePath(QStringLiteral("key.png"));
        QVERIFY(key.save(path));

        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        // imagefreeze repeats the single picture as a live stream. The path and the sink
        // description are filled in by one arg() call, so a percent sign in the path cannot be
        // taken for a placeholder.
        LayerSource dsk(QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze is-live=true ! videoconvert ! "
                                       "video/x-raw,format=RGBA,framerate=30/1 ! %2")
                            .arg(path, programLayerSinkDescription(QStringLiteral("sink"), false)));
        QVERIFY(dsk.pipeline && dsk.sink);
        QVERIFY(output->attachDskLayer(0, dsk.pipeline, dsk.sink));
        QVERIFY(dsk.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->dskLayerHasFrame(0), 10000);
        // Has exactly the output's size and is fully transparent, so it must not change a single
        // pixel. Its pipeline is built in every row but plays only when the row uses it.
        LayerSource clear(0x00000000u, kOutput);
        if (!beside.isEmpty()) {
            QVERIFY(output->attachDskLayer(1, clear.pipeline, clear.sink));
            QVERIFY(clear.play());
            QTRY_VERIFY_WITH_TIMEOUT(output->dskLayerHasFrame(1), 10000);
        }
        output->setBackgroundColor(0xFFFFFF);
        // The second mix entry is drawn first.
        if (beside.isEmpty())
            QVERIFY(output->setDskMix(0, 1.f, -1, 0.f));
        else if (beside == QLatin1String("over"))
            QVERIFY(output->setDskMix(1, 1.f, 0, 1.f));
        else
            QVERIFY(output->setDskMix(0, 1.f, 1, 1.f));

        QImage program, transparent;
        QElapsedTimer elapsed;
        elapsed.start();
        // Frames drawn before the mix took effect have alpha 0 at the centre, so the grabs go on
        // until the key's opaque middle shows.
        do
            QVERIFY(compositor.readback.grab(program, &transparent));
        while (qAlpha(transparent.pixel(80, 45)) != 255 && elapsed.elapsed() < 15000);
        QCOMPARE(qAlpha(transparent.pixel(80, 45)), 255);
        int softEdge = 0;
        for (int y = 0; y < kOutput.height(); ++y)
            for (int x = 0; x < kOutput.width(); ++x) {
                const QRgb p = program.pixel(x, y);
                // White over white must stay white everywhere, the edge included. Averaging an
                // opaque white texel with a clear black one in straight alpha gives grey 127 at
                // half alpha, which comes out at about 191 over white and fails. With
                // premultiplied alpha the result stays 255.
                QVERIFY2(qMin(qMin(qRed(p), qGreen(p)), qBlue(p)) >= 252,
                         qPrintable(QStringLiteral("(%1,%2) is %3").arg(x).arg(y).arg(describe(p))));
                const int a = qAlpha(transparent.pixel(x, y));
                // Counts pixels that are neither nearly clear nor nearly opaque. Without them the
                // whiteness check could pass with no soft edge in the picture at all.
                softEdge += a > 10 && a < 245;
            }
        QVERIFY(softEdge > 100); // the edge is scaled up, not a hard cut
        // The layers stop before the compositor, as the player stops them: a frame still being
        // handed over makes a stop answer false, to be asked again.
        gst_element_set_state(dsk.pipeline, GST_STATE_NULL);
        gst_element_set_state(clear.pipeline, GST_STATE_NULL);
        QVERIFY(output->stopOutput());
    }

    void anOutputSizedLayerIsDrawnTexelForTexel_data()
    {
        QTest::addColumn<bool>("dsk");
        QTest::newRow("deck") << false;
        QTest::newRow("DSK") << true;
    }
    void anOutputSizedLayerIsDrawnTexelForTexel()
    {
        QFETCH(bool, dsk);
        // A one-pixel pattern survives only when every output pixel takes its own texel.
        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        auto deck = LayerSource::checkers(kOutput);
        if (dsk) {
            QVERIFY(output->attachDskLayer(0, deck->pipeline, deck->sink));
            QVERIFY(deck->play());
            QTRY_VERIFY_WITH_TIMEOUT(output->dskLayerHasFrame(0), 10000);
            QVERIFY(output->setDskMix(0, 1.f, -1, 0.f));
        } else {
            QVERIFY(output->attachDeckLayer(0, deck->pipeline, deck->sink));
            QVERIFY(deck->play());
            QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0), 10000);
            QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));
        }
        // Made by the same test pattern but without any GL step, so it is an independent reference
        // for the drawn picture.
        const QImage expected = checkersImage(kOutput);
        QVERIFY(!expected.isNull());
        // Makes sure that the pattern really changes from one pixel to the next. With a flat
        // picture the comparison would pass even with a blurred or shifted layer.
        QVERIFY(expected.pixel(0, 0) != expected.pixel(1, 0));
        QImage program, transparent;
        QPoint differs;
        // Compares both pictures with the reference, allowing one step of rounding, and remembers
        // the first position that differs for the failure message.
        auto matches = [&] {
            for (int y = 0; y < kOutput.height(); ++y) {
                for (int x = 0; x < kOutput.width(); ++x) {
                    const QRgb want = expected.pixel(x, y);
                    if (!near(program.pixel(x, y), qRed(want), qGreen(want), qBlue(want), 1)
                        || !near(transparent.pixel(x, y), qRed(want), qGreen(want), qBlue(want), 1)) {
                        differs = QPoint(x, y);
                        return false;
                    }
                }
            }
            return true;
        };
        QElapsedTimer elapsed;
        elapsed.start();
        bool same = false;
        // The first frames may still be without the layer, so a mismatch only leads to another
        // grab until the time is up.
        while (!same && elapsed.elapsed() < 15000) {
            QVERIFY(compositor.readback.grab(program, &transparent));
            same = matches();
        }
        QVERIFY2(same, qPrintable(QStringLiteral("(%1,%2): %3 for %4")
                                      .arg(differs.x())
                                      .arg(differs.y())
                                      .arg(describe(program.pixel(differs)), describe(expected.pixel(differs)))));
        gst_element_set_state(deck->pipeline, GST_STATE_NULL);
        QVERIFY(output->stopOutput());
    }

    void aProductWindowDestroyedWhileRunningIsReportedOnce()
    {
        // The windows are made by hand here because the product window has to be destroyed on its
        // own while the monitor stays.
        auto product = std::make_unique<QWidget>();
        product->setAttribute(Qt::WA_NativeWindow);
        product->resize(320, 180);
        QWidget monitor;
        monitor.setAttribute(Qt::WA_NativeWindow);
        monitor.resize(192, 108);
        product->show();
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(product.get()) && QTest::qWaitForWindowExposed(&monitor));
        auto output = ProgramGpuOutput::create(product->winId(), monitor.winId(), kOutput);
        QVERIFY(output->startOutput());
        // Destroys the native window under the running output, which knows it only by its id.
        product.reset();
        // Only a frame that is drawn meets the missing window: the picture has to change.
        output->setBackgroundColor(0x204060);
        QTRY_VERIFY_WITH_TIMEOUT(!output->isRunning(), 60000);
        QString text;
        QVERIFY(output->takeFailure(text));
        // The presenter fails first; once a frame met the failed presenter the renderer reports it.
        QVERIFY2(text == QStringLiteral("Program GPU presenter stopped after a fatal error.")
                     || text == QStringLiteral("Program GPU renderer failed to draw an output frame."),
                 qPrintable(text));
        QVERIFY(!output->takeFailure(text));
        QVERIFY(output->stopOutput());
    }

    // Nothing ON AIR and nothing changing: the source's frames pass undrawn but for a refresh now
    // and then; a change or a redraw request (an expose) draws a frame. (A second output beside the
    // suite's own leaves this one's monitor copy unread on a busy machine; the suite's output shows
    // the monitor copy following the program.)
    void anUnchangedPictureIsNotDrawnAgain()
    {
        QWidget product, monitor;
        for (QWidget* w : {&product, &monitor}) {
            w->setAttribute(Qt::WA_NativeWindow);
            w->resize(160, 90);
            w->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&product) && QTest::qWaitForWindowExposed(&monitor));
        auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), kOutput);
        QVERIFY(output->startOutput());
        // Wait for the first picture, so that drawing it is not counted among the idle frames.
        QTRY_VERIFY_WITH_TIMEOUT(output->presentedFrameCount() >= 1, 10000);
        // Unchanged, at most one refresh per 30 source frames is drawn, not one per source frame.
        const auto idleStart = output->unchangedFrameCount();
        const auto idlePresented = output->presentedFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(output->unchangedFrameCount() >= idleStart + 90, 20000);
        // Measured again after the wait, since polling may run past the 90 frames asked for.
        const auto idleFrames = output->unchangedFrameCount() - idleStart;
        const auto drawn = output->presentedFrameCount() - idlePresented;
        // With exactly 90 unchanged frames this allows 90 / 30 + 2, so 5 drawn ones. The extra 2
        // leave room for refreshes that fall at either end of the stretch.
        QVERIFY2(drawn <= idleFrames / 30 + 2, qPrintable(QStringLiteral("%1 drawn in %2").arg(drawn).arg(idleFrames)));
        const auto presented = output->presentedFrameCount();

        output->setBackgroundColor(0x00ff00);
        QTRY_VERIFY_WITH_TIMEOUT(output->presentedFrameCount() > presented, 10000);

        // The baseline is taken afresh, so the frame drawn for the new background does not count
        // for the redraw request.
        const auto changed = output->presentedFrameCount();
        output->requestRedraw();
        QTRY_VERIFY_WITH_TIMEOUT(output->presentedFrameCount() > changed, 10000);
        QVERIFY(output->stopOutput());
    }

    // With nothing changing the output draws nothing at all once its refreshes after the last change
    // are done: not a single refresh over two seconds of ticks.
    void anIdleOutputStaysQuiet()
    {
        IdleOutput idle;
        QVERIFY(idle.start());
        ProgramGpuOutput& output = *idle.own.output;
        QVERIFY(idle.waitQuiet());
        const auto quiet = output.presentedFrameCount();
        // The unchanged count has to go up by 120, two seconds of ticks. An output that had simply
        // stopped ticking would also present nothing, and this tells the two apart.
        const auto ticks = output.unchangedFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(output.unchangedFrameCount() >= ticks + 120, 20000);
        // The counts must be equal, with no allowance: waitQuiet() has already let the refreshes
        // after the last change run out.
        QCOMPARE(output.presentedFrameCount(), quiet);
        QVERIFY(output.isRunning());
        QVERIFY(output.stopOutput());
    }

    // Each kind of change draws again, and then the output falls quiet again.
    void anIdleOutputDrawsNothingUntilAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("DSK frame") << QStringLiteral("dsk");
        QTest::newRow("fade step") << QStringLiteral("fade");
        QTest::newRow("monitor resize") << QStringLiteral("resize");
        QTest::newRow("expose") << QStringLiteral("expose");
    }

    void anIdleOutputDrawsNothingUntilAChange()
    {
        QFETCH(QString, change);
        IdleOutput idle;
        QVERIFY(idle.start());
        ProgramGpuOutput& output = *idle.own.output;
        QVERIFY(idle.waitQuiet());
        const auto quiet = output.presentedFrameCount();

        // Each branch makes exactly one change: a new frame on the key that is on show, a quarter
        // of a fade, a monitor size other than the 128 by 72 set at the start, or a bare redraw
        // request with nothing changed.
        if (change == QLatin1String("dsk"))
            QVERIFY(idle.dsk.push(0xffff0000u));
        else if (change == QLatin1String("fade"))
            output.setFadeToBlackLevel(0.25f);
        else if (change == QLatin1String("resize"))
            output.setMonitorSize(QSize(96, 54));
        else
            output.requestRedraw();
        QTRY_VERIFY_WITH_TIMEOUT(output.presentedFrameCount() > quiet, 10000);
        // Passes only after 60 further ticks without a drawn frame, so a change must not leave the
        // output drawing on.
        QVERIFY(idle.waitQuiet());
        QVERIFY(output.isRunning());
        QVERIFY(output.stopOutput());
    }

    // A frame on a layer the mix does not show changes nothing on screen: nothing is drawn for it.
    void aHiddenLayersFramesDrawNothing()
    {
        IdleOutput idle;
        QVERIFY(idle.start());
        ProgramGpuOutput& output = *idle.own.output;
        PushedLayer hidden;
        // Layer 1 is attached and plays, but the mix set by start() still names layer 0 only.
        QVERIFY(output.attachDskLayer(1, hidden.source.pipeline, hidden.source.sink) && hidden.source.play());
        QVERIFY(idle.waitQuiet());
        const auto quiet = output.presentedFrameCount();
        QVERIFY(hidden.push(0xffff0000u));
        // Waits until the frame is really in the layer. The ticks counted from here on had a new
        // frame to react to, and the presented count must still not move.
        QTRY_VERIFY_WITH_TIMEOUT(output.dskLayerHasFrame(1), 10000);
        const auto ticks = output.unchangedFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(output.unchangedFrameCount() >= ticks + 60, 20000);
        QCOMPARE(output.presentedFrameCount(), quiet);
        QVERIFY(output.stopOutput());
    }

    void monitorCopySizeFitsTheWidget_data()
    {
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("output");
        QTest::addColumn<QSize>("expected");
        const QSize hd(1920, 1080);
        QTest::newRow("same aspect") << QSize(480, 270) << hd << QSize(480, 270);
        // 481 by 271 is limited by its width, which gives about 481 by 270.6 at 16:9; rounding
        // down to even numbers makes 480 by 270.
        QTest::newRow("odd sizes made even") << QSize(481, 271) << hd << QSize(480, 270);
        // The height is the limit here: 270 * 16 / 9 is 480, and the rest of the width is not
        // used.
        QTest::newRow("wider widget") << QSize(1000, 270) << hd << QSize(480, 270);
        QTest::newRow("taller widget") << QSize(480, 1000) << hd << QSize(480, 270);
        QTest::newRow("never above the output") << QSize(4000, 3000) << hd << QSize(1920, 1080);
        QTest::newRow("4K output in a large widget") << QSize(2560, 1440) << QSize(3840, 2160) << QSize(2560, 1440);
        // The copy does not shrink below 64 pixels in width, which at 16:9 makes 36 rows. A hidden
        // widget of size 0 gets the same small copy instead of an empty one.
        QTest::newRow("tiny widget") << QSize(10, 10) << hd << QSize(64, 36);
        QTest::newRow("hidden widget") << QSize(0, 0) << hd << QSize(64, 36);
        // At 4:3 a width of 300 gives 225 rows, made even as 224.
        QTest::newRow("4:3 output") << QSize(300, 300) << QSize(640, 480) << QSize(300, 224);
        // The limit set by the output wins over the minimum, so a 40 by 30 output is copied at its
        // own size although it is narrower than 64.
        QTest::newRow("output below the minimum") << QSize(200, 200) << QSize(40, 30) << QSize(40, 30);
        QTest::newRow("no output") << QSize(480, 270) << QSize() << QSize();
    }

    void monitorCopySizeFitsTheWidget()
    {
        QFETCH(QSize, shown);
        QFETCH(QSize, output);
        QFETCH(QSize, expected);
        QCOMPARE(programMonitorFrameSize(shown, output), expected);
    }

    // The monitor copy is made at the widget's size and follows a resize while running; the
    // program frames keep the output size and keep coming.
    void theMonitorCopyFollowsTheWidgetSize()
    {
        // Different from both monitor sizes used below, so a program frame drawn at the monitor's
        // size would be noticed.
        constexpr QSize output(960, 540);
        OutputWindows windows;
        windows.monitor.resize(480, 270);
        QVERIFY(windows.exposed());
        Readback readback;
        auto compositor = ProgramGpuOutput::create(windows.product.winId(), windows.monitor.winId(), output);
        compositor->addFrameHook([&readback](const ProgramFrameView& view) { readback.hook(view); });
        compositor->setMonitorSize(windows.monitor.size() * windows.monitor.devicePixelRatio());
        QVERIFY(compositor->startOutput());
        QTRY_COMPARE_WITH_TIMEOUT(compositor->monitorFrameSize(), QSize(480, 270), 10000);

        // No layer is on show, so the new colour is what gives the output a reason to draw the
        // frame that grab() waits for.
        compositor->setBackgroundColor(0x204060);
        QImage program;
        QVERIFY(readback.grab(program));
        QCOMPARE(program.size(), output);

        windows.monitor.resize(320, 200);
        compositor->setMonitorSize(windows.monitor.size());
        // 320 by 200 is higher than 16:9, so the width decides: 320 * 9 / 16 gives 180 rows.
        QTRY_COMPARE_WITH_TIMEOUT(compositor->monitorFrameSize(), QSize(320, 180), 10000);
        const auto presented = compositor->presentedFrameCount();
        compositor->setBackgroundColor(0x406020);
        QVERIFY(readback.grab(program));
        QCOMPARE(program.size(), output);
        QTRY_VERIFY_WITH_TIMEOUT(compositor->presentedFrameCount() > presented, 10000);
        QVERIFY(compositor->isRunning());
        QString failure;
        QVERIFY2(!compositor->takeFailure(failure), qPrintable(failure));

        // The full picture is captured at the capture size, not the monitor's.
        const auto capture = compositor->frameCapture();
        QVERIFY(capture);
        // The capture size stays the same although this output is only 960 by 540.
        QCOMPARE(capture().size(), QSize(1920, 1080));
        QVERIFY(compositor->stopOutput());
        // A stopped output has no monitor copy and reports an empty size.
        QCOMPARE(compositor->monitorFrameSize(), QSize());
    }

    // YUV deck layers: the composite converts the planes itself.
    void theDeckSinkPassesI420AndNv12AndConvertsTheRest_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("format");
        // The format placeholder is filled in for each row. The PNG row keeps a placeholder of its
        // own, which the test replaces with the path of a picture it writes.
        const QString raw = QStringLiteral("videotestsrc ! video/x-raw,format=%1,width=64,height=36");
        QTest::newRow("I420") << raw.arg(QStringLiteral("I420")) << QStringLiteral("I420");
        QTest::newRow("NV12") << raw.arg(QStringLiteral("NV12")) << QStringLiteral("NV12");
        QTest::newRow("Y444") << raw.arg(QStringLiteral("Y444")) << QStringLiteral("RGBA");
        QTest::newRow("YUY2") << raw.arg(QStringLiteral("YUY2")) << QStringLiteral("RGBA");
        QTest::newRow("H.264") << raw.arg(QStringLiteral("I420")) + QStringLiteral(
            " ! x264enc speed-preset=ultrafast bframes=0 ! h264parse ! avdec_h264") << QStringLiteral("I420");
        QTest::newRow("PNG still") << QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze")
                                   << QStringLiteral("RGBA");
    }
    void theDeckSinkPassesI420AndNv12AndConvertsTheRest()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, source);
        QFETCH(QString, format);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Only the PNG row still has a placeholder at this point, so the other rows skip writing
        // the picture.
        if (source.contains(QLatin1String("%1"))) {
            QImage still(64, 36, QImage::Format_RGB32);
            still.fill(qRgb(200, 100, 50));
            QVERIFY(still.save(dir.filePath(QStringLiteral("still.png"))));
            source = source.arg(dir.filePath(QStringLiteral("still.png")));
        }
        LayerSource layer(source + QStringLiteral(" ! ")
                          + programLayerSinkDescription(QStringLiteral("sink"), false, ProgramLayerFormats::RgbaOrYuv));
        QVERIFY(layer.pipeline && layer.sink);
        QVERIFY(layer.play());
        // No compositor takes part here: the sample is pulled straight from the layer's sink, so
        // the result is what the sink itself negotiated.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(layer.sink), 10 * GST_SECOND);
        QVERIFY(sample);
        GstVideoInfo info;
        const bool read = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const guint blocks = gst_buffer_n_memory(buffer);
        // Everything the checks need is read before the sample is released. A failing check
        // returns from the method at once, so with the checks first the sample would leak.
        const bool gl = gst_is_gl_memory(gst_buffer_peek_memory(buffer, 0));
        gst_sample_unref(sample);
        QVERIFY(read);
        QCOMPARE(QString::fromLatin1(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))), format);
        QVERIFY(gl);
        // I420 has three planes, NV12 two and RGBA one, and each must be a memory block of its
        // own.
        QCOMPARE(blocks, guint(GST_VIDEO_INFO_N_PLANES(&info))); // one GL texture per plane
    }

    // Each YUV layer against the RGBA colour it was made from and, where glcolorconvert reads its
    // colorimetry, against glcolorconvert's RGBA of the same planes.
    void yuvDeckLayersShowTheColourTheyWereMadeFrom_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("colorimetry");
        QTest::addColumn<quint32>("rgb");
        QTest::addColumn<bool>("converterReadsIt");
        // The two colours are (200,100,50) and (60,140,220). The last column says whether
        // glcolorconvert's result can serve as a second reference for the row.
        QTest::newRow("I420 BT.601 limited") << "I420" << "bt601" << 0xC86432u << true;
        QTest::newRow("I420 BT.709 limited") << "I420" << "bt709" << 0x3C8CDCu << true;
        QTest::newRow("NV12 BT.601 limited") << "NV12" << "bt601" << 0x3C8CDCu << true;
        QTest::newRow("NV12 BT.709 limited") << "NV12" << "bt709" << 0xC86432u << true;
        // glcolorconvert takes every colorimetry but BT.709 as limited BT.601.
        QTest::newRow("I420 BT.709 full range") << "I420" << "1:3:5:1" << 0xC86432u << false;
        QTest::newRow("NV12 BT.2020 limited") << "NV12" << "bt2020" << 0x3C8CDCu << false;
    }
    void yuvDeckLayersShowTheColourTheyWereMadeFrom()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, format);
        QFETCH(QString, colorimetry);
        QFETCH(quint32, rgb);
        QFETCH(bool, converterReadsIt);
        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        // The same colour comes in three ways: as planes on deck 0, converted to RGBA by the sink
        // on deck 1, and as untouched RGBA on the key layer.
        auto planes = yuvSource(rgb, QSize(64, 36), format, colorimetry, ProgramLayerFormats::RgbaOrYuv);
        auto converted = yuvSource(rgb, QSize(64, 36), format, colorimetry, ProgramLayerFormats::Rgba);
        LayerSource original(0xFF000000u | rgb, QSize(64, 36));
        QVERIFY(planes->pipeline && converted->pipeline && original.pipeline);
        QVERIFY(output->attachDeckLayer(0, planes->pipeline, planes->sink));
        QVERIFY(output->attachDeckLayer(1, converted->pipeline, converted->sink));
        QVERIFY(output->attachDskLayer(0, original.pipeline, original.sink));
        QVERIFY(planes->play() && converted->play() && original.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0) && output->deckLayerHasFrame(1)
                                     && output->dskLayerHasFrame(0),
                                 10000);
        // Confirms that deck 0 really delivers planes and deck 1 really delivers RGBA. Otherwise
        // the comparison below could set two equal paths against each other.
        QCOMPARE(kelmar::test::negotiatedFormat(planes->sink), format);
        QCOMPARE(kelmar::test::negotiatedFormat(converted->sink), QStringLiteral("RGBA"));

        // Shows one layer alone, with -1 switching the other kind off, and reads the centre once
        // the change has settled. A failed read gives black, which none of the expected colours is
        // near.
        auto centre = [&](int deck, int dsk) {
            output->setDeckMix(deck, 1.f, -1, 0.f);
            output->setDskMix(dsk, 1.f, -1, 0.f);
            QImage program;
            return settledFrame(compositor.readback, program) ? program.pixel(80, 45) : QRgb(0);
        };
        const QRgb fromPlanes = centre(0, -1);
        const QRgb fromConverter = centre(1, -1);
        const QRgb wanted = centre(-1, 0);
        // The untouched RGBA layer has to show its own colour first, to within one step, because
        // the other two are judged against it.
        QVERIFY2(near(wanted, int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), 1), qPrintable(describe(wanted)));
        // Turning 8-bit RGB into limited YUV and back loses a little to rounding, hence the wider
        // tolerance.
        QVERIFY2(near(fromPlanes, qRed(wanted), qGreen(wanted), qBlue(wanted), 3),
                 qPrintable(describe(fromPlanes) + " for " + describe(wanted)));
        if (converterReadsIt)
            QVERIFY2(near(fromPlanes, qRed(fromConverter), qGreen(fromConverter), qBlue(fromConverter), 2),
                     qPrintable(describe(fromPlanes) + " against glcolorconvert's " + describe(fromConverter)));
        for (LayerSource* source : {planes.get(), converted.get(), &original})
            gst_element_set_state(source->pipeline, GST_STATE_NULL);
        QVERIFY(output->stopOutput());
    }

    // 81x90 I420 drawn texel for texel between pillars: its chroma plane is 41 columns wide, the last
    // serving luma column 80 alone, and only that one is red. Read over the rounded-up plane's width
    // the red would creep a luma column to the left. A 45x35 layer (odd both ways) is scaled to fit.
    void anOddSizedYuvLayerKeepsItsChromaInPlace()
    {
        KELMAR_REQUIRE_XVFB();
        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        LayerSource edge(QStringLiteral("appsrc name=feed is-live=true format=time do-timestamp=true caps=video/x-raw,"
                                        "format=I420,width=81,height=90,framerate=0/1,colorimetry=bt601 ! %1")
                             .arg(programLayerSinkDescription(QStringLiteral("sink"), false,
                                                              ProgramLayerFormats::RgbaOrYuv)));
        auto small = yuvSource(0xC86432u, QSize(45, 35), QStringLiteral("I420"), QStringLiteral("bt601"),
                               ProgramLayerFormats::RgbaOrYuv);
        QVERIFY(edge.pipeline && small->pipeline);
        QVERIFY(output->attachDeckLayer(0, edge.pipeline, edge.sink));
        QVERIFY(output->attachDeckLayer(1, small->pipeline, small->sink));
        QVERIFY(edge.play() && small->play());
        GstVideoInfo info;
        // Works out the default strides, plane offsets and total size for 81 by 90. The buffer has
        // no layout information of its own, so whoever reads it assumes this same layout.
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, 81, 90);
        auto push = [&] {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
                gst_buffer_unref(buffer);
                return false;
            }
            // Rows are addressed through the stride, because a row in memory can be longer than
            // the pixels in it.
            auto row = [&](int plane, int y) {
                return static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
                    + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            };
            // The luma is the same everywhere, so a difference in colour along a row can only come
            // from the chroma.
            for (int y = 0; y < 90; ++y)
                std::memset(row(0, y), 60, 81);
            for (int y = 0; y < 45; ++y) {
                guint8* v = row(2, y);
                // 128 is neutral chroma. U stays neutral everywhere, and V differs only in the
                // last of its 41 columns.
                std::memset(row(1, y), 128, 41);
                std::memset(v, 128, 40);
                v[40] = 240;
            }
            // The frame has to be unmapped before the buffer is pushed, since the push gives the
            // buffer away.
            gst_video_frame_unmap(&frame);
            GstElement* feed = gst_bin_get_by_name(GST_BIN(edge.pipeline), "feed");
            const bool pushed = feed && gst_app_src_push_buffer(GST_APP_SRC(feed), buffer) == GST_FLOW_OK;
            if (feed)
                gst_object_unref(feed);
            return pushed;
        };
        QVERIFY(push());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0) && output->deckLayerHasFrame(1), 10000);
        output->setBackgroundColor(0x204080);
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));
        QImage program, transparent;
        // A new frame is pushed for each grab, as this layer has no other source of frames that
        // would make the output draw. The first picture may have begun before the mix was set, so
        // only the second one is checked.
        QVERIFY(push() && compositor.readback.grab(program, &transparent));
        QVERIFY(push() && compositor.readback.grab(program, &transparent));
        // Luma 60 is red 51; V 240 adds 179 times the weight of the red chroma texel, which covers
        // luma columns 80 and 81 and is sampled between its neighbours' centres: 0, 1/4, 3/4.
        const int x0 = (160 - 81) / 2;
        // Luma 60 gives (60 - 16) * 255 / 219, about 51. The centres of the last two chroma texels
        // lie at 79 and 81 in luma columns. Column 79 has its centre at 79.5, a quarter of the
        // way, so its red is 51 + 179 / 4, about 96. Column 80 at 80.5 is three quarters of the
        // way and gets 51 + 134, so 185. Column 78 lies before the first centre and has no red.
        const int red[3] = {51, 96, 185};
        for (int i = 0; i < 3; ++i) {
            const QRgb p = program.pixel(x0 + 78 + i, 45);
            QVERIFY2(qAbs(qRed(p) - red[i]) <= 5, qPrintable(QStringLiteral("luma column %1: %2").arg(78 + i).arg(describe(p))));
        }
        QVERIFY2(near(program.pixel(x0 + 40, 45), 51, 51, 51, 3), qPrintable(describe(program.pixel(x0 + 40, 45))));
        // The layer covers columns 39 to 119. Columns 37 and 122 lie just outside it, where the
        // background shows in the program and the transparent Program is clear.
        for (int x : {x0 - 2, x0 + 83}) {
            QVERIFY2(near(program.pixel(x, 45), 0x20, 0x40, 0x80, 1), qPrintable(describe(program.pixel(x, 45))));
            QCOMPARE(qAlpha(transparent.pixel(x, 45)), 0);
        }
        QCOMPARE(qAlpha(transparent.pixel(x0 + 40, 45)), 255);

        // 45x35 scaled by 90/35 to 116x90, from column 22 to 137.
        QVERIFY(output->setDeckMix(1, 1.f, -1, 0.f));
        QVERIFY(settledFrame(compositor.readback, program, &transparent));
        // The centre and two points two pixels inside opposite corners: the colour has to be even
        // right up to the edges of the scaled layer.
        for (QPoint at : {QPoint(80, 45), QPoint(24, 2), QPoint(135, 87)})
            QVERIFY2(near(program.pixel(at), 200, 100, 50, 3), qPrintable(describe(program.pixel(at))));
        // Two columns outside the layer on each side, where only the background may show.
        for (int x : {20, 139})
            QVERIFY2(near(program.pixel(x, 45), 0x20, 0x40, 0x80, 1), qPrintable(describe(program.pixel(x, 45))));
        gst_element_set_state(edge.pipeline, GST_STATE_NULL);
        gst_element_set_state(small->pipeline, GST_STATE_NULL);
        QVERIFY(output->stopOutput());
    }

    void aCrossfadeMixesAYuvDeckWithAnRgbaDeck_data()
    {
        // The layer number that goes into the first mix entry and is therefore drawn on top of the
        // other.
        QTest::addColumn<int>("over");
        QTest::newRow("I420 over RGBA") << 0;
        QTest::newRow("RGBA over I420") << 1;
    }
    void aCrossfadeMixesAYuvDeckWithAnRgbaDeck()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(int, over);
        OwnCompositor compositor;
        QVERIFY(compositor.start());
        ProgramGpuOutput* output = compositor.output.get();
        auto yuv = yuvSource(0xC86432u, QSize(64, 36), QStringLiteral("I420"), QStringLiteral("bt709"),
                             ProgramLayerFormats::RgbaOrYuv);
        LayerSource rgba(0xFF3264C8u, QSize(64, 36));
        QVERIFY(output->attachDeckLayer(0, yuv->pipeline, yuv->sink));
        QVERIFY(output->attachDeckLayer(1, rgba.pipeline, rgba.sink));
        QVERIFY(yuv->play() && rgba.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0) && output->deckLayerHasFrame(1), 10000);
        QCOMPARE(kelmar::test::negotiatedFormat(yuv->sink), QStringLiteral("I420"));
        output->setBackgroundColor(0x204080);
        // Half of (200,100,50) and half of (50,100,200), whichever lies over the other.
        QVERIFY(output->setDeckMix(over, 0.5f, 1 - over, 1.f));
        QImage program, transparent;
        QVERIFY(settledFrame(compositor.readback, program, &transparent));
        // The lower deck is at full opacity and the upper at half, so each gives half: (100 + 25,
        // 50 + 50, 25 + 100). The opaque lower deck covers the background, which is why alpha is
        // 255.
        QVERIFY2(near(program.pixel(80, 45), 125, 100, 125), qPrintable(describe(program.pixel(80, 45))));
        QCOMPARE(qAlpha(transparent.pixel(80, 45)), 255);
        output->setDeckGroupFade(0.5f);
        // The faded decks give half of (125,100,125), and the background 0x204080 fills the other
        // half with (16,32,64). The fade applies to the two decks as one picture; otherwise the
        // lower deck would show through the upper one differently.
        QVERIFY(settledFrame(compositor.readback, program, &transparent));
        // The background shows through the faded decks.
        QVERIFY2(near(program.pixel(80, 45), 62 + 16, 50 + 32, 62 + 64), qPrintable(describe(program.pixel(80, 45))));
        output->setDeckGroupFade(1.f);
        output->setFadeToBlackLevel(1.f);
        QVERIFY(settledFrame(compositor.readback, program, &transparent));
        // The group fade is back at 1, so the full fade alone removes both decks. The background
        // is not faded with them.
        QVERIFY2(near(program.pixel(80, 45), 0x20, 0x40, 0x80, 1), qPrintable(describe(program.pixel(80, 45))));
        QCOMPARE(qAlpha(transparent.pixel(80, 45)), 0);
        gst_element_set_state(yuv->pipeline, GST_STATE_NULL);
        gst_element_set_state(rgba.pipeline, GST_STATE_NULL);
        QVERIFY(output->stopOutput());
    }

    void invalidWindowsFailTheStartForGood()
    {
        // Window id 0 names no window, so the start has to fail before anything is drawn.
        auto output = ProgramGpuOutput::create(0, 0, kOutput);
        QVERIFY(!output->startOutput());
        QVERIFY(printedCount(QStringLiteral("Program GPU compositor received invalid output windows or geometry")) >= 1);
        // A second try must fail as well: the first failure is final for this object.
        QVERIFY(!output->startOutput());
        QVERIFY(!output->isRunning());
        // Stopping answers true even though the output never ran, so a caller can always stop
        // without asking first.
        QVERIFY(output->stopOutput());
        QVERIFY(!output->createGlContext());
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramGpuOutputTest)
#include "tst_programgpuoutput.moc"
