#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelmar::platform {

// A named POSIX shared memory object, mapped read-write. The creator owns the name and removes it
// when it goes; an opener only maps what exists.
class SharedMemory {
public:
    enum class OpenResult { Opened, Missing, Refused, MapFailed };

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the object anew (a name taken already is refused), mode 0600, zero-filled to size;
    // null with the system's text on failure.
    static std::unique_ptr<SharedMemory> create(const std::string& name, std::size_t size, std::string* error);

    // Opens an existing object without creating it. Refused unless it belongs to this user and is
    // at least size bytes long (a shorter one would fault when touched beyond its end).
    static OpenResult open(const std::string& name, std::size_t size, std::unique_ptr<SharedMemory>* memory);
    // The same for a reader that never writes: opened O_RDONLY and mapped PROT_READ.
    static OpenResult openReadOnly(const std::string& name, std::size_t size, std::unique_ptr<SharedMemory>* memory);

    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    const std::string& name() const { return m_name; }
    // Whether the object still has the mapped size. Another process may shrink it after it was
    // mapped, and touching the lost part would kill this one (SIGBUS): readers check before access.
    bool isWhole() const;
    // Removes the name while the mapping stays: once every peer has opened the object, nobody
    // else can reach it, and nothing is left behind if this process dies.
    void unlinkName();

private:
    SharedMemory(std::string name, int fd, void* data, std::size_t size, bool owner);

    std::string m_name;
    int m_fd = -1;
    void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_owner = false;
};

} // namespace kelmar::platform
