// Frame time of the program compositor with four alpha layers (two decks, two DSK) against
// GStreamer's glvideomixer mixing the same four layers, at 1920x1080 and at 3840x2160.
// The compositor's side also shows each frame in its product window (the presenter) and scales
// it for the monitor window. The first line holds that against the mixer into a fakesink, as
// earlier runs did; the like-for-like line against the mixer whose frames are shown the same
// way: a latest-frame queue into a glimagesink window of the product window's size, and a
// monitor branch paced to 30 frames a second, scaled by glcolorscale to the monitor copy's size
// and shown in a glimagesink window of the monitor's size.
// Both sides are timed on their GL thread with glFinish, so software GL is measured fairly.
// Beside the wall time, the process's CPU time per frame (all threads, software GL's own
// rasteriser threads included), which a machine busy with other work disturbs less.
#include "programclock/programclock.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

using namespace kelmar;

namespace {

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
    double wallMs = -1;
    double cpuMs = -1;
};

// Solid patterns are single clears, so the sources cost next to nothing on either side.
const char* const kPatterns[4] = {"white", "red", "green", "blue"};

struct Layer {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    ~Layer()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

// One still frame per layer, so only the compositing is timed.
std::unique_ptr<Layer> makeLayer(int index, QSize size)
{
    auto layer = std::make_unique<Layer>();
    const QByteArray description =
        QStringLiteral("gltestsrc num-buffers=1 pattern=%1 ! video/x-raw(memory:GLMemory),format=RGBA,width=%2,"
                       "height=%3,framerate=30/1 ! appsink name=sink sync=false max-buffers=1")
            .arg(QLatin1String(kPatterns[index]))
            .arg(size.width())
            .arg(size.height())
            .toUtf8();
    layer->pipeline = gst_parse_launch(description.constData(), nullptr);
    layer->sink = gst_bin_get_by_name(GST_BIN(layer->pipeline), "sink");
    return layer;
}

// The product and monitor windows both sides show their frames in.
bool showWindows(QWidget& product, QWidget& monitor)
{
    for (QWidget* w : {&product, &monitor}) {
        w->setAttribute(Qt::WA_NativeWindow);
        w->resize(320, 180);
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return false;
    }
    return true;
}

Figures compositorMs(QSize size, int frames, bool fullMonitor)
{
    QWidget product, monitor;
    if (!showWindows(product, monitor))
        return {};
    auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    // The monitor copy is made at its widget's size; "fullmonitor" keeps the former 1920x1080 copy.
    output->setMonitorSize(fullMonitor ? QSize(1920, 1080) : monitor.size());
    std::mutex lock;
    std::vector<double> times, cpu;
    std::atomic<bool> measuring{false};
    output->addFrameHook([&](const ProgramFrameView& view) {
        // The layers are stills, which the compositor draws once: ask for every source frame.
        output->requestRedraw();
        if (!measuring)
            return;
        view.context->gl_vtable->Finish();
        const double ms = double(kelmar::networkVideoTimestampNow() - view.frameTime) / 10000.0;
        std::lock_guard guard(lock);
        times.push_back(ms);
        cpu.push_back(processCpuMs());
    });
    if (!output->startOutput())
        return {};
    std::vector<std::unique_ptr<Layer>> layers;
    for (int i = 0; i < 4; ++i)
        layers.push_back(makeLayer(i, size));
    output->attachDeckLayer(0, layers[0]->pipeline, layers[0]->sink);
    output->attachDeckLayer(1, layers[1]->pipeline, layers[1]->sink);
    output->attachDskLayer(0, layers[2]->pipeline, layers[2]->sink);
    output->attachDskLayer(1, layers[3]->pipeline, layers[3]->sink);
    for (auto& layer : layers)
        gst_element_set_state(layer->pipeline, GST_STATE_PLAYING);
    QElapsedTimer wait;
    wait.start();
    while (!(output->deckLayerHasFrame(0) && output->deckLayerHasFrame(1) && output->dskLayerHasFrame(0)
             && output->dskLayerHasFrame(1))
           && wait.elapsed() < 20000)
        QTest::qWait(20);
    output->setDeckMix(0, 0.7f, 1, 0.5f);
    output->setDskMix(0, 0.6f, 1, 0.4f);
    output->setDeckGroupFade(0.8f);
    measuring = true;
    wait.restart();
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (int(times.size()) >= frames)
                break;
        }
        if (wait.elapsed() > 120000)
            break;
        QTest::qWait(20);
    }
    measuring = false;
    output->stopOutput();
    std::lock_guard guard(lock);
    if (times.size() < 2)
        return {};
    double sum = 0;
    for (double t : times)
        sum += t;
    return {sum / double(times.size()), (cpu.back() - cpu.front()) / double(cpu.size() - 1)};
}

