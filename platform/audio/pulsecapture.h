#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::platform {

// A manual-reset event another thread sets to end a capture run; the run's main loop wakes on it.
class CaptureStopSignal {
public:
    CaptureStopSignal();
    ~CaptureStopSignal();
    CaptureStopSignal(const CaptureStopSignal&) = delete;
    CaptureStopSignal& operator=(const CaptureStopSignal&) = delete;

    bool isValid() const { return m_fd >= 0; }
    void set();
    void reset();
    bool isSet() const { return m_set.load(std::memory_order_acquire); }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_set{false};
};

enum class CaptureSampleType { Unsupported, U8, S16LE, S24LE, S32LE, F32LE };

// The speaker positions a capture format can name, in the order of the channel-mask bits they
// stand for (front left is bit 0 ... top rear right bit 17); Mono and Other stand outside it.
enum class CaptureSpeaker {
    FrontLeft, FrontRight, FrontCenter, LowFrequency, RearLeft, RearRight, FrontLeftOfCenter,
    FrontRightOfCenter, RearCenter, SideLeft, SideRight, TopCenter, TopFrontLeft, TopFrontCenter,
    TopFrontRight, TopRearLeft, TopRearCenter, TopRearRight, Mono, Other
};

// The source's own sample format, exactly as the server holds it.
struct CaptureFormat {
    CaptureSampleType sampleType = CaptureSampleType::Unsupported;
    std::uint32_t rate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
    std::vector<CaptureSpeaker> positions;
};

enum class CaptureFailure {
    None,
    InvalidId,   // the id is not valid UTF-8
    Connect,     // no server
    Resolve,     // no such source, or no default source
    NotCapture,  // a sink, or a sink's monitor
    Processed,   // a processed (filter) source: echo cancellation, remapping and the like
    Format,      // a sample format the server offers but the run does not take
    StreamSetup, // the record stream could not be made or connected
    StreamLost,  // the stream or the server went away during the run
    Suspended,   // the source was suspended during the run
    Stalled,     // no data for the stall limit
    Read,        // reading a fragment failed
    Release,     // dropping a read fragment failed
    Loop,        // the main loop failed
};

struct CaptureError {
    CaptureFailure failure = CaptureFailure::None;
    std::string detail; // the server's text where it gave one
};

struct CapturePacket {
    const void* data = nullptr; // null for a hole in the stream (silence)
    std::size_t bytes = 0;
    std::size_t frames = 0;
    bool discontinuity = false; // the server dropped audio before this packet
    std::optional<std::uint64_t> ageNs; // the first frame's age; none without timing information
};

// A packet's age in nanoseconds from the stream's latency as the server library gives it: 0 for a
// negative latency, whether flagged or wrapped around.
std::uint64_t captureAgeNs(std::uint64_t latencyUsec, bool negative);

// One run of raw capture on one source: a record stream pinned to the source (never moved), in the
// source's own sample format and channel map, so the server neither resamples nor converts.
// Everything runs on the thread that calls open, start and run.
class PulseCaptureRun {
public:
    static constexpr int kStallLimitMs = 2000;

    explicit PulseCaptureRun(const CaptureStopSignal* stop);
    ~PulseCaptureRun();
    PulseCaptureRun(const PulseCaptureRun&) = delete;
    PulseCaptureRun& operator=(const PulseCaptureRun&) = delete;

    // Connects and resolves the source: the named one, or with useDefault the server's default
    // source as it stands now.
    bool open(const std::string& sourceName, bool useDefault, CaptureError* error);
    const CaptureFormat& format() const;
    const std::string& sourceName() const;

    // Connects the record stream and waits until it runs.
    bool start(CaptureError* error);
    // The stream's fragment as the server settled it, in nanoseconds.
    std::uint64_t periodNs() const;

    // Hands each packet to the handler until the stop signal is set (true), the handler answers
    // false (true: the handler ended it), or a failure (false).
    using PacketHandler = std::function<bool(const CapturePacket&)>;
    bool run(const PacketHandler& handler, CaptureError* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar::platform
