/*
 * Plays the downstream key on two reusable playbins and hands their frames to the GPU compositor.
 * A cue goes to the layer that is not displayed. There the previous source has to stop, the new
 * file is prepared and a first frame has to reach the compositor before the layer is Ready and can
 * be displayed by cut or cross-fade. Stops and preparations run asynchronously, so nothing moves
 * on unless the owner keeps calling advance, directly or through pollBuses, state or standbyState.
 * m_displayedLayer and m_cuedLayer hold the role of each layer, with -1 for none, and failures and
 * end of stream wait in a single event slot for takeEvent.
 */
#include "playout/dskplayback.h"

#include "playout/busmessages.h"
#include "playout/decksource.h"
#include "runtime/decoderthreads.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"
#include "videooutput/programpipeline.h"

#include <QDebug>

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

// These are bits of playbin's GstPlayFlags, which GStreamer offers in no public header, so their
// values are repeated here.
constexpr guint kPlayFlagVideo = 1 << 0;
constexpr guint kPlayFlagAudio = 1 << 1;
constexpr guint kPlayFlagText = 1 << 2;

// NaN fails both comparisons and would pass through unchanged, so it is tested by name and becomes
// 0. For example 1.4 gives 1, -0.2 gives 0 and 0.6 stays as it is.
float clamp01(float value)
{
    return value > 1.f ? 1.f : (value < 0.f || std::isnan(value) ? 0.f : value);
}

bool hasFactory(const char* name)
{
    // The lookup returns a reference that has to be given back. After that the pointer is compared
    // with null and not used again.
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory)
        gst_object_unref(factory);
    return factory != nullptr;
}

// Throws away what is queued, so that messages of an old source are not taken for those of the
// next one. Each popped message belongs to the caller and is released here.
void drainBus(GstBus* bus)
{
    if (!bus)
        return;
    while (GstMessage* message = gst_bus_pop(bus))
        gst_message_unref(message);
}

// Puts the layer number into an element name: "dsk-%1-player" with layer 1 becomes "dsk-1-player".
QByteArray layerName(const char* pattern, int layer)
{
    return QByteArray(pattern).replace("%1", QByteArray::number(layer));
}

} // namespace

DskPlayback::~DskPlayback()
{
    // Releasing elements that have not reached NULL could free them under running streaming
    // threads. Without confirmation the references are leaked on purpose.
    if (!ensureNullState()) {
        qWarning().noquote() << "Retaining DSK producer references after unconfirmed shutdown";
        return;
    }
    for (Layer& layer : m_layers) {
        // Each layer owns one reference to each of these three: the bus from gst_element_get_bus,
        // the sunk playbin and the appsink looked up by name. After a failed build some are null.
        for (GstObject* object : {GST_OBJECT(layer.bus), GST_OBJECT(layer.playbin), GST_OBJECT(layer.appSink)}) {
            if (object)
                gst_object_unref(object);
        }
    }
}

// Works at most once. A layer that already has a playbin makes the call fail, so a build that
// broke off halfway cannot be repeated on the same object. What it did create stays in m_layers
// until the destructor.
bool DskPlayback::buildPipelines()
{
    if (m_initialized || m_shuttingDown)
        return false;
    for (int layer = 0; layer < 2; ++layer) {
        if (m_layers[layer].playbin || !buildPipeline(layer))
            return false;
    }
    m_initialized = true;
    return true;
}