struct MixerStamps {
    std::vector<qint64> wall;
    std::vector<double> cpu;
};

// Each mixed frame is waited for, as the compositor's hook waits for its frame: software GL
// leaves most of a frame nobody waits for undrawn, which made the mixer look five times cheaper.
GstPadProbeReturn timeMixerOutput(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMemory* memory = buffer ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    if (memory && gst_is_gl_memory(memory)) {
        GstGLContext* context = reinterpret_cast<GstGLBaseMemory*>(memory)->context;
        gst_gl_context_thread_add(
            context, [](GstGLContext* c, gpointer) { c->gl_vtable->Finish(); }, nullptr);
    }
    auto* stamps = static_cast<MixerStamps*>(data);
    stamps->wall.push_back(qint64(kelmar::networkVideoTimestampNow()));
    stamps->cpu.push_back(processCpuMs());
    return GST_PAD_PROBE_OK;
}

// Lets a frame through to the monitor branch at most once per 33.3 ms of wall time, as the
// compositor's monitor pacing does by running time (which is wall time for its live source).
GstPadProbeReturn paceMonitor(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* last = static_cast<qint64*>(data);
    const qint64 now = qint64(kelmar::networkVideoTimestampNow()); // 100 ns units
    if (*last >= 0 && now - *last < 333333)
        return GST_PAD_PROBE_DROP;
    *last = now;
    return GST_PAD_PROBE_OK;
}

