/*
 * Implements a live GStreamer source that takes PCM from a sender in another pipeline through a
 * named, shared channel and pushes it on in blocks of at most 20 ms. start claims the channel,
 * which accepts one receiver at a time, create drains its queue on the streaming thread, and stop
 * gives the claim up. Timestamps arrive as absolute clock times and leave as running times of this
 * pipeline. Latency crosses the channel in both directions: query adds the sender's part to this
 * source's own, and event stores what this pipeline configured. The channel's mutex guards the
 * queue, the object lock guards the settings.
 */
#include "audio/kelmaraudiosrc.h"

#include "audio/audiobridgechannel.h"
#include "audio/audiothreadpriority.h"
#include "audio/pcmformat.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Both defaults are in nanoseconds: 200 ms of queued sound and 10 ms of delivery latency.
constexpr std::uint64_t kDefaultBufferTime = 200000000;
constexpr std::uint64_t kDefaultLatencyTime = 10000000;
// A whole number of frames, so that cutting a long buffer at this size never splits one.
constexpr gsize kMaxBlockBytes = 7680; // 960 frames, 20 ms

// The name, the channel reference and the two times are accessed under the object lock, except
// where create reads the reference. The atomics are shared between threads without it.
struct SourceState {
    std::string channelName = "default";
    kelmar::AudioBridgeChannelRef channel;
    std::uint64_t bufferTime = kDefaultBufferTime;
    std::uint64_t latencyTime = kDefaultLatencyTime;
    std::atomic<bool> unlocking{false};
    std::atomic<long> raisedThread{0};
    // Generation of the last block that went out; it means something only while outputStarted is
    // true, so start need not clear it.
    std::uint64_t lastGeneration = 0;
    bool outputStarted = false;
};

} // namespace

struct _KelmarAudioSource {
    GstPushSrc parent;
    // Held by pointer because GObject allocates the instance as zeroed memory and runs no C++
    // constructors; init creates it and finalize deletes it.
    SourceState* state;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_audio_source_debug);
#define GST_CAT_DEFAULT kelmar_audio_source_debug

G_DEFINE_TYPE_WITH_CODE(KelmarAudioSource, kelmar_audio_source, GST_TYPE_PUSH_SRC,
                        GST_DEBUG_CATEGORY_INIT(kelmar_audio_source_debug, "kelmaraudiosrc", 0, "KELMAR program audio source"))

namespace {

enum { PROP_0, PROP_CHANNEL, PROP_BUFFER_TIME, PROP_LATENCY_TIME };

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));

// Takes bytes, not frames, and rounds down to whole frames: 7680 bytes are 960 frames, which at 48
// kHz give 20,000,000 ns.
GstClockTime framesToTime(std::uint64_t bytes)
{
    return gst_util_uint64_scale(bytes / kelmar::pcm::kBytesPerFrame, GST_SECOND, kelmar::pcm::kSampleRate);
}

// Stops one below G_MAXUINT64, because that top value is GST_CLOCK_TIME_NONE and would turn a very
// long latency into an invalid one. The outer min covers a = 0 with b = G_MAXUINT64, where the
// first test does not trigger.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t limit = G_MAXUINT64 - 1;
    return (a > limit - std::min(b, limit)) ? limit : std::min(a + b, limit);
}

// Returns a counted reference taken under the object lock, so the channel stays alive for the
// caller even if stop drops the element's own reference meanwhile.
kelmar::AudioBridgeChannelRef channelOf(KelmarAudioSource* self)
{
    GST_OBJECT_LOCK(self);
    kelmar::AudioBridgeChannelRef channel = self->state->channel;
    GST_OBJECT_UNLOCK(self);
    return channel;
}

