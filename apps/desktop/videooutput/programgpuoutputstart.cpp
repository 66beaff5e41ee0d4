/*
 * Brings the Program output's GPU compositor up and takes it down again. The start path picks the
 * GPU, opens the GL device, starts the presenter, builds the GStreamer pipeline and starts the
 * tick thread that feeds its appsrc, then waits for PLAYING and for a first presented frame.
 * Frames run from the appsrc through the overlay, where the layers are drawn, to a clock sink and
 * a monitor sink. A start that fails after its first check ends in stop(), which copes with a
 * half-built state. Teardown runs in a fixed order: callbacks and ticks, pipeline to NULL, GL
 * resources, element references, device.
 */
#include "videooutput/programgpuoutput_p.h"

#include "videooutput/layeruploadcontext.h"
#include "videooutput/programoverlay.h"
#include "videooutput/programpipeline.h"
#include "videooutput/videothreadpriority.h"

#include "gpu/drmrendernodes.h"

#include <QDebug>
#include <QThread>

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

using namespace kelmar::gpuoutput;

namespace kelmar {

namespace {

// Each wait counts its own limit, so a start may spend up to 5 s reaching PLAYING and another 5 s
// on the first present.
constexpr int kStateWaitMs = 5000;

// The caller owns the returned caps. Apart from the size they must keep the form of the monitor
// capsfilter in buildPipeline(): without the GLMemory feature they would ask for system memory,
// which is what plain caps mean.
GstCaps* monitorCaps(QSize size)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                        size.width(), "height", G_TYPE_INT, size.height(), "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    gst_caps_set_features(caps, 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, nullptr));
    return caps;
}

// The display's GPU among the listed ones, judged by the renderer's vendor.
quint64 displayAdapterLuid(const kelmar::gl::RendererInfo& renderer, const QList<kelmar::gpu::DrmRenderNode>& nodes)
{
    if (renderer.software || nodes.isEmpty())
        return kelmar::kDisplayRendererLuid;
    // A single node is taken without comparing vendors, as there is nothing else to choose from.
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
    // No listed node fits the renderer, so the renderer itself stands for the display's GPU;
    // start() then appends an adapter entry for it.
    return kelmar::kDisplayRendererLuid;
}

// Polls with a zero timeout and 10 ms sleeps, so a stuck element costs at most about kStateWaitMs
// and is reported with its current and pending state. A null element counts as already stopped,
// which lets stop() run when no pipeline was built.
bool waitForNullState(GstElement* element, const char* name)
{
    if (!element)
        return true;
    if (gst_element_set_state(element, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        qWarning().noquote() << name << "rejected NULL state";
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
    qWarning().noquote().nospace() << name << " did not reach NULL (current=" << gst_element_state_get_name(state)
                                   << " pending=" << gst_element_state_get_name(pending) << ")";
    return false;
}

} // namespace

// Always returns false, so callers can return its result directly; a null text logs nothing here.
// The result of stop() is not passed on: if teardown could not finish, stopped stays false and a
// later stop() tries again.
bool ProgramGpuOutput::Impl::failStart(const char* text)
{
    if (text)
        qWarning().noquote() << text;
    stop();
    return false;
}

bool ProgramGpuOutput::Impl::start()
{
    // One object gets one attempt. A second call only reports whether the output runs, and a
    // failed start is not repeated.
    if (startAttempted)
        return running();
    startAttempted = true;

    if (!productWindow || !monitorWindow || !kelmar::nativeWindowExists(productWindow)
        || !kelmar::nativeWindowExists(monitorWindow) || outputSize.width() <= 0 || outputSize.height() <= 0)
        return failStart("Program GPU compositor received invalid output windows or geometry");

    // The display's GPU is the one its GL renderer runs on, so the device is opened here.
    display = kelmar::resolveProgramScreen(productWindow);
    QString deviceError;
    // Without a monitor no device is opened; deviceError then stays empty and only the general
    // message below is logged.
    if (display.monitor)
        device = kelmar::gl::Device::create(&deviceError);
    if (!display.monitor || !device) {
        if (!deviceError.isEmpty())
            qWarning().noquote() << "Program GL device:" << deviceError;
        return failStart("Could not resolve the product Fullscreen display adapter");
    }
    const QList<kelmar::gpu::DrmRenderNode> nodes = kelmar::gpu::listDrmRenderNodes();
    display.adapterLuid = displayAdapterLuid(device->renderer(), nodes);
    display.found = true;

    const GpuPreferences preferences = startupGpuPreferences();
    softwareDecoding = preferences.softwareDecoding;
    QList<GpuAdapterInfo> adapters = kelmar::gpuAdaptersFromRenderNodes(nodes);
    // When no render node could be matched, the list lacks an entry with the display's id, so the
    // renderer is added as an adapter of its own for the selection to find.
    if (display.adapterLuid == kelmar::kDisplayRendererLuid)
        adapters.append(kelmar::displayRendererAdapter(device->renderer().renderer, device->renderer().software));
    selection = selectGpuAdapter(adapters, preferences.adapterId, display.adapterLuid);
    if (selection.id.isEmpty())
        return failStart("No available GPU matches the Program output display");
    // Must be worked out before the next line overwrites the display's adapter with the chosen
    // one; afterwards the two are equal and the flag would always be false.
    display.crossAdapter = selection.luid != display.adapterLuid;
    display.adapterLuid = selection.luid;

    rankHardwareDecoders(selection.luid, softwareDecoding);

    if (!device->context())
        return failStart("Failed to create the Program GL device");
    // Without it the layers upload on the compositor's context.
    uploadContext = device->createSharedContext(nullptr);
    if (!presenter.createSharedTexture(device.get(), display) || !presenter.start())
        return failStart(nullptr);
    // Comes before the ticks start, because the tick thread reads the appsrc and takes its frames
    // from the source pool made here.
    if (!buildPipeline())
        return failStart(nullptr);
    // The sinks finish their state change on the first frame, which the ticks push once the source plays.
    startTicks();
    if (!waitForPlaying())
        return failStart("Program GPU output failed to enter PLAYING");
    // Returns a plain false because waitForFirstPresent() has already gone through failStart().
    if (!waitForFirstPresent())
        return false;

    // Set only once a frame has been rendered and presented; detachCallbacks() clears it first
    // thing in the teardown.
    started.store(true);
    publishActiveGpuSelection(selection, softwareDecoding);
    qInfo().noquote().nospace() << "Program GPU compositor started: " << outputSize.width() << "x" << outputSize.height()
                                << "/60, display refresh=" << display.refreshNumerator << "/" << display.refreshDenominator;
    return true;
}

// On failure it returns with whatever was built so far still in elements; start() answers with
// failStart(), and stop() releases the fields that are set.
bool ProgramGpuOutput::Impl::buildPipeline()
{
    // The parser can create kelmarprogramoverlay only after it has been registered.
    if (!kelmar_program_overlay_register()) {
        qWarning().noquote() << "Program GPU output parse error: the program overlay element is not registered";
        return false;
    }
    // The tee splits the composited frame in two. Each branch has a leaky queue of one buffer that
    // drops the older frame when full, so a slow monitor cannot hold up the clock branch. The
    // clock sink waits for each frame's time (sync=true), while the monitor sink shows frames as
    // they come and, with async=false, does not hold back the state change.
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
        qWarning().noquote() << "Program GPU output parse error:" << parseError;
        return false;
    }
    // Only a real pipeline is stored. Anything else is released here, since stop() knows only what
    // elements holds.
    if (!parsed || !GST_IS_PIPELINE(parsed)) {
        if (parsed)
            gst_object_unref(parsed);
        return false;
    }
    elements.pipeline = parsed;
    device->shareWith(elements.pipeline);

    // Each lookup returns a new reference, which stop() gives back. The names must match those in
    // the description above, or the check below fails.
    elements.source = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-source");
    elements.overlay = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-overlay");
    elements.monitorQueue = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-monitor-queue");
    elements.monitorSink = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-monitor-sink");
    elements.monitorCapsFilter = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-monitor-caps");
    elements.clockSink = gst_bin_get_by_name(GST_BIN(elements.pipeline), "program-gpu-clock-sink");
    // createSourcePool() stands last on purpose: it reads the caps property of the source, which
    // the earlier conditions have by then shown to be an appsrc.
    if (!elements.source || !GST_IS_APP_SRC(elements.source) || !elements.overlay || !elements.monitorQueue || !elements.monitorSink || !elements.monitorCapsFilter
        || !elements.clockSink || !GST_IS_VIDEO_OVERLAY(elements.monitorSink) || !createSourcePool())
        return false;
    // Set before the pipeline leaves NULL; a sink that has no handle when it needs a window opens
    // one of its own.
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(elements.monitorSink), guintptr(monitorWindow));
    gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(elements.monitorSink), FALSE);

    elements.monitorPad = gst_element_get_static_pad(elements.monitorQueue, "src");
    if (!elements.monitorPad)
        return false;
    // The pacing starts afresh before its probe can see a frame. The probe sits behind the leaky
    // queue, so it judges only frames the queue has let through.
    monitorPacing.reset();
    elements.probeId = gst_pad_add_probe(elements.monitorPad,
                                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                monitorPacingProbe, this, nullptr);
    elements.drawHandlerId = g_signal_connect(elements.overlay, "draw", G_CALLBACK(onOverlayDraw), this);
    elements.overlayPad = gst_element_get_static_pad(elements.overlay, "src");
    if (!elements.overlayPad)
        return false;
    elements.frameLeftProbeId =
        gst_pad_add_probe(elements.overlayPad, GST_PAD_PROBE_TYPE_BUFFER, onFrameLeft, this, nullptr);
    // A buffer probe on this pad runs in the appsrc's streaming thread, the one thread whose
    // priority is meant here.
    if (GstPad* pad = gst_element_get_static_pad(elements.source, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, raiseSourceThread, this, nullptr);
        gst_object_unref(pad);
    }
    elements.bus = gst_element_get_bus(elements.pipeline);
    if (!elements.bus)
        return false;
    // The handler runs in whichever thread posts a message, not in the one that drains the bus.
    // The flag tells detachCallbacks() that there is a handler to remove.
    gst_bus_set_sync_handler(elements.bus, onBusSync, this, nullptr);
    elements.syncHandlerInstalled = true;
    return true;
}

