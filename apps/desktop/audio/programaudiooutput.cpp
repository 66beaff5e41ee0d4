/*
 * Builds and runs the GStreamer pipeline that mixes two decks and BGM into the PROGRAM sound and
 * plays it on a chosen device. start only builds the pipeline; applyOutputDevice then brings it to
 * PLAYING on a worker thread and has to be called again to collect the result, because the worker
 * writes only to a shared DeviceChange record. The bus handler runs on the posting threads and
 * reaches the object through a shared BusCallbacks record that can outlive it. stop is final: once
 * m_released is set, neither start nor a new switch does anything.
 */
#include "audio/programaudiooutput.h"

#include "audio/audiobridge.h"
#include "audio/audiothreadpriority.h"
#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/kelmartakegain.h"
#include "audio/programoutputreceivers.h"
#include "audio/threebandequalizer.h"
#include "programclock/programclock.h"
#include "runtime/backgroundjob.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelmar {

namespace {

// Bounds each single wait for a state. A switch that succeeds passes through NULL, READY, PAUSED
// and PLAYING, so its waits can add up to 8 seconds.
constexpr GstClockTime kStateWait = 2 * GST_SECOND;
// How long the mix waits for a deck's or BGM's sound that comes late before it plays silence in
// its place and drops the sound when it comes: a busy machine holds a deck's decoding back by tens
// of milliseconds now and then.
constexpr GstClockTime kMixWaitsForLateSound = 60 * GST_MSECOND;

// %1 is replaced by the sink factory. Both take volumes start at 0.0, so neither deck is heard
// before setDeckOnAir, yet each deck's level element sits ahead of its take volume and measures
// the deck even while it is silent in the mix. The level interval is in nanoseconds: 5000000 is 5
// ms, or 240 frames at 48000 Hz. Other code finds elements by these names, so a name changed here
// has to change there too.
const char kTemplate[] =
    "audiomixer name=program-audio-mixer force-live=true ignore-inactive-pads=true ! audioconvert ! audioresample ! "
    "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! kelmaraudioeffects "
    "name=program-audio-effects slot=master ! kelmaraudiodelay name=program-audio-delay ! volume "
    "name=program-audio-volume ! level name=program-audio-level post-messages=true interval=5000000 ! %1 "
    "name=program-audio-output kelmaraudiosrc name=deck-a-audio-source channel=deck-a-audio buffer-time=200000000 "
    "latency-time=10000000 ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! kelmaraudioeffects "
    "name=deck-a-item-effects slot=item ! kelmaraudiodelay name=deck-a-item-delay ! level "
    "name=deck-a-item-audio-level post-messages=true interval=5000000 ! kelmartakegain name=deck-a-take-volume volume=0.0 ! "
    "program-audio-mixer. kelmaraudiosrc name=deck-b-audio-source channel=deck-b-audio buffer-time=200000000 "
    "latency-time=10000000 ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! kelmaraudioeffects "
    "name=deck-b-item-effects slot=item ! kelmaraudiodelay name=deck-b-item-delay ! level "
    "name=deck-b-item-audio-level post-messages=true interval=5000000 ! kelmartakegain name=deck-b-take-volume volume=0.0 ! "
    "program-audio-mixer. kelmaraudiosrc name=bgm-audio-source channel=bgm-audio buffer-time=200000000 "
    "latency-time=10000000 ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! volume "
    "name=bgm-control-volume volume=1.0 ! volume name=bgm-manual-fade-volume volume=1.0 ! volume "
    "name=bgm-transport-volume volume=1.0 ! level name=bgm-post-fader-audio-level post-messages=true "
    "interval=5000000 ! program-audio-mixer.";

const char* const kDeckItemDelay[2] = {"deck-a-item-delay", "deck-b-item-delay"};

// The caller owns the returned reference and has to drop it. The result is null when no element
// has the name.
GstElement* lookUp(GstElement* pipeline, const char* name)
{
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

// The caller of start may choose the sink factory, and not every sink has a device property.
bool hasDeviceProperty(GstElement* element)
{
    return element && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device");
}

// An empty id is passed as null, so the property is unset and does not name a device with an empty
// name.
void setDevice(GstElement* sink, const QByteArray& device)
{
    g_object_set(sink, "device", device.isEmpty() ? nullptr : device.constData(), nullptr);
}

// Sets the state and waits up to kStateWait for it. A change still under way when the time runs
// out has not reached the target and counts as failure. NO_PREROLL, which a live pipeline returns
// in PAUSED, passes, because only FAILURE and the state reached are looked at.
bool reachState(GstElement* pipeline, GstState target)
{
    if (gst_element_set_state(pipeline, target) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstState current = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn result = gst_element_get_state(pipeline, &current, nullptr, kStateWait);
    return result != GST_STATE_CHANGE_FAILURE && current == target;
}

// Every element holds the base time before the clock reaches it. The pipeline hands a new base time
// to each element only as it reaches that one, and the mix, once it has the clock, times out against
// the base time it holds: with an old one it runs seconds ahead and drops the sound that comes first.
// The mix has the clock from its last run and makes its first block as soon as it pauses, so the new
// base time is set while it is still ready, not after it has paused.
bool playFromNow(GstElement* pipeline)
{
    if (!reachState(pipeline, GST_STATE_READY))
        return false;
    // Without a fixed clock the pipeline picks its clock only on the way to PLAYING, so there is
    // none to read the time from yet and the usual base time handling applies.
    if (GST_OBJECT_FLAG_IS_SET(pipeline, GST_PIPELINE_FLAG_FIXED_CLOCK)) {
        GstClock* clock = gst_pipeline_get_pipeline_clock(GST_PIPELINE(pipeline));
        const GstClockTime now = clock ? gst_clock_get_time(clock) : GST_CLOCK_TIME_NONE;
        if (clock)
            gst_object_unref(clock);
        if (GST_CLOCK_TIME_IS_VALID(now)) {
            // No start time: neither the pause nor the play takes another base time.
            gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
            gst_element_set_base_time(pipeline, now);
            // A resync starts the walk again, which only sets the same time twice.
            GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
            GstClockTime base = now;
            gst_iterator_foreach(
                elements,
                [](const GValue* item, gpointer data) {
                    gst_element_set_base_time(GST_ELEMENT(g_value_get_object(item)), *static_cast<GstClockTime*>(data));
                },
                &base);
            gst_iterator_free(elements);
        }
    }
    return reachState(pipeline, GST_STATE_PAUSED) && reachState(pipeline, GST_STATE_PLAYING);
}

// Also clears the pointer, so releasing the same member twice does nothing the second time.
void releaseElement(GstElement*& element)
{
    if (element) {
        gst_object_unref(element);
        element = nullptr;
    }
}

// pipeline and sink each stand for one reference, but copying the job copies only the pointers.
// They must therefore be dropped in exactly one place: runDeviceSwitch, or applyOutputDevice when
// no thread could be started.
struct WorkerJob {
    std::shared_ptr<ProgramAudioOutput::DeviceChange> change;
    GstElement* pipeline;
    GstElement* sink;
    QByteArray previousDevice;
    bool wasRunning;
    bool sinkHasDevice;
};

// Runs on the worker and touches only the job and its change record, since the ProgramAudioOutput
// may be gone if its wait for the worker timed out. When the new device fails and the old one can
// be restored, the result is succeeded false with running true: the switch is reported as failed
// although sound still plays.
void runDeviceSwitch(WorkerJob job)
{
    auto& change = *job.change;
    // The device is set only after NULL is reached, where the sink has let go of the old one. If
    // NULL is not reached, nothing more is tried and both results keep their initial values.
    if (reachState(job.pipeline, GST_STATE_NULL)) {
        if (job.sinkHasDevice)
            setDevice(job.sink, change.deviceId.toUtf8());
        // Later messages get higher sequence numbers than this mark, which lets
        // collectDeviceChange tell a new error from one left over from the teardown.
        change.playingMark = gst_util_seqnum_next();
        change.playingMarked = true;
        const bool ok = playFromNow(job.pipeline);
        change.succeeded = ok;
        change.running = ok;
        // The sink's client thread exists once the pipeline plays.
        if (ok)
            raiseSoundServerClientThreads(change.raisedClientThreads);
        // Only an output that was running has an old device to return to; a failed first start
        // ends here.
        if (!ok && job.wasRunning && reachState(job.pipeline, GST_STATE_NULL)) {
            if (job.sinkHasDevice)
                setDevice(job.sink, job.previousDevice);
            // A fresh mark, so that errors from the failed attempt do not count against the
            // restored output.
            change.playingMark = gst_util_seqnum_next();
            change.running = playFromNow(job.pipeline);
            if (change.running)
                raiseSoundServerClientThreads(change.raisedClientThreads);
        }
    }
    gst_object_unref(job.sink);
    gst_object_unref(job.pipeline);
    {
        // done is set under the mutex so that waitForWorker cannot test it, miss the notification
        // and then sleep through its whole timeout.
        std::lock_guard lock(change.mutex);
        change.done.store(true);
    }
    change.finished.notify_all();
}

// The mix's thread carries every PROGRAM sample from the receivers to the device: it gets the
// receivers' raised priority while its task runs, and gives it back when the task leaves. Only
// when the sink keeps time: while no input has sent anything yet, the mix produces silence as
// fast as its sink takes it, and raised beside a sink that never waits it would hold a whole CPU.
void followMixThread(GstMessage* message, ProgramAudioOutput::BusCallbacks& callbacks)
{
    GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
    GstElement* owner = nullptr;
    // owner is only borrowed from the message, so it is not released here.
    gst_message_parse_stream_status(message, &type, &owner);
    if (!owner || g_strcmp0(GST_OBJECT_NAME(owner), "program-audio-mixer") != 0)
        return;
    // ENTER and LEAVE are posted by the streaming thread itself, and a sync handler runs on the
    // posting thread, so the priority changes for the right thread. The same call made from a bus
    // poll would hit the polling thread.
    if (type == GST_STREAM_STATUS_TYPE_ENTER && callbacks.raiseMix)
        raiseRenderingThread(callbacks.raisedMixThread, "PROGRAM audio mix");
    else if (type == GST_STREAM_STATUS_TYPE_LEAVE)
        restoreRenderingThread(callbacks.raisedMixThread);
}

GstBusSyncReply busSyncHandler(GstBus* bus, GstMessage* message, gpointer data)
{
    // This call holds its own share of the record, and the queued lambda takes another, so the
    // record lives until that lambda has run or been discarded.
    std::shared_ptr<ProgramAudioOutput::BusCallbacks> callbacks =
        *static_cast<std::shared_ptr<ProgramAudioOutput::BusCallbacks>*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS)
        followMixThread(message, *callbacks);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
        std::lock_guard lock(callbacks->mutex);
        if (callbacks->context && !callbacks->latencyPosted) {
            // Merges bursts: ten LATENCY messages that arrive before the queued call runs lead to
            // one recalculation.
            callbacks->latencyPosted = true;
            // Queued, so the recalculation runs in the context object's thread and not on the
            // thread that posted the message. A direct call would also try to lock the mutex
            // already held here.
            const bool queued = QMetaObject::invokeMethod(
                callbacks->context,
                [callbacks] {
                    ProgramAudioOutput* owner = nullptr;
                    {
                        std::lock_guard inner(callbacks->mutex);
                        // Cleared before the recalculation, so a LATENCY message that comes during
                        // it queues another one.
                        callbacks->latencyPosted = false;
                        owner = callbacks->owner;
                    }
                    if (owner)
                        owner->recalculateLatency();
                },
                Qt::QueuedConnection);
            // No call will come to clear the flag, and leaving it set would block later
            // recalculations.
            if (!queued)
                callbacks->latencyPosted = false;
        }
    }
    // The lock is already released here, so the callback does not hold up detachBusCallbacks.
    if (callbacks->callback)
        return callbacks->callback(bus, message, callbacks->userData);
    return GST_BUS_PASS;
}

// Frees only the handler's own share; the record itself goes when the last share does.
void destroyCallbacks(gpointer data)
{
    delete static_cast<std::shared_ptr<ProgramAudioOutput::BusCallbacks>*>(data);
}

// Runs on the streaming thread for each buffer that leaves program-audio-level. That point lies
// after the master effects, delay and volume, so receivers get the sound with master fade and mute
// applied.
GstPadProbeReturn programTap(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    auto* pipeline = static_cast<GstElement*>(data);
    // segment points into this event, so the event is kept until the timestamp has been worked
    // out.
    GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    GstClock* clock = gst_element_get_clock(pipeline);
    const GstSegment* segment = nullptr;
    if (segmentEvent)
        gst_event_parse_segment(segmentEvent, &segment);
    const std::uint64_t now = programTapTimestamp(
        networkVideoTimestampNow(), segment, GST_BUFFER_PTS(buffer), gst_element_get_base_time(pipeline),
        clock ? gst_clock_get_time(clock) : GST_CLOCK_TIME_NONE);
    if (segmentEvent)
        gst_event_unref(segmentEvent);
    if (clock)
        gst_object_unref(clock);
    pushProgramAudioToReceivers(buffer, now);
    return GST_PAD_PROBE_OK;
}

const char* stateName(GstState state)
{
    return gst_element_state_get_name(state);
}

} // namespace

