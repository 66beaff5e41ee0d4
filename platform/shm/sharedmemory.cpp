#include "shm/sharedmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmar::platform {

SharedMemory::SharedMemory(std::string name, void* data, std::size_t size, bool owner)
    : m_name(std::move(name)), m_data(data), m_size(size), m_owner(owner)
{
}

SharedMemory::~SharedMemory()
{
    if (m_data)
        munmap(m_data, m_size);
    if (m_owner)
        shm_unlink(m_name.c_str());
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
        shm_unlink(name.c_str());
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (data == MAP_FAILED) {
        *error = std::strerror(mapError);
        shm_unlink(name.c_str());
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(name, data, size, true));
}

namespace {

SharedMemory::OpenResult openMapped(const std::string& name, std::size_t size, bool writable, void** data)
{
    const int fd = shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0)
        return SharedMemory::OpenResult::Missing;
    struct stat info{};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || info.st_size < off_t(size)) {
        close(fd);
        return SharedMemory::OpenResult::Refused;
    }
    *data = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return *data == MAP_FAILED ? SharedMemory::OpenResult::MapFailed : SharedMemory::OpenResult::Opened;
}

} // namespace

SharedMemory::OpenResult SharedMemory::openReadOnly(const std::string& name, std::size_t size,
                                                    std::unique_ptr<SharedMemory>* memory)
{
    void* data = nullptr;
    const OpenResult result = openMapped(name, size, false, &data);
    if (result == OpenResult::Opened)
        memory->reset(new SharedMemory(name, data, size, false));
    return result;
}

SharedMemory::OpenResult SharedMemory::open(const std::string& name, std::size_t size,
                                            std::unique_ptr<SharedMemory>* memory)
{
    void* data = nullptr;
    const OpenResult result = openMapped(name, size, true, &data);
    if (result == OpenResult::Opened)
        memory->reset(new SharedMemory(name, data, size, false));
    return result;
}

} // namespace kelmar::platform
