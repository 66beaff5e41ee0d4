#include "playout/decksourcesession.h"

#include "audio/audiobridge.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "media/parsedstreamprobe.h"
#include "runtime/backgroundjob.h"
#include "runtime/decoderthreads.h"
#include "runtime/logger.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"
#include "videooutput/programpipeline.h"

#include <QDebug>

#include <gst/app/gstappsink.h>

namespace kelmar {

namespace {

const char* deckName(int index)
{
    return index == 0 ? "deck-a" : "deck-b";
}

bool hasFactory(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory)
        gst_object_unref(factory);
    return factory != nullptr;
}

template <typename T>
void unrefAndClear(T*& object)
{
    if (object)
        gst_object_unref(object);
    object = nullptr;
}

// What the player's poll reads from a deck's bus: the rest (a playbin posts a hundred stream,
// tag and element state messages per preparation and play) is dropped where it is posted, so a
// TAKE's drain right after a preparation does not pop and log them on the main thread. A state
// change only gives a debug record, kept in debug mode alone.
bool polledDeckMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_LATENCY:
        return true;
    case GST_MESSAGE_STATE_CHANGED:
        return isDebugModeEnabled();
    default:
        return false;
    }
}

// The player's handler takes the element messages (the level readings) and passes the rest, so
// only those go through its lock: a state change posted on the main thread does not wait there
// for a streaming thread's reading.
GstBusSyncReply deckBusSync(GstBus* bus, GstMessage* message, gpointer data)
{
    GstBusSyncReply reply = GST_BUS_PASS;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
        auto& callbacks = *static_cast<std::shared_ptr<DeckSourceSession::BusCallbacks>*>(data);
        std::lock_guard lock(callbacks->mutex);
        if (callbacks->handler)
            reply = callbacks->handler(bus, message, callbacks->context);
    }
    if (reply != GST_BUS_PASS || polledDeckMessage(message))
        return reply;
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void deleteBusCallbacks(gpointer data)
{
    delete static_cast<std::shared_ptr<DeckSourceSession::BusCallbacks>*>(data);
}

} // namespace

DeckSourceSession::~DeckSourceSession()
{
    disarmPreparedStart();
    openStopGate();
    if (!m_playbin)
        return;
    detachBusCallbacks();
    if (!m_releaseConfirmed) {
        // A pipeline that may still run is never freed under it.
        qWarning().noquote() << "Retaining deck resources without confirmed shutdown" << m_index;
        return;
    }
    releaseResources();
}

void DeckSourceSession::setServices(UvcSourceSessionManager* uvcSessions, ProgramGpuOutput* gpuOutput,
                                    PdfSourceSessionManager* pdfSessions,
                                    PowerPointSourceSessionManager* powerPointSessions)
{
    m_powerPointSessions = powerPointSessions;
    m_uvcSessions = uvcSessions;
    m_gpuOutput = gpuOutput;
    m_pdfSessions = pdfSessions;
}