// The message takes ownership of its text, hence the duplicate of the literal.
void postError(KelmarAudioSource* self, GQuark domain, gint code, const char* text)
{
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code, g_strdup(text), nullptr, __FILE__,
                             GST_FUNCTION, __LINE__);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_SOURCE(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CHANNEL: {
        const char* name = g_value_get_string(value);
        // A new name is ignored while a channel is held, so the property keeps naming the channel
        // in use. A null string selects "default".
        if (!self->state->channel)
            self->state->channelName = name ? name : "default";
        break;
    }
    case PROP_BUFFER_TIME:
        self->state->bufferTime = g_value_get_uint64(value);
        break;
    case PROP_LATENCY_TIME:
        self->state->latencyTime = g_value_get_uint64(value);
        break;
    default:
        GST_OBJECT_UNLOCK(self);
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_UNLOCK(self);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_SOURCE(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CHANNEL:
        g_value_set_string(value, self->state->channelName.c_str());
        break;
    case PROP_BUFFER_TIME:
        g_value_set_uint64(value, self->state->bufferTime);
        break;
    case PROP_LATENCY_TIME:
        g_value_set_uint64(value, self->state->latencyTime);
        break;
    default:
        GST_OBJECT_UNLOCK(self);
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_UNLOCK(self);
}

void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_SOURCE(object);
    // Must come before the delete, since raisedThread lives in the state.
    kelmar::restoreRenderingThread(self->state->raisedThread);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_audio_source_parent_class)->finalize(object);
}

// Gives up the receiver's claim; the channel must not be null. Clearing the flag and resetting the
// queue under one lock means the sender either queues before the reset, and that sound is
// discarded, or sees no receiver and drops its block without an error. Waiters are woken after the
// lock is released.
void detachReceiver(const kelmar::AudioBridgeChannelRef& channel)
{
    {
        std::lock_guard lock(channel->mutex);
        channel->receiverAttached = false;
        g_weak_ref_set(&channel->receiver, nullptr);
        channel->reset();
    }
    channel->wakeAll();
}