GstElement* DskPlayback::buildVideoAppSink(int layer)
{
    for (const char* factory : {"queue", "videoconvert", "glupload", "glcolorconvert", "appsink"}) {
        if (!hasFactory(factory)) {
            qWarning().noquote() << "Required GL DSK elements are unavailable";
            return nullptr;
        }
    }
    const QByteArray sinkName = layerName("dsk-%1-video-appsink", layer);
    // BGRA keeps the key's alpha into the compositor's GL memory.
    QString parseError;
    // The zero byte and time limits switch those limits off, so the queue is bounded by its two
    // buffers alone.
    GstElement* bin = parseProgramBin("queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! videoconvert ! "
                                      "video/x-raw,format=BGRA ! "
                                          + programLayerSinkDescription(QString::fromLatin1(sinkName)).toUtf8(),
                                      true, &parseError);
    if (!parseError.isEmpty())
        qWarning().noquote() << "Failed to create DSK GL appsink output:" << parseError;
    if (!bin)
        return nullptr;
    // Takes over the floating reference, so that the error paths below and buildPipeline can
    // release the bin with a plain unref.
    gst_object_ref_sink(bin);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), sinkName.constData());
    if (!sink || !GST_IS_APP_SINK(sink)) {
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(bin);
        return nullptr;
    }
    // Without this the appsink would hold back end of stream until its last buffers had been
    // pulled.
    g_object_set(sink, "wait-on-eos", FALSE, nullptr);
    keepProgramLayerOnTime(bin, sink);
    keepUpstreamFramesOutOfGlPool(bin);
    // The reference from gst_bin_get_by_name passes to the layer, and the destructor releases it.
    // The returned bin carries a reference of its own for the caller.
    m_layers[layer].appSink = sink;
    return bin;
}

