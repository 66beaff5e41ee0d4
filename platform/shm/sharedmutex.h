#pragma once

#include "shm/sharedmemory.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelmar::platform {

// A process-shared, robust mutex in a small shared memory object of its own, in place of a named
// mutex, laid out as a robust pthread mutex (its futex word holds the holder's thread id). A holder
// that dies leaves it abandoned: the next taker finds it so and holds it.
class SharedMutex {
public:
    enum class Lock { Acquired, Abandoned, Busy, Failed };

    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    // Creates the object anew (a name taken already is refused), mode 0600, unlocked.
    static std::unique_ptr<SharedMutex> create(const std::string& name, std::string* error);
    // Opens one made by create; Missing also while its creator has not finished setting it up.
    static SharedMemory::OpenResult open(const std::string& name, std::unique_ptr<SharedMutex>* mutex);

    // A lock taken while another process shrank the object is void: Failed, and the mutex's object
    // is then no longer whole.
    Lock tryLock(); // a wait of 0 ms
    Lock lock();    // waits as long as it takes (readers and tests; writers only try)
    void unlock();

    // Whether its object still has its size, was not cut under an access (see SharedMemory) and
    // still holds a mutex: one cut and grown back by another process holds zeros.
    bool isWhole() const;
    // The creator's mend of a shrunk object: its size back and the mutex made anew, unlocked.
    bool restore();

    const std::string& name() const { return m_memory->name(); }

private:
    explicit SharedMutex(std::unique_ptr<SharedMemory> memory);
    Lock attempt();

    std::unique_ptr<SharedMemory> m_memory;
};

// Taken and abandoned both mean the caller now holds the mutex.
inline bool isHeld(SharedMutex::Lock lock)
{
    return lock == SharedMutex::Lock::Acquired || lock == SharedMutex::Lock::Abandoned;
}

// Milliseconds of the monotonic clock: the tick both sides of a shared block compare.
std::uint64_t monotonicMilliseconds();

// Removes this user's shared memory objects named prefix + "<pid>-..." whose process has ended:
// the objects a crashed writer left behind, which would otherwise stay until the next boot.
// Returns how many went.
int removeStaleSharedObjects(const std::string& prefix);

} // namespace kelmar::platform
