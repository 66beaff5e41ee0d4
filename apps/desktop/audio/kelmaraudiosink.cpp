#include "audio/kelmaraudiosink.h"

#include "audio/audiobridgechannel.h"
#include "audio/audiothreadpriority.h"
#include "audio/pcmformat.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace {

struct SinkState {
    std::atomic<bool> stopping{false};
    std::atomic<long> raisedThread{0};
    // Whether the pipeline's latency covers the receiver's after the bridge (a pipeline whose picture
    // must wait for its sound); without, the sink renders on time and its pipeline ends as before.
    std::atomic<bool> coverReceiverLatency{false};
    // The base sink's render delay as last set here: the receiver's pipeline latency after the bridge.
    std::atomic<std::uint64_t> renderDelay{0};
    std::mutex renderDelayMutex;
    std::string channelName = "default";
    kelmar::AudioBridgeChannelRef channel;
};

} // namespace

struct _KelmarAudioSink {
    GstBaseSink parent;
    SinkState* state;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_audio_sink_debug);
#define GST_CAT_DEFAULT kelmar_audio_sink_debug

G_DEFINE_TYPE_WITH_CODE(KelmarAudioSink, kelmar_audio_sink, GST_TYPE_BASE_SINK,
                        GST_DEBUG_CATEGORY_INIT(kelmar_audio_sink_debug, "kelmaraudiosink", 0, "KELMAR program audio sink"))

namespace {

enum { PROP_0, PROP_CHANNEL, PROP_COVER_RECEIVER_LATENCY };

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));

kelmar::AudioBridgeChannelRef channelOf(KelmarAudioSink* self)
{
    GST_OBJECT_LOCK(self);
    kelmar::AudioBridgeChannelRef channel = self->state->channel;
    GST_OBJECT_UNLOCK(self);
    return channel;
}

// What the receiver's pipeline must cover of this pipeline's latency: all of it but the render delay,
// which this sink renders ahead for the receiver's part.
GstClockTime ownLatency(KelmarAudioSink* self, GstClockTime configured)
{
    const std::uint64_t renderDelay = self->state->renderDelay.load();
    return GST_CLOCK_TIME_IS_VALID(configured) && configured > renderDelay ? configured - renderDelay : 0;
}

void announceConfiguredLatency(KelmarAudioSink* self)
{
    kelmar::announceSenderLatency(channelOf(self), ownLatency(self, gst_base_sink_get_latency(GST_BASE_SINK(self))),
                                  self);
}

// The sound is heard that long after it enters the channel: the sink reports it as its render delay,
// so its pipeline's latency covers it and the pipeline's other sinks (the picture) wait as long,
// while this sink renders that much ahead. A change posts a LATENCY message on the sink's pipeline.
void followDownstreamLatency(KelmarAudioSink* self, std::uint64_t downstream)
{
    SinkState* state = self->state;
    if (state->renderDelay.load() == downstream)
        return;
    std::lock_guard lock(state->renderDelayMutex);
    if (state->renderDelay.load() == downstream)
        return;
    state->renderDelay.store(downstream);
    GST_DEBUG_OBJECT(self, "renders %" GST_TIME_FORMAT " ahead", GST_TIME_ARGS(downstream));
    gst_base_sink_set_render_delay(GST_BASE_SINK(self), downstream);
}

// The receiver's latency after the bridge while this sink is the channel's sender.
void readDownstreamLatency(KelmarAudioSink* self)
{
    const kelmar::AudioBridgeChannelRef channel = channelOf(self);
    if (!channel)
        return;
    std::optional<std::uint64_t> downstream;
    {
        std::lock_guard lock(channel->mutex);
        if (channel->sender == self)
            downstream = self->state->coverReceiverLatency.load() ? channel->downstreamLatency : 0;
    }
    if (downstream)
        followDownstreamLatency(self, *downstream);
}

// Empties the channel while this sink is its sender; leaving also gives the channel up for a new sender.
void resetChannelAsSender(const kelmar::AudioBridgeChannelRef& channel, KelmarAudioSink* self, bool leave)
{
    if (!channel)
        return;
    bool wake = false;
    {
        std::lock_guard lock(channel->mutex);
        if (channel->sender == self) {
            channel->reset();
            if (leave)
                channel->sender = nullptr;
            wake = true;
        }
    }
    if (wake)
        channel->wakeAll();
}

