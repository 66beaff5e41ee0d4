#include "videooutput/programgpuoutput.h"

#include "programclock/programclock.h"
#include "videooutput/capturesinkframe.h"
#include "videooutput/compositorlayer.h"
#include "videooutput/gpuadapters.h"
#include "videooutput/layeruploadcontext.h"
#include "videooutput/monitorpacing.h"
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programdisplay.h"
#include "videooutput/programpipeline.h"
#include "videooutput/programpresenter.h"
#include "videooutput/programrenderer.h"
#include "videooutput/videothreadpriority.h"
#include "videooutput/virtualcamerafeed.h"

#include "gl/gldevice.h"
#include "gpu/drmrendernodes.h"
#include "videooutput/programoverlay.h"

#include <QDebug>
#include <QGuiApplication>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gl/gl.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLayerWaitMs = 5000;
constexpr int kStateWaitMs = 5000;
// Until the caller says how big the monitor is shown, its copy is made at this size.
constexpr QSize kDefaultMonitorSize(1920, 1080);
constexpr int kMinimumMonitorWidth = 64;
// The compositor looks for a change at this rate and draws a frame only when it finds one; a new
// layer frame or a setter wakes it at once, so a frame is drawn as it arrives rather than at the
// next tick, but never sooner than this after the previous draw (two decks in a crossfade each
// bring their own frames).
constexpr int kTickRate = 60;
constexpr auto kTickInterval = std::chrono::nanoseconds(1000000000 / kTickRate);
constexpr auto kMinDrawSpacing = kTickInterval * 3 / 4;
// An unchanged picture is drawn again this many ticks after a change, this many times, so a
// frame lost on the way to a busy monitor is replaced; then nothing is drawn until a change.
constexpr int kRefreshAfterUnchangedTicks = 30;
constexpr int kRefreshesAfterChange = 2;
constexpr int kTransparentKeepFrames = 60;
// A frame the monitor's pacing dropped is drawn again only after this many ticks without a frame:
// a picture that goes on changing brings the monitor a newer one sooner anyway.
constexpr int kMonitorCatchUpTicks = 2;
// While the Return Monitor reads the frames, an unchanged picture is drawn again this often: its
// viewer takes a feed without a new frame for 1.5 s as stale, and one copied now is published with
// the next frame drawn.
constexpr int kReturnMonitorHeartbeatTicks = kTickRate / 2;

GstCaps* monitorCaps(QSize size)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                        size.width(), "height", G_TYPE_INT, size.height(), "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    gst_caps_set_features(caps, 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, nullptr));
    return caps;
}

struct LayerMix {
    int firstLayer = -1;
    int secondLayer = -1;
    float firstOpacity = 0.f;
    float secondOpacity = 0.f;
};

// What the program picture is made of; a source frame that finds it unchanged is not composited.
struct DrawInputs {
    LayerMix deck, dsk;
    float deckGroupFade = 1.f, fadeToBlackLevel = 0.f;
    std::uint32_t backgroundColor = 0;
    std::uint64_t frames[4] = {};
    bool hasFrame[4] = {};

    // The frames of a layer the mix does not show change nothing on screen.
    void forgetHiddenFrames()
    {
        auto shown = [](const LayerMix& mix, int layer) {
            return (mix.firstLayer == layer && mix.firstOpacity > 0.f) || (mix.secondLayer == layer && mix.secondOpacity > 0.f);
        };
        for (int i = 0; i < 4; ++i) {
            if (!shown(i < 2 ? deck : dsk, i % 2)) {
                frames[i] = 0;
                hasFrame[i] = false;
            }
        }
    }

    bool operator==(const DrawInputs& o) const
    {
        auto same = [](const LayerMix& a, const LayerMix& b) {
            return a.firstLayer == b.firstLayer && a.secondLayer == b.secondLayer && a.firstOpacity == b.firstOpacity
                   && a.secondOpacity == b.secondOpacity;
        };
        return same(deck, o.deck) && same(dsk, o.dsk) && deckGroupFade == o.deckGroupFade
               && fadeToBlackLevel == o.fadeToBlackLevel && backgroundColor == o.backgroundColor
               && std::equal(std::begin(frames), std::end(frames), std::begin(o.frames))
               && std::equal(std::begin(hasFrame), std::end(hasFrame), std::begin(o.hasFrame));
    }
};

float clamp01(float v)
{
    return v > 1.f ? 1.f : (v < 0.f ? 0.f : v);
}

bool validLayer(int layer)
{
    return layer == 0 || layer == 1;
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The display's GPU among the listed ones, judged by the renderer's vendor.
quint64 displayAdapterLuid(const kelmar::gl::RendererInfo& renderer, const QList<kelmar::gpu::DrmRenderNode>& nodes)
{
    if (renderer.software || nodes.isEmpty())
        return kelmar::kDisplayRendererLuid;
    if (nodes.size() == 1)
        return kelmar::renderNodeLuid(nodes.first().major, nodes.first().minor);
    const QString text = renderer.vendor + QLatin1Char(' ') + renderer.renderer;
    struct Vendor {
        quint16 id;
        const char* names[3];
    } vendors[] = {{0x1002, {"AMD", "Radeon", "ATI"}}, {0x8086, {"Intel", nullptr, nullptr}},
                   {0x10de, {"NVIDIA", "nouveau", nullptr}}};
    for (const auto& node : nodes) {
        for (const Vendor& vendor : vendors) {
            if (vendor.id != node.vendorId)
                continue;
            for (const char* name : vendor.names) {
                if (name && text.contains(QLatin1String(name), Qt::CaseInsensitive))
                    return kelmar::renderNodeLuid(node.major, node.minor);
            }
        }
    }
    return kelmar::kDisplayRendererLuid;
}

} // namespace

