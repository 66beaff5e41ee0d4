#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelmar::platform {

// One playback stream of 32-bit float stereo at 48 kHz on one sink, with a 40 ms target buffer, on
// a main loop of its own that also watches another process (its pidfd) for its end.
class PulsePlayback {
public:
    static constexpr std::size_t kFrameBytes = 8;
    static constexpr unsigned kSampleRate = 48000;
    static constexpr unsigned kTargetMs = 40;

    enum class Event { Writable, Timeout, ParentGone, Failed };

    // The parent descriptor stays the caller's; below 0 no process is watched.
    explicit PulsePlayback(int parentPidFd);
    ~PulsePlayback();
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // Connects and opens the stream on the sink (empty: the default sink), fills the whole buffer
    // with silence and starts it. False with the server's error code and text.
    bool open(const std::string& sink);

    // The buffer in frames (the target the server settled on).
    std::size_t bufferFrames() const;
    // One wait of the loop, at most timeoutMs: what woke it.
    Event wait(int timeoutMs);
    // Frames the server takes now.
    std::size_t writableFrames() const;
    bool write(const float* frames, std::size_t count);

    int errorCode() const; // PulseAudio's error number of the last failure (0: none)
    const std::string& errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar::platform