// Builds one layer's playbin with the GL appsink as video sink and a fakesink as audio sink. On
// failure it releases only its local elements; the playbin and appsink already stored in the layer
// are left to the destructor.
bool DskPlayback::buildPipeline(int index)
{
    Layer& layer = m_layers[index];
    layer.playbin = gst_element_factory_make("playbin", layerName("dsk-%1-player", index).constData());
    if (layer.playbin) {
        gst_object_ref_sink(layer.playbin);
        capDecoderThreads(layer.playbin);
    }
    GstElement* video = buildVideoAppSink(index);
    GstElement* discard = gst_element_factory_make("fakesink", layerName("dsk-%1-audio-discard", index).constData());
    if (discard)
        gst_object_ref_sink(discard);
    if (!video || !layer.playbin || !discard) {
        for (GstElement* element : {video, discard}) {
            if (element)
                gst_object_unref(element);
        }
        return false;
    }
    // With sync off the sink does not wait for the clock, and with async off it takes no part in
    // preroll, so it cannot hold up the pipeline's state changes.
    g_object_set(discard, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    guint flags = 0;
    g_object_get(layer.playbin, "flags", &flags, nullptr);
    // Only the video, audio and text bits are touched; the other flags keep playbin's own
    // defaults.
    flags = (flags & ~(kPlayFlagAudio | kPlayFlagText)) | kPlayFlagVideo;
    g_object_set(layer.playbin, "flags", flags, "video-sink", video, "audio-sink", discard, "volume", 0.0, "mute",
                 TRUE, nullptr);
    // The playbin holds its own references to both sinks by now, so the local ones can go.
    gst_object_unref(video);
    gst_object_unref(discard);
    GstClock* clock = gst_system_clock_obtain();
    // Fixes the clock, so that the pipeline does not choose one from its elements.
    gst_pipeline_use_clock(GST_PIPELINE(layer.playbin), clock);
    gst_object_unref(clock);
    if (!enforceAudioIsolation(layer.playbin)) {
        qWarning().noquote() << "DSK audio isolation could not be enforced";
        return false;
    }
    layer.bus = gst_element_get_bus(layer.playbin);
    return layer.bus != nullptr;
}

// Sets the silent state again and then reads it back, so the answer rests on what the playbin
// reports. It needs the audio flag off, volume 0, mute on and a fakesink as audio sink.
// startLayerSource repeats the check before each new source, because the playbin is reused.
bool DskPlayback::enforceAudioIsolation(GstElement* playbin)
{
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    flags = (flags & ~(kPlayFlagAudio | kPlayFlagText)) | kPlayFlagVideo;
    g_object_set(playbin, "flags", flags, "volume", 0.0, "mute", TRUE, nullptr);
    // These starting values fail the final test, so a property that is not read back counts as not
    // isolated.
    gdouble volume = -1;
    gboolean mute = FALSE;
    GstElement* audioSink = nullptr;
    g_object_get(playbin, "flags", &flags, "volume", &volume, "mute", &mute, "audio-sink", &audioSink, nullptr);
    bool fake = false;
    // Reading audio-sink hands out a new reference, which is released here. The factory is only
    // borrowed.
    if (audioSink) {
        GstElementFactory* factory = gst_element_get_factory(audioSink);
        fake = factory && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0;
        gst_object_unref(audioSink);
    }
    return !(flags & kPlayFlagAudio) && volume == 0.0 && mute && fake;
}

GstElement* DskPlayback::playbin(int layer) const
{
    return validLayer(layer) ? m_layers[layer].playbin : nullptr;
}

GstElement* DskPlayback::appSink(int layer) const
{
    return validLayer(layer) ? m_layers[layer].appSink : nullptr;
}

// Starts loading a file into the free layer, and a true answer means accepted, not ready. It
// replaces an earlier cue, but is refused during a cross-fade, when both layers are in the
// picture. A negative outMs means no Out point; otherwise it must lie after inMs, so 2000 to 2000
// is refused and reported as StandbyFailed.
bool DskPlayback::cue(const QString& path, qint64 inMs, qint64 outMs)
{
    if (!operable() || path.isEmpty() || !m_gpuOutput)
        return false;
    if (inMs < 0 || (outMs >= 0 && outMs <= inMs)) {
        m_pendingEvent = StandbyFailed;
        m_eventMessage = QStringLiteral("The DSK In or Out point is invalid.");
        return false;
    }
    if (m_transitionActive || !cancelStandby())
        return false;
    // With layer 0 displayed the cue goes to layer 1. With layer 1 or nothing displayed it goes to
    // layer 0.
    const int free = m_displayedLayer == 0 ? 1 : 0;
    m_cuedLayer = free;
    if (!resetLayer(free))
        return false;
    Layer& layer = m_layers[free];
    // These fields are set after resetLayer, because that call clears the path and puts the In and
    // Out points back to 0 and -1. The deadline starts here, so the time the old source takes to
    // stop counts against this cue.
    layer.pendingPath = path;
    layer.mediaOffline = false;
    layer.preparationDeadline = QDeadlineTimer(m_timeoutMs, Qt::CoarseTimer);
    layer.inMs = inMs;
    layer.outMs = outMs;
    layer.state = DskLayerState::Preparing;
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    // A layer that has no stop pending starts its source within this call. Otherwise the path
    // waits in pendingPath for a later advance.
    advance();
    return layer.state != DskLayerState::Failed;
}

// Looks at each layer's stop without blocking. Once a stop is confirmed the layer is free again
// and a waiting path is started. During shutdown no new source is started.
void DskPlayback::serviceLayerStops()
{
    for (int index = 0; index < 2; ++index) {
        Layer& layer = m_layers[index];
        if (!layer.pendingStop) {
            if (!m_shuttingDown && !layer.pendingPath.isEmpty())
                startLayerSource(index);
        } else if (layer.pendingStop->isConfirmed()) {
            layer.pendingStop.reset();
            // resetLayer cleared this layer when the stop began, but a frame can have arrived
            // while the pipeline was still stopping.
            if (m_gpuOutput)
                m_gpuOutput->clearDskLayer(index);
            if (!m_shuttingDown && !layer.pendingPath.isEmpty())
                startLayerSource(index);
        } else if (layer.pendingStop->isFinished()) {
            // Held for good: the layer can never be cued again.
            layer.pendingPath.clear();
            if (layer.state != DskLayerState::Failed)
                failLayer(index, QStringLiteral("Could not stop the DSK pipeline."), true);
        } else if (!layer.pendingPath.isEmpty() && layer.preparationDeadline.hasExpired()) {
            // Only the cue fails here. The stop stays pending, and when it is confirmed later the
            // layer can be used again.
            layer.pendingPath.clear();
            failLayer(index, QStringLiteral("The previous DSK source is still stopping."), true);
        }
    }
}

// Moves the waiting path into a running preparation. The order matters: isolation is confirmed and
// old messages and frames are removed before the new source can produce its own.
void DskPlayback::startLayerSource(int index)
{
    Layer& layer = m_layers[index];
    const QString path = layer.pendingPath;
    layer.pendingPath.clear();
    layer.preparingPath = path;
    if (!enforceAudioIsolation(layer.playbin)) {
        failLayer(index, QStringLiteral("DSK audio isolation could not be enforced."), true);
        return;
    }
    drainBus(layer.bus);
    if (m_gpuOutput)
        m_gpuOutput->clearDskLayer(index);
    layer.stillImage = false;
    layer.errorText.clear();
    layer.state = DskLayerState::Preparing;
    // The preparation gets what is left of the cue's deadline. With 10000 ms allowed and 3000 ms
    // spent on the old stop, it receives 7000 ms.
    const qint64 left = layer.preparationDeadline.remainingTime();
    layer.preparation = AsyncFilePreparation::start(
        layer.playbin, AsyncFilePreparation::Request{path, layer.inMs, layer.outMs, 1.0, true},
        int(std::max<qint64>(0, left)));
}

// The state machine's single step, cheap enough to be polled. It settles stops first, then a
// failed GPU draw, then the cued layer's preparation, and it returns at once while that is still
// running.
void DskPlayback::advance()
{
    serviceLayerStops();
    if (m_gpuOutput && m_gpuOutput->takeDskDrawFailure()) {
        const QString text = QStringLiteral("GPU composition of the DSK frame failed. Base video will continue.");
        // A draw failure names no layer here, so it is charged to the displayed layer if there is
        // one and otherwise to the cue. The displayed playbin is paused, since its picture is
        // taken away.
        if (validLayer(m_displayedLayer)) {
            gst_element_set_state(m_layers[m_displayedLayer].playbin, GST_STATE_PAUSED);
            failLayer(m_displayedLayer, text, false);
        } else if (validLayer(m_cuedLayer)) {
            failLayer(m_cuedLayer, text, true);
        }
        return;
    }
    if (!validLayer(m_cuedLayer) || !m_gpuOutput)
        return;
    Layer& layer = m_layers[m_cuedLayer];
    if (layer.pendingStop || !layer.pendingPath.isEmpty() || layer.state != DskLayerState::Preparing || !layer.preparation)
        return;
    const int status = layer.preparation->status();
    if (status == AsyncFilePreparation::Running)
        return;
    if (status == AsyncFilePreparation::Prepared) {
        if (!layer.preparation->result().hasVideo) {
            failLayer(m_cuedLayer, QStringLiteral("No playable video stream was found in the DSK item."), true);
            return;
        }
        layer.stillImage = layer.preparation->result().isStillImage;
        // A still has no time range, so In and Out points given to cue are dropped.
        if (layer.stillImage) {
            layer.inMs = 0;
            layer.outMs = -1;
        }
        // A finished preparation is not enough: display refuses a layer without a frame in the
        // compositor, so Ready waits for that too. Dropping the preparation opens the layer to bus
        // polling, which skips layers that still hold one.
        if (m_gpuOutput->dskLayerHasFrame(m_cuedLayer)) {
            layer.preparation.reset();
            layer.state = DskLayerState::Ready;
        } else if (layer.preparationDeadline.hasExpired()) {
            failLayer(m_cuedLayer, QStringLiteral("No DSK frame arrived before the preparation deadline."), true);
        }
        return;
    }
    const bool timedOut = status == AsyncFilePreparation::MediaOffline;
    // This status alone does not prove that the file is gone. Only a missing file counts as
    // offline; a file that is there gets the message about slow preparation.
    layer.mediaOffline = timedOut && preparationFileIsMissing(layer.preparingPath);
    QString text;
    if (layer.mediaOffline)
        text = mediaOfflineMessage();
    else if (timedOut)
        text = slowPreparationMessage(layer.preparingPath);
    else if (layer.preparation->isFinished())
        text = layer.preparation->result().message;
    else
        text = QStringLiteral("Media preparation was cancelled.");
    failLayer(m_cuedLayer, text, true);
}

// The displayed layer hides the cue: while one is on air, the cue's progress shows only in
// standbyState. Anything but Failed on the displayed layer is reported as OnAir.
DskLayerState DskPlayback::state()
{
    advance();
    if (validLayer(m_displayedLayer))
        return m_layers[m_displayedLayer].state == DskLayerState::Failed ? DskLayerState::Failed : DskLayerState::OnAir;
    return validLayer(m_cuedLayer) ? m_layers[m_cuedLayer].state : DskLayerState::Idle;
}

DskLayerState DskPlayback::standbyState()
{
    advance();
    return validLayer(m_cuedLayer) ? m_layers[m_cuedLayer].state : DskLayerState::Idle;
}

// Puts the Ready cue on air, by a cut or as the start of a cross-fade at progress 0. The roles
// change before the mix is applied, because applyMix reads them.
bool DskPlayback::display(bool play, bool transition, float level)
{
    if (!operable() || !m_gpuOutput || !validLayer(m_cuedLayer) || m_layers[m_cuedLayer].state != DskLayerState::Ready
        || !m_gpuOutput->dskLayerHasFrame(m_cuedLayer))
        return false;
    const int cued = m_cuedLayer;
    Layer& layer = m_layers[cued];
    // A still, or a cue shown with play false, gets no state change here. When playing fails, the
    // roles are untouched and the displayed layer stays on air.
    if (!layer.stillImage && play && gst_element_set_state(layer.playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failLayer(cued, QStringLiteral("Could not play the DSK media."), true);
        return false;
    }
    const int previous = m_displayedLayer;
    m_cuedLayer = -1;
    m_displayedLayer = cued;
    layer.state = DskLayerState::OnAir;
    layer.errorText.clear();
    layer.playing = play;
    if (transition && validLayer(previous) && previous != cued) {
        m_transitionActive = true;
        m_transitionInLayer = cued;
        m_transitionOutLayer = previous;
        m_transitionProgress = 0.f;
        // The old level has to be saved before m_level takes the new one, since the outgoing layer
        // fades from the level it was shown at.
        m_outgoingLevel = m_level;
    } else {
        m_transitionInLayer = m_transitionOutLayer = -1;
        m_transitionProgress = 1.f;
        m_outgoingLevel = 0.f;
    }
    m_level = clamp01(level);
    if (!applyMix()) {
        gst_element_set_state(layer.playbin, GST_STATE_PAUSED);
        failLayer(cued, QStringLiteral("Could not display the DSK GPU frame."), false);
        return false;
    }
    // After a cut the old layer is stopped only once the new mix is in place. In a cross-fade it
    // is still visible, so setTransitionProgress resets it at the end.
    if (!m_transitionActive && validLayer(previous) && previous != cued)
        resetLayer(previous);
    return true;
}

bool DskPlayback::applyMix()
{
    if (!m_gpuOutput)
        return false;
    // Each layer's weight is its share of the fade times its own level. At progress 0.25, with a
    // new level of 0.8 and an old one of 1.0, the incoming layer gets 0.2 and the outgoing one
    // 0.75.
    if (m_transitionActive)
        return m_gpuOutput->setDskMix(m_transitionInLayer, m_transitionProgress * m_level, m_transitionOutLayer,
                                      (1.f - m_transitionProgress) * m_outgoingLevel);
    return m_gpuOutput->setDskMix(m_displayedLayer, validLayer(m_displayedLayer) ? m_level : 0.f, -1, 0.f);
}

// The owner drives the fade by calling this with rising values. On reaching 1 the fade ends and
// the outgoing layer is stopped and freed for the next cue.
bool DskPlayback::setTransitionProgress(float progress)
{
    if (!operable() || !m_transitionActive)
        return false;
    m_transitionProgress = clamp01(progress);
    if (!applyMix())
        return false;
    // At 1 the mix just applied already equals that of a single layer at m_level, so ending the
    // fade needs no second applyMix.
    if (m_transitionProgress < 1.f)
        return true;
    const int out = m_transitionOutLayer;
    m_transitionInLayer = m_transitionOutLayer = -1;
    m_transitionActive = false;
    m_outgoingLevel = 0.f;
    resetLayer(out);
    return true;
}

bool DskPlayback::setLevel(float level)
{
    if (!operable() || !validLayer(m_displayedLayer))
        return false;
    // During a cross-fade this changes the incoming layer only; the outgoing one keeps
    // m_outgoingLevel.
    m_level = clamp01(level);
    return applyMix();
}

// Takes the picture away first and then stops both layers. If a stop is refused the answer is
// false and the layer roles are kept, so the call can be repeated.
bool DskPlayback::turnOff()
{
    if ((m_refusals & RefuseTurnOff) || !operable() || !m_gpuOutput || !m_gpuOutput->setDskMix(-1, 0.f, -1, 0.f))
        return false;
    // Both results are stored before they are tested, so a refusal from layer 0 does not leave
    // layer 1 running.
    const bool first = resetLayer(0);
    const bool second = resetLayer(1);
    if (!first || !second)
        return false;
    m_displayedLayer = m_cuedLayer = -1;
    m_transitionActive = false;
    m_transitionInLayer = m_transitionOutLayer = -1;
    m_transitionProgress = 1.f;
    m_outgoingLevel = 0.f;
    m_level = 0.f;
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    return true;
}

bool DskPlayback::cancelStandby()
{
    if (!operable() || !m_gpuOutput)
        return false;
    // Having no cue counts as success, which lets cue call this every time.
    if (!validLayer(m_cuedLayer))
        return true;
    const int cued = m_cuedLayer;
    m_cuedLayer = -1;
    return resetLayer(cued);
}

bool DskPlayback::setLayerState(int index, GstState state)
{
    // An asynchronous change also counts as success, so the pipeline may still be on its way to
    // the state on return.
    return gst_element_set_state(m_layers[index].playbin, state) != GST_STATE_CHANGE_FAILURE;
}

bool DskPlayback::pause()
{
    if ((m_refusals & RefusePause) || !operable() || !validLayer(m_displayedLayer)
        || m_layers[m_displayedLayer].state != DskLayerState::OnAir)
        return false;
    Layer& layer = m_layers[m_displayedLayer];
    if (!setLayerState(m_displayedLayer, GST_STATE_PAUSED)) {
        failLayer(m_displayedLayer, QStringLiteral("Could not pause the DSK media."), false);
        return false;
    }
    layer.playing = false;
    return true;
}

bool DskPlayback::play()
{
    if (!operable() || !validLayer(m_displayedLayer) || m_layers[m_displayedLayer].state != DskLayerState::OnAir)
        return false;
    Layer& layer = m_layers[m_displayedLayer];
    if (layer.playing)
        return true;
    // A still needs no running pipeline, so for it only the playing flag changes.
    if (!layer.stillImage && !setLayerState(m_displayedLayer, GST_STATE_PLAYING)) {
        failLayer(m_displayedLayer, QStringLiteral("Could not play the DSK media."), false);
        return false;
    }
    layer.playing = true;
    return true;
}

bool DskPlayback::returnToInPoint(bool play)
{
    if (!operable() || !validLayer(m_displayedLayer))
        return false;
    // Reads messages from before the seek, so that an old end of stream is not taken for the end
    // of the new run. This can also fail the layer, hence the second check.
    pollBuses();
    if (!validLayer(m_displayedLayer) || m_layers[m_displayedLayer].state != DskLayerState::OnAir)
        return false;
    const int index = m_displayedLayer;
    Layer& layer = m_layers[index];
    if (layer.stillImage) {
        layer.playing = play;
        return true;
    }
    if (!seekLayer(index)) {
        failLayer(index, QStringLiteral("Could not return the DSK media to its In point."), false);
        return false;
    }
    if (!setLayerState(index, play ? GST_STATE_PLAYING : GST_STATE_PAUSED)) {
        failLayer(index,
                  play ? QStringLiteral("Could not start repeated DSK playback.")
                       : QStringLiteral("Could not stop the DSK media at its In point."),
                  false);
        return false;
    }
    // The end that has just been read belongs to the run being replaced, so the owner must not
    // hear of it.
    if (m_pendingEvent == EndOfStream) {
        m_pendingEvent = NoEvent;
        m_eventMessage.clear();
    }
    layer.playing = play;
    return true;
}

bool DskPlayback::seekLayer(int index)
{
    const Layer& layer = m_layers[index];
    if (!layer.playbin || layer.preparation || layer.pendingStop)
        return false;
    // An outMs of -1 leaves the stop position as it is. Points are in milliseconds and GStreamer
    // counts nanoseconds, so 1500 becomes 1500000000.
    const bool bounded = layer.outMs >= 0;
    return gst_element_seek(layer.playbin, 1.0, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                            layer.inMs * qint64(GST_MSECOND), bounded ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                            bounded ? layer.outMs * qint64(GST_MSECOND) : qint64(-1));
}

void DskPlayback::pollBuses()
{
    advance();
    for (int index = 0; index < 2; ++index) {
        const Layer& layer = m_layers[index];
        // While a stop is pending its cleanup drains this same bus, so the messages are left
        // alone.
        if (layer.bus && !layer.pendingStop && !layer.preparation && layer.state != DskLayerState::Idle)
            pollLayerBus(index);
    }
    advance();
}

void DskPlayback::pollLayerBus(int index)
{
    Layer& layer = m_layers[index];
    while (GstMessage* message = gst_bus_pop(layer.bus)) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STATE_CHANGED:
            logStateChange(message);
            break;
        case GST_MESSAGE_EOS:
            // End of stream is news only for the layer on air. For a cue that is still preparing
            // it means that no usable frame came, and for other layers it is ignored.
            if (index == m_displayedLayer && layer.state == DskLayerState::OnAir) {
                layer.playing = false;
                m_pendingEvent = EndOfStream;
                m_eventMessage.clear();
            } else if (index == m_cuedLayer && layer.state == DskLayerState::Preparing) {
                failLayer(index, QStringLiteral("Could not retrieve video frames from the DSK media."), true);
            }
            break;
        case GST_MESSAGE_ERROR: {
            const BusError error = takeBusError(message);
            layer.mediaOffline = error.missingMedia;
            failLayer(index, error.text.isEmpty() ? QStringLiteral("Unknown DSK GStreamer error") : error.text,
                      index == m_cuedLayer);
            break;
        }
        default:
            break;
        }
        gst_message_unref(message);
    }
}

