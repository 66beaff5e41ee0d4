/*
 * Connects the compositor's pipeline back to its owner through callbacks that GStreamer runs on
 * its own threads, and through two methods that report on the running output. The sync handler
 * answers what an element needs at once and lets other messages through to the bus, where errors
 * and warnings wait until drainBusMessages pops them. The pad probes act on the data flow itself,
 * one of them thinning out the monitor's frames. Each callback gets the Impl as its self pointer,
 * so the Impl must outlive the hooks.
 */
#include "videooutput/programgpuoutput_p.h"

#include "videooutput/videothreadpriority.h"

#include <QDebug>

#include <gst/video/videooverlay.h>

using namespace kelmar::gpuoutput;

namespace kelmar {

// Runs on the thread that posts the message, so a requesting element has its answer before its
// post returns. With GST_BUS_DROP the handler owns the message and must unref it; with
// GST_BUS_PASS it must not.
GstBusSyncReply ProgramGpuOutput::Impl::onBusSync(GstBus*, GstMessage* message, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    if (impl->device && impl->device->answerContextQuery(message)) {
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    // The handle has to be set inside this call, since a video sink left without one opens a
    // window of its own.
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
        // Events only inform the pacing and are passed on in every case; only buffers can be
        // dropped below.
        impl->monitorPacing.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || impl->monitorPacing.letThrough(buffer))
        return GST_PAD_PROBE_OK;
    // Frames are drawn only on a change: the monitor must still get the latest one.
    impl->changes.monitorFrameOwed.store(true);
    return GST_PAD_PROBE_DROP;
}

// Returns true only if an error was popped; warnings are just logged. It doesn't wait for
// messages, and popping with a filter discards queued messages of other types. Only the first
// error goes into errorText, and only if that is given and still empty.
bool ProgramGpuOutput::Impl::drainBusMessages(QString* errorText)
{
    if (!elements.bus)
        return false;
    bool sawError = false;
    while (GstMessage* message = gst_bus_pop_filtered(elements.bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        // The name belongs to the source object, which the message keeps alive, so the unref must
        // stay at the end of the loop.
        const gchar* source = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;
        const char* name = source ? source : "(NULL)";
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
            const char* text = error && error->message ? error->message : "unknown error";
            qWarning().noquote().nospace() << "Program GPU output ERROR from " << name << ": " << text;
            if (errorText && errorText->isEmpty())
                *errorText = QStringLiteral("Program GPU output ERROR from %1: %2")
                                 .arg(QString::fromUtf8(name), QString::fromUtf8(text));
            sawError = true;
        } else {
            gst_message_parse_warning(message, &error, &debug);
            qWarning().noquote().nospace() << "Program GPU output WARNING from " << name << ": "
                                           << (error && error->message ? error->message : "unknown warning");
        }
        if (debug)
            qWarning().noquote() << "  debug:" << debug;
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
    }
    return sawError;
}

// Turns running totals into rates over the time since the last log. A call before 5 seconds have
// passed changes nothing, so the interval keeps growing until one is logged: 300 more frames over
// 6 seconds give 50.
void ProgramGpuOutput::Impl::logProgramFps()
{
    const std::int64_t now = nowNs();
    const double interval = double(now - fps.time) / 1e9;
    if (interval < 5.0 || stopping.load())
        return;
    // The order here must match the indices used in the log line below.
    const std::uint64_t values[7] = {deckLayers[0].framesReceived(), deckLayers[1].framesReceived(),
                                     renderedFrames.load(),          presenter.consumedFrames(),
                                     presenter.presentedFrames(),    presenter.baseUpdates(),
                                     changes.unchangedFrames.load()};
    auto rate = [&](int i) { return double(values[i] - fps.previous[i]) / interval; };
    qInfo().noquote().nospace() << "PROGRAM_FPS interval=" << interval << " inputA=" << rate(0)
                                << " inputB=" << rate(1) << " render=" << rate(2) << " fresh=" << rate(3)
                                << " present=" << rate(4) << " baseUpdates=" << rate(5) << " unchanged=" << rate(6);
    std::copy(std::begin(values), std::end(values), fps.previous);
    fps.time = now;
}

} // namespace kelmar