const char* ProgramAudioOutput::pipelineTemplate()
{
    return kTemplate;
}

ProgramAudioOutput::ProgramAudioOutput()
    : m_invokeContext(new QObject)
{
}

// Releases the pipeline only when stop has confirmed NULL. Otherwise streaming threads or a switch
// may still use the elements, so they are deliberately kept for the rest of the process.
ProgramAudioOutput::~ProgramAudioOutput()
{
    const bool safe = stop();
    if (safe) {
        if (m_bus)
            gst_object_unref(m_bus);
        m_bus = nullptr;
        for (auto* list : {&m_deckTakeVolume, &m_deckItemEffects, &m_deckItemDelay, &m_deckItemLevel})
            for (GstElement*& element : *list)
                releaseElement(element);
        // The two controllers are detached from their volume elements before the references to
        // those are dropped below.
        m_bgmControl.attach(nullptr, 2.0, false);
        m_bgmTransport.attach(nullptr, 1.0, false);
        for (GstElement** element : {&m_masterVolumeElement, &m_masterEffects, &m_programLevel, &m_bgmControlVolume,
                                     &m_bgmManualFadeVolume, &m_bgmTransportVolume, &m_bgmPostFaderLevel})
            releaseElement(*element);
        releaseElement(m_pipeline);
    } else {
        qWarning().noquote() << "Skipping unsafe Program audio output release after shutdown could not be confirmed";
    }
    // Qt discards calls still queued for a deleted object, so a late latency call cannot run after
    // this.
    delete m_invokeContext;
    m_deviceChange.reset();
    m_busCallbacks.reset();
}

