/*
 * Builds and takes apart a GStreamer playbin with its own video and audio branches, and holds the
 * calls that read or adjust them. build() makes the video bin, then the audio bin, and marks the
 * player available once both are in place. Two pad probes and a bus handler can run on GStreamer's
 * threads: they thin the preview frames, copy sound to the PFL feed and hand the sink its window.
 * They work on state the player owns, so detachProbes() cuts them off before releaseGraph() gives
 * the graph back, which happens only once the release is confirmed.
 */
#include "edit/editplayer_p.h"

#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/threebandequalizer.h"
#include "playout/outputhost.h"
#include "runtime/decoderthreads.h"
#include "videooutput/capturesinkframe.h"

#include <QDebug>
#include <QGuiApplication>

#include <gst/video/video.h>

#include <cmath>

namespace kelmar {

namespace {

constexpr GstClockTime kPreviewFrameNs = 33333333; // about 30 frames per second

// The first level meters the sound before equaliser, delay and volume, the second after them;
// 20,000,000 ns gives a reading every 20 ms. The element names are the keys by which the code
// below finds the elements again, so both must change together.
constexpr char kAudioBin[] =
    "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
    "level name=edit-input-audio-level post-messages=true interval=20000000 ! "
    "kelmaraudioeffects name=edit-nominal-effects slot=edit ! kelmaraudiodelay name=edit-nominal-delay ! "
    "volume name=edit-nominal-audio-volume ! level name=edit-audio-level post-messages=true interval=20000000 ! "
    "fakesink name=edit-audio-output sync=true qos=false enable-last-sample=false";

// Returns a new reference that the caller must release, or null when the bin or the child is
// missing.
GstElement* childByName(GstElement* bin, const char* name)
{
    return bin ? gst_bin_get_by_name(GST_BIN(bin), name) : nullptr;
}

// Sinks differ in their properties, and setting one that a sink lacks makes GLib print a warning.
// The value is TRUE, so this fits boolean properties.
void setIfPresent(GstElement* element, const char* property)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, TRUE, nullptr);
}

// The preview takes one frame per 33 ms of running time; a discontinuity or a new segment shows the
// next frame at once.
GstPadProbeReturn videoFrameGate(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* d = static_cast<EditPlayer::Impl*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START || GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
            d->resetVideoGate();
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_TIME) {
                gst_segment_copy_into(segment, &d->videoSegment);
                d->lastVideoRunningTime = GST_CLOCK_TIME_NONE;
            } else {
                d->resetVideoGate();
            }
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        d->lastVideoRunningTime = GST_CLOCK_TIME_NONE;
    const GstClockTime time = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return GST_PAD_PROBE_OK;
    // Running time takes the playback rate into account: at rate 2, frames 40 ms apart in the file
    // are 20 ms apart here. A frame without a usable time passes ungated.
    const GstClockTime running = gst_segment_to_running_time(&d->videoSegment, GST_FORMAT_TIME, time);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return GST_PAD_PROBE_OK;
    // At 50 frames per second the frame at 0 passes, the one at 20 ms is dropped and the one at 40
    // ms passes. The test for a running time before the last one also keeps the unsigned
    // subtraction from wrapping.
    if (GST_CLOCK_TIME_IS_VALID(d->lastVideoRunningTime) && running >= d->lastVideoRunningTime &&
        running - d->lastVideoRunningTime < kPreviewFrameNs)
        return GST_PAD_PROBE_DROP;
    d->lastVideoRunningTime = running;
    return GST_PAD_PROBE_OK;
}

// Called in the thread that posts the message, which lets the sink get its window before it would
// open its own. A handler that returns GST_BUS_DROP has to release the message itself, hence the
// unref.
GstBusSyncReply windowRequest(GstBus*, GstMessage* message, gpointer data)
{
    auto* d = static_cast<EditPlayer::Impl*>(data);
    if (!gst_is_video_overlay_prepare_window_handle_message(message))
        return GST_BUS_PASS;
    if (GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)) && d->windowHandle)
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), d->windowHandle);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

// Rounds to nanoseconds first and then to the nearest millisecond: 25/1 gives 40, and 30000/1001
// gives 33,366,667 ns and so 33. Very high rates are held at 1 ms.
qint64 frameDurationMsForRate(int num, int den)
{
    if (num <= 0 || den <= 0)
        return 33;
    const guint64 ns = gst_util_uint64_scale_round(GST_SECOND, guint64(den), guint64(num));
    return std::max<qint64>(1, qint64((ns + 500000) / 1000000));
}

