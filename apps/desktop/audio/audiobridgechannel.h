#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kelmar {

// One named PCM hand-off between a sender pipeline and the PROGRAM pipeline.
struct AudioBridgeChannel {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<GstBuffer*> queue; // owned references, oldest first
    std::uint64_t queuedBytes = 0;
    std::uint64_t frontOffset = 0;
    std::uint64_t maxQueuedTime = 200000000;
    std::uint64_t senderLatency = 0;
    const void* sender = nullptr;
    bool receiverAttached = false;
    bool discontinuity = true;
    std::uint64_t generation = 0;
    GWeakRef receiver;

    AudioBridgeChannel();
    ~AudioBridgeChannel();
    AudioBridgeChannel(const AudioBridgeChannel&) = delete;
    AudioBridgeChannel& operator=(const AudioBridgeChannel&) = delete;

    // Drops every queued buffer and starts a new generation; call with the mutex held.
    void reset();
};

using AudioBridgeChannelRef = std::shared_ptr<AudioBridgeChannel>;

// The channel of that name in the process-wide registry, created when none lives.
AudioBridgeChannelRef acquireAudioBridgeChannel(const std::string& name);

// Posts a LATENCY message on the receiver when the current sender's latency changed.
void announceSenderLatency(const AudioBridgeChannelRef& channel, GstClockTime latency, const void* sink);

} // namespace kelmar
