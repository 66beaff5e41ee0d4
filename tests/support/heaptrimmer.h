#pragma once

// Gives the heaps' free pages back to the system every so often from a thread of its own, as the
// controller once did every 30 s, for benchmarks that show what a trim costs the threads that
// allocate meanwhile: the heaps are locked one by one while it runs.

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelmar::test {

class HeapTrimmer {
public:
    explicit HeapTrimmer(std::chrono::milliseconds interval)
        : m_interval(interval)
        , m_thread([this] { run(); })
    {
    }
    ~HeapTrimmer()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

    // Trims only while enabled (from the start).
    void setEnabled(bool on) { m_enabled.store(on); }
    std::uint64_t trims() const { return m_trims.load(); }
    std::int64_t longestTrimUs() const { return m_longestUs.load(); }

private:
    void run()
    {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
            if (!m_enabled.load())
                continue;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
#ifdef __GLIBC__
            malloc_trim(0);
#endif
            const std::int64_t us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            m_longestUs.store(std::max(m_longestUs.load(), us));
            m_trims.fetch_add(1);
            lock.lock();
        }
    }

    const std::chrono::milliseconds m_interval;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_enabled{true};
    std::atomic<std::uint64_t> m_trims{0};
    std::atomic<std::int64_t> m_longestUs{0};
    std::thread m_thread;
};

} // namespace kelmar::test
