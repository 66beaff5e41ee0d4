/*
 * Plays the audio of one file at a time through a single playbin that is kept from file to file.
 * load() and unload() only begin a stop on another thread; advance(), driven by state() and
 * play(), then carries a waiting request from the confirmed stop through its preparation to Ready
 * or Failed, so the owner has to keep polling. pollBus() turns bus messages into one pending event
 * for takeEvent(). The playbin is released only after its NULL state is confirmed.
 */
#include "playout/bgmplayback.h"

#include "audio/audiobridge.h"
#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioequalizer.h"
#include "audio/threebandequalizer.h"
#include "playout/busmessages.h"
#include "playout/decksource.h"
#include "videooutput/programpipeline.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

constexpr guint kPlayFlagVideo = 1 << 0;
constexpr guint kPlayFlagAudio = 1 << 1;
constexpr guint kPlayFlagText = 1 << 2;

void drainBus(GstBus* bus)
{
    if (!bus)
        return;
    while (GstMessage* message = gst_bus_pop(bus))
        gst_message_unref(message);
}

} // namespace

BgmPlayback::~BgmPlayback()
{
    // False also while a stop is still running. The references are then left in place, which keeps
    // the playbin and bus valid for that stop's completion, as it holds them as plain pointers.
    if (!ensureNullState()) {
        qWarning().noquote() << "Skipping unsafe BGM playback release after shutdown could not be confirmed";
        return;
    }
    m_itemVolume.attach(nullptr, 2.0, false);
    for (GstObject* object : {GST_OBJECT(m_bus), GST_OBJECT(m_levelElement), GST_OBJECT(m_volumeElement),
                              GST_OBJECT(m_playbin)}) {
        if (object)
            gst_object_unref(object);
    }
}

