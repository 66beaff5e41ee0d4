// Stands in for the operator monitor program: records its arguments, then ends as told by
// KELMAR_STANDIN_MODE ("exit0", "exit3", "crash", or "wait" until killed). While it waits it copies
// each new presentation message from the info block into KELMAR_STANDIN_LOG.
#include "shm/sharedmemory.h"
#include "shm/sharedmutex.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

int main(int argc, char** argv)
{
    const char* logPath = std::getenv("KELMAR_STANDIN_LOG");
    const std::string mode = std::getenv("KELMAR_STANDIN_MODE") ? std::getenv("KELMAR_STANDIN_MODE") : "wait";
    // Append mode keeps the lines of earlier runs, so one log can show several starts in order.
    FILE* log = logPath ? std::fopen(logPath, "a") : nullptr;
    if (log) {
        std::fprintf(log, "args");
        // Arguments a, b and c give the line "args|a|b|c". It is written before any mode is acted
        // on, so even a run that crashes or exits at once leaves it.
        for (int i = 1; i < argc; ++i)
            std::fprintf(log, "|%s", argv[i]);
        std::fprintf(log, "\n");
        std::fflush(log);
    }
    if (mode == "exit0")
        return 0;
    if (mode == "exit3")
        return 3;
    if (mode == "crash")
        std::abort();
    if (argc != 4)
        return 1;
    const std::string info = std::string(argv[1]) + "-info";
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedMutex> mutex;
    std::uint64_t seen = 0;
    for (;;) {
        // Tried again on each pass until both objects open. If only the memory opens it is dropped
        // again, so a set memory pointer means that the mutex is set too.
        if (!memory && (SharedMemory::open(info, 16400, &memory) != SharedMemory::OpenResult::Opened
                        || SharedMutex::open(info + "-mutex", &mutex) != SharedMemory::OpenResult::Opened))
            memory.reset();
        // Never blocks the program that holds the lock; a missed try is made up 16 ms later.
        if (memory && kelmar::platform::isHeld(mutex->tryLock())) {
            const auto* block = static_cast<const unsigned char*>(memory->data());
            std::uint64_t sequence = 0;
            std::uint32_t length = 0;
            // The sequence is at byte 0, the length at byte 8 and the text at byte 12. The longest
            // accepted text ends at 12 + 16384 = 16396, inside the 16400 bytes opened.
            std::memcpy(&sequence, block, 8);
            std::memcpy(&length, block + 8, 4);
            // A block whose sequence is still 0 counts as nothing new, and of several messages
            // written between two passes only the last is logged.
            if (sequence != seen && length <= 16384 && log) {
                seen = sequence;
                std::fprintf(log, "info|%.*s\n", int(length), reinterpret_cast<const char*>(block + 12));
                std::fflush(log);
            }
            mutex->unlock();
        }
        usleep(16000);
    }
}