bool DeckSourceSession::initialize(int index, int outputWidth, int outputHeight, BusHandler handler, void* context)
{
    if (m_playbin || (index != 0 && index != 1) || !registerProgramAudioBridgeElements())
        return false;
    m_index = index;
    m_outputWidth = outputWidth;
    m_outputHeight = outputHeight;
    m_busHandler = handler;
    m_busHandlerContext = context;

    if (!hasFactory("scaletempo")) {
        qWarning().noquote() << "Required playback-rate audio element scaletempo is unavailable";
        return false;
    }
    const QString name = QString::fromLatin1(deckName(index));
    m_playbin = gst_element_factory_make("playbin", (name + QStringLiteral("-player")).toUtf8().constData());
    if (!m_playbin)
        return false;
    gst_object_ref_sink(m_playbin);
    capDecoderThreads(m_playbin);
    watchPictureEnd();

    GstElement* videoSink = buildVideoAppSink(name);
    // A bin that parses with errors would run half-configured, so any error fails the deck.
    QString parseError;
    GstElement* audioSink = parseProgramBin(
        QStringLiteral("audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,"
                       "layout=interleaved ! scaletempo name=%1-playback-tempo ! level name=%1-input-audio-level "
                       "post-messages=true interval=5000000 ! volume name=%1-item-audio-volume ! kelmaraudiosink "
                       "name=%1-audio-output channel=%1-audio sync=true qos=false cover-receiver-latency=true")
            .arg(name)
            .toUtf8(),
        true, &parseError);
    if (!parseError.isEmpty())
        qWarning().noquote() << "Failed to create deck audio output:" << parseError;
    if (audioSink)
        gst_object_ref_sink(audioSink);
    if (!videoSink || !audioSink) {
        unrefAndClear(m_videoAppSink);
        if (videoSink)
            gst_object_unref(videoSink);
        if (audioSink)
            gst_object_unref(audioSink);
        return false;
    }
    m_inputLevel =
        gst_bin_get_by_name(GST_BIN(audioSink), (name + QStringLiteral("-input-audio-level")).toUtf8().constData());
    m_itemVolume =
        gst_bin_get_by_name(GST_BIN(audioSink), (name + QStringLiteral("-item-audio-volume")).toUtf8().constData());
    if (!m_inputLevel || !m_itemVolume) {
        unrefAndClear(m_videoAppSink);
        unrefAndClear(m_inputLevel);
        unrefAndClear(m_itemVolume);
        gst_object_unref(videoSink);
        gst_object_unref(audioSink);
        return false;
    }
    g_object_set(m_playbin, "video-sink", videoSink, "audio-sink", audioSink, nullptr);
    gst_object_unref(videoSink);
    gst_object_unref(audioSink);

    // One clock for every pipeline of the program: the system clock.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_playbin), clock);
    gst_object_unref(clock);

    m_bus = gst_element_get_bus(m_playbin);
    if (!m_bus)
        return false;
    m_busCallbacks = std::make_shared<BusCallbacks>();
    m_busCallbacks->handler = handler;
    m_busCallbacks->context = context;
    gst_bus_set_sync_handler(m_bus, deckBusSync, new std::shared_ptr<BusCallbacks>(m_busCallbacks),
                             deleteBusCallbacks);
    return true;
}

// The bin comes back owned (not floating).
GstElement* DeckSourceSession::buildVideoAppSink(const QString& name)
{
    m_videoAppSink = nullptr;
    for (const char* factory : {"queue", "glupload", "glcolorconvert", "appsink"}) {
        if (!hasFactory(factory)) {
            qWarning().noquote() << "Required GL appsink elements are unavailable";
            return nullptr;
        }
    }
    const QString queueName = name + QStringLiteral("-video-input");
    const QString sinkName = name + QStringLiteral("-video-appsink");
    QString parseError;
    GstElement* bin = parseProgramBin(
        (QStringLiteral("queue name=%1 max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! ").arg(queueName)
         + programLayerSinkDescription(sinkName, true, ProgramLayerFormats::RgbaOrYuv))
            .toUtf8(),
        false, &parseError);
    if (!parseError.isEmpty())
        qWarning().noquote() << "Failed to create deck GL appsink output:" << parseError;
    if (!bin)
        return nullptr;
    gst_object_ref_sink(bin);
    GstElement* queue = gst_bin_get_by_name(GST_BIN(bin), queueName.toUtf8().constData());
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), sinkName.toUtf8().constData());
    GstPad* pad = queue ? gst_element_get_static_pad(queue, "sink") : nullptr;
    const bool ok = sink && GST_IS_APP_SINK(sink) && pad
                    && gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    if (pad)
        gst_object_unref(pad);
    if (queue)
        gst_object_unref(queue);
    if (!ok) {
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(bin);
        return nullptr;
    }
    // A slow compositor drops frames instead of holding the decoder, and EOS never waits on it; a
    // slow machine drops late frames instead of falling behind the clock.
    g_object_set(sink, "wait-on-eos", FALSE, nullptr);
    keepProgramLayerOnTime(bin, sink);
    keepUpstreamFramesOutOfGlPool(bin);
    m_videoAppSink = sink;
    return bin;
}