struct ProgramGpuOutput::Impl {
    Impl(WId product, WId monitor, QSize size)
        : productWindow(product), monitorWindow(monitor), outputSize(size), presenter(size, product),
          monitorSize(programMonitorFrameSize(kDefaultMonitorSize, size))
    {
        fpsTime = nowNs();
        for (CompositorLayer* layer : {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]})
            layer->setOnFrame([this] { wakeTicks(); });
    }
    ~Impl();

    const WId productWindow;
    const WId monitorWindow;
    const QSize outputSize;
    RenderResources resources;
    FailureEpisodes renderFailures;
    ProgramPresenter presenter;
    QSize monitorSize; // the caller's thread only
    // The operator monitor's copy comes first after the presenter, then the hooks in their order.
    std::unique_ptr<OperatorMonitorFeed::FrameWriter> operatorMonitorWriter = OperatorMonitorFeed::createFrameWriter();
    std::unique_ptr<VirtualCameraFeed::FrameWriter> virtualCameraWriter = VirtualCameraFeed::createFrameWriter();
    std::vector<ProgramFrameHook> frameHooks;
    CompositorLayer deckLayers[2];
    CompositorLayer dskLayers[2];
    mutable std::mutex deckMixLock;
    LayerMix deckMix;
    mutable std::mutex dskMixLock;
    LayerMix dskMix;
    std::atomic<bool> dskDrawFailed{false};
    std::atomic<float> deckGroupFade{1.f};
    std::atomic<float> fadeToBlackLevel{0.f};
    std::atomic<std::uint32_t> backgroundColor{0};

    std::unique_ptr<kelmar::gl::Device> device;
    // The layers upload on a context of their own: on the compositor's their uploads would wait
    // behind every frame it draws, and come late enough to be dropped.
    GstGLContext* uploadContext = nullptr;
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstBufferPool* sourcePool = nullptr; // the frames the source pushes; the overlay draws over them unread
    GstElement* overlay = nullptr;
    GstElement* monitorQueue = nullptr;
    GstElement* monitorSink = nullptr;
    GstElement* monitorCapsFilter = nullptr;
    GstElement* clockSink = nullptr;
    GstBus* bus = nullptr;
    GstPad* monitorPad = nullptr;
    gulong probeId = 0;
    gulong drawHandlerId = 0;
    bool syncHandlerInstalled = false;

    MonitorPacing monitorPacing;

    std::atomic<std::uint64_t> renderedFrames{0};
    // Read and written on the tick thread only.
    DrawInputs drawnInputs;
    bool drawnOnce = false;
    int unchangedSinceDraw = 0;
    int refreshesLeft = kRefreshesAfterChange;
    int transparentFramesLeft = 0; // frames to draw the transparent Program into; streaming thread only
    std::atomic<bool> redrawRequested{true};
    // The layer frames the renderer last drew (deck 0, deck 1, DSK 0, DSK 1): a frame that came
    // between a tick's look and the draw is drawn then, and not once more for its own change.
    std::atomic<std::uint64_t> drawnSequences[4] = {};
    std::atomic<bool> monitorFrameOwed{false}; // the monitor's pacing dropped the latest frame
    std::atomic<std::uint64_t> unchangedFrames{0};
    std::thread tickThread;
    std::mutex tickLock;
    std::condition_variable tickCondition;
    bool tickStop = false;
    bool tickWake = false; // a layer frame, a setter or a cut changed something
    std::atomic<long> sourceThread{0}; // the source's streaming thread, raised while it runs
    std::uint64_t fpsPrevious[7] = {};
    std::int64_t fpsTime = 0;

    std::atomic<bool> rendererFailed{false};
    bool startAttempted = false;
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    bool stopped = false;
    bool callbacksDetached = false;
    bool failureReported = false;

    ProgramDisplay display;
    GpuAdapterSelection selection;
    bool softwareDecoding = false;

    bool running() const
    {
        return started.load() && !stopping.load() && !rendererFailed.load() && !presenter.failed();
    }
    bool start();
    bool failStart(const char* text)
    {
        if (text)
            g_printerr("%s\n", text);
        stop();
        return false;
    }
    bool buildPipeline();
    void applyMonitorSize(QSize size);
    bool waitForPlaying();
    bool waitForFirstPresent();
    bool stop();
    bool detachCallbacks();
    bool drainBusMessages(QString* errorText);
    void logProgramFps();
    bool attachLayer(CompositorLayer& layer, GstElement* source, GstElement* appSink, int timeoutMs);
    bool attachDeck(int layer, GstElement* source, GstElement* appSink, int timeoutMs);
    bool setMix(std::mutex& lock, LayerMix& mix, int first, float firstOpacity, int second, float secondOpacity);

    static gboolean onOverlayDraw(GstElement* overlay, GstGLContext* context, gpointer target, gpointer self);
    static GstBusSyncReply onBusSync(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn monitorPacingProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn raiseSourceThread(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    bool createSourcePool();
    void startTicks();
    void stopTicks();
    void runTicks();
    void wakeTicks();
    bool pictureChanged(bool tick);
    bool returnMonitorHeartbeatDue() const;
    DrawInputs currentInputs() const;
    gboolean draw(GstGLContext* context, GstGLMemory* target);
};

ProgramGpuOutput::Impl::~Impl()
{
    stop();
}

bool ProgramGpuOutput::Impl::start()
{
    if (startAttempted)
        return running();
    startAttempted = true;

    if (!productWindow || !monitorWindow || !kelmar::nativeWindowExists(productWindow)
        || !kelmar::nativeWindowExists(monitorWindow) || outputSize.width() <= 0 || outputSize.height() <= 0)
        return failStart("Program GPU compositor received invalid output windows or geometry");

    // The display's GPU is the one its GL renderer runs on, so the device is opened here.
    display = kelmar::resolveProgramScreen(productWindow);
    QString deviceError;
    if (display.monitor)
        device = kelmar::gl::Device::create(&deviceError);
    if (!display.monitor || !device) {
        if (!deviceError.isEmpty())
            g_printerr("Program GL device: %s\n", deviceError.toUtf8().constData());
        return failStart("Could not resolve the product Fullscreen display adapter");
    }
    const QList<kelmar::gpu::DrmRenderNode> nodes = kelmar::gpu::listDrmRenderNodes();
    display.adapterLuid = displayAdapterLuid(device->renderer(), nodes);
    display.found = true;

    const GpuPreferences preferences = startupGpuPreferences();
    softwareDecoding = preferences.softwareDecoding;
    QList<GpuAdapterInfo> adapters = kelmar::gpuAdaptersFromRenderNodes(nodes);
    if (display.adapterLuid == kelmar::kDisplayRendererLuid)
        adapters.append(kelmar::displayRendererAdapter(device->renderer().renderer, device->renderer().software));
    selection = selectGpuAdapter(adapters, preferences.adapterId, display.adapterLuid);
    if (selection.id.isEmpty())
        return failStart("No available GPU matches the Program output display");
    display.crossAdapter = selection.luid != display.adapterLuid;
    display.adapterLuid = selection.luid;

    rankHardwareDecoders(selection.luid, softwareDecoding);

    if (!device->context())
        return failStart("Failed to create the Program GL device");
    // Without it the layers upload on the compositor's context.
    uploadContext = device->createSharedContext(nullptr);
    if (!presenter.createSharedTexture(device.get(), display) || !presenter.start())
        return failStart(nullptr);
    if (!buildPipeline())
        return failStart(nullptr);
    // The sinks finish their state change on the first frame, which the ticks push once the source plays.
    startTicks();
    if (!waitForPlaying())
        return failStart("Program GPU output failed to enter PLAYING");
    if (!waitForFirstPresent())
        return false;

    started.store(true);
    publishActiveGpuSelection(selection, softwareDecoding);
    g_print("Program GPU compositor started: %ux%u/60, display refresh=%u/%u\n", unsigned(outputSize.width()),
            unsigned(outputSize.height()), display.refreshNumerator, display.refreshDenominator);
    return true;
}

bool ProgramGpuOutput::Impl::buildPipeline()
{
    if (!kelmar_program_overlay_register()) {
        g_printerr("Program GPU output parse error: %s\n", "the program overlay element is not registered");
        return false;
    }
    const QByteArray description =
        QStringLiteral(
            "appsrc name=program-gpu-source is-live=true format=time do-timestamp=true max-bytes=0 "
            "emit-signals=false caps=\"video/x-raw(memory:GLMemory),format=RGBA,width=%1,height=%2,"
            "pixel-aspect-ratio=1/1,framerate=60/1\" ! kelmarprogramoverlay name=program-gpu-overlay ! "
            "tee name=program-gpu-tee program-gpu-tee. ! queue name=program-gpu-clock-queue leaky=downstream "
            "max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! fakesink name=program-gpu-clock-sink sync=true "
            "enable-last-sample=true program-gpu-tee. ! queue name=program-gpu-monitor-queue leaky=downstream "
            "max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! glcolorscale ! capsfilter "
            "name=program-gpu-monitor-caps caps=\"video/x-raw(memory:GLMemory),format=RGBA,width=%3,height=%4,"
            "pixel-aspect-ratio=1/1\" ! glimagesink name=program-gpu-monitor-sink sync=false async=false qos=false "
            "enable-last-sample=true")
            .arg(outputSize.width())
            .arg(outputSize.height())
            .arg(monitorSize.width())
            .arg(monitorSize.height())
            .toUtf8();
    // A description that parses with errors (a missing element or property) must not run half-built.
    QString parseError;
    GstElement* parsed = parseProgramPipeline(description, &parseError);
    if (!parseError.isEmpty()) {
        g_printerr("Program GPU output parse error: %s\n", parseError.toUtf8().constData());
        return false;
    }
    if (!parsed || !GST_IS_PIPELINE(parsed)) {
        if (parsed)
            gst_object_unref(parsed);
        return false;
    }
    pipeline = parsed;
    device->shareWith(pipeline);

    source = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-source");
    overlay = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-overlay");
    monitorQueue = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-monitor-queue");
    monitorSink = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-monitor-sink");
    monitorCapsFilter = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-monitor-caps");
    clockSink = gst_bin_get_by_name(GST_BIN(pipeline), "program-gpu-clock-sink");
    if (!source || !GST_IS_APP_SRC(source) || !overlay || !monitorQueue || !monitorSink || !monitorCapsFilter
        || !clockSink || !GST_IS_VIDEO_OVERLAY(monitorSink) || !createSourcePool())
        return false;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(monitorSink), guintptr(monitorWindow));
    gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(monitorSink), FALSE);

    monitorPad = gst_element_get_static_pad(monitorQueue, "src");
    if (!monitorPad)
        return false;
    monitorPacing.reset();
    probeId = gst_pad_add_probe(monitorPad,
                                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                monitorPacingProbe, this, nullptr);
    drawHandlerId = g_signal_connect(overlay, "draw", G_CALLBACK(onOverlayDraw), this);
    if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, raiseSourceThread, this, nullptr);
        gst_object_unref(pad);
    }
    bus = gst_element_get_bus(pipeline);
    if (!bus)
        return false;
    gst_bus_set_sync_handler(bus, onBusSync, this, nullptr);
    syncHandlerInstalled = true;
    return true;
}

