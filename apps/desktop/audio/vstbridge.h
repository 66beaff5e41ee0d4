#pragma once

// The controller's end of one plug-in host's shared block: the per-call processing with its
// deadline, the table of transports the audio threads use, and the graveyard in which a retired
// transport waits until no audio thread holds it.

#include "shm/vstblock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QString;

namespace kelmar::platform {
class SharedMemory;
class NamedEvent;
} // namespace kelmar::platform

namespace kelmar::vst {

inline constexpr int kChannelCount = 3;
inline constexpr std::uint32_t kBudgetMs = 50;

// Why a processing call halted its transport.
enum FailureCode : std::int32_t {
    NoFailure = 0,
    BufferTooLarge = 1,
    HostError = 2,
    DeadlineMissed = 3,
    TransportFailed = 4,
    InvalidAudio = 5,
};

struct Bridge {
    Bridge();
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::mutex lock;
    std::atomic<bool> halted{false};
    std::atomic<bool> bypass{false};
    std::atomic<std::int32_t> failureCode{0};
    std::atomic<std::uint32_t> bufferFrames{0};
    std::atomic<std::uint32_t> budgetMs{0};
    float result[vstblock::kMaxCallFrames * 2];
    std::unique_ptr<platform::SharedMemory> mapping;
    std::unique_ptr<platform::NamedEvent> requestEvent;
    std::unique_ptr<platform::NamedEvent> responseEvent;
    vstblock::Block* block = nullptr;
    vstblock::Timing* timing = nullptr;
    std::int64_t frequency = 1000000000;
    std::uint64_t sequence = 0;
    std::atomic<std::int64_t> requestAt{0};
    std::atomic<std::int64_t> resumeAt{0};
    std::atomic<std::int64_t> hostStartAt{0};
    std::atomic<std::int64_t> hostCompleteAt{0};
    std::atomic<std::int64_t> deadlineAt{0};

    // The block's name, "/KelmarVst-" and 32 lower-case hex digits; the events add their suffix.
    std::string name;
    // Drops the three names once the host holds the objects (and at retirement): nothing is left
    // in /dev/shm whatever happens to either process.
    void unlinkNames();
};

// Makes the block and both events and initialises the block; null with the reason text on failure.
std::shared_ptr<Bridge> createBridge(QString* error);

// The reason the service gives for a transport's failure code.
QString failureReason(std::int32_t code, std::uint32_t budgetMs);

// The two diagnostic warning lines of a failed transport.
void logTiming(const Bridge& bridge);

// Process-wide switch and table read by the audio threads.
std::atomic<bool>& pluginsEnabledFlag();
std::shared_ptr<Bridge> publishedBridge(int channel);
void publishBridge(int channel, std::shared_ptr<Bridge> bridge);

// One processing call on the channel's published transport (see VstService::processBlock).
void processBlock(int channel, float* samples, unsigned frames);

// Halts a transport leaving its channel and keeps it until no audio thread holds it; it is then
// released on the GUI thread.
void buryBridge(std::shared_ptr<Bridge> bridge);
// Transports still waiting in the graveyard (tests).
int graveyardSize();

} // namespace kelmar::vst