// Works on a fresh object only: a pipeline left from an earlier attempt, even a failed one, or an
// earlier stop makes it return false. Success means the pipeline is built but still silent, with
// no device opened by a state change yet.
bool ProgramAudioOutput::start(BusSyncFunction callback, gpointer userData, const QString& deviceId,
                               const char* sinkFactory)
{
    if (m_pipeline || m_released)
        return false;
    // Registration has to come before the parse, which can create only elements whose factories
    // are known by then.
    if (!registerProgramAudioBridgeElements() || !registerAudioDelayElement() || !registerAudioEffectsElement()
        || !registerTakeGainElement()) {
        qWarning().noquote() << "Failed to register the PROGRAM audio transport";
        return false;
    }
    const QString description =
        QString::fromLatin1(kTemplate).arg(QString::fromUtf8(sinkFactory ? sinkFactory : kDefaultSinkFactory));
    GError* error = nullptr;
    // Fatal errors: a description that parses only in part (a missing property) would never play.
    m_pipeline = gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS,
                                       &error);
    if (error) {
        qWarning().noquote() << "Failed to create dual-deck Program output:" << QString::fromUtf8(error->message);
        g_error_free(error);
    }
    if (m_pipeline && !GST_IS_PIPELINE(m_pipeline)) {
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    if (!m_pipeline)
        return false;
    // Takes over the parser's floating reference, so that the one release in the destructor
    // balances it.
    if (g_object_is_floating(m_pipeline))
        gst_object_ref_sink(m_pipeline);

    // Both ids start equal, so the first switch is triggered by m_running being false and not by a
    // difference between them.
    m_requestedDeviceId = m_appliedDeviceId = deviceId;
    if (GstElement* sink = lookUp(m_pipeline, "program-audio-output")) {
        if (hasDeviceProperty(sink))
            setDevice(sink, m_appliedDeviceId.toUtf8());
        gst_object_unref(sink);
    }

    // Each lookup returns a reference that the members keep until the destructor, including after
    // a start that fails below.
    m_deckTakeVolume[0] = lookUp(m_pipeline, "deck-a-take-volume");
    m_deckItemEffects[0] = lookUp(m_pipeline, "deck-a-item-effects");
    m_deckItemEffects[1] = lookUp(m_pipeline, "deck-b-item-effects");
    m_deckTakeVolume[1] = lookUp(m_pipeline, "deck-b-take-volume");
    for (int deck : {0, 1})
        m_deckItemDelay[deck] = lookUp(m_pipeline, kDeckItemDelay[deck]);
    m_deckItemLevel[0] = lookUp(m_pipeline, "deck-a-item-audio-level");
    m_deckItemLevel[1] = lookUp(m_pipeline, "deck-b-item-audio-level");
    m_masterVolumeElement = lookUp(m_pipeline, "program-audio-volume");
    m_masterEffects = lookUp(m_pipeline, "program-audio-effects");
    m_programLevel = lookUp(m_pipeline, "program-audio-level");
    if (m_programLevel) {
        GstPad* src = gst_element_get_static_pad(m_programLevel, "src");
        if (src) {
            gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, programTap, m_pipeline, nullptr);
            gst_object_unref(src);
        }
    }
    m_bgmControlVolume = lookUp(m_pipeline, "bgm-control-volume");
    m_bgmPostFaderLevel = lookUp(m_pipeline, "bgm-post-fader-audio-level");
    m_bgmManualFadeVolume = lookUp(m_pipeline, "bgm-manual-fade-volume");
    m_bgmTransportVolume = lookUp(m_pipeline, "bgm-transport-volume");
    // A missing element fails the start here, so the wrong name shows at once and not as a control
    // that silently does nothing.
    for (GstElement* element : {m_deckTakeVolume[0], m_deckItemEffects[0], m_deckItemEffects[1], m_deckTakeVolume[1],
                                m_deckItemDelay[0], m_deckItemDelay[1],
                                m_deckItemLevel[0], m_deckItemLevel[1], m_masterVolumeElement, m_masterEffects,
                                m_programLevel, m_bgmControlVolume, m_bgmPostFaderLevel, m_bgmManualFadeVolume,
                                m_bgmTransportVolume}) {
        if (!element)
            return false;
    }
    m_bgmControl.attach(m_bgmControlVolume, 2.0, false);
    m_bgmTransport.attach(m_bgmTransportVolume, 1.0, false);
    // Applies the gains stored so far, because setMasterEq may have been called before the effects
    // element existed.
    setMasterEq(m_masterEqDb[0], m_masterEqDb[1], m_masterEqDb[2]);
    if (GstElement* mixer = lookUp(m_pipeline, "program-audio-mixer")) {
        g_object_set(mixer, "latency", guint64(kMixWaitsForLateSound), nullptr);
        gst_object_unref(mixer);
    }

    m_bus = gst_element_get_bus(m_pipeline);
    if (!m_bus)
        return false;
    m_busCallbacks = std::make_shared<BusCallbacks>();
    m_busCallbacks->context = m_invokeContext;
    m_busCallbacks->owner = this;
    m_busCallbacks->callback = callback;
    m_busCallbacks->userData = userData;
    if (GstElement* sink = lookUp(m_pipeline, "program-audio-output")) {
        // g_object_get writes a gboolean, which is an int and wider than bool, so it needs a
        // variable of that type. A sink without the property leaves sync false and the mix thread
        // unraised.
        gboolean sync = FALSE;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
            g_object_get(sink, "sync", &sync, nullptr);
        m_busCallbacks->raiseMix = sync;
        gst_object_unref(sink);
    }
    // The bus gets a heap copy of the shared pointer, which destroyCallbacks deletes when the
    // handler is removed or replaced.
    gst_bus_set_sync_handler(m_bus, busSyncHandler, new std::shared_ptr<BusCallbacks>(m_busCallbacks),
                             destroyCallbacks);
    return true;
}