void ProgramGpuOutput::Impl::applyMonitorSize(QSize size)
{
    if (size == monitorSize)
        return;
    monitorSize = size;
    if (!monitorCapsFilter)
        return; // the pipeline is built with it
    // The scaler renegotiates on its next frame; the program branch is not touched.
    GstCaps* caps = monitorCaps(size);
    g_object_set(monitorCapsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    redrawRequested.store(true);
    wakeTicks();
}

bool ProgramGpuOutput::Impl::waitForPlaying()
{
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStateWaitMs);
    while (Clock::now() < deadline) {
        GstState state = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE)
            return false;
        if (state == GST_STATE_PLAYING)
            return true;
        QThread::msleep(10);
    }
    return false;
}

bool ProgramGpuOutput::Impl::waitForFirstPresent()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStateWaitMs);
    for (;;) {
        if (Clock::now() >= deadline)
            return failStart("Program GPU output timed out before its first Fullscreen present");
        if (rendererFailed.load() || presenter.failed())
            return failStart(nullptr);
        if (drainBusMessages(nullptr))
            return failStart(nullptr);
        if (renderedFrames.load() > 0 && presenter.presentedFrames() > 0)
            return true;
        QThread::msleep(10);
    }
}

gboolean ProgramGpuOutput::Impl::onOverlayDraw(GstElement*, GstGLContext* context, gpointer target, gpointer self)
{
    return static_cast<Impl*>(self)->draw(context, static_cast<GstGLMemory*>(target));
}

