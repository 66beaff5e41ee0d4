#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelmar {

// Gives freed heap pages back to the system now and then, from a thread of its own. Each TAKE
// builds and drops a deck's buffers and threads; the C library keeps the pages they freed inside
// its heaps, so the resident size creeps up over a show though nothing leaks.
class HeapTrimmer {
public:
    explicit HeapTrimmer(std::chrono::milliseconds interval = std::chrono::seconds(30));
    ~HeapTrimmer(); // wakes the thread and joins it
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

    std::uint64_t trims() const { return m_trims.load(); }
    // The longest single trim so far, in microseconds (the heaps are locked one by one meanwhile).
    std::int64_t longestTrimUs() const { return m_longestUs.load(); }

private:
    void run();

    const std::chrono::milliseconds m_interval;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<std::uint64_t> m_trims{0};
    std::atomic<std::int64_t> m_longestUs{0};
    std::thread m_thread;
};

// Returns the free pages of every heap to the system now; false where the C library cannot.
bool trimHeapsNow();

// Sets the C library's heaps up for a long show, before any thread starts: at most four heaps
// (by default every allocating thread may get one of its own, up to eight per core), and every
// block of 128 KiB or more mapped on its own and given back when freed. The library otherwise
// raises that size to the largest block freed so far, so a TAKE's video frames (megabytes each)
// come from the heaps and leave them full of holes: RSS climbs with every TAKE though nothing
// leaks. False where the C library has no such settings.
bool configureProcessHeaps();

} // namespace kelmar