// Returns true when no switch exists or the worker has finished, and false when it is still busy
// after the timeout. It does not collect the result.
bool ProgramAudioOutput::waitForWorker(int timeoutMs)
{
    if (!m_deviceChange)
        return true;
    {
        std::unique_lock lock(m_deviceChange->mutex);
        m_deviceChange->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return m_deviceChange->done.load(); });
    }
    return m_deviceChange->done.load();
}

// Returns true only when the pipeline is known to be in NULL. Callbacks are detached before the
// state changes, so teardown messages no longer reach the owner. After false, a later call tries
// again.
bool ProgramAudioOutput::stop()
{
    m_released = true;
    detachBusCallbacks();
    // A confirmed stop is remembered, so the destructor can call stop after an explicit shutdown
    // without repeating the work.
    if (m_nullConfirmed)
        return true;
    // A switch in flight owns the pipeline's state: give it a bounded time to end rather than
    // leaving a thread behind that outlives the process's objects.
    if (isDeviceChangeRunning() && !waitForWorker(kWorkerShutdownWaitMs))
        return false;
    if (!m_pipeline) {
        m_nullConfirmed = true;
        return true;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        qWarning().noquote() << "program output" << "rejected GST_STATE_NULL";
        return false;
    }
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn result = gst_element_get_state(m_pipeline, &current, &pending, kStateWait);
    if (result != GST_STATE_CHANGE_FAILURE && current == GST_STATE_NULL) {
        m_nullConfirmed = true;
        m_running = false;
        // The handler that would see the mix leave is gone by now.
        if (m_busCallbacks)
            restoreRenderingThread(m_busCallbacks->raisedMixThread);
        // Threads raised by finished switches get their priority back only now, after the sink has
        // stopped.
        restoreThreads(m_raisedClientThreads);
        return true;
    }
    qWarning().noquote() << "program output" << "did not reach GST_STATE_NULL; current=" << stateName(current)
                         << "pending=" << stateName(pending);
    return false;
}

