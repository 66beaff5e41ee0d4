#pragma once

#include "shm/sharedmemory.h"
#include "shm/sharedmutex.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace kelmar {

class OperatorMonitorWidget;

// What the viewer keeps between its poll steps: the controller it watches, the two blocks and their
// mutexes (opened once found, kept until exit) and what it has taken from them.
struct OperatorMonitorPoll {
    int parentFd = -1; // a pidfd: readable once the controller has ended
    std::string baseName;
    std::string infoName;
    std::unique_ptr<kelmar::platform::SharedMemory> frameMemory;
    std::unique_ptr<kelmar::platform::SharedMutex> frameMutex;
    std::unique_ptr<kelmar::platform::SharedMemory> infoMemory;
    std::unique_ptr<kelmar::platform::SharedMutex> infoMutex;
    std::uint64_t lastInfoSequence = 0;
    std::uint64_t lastFrameSequence = 0;
    std::uint64_t lastFrameTick = 0;
    std::uint64_t framesShown = 0;
    bool diagnostics = false;
    std::uint64_t lastStatisticsTick = 0;
    QString commandLineTitle;
    bool frameRefused = false; // said once per episode of a shrunk block
    bool infoRefused = false;
    std::FILE* out = stdout;
    std::FILE* messages = stderr;
};

enum class OperatorMonitorStep { Continue, ParentEnded, NoFrames };

// One step, every 16 ms: the parent, the info block, the placement, the watchdog, the frame block.
OperatorMonitorStep pollSharedMemory(OperatorMonitorPoll& poll, OperatorMonitorWidget& widget, std::uint64_t now);

// A process id as the command line gives it: all decimal digits, non-zero, within 32 bits.
std::optional<std::uint32_t> parseProcessId(const QString& text);

} // namespace kelmar
