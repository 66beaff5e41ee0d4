#include "shm/sharedmutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

} // namespace

SharedMutex::SharedMutex(std::unique_ptr<SharedMemory> memory) : m_memory(std::move(memory))
{
}

SharedMutex::~SharedMutex() = default;

std::unique_ptr<SharedMutex> SharedMutex::create(const std::string& name, std::string* error)
{
    std::unique_ptr<SharedMemory> memory = SharedMemory::create(name, kObjectSize, error);
    if (!memory)
        return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int result = pthread_mutex_init(mutexOf(*memory), &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        *error = std::strerror(result);
        return nullptr;
    }
    magicOf(*memory).store(kReadyMagic, std::memory_order_release);
    return std::unique_ptr<SharedMutex>(new SharedMutex(std::move(memory)));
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

SharedMutex::Lock SharedMutex::taken(int result)
{
    switch (result) {
    case 0:
        return Lock::Acquired;
    case EOWNERDEAD:
        pthread_mutex_consistent(mutexOf(*m_memory));
        return Lock::Abandoned;
    case EBUSY:
        return Lock::Busy;
    default:
        return Lock::Failed;
    }
}

SharedMutex::Lock SharedMutex::tryLock()
{
    return taken(pthread_mutex_trylock(mutexOf(*m_memory)));
}

SharedMutex::Lock SharedMutex::lock()
{
    return taken(pthread_mutex_lock(mutexOf(*m_memory)));
}

void SharedMutex::unlock()
{
    pthread_mutex_unlock(mutexOf(*m_memory));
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