// Needs a finished change in m_deviceChange, which applyOutputDevice checks first. It copies the
// worker's result into the object, on the caller's thread.
void ProgramAudioOutput::collectDeviceChange()
{
    // Emptying m_deviceChange first matters for the end of this method: recalculateLatency refuses
    // to run while a change is set.
    std::shared_ptr<DeviceChange> change = std::move(m_deviceChange);
    m_deviceChange.reset();
    if (change->succeeded)
        m_appliedDeviceId = change->deviceId;
    else
        m_failed = true;
    // Taken separately from succeeded, because a failed switch may have brought the old device
    // back.
    m_running = change->running;
    // Threads already listed are skipped, so each id stands in the list once however many switches
    // report it.
    for (const long thread : change->raisedClientThreads)
        if (std::find(m_raisedClientThreads.begin(), m_raisedClientThreads.end(), thread) == m_raisedClientThreads.end())
            m_raisedClientThreads.push_back(thread);
    // Older messages belong to the pipeline's teardown and the switch itself; an ERROR posted after
    // the final PLAYING means the output died and must not read as applied.
    if (m_bus) {
        // Reads the bus empty. With a mark of 500, an error numbered 480 is dropped and one
        // numbered 510 marks the output failed. gst_util_seqnum_compare keeps this order right
        // when the numbers wrap around.
        while (GstMessage* message = gst_bus_pop(m_bus)) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && change->running && change->playingMarked &&
                gst_util_seqnum_compare(GST_MESSAGE_SEQNUM(message), change->playingMark) > 0) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                qWarning().noquote() << "program output" << "failed after the device switch:"
                                     << QString::fromUtf8(error ? error->message : "");
                if (error)
                    g_error_free(error);
                markOutputFailed();
            }
            gst_message_unref(message);
        }
    }
    // Makes up for a LATENCY message that arrived while the switch was in flight.
    if (m_latencyPending)
        recalculateLatency();
}