// Begins an asynchronous stop and returns the layer to Idle without waiting for it. True means
// that the stop was accepted or that none was needed; false means that the layer could not be
// stopped.
bool DskPlayback::resetLayer(int index)
{
    if (!validLayer(index))
        return true;
    Layer& layer = m_layers[index];
    // A path still waiting for an earlier stop is dropped, which cancels that cue even when no new
    // stop is needed.
    layer.pendingPath.clear();
    if (layer.pendingStop)
        return !layer.pendingStop->isFinished() || layer.pendingStop->isConfirmed();
    if (layer.state == DskLayerState::Idle)
        return true;
    if (m_gpuOutput)
        m_gpuOutput->clearDskLayer(index);
    std::function<void()> waiter = AsyncFilePreparation::retire(std::move(layer.preparation));
    layer.preparation.reset();
    GstElement* playbin = layer.playbin;
    GstBus* bus = layer.bus;
    // The cleanup captures the two raw pointers and nothing of the layer, whose fields go on
    // changing meanwhile. The destructor keeps the elements unless the stop is confirmed.
    layer.pendingStop = AsyncPipelineStop::start(
        playbin,
        [playbin, bus] {
            drainBus(bus);
            g_object_set(playbin, "video-filter", nullptr, "uri", nullptr, nullptr);
        },
        std::move(waiter));
    if (layer.pendingStop->isFinished() && !layer.pendingStop->isConfirmed()) {
        failLayer(index, QStringLiteral("Could not start the DSK stop worker."), true);
        return false;
    }
    layer.state = DskLayerState::Idle;
    layer.errorText.clear();
    layer.stillImage = false;
    layer.playing = false;
    layer.inMs = 0;
    layer.outMs = -1;
    return true;
}