void postFormatError(KelmarAudioSink* self, const char* text)
{
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                             g_strdup(text), nullptr, __FILE__, GST_FUNCTION, __LINE__);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_SINK(object);
    switch (id) {
    case PROP_CHANNEL: {
        const char* name = g_value_get_string(value);
        GST_OBJECT_LOCK(self);
        if (!self->state->channel)
            self->state->channelName = name ? name : "default";
        GST_OBJECT_UNLOCK(self);
        break;
    }
    case PROP_COVER_RECEIVER_LATENCY:
        self->state->coverReceiverLatency.store(g_value_get_boolean(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_SINK(object);
    switch (id) {
    case PROP_CHANNEL:
        GST_OBJECT_LOCK(self);
        g_value_set_string(value, self->state->channelName.c_str());
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_COVER_RECEIVER_LATENCY:
        g_value_set_boolean(value, self->state->coverReceiverLatency.load());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_SINK(object);
    kelmar::restoreRenderingThread(self->state->raisedThread);
    delete self->state; // drops the channel reference only
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_audio_sink_parent_class)->finalize(object);
}

gboolean sendEvent(GstElement* element, GstEvent* event)
{
    const bool latency = GST_EVENT_TYPE(event) == GST_EVENT_LATENCY;
    const gboolean result = GST_ELEMENT_CLASS(kelmar_audio_sink_parent_class)->send_event(element, event);
    if (latency)
        announceConfiguredLatency(KELMAR_AUDIO_SINK(element));
    return result;
}

gboolean query(GstElement* element, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY)
        readDownstreamLatency(KELMAR_AUDIO_SINK(element));
    return GST_ELEMENT_CLASS(kelmar_audio_sink_parent_class)->query(element, query);
}

gboolean start(GstBaseSink* sink)
{
    auto* self = KELMAR_AUDIO_SINK(sink);
    kelmar::AudioBridgeChannelRef channel;
    GST_OBJECT_LOCK(self);
    if (self->state->stopping.load()) {
        GST_OBJECT_UNLOCK(self);
        return TRUE;
    }
    channel = kelmar::acquireAudioBridgeChannel(self->state->channelName);
    self->state->channel = channel;
    {
        std::lock_guard lock(channel->mutex);
        channel->sender = self;
        channel->reset();
    }
    channel->wakeAll();
    GST_DEBUG_OBJECT(self, "sending on channel %s", self->state->channelName.c_str());
    GST_OBJECT_UNLOCK(self);
    kelmar::announceSenderLatency(channel, 0, self);
    readDownstreamLatency(self);
    return TRUE;
}

gboolean stop(GstBaseSink* sink)
{
    auto* self = KELMAR_AUDIO_SINK(sink);
    GST_OBJECT_LOCK(self);
    kelmar::AudioBridgeChannelRef channel = std::move(self->state->channel);
    self->state->channel.reset();
    GST_OBJECT_UNLOCK(self);
    kelmar::announceSenderLatency(channel, 0, self);
    resetChannelAsSender(channel, self, true);
    kelmar::restoreRenderingThread(self->state->raisedThread);
    return TRUE;
}

// The base sink lets EOS go once the last sound has entered the channel, a render delay before it
// is heard: EOS waits that long more, so that the pipeline ends when its sound has been heard (and
// not while the picture still shows its last frames). Called with the preroll lock held; false when
// a flush ends the wait.
bool waitUntilHeard(KelmarAudioSink* self)
{
    GstBaseSink* sink = GST_BASE_SINK(self);
    const std::uint64_t renderDelay = self->state->renderDelay.load();
    if (renderDelay == 0 || !gst_base_sink_get_sync(sink) || sink->segment.format != GST_FORMAT_TIME)
        return true;
    const GstClockTime end = gst_segment_to_running_time(&sink->segment, GST_FORMAT_TIME, sink->segment.position);
    const GstClockTime latency = gst_base_sink_get_latency(sink);
    if (!GST_CLOCK_TIME_IS_VALID(end) || !GST_CLOCK_TIME_IS_VALID(latency))
        return true;
    GstClockReturn status = GST_CLOCK_OK;
    do {
        while (sink->need_preroll) {
            const GstFlowReturn preroll = gst_base_sink_wait_preroll(sink);
            if (sink->flushing)
                return false;
            if (preroll != GST_FLOW_OK)
                return true; // a step: the base sink's own handling goes on
        }
        status = gst_base_sink_wait_clock(sink, end + latency, nullptr);
        if (sink->flushing)
            return false;
    } while (status == GST_CLOCK_UNSCHEDULED);
    return true;
}

gboolean event(GstBaseSink* sink, GstEvent* event)
{
    auto* self = KELMAR_AUDIO_SINK(sink);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && !waitUntilHeard(self)) {
        gst_event_unref(event);
        return FALSE;
    }
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
        resetChannelAsSender(channelOf(self), self, false);
        break;
    default:
        break;
    }
    const gboolean result = GST_BASE_SINK_CLASS(kelmar_audio_sink_parent_class)->event(sink, event);
    announceConfiguredLatency(self);
    return result;
}

// The buffer itself, a further reference: nothing is written into it here. A buffer from a pool
// goes as a new buffer on the same memory (with its flags) instead, so that the pool gets its
// buffer back at once and never waits on the queue.
GstBuffer* bufferToQueue(GstBuffer* buffer)
{
    if (!buffer->pool)
        return gst_buffer_ref(buffer);
    GstBuffer* copy = gst_buffer_new();
    if (copy && !gst_buffer_copy_into(copy, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_MEMORY), 0,
                                      static_cast<gsize>(-1))) {
        gst_buffer_unref(copy);
        return nullptr;
    }
    return copy;
}