// Does nothing while a switch runs, collects one that has ended, and may start the next in the
// same call. restartAllowed holds back only a new switch, not the collecting. A failed output is
// not retried on each call; it waits until setOutputDeviceId clears m_failed.
void ProgramAudioOutput::applyOutputDevice(bool restartAllowed)
{
    if (m_deviceChange) {
        if (!m_deviceChange->done.load())
            return;
        collectDeviceChange();
    }
    if (m_released || m_failed || !m_pipeline || (m_running && m_requestedDeviceId == m_appliedDeviceId) ||
        !restartAllowed)
        return;

    GstElement* sink = lookUp(m_pipeline, "program-audio-output");
    if (!sink) {
        m_failed = true;
        return;
    }
    const bool sinkHasDevice = hasDeviceProperty(sink);
    // A sink without a device property can serve only the empty id. A named device is reported as
    // failed and not quietly played somewhere else.
    if (!sinkHasDevice && !m_requestedDeviceId.isEmpty()) {
        gst_object_unref(sink);
        m_failed = true;
        return;
    }
    auto change = std::make_shared<DeviceChange>();
    change->deviceId = m_requestedDeviceId;
    m_deviceChange = change;
    // The job takes over the sink reference from lookUp and gets an extra one on the pipeline, so
    // both outlast this object if the worker does.
    WorkerJob job{change, GST_ELEMENT(gst_object_ref(m_pipeline)), sink, m_appliedDeviceId.toUtf8(), m_running,
                  sinkHasDevice};
    try {
        // A switch may stick in the sound server's sink; it holds its own references and the switch record only.
        kelmar::startReapedThread("program audio device switch", [job] { runDeviceSwitch(job); });
    } catch (const std::exception& e) {
        // No worker exists to drop the references or end the change, so both happen here. The
        // pipeline was not touched, so running keeps its value, and the next applyOutputDevice
        // collects the change like any other.
        gst_object_unref(job.pipeline);
        gst_object_unref(job.sink);
        change->running = m_running;
        change->done.store(true);
        qWarning().noquote() << "Could not start program audio device worker:" << e.what();
    }
}

