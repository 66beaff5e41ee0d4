#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace kelmar {

// A glib mutex for std::lock_guard and std::unique_lock. Not std::mutex: the C library's condition
// wait takes the mutex back marked contended, so the receiver's next unlock made one more futex
// call per block.
class AudioBridgeMutex {
public:
    AudioBridgeMutex() { g_mutex_init(&m_mutex); }
    ~AudioBridgeMutex() { g_mutex_clear(&m_mutex); }
    AudioBridgeMutex(const AudioBridgeMutex&) = delete;
    AudioBridgeMutex& operator=(const AudioBridgeMutex&) = delete;

    void lock() { g_mutex_lock(&m_mutex); }
    void unlock() { g_mutex_unlock(&m_mutex); }
    GMutex* native() { return &m_mutex; }

private:
    GMutex m_mutex;
};

// A queued buffer and when it is due: an absolute time of the clock both pipelines share. The
// receiver writes the stamp into the buffer it hands out, so the sender queues a buffer it is
// handed without copying it.
struct AudioBridgeBlock {
    GstBuffer* buffer; // an owned reference
    GstClockTime pts;
};

// One named PCM hand-off between a sender pipeline and the PROGRAM pipeline.
struct AudioBridgeChannel {
    AudioBridgeMutex mutex;
    std::deque<AudioBridgeBlock> queue; // oldest first
    std::uint64_t queuedBytes = 0;
    std::uint64_t frontOffset = 0;
    std::uint64_t maxQueuedTime = 200000000;
    std::uint64_t maxQueuedBytes = 76800000; // maxQueuedTime as bytes, so that no block scales it
    std::uint64_t senderLatency = 0;
    // How much later than its stamp the receiver's pipeline plays a block, beyond what the sender's
    // own latency asked for: the mix and the sound device after the bridge. The sender renders that
    // much ahead of its pipeline's other sinks, so that picture and sound come out together.
    std::uint64_t downstreamLatency = 0;
    const void* sender = nullptr;
    bool receiverAttached = false;
    bool receiverWaiting = false;
    bool discontinuity = true;
    // Written under the mutex; the receiver reads it without, after it has let a block go, to
    // see whether a reset overtook that block.
    std::atomic<std::uint64_t> generation{0};
    GWeakRef receiver;

    AudioBridgeChannel();
    ~AudioBridgeChannel();
    AudioBridgeChannel(const AudioBridgeChannel&) = delete;
    AudioBridgeChannel& operator=(const AudioBridgeChannel&) = delete;

    // Drops every queued buffer and starts a new generation; call with the mutex held.
    void reset();
    // The receiver's bound on queued audio; call with the mutex held.
    void setMaxQueuedTime(std::uint64_t time);

    // With the mutex held: stores the latency when that sink is the sender and it changed, and
    // returns the receiver (a reference) to tell, or null.
    GstElement* takeLatencyAnnouncement(GstClockTime latency, const void* sink);

    // With the mutex held: the receiver's pipeline configured this latency; keeps what it adds
    // after the sender's part and says whether that changed.
    bool setReceiverLatency(GstClockTime latency);

    // The receiver sleeps until ready() holds; call with the mutex held.
    template <typename Ready>
    void waitUntil(Ready ready)
    {
        while (!ready()) {
            receiverWaiting = true;
            g_cond_wait(&m_condition, mutex.native());
            receiverWaiting = false;
        }
    }
    // Call after unlocking: a sender wakes the receiver only when receiverWaiting was seen.
    void wakeReceiver() { g_cond_signal(&m_condition); }
    void wakeAll() { g_cond_broadcast(&m_condition); }

private:
    GCond m_condition;
};

using AudioBridgeChannelRef = std::shared_ptr<AudioBridgeChannel>;

// The channel of that name in the process-wide registry, created when none lives.
AudioBridgeChannelRef acquireAudioBridgeChannel(const std::string& name);

// Posts a LATENCY message on the receiver when the current sender's latency changed.
void announceSenderLatency(const AudioBridgeChannelRef& channel, GstClockTime latency, const void* sink);
// Posts the LATENCY message on a receiver takeLatencyAnnouncement returned (without the mutex held).
void postLatencyAnnouncement(GstElement* receiver);

} // namespace kelmar