// Works on frame numbers so that repeated steps do not drift. At 30000/1001, one step from 34 ms
// goes from frame 1 to frame 2, whose start at 66.73 ms is rounded up to 67; 66 would still fall
// in frame 1. Steps back stop at 0.
qint64 steppedPositionMsForRate(qint64 timeMs, int frames, int num, int den)
{
    if (num <= 0 || den <= 0)
        return std::max<qint64>(timeMs + 33 * qint64(frames), 0);
    const double index = std::round(double(std::max<qint64>(timeMs, 0)) * num / (den * 1000.0));
    const double target = std::max(index + frames, 0.0);
    return qint64(std::ceil(target * 1000.0 * den / num));
}

void EditPlayer::Impl::resetVideoGate()
{
    gst_segment_init(&videoSegment, GST_FORMAT_TIME);
    lastVideoRunningTime = GST_CLOCK_TIME_NONE;
}

// Returns a floating bin, or null with the members it set cleared again. On success videoSink and
// videoProbePad each hold a reference that releaseGraph() gives back.
GstElement* EditPlayer::Impl::buildVideoBin(const QString& videoSinkFactory)
{
    // No D3D11 here: the fallback form, with the window sink of the platform.
    QString sink = videoSinkFactory;
    if (sink.isEmpty())
        sink = QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("glimagesink")
                                                                        : QStringLiteral("fakesink");
    // The queue never drops: a leaking queue lets the decoder run ahead of the clock, and the sink
    // then waits on, and paused shows, a frame seconds past the position. A late frame is the sink's
    // to drop (qos), which also tells the decoder to skip.
    const QByteArray description =
        "queue name=edit-video-input max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=no ! "
        "videoscale add-borders=true ! video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1 ! " +
        sink.toUtf8() + " name=edit-video-sink";
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    if (error) {
        qWarning().noquote() << "Failed to create EDIT video output:" << error->message;
        g_error_free(error);
    }
    if (!bin)
        return nullptr;
    videoSink = childByName(bin, "edit-video-sink");
    GstElement* input = childByName(bin, "edit-video-input");
    // The gate sits on the queue's output, ahead of the scaler, so dropped frames cost no scaling,
    // and videoRate() reads the frame rate from the caps of this same pad.
    videoProbePad = input ? gst_element_get_static_pad(input, "src") : nullptr;
    if (input)
        gst_object_unref(input);
    if (videoProbePad)
        videoProbeId = gst_pad_add_probe(
            videoProbePad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            videoFrameGate, this, nullptr);
    if (!videoSink || !videoProbeId) {
        if (videoSink)
            gst_object_unref(videoSink);
        if (videoProbePad)
            gst_object_unref(videoProbePad);
        videoSink = nullptr;
        videoProbePad = nullptr;
        // The bin is still floating; taking the reference and dropping it frees it.
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // Frame capture needs the last sample, and sync holds the sink to the clock, which a fakesink
    // ignores by default.
    for (const char* property : {"force-aspect-ratio", "enable-last-sample", "sync", "qos", "external-window-only"})
        setIfPresent(videoSink, property);
    if (GST_IS_VIDEO_OVERLAY(videoSink)) {
        // The sink's own window over the monitor must let the pointer through: the wheel over the
        // picture steps frames, and only the panel below can tell.
        gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(videoSink), FALSE);
        if (windowHandle)
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(videoSink), windowHandle);
    }
    return bin;
}