// Marks the layer Failed, removes its picture and chooses the event. A failed cue leaves the mix
// alone, while a failure of the displayed layer empties it. The layer keeps its role, so state and
// lastError go on reporting the failure.
void DskPlayback::failLayer(int index, const QString& text, bool standby)
{
    Layer& layer = m_layers[index];
    layer.state = DskLayerState::Failed;
    layer.playing = false;
    layer.errorText = text;
    // If the layer being faded out fails, the fade is cut short and the incoming layer goes
    // straight to m_level. It is reported as StandbyFailed, because the displayed layer is still
    // good.
    const bool outgoing = !standby && index != m_displayedLayer && index == m_transitionOutLayer;
    if (m_gpuOutput) {
        m_gpuOutput->clearDskLayer(index);
        if (outgoing) {
            m_transitionActive = false;
            m_transitionInLayer = m_transitionOutLayer = -1;
            m_transitionProgress = 1.f;
            m_outgoingLevel = 0.f;
            applyMix();
            m_pendingEvent = StandbyFailed;
        } else if (standby) {
            m_pendingEvent = StandbyFailed;
        } else {
            // The whole DSK composition goes; the decks go on below it.
            m_gpuOutput->setDskMix(-1, 0.f, -1, 0.f);
            m_pendingEvent = DisplayedFailed;
        }
    } else {
        m_pendingEvent = standby || outgoing ? StandbyFailed : DisplayedFailed;
    }
    m_eventMessage = text;
}

