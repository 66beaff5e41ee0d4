#pragma once

#include <cstddef>

namespace kelmar::platform {

// Keeps a mapping of an object that another process may shrink (shared memory, a shared file) from
// ending this process. Touching a page past the object's new end raises SIGBUS; while the guard
// lives, a SIGBUS inside its range puts private zero pages in place of the whole range instead, the
// access goes on, and the mapping counts as lost from then on. Its owner checks isLost() after each
// access: what it read or wrote since the loss is void. The guard goes before the mapping is unmapped.
class MappingGuard {
public:
    MappingGuard() = default;
    MappingGuard(void* base, std::size_t size, bool writable);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // False only when every guard slot of the process is taken (the mapping is then unguarded).
    bool isGuarded() const { return m_slot >= 0; }
    bool isLost() const;

private:
    int m_slot = -1;
};

} // namespace kelmar::platform
