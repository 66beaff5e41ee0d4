/*
 * Keeps the state a sending and a receiving pipeline share: queued buffers, their limits and the
 * latency each side reports. Both ends get the same channel by asking the registry for the same
 * name. Latency changes are recorded under the channel mutex, and the message they cause is posted
 * after it is released.
 */
#include "audio/audiobridgechannel.h"

#include "audio/pcmformat.h"

#include <mutex>
#include <unordered_map>

namespace kelmar {

AudioBridgeChannel::AudioBridgeChannel()
{
    g_weak_ref_init(&receiver, nullptr);
    g_cond_init(&m_condition);
}

AudioBridgeChannel::~AudioBridgeChannel()
{
    for (const AudioBridgeBlock& block : queue)
        gst_buffer_unref(block.buffer);
    g_cond_clear(&m_condition);
    g_weak_ref_clear(&receiver);
}

void AudioBridgeChannel::reset()
{
    for (const AudioBridgeBlock& block : queue)
        gst_buffer_unref(block.buffer);
    queue.clear();
    queuedBytes = 0;
    frontOffset = 0;
    discontinuity = true;
    // Writers hold the mutex, so a relaxed load is enough; the release store is for the receiver,
    // which reads the counter without it.
    generation.store(generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void AudioBridgeChannel::setMaxQueuedTime(std::uint64_t time)
{
    maxQueuedTime = time;
    maxQueuedBytes = gst_util_uint64_scale(time, pcm::kBytesPerSecond, GST_SECOND);
}

namespace {

struct Registry {
    std::mutex mutex;
    // Weak, so a channel lives only as long as its users hold it; expired names are swept on each
    // lookup.
    std::unordered_map<std::string, std::weak_ptr<AudioBridgeChannel>> channels;
};

Registry& registry()
{
    // Never destroyed: senders and receivers may still look channels up while the process exits.
    static Registry* instance = new Registry;
    return *instance;
}

} // namespace

AudioBridgeChannelRef acquireAudioBridgeChannel(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.channels.begin(); it != r.channels.end();) {
        if (it->second.expired())
            it = r.channels.erase(it);
        else
            ++it;
    }
    auto found = r.channels.find(name);
    if (found != r.channels.end()) {
        // The last user may let go between the sweep and this lock; a new channel then replaces
        // the entry.
        if (AudioBridgeChannelRef live = found->second.lock())
            return live;
    }
    auto channel = std::make_shared<AudioBridgeChannel>();
    r.channels[name] = channel;
    return channel;
}

GstElement* AudioBridgeChannel::takeLatencyAnnouncement(GstClockTime latency, const void* sink)
{
    const std::uint64_t value = GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0;
    if (sender != sink || senderLatency == value)
        return nullptr;
    senderLatency = value;
    // Null when the receiver is gone; otherwise a new reference, which postLatencyAnnouncement
    // releases.
    return static_cast<GstElement*>(g_weak_ref_get(&receiver));
}

bool AudioBridgeChannel::setReceiverLatency(GstClockTime latency)
{
    // With a sender latency of 20 ms, a pipeline latency of 50 ms stores 30 ms; one of 15 ms
    // stores 0 instead of wrapping below zero.
    const std::uint64_t value = GST_CLOCK_TIME_IS_VALID(latency) && latency > senderLatency ? latency - senderLatency : 0;
    if (value == downstreamLatency)
        return false;
    downstreamLatency = value;
    return true;
}

void postLatencyAnnouncement(GstElement* receiver)
{
    if (!receiver)
        return;
    gst_element_post_message(receiver, gst_message_new_latency(GST_OBJECT(receiver)));
    gst_object_unref(receiver);
}

void announceSenderLatency(const AudioBridgeChannelRef& channel, GstClockTime latency, const void* sink)
{
    if (!channel)
        return;
    GstElement* receiver = nullptr;
    {
        // Posting can run bus handlers in this thread, and one that takes the channel mutex would
        // deadlock if it were still held.
        std::lock_guard lock(channel->mutex);
        receiver = channel->takeLatencyAnnouncement(latency, sink);
    }
    postLatencyAnnouncement(receiver);
}

} // namespace kelmar