// Only records the wish; the switch starts at the next applyOutputDevice that allows a restart.
// Clearing m_failed also makes a retry of the same id possible.
void ProgramAudioOutput::setOutputDeviceId(const QString& deviceId)
{
    if (m_released)
        return;
    m_requestedDeviceId = deviceId;
    m_failed = false;
}

// The order of the checks matters: a switch in flight hides an older failure, and a failure
// outranks matching ids, since an output that died still has the requested device as its applied
// one.
QString ProgramAudioOutput::outputStatusKey() const
{
    if (m_deviceChange)
        return QStringLiteral("settings.output.applying");
    if (m_failed)
        return QStringLiteral("settings.output.failed");
    if (m_requestedDeviceId == m_appliedDeviceId)
        return QStringLiteral("settings.output.applied");
    return QStringLiteral("settings.output.pending");
}

// Stays true after the worker has ended, until collectDeviceChange has read the bus.
// isDeviceChangeRunning turns false as soon as the worker is done.
bool ProgramAudioOutput::hasPendingDeviceChange() const
{
    return bool(m_deviceChange);
}

bool ProgramAudioOutput::isDeviceChangeRunning() const
{
    return m_deviceChange && !m_deviceChange->done.load();
}

void ProgramAudioOutput::markOutputFailed()
{
    m_failed = true;
    m_running = false;
}

void ProgramAudioOutput::detachBusCallbacks()
{
    if (m_busCallbacks) {
        // Waits for a handler that is queuing a call at this moment. After this block no message
        // queues another one, and a call already queued finds no owner and does nothing.
        std::lock_guard lock(m_busCallbacks->mutex);
        m_busCallbacks->context = nullptr;
        m_busCallbacks->owner = nullptr;
    }
    if (m_bus)
        gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
}

// When the pipeline is not running or a switch is in flight, the request is only noted in
// m_latencyPending, and collectDeviceChange takes it up again.
void ProgramAudioOutput::recalculateLatency()
{
    m_latencyPending = true;
    if (m_released || !m_pipeline || !m_running || m_deviceChange)
        return;
    m_latencyPending = false;
    if (!gst_bin_recalculate_latency(GST_BIN(m_pipeline)))
        qWarning().noquote() << "Could not update PROGRAM audio latency";
}

// Returns a borrowed pointer: a caller that keeps it needs its own reference.
GstElement* ProgramAudioOutput::deckLevelElement(int deck) const
{
    return (deck == 0 || deck == 1) ? m_deckItemLevel[deck] : nullptr;
}

void ProgramAudioOutput::setDeckOnAir(int deck, bool onAir)
{
    if ((deck != 0 && deck != 1) || !m_deckTakeVolume[deck])
        return;
    // A TAKE runs this on the main thread: nothing here waits for the mix's streaming threads.
    setAudioEffectsVstAudible(m_deckItemEffects[deck], onAir);
    if (!onAir)
        clearAudioDelay(m_deckItemDelay[deck]);
    // The mixer always has both decks connected, so this gain alone decides whether a deck is
    // heard: 1.0 on air, 0.0 otherwise.
    setTakeGain(m_deckTakeVolume[deck], onAir ? 1.0 : 0.0);
}