bool DskPlayback::isPlaying() const
{
    return operable() && validLayer(m_displayedLayer) && m_layers[m_displayedLayer].state == DskLayerState::OnAir
           && m_layers[m_displayedLayer].playing;
}

qint64 DskPlayback::durationMs() const
{
    // The answer is -1 while a preparation or stop is at work on the pipeline, as well as when the
    // query fails.
    if (!validLayer(m_displayedLayer))
        return -1;
    const Layer& layer = m_layers[m_displayedLayer];
    gint64 duration = 0;
    if (!layer.playbin || layer.preparation || layer.pendingStop
        || !gst_element_query_duration(layer.playbin, GST_FORMAT_TIME, &duration))
        return -1;
    return duration / qint64(GST_MSECOND);
}

qint64 DskPlayback::positionMs() const
{
    if (!validLayer(m_displayedLayer))
        return -1;
    const Layer& layer = m_layers[m_displayedLayer];
    gint64 position = 0;
    if (!layer.playbin || layer.preparation || layer.pendingStop
        || !gst_element_query_position(layer.playbin, GST_FORMAT_TIME, &position))
        return -1;
    return position / qint64(GST_MSECOND);
}

QString DskPlayback::lastError() const
{
    // An error of the cue comes before one of the displayed layer.
    if (validLayer(m_cuedLayer) && !m_layers[m_cuedLayer].errorText.isEmpty())
        return m_layers[m_cuedLayer].errorText;
    return validLayer(m_displayedLayer) ? m_layers[m_displayedLayer].errorText : QString();
}

