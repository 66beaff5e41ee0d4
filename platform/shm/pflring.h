#pragma once

// The PFL ring between the controller (writer) and the PFL output program (reader): one shared
// mapping of a fixed layout, lock-free, one producer and one consumer. Both sides include this.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <time.h>

namespace kelmar::pfl {

inline constexpr std::size_t kRingBytes = 247040;
inline constexpr std::uint32_t kRingVersion = 1;
inline constexpr std::size_t kBlockCount = 64;
inline constexpr std::size_t kBlockFrames = 480;
inline constexpr std::size_t kBlockBytes = 3856;
inline constexpr std::uint32_t kSampleRate = 48000;

// Header offsets.
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kWriteIndexOffset = 64;
inline constexpr std::size_t kReadIndexOffset = 128;
inline constexpr std::size_t kGenerationOffset = 192;
inline constexpr std::size_t kPflOnOffset = 196;
inline constexpr std::size_t kSourceActiveOffset = 200;
inline constexpr std::size_t kStopRequestOffset = 204;
inline constexpr std::size_t kStateOffset = 208;
inline constexpr std::size_t kResultOffset = 212;
inline constexpr std::size_t kDropCountOffset = 216;
inline constexpr std::size_t kHeartbeatOffset = 224;
inline constexpr std::size_t kBlocksOffset = 232;

// The reader's state word.
enum PflHelperState : std::uint32_t { PflIdle = 0, PflStarting = 1, PflRunning = 2, PflFailed = 3 };

struct PflBlock {
    std::uint32_t generation;
    std::uint32_t frames;    // 1..480 valid frames
    std::int64_t timestamp;  // steady-clock ns at which frame 0 sounds
    float samples[kBlockFrames * 2]; // left, right interleaved
};
static_assert(sizeof(PflBlock) == kBlockBytes);
static_assert(kBlocksOffset + kBlockCount * kBlockBytes + 24 == kRingBytes);

// Monotonic nanoseconds, the clock both processes stamp with (GStreamer's system clock too).
inline std::int64_t steadyClockNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Typed, atomic access to a mapped ring.
class PflRingView {
public:
    explicit PflRingView(void* base) : m_base(static_cast<unsigned char*>(base)) {}

    std::atomic_ref<std::uint32_t> u32(std::size_t offset) const
    {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_base + offset));
    }
    std::atomic_ref<std::uint64_t> heartbeat() const
    {
        return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(m_base + kHeartbeatOffset));
    }
    std::atomic_ref<std::uint32_t> writeIndex() const { return u32(kWriteIndexOffset); }
    std::atomic_ref<std::uint32_t> readIndex() const { return u32(kReadIndexOffset); }
    std::atomic_ref<std::uint32_t> generation() const { return u32(kGenerationOffset); }
    std::atomic_ref<std::uint32_t> pflOn() const { return u32(kPflOnOffset); }
    std::atomic_ref<std::uint32_t> sourceActive() const { return u32(kSourceActiveOffset); }
    std::atomic_ref<std::uint32_t> stopRequest() const { return u32(kStopRequestOffset); }
    std::atomic_ref<std::uint32_t> state() const { return u32(kStateOffset); }
    std::atomic_ref<std::uint32_t> result() const { return u32(kResultOffset); }
    std::atomic_ref<std::uint32_t> dropCount() const { return u32(kDropCountOffset); }

    PflBlock* block(std::uint32_t index) const
    {
        return reinterpret_cast<PflBlock*>(m_base + kBlocksOffset + (index % kBlockCount) * kBlockBytes);
    }
    unsigned char* base() const { return m_base; }

private:
    unsigned char* m_base;
};

} // namespace kelmar::pfl
