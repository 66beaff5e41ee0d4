// A stand-in for the PFL output program: the same command line and ring protocol, with the
// behaviour chosen by the device id ("normal...", "never-ready", "heartbeat-stop", "exit4",
// "state3"). Each start appends its device id to $KELMAR_TEST_READER_LOG when that is set.

#include "shm/pflring.h"
#include "shm/sharedmemory.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

using namespace kelmar;

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string device = argv[2];
    const pid_t parent = pid_t(std::atoi(argv[3]));
    if (const char* log = std::getenv("KELMAR_TEST_READER_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", device.c_str());
            std::fclose(file);
        }
    }
    if (device == "exit4")
        return 4;
    std::unique_ptr<platform::SharedMemory> memory;
    if (platform::SharedMemory::open(argv[1], pfl::kRingBytes, &memory) != platform::SharedMemory::OpenResult::Opened)
        return 4;
    const pfl::PflRingView ring(memory->data());
    ring.heartbeat().exchange(std::uint64_t(pfl::steadyClockNs()));
    if (device == "state3") {
        ring.result().exchange(0x88890004);
        ring.state().exchange(pfl::PflFailed);
    } else if (device != "never-ready") {
        ring.state().exchange(pfl::PflRunning);
    }
    const std::int64_t start = pfl::steadyClockNs();
    while (getppid() == parent) {
        if (ring.stopRequest().load() != 0) {
            ring.pflOn().exchange(0);
            ring.state().exchange(pfl::PflIdle);
            return 0;
        }
        ring.readIndex().store(ring.writeIndex().load());
        const bool beating = device != "heartbeat-stop" || pfl::steadyClockNs() - start < 300000000;
        if (beating && device != "never-ready")
            ring.heartbeat().exchange(std::uint64_t(pfl::steadyClockNs()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