// A value out of range is ignored and not clamped, so the earlier delay stays. The cast to
// unsigned relies on this check, as -1 would become a huge number.
void ProgramAudioOutput::setItemDelayFrames(int deck, int frames)
{
    if ((deck != 0 && deck != 1) || frames < 0 || frames > kMaxDelayFrames)
        return;
    setDelayFramesByName(m_pipeline, kDeckItemDelay[deck], unsigned(frames));
}

void ProgramAudioOutput::setProgramDelayFrames(int frames)
{
    if (frames < 0 || frames > kMaxDelayFrames)
        return;
    setDelayFramesByName(m_pipeline, "program-audio-delay", unsigned(frames));
}

// Gains set before start are lost, because there is no element yet and nothing is stored, unlike
// in setMasterEq.
void ProgramAudioOutput::setDeckItemEq(int deck, double lowDb, double midDb, double highDb)
{
    if ((deck != 0 && deck != 1) || !m_deckItemEffects[deck])
        return;
    setEqualizerBandGains(m_deckItemEffects[deck], lowDb, midDb, highDb);
}

void ProgramAudioOutput::setMasterEq(double lowDb, double midDb, double highDb)
{
    // The clamped gains are kept even without an element, so that start can apply them.
    m_masterEqDb = {clampEqGainDb(lowDb), clampEqGainDb(midDb), clampEqGainDb(highDb)};
    if (m_masterEffects)
        setEqualizerBandGains(m_masterEffects, m_masterEqDb[0], m_masterEqDb[1], m_masterEqDb[2]);
}

// NaN is turned into silence first, because std::clamp compares and would return NaN unchanged.
void ProgramAudioOutput::setMasterVolume(double gain)
{
    m_masterVolume = std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 2.0);
    applyMasterGain();
}

// Counts the other way round from a volume: 0 leaves the sound as it is and 1 silences it.
void ProgramAudioOutput::setMasterFade(double amount)
{
    m_masterFade = std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, 1.0);
    applyMasterGain();
}

void ProgramAudioOutput::setMasterMuted(bool muted)
{
    m_masterMuted = muted;
    applyMasterGain();
}

void ProgramAudioOutput::applyMasterGain()
{
    // Every TAKE sets the fade again; a property set takes the pipeline's locks, so only a change is set.
    const double gain = (1.0 - m_masterFade) * m_masterVolume * (m_masterMuted ? 0.0 : 1.0);
    // Volume, fade and mute share one volume element, so each setter recomputes the product. A
    // volume of 1.6 with a fade of 0.25 gives 1.2. Muting gives 0 but keeps the other two, so
    // unmuting returns to 1.2.
    if (m_masterVolumeElement && gain != m_appliedMasterGain) {
        m_appliedMasterGain = gain;
        g_object_set(m_masterVolumeElement, "volume", gain, nullptr);
    }
}

void ProgramAudioOutput::setBgmVolume(double gain)
{
    m_bgmControl.settle(gain);
}

// Ramp times count in the pipeline's running time. 500 ms become 500000000 ns, and a negative
// duration counts as 0.
void ProgramAudioOutput::rampBgmVolume(double from, double to, int durationMs)
{
    m_bgmControl.ramp(pipelineRunningTimeNow(m_pipeline), from, to, std::max(durationMs, 0) * GST_MSECOND,
                      VolumeRampCurve::Linear);
}

// Acts on a volume element of its own, so a transport fade leaves the level set by setBgmVolume
// alone. The three BGM stages multiply: control 0.5, manual fade 0.5 and transport 1.0 give 0.25,
// which is what the post-fader level measures.
void ProgramAudioOutput::rampBgmTransportGain(double from, double to, int durationMs)
{
    m_bgmTransport.ramp(pipelineRunningTimeNow(m_pipeline), from, to, std::max(durationMs, 0) * GST_MSECOND,
                        VolumeRampCurve::InOutSine);
}

// Limited to 1.0, so this stage can lower BGM but not boost it.
void ProgramAudioOutput::setBgmManualFadeGain(double gain)
{
    if (m_bgmManualFadeVolume)
        g_object_set(m_bgmManualFadeVolume, "volume", std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0), nullptr);
}

void ProgramAudioOutput::setBgmTransportGain(double gain)
{
    m_bgmTransport.settle(gain);
}

} // namespace kelmar