// glvideomixer over the same four still layers, into a fakesink, or (windows given) shown as the
// compositor shows its frames: through a latest-frame queue into a window the size of the
// compositor's product window, and paced and scaled as its monitor branch into a window of the
// monitor's size (monitorCopy: the size it is scaled to, as the compositor's monitor copy).
Figures mixerMs(QSize size, int frames, QWidget* product = nullptr, QWidget* monitor = nullptr, QSize monitorCopy = {})
{
    QString description = QStringLiteral("glvideomixer name=m background=black ");
    const char* alphas[4] = {"0.7", "0.5", "0.6", "0.4"};
    for (int i = 0; i < 4; ++i)
        description += QStringLiteral("sink_%1::alpha=%2 ").arg(i).arg(QLatin1String(alphas[i]));
    description += QStringLiteral("! video/x-raw(memory:GLMemory),format=RGBA,width=%1,height=%2 ! ")
                       .arg(size.width())
                       .arg(size.height());
    if (product && monitor)
        description += QStringLiteral("tee name=t t. ! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 "
                                      "max-size-time=0 ! glimagesink name=product sync=false async=false qos=false "
                                      "t. ! queue name=monitorqueue leaky=downstream max-size-buffers=1 "
                                      "max-size-bytes=0 max-size-time=0 ! glcolorscale ! video/x-raw(memory:GLMemory),"
                                      "format=RGBA,width=%1,height=%2,pixel-aspect-ratio=1/1 ! glimagesink "
                                      "name=monitor sync=false async=false qos=false ")
                           .arg(monitorCopy.width())
                           .arg(monitorCopy.height());
    else
        description += QStringLiteral("fakesink sync=false ");
    // Each source is one still frame repeated without being drawn again, as the compositor's
    // layers are: only the mixing is timed on this side too.
    for (int i = 0; i < 4; ++i)
        description += QStringLiteral("gltestsrc num-buffers=1 pattern=%2 ! video/x-raw(memory:GLMemory),"
                                      "format=RGBA,width=%3,height=%4,framerate=1000/1 ! imagefreeze "
                                      "num-buffers=%1 ! m.sink_%5 ")
                           .arg(frames + 5)
                           .arg(QLatin1String(kPatterns[i]))
                           .arg(size.width())
                           .arg(size.height())
                           .arg(i);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "glvideomixer pipeline: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return {};
    }
    qint64 lastMonitorFrame = -1;
    if (product && monitor) {
        for (const auto& [name, window] : {std::pair{"product", product}, std::pair{"monitor", monitor}}) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), guintptr(window->winId()));
            gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(sink), FALSE);
            gst_object_unref(sink);
        }
        GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "monitorqueue");
        GstPad* queuePad = gst_element_get_static_pad(queue, "src");
        gst_pad_add_probe(queuePad, GST_PAD_PROBE_TYPE_BUFFER, paceMonitor, &lastMonitorFrame, nullptr);
        gst_object_unref(queuePad);
        gst_object_unref(queue);
    }
    MixerStamps stamps;
    GstElement* finish = gst_bin_get_by_name(GST_BIN(pipeline), "m");
    GstPad* pad = gst_element_get_static_pad(finish, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, timeMixerOutput, &stamps, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* end = gst_bus_timed_pop_filtered(GST_ELEMENT_BUS(pipeline), 300 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end)
        gst_message_unref(end);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(finish);
    gst_object_unref(pipeline);
    if (stamps.wall.size() < 6)
        return {};
    // Frame to frame, after the first few.
    const double counted = double(stamps.wall.size() - 5);
    return {double(stamps.wall.back() - stamps.wall[4]) / counted / 10000.0, (stamps.cpu.back() - stamps.cpu[4]) / counted};
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::fprintf(stderr, "bench_programcompositor: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 1;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    struct Case {
        QSize size;
        int frames;
    } cases[] = {{QSize(1920, 1080), 60}, {QSize(3840, 2160), 20}};
    // BENCH_FRAMES multiplies the frames measured, for a profiler.
    if (const int times = qEnvironmentVariableIntValue("BENCH_FRAMES"); times > 1)
        for (Case& c : cases)
            c.frames *= times;
    // "compositor" or "mixer" runs one side only, for a profiler; "fullmonitor" (second or only
    // argument) scales the monitor copy to 1920x1080 instead of its widget's size.
    QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool fullMonitor = only == QLatin1String("fullmonitor")
        || (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("fullmonitor"));
    if (only == QLatin1String("fullmonitor"))
        only.clear();
    // The two sides take turns, the order alternating round by round, so both see the same machine;
    // each figure is the median of its rounds.
    const int rounds = std::max(1, qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 3);
    std::printf("four alpha layers, ms per frame (lower is better), median of %d alternating rounds\n", rounds);
    // BENCH_HEIGHT=1080 or 2160 runs one size only.
    const int height = qEnvironmentVariableIntValue("BENCH_HEIGHT");
    for (const Case& c : cases) {
        if (height > 0 && c.size.height() != height)
            continue;
        std::vector<double> oursWall, oursCpu, mixerWall, mixerCpu, shownWall, shownCpu;
        for (int round = 0; round < rounds; ++round) {
            const auto runOurs = [&] {
                if (only == QLatin1String("mixer"))
                    return;
                const Figures f = compositorMs(c.size, c.frames, fullMonitor);
                if (f.wallMs > 0)
                    oursWall.push_back(f.wallMs), oursCpu.push_back(f.cpuMs);
            };
            const auto runMixer = [&] {
                if (only == QLatin1String("compositor"))
                    return;
                const Figures f = mixerMs(c.size, c.frames);
                if (f.wallMs > 0)
                    mixerWall.push_back(f.wallMs), mixerCpu.push_back(f.cpuMs);
                QWidget product, monitor;
                const Figures shown = showWindows(product, monitor)
                    ? mixerMs(c.size, c.frames, &product, &monitor, fullMonitor ? QSize(1920, 1080) : monitor.size())
                    : Figures{};
                if (shown.wallMs > 0)
                    shownWall.push_back(shown.wallMs), shownCpu.push_back(shown.cpuMs);
            };
            if (round % 2 == 0)
                runOurs(), runMixer();
            else
                runMixer(), runOurs();
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? -1.0 : v[v.size() / 2];
        };
        const double ow = median(oursWall), oc = median(oursCpu), mw = median(mixerWall), mc = median(mixerCpu);
        auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
        const double sw = median(shownWall), sc = median(shownCpu);
        std::printf("%dx%d compositor=%.2f glvideomixer=%.2f ratio=%.2f   CPU per frame compositor=%.2f "
                    "glvideomixer=%.2f ratio=%.2f\n",
                    c.size.width(), c.size.height(), ow, mw, ratio(ow, mw), oc, mc, ratio(oc, mc));
        std::printf("%dx%d like for like, glvideomixer shown and scaled as the compositor's frames: "
                    "compositor=%.2f glvideomixer=%.2f ratio=%.2f   CPU per frame compositor=%.2f "
                    "glvideomixer=%.2f ratio=%.2f\n",
                    c.size.width(), c.size.height(), ow, sw, ratio(ow, sw), oc, sc, ratio(oc, sc));
        std::fflush(stdout);
    }
    return 0;
}
