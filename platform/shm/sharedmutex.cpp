#include "shm/sharedmutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kelmar::platform {

namespace {

constexpr std::uint32_t kReadyMagic = 0x4B4D5458; // set once the mutex is initialised
constexpr std::size_t kMagicOffset = 64;
constexpr std::size_t kObjectSize = 128;
static_assert(sizeof(pthread_mutex_t) <= kMagicOffset);

pthread_mutex_t* mutexOf(SharedMemory& memory)
{
    return static_cast<pthread_mutex_t*>(memory.data());
}

std::atomic_ref<std::uint32_t> magicOf(SharedMemory& memory)
{
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(memory.data()) + kMagicOffset));
}

bool initialise(SharedMemory& memory, std::string* error)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int result = pthread_mutex_init(mutexOf(memory), &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        if (error)
            *error = std::strerror(result);
        return false;
    }
    magicOf(memory).store(kReadyMagic, std::memory_order_release);
    return memory.isWhole();
}

} // namespace

SharedMutex::SharedMutex(std::unique_ptr<SharedMemory> memory) : m_memory(std::move(memory))
{
}

SharedMutex::~SharedMutex() = default;

std::unique_ptr<SharedMutex> SharedMutex::create(const std::string& name, std::string* error)
{
    std::unique_ptr<SharedMemory> memory = SharedMemory::create(name, kObjectSize, error);
    if (!memory || !initialise(*memory, error))
        return nullptr;
    return std::unique_ptr<SharedMutex>(new SharedMutex(std::move(memory)));
}

bool SharedMutex::isWhole() const
{
    return m_memory->isWhole() && magicOf(*m_memory).load(std::memory_order_acquire) == kReadyMagic;
}

bool SharedMutex::restore()
{
    return m_memory->restore() && initialise(*m_memory, nullptr);
}

SharedMemory::OpenResult SharedMutex::open(const std::string& name, std::unique_ptr<SharedMutex>* mutex)
{
    std::unique_ptr<SharedMemory> memory;
    const SharedMemory::OpenResult result = SharedMemory::open(name, kObjectSize, &memory);
    if (result != SharedMemory::OpenResult::Opened)
        return result;
    if (magicOf(*memory).load(std::memory_order_acquire) != kReadyMagic)
        return SharedMemory::OpenResult::Missing;
    mutex->reset(new SharedMutex(std::move(memory)));
    return SharedMemory::OpenResult::Opened;
}

// The lock is the mutex's futex word alone, as a robust mutex keeps it: 0 when free, else the
// holder's thread id (with the waiters bit while someone sleeps on it). glibc's own robust mutexes
// would link every held mutex into a list through the shared memory itself, and a peer that cuts
// or rewrites that memory would then send this process through its pointers; the word holds no
// pointer, and a holder that died is found by its thread id being gone.
namespace {

constexpr std::uint32_t kWaiters = FUTEX_WAITERS;
constexpr std::uint32_t kOwnerMask = FUTEX_TID_MASK;
constexpr long kWaitSliceNs = 10'000'000;

std::atomic_ref<std::uint32_t> wordOf(SharedMemory& memory)
{
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(memory.data()));
}

std::uint32_t currentThread()
{
    return std::uint32_t(gettid()) & kOwnerMask;
}

bool threadIsGone(std::uint32_t thread)
{
    return thread == 0 || (kill(pid_t(thread), 0) != 0 && errno == ESRCH);
}

} // namespace

SharedMutex::Lock SharedMutex::attempt()
{
    if (m_memory->isMappingLost())
        return Lock::Failed;
    std::atomic_ref<std::uint32_t> word = wordOf(*m_memory);
    const std::uint32_t self = currentThread();
    std::uint32_t seen = 0;
    Lock lock = Lock::Busy;
    if (word.compare_exchange_strong(seen, self)) {
        lock = Lock::Acquired;
    } else {
        const std::uint32_t holder = seen & kOwnerMask;
        // Taken over from a holder that is gone; what it guarded may be half written.
        if (holder != self && threadIsGone(holder) && word.compare_exchange_strong(seen, self | (seen & kWaiters)))
            lock = Lock::Abandoned;
    }
    // Taken on memory that was cut meanwhile: nothing is held.
    if (!m_memory->isWhole()) {
        if (isHeld(lock))
            unlock();
        return Lock::Failed;
    }
    return lock;
}

SharedMutex::Lock SharedMutex::tryLock()
{
    return attempt();
}

SharedMutex::Lock SharedMutex::lock()
{
    for (;;) {
        const Lock lock = attempt();
        if (lock != Lock::Busy)
            return lock;
        std::atomic_ref<std::uint32_t> word = wordOf(*m_memory);
        std::uint32_t seen = word.load();
        if (seen == 0 || (!(seen & kWaiters) && !word.compare_exchange_strong(seen, seen | kWaiters)))
            continue;
        // Slices, so that a holder that dies without a word is noticed.
        const timespec slice{0, kWaitSliceNs};
        syscall(SYS_futex, static_cast<std::uint32_t*>(m_memory->data()), FUTEX_WAIT, seen | kWaiters, &slice,
                nullptr, 0);
    }
}

void SharedMutex::unlock()
{
    if (m_memory->isMappingLost())
        return;
    std::atomic_ref<std::uint32_t> word = wordOf(*m_memory);
    std::uint32_t seen = word.load();
    // A word another process rewrote meanwhile is left as it is.
    while ((seen & kOwnerMask) == currentThread()) {
        if (word.compare_exchange_weak(seen, 0)) {
            if (seen & kWaiters)
                syscall(SYS_futex, static_cast<std::uint32_t*>(m_memory->data()), FUTEX_WAKE, INT_MAX, nullptr,
                        nullptr, 0);
            return;
        }
    }
}

std::uint64_t monotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

int removeStaleSharedObjects(const std::string& prefix)
{
    DIR* folder = opendir("/dev/shm");
    if (!folder)
        return 0;
    int removed = 0;
    const pid_t self = getpid();
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::size_t at = prefix.size();
        pid_t pid = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 4194304)
            pid = pid * 10 + (name[at++] - '0');
        if (at == prefix.size() || at >= name.size() || name[at] != '-' || pid <= 0 || pid == self)
            continue;
        struct stat info{};
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid())
            continue;
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        if (shm_unlink(("/" + name).c_str()) == 0)
            ++removed;
    }
    closedir(folder);
    return removed;
}

} // namespace kelmar::platform
