/*
 * Creates or opens a named shared memory object, maps it and keeps a guard on the mapping for as
 * long as it exists. The descriptor stays open beside the mapping, because isWhole measures the
 * object through it and restore grows and remaps through it. Ownership of the name can be given up
 * early with unlinkName, while the right to restore stays with the creator.
 */
#include "shm/sharedmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmar::platform {

// Takes over the descriptor and the mapping. Both flags start from owner, but unlinkName clears
// only m_owner, so a creator that has dropped the name can still restore.
SharedMemory::SharedMemory(std::string name, int fd, void* data, std::size_t size, bool owner, bool writable)
    : m_name(std::move(name)), m_fd(fd), m_data(data), m_size(size), m_owner(owner), m_creator(owner),
      m_writable(writable), m_guard(std::make_unique<MappingGuard>(data, size, writable))
{
}

SharedMemory::~SharedMemory()
{
    releaseMapping();
    if (m_fd >= 0)
        close(m_fd);
    if (m_owner)
        shm_unlink(m_name.c_str());
}

void SharedMemory::releaseMapping()
{
    // The guard goes first: a slot outliving munmap would cover addresses the system may hand to
    // another mapping.
    m_guard.reset();
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
}

bool SharedMemory::isWhole() const
{
    struct stat info{};
    // The null test comes first because releaseMapping clears the data and the guard together. The
    // two size checks differ: fstat sees a cut that no access has met yet, the guard remembers one
    // that was met even if the object has grown back since.
    return m_data && !m_guard->isLost() && fstat(m_fd, &info) == 0 && info.st_size >= off_t(m_size);
}

bool SharedMemory::restore()
{
    struct stat info{};
    if (!m_creator || !m_writable || fstat(m_fd, &info) != 0)
        return false;
    // Only grows: an object that is already long enough keeps its length and contents.
    if (info.st_size < off_t(m_size) && ftruncate(m_fd, off_t(m_size)) != 0)
        return false;
    // No access met the cut, so the shared mapping shows the regrown object again and its address
    // stays valid.
    if (m_data && !m_guard->isLost())
        return true;
    // Mapped before the old one is released, so a failure leaves the old mapping and its guard in
    // place. After success, pointers taken from data() earlier are stale.
    void* again = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (again == MAP_FAILED)
        return false;
    releaseMapping();
    m_data = again;
    m_guard = std::make_unique<MappingGuard>(m_data, m_size, true);
    return true;
}

void SharedMemory::unlinkName()
{
    if (m_owner)
        shm_unlink(m_name.c_str());
    m_owner = false;
}

std::unique_ptr<SharedMemory> SharedMemory::create(const std::string& name, std::size_t size, std::string* error)
{
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    // The mode is the creator's word, whatever the umask said.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, off_t(size)) != 0) {
        *error = std::strerror(errno);
        close(fd);
        // O_EXCL proved that this call made the name, so it is removed here; left behind, it would
        // make the next create fail.
        shm_unlink(name.c_str());
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    if (data == MAP_FAILED) {
        *error = std::strerror(mapError);
        close(fd);
        shm_unlink(name.c_str());
        return nullptr;
    }
    // The descriptor stays open for the size checks.
    return std::unique_ptr<SharedMemory>(new SharedMemory(name, fd, data, size, true, true));
}

namespace {

SharedMemory::OpenResult openMapped(const std::string& name, std::size_t size, bool writable, int* descriptor,
                                    void** data)
{
    const int fd = shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0)
        return SharedMemory::OpenResult::Missing;
    struct stat info{};
    // A longer object is accepted, but only the first size bytes are mapped.
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || info.st_size < off_t(size)) {
        close(fd);
        return SharedMemory::OpenResult::Refused;
    }
    *data = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (*data == MAP_FAILED) {
        close(fd);
        return SharedMemory::OpenResult::MapFailed;
    }
    *descriptor = fd;
    return SharedMemory::OpenResult::Opened;
}

} // namespace

SharedMemory::OpenResult SharedMemory::openReadOnly(const std::string& name, std::size_t size,
                                                    std::unique_ptr<SharedMemory>* memory)
{
    void* data = nullptr;
    int fd = -1;
    const OpenResult result = openMapped(name, size, false, &fd, &data);
    if (result == OpenResult::Opened)
        memory->reset(new SharedMemory(name, fd, data, size, false, false));
    return result;
}

SharedMemory::OpenResult SharedMemory::open(const std::string& name, std::size_t size,
                                            std::unique_ptr<SharedMemory>* memory)
{
    void* data = nullptr;
    int fd = -1;
    const OpenResult result = openMapped(name, size, true, &fd, &data);
    if (result == OpenResult::Opened)
        memory->reset(new SharedMemory(name, fd, data, size, false, true));
    return result;
}

} // namespace kelmar::platform