GstElement* EditPlayer::Impl::buildAudioBin()
{
    // The description names both elements, so they must be registered before it is parsed.
    if (!registerAudioDelayElement() || !registerAudioEffectsElement())
        return nullptr;
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(kAudioBin, TRUE, &error);
    if (error) {
        qWarning().noquote() << "Failed to create EDIT audio output:" << error->message;
        g_error_free(error);
    }
    if (!bin)
        return nullptr;
    inputLevel = childByName(bin, "edit-input-audio-level");
    nominalVolume = childByName(bin, "edit-nominal-audio-volume");
    if (nominalVolume && feed->isMapped()) {
        // The volume's input pad carries the sound after equaliser and delay but before the item's
        // level, so a volume of 0 does not silence the PFL copy.
        pflProbePad = gst_element_get_static_pad(nominalVolume, "sink");
        pflProbeState = new PflProbeState(feed, playbin);
        pflProbeState->writing.store(false);
        // Flush events need their own flag, as the downstream one leaves them out. Removing the
        // probe leads to the notification that deletes the state, so the pointer must not be used
        // after that.
        pflProbeId = gst_pad_add_probe(
            pflProbePad,
            GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                            GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            &EditPflFeed::pushSamples, pflProbeState, [](gpointer state) { delete static_cast<PflProbeState*>(state); });
    }
    outputLevel = childByName(bin, "edit-audio-level");
    if (!inputLevel || !nominalVolume || !outputLevel) {
        for (GstElement** element : {&inputLevel, &nominalVolume, &outputLevel}) {
            if (*element)
                gst_object_unref(*element);
            *element = nullptr;
        }
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    return bin;
}

// An early return leaves available false, so load() refuses and ready() stays false; what was made
// so far is kept in the members for the destructor to release.
void EditPlayer::Impl::build(const QString& videoSinkFactory)
{
    feed = std::make_shared<EditPflFeed>();
    resetVideoGate();
    if (videoHost)
        windowHandle = guintptr(videoHost->createOutputWindow(QStringLiteral("edit-video-output")));
    playbin = gst_element_factory_make("playbin", "edit-player");
    if (!playbin)
        return;
    gst_object_ref_sink(playbin);
    kelmar::capDecoderThreads(playbin);
    GstElement* video = buildVideoBin(videoSinkFactory);
    GstElement* audio = video ? buildAudioBin() : nullptr;
    if (!video || !audio) {
        // Without the audio bin the video bin has not been given to playbin yet, so it is freed
        // here.
        if (video)
            gst_object_unref(gst_object_ref_sink(video));
        return;
    }
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    flags &= ~guint(0x78C); // no text, visualisation, download, buffering, deinterlace, soft colour balance
    g_object_set(playbin, "flags", flags, "video-sink", video, "audio-sink", audio, nullptr);
    bus = gst_element_get_bus(playbin);
    if (!bus || !inputLevel || !nominalVolume || !outputLevel)
        return;
    gst_bus_set_sync_handler(bus, windowRequest, this, nullptr);
    available = true;
}

void EditPlayer::Impl::handleLevelMessage(GstMessage* message)
{
    // A reading still queued from before a pause would otherwise refill the meters that
    // resetLevels() has cleared. Fast playback clears the flag too.
    if (!playing)
        return;
    const bool input = GST_MESSAGE_SRC(message) == GST_OBJECT(inputLevel);
    if (!input && GST_MESSAGE_SRC(message) != GST_OBJECT(outputLevel))
        return;
    LevelReading reading;
    if (!readLevelMessage(message, &reading))
        return;
    (input ? inputLevels : outputLevels) = reading;
}

// Runs once. The PFL state goes with its probe, so the pointer is cleared for markPflSource(),
// which tests it. The video pad is kept for releaseGraph().
void EditPlayer::Impl::detachProbes()
{
    if (probesDetached)
        return;
    probesDetached = true;
    if (pflProbePad) {
        if (pflProbeId)
            gst_pad_remove_probe(pflProbePad, pflProbeId);
        gst_object_unref(pflProbePad);
        pflProbePad = nullptr;
        pflProbeId = 0;
        pflProbeState = nullptr;
    }
    if (bus)
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    if (videoProbePad && videoProbeId) {
        gst_pad_remove_probe(videoProbePad, videoProbeId);
        videoProbeId = 0;
    }
}

// False before caps are negotiated and for a variable rate, which caps give as 0/1. The outputs
// are then left as they were, and steppedPositionMs() relies on that for its zeros.
bool EditPlayer::Impl::videoRate(int* num, int* den) const
{
    if (!ready() || !videoProbePad)
        return false;
    GstCaps* caps = gst_pad_get_current_caps(videoProbePad);
    if (!caps)
        return false;
    GstVideoInfo info;
    const bool ok = gst_video_info_from_caps(&info, caps) && info.fps_n > 0 && info.fps_d > 0;
    gst_caps_unref(caps);
    if (ok) {
        *num = info.fps_n;
        *den = info.fps_d;
    }
    return ok;
}

// An element must be in NULL when its last reference goes, so the destructor calls this only once
// the release is confirmed.
void EditPlayer::Impl::releaseGraph()
{
    for (GstElement** element : {&outputLevel, &nominalVolume, &inputLevel, &videoSink}) {
        if (*element)
            gst_object_unref(*element);
        *element = nullptr;
    }
    if (bus)
        gst_object_unref(bus);
    bus = nullptr;
    if (videoProbePad) {
        if (videoProbeId)
            gst_pad_remove_probe(videoProbePad, videoProbeId);
        gst_object_unref(videoProbePad);
        videoProbePad = nullptr;
    }
    if (playbin)
        gst_object_unref(playbin);
    playbin = nullptr;
}

EditPlayer::EditPlayer(ProgramOutputHost* videoHost, const QString& videoSinkFactory) : d(std::make_unique<Impl>())
{
    d->videoHost = videoHost;
    d->build(videoSinkFactory);
}

EditPlayer::~EditPlayer()
{
    // This does not wait for a stop still under way; one not confirmed by now leads to the branch
    // that keeps everything.
    confirmRelease();
    d->detachProbes();
    if (!d->releaseConfirmed) {
        // Its pipeline may still be running: everything it holds stays for the rest of the process.
        qWarning().noquote() << "Skipping unsafe EDIT backend release after shutdown could not be confirmed";
        d.abandon();
        return;
    }
    d->releaseGraph();
}

std::shared_ptr<EditPflFeed> EditPlayer::pflFeed() const
{
    return d->feed;
}

void EditPlayer::refreshVideoWindow()
{
    if (!d->videoHost || !d->windowHandle || d->shutDown || d->pendingStop)
        return;
    d->videoHost->raiseOutputWindow();
    if (d->videoSink && GST_IS_VIDEO_OVERLAY(d->videoSink)) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(d->videoSink), d->windowHandle);
        // In pause no new frame arrives to repaint the window, so the sink is told to draw its
        // last one again.
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(d->videoSink));
    }
}