gboolean ProgramGpuOutput::Impl::draw(GstGLContext* context, GstGLMemory* target)
{
    // The GL thread is the overlay context's own and ends with the pipeline.
    static thread_local bool raised = false;
    if (!raised) {
        raised = true;
        kelmar::raiseVideoThread("program compositor GL");
    }
    LayerMix deck, dsk;
    {
        std::lock_guard lock(deckMixLock);
        deck = deckMix;
    }
    {
        std::lock_guard lock(dskMixLock);
        dsk = dskMix;
    }
    ProgramDrawRequest request;
    auto take = [this](CompositorLayer* layers, int layer, float opacity, LayerDraw& into) {
        if (validLayer(layer) && opacity > 0.f) {
            std::uint64_t sequence = 0;
            into.frame = layers[layer].takeFrame(&sequence);
            into.opacity = opacity;
            drawnSequences[(layers == dskLayers ? 2 : 0) + layer].store(sequence);
        }
    };
    take(deckLayers, deck.firstLayer, deck.firstOpacity, request.deck[0]);
    take(deckLayers, deck.secondLayer, deck.secondOpacity, request.deck[1]);
    take(dskLayers, dsk.firstLayer, dsk.firstOpacity, request.dsk[0]);
    take(dskLayers, dsk.secondLayer, dsk.secondOpacity, request.dsk[1]);
    auto releaseFrames = [&] {
        for (LayerDraw* d : {&request.deck[0], &request.deck[1], &request.dsk[0], &request.dsk[1]}) {
            if (d->frame)
                gst_sample_unref(d->frame);
            d->frame = nullptr;
        }
    };
    auto failureEnd = [&] {
        releaseFrames();
        rendererFailed.store(true);
        renderFailures.endFrame();
        return FALSE;
    };

    const std::uint64_t frameTime = kelmar::networkVideoTimestampNow();
    if (!createRenderResources(resources, context, outputSize.width(), outputSize.height(), renderFailures))
        return failureEnd();
    request.backgroundColor = backgroundColor.load();
    request.fadeToBlackLevel = fadeToBlackLevel.load();
    request.deckGroupFade = deckGroupFade.load();
    request.drawTransparent = transparentFramesLeft > 0;
    bool dskFailed = false;
    // The finished frame is drawn into a presenter slot in the same pass as the output.
    ProgramPresenter::SlotTarget slot;
    const auto claimSlot = [&] {
        slot = presenter.beginPublish(context, target);
        return slot.texture;
    };
    if (!drawProgramFrame(resources, target, request, dskFailed, renderFailures, claimSlot)) {
        presenter.cancelPublish(slot);
        return failureEnd();
    }

    BaseTimestamps base;
    auto pts = [](GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        return buffer && GST_BUFFER_PTS_IS_VALID(buffer) ? std::int64_t(GST_BUFFER_PTS(buffer)) : std::int64_t(-1);
    };
    if (request.deck[0].frame)
        base.deck[deck.firstLayer] = pts(request.deck[0].frame);
    if (request.deck[1].frame)
        base.deck[deck.secondLayer] = pts(request.deck[1].frame);
    releaseFrames();

    if (dskFailed) {
        {
            std::lock_guard lock(dskMixLock);
            dskMix = LayerMix{};
        }
        dskDrawFailed.store(true);
    }
    renderedFrames.fetch_add(1);
    const bool handedOver = slot.result == PresenterMailbox::Published ? presenter.endPublish(context, slot, base)
                                                                        : slot.result != PresenterMailbox::Failed;
    if (!handedOver) {
        rendererFailed.store(true);
        renderFailures.endFrame();
        return FALSE;
    }
    ProgramFrameView view;
    view.context = context;
    view.programTexture = gst_gl_memory_get_texture_id(target);
    view.transparentTexture = request.drawTransparent ? resources.transparentProgram : 0;
    view.size = outputSize;
    view.frameTime = frameTime;
    OperatorMonitorFeed::publishFrame(*operatorMonitorWriter, view);
    VirtualCameraFeed::publishFrame(*virtualCameraWriter, view);
    for (const ProgramFrameHook& hook : frameHooks)
        hook(view);
    // Kept for a second after the last ask, so a hook asking every other frame never flickers it.
    if (view.transparentWanted) {
        if (!request.drawTransparent)
            redrawRequested.store(true); // the hook waits for the next frame, not the next change
        transparentFramesLeft = kTransparentKeepFrames;
    } else if (transparentFramesLeft > 0) {
        --transparentFramesLeft;
    }
    renderFailures.endFrame();
    return TRUE;
}

