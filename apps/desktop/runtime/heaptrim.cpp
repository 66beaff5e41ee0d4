#include "runtime/heaptrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QDebug>

#include <pthread.h>

namespace kelmar {
namespace {
constexpr std::int64_t kSlowTrimUs = 5000;
constexpr int kMaxHeaps = 4;
constexpr int kMappedBlockBytes = 128 * 1024;
} // namespace

bool configureProcessHeaps()
{
#ifdef __GLIBC__
    // A fixed mapping size also fixes the trim size the library would move with it.
    return mallopt(M_ARENA_MAX, kMaxHeaps) == 1 && mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes) == 1;
#else
    return false;
#endif
}

bool trimHeapsNow()
{
#ifdef __GLIBC__
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds interval)
    : m_interval(interval)
    , m_thread([this] { run(); })
{
}

HeapTrimmer::~HeapTrimmer()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HeapTrimmer::run()
{
    pthread_setname_np(pthread_self(), "heap-trim");
    std::unique_lock lock(m_lock);
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        const bool trimmed = trimHeapsNow();
        const std::int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (us > m_longestUs.load())
            m_longestUs.store(us);
        // The heaps are locked one by one meanwhile: a slow trim is worth knowing about.
        if (us > kSlowTrimUs)
            qInfo().noquote() << QStringLiteral("HEAP_TRIM took %1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
        if (trimmed)
            m_trims.fetch_add(1);
        lock.lock();
        if (!trimmed)
            return;
    }
}

} // namespace kelmar