void DeckSourceSession::detachBusCallbacks()
{
    if (m_busCallbacks) {
        std::lock_guard lock(m_busCallbacks->mutex);
        m_busCallbacks->handler = nullptr;
        m_busCallbacks->context = nullptr;
    }
    if (m_bus)
        gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
    if (m_mappedBus)
        gst_bus_set_sync_handler(m_mappedBus, nullptr, nullptr, nullptr);
}

GstElement* DeckSourceSession::busPipeline() const
{
    return m_kind == LiveInput ? m_mappedPipeline : m_playbin;
}

GstElement* DeckSourceSession::meterLevelElement() const
{
    if (m_kind == LiveInput)
        return m_mappedLevel;
    return m_kind == File ? m_inputLevel : nullptr;
}

bool DeckSourceSession::isPreparing() const
{
    return m_pendingFileRequest.has_value() || (m_preparation && !m_preparation->isFinished());
}

bool DeckSourceSession::isMappedAudioStopPending() const
{
    return m_mappedAudioStop && !m_mappedAudioStop->isFinished();
}

bool DeckSourceSession::fileTransportReady() const
{
    return m_kind == File && m_playbin && !m_pendingFileRequest && !m_preparation;
}

GstClockTime DeckSourceSession::durationNs() const
{
    if (!fileTransportReady())
        return GST_CLOCK_TIME_NONE;
    if (m_lengthMeasure) {
        if (!m_lengthMeasure->isDone())
            return GST_CLOCK_TIME_NONE;
        if (*m_measuredLengthMs > 0)
            return GstClockTime(*m_measuredLengthMs) * GST_MSECOND;
    }
    gint64 duration = 0;
    if (!gst_element_query_duration(m_playbin, GST_FORMAT_TIME, &duration) || duration < 0)
        return GST_CLOCK_TIME_NONE;
    return GstClockTime(duration);
}

qint64 DeckSourceSession::durationMs() const
{
    const GstClockTime duration = durationNs();
    return GST_CLOCK_TIME_IS_VALID(duration) ? qint64(duration / GST_MSECOND) : -1;
}

// The estimate from the bit rate may be far off (a variable rate, no frame index): the seek bar,
// the end and the item's media length take the length the file's parsed streams span.
void DeckSourceSession::measureLength()
{
    auto length = std::make_shared<qint64>(-1);
    // The exit reaper takes a measure still running when the deck ends: the read of a file that
    // does not answer may be stuck in GStreamer, and the job holds only its own length.
    m_lengthMeasure = m_jobs.start(
        [length, path = m_filePath](const BackgroundJob&) {
            if (const std::optional<MediaDurationProbeResult> probed = probeParsedStreams(path);
                probed && probed->durationMs)
                *length = *probed->durationMs;
        },
        {}, {{}, {}, BackgroundJobs::AtEnd::HandOverAtEnd});
    m_measuredLengthMs = std::move(length);
}

qint64 DeckSourceSession::positionMs() const
{
    gint64 position = 0;
    if (!fileTransportReady())
        return -1;
    // While a flushing seek prerolls the pipeline cannot answer; the place it seeks to stands.
    if (!gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position))
        return m_knownPositionMs;
    m_knownPositionMs = position / qint64(GST_MSECOND);
    return m_knownPositionMs;
}

bool DeckSourceSession::seekAt(double rate, qint64 startNs, GstSeekType stopType, qint64 stopNs)
{
    settlePlayRequest();
    return gst_element_seek(m_playbin, rate, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, startNs, stopType, stopNs);
}