// Claims the channel first, then sets the caps, and stores the reference in the state only once
// both have worked. A failure therefore leaves state->channel empty.
gboolean start(GstBaseSrc* src)
{
    auto* self = KELMAR_AUDIO_SOURCE(src);
    GST_OBJECT_LOCK(self);
    kelmar::AudioBridgeChannelRef channel = kelmar::acquireAudioBridgeChannel(self->state->channelName);
    const std::uint64_t bufferTime = self->state->bufferTime;
    GST_DEBUG_OBJECT(self, "receiving channel %s, buffer time %" G_GUINT64_FORMAT " ns",
                     self->state->channelName.c_str(), bufferTime);
    GST_OBJECT_UNLOCK(self);

    {
        std::lock_guard lock(channel->mutex);
        // Testing and claiming under one lock keeps two receivers from both succeeding. Note the
        // two resets: channel.reset() drops the local reference, which marks the failure for the
        // test below, while channel->reset() clears the channel itself. The receiver already
        // attached holds its own reference until it has cleared the flag, so the mutex outlives
        // this guard.
        if (channel->receiverAttached) {
            channel.reset();
        } else {
            channel->reset();
            channel->setMaxQueuedTime(bufferTime);
            channel->receiverAttached = true;
            g_weak_ref_set(&channel->receiver, self);
        }
    }
    if (!channel) {
        postError(self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "PROGRAM audio channel already has a receiver");
        return FALSE;
    }

    GstCaps* caps = gst_caps_from_string(KELMAR_PCM_CAPS);
    const gboolean capsSet = gst_base_src_set_caps(src, caps);
    gst_caps_unref(caps);
    // The claim has to be undone here: the state does not hold the channel yet, so stop would find
    // nothing to detach, and the name would stay busy.
    if (!capsSet) {
        detachReceiver(channel);
        return FALSE;
    }

    GST_OBJECT_LOCK(self);
    self->state->channel = channel;
    // An earlier stop leaves this flag set, and create would return at once with it.
    self->state->unlocking.store(false);
    // The first block after a start goes out without a flush, whatever its generation.
    self->state->outputStarted = false;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean stop(GstBaseSrc* src)
{
    auto* self = KELMAR_AUDIO_SOURCE(src);
    self->state->unlocking.store(true);
    GST_OBJECT_LOCK(self);
    // Taking the reference out of the state first makes a second stop, or one after a failed
    // start, skip the detach.
    kelmar::AudioBridgeChannelRef channel = std::move(self->state->channel);
    self->state->channel.reset();
    GST_OBJECT_UNLOCK(self);
    if (channel)
        detachReceiver(channel);
    kelmar::restoreRenderingThread(self->state->raisedThread);
    return TRUE;
}

gboolean unlock(GstBaseSrc* src)
{
    auto* self = KELMAR_AUDIO_SOURCE(src);
    if (kelmar::AudioBridgeChannelRef channel = channelOf(self)) {
        {
            // create holds this mutex when it tests the flag before waiting. Setting it under the
            // same mutex keeps the change from falling between that test and the sleep, where the
            // wake-up would be lost.
            std::lock_guard lock(channel->mutex);
            self->state->unlocking.store(true);
        }
        channel->wakeAll();
    } else {
        self->state->unlocking.store(true);
    }
    return TRUE;
}

gboolean unlockStop(GstBaseSrc* src)
{
    KELMAR_AUDIO_SOURCE(src)->state->unlocking.store(false);
    return TRUE;
}

// Answers latency queries itself and leaves the others to the base class. With the defaults and a
// sender latency of 30 ms it reports 40 ms minimum and 230 ms maximum. Taking the larger of the
// two times keeps the maximum from falling below the minimum when buffer-time is set shorter than
// latency-time.
gboolean query(GstBaseSrc* src, GstQuery* query)
{
    auto* self = KELMAR_AUDIO_SOURCE(src);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_SRC_CLASS(kelmar_audio_source_parent_class)->query(src, query);

    GST_OBJECT_LOCK(self);
    const std::uint64_t latencyTime = self->state->latencyTime;
    const std::uint64_t bufferTime = self->state->bufferTime;
    kelmar::AudioBridgeChannelRef channel = self->state->channel;
    GST_OBJECT_UNLOCK(self);
    std::uint64_t senderLatency = 0;
    if (channel) {
        std::lock_guard lock(channel->mutex);
        senderLatency = channel->senderLatency;
    }
    gst_query_set_latency(query, TRUE, saturatingAdd(latencyTime, senderLatency),
                          saturatingAdd(std::max(latencyTime, bufferTime), senderLatency));
    return TRUE;
}

// The pipeline's latency comes up from its sinks: what it adds beyond the sender's part is kept on
// the channel, where the sender reads it.
gboolean event(GstBaseSrc* src, GstEvent* event)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
        GstClockTime latency = 0;
        gst_event_parse_latency(event, &latency);
        if (kelmar::AudioBridgeChannelRef channel = channelOf(KELMAR_AUDIO_SOURCE(src))) {
            // Held through the log line too, which reads downstreamLatency back from the channel.
            std::lock_guard lock(channel->mutex);
            if (channel->setReceiverLatency(latency))
                GST_DEBUG_OBJECT(src, "plays %" GST_TIME_FORMAT " after the sender's latency",
                                 GST_TIME_ARGS(channel->downstreamLatency));
        }
    }
    return GST_BASE_SRC_CLASS(kelmar_audio_source_parent_class)->event(src, event);
}

