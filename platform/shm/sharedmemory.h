#pragma once

#include "shm/mappingguard.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kelmar::platform {

// A named POSIX shared memory object, mapped read-write. The creator owns the name and removes it
// when it goes; an opener only maps what exists. Another process of this user may shrink the object
// at any time: the mapping is guarded (a SIGBUS in it leaves zero pages, not a dead process), and
// every user checks isWhole() after each access to it.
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
    // Whether the mapping still shows the object at its full size: not shrunk now, and not shrunk
    // under an access since it was mapped (what was read or written then is void).
    bool isWhole() const;
    // Only the second half: an access since it was mapped met the cut (the mapping shows zeros now).
    bool isMappingLost() const { return !m_data || m_guard->isLost(); }
    // The creator's mend of a shrunk object: its size back (zero-filled where it was cut) and, when
    // the mapping was lost, mapped again at a new address. False when that cannot be done.
    bool restore();
    // Removes the name while the mapping stays: once every peer has opened the object, nobody
    // else can reach it, and nothing is left behind if this process dies.
    void unlinkName();

private:
    SharedMemory(std::string name, int fd, void* data, std::size_t size, bool owner, bool writable);
    void releaseMapping();

    std::string m_name;
    int m_fd = -1;
    void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_owner = false;
    bool m_creator = false;
    bool m_writable = true;
    std::unique_ptr<MappingGuard> m_guard;
};

} // namespace kelmar::platform
