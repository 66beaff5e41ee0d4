#pragma once

// The shared block between the controller and its plug-in host program: one per started plug-in,
// 65,672 bytes, little-endian. Both sides include this one description.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelmar::vstblock {

inline constexpr std::size_t kBlockSize = 65672;
inline constexpr std::uint32_t kMaxChunkFrames = 4096;
inline constexpr std::uint32_t kMaxCallFrames = 65536;
inline constexpr std::uint32_t kLayoutWord = 2;

// Host exit codes the controller tells apart.
inline constexpr int kExitLoadFailed = 5;
inline constexpr int kExitUnsupportedLayout = 6;

struct Timing {
    char magic[4];              // "KMCQ"
    std::uint32_t version;      // 1
    std::uint32_t size;         // 72
    std::atomic<std::uint32_t> hostActive;
    std::int64_t frequency;     // counter ticks per second
    std::uint64_t sequence;
    std::int64_t requestTime;
    std::int64_t deadline;
    std::int64_t hostStart;
    std::int64_t hostComplete;
    std::atomic<std::uint64_t> ackSequence;
};

struct Block {
    std::uint32_t layout; // kLayoutWord
    std::uint32_t frames;
    std::atomic<std::uint32_t> ready;
    std::atomic<std::uint32_t> hostError;
    std::atomic<std::uint32_t> heartbeat;
    std::atomic<std::uint32_t> editorRequest;
    std::uint32_t unused;
    std::atomic<std::int32_t> editorStatus;
    std::atomic<std::uint32_t> latencySamples;
    std::atomic<std::uint32_t> warmupMaxUs;
    std::atomic<std::uint32_t> processMaxUs;
    std::atomic<std::uint32_t> processedBlocks;
    std::uint64_t editorOwner;
    std::int32_t editorX;
    std::int32_t editorY;
    float input[kMaxChunkFrames * 2];
    float output[kMaxChunkFrames * 2];
    Timing timing;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(offsetof(Block, ready) == 8 && offsetof(Block, editorStatus) == 28);
static_assert(offsetof(Block, latencySamples) == 32 && offsetof(Block, processedBlocks) == 44);
static_assert(offsetof(Block, editorOwner) == 48 && offsetof(Block, editorY) == 60);
static_assert(offsetof(Block, input) == 64 && offsetof(Block, output) == 32832);
static_assert(offsetof(Block, timing) == 65600 && sizeof(Timing) == 72 && sizeof(Block) == kBlockSize);
static_assert(offsetof(Timing, hostActive) == 12 && offsetof(Timing, frequency) == 16);
static_assert(offsetof(Timing, hostStart) == 48 && offsetof(Timing, ackSequence) == 64);

// POSIX names of the request and response events of a block.
inline constexpr char kRequestSuffix[] = "-request";
inline constexpr char kResponseSuffix[] = "-response";

} // namespace kelmar::vstblock