// Waits for sound, cuts one block off the front of the queue under the channel's lock, then stamps
// and checks it without the lock, so that a slow flush downstream does not hold up the sender. A
// block that is too old or stale is released and the loop tries again; each such path retakes the
// lock first, as the wait expects it held. On GST_FLOW_OK the caller owns the block.
GstFlowReturn create(GstPushSrc* pushSrc, GstBuffer** out)
{
    auto* self = KELMAR_AUDIO_SOURCE(pushSrc);
    GstBaseSrc* src = GST_BASE_SRC(pushSrc);
    SourceState* state = self->state;
    // Only start and stop write the reference, and neither runs while the streaming thread does:
    // read without the object lock and without a count of its own on the channel's shared line.
    kelmar::AudioBridgeChannel* channel = state->channel.get();
    if (!channel)
        return GST_FLOW_FLUSHING;
    // Raised together with the sender that feeds it.
    kelmar::raiseRenderingThread(state->raisedThread, "PROGRAM audio receiver");
    bool dropped = false;

    std::unique_lock lock(channel->mutex);
    for (;;) {
        channel->waitUntil([&] { return state->unlocking.load() || !channel->queue.empty(); });
        if (state->unlocking.load())
            return GST_FLOW_FLUSHING;

        // A copy, since the entry may be popped below. It carries a plain buffer pointer, so the
        // queue's reference is passed on or released by hand.
        const kelmar::AudioBridgeBlock front = channel->queue.front();
        const gsize frontSize = gst_buffer_get_size(front.buffer);
        const gsize take = std::min<gsize>(frontSize - channel->frontOffset, kMaxBlockBytes);
        GstBuffer* block = nullptr;
        const GstClockTime startOffset = channel->frontOffset ? framesToTime(channel->frontOffset) : 0;
        const GstClockTime stamp = front.pts + startOffset;
        // The difference of two offsets from the buffer's start, so each piece ends exactly where
        // the next begins and rounding does not add up. A buffer of 19200 bytes (50 ms) leaves as
        // pieces at 0, 20 and 40 ms, lasting 20, 20 and 10 ms.
        const GstClockTime duration = framesToTime(channel->frontOffset + take) - startOffset;
        // An untouched buffer that fits goes out as it is, and the queue's reference becomes the
        // block's. Otherwise the block is a region with a reference of its own, and the queue
        // keeps the buffer until its last piece is cut.
        if (channel->frontOffset == 0 && take == frontSize) {
            block = front.buffer;
            channel->queue.pop_front();
        } else {
            block = gst_buffer_copy_region(front.buffer,
                                           GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_MEMORY),
                                           channel->frontOffset, take);
            if (!block)
                return GST_FLOW_ERROR;
            // The copied flags describe the start of the buffer, so only its first piece may keep
            // DISCONT.
            if (channel->frontOffset != 0)
                GST_BUFFER_FLAG_UNSET(block, GST_BUFFER_FLAG_DISCONT);
            channel->frontOffset += take;
            if (channel->frontOffset >= frontSize) {
                gst_buffer_unref(front.buffer);
                channel->queue.pop_front();
                channel->frontOffset = 0;
            }
        }
        // Limited to what is counted, as the unsigned total would otherwise wrap to a huge value
        // and make the sender see a full queue.
        channel->queuedBytes -= std::min<std::uint64_t>(take, channel->queuedBytes);
        bool discont = channel->discontinuity;
        channel->discontinuity = false;
        // Read under the same lock as the block was taken, so a different value later means the
        // channel was reset in between.
        const std::uint64_t generation = channel->generation.load(std::memory_order_relaxed);
        lock.unlock();

        const GstClockTime baseTime = gst_element_get_base_time(GST_ELEMENT(self));
        if (!GST_CLOCK_TIME_IS_VALID(baseTime)) {
            postError(self, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, "PROGRAM audio output has no valid timeline");
            gst_buffer_unref(block);
            return GST_FLOW_ERROR;
        }
        if (stamp < baseTime) {
            // Audio from before this pipeline started: never play it late.
            gst_buffer_unref(block);
            dropped = true;
            lock.lock();
            continue;
        }
        // Usually the only reference by now, so stamped in place.
        block = gst_buffer_make_writable(block);
        // The stamp is the sender's base time plus its running time, so both pipelines must run on
        // the same clock. With a sender base of 100 s and a running time of 5 s the stamp is 105
        // s; a base time of 102 s here gives a PTS of 3 s, while one of 106 s would have dropped
        // the block above.
        GST_BUFFER_PTS(block) = stamp - baseTime;
        GST_BUFFER_DTS(block) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(block) = duration;

        // The sender's stream has restarted since the last block went out, so older sound still
        // held downstream is flushed. The shared seqnum marks both events as one flush, and FALSE
        // keeps the running time, which the PTS above relies on. A flush also discards the segment
        // downstream, so a new one must follow before the block.
        if (state->outputStarted && generation != state->lastGeneration) {
            const guint32 seqnum = gst_util_seqnum_next();
            GstEvent* flushStart = gst_event_new_flush_start();
            gst_event_set_seqnum(flushStart, seqnum);
            GstEvent* flushStop = gst_event_new_flush_stop(FALSE);
            gst_event_set_seqnum(flushStop, seqnum);
            bool ok = gst_pad_push_event(src->srcpad, flushStart);
            ok = gst_pad_push_event(src->srcpad, flushStop) && ok;
            if (ok) {
                GstSegment segment;
                gst_segment_init(&segment, GST_FORMAT_TIME);
                segment.position = GST_BUFFER_PTS(block);
                ok = gst_base_src_new_segment(src, &segment);
            }
            if (!ok) {
                gst_buffer_unref(block);
                // Pushes also fail when the pipeline is shutting down; that is a normal end and
                // posts no error.
                if (state->unlocking.load())
                    return GST_FLOW_FLUSHING;
                postError(self, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                          "Could not reset the PROGRAM audio input after a playback segment change");
                return GST_FLOW_ERROR;
            }
            discont = true;
        }

        // A reset or an unlock since the block was taken: seen without the lock, as the lock would
        // only order this look against a reset that may as well come just after it.
        if (state->unlocking.load()) {
            gst_buffer_unref(block);
            return GST_FLOW_FLUSHING;
        }
        if (channel->generation.load(std::memory_order_acquire) != generation) {
            gst_buffer_unref(block);
            lock.lock();
            continue; // a reset raced with this block: it is stale now
        }
        // Recorded only for a block that really leaves, so one discarded above does not count as
        // output.
        state->outputStarted = true;
        state->lastGeneration = generation;
        // Marks a gap whether the channel reported it, a flush caused it, or blocks from before
        // the base time were skipped in this call.
        if (discont || dropped)
            GST_BUFFER_FLAG_SET(block, GST_BUFFER_FLAG_DISCONT);
        *out = block;
        return GST_FLOW_OK;
    }
}

} // namespace