bool BgmPlayback::buildPipeline(GstBusSyncHandler handler, gpointer userData)
{
    if (m_playbin || !registerProgramAudioBridgeElements() || !registerAudioDelayElement()
        || !registerAudioEqualizerElement())
        return false;
    m_playbin = gst_element_factory_make("playbin", "bgm-player");
    GstElement* discard = gst_element_factory_make("fakesink", "bgm-video-discard");
    if (!discard || !m_playbin) {
        if (discard)
            gst_object_unref(gst_object_ref_sink(discard));
        if (m_playbin)
            gst_object_unref(gst_object_ref_sink(m_playbin));
        m_playbin = nullptr;
        return false;
    }
    gst_object_ref_sink(m_playbin);
    // The video branch is switched off below, so async=FALSE keeps this sink from holding back
    // PAUSED for a buffer that never comes.
    g_object_set(discard, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    // A bin that parses with errors would play half-configured: any error fails the build.
    QString parseError;
    // The level element sits ahead of equalizer, delay and volume, so it measures the file as
    // decoded, untouched by the item's settings. Its interval of 5000000 ns is one message every 5
    // ms.
    GstElement* audio = parseProgramBin(
        "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! level "
        "name=bgm-input-audio-level post-messages=true interval=5000000 ! kelmaraudioequalizer name=bgm-item-eq ! "
        "kelmaraudiodelay name=bgm-item-delay ! volume name=bgm-item-audio-volume ! kelmaraudiosink "
        "name=bgm-audio-output channel=bgm-audio sync=true qos=false",
        true, &parseError);
    if (!parseError.isEmpty())
        qWarning().noquote() << "Failed to create BGM audio output:" << parseError;
    // A playbin that never left NULL goes with a failed build, so nothing loads into half a player.
    auto failBuild = [&](GstElement* bin) {
        // Neither caller has handed this sink to the playbin yet; it is still floating and has to
        // be sunk before it can be released.
        gst_object_unref(gst_object_ref_sink(discard));
        if (bin)
            gst_object_unref(bin);
        m_itemVolume.attach(nullptr, 2.0, false);
        for (GstElement** element : {&m_levelElement, &m_volumeElement, &m_playbin}) {
            if (*element)
                gst_object_unref(*element);
            *element = nullptr;
        }
        return false;
    };
    if (!audio)
        return failBuild(nullptr);
    gst_object_ref_sink(audio);
    m_levelElement = gst_bin_get_by_name(GST_BIN(audio), "bgm-input-audio-level");
    m_volumeElement = gst_bin_get_by_name(GST_BIN(audio), "bgm-item-audio-volume");
    if (!m_levelElement || !m_volumeElement)
        return failBuild(audio);
    m_itemVolume.attach(m_volumeElement, 2.0, true);
    guint flags = 0;
    g_object_get(m_playbin, "flags", &flags, nullptr);
    // Changes just these three bits: 0x17 becomes 0x12, with video and text cleared, audio set and
    // the rest kept.
    flags = (flags & ~(kPlayFlagVideo | kPlayFlagText)) | kPlayFlagAudio;
    g_object_set(m_playbin, "flags", flags, "video-sink", discard, "audio-sink", audio, nullptr);
    gst_object_unref(audio);
    GstClock* clock = gst_system_clock_obtain();
    // Fixes the clock, so the pipeline does not choose another one when a new file is loaded.
    gst_pipeline_use_clock(GST_PIPELINE(m_playbin), clock);
    gst_object_unref(clock);
    m_bus = gst_element_get_bus(m_playbin);
    if (!m_bus || !usable())
        return false;
    if (handler)
        gst_bus_set_sync_handler(m_bus, handler, userData, nullptr);
    return true;
}

bool BgmPlayback::load(const QString& path, qint64 inMs, qint64 outMs)
{
    m_nullConfirmed = false;
    // Checked before the stop, so a refused request leaves the current item playing. A negative
    // Out means the end of the file; an Out equal to In is refused as an empty span.
    if (!m_playbin || path.isEmpty() || inMs < 0 || (outMs >= 0 && outMs <= inMs))
        return false;
    beginStop();
    // A second load() during a stop overwrites this request, so only the latest file gets
    // prepared.
    m_pendingRequest = AsyncFilePreparation::Request{path, inMs, outMs, 1.0, false};
    // The time runs from here and includes the stop: if 1500 ms of 10000 go to stopping, the
    // preparation gets 8500.
    m_preparationDeadline = QDeadlineTimer(m_timeoutMs, Qt::CoarseTimer);
    m_mediaOffline = false;
    m_inMs = inMs;
    m_outMs = outMs;
    m_hasAudio = false;
    m_lastError.clear();
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    m_state = Preparing;
    return true;
}

bool BgmPlayback::unload()
{
    m_nullConfirmed = false;
    if (!m_playbin)
        return false;
    beginStop();
    // Drops a load() that is still waiting for the stop.
    m_pendingRequest.reset();
    m_state = Empty;
    m_inMs = 0;
    m_outMs = -1;
    m_hasAudio = false;
    m_lastError.clear();
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    return true;
}

void BgmPlayback::beginStop()
{
    // A running or unconfirmed stop is never replaced: the playbin is still in its hands.
    if (m_pendingStop)
        return;
    forgetItemRamp();
    // Cancels the preparation now, but leaves the waiting to the stop's thread. NULL must come
    // after the worker is done, or its change to PAUSED could follow and wake the playbin again.
    std::function<void()> waiter = AsyncFilePreparation::retire(std::move(m_preparation));
    m_preparation.reset();
    GstElement* playbin = m_playbin;
    GstBus* bus = m_bus;
    // The completion runs after NULL is confirmed and before the stop reports so. It clears the
    // old URI and the leftover messages, so that an error or end-of-stream of the old file is not
    // taken for one of the next.
    m_pendingStop = startPipelineStop(
        playbin,
        [playbin, bus] {
            g_object_set(playbin, "uri", nullptr, nullptr);
            drainBus(bus);
        },
        std::move(waiter));
}

void BgmPlayback::advance()
{
    if (m_pendingStop) {
        if (m_pendingStop->isConfirmed()) {
            m_pendingStop.reset();
        } else if (m_pendingStop->isFinished()) {
            // Held for good: the playbin can never be used again.
            m_pendingRequest.reset();
            m_state = Failed;
            m_lastError = QStringLiteral("Could not stop the BGM pipeline.");
            return;
        } else {
            // Gives up on the request but not on the stop: once that is confirmed, a later load()
            // can go ahead.
            if (m_pendingRequest && m_preparationDeadline.hasExpired()) {
                m_pendingRequest.reset();
                m_state = Failed;
                m_lastError = QStringLiteral("The previous BGM source is still stopping.");
            }
            return;
        }
    }
    if (m_pendingRequest) {
        const qint64 left = m_preparationDeadline.remainingTime();
        m_preparation = AsyncFilePreparation::start(m_playbin, *m_pendingRequest, int(std::max<qint64>(0, left)));
        m_pendingRequest.reset();
    }
    if (m_state != Preparing || !m_preparation)
        return;
    const int status = m_preparation->status();
    if (status == AsyncFilePreparation::Running)
        return;
    if (status == AsyncFilePreparation::Prepared) {
        m_hasAudio = m_preparation->result().hasAudio;
        // Prepared is reported only by a finished worker, so nothing else is using the playbin
        // when the preparation is let go.
        m_preparation.reset();
        if (m_hasAudio) {
            m_state = Ready;
        } else {
            m_state = Failed;
            m_lastError = QStringLiteral("No playable audio stream was found in the BGM item.");
        }
        return;
    }
    // Covers a missing file and an expired deadline alike. On failure m_preparation is kept, since
    // after a timeout its worker may still hold the playbin; the next beginStop() retires it.
    m_mediaOffline = status == AsyncFilePreparation::MediaOffline;
    m_state = Failed;
    if (m_mediaOffline)
        m_lastError = mediaOfflineMessage();
    else if (m_preparation->isFinished())
        m_lastError = m_preparation->result().message;
    else
        m_lastError = QStringLiteral("Media preparation was cancelled.");
}

BgmPlayback::State BgmPlayback::state()
{
    // Reading the state is what moves a load along: without calls here or to play(), the request
    // is never started.
    advance();
    return m_state;
}

bool BgmPlayback::play()
{
    m_nullConfirmed = false;
    advance();
    if (m_state == Playing)
        return true;
    if ((m_state != Ready && m_state != Paused && m_state != StoppedAtIn) || !usable()
        || gst_element_set_state(m_playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    m_state = Playing;
    return true;
}

bool BgmPlayback::pause()
{
    m_nullConfirmed = false;
    if (!usable())
        return false;
    // The pipeline is already paused in these states. They are kept as they are, so that
    // StoppedAtIn is not lost to Paused.
    if (m_state == Ready || m_state == Paused || m_state == StoppedAtIn)
        return true;
    if (m_state != Playing || gst_element_set_state(m_playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return false;
    m_state = Paused;
    return true;
}

int BgmPlayback::stop()
{
    m_nullConfirmed = false;
    if (!m_playbin)
        return StopFailed;
    if (usable() && m_state != Preparing && m_state != Failed) {
        if (m_state == Empty)
            return NothingLoaded;
        // Pausing comes first, so the flushing seek prerolls at In instead of playing on from
        // there. The item stays loaded and play() can start it without a new preparation.
        if (gst_element_set_state(m_playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE || !seek(m_inMs))
            return StopFailed;
        m_state = StoppedAtIn;
        m_pendingEvent = NoEvent;
        m_eventMessage.clear();
        return Stopped;
    }
    // With a preparation under way or failed there is nothing to rewind, so the item is unloaded.
    // Stopped is returned while the change to NULL still runs.
    unload();
    return Stopped;
}

bool BgmPlayback::seek(qint64 positionMs)
{
    m_nullConfirmed = false;
    // Relies on the order of State: the states that can seek must not sort below Ready.
    if (!usable() || m_state < Ready)
        return false;
    // Keeps the target within the item: with In 2000 and Out 10000, 500 becomes 2000 and 12000
    // becomes 10000.
    qint64 target = std::max(positionMs, m_inMs);
    const bool bounded = m_outMs >= 0;
    if (bounded)
        target = std::min(target, m_outMs);
    // A ramp is timed in stream time, which is about to jump.
    forgetItemRamp();
    if (!gst_element_seek(m_playbin, 1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          GST_SEEK_TYPE_SET, target * qint64(GST_MSECOND),
                          bounded ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                          bounded ? m_outMs * qint64(GST_MSECOND) : qint64(-1)))
        return false;
    // The flush has passed the sinks, so an end-of-stream of the span just left is on the bus by
    // now; read later it would end the new span at once. Other messages wait for the poll.
    while (GstMessage* ended = gst_bus_pop_filtered(m_bus, GST_MESSAGE_EOS))
        gst_message_unref(ended);
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    return true;
}

void BgmPlayback::pollBus()
{
    if (!usable())
        return;
    while (GstMessage* message = gst_bus_pop(m_bus)) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STATE_CHANGED:
            logStateChange(message);
            break;
        case GST_MESSAGE_LATENCY:
            // GStreamer leaves it to the application to redistribute the latency when an element
            // reports a change.
            if (!gst_bin_recalculate_latency(GST_BIN(m_playbin)))
                qWarning().noquote() << "Could not update BGM pipeline latency";
            break;
        case GST_MESSAGE_ERROR: {
            const BusError error = takeBusError(message);
            m_mediaOffline = error.missingMedia;
            m_lastError = error.text.isEmpty() ? QStringLiteral("Unknown GStreamer error") : error.text;
            m_state = Failed;
            m_pendingEvent = Error;
            m_eventMessage = m_lastError;
            break;
        }
        case GST_MESSAGE_EOS:
            // There is one event slot and an error wins it: it replaces a waiting end-of-stream
            // and is not replaced by one. The state stays as it was at the end of the stream;
            // acting on it is up to whoever takes the event.
            if (m_pendingEvent != Error)
                m_pendingEvent = EndOfStream;
            break;
        default:
            break;
        }
        gst_message_unref(message);
    }
}

BgmEvent BgmPlayback::takeEvent(QString& message)
{
    const BgmEvent event = m_pendingEvent;
    message = m_eventMessage;
    m_pendingEvent = NoEvent;
    m_eventMessage.clear();
    return event;
}

qint64 BgmPlayback::durationMs()
{
    gint64 duration = 0;
    if (!usable() || m_state == Empty || !gst_element_query_duration(m_playbin, GST_FORMAT_TIME, &duration))
        return -1;
    return duration / qint64(GST_MSECOND);
}

qint64 BgmPlayback::positionMs()
{
    if (!usable() || m_state < Ready)
        return -1;
    // Answered without a query, which could fail while the pipeline is still prerolling after the
    // seek in stop().
    if (m_state == StoppedAtIn)
        return m_inMs;
    gint64 position = 0;
    if (!gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position))
        return -1;
    return position / qint64(GST_MSECOND);
}

void BgmPlayback::setItemVolume(double gain)
{
    m_itemVolume.settle(gain);
}

void BgmPlayback::rampItemVolume(double from, double to, int durationMs)
{
    // The volume element values its samples by stream time: the ramp starts where it has got to,
    // else (nothing passed since the last seek) at the position.
    GstClockTime start = m_itemVolume.processedStreamTime();
    gint64 position = -1;
    if (!GST_CLOCK_TIME_IS_VALID(start) && m_playbin
        && gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position) && position >= 0)
        start = GstClockTime(position);
    // With no point in time to start from, the volume goes straight to its target.
    if (!GST_CLOCK_TIME_IS_VALID(start)) {
        m_itemVolume.set(to);
        return;
    }
    m_itemVolume.ramp(start, from, to, std::max(durationMs, 0) * GST_MSECOND, VolumeRampCurve::Linear);
}

void BgmPlayback::forgetItemRamp()
{
    // Also forgets how far the volume element has got, or the next ramp would start at a time from
    // before the jump.
    m_itemVolume.endRamp();
    m_itemVolume.forgetProcessed();
}

GstElement* BgmPlayback::audioSinkChild(const char* name) const
{
    if (!m_playbin)
        return nullptr;
    GstElement* sink = nullptr;
    g_object_get(m_playbin, "audio-sink", &sink, nullptr);
    // The lookup returns a reference that the caller has to release; null when there is no such
    // child.
    GstElement* child = sink && GST_IS_BIN(sink) ? gst_bin_get_by_name(GST_BIN(sink), name) : nullptr;
    if (sink)
        gst_object_unref(sink);
    return child;
}

void BgmPlayback::setItemEq(double lowDb, double midDb, double highDb)
{
    // The gains are held by the element, which stays in the playbin, so load() and unload() leave
    // them as set.
    if (GstElement* eq = audioSinkChild("bgm-item-eq")) {
        setEqualizerBandGains(eq, lowDb, midDb, highDb);
        gst_object_unref(eq);
    }
}

void BgmPlayback::setItemDelayFrames(int frames)
{
    // A negative count is refused, because the cast below would turn -1 into 4294967295.
    if (!m_playbin || frames < 0)
        return;
    GstElement* sink = nullptr;
    g_object_get(m_playbin, "audio-sink", &sink, nullptr);
    if (sink) {
        setDelayFramesByName(sink, "bgm-item-delay", unsigned(frames));
        gst_object_unref(sink);
    }
}

void BgmPlayback::detachBusHandler()
{
    // Called before teardown, so that the bus stops calling into userData.
    if (m_bus)
        gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
}

bool BgmPlayback::ensureNullState()
{
    detachBusHandler();
    if (m_nullConfirmed || !m_playbin)
        return m_nullConfirmed = true;
    // Does not wait for a running stop: the answer is false until it is confirmed, and a later
    // call can ask again.
    if (m_pendingStop)
        return m_nullConfirmed = m_pendingStop->isConfirmed();
    // Blocks until the worker is off the playbin, without a time limit, so that it cannot raise
    // the state again after the request for NULL below.
    if (auto wait = AsyncFilePreparation::retire(m_preparation))
        wait();
    return m_nullConfirmed = requireNullState(m_playbin, "BGM playbin");
}

} // namespace kelmar