LevelReading EditPlayer::inputLevels() const
{
    return d->inputLevels;
}

LevelReading EditPlayer::outputLevels() const
{
    return d->outputLevels;
}

// The gain is linear, so 1.0 leaves the sound as it is and 0.5 is about 6 dB less. NaN and
// infinity are refused as well as negative values.
bool EditPlayer::setNominalVolume(double gain)
{
    if (d->pendingStop || !d->nominalVolume || !std::isfinite(gain) || gain < 0.0)
        return false;
    g_object_set(d->nominalVolume, "volume", gain, nullptr);
    return true;
}

bool EditPlayer::setNominalEqualizer(double lowDb, double midDb, double highDb)
{
    if (d->pendingStop || !d->playbin || !std::isfinite(lowDb) || !std::isfinite(midDb) || !std::isfinite(highDb))
        return false;
    GstElement* audio = nullptr;
    // Reading the property gives a new reference to the audio bin, which has to be released again.
    g_object_get(d->playbin, "audio-sink", &audio, nullptr);
    GstElement* effects = childByName(audio, "edit-nominal-effects");
    if (audio)
        gst_object_unref(audio);
    if (!effects)
        return false;
    setEqualizerBandGains(effects, lowDb, midDb, highDb);
    gst_object_unref(effects);
    return true;
}

bool EditPlayer::setNominalDelayFrames(int frames)
{
    if (d->pendingStop || !d->playbin || frames < 0)
        return false;
    GstElement* audio = nullptr;
    g_object_get(d->playbin, "audio-sink", &audio, nullptr);
    const bool ok = setDelayFramesByName(audio, "edit-nominal-delay", unsigned(frames));
    if (audio)
        gst_object_unref(audio);
    return ok;
}

qint64 EditPlayer::frameDurationMs() const
{
    int num = 0;
    int den = 0;
    return d->videoRate(&num, &den) ? frameDurationMsForRate(num, den) : 33;
}

qint64 EditPlayer::steppedPositionMs(qint64 timeMs, int frames) const
{
    int num = 0;
    int den = 0;
    d->videoRate(&num, &den);
    return steppedPositionMsForRate(timeMs, frames, num, den);
}

// Returns an empty function while no settled picture can be captured: with nothing loaded, during
// a load or a stop, and after shutdown. The caller must test it, since calling an empty
// std::function throws.
std::function<QImage()> EditPlayer::captureFrame() const
{
    if (!d->mediaLoaded || d->pendingStop || d->preparation || !d->pendingPath.isEmpty() || d->shutDown)
        return {};
    return captureSinkFrame(d->videoSink);
}

} // namespace kelmar