// Takes the frame layout from the appsrc's own caps, so pool and pipeline cannot disagree on size
// or format. The pool is stored before it is configured; if that fails, stop() still frees it.
bool ProgramGpuOutput::Impl::createSourcePool()
{
    GstCaps* caps = nullptr;
    g_object_get(elements.source, "caps", &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) {
        if (caps)
            gst_caps_unref(caps);
        return false;
    }
    elements.sourcePool = gst_gl_buffer_pool_new(device->context());
    GstStructure* config = gst_buffer_pool_get_config(elements.sourcePool);
    // Two buffers are allocated up front and 0 sets no upper limit. The size is that of one RGBA
    // frame: 1920x1080 gives 1920 * 4 * 1080 = 8294400 bytes.
    gst_buffer_pool_config_set_params(config, caps, guint(info.size), 2, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_caps_unref(caps);
    // set_config takes over the config structure, so it is not freed here, and it has to come
    // before activation, as an active pool refuses a new config.
    return gst_buffer_pool_set_config(elements.sourcePool, config) && gst_buffer_pool_set_active(elements.sourcePool, TRUE);
}

void ProgramGpuOutput::Impl::applyMonitorSize(QSize size)
{
    if (size == monitorSize)
        return;
    // Stored even when there is no pipeline yet, since buildPipeline() writes monitorSize into its
    // description.
    monitorSize = size;
    if (!elements.monitorCapsFilter)
        return; // the pipeline is built with it
    // The scaler renegotiates on its next frame; the program branch is not touched.
    GstCaps* caps = monitorCaps(size);
    // The property keeps its own reference to the caps, so ours is dropped right after.
    g_object_set(elements.monitorCapsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // An unchanged picture would send the scaler no frame to renegotiate on. The request is stored
    // before the wake, so the look that the wake causes finds it in pictureChanged().
    changes.redrawRequested.store(true);
    wakeTicks();
}

// An asynchronous state change is the normal case and not an error. The loop polls without
// blocking, and a failure reported on the way ends it at once instead of after the full 5 s.
bool ProgramGpuOutput::Impl::waitForPlaying()
{
    if (gst_element_set_state(elements.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStateWaitMs);
    while (Clock::now() < deadline) {
        GstState state = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(elements.pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE)
            return false;
        if (state == GST_STATE_PLAYING)
            return true;
        QThread::msleep(10);
    }
    return false;
}

// Needs both counters above zero: a frame drawn by the compositor does not count until the
// presenter has shown one too. Every failing exit calls failStart(), so the output is already
// being torn down when this returns false.
bool ProgramGpuOutput::Impl::waitForFirstPresent()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStateWaitMs);
    for (;;) {
        if (Clock::now() >= deadline)
            return failStart("Program GPU output timed out before its first Fullscreen present");
        if (rendererFailed.load() || presenter.failed())
            return failStart(nullptr);
        // A true result from the drain is treated as a fatal start error.
        if (drainBusMessages(nullptr))
            return failStart(nullptr);
        if (renderedFrames.load() > 0 && presenter.presentedFrames() > 0)
            return true;
        QThread::msleep(10);
    }
}

// May run more than once: stop() calls it again after a failed attempt. The layers are then asked
// again, while the pipeline callbacks are removed only the first time. Returns false as long as
// any layer has not let go.
bool ProgramGpuOutput::Impl::detachCallbacks()
{
    setMix(mix.deckMixLock, mix.deckMix, -1, 0.f, -1, 0.f);
    started.store(false);
    stopping.store(true);
    // Joins the tick thread, so from here on no tick pushes a frame or touches the source and its
    // pool.
    stopTicks();
    {
        std::lock_guard lock(mix.dskMixLock);
        mix.dskMix = LayerMix{};
    }
    bool released = true;
    // detach() stands left of && so that it runs for all four layers. If the first returns false,
    // released turns false but the other three are still detached.
    for (CompositorLayer* layer : {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]})
        released = layer->detach(true, 0) && released;
    // These callbacks all carry this object as their data, so they go before the pipeline is shut
    // down and its references are released. Clearing each id keeps it from being removed twice.
    if (!callbacksDetached) {
        callbacksDetached = true;
        if (elements.bus && elements.syncHandlerInstalled) {
            gst_bus_set_sync_handler(elements.bus, nullptr, nullptr, nullptr);
            elements.syncHandlerInstalled = false;
        }
        if (elements.monitorPad && elements.probeId) {
            gst_pad_remove_probe(elements.monitorPad, elements.probeId);
            elements.probeId = 0;
        }
        if (elements.overlay && elements.drawHandlerId) {
            g_signal_handler_disconnect(elements.overlay, elements.drawHandlerId);
            elements.drawHandlerId = 0;
        }
        if (elements.overlayPad && elements.frameLeftProbeId) {
            gst_pad_remove_probe(elements.overlayPad, elements.frameLeftProbeId);
            elements.frameLeftProbeId = 0;
        }
    }
    return released;
}