DrawInputs ProgramGpuOutput::Impl::currentInputs() const
{
    DrawInputs inputs;
    {
        std::lock_guard lock(deckMixLock);
        inputs.deck = deckMix;
    }
    {
        std::lock_guard lock(dskMixLock);
        inputs.dsk = dskMix;
    }
    inputs.deckGroupFade = deckGroupFade.load();
    inputs.fadeToBlackLevel = fadeToBlackLevel.load();
    inputs.backgroundColor = backgroundColor.load();
    const CompositorLayer* layers[4] = {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]};
    for (int i = 0; i < 4; ++i) {
        inputs.frames[i] = layers[i]->framesReceived();
        inputs.hasFrame[i] = layers[i]->hasFrame();
    }
    inputs.forgetHiddenFrames();
    return inputs;
}

bool ProgramGpuOutput::Impl::createSourcePool()
{
    GstCaps* caps = nullptr;
    g_object_get(source, "caps", &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) {
        if (caps)
            gst_caps_unref(caps);
        return false;
    }
    sourcePool = gst_gl_buffer_pool_new(device->context());
    GstStructure* config = gst_buffer_pool_get_config(sourcePool);
    gst_buffer_pool_config_set_params(config, caps, guint(info.size), 2, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_caps_unref(caps);
    return gst_buffer_pool_set_config(sourcePool, config) && gst_buffer_pool_set_active(sourcePool, TRUE);
}

void ProgramGpuOutput::Impl::startTicks()
{
    {
        std::lock_guard lock(tickLock);
        tickStop = false;
    }
    tickThread = std::thread([this] { runTicks(); });
}

void ProgramGpuOutput::Impl::stopTicks()
{
    {
        std::lock_guard lock(tickLock);
        tickStop = true;
    }
    tickCondition.notify_all();
    if (tickThread.joinable())
        tickThread.join();
}

void ProgramGpuOutput::Impl::wakeTicks()
{
    {
        std::lock_guard lock(tickLock);
        tickWake = true;
    }
    tickCondition.notify_one();
}

void ProgramGpuOutput::Impl::runTicks()
{
    kelmar::raiseVideoThread("program compositor");
    auto next = Clock::now() + kTickInterval;
    auto lastPush = Clock::now() - kMinDrawSpacing;
    for (;;) {
        bool tick = false;
        {
            std::unique_lock lock(tickLock);
            for (;;) {
                if (tickStop)
                    return;
                const auto now = Clock::now();
                const bool spaced = now >= lastPush + kMinDrawSpacing;
                if (tickWake && spaced)
                    break;
                if (now >= next) {
                    if (spaced) {
                        tick = true;
                        break;
                    }
                    // Just after a draw: what this tick would find is looked at once the spacing allows.
                    tickWake = true;
                    next += kTickInterval;
                }
                tickCondition.wait_until(lock, tickWake ? std::min(next, lastPush + kMinDrawSpacing) : next);
            }
            tickWake = false;
        }
        if (tick) {
            next += kTickInterval;
            // A thread woken late goes on from now rather than catching up in a burst.
            const auto now = Clock::now();
            if (now - next > kTickInterval)
                next = now;
        }
        // Frames are stamped with the running time as they leave, so none goes before the source
        // plays. A frame still waiting for the compositor draws whatever is newest when its turn
        // comes, so nothing is pushed beside it.
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(source, &state, nullptr, 0);
        if (state != GST_STATE_PLAYING || gst_app_src_get_current_level_buffers(GST_APP_SRC(source)) > 0
            || !pictureChanged(tick))
            continue;
        GstBuffer* frame = nullptr;
        if (gst_buffer_pool_acquire_buffer(sourcePool, &frame, nullptr) != GST_FLOW_OK || !frame) {
            redrawRequested.store(true); // the change found is drawn on a later tick
            continue;
        }
        lastPush = Clock::now();
        gst_app_src_push_buffer(GST_APP_SRC(source), frame); // takes it; timestamped as it leaves
    }
}

// tick: a scheduled look, which counts towards the refreshes when it finds nothing; a wake that
// finds nothing counts for nothing.
bool ProgramGpuOutput::Impl::pictureChanged(bool tick)
{
    const DrawInputs inputs = currentInputs();
    for (int i = 0; i < 4; ++i)
        drawnInputs.frames[i] = std::max(drawnInputs.frames[i], inputs.frames[i] ? drawnSequences[i].load() : 0);
    const bool requested = redrawRequested.exchange(false)
                           || (unchangedSinceDraw >= kMonitorCatchUpTicks && monitorFrameOwed.exchange(false));
    const bool changed = !drawnOnce || requested || !(inputs == drawnInputs) || rendererFailed.load();
    const bool refresh = (refreshesLeft > 0 && unchangedSinceDraw >= kRefreshAfterUnchangedTicks)
                         || returnMonitorHeartbeatDue();
    if (!changed && !refresh) {
        if (tick) {
            ++unchangedSinceDraw;
            unchangedFrames.fetch_add(1);
        }
        return false;
    }
    refreshesLeft = changed ? kRefreshesAfterChange : std::max(refreshesLeft - 1, 0);
    monitorFrameOwed.store(false); // this frame goes to the monitor too
    unchangedSinceDraw = 0;
    drawnInputs = inputs;
    drawnOnce = true;
    return true;
}

bool ProgramGpuOutput::Impl::returnMonitorHeartbeatDue() const
{
    return unchangedSinceDraw >= kReturnMonitorHeartbeatTicks && OperatorMonitorFeed::isFrameCopyEnabled();
}

GstBusSyncReply ProgramGpuOutput::Impl::onBusSync(GstBus*, GstMessage* message, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    if (impl->device && impl->device->answerContextQuery(message)) {
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    if (gst_is_video_overlay_prepare_window_handle_message(message) && GST_MESSAGE_SRC(message)
        && GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)) && impl->monitorWindow) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), guintptr(impl->monitorWindow));
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    return GST_BUS_PASS;
}