bool DeckSourceSession::seek(qint64 positionMs)
{
    if (!fileTransportReady())
        return false;
    const qint64 target = m_outMs >= 0 ? qBound(m_inMs, positionMs, m_outMs) : qMax(positionMs, m_inMs);
    const bool sought = m_outMs >= 0 ? seekAt(m_rate, target * qint64(GST_MSECOND), GST_SEEK_TYPE_SET,
                                              m_outMs * qint64(GST_MSECOND))
                                     : seekAt(m_rate, target * qint64(GST_MSECOND), GST_SEEK_TYPE_NONE, -1);
    if (sought)
        m_knownPositionMs = target;
    return sought;
}

bool DeckSourceSession::setPipelineState(GstState state)
{
    if (!fileTransportReady())
        return false;
    if (state != GST_STATE_PLAYING) {
        settlePlayRequest();
        return gst_element_set_state(m_playbin, state) != GST_STATE_CHANGE_FAILURE;
    }
    // From a settled pause the timeline starts now, as it would with the change made here. A
    // timeline placed beforehand (no start time) stays, and one already running or still
    // prerolling is the change's own to place.
    GST_OBJECT_LOCK(m_playbin);
    const bool settledPause =
        GST_STATE(m_playbin) == GST_STATE_PAUSED && GST_STATE_PENDING(m_playbin) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(m_playbin);
    const GstClockTime startTime = gst_element_get_start_time(m_playbin);
    if (settledPause && !isPlayRequestPending() && GST_CLOCK_TIME_IS_VALID(startTime)) {
        GstClock* clock = gst_system_clock_obtain();
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        gst_element_set_start_time(m_playbin, GST_CLOCK_TIME_NONE);
        gst_element_set_base_time(m_playbin, now - startTime + gst_pipeline_get_delay(GST_PIPELINE(m_playbin)));
    }
    if (std::shared_ptr<DeckStateWorker::Request> request = post(DeckStateWorker::Change::Playing)) {
        m_playRequest = std::move(request);
        return true;
    }
    return runChange(m_playbin, DeckStateWorker::Change::Playing);
}

std::shared_ptr<DeckStateWorker::Request> DeckSourceSession::post(DeckStateWorker::Change change)
{
    if (!m_stateWorker)
        m_stateWorker = std::make_unique<DeckStateWorker>();
    std::shared_ptr<DeckStateWorker::Request> request = m_stateWorker->post(m_playbin, change);
    if (request)
        m_lastRequest = request;
    return request;
}

void DeckSourceSession::holdStateWakes(bool hold)
{
    if (!m_stateWorker)
        m_stateWorker = std::make_unique<DeckStateWorker>();
    m_stateWorker->holdWakes(hold);
}

void DeckSourceSession::recalculateLatency()
{
    if (m_playbin && !post(DeckStateWorker::Change::Latency))
        runChange(m_playbin, DeckStateWorker::Change::Latency);
}

bool DeckSourceSession::isPlayRequestPending() const
{
    return m_playRequest && !m_playRequest->isDone();
}

void DeckSourceSession::settlePlayRequest()
{
    if (m_playRequest && m_playRequest->waitDone(kNullStateWaitMs))
        m_playRequest.reset();
}

bool DeckSourceSession::setPlaybackRate(double rate)
{
    gint64 position = 0;
    if (!fileTransportReady() || rate == 0.0)
        return false;
    // Right after a seek the pipeline cannot answer yet; the place it seeks to is where the rate starts.
    if (!gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position)) {
        if (m_knownPositionMs < 0)
            return false;
        position = m_knownPositionMs * qint64(GST_MSECOND);
    }
    if (rate > 0.0) {
        const bool ok = m_outMs >= 0 ? seekAt(rate, position, GST_SEEK_TYPE_SET, m_outMs * qint64(GST_MSECOND))
                                     : seekAt(rate, position, GST_SEEK_TYPE_NONE, -1);
        if (ok)
            m_rate = rate;
        return ok;
    }
    // Backwards to the In point, never into the material before it.
    if (!seekAt(rate, m_inMs * qint64(GST_MSECOND), GST_SEEK_TYPE_SET, position))
        return false;
    m_rate = 1.0;
    return true;
}