// Returns false, with nothing released yet, when a layer will not detach or the pipeline does not
// reach NULL; stopped then stays false and the call can be repeated. Once it has succeeded,
// further calls return true at once.
bool ProgramGpuOutput::Impl::stop()
{
    if (stopped)
        return true;
    if (!detachCallbacks())
        return false;
    // Until NULL is reached, streaming threads may still use the pads, buffers and GL objects
    // released below.
    if (!waitForNullState(elements.pipeline, "Program GPU output"))
        return false;
    kelmar::restoreVideoThread(sourceThread);
    if (elements.sourcePool) {
        // Deactivating first makes the pool free its idle buffers, and those still out are freed
        // as they come back.
        gst_buffer_pool_set_active(elements.sourcePool, FALSE);
        gst_object_unref(elements.sourcePool);
        elements.sourcePool = nullptr;
    }
    presenter.stop();
    leftovers.drain(); // what the layers let go of goes before the device
    releaseRenderResources(resources);
    // Frames kept by the layers may hold GL memory, so they are dropped while the device still
    // exists.
    for (CompositorLayer& layer : deckLayers)
        layer.dropFrame();
    for (CompositorLayer& layer : dskLayers)
        layer.dropFrame();
    // Takes the pointer by reference and clears it, so a field that was never filled is skipped
    // and none is released twice.
    auto release = [](auto*& object) {
        if (object)
            gst_object_unref(object);
        object = nullptr;
    };
    release(elements.monitorPad);
    release(elements.overlayPad);
    release(elements.bus);
    release(elements.monitorSink);
    release(elements.monitorCapsFilter);
    release(elements.clockSink);
    release(elements.monitorQueue);
    release(elements.overlay);
    release(elements.source);
    // Goes after the references to its elements, pads and bus; each of those was counted
    // separately and had to be given back as well.
    release(elements.pipeline);
    release(uploadContext);
    // Last of all, since the source pool and the upload context above were made from this device.
    device.reset();
    stopped = true;
    return true;
}

} // namespace kelmar