static void kelmar_audio_source_class_init(KelmarAudioSourceClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* pushClass = GST_PUSH_SRC_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;

    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(objectClass, PROP_CHANNEL,
                                    g_param_spec_string("channel", "Channel", "PROGRAM PCM channel", "default", flags));
    // The range leaves out 0, which would allow no queued time, and G_MAXUINT64, which is
    // GST_CLOCK_TIME_NONE.
    g_object_class_install_property(
        objectClass, PROP_BUFFER_TIME,
        g_param_spec_uint64("buffer-time", "Buffer time", "Maximum queued PCM time in nanoseconds", 1,
                            G_MAXUINT64 - 1, kDefaultBufferTime, flags));
    g_object_class_install_property(objectClass, PROP_LATENCY_TIME,
                                    g_param_spec_uint64("latency-time", "Latency time",
                                                        "Delivery latency in nanoseconds", 0, G_MAXUINT64 - 1,
                                                        kDefaultLatencyTime, flags));

    gst_element_class_set_static_metadata(elementClass, "PROGRAM PCM receiver", "Source/Audio",
                                          "Waits for real PCM without fabricating silence or discarding queued audio",
                                          "KELMAR");
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);

    baseClass->start = start;
    baseClass->stop = stop;
    baseClass->unlock = unlock;
    baseClass->unlock_stop = unlockStop;
    baseClass->query = query;
    baseClass->event = event;
    pushClass->create = create;
}

static void kelmar_audio_source_init(KelmarAudioSource* self)
{
    self->state = new SourceState;
    // A live source produces data only in PLAYING and takes part in the latency calculation.
    // Automatic timestamps stay off because create derives them from the sender's.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), FALSE);
}

GST_ELEMENT_REGISTER_DEFINE(kelmaraudiosrc, "kelmaraudiosrc", GST_RANK_NONE, KELMAR_TYPE_AUDIO_SOURCE)