bool DskPlayback::isMediaOffline() const
{
    return validLayer(m_displayedLayer) && m_layers[m_displayedLayer].mediaOffline;
}

bool DskPlayback::isStandbyMediaOffline() const
{
    return validLayer(m_cuedLayer) && m_layers[m_cuedLayer].mediaOffline;
}

// There is one slot, so a newer event replaces one that was not fetched. Reading empties it.
DskEvent DskPlayback::takeEvent(QString& message)
{
    const DskEvent event = m_pendingEvent;
    message = m_eventMessage;
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    return event;
}

// A stop that ended without confirmation does not count as running. It therefore cannot hold up
// the shutdown for ever, and ensureNullState reports it as unconfirmed.
bool DskPlayback::hasRunningStop() const
{
    return std::any_of(std::begin(m_layers), std::end(m_layers),
                       [](const Layer& layer) { return layer.pendingStop && !layer.pendingStop->isFinished(); });
}

void DskPlayback::detachBusHandlers()
{
    for (Layer& layer : m_layers) {
        if (layer.bus)
            gst_bus_set_sync_handler(layer.bus, nullptr, nullptr, nullptr);
    }
}

// Brings both playbins to NULL and ends normal operation for good, since operable is false from
// here on. It does not wait for a pending stop but only reads its result, so callers first let
// hasRunningStop become false.
bool DskPlayback::ensureNullState()
{
    m_shuttingDown = true;
    detachBusHandlers();
    if (m_nullConfirmed)
        return true;
    bool confirmed = true;
    for (Layer& layer : m_layers) {
        layer.pendingPath.clear();
        if (layer.pendingStop) {
            confirmed = layer.pendingStop->isConfirmed() && confirmed;
            continue;
        }
        if (auto wait = AsyncFilePreparation::retire(layer.preparation))
            wait();
        // The call stands before the earlier result, so the second layer is stopped even when the
        // first was not confirmed.
        confirmed = requireNullState(layer.playbin, "DSK playbin") && confirmed;
    }
    // Success is remembered and makes later calls cheap; after a failure the next call tries
    // again.
    m_nullConfirmed = confirmed;
    return confirmed;
}

} // namespace kelmar
