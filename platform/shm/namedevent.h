#pragma once

#include <cstdint>
#include <memory>
#include <string>


namespace kelmar::platform {

// An auto-reset event between processes: a named POSIX semaphore. Signalling posts it, a wait
// takes one post, a reset drains what is pending.
class NamedEvent {
public:
    enum class Wait { Signalled, TimedOut, Failed };

    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the semaphore anew (a name taken already is refused), mode 0600, not signalled.
    static std::unique_ptr<NamedEvent> create(const std::string& name, std::string* error);
    // Opens one made by create; null when it does not exist or belongs to another user.
    static std::unique_ptr<NamedEvent> open(const std::string& name, std::string* error);

    bool signal();
    bool reset();
    // Waits up to timeoutMs on CLOCK_MONOTONIC; 0 only takes a pending post.
    Wait wait(std::int64_t timeoutMs);

    const std::string& name() const { return m_name; }
    // Removes the name; the semaphore stays usable for those that hold it.
    void unlinkName();

private:
    NamedEvent(std::string name, void* semaphore, bool owner);

    std::string m_name;
    void* m_semaphore = nullptr;
    bool m_owner = false;
};

// CLOCK_MONOTONIC in nanoseconds: the performance counter both sides of a block compare.
std::int64_t monotonicNanoseconds();

} // namespace kelmar::platform