GstPadProbeReturn ProgramGpuOutput::Impl::raiseSourceThread(GstPad*, GstPadProbeInfo*, gpointer self)
{
    // The tick's push reaches the renderer through this thread, lent by GStreamer's pool.
    kelmar::raiseVideoThreadOnce(static_cast<Impl*>(self)->sourceThread, "program compositor source");
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn ProgramGpuOutput::Impl::monitorPacingProbe(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        impl->monitorPacing.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || impl->monitorPacing.letThrough(buffer))
        return GST_PAD_PROBE_OK;
    // Frames are drawn only on a change: the monitor must still get the latest one.
    impl->monitorFrameOwed.store(true);
    return GST_PAD_PROBE_DROP;
}

bool ProgramGpuOutput::Impl::drainBusMessages(QString* errorText)
{
    if (!bus)
        return false;
    bool sawError = false;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        const gchar* source = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;
        const char* name = source ? source : "(NULL)";
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
            const char* text = error && error->message ? error->message : "unknown error";
            g_printerr("Program GPU output ERROR from %s: %s\n", name, text);
            if (errorText && errorText->isEmpty())
                *errorText = QStringLiteral("Program GPU output ERROR from %1: %2")
                                 .arg(QString::fromUtf8(name), QString::fromUtf8(text));
            sawError = true;
        } else {
            gst_message_parse_warning(message, &error, &debug);
            g_printerr("Program GPU output WARNING from %s: %s\n", name,
                       error && error->message ? error->message : "unknown warning");
        }
        if (debug)
            g_printerr("  debug: %s\n", debug);
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
    }
    return sawError;
}

bool ProgramGpuOutput::Impl::setMix(std::mutex& lock, LayerMix& mix, int first, float firstOpacity, int second,
                                    float secondOpacity)
{
    if (!running() || first < -1 || first > 1 || second < -1 || second > 1)
        return false;
    {
        std::lock_guard guard(lock);
        mix = LayerMix{first, second, clamp01(firstOpacity), clamp01(secondOpacity)};
    }
    wakeTicks();
    return true;
}

bool ProgramGpuOutput::Impl::detachCallbacks()
{
    setMix(deckMixLock, deckMix, -1, 0.f, -1, 0.f);
    started.store(false);
    stopping.store(true);
    stopTicks();
    {
        std::lock_guard lock(dskMixLock);
        dskMix = LayerMix{};
    }
    bool released = true;
    for (CompositorLayer* layer : {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]})
        released = layer->detach(true, 0) && released;
    if (!callbacksDetached) {
        callbacksDetached = true;
        if (bus && syncHandlerInstalled) {
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            syncHandlerInstalled = false;
        }
        if (monitorPad && probeId) {
            gst_pad_remove_probe(monitorPad, probeId);
            probeId = 0;
        }
        if (overlay && drawHandlerId) {
            g_signal_handler_disconnect(overlay, drawHandlerId);
            drawHandlerId = 0;
        }
    }
    return released;
}