GstFlowReturn render(GstBaseSink* sink, GstBuffer* buffer)
{
    auto* self = KELMAR_AUDIO_SINK(sink);
    GST_OBJECT_LOCK(self);
    kelmar::AudioBridgeChannelRef channel = self->state->channel;
    const GstClockTime baseTime = GST_ELEMENT_CAST(self)->base_time;
    GST_OBJECT_UNLOCK(self);
    if (!channel)
        return GST_FLOW_FLUSHING;
    const GstClockTime latency = ownLatency(self, gst_base_sink_get_latency(sink));
    const gsize size = gst_buffer_get_size(buffer);

    // Everything that needs no lock comes first, so that each block takes the channel's lock once.
    const char* error = nullptr;
    GstClockTime runningTime = GST_CLOCK_TIME_NONE;
    if (size == 0) {
        // dropped below, whatever its timestamps
    } else if (size % kelmar::pcm::kBytesPerFrame != 0 || !GST_BUFFER_PTS_IS_VALID(buffer)) {
        error = "PROGRAM audio requires timestamped 48 kHz stereo float PCM";
    } else {
        runningTime = gst_segment_to_running_time(&sink->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (!GST_CLOCK_TIME_IS_VALID(runningTime) || !GST_CLOCK_TIME_IS_VALID(baseTime) || runningTime >= ~baseTime)
            error = "PROGRAM audio has an invalid playback timestamp";
    }
    GstBuffer* copy = nullptr;
    if (size != 0 && !error) {
        copy = bufferToQueue(buffer);
        if (!copy)
            return GST_FLOW_ERROR;
    }

    GstElement* latencyReceiver = nullptr;
    bool queued = false;
    bool wake = false;
    std::optional<std::uint64_t> downstream;
    {
        std::lock_guard lock(channel->mutex);
        latencyReceiver = channel->takeLatencyAnnouncement(latency, self);
        if (channel->sender == self)
            downstream = self->state->coverReceiverLatency.load() ? channel->downstreamLatency : 0;
        const bool attached = !self->state->stopping.load() && channel->sender == self && channel->receiverAttached;
        if (attached && copy) {
            if (channel->queuedBytes != 0 && channel->queuedBytes + size > channel->maxQueuedBytes)
                channel->reset(); // everything queued goes, so the receiver restarts on fresh audio
            channel->queuedBytes += size;
            channel->queue.push_back({copy, baseTime + runningTime});
            queued = true;
            wake = channel->receiverWaiting;
        } else if (!attached) {
            error = nullptr; // not heard, so not checked: a sender without a receiver never fails
        }
    }
    if (wake)
        channel->wakeReceiver();
    kelmar::postLatencyAnnouncement(latencyReceiver);
    if (downstream)
        followDownstreamLatency(self, *downstream);
    if (queued) {
        // The thread that feeds PROGRAM sound competes with the video beside it at equal weight otherwise.
        kelmar::raiseRenderingThread(self->state->raisedThread, "PROGRAM audio sender");
    } else if (copy) {
        gst_buffer_unref(copy);
    }
    if (error) {
        postFormatError(self, error);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

} // namespace

static void kelmar_audio_sink_class_init(KelmarAudioSinkClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass* sinkClass = GST_BASE_SINK_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;

    g_object_class_install_property(
        objectClass, PROP_CHANNEL,
        g_param_spec_string("channel", "Channel", "PROGRAM PCM channel", "default",
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_COVER_RECEIVER_LATENCY,
        g_param_spec_boolean("cover-receiver-latency", "Cover receiver latency",
                             "Report the receiving pipeline's latency after the bridge as render delay, so that the "
                             "other sinks of this pipeline wait as long as the sound",
                             FALSE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

    gst_element_class_set_static_metadata(elementClass, "PROGRAM PCM sender", "Sink/Audio",
                                          "Preserves PCM and playback time across the PROGRAM pipeline boundary",
                                          "KELMAR");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    elementClass->send_event = sendEvent;
    elementClass->query = query;

    sinkClass->start = start;
    sinkClass->stop = stop;
    sinkClass->event = event;
    sinkClass->render = render;
}

static void kelmar_audio_sink_init(KelmarAudioSink* self)
{
    self->state = new SinkState;
    gst_base_sink_set_sync(GST_BASE_SINK(self), TRUE);
    // Its own reference to the last buffer would make every queued buffer shared, and the receiver
    // would have to copy it to stamp it.
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(self), FALSE);
}

namespace kelmar {

void detachAudioBridgeSender(GstElement* element)
{
    if (!element || !KELMAR_IS_AUDIO_SINK(element))
        return;
    auto* self = KELMAR_AUDIO_SINK(element);
    self->state->stopping.store(true);
    GST_OBJECT_LOCK(self);
    AudioBridgeChannelRef channel = std::move(self->state->channel);
    self->state->channel.reset();
    GST_OBJECT_UNLOCK(self);
    resetChannelAsSender(channel, self, true);
}

} // namespace kelmar

GST_ELEMENT_REGISTER_DEFINE(kelmaraudiosink, "kelmaraudiosink", GST_RANK_NONE, KELMAR_TYPE_AUDIO_SINK)