void DeckSourceSession::setItemVolume(double volume)
{
    GstElement* element = m_kind == LiveInput ? m_mappedVolume : m_itemVolume;
    if (element)
        g_object_set(element, "volume", volume, nullptr);
}

void DeckSourceSession::setLayerVisible(bool visible)
{
    if (m_gpuOutput)
        m_gpuOutput->setDeckLayerVisible(m_index, visible);
    if (m_kind == LiveInput)
        m_livePaused = !visible;
}

bool DeckSourceSession::isSourceRunning() const
{
    if (m_kind == Pdf)
        return m_pdfSessions && m_pdfSessions->isDeckRunning(m_index);
    if (m_kind == PowerPoint)
        return m_powerPointSessions && m_powerPointSessions->isDeckRunning(m_index);
    if (m_kind == LiveInput) {
        if (!isLiveAudio())
            return m_uvcSessions && m_uvcSessions->isSourcePlaying(m_livePath);
        GstState state = GST_STATE_VOID_PENDING;
        return m_mappedPipeline
               && gst_element_get_state(m_mappedPipeline, &state, nullptr, 0) != GST_STATE_CHANGE_FAILURE
               && state == GST_STATE_PLAYING;
    }
    if (m_kind != File || !m_playbin || isPreparing())
        return false;
    if (isPlayRequestPending())
        return true;
    GST_OBJECT_LOCK(m_playbin);
    const bool running = GST_STATE_TARGET(m_playbin) == GST_STATE_PLAYING
                         && GST_STATE_RETURN(m_playbin) != GST_STATE_CHANGE_FAILURE;
    GST_OBJECT_UNLOCK(m_playbin);
    return running;
}

bool DeckSourceSession::takeSourceError(QString& message)
{
    // A capture session reports its own failures; a live audio input and files report on the bus.
    message.clear();
    if (m_kind == Pdf)
        return m_pdfSessions && !m_pdfPath.isEmpty()
               && m_pdfSessions->takeDeckError(m_index, m_pdfErrorSerial, &m_pdfErrorSerial, &message);
    if (m_kind == PowerPoint)
        return m_powerPointSessions && !m_powerPointPath.isEmpty()
               && m_powerPointSessions->takeDeckError(m_index, m_powerPointErrorSerial, &m_powerPointErrorSerial,
                                                      &message);
    if (m_kind != LiveInput || isLiveAudio() || m_livePath.isEmpty() || !m_uvcSessions)
        return false;
    return m_uvcSessions->takeSourceError(m_livePath, m_liveErrorSerial, &m_liveErrorSerial, &message);
}

bool DeckSourceSession::stopForShutdown()
{
    openStopGate();
    m_spareDeferred = false;
    m_spare.reset();
    m_pendingFileRequest.reset();
    if (auto wait = AsyncFilePreparation::retire(m_preparation))
        wait();
    if (m_lastRequest)
        m_lastRequest->waitDone(kNullStateWaitMs); // what the deck's worker still does comes first
    const bool playbinNull = requireNullState(m_playbin, "dual-deck playbin");
    clearDeferred();
    if ((m_mappedAudioStop && !m_mappedAudioStop->isConfirmed()) || !playbinNull) {
        requireNullState(m_mappedPipeline, "UVC mapped audio pipeline");
        m_releaseConfirmed = false;
        return false;
    }
    m_releaseConfirmed = requireNullState(m_mappedPipeline, "UVC mapped audio pipeline");
    return m_releaseConfirmed;
}

void DeckSourceSession::releaseResources()
{
    if (!m_releaseConfirmed)
        return;
    releaseUvcAudio();
    unrefAndClear(m_bus);
    unrefAndClear(m_inputLevel);
    unrefAndClear(m_itemVolume);
    unrefAndClear(m_playbin);
    unrefAndClear(m_videoAppSink);
}

} // namespace kelmar