namespace {

bool waitForNullState(GstElement* element, const char* name)
{
    if (!element)
        return true;
    if (gst_element_set_state(element, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        g_printerr("%s rejected NULL state\n", name);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStateWaitMs);
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    for (;;) {
        const GstStateChangeReturn ret = gst_element_get_state(element, &state, &pending, 0);
        if (ret != GST_STATE_CHANGE_FAILURE && state == GST_STATE_NULL)
            return true;
        if (ret == GST_STATE_CHANGE_FAILURE || Clock::now() >= deadline)
            break;
        QThread::msleep(10);
    }
    g_printerr("%s did not reach NULL (current=%s pending=%s)\n", name, gst_element_state_get_name(state),
               gst_element_state_get_name(pending));
    return false;
}

} // namespace

bool ProgramGpuOutput::Impl::stop()
{
    if (stopped)
        return true;
    if (!detachCallbacks())
        return false;
    if (!waitForNullState(pipeline, "Program GPU output"))
        return false;
    kelmar::restoreVideoThread(sourceThread);
    if (sourcePool) {
        gst_buffer_pool_set_active(sourcePool, FALSE);
        gst_object_unref(sourcePool);
        sourcePool = nullptr;
    }
    presenter.stop();
    releaseRenderResources(resources);
    for (CompositorLayer& layer : deckLayers)
        layer.dropFrame();
    for (CompositorLayer& layer : dskLayers)
        layer.dropFrame();
    auto release = [](auto*& object) {
        if (object)
            gst_object_unref(object);
        object = nullptr;
    };
    release(monitorPad);
    release(bus);
    release(monitorSink);
    release(monitorCapsFilter);
    release(clockSink);
    release(monitorQueue);
    release(overlay);
    release(source);
    release(pipeline);
    release(uploadContext);
    device.reset();
    stopped = true;
    return true;
}

void ProgramGpuOutput::Impl::logProgramFps()
{
    const std::int64_t now = nowNs();
    const double interval = double(now - fpsTime) / 1e9;
    if (interval < 5.0 || stopping.load())
        return;
    const std::uint64_t values[7] = {deckLayers[0].framesReceived(), deckLayers[1].framesReceived(),
                                     renderedFrames.load(),          presenter.consumedFrames(),
                                     presenter.presentedFrames(),    presenter.baseUpdates(),
                                     unchangedFrames.load()};
    auto rate = [&](int i) { return double(values[i] - fpsPrevious[i]) / interval; };
    qInfo().noquote().nospace() << "PROGRAM_FPS interval=" << interval << " inputA=" << rate(0)
                                << " inputB=" << rate(1) << " render=" << rate(2) << " fresh=" << rate(3)
                                << " present=" << rate(4) << " baseUpdates=" << rate(5) << " unchanged=" << rate(6);
    std::copy(std::begin(values), std::end(values), fpsPrevious);
    fpsTime = now;
}

bool ProgramGpuOutput::Impl::attachLayer(CompositorLayer& layer, GstElement* source, GstElement* appSink,
                                         int timeoutMs)
{
    if (!running() || !source || !appSink || !GST_IS_APP_SINK(appSink))
        return false;
    kelmar::offerLayerUploadContext(appSink, uploadContext);
    return layer.attach(GST_APP_SINK(appSink), timeoutMs, [&] { device->shareWith(source); });
}

bool ProgramGpuOutput::Impl::attachDeck(int layer, GstElement* source, GstElement* appSink, int timeoutMs)
{
    if (!validLayer(layer))
        return false;
    if (!running() || !source || !appSink || !GST_IS_APP_SINK(appSink))
        return false;
    CompositorLayer& other = deckLayers[1 - layer];
    // The layer an app sink leaves keeps its last frame until the new one arrives on the other.
    if (other.holds(GST_APP_SINK(appSink)) && !other.detach(false, timeoutMs))
        return false;
    return attachLayer(deckLayers[layer], source, appSink, timeoutMs);
}

QSize programMonitorFrameSize(QSize shown, QSize output)
{
    if (output.width() <= 0 || output.height() <= 0)
        return {};
    const qint64 ow = output.width(), oh = output.height();
    const qint64 minimum = std::min<qint64>(kMinimumMonitorWidth, ow);
    qint64 w = std::clamp<qint64>(shown.width(), minimum, ow);
    const qint64 h = std::max<qint64>(shown.height(), 1);
    if (w * oh > h * ow) // wider than the output's aspect: the height bounds it
        w = h * ow / oh;
    w = std::clamp<qint64>(w, minimum, ow);
    const qint64 evenWidth = std::max<qint64>(2, w & ~qint64(1));
    const qint64 evenHeight = std::max<qint64>(2, (evenWidth * oh / ow) & ~qint64(1));
    return QSize(int(evenWidth), int(evenHeight));
}

// ---- the handle ----

ProgramGpuOutput::ProgramGpuOutput(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
}

ProgramGpuOutput::~ProgramGpuOutput()
{
    destroy();
}

std::unique_ptr<ProgramGpuOutput> ProgramGpuOutput::create(WId productWindow, WId monitorWindow, QSize outputSize)
{
    return std::unique_ptr<ProgramGpuOutput>(
        new ProgramGpuOutput(std::make_unique<Impl>(productWindow, monitorWindow, outputSize)));
}

bool ProgramGpuOutput::startOutput()
{
    return d && d->start();
}

bool ProgramGpuOutput::stopOutput()
{
    return !d || d->stop();
}

void ProgramGpuOutput::destroy()
{
    if (!d)
        return;
    if (d->stop())
        d.reset();
    else // a thread or pipeline may still use it: it stays alive rather than be freed under them
        d.abandon();
}

bool ProgramGpuOutput::isRunning() const
{
    return d && d->running();
}

bool ProgramGpuOutput::detachCallbacks()
{
    return d && d->detachCallbacks();
}

bool ProgramGpuOutput::attachDeckLayer(int layer, GstElement* source, GstElement* appSink)
{
    return d && d->attachDeck(layer, source, appSink, kLayerWaitMs);
}

bool ProgramGpuOutput::attachDeckLayerNoWait(int layer, GstElement* source, GstElement* appSink)
{
    return d && d->attachDeck(layer, source, appSink, 0);
}

bool ProgramGpuOutput::attachDskLayer(int layer, GstElement* source, GstElement* appSink)
{
    return d && validLayer(layer) && d->attachLayer(d->dskLayers[layer], source, appSink, kLayerWaitMs);
}

void ProgramGpuOutput::clearDeckLayer(int layer)
{
    if (d && validLayer(layer))
        d->deckLayers[layer].dropFrame();
}

void ProgramGpuOutput::clearDskLayer(int layer)
{
    if (!d || !validLayer(layer))
        return;
    d->dskDrawFailed.store(false);
    d->dskLayers[layer].dropFrame();
}

bool ProgramGpuOutput::deckLayerHasFrame(int layer) const
{
    return d && validLayer(layer) && d->deckLayers[layer].hasFrame();
}

bool ProgramGpuOutput::dskLayerHasFrame(int layer) const
{
    return d && validLayer(layer) && d->dskLayers[layer].hasFrame();
}

void ProgramGpuOutput::setDeckLayerVisible(int layer, bool visible)
{
    if (d && validLayer(layer))
        d->deckLayers[layer].setAcceptFrames(visible);
}

bool ProgramGpuOutput::waitDeckLayerIdle(int layer)
{
    return d && validLayer(layer) && d->deckLayers[layer].waitIdle(kLayerWaitMs);
}

bool ProgramGpuOutput::setDeckMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity)
{
    return d && d->setMix(d->deckMixLock, d->deckMix, firstLayer, firstOpacity, secondLayer,
                                    secondOpacity);
}

bool ProgramGpuOutput::setDskMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity)
{
    return d && d->setMix(d->dskMixLock, d->dskMix, firstLayer, firstOpacity, secondLayer,
                                    secondOpacity);
}

void ProgramGpuOutput::setDeckGroupFade(float level)
{
    if (!d)
        return;
    d->deckGroupFade.store(clamp01(level));
    d->wakeTicks();
}

void ProgramGpuOutput::setFadeToBlackLevel(float level)
{
    if (!d)
        return;
    d->fadeToBlackLevel.store(clamp01(level));
    d->wakeTicks();
}

void ProgramGpuOutput::requestRedraw()
{
    if (!d)
        return;
    d->redrawRequested.store(true);
    d->wakeTicks();
}

void ProgramGpuOutput::drawChangeNow()
{
    if (d)
        d->wakeTicks();
}

void ProgramGpuOutput::setMonitorSize(QSize shown)
{
    if (d)
        d->applyMonitorSize(programMonitorFrameSize(shown, d->outputSize));
}

QSize ProgramGpuOutput::monitorFrameSize() const
{
    if (!d || !d->monitorSink)
        return {};
    GstPad* pad = gst_element_get_static_pad(d->monitorSink, "sink");
    GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    GstVideoInfo info;
    const bool known = caps && gst_video_info_from_caps(&info, caps);
    if (caps)
        gst_caps_unref(caps);
    if (pad)
        gst_object_unref(pad);
    return known ? QSize(info.width, info.height) : QSize();
}

void ProgramGpuOutput::setBackgroundColor(std::uint32_t rgb)
{
    if (!d)
        return;
    d->backgroundColor.store(rgb & 0xFFFFFFu);
    d->wakeTicks();
}

std::uint64_t ProgramGpuOutput::unchangedFrameCount() const
{
    return d ? d->unchangedFrames.load() : 0;
}

std::uint64_t ProgramGpuOutput::presentedFrameCount() const
{
    return d ? d->presenter.presentedFrames() : 0;
}

GstContext* ProgramGpuOutput::createGlContext() const
{
    return d && d->device ? d->device->newAppContext() : nullptr;
}

bool ProgramGpuOutput::setGlContextsOn(GstElement* element) const
{
    if (!d || !d->device || !element)
        return false;
    d->device->shareWith(element);
    return true;
}

std::function<QImage()> ProgramGpuOutput::frameCapture() const
{
    if (!d || !d->running())
        return {};
    // The clock branch holds the last composited frame at the output size.
    return captureSinkFrame(d->clockSink);
}

bool ProgramGpuOutput::takeFailure(QString& text)
{
    if (!d)
        return false;
    Impl& impl = *d;
    impl.logProgramFps();
    impl.presenter.setForeground(QGuiApplication::applicationState() == Qt::ApplicationActive);
    text.clear();
    if (impl.stopping.load() || impl.failureReported)
        return false;
    if (!impl.drainBusMessages(&text)) {
        if (impl.rendererFailed.load())
            text = QStringLiteral("Program GPU renderer failed to draw an output frame.");
        else if (impl.presenter.failed())
            text = QStringLiteral("Program GPU presenter stopped after a fatal error.");
        else
            return false;
    }
    impl.failureReported = true;
    impl.started.store(false);
    return true;
}

bool ProgramGpuOutput::takeDskDrawFailure()
{
    return d && d->dskDrawFailed.exchange(false);
}

void ProgramGpuOutput::addFrameHook(ProgramFrameHook hook)
{
    if (d && hook && !d->startAttempted)
        d->frameHooks.push_back(std::move(hook));
}
