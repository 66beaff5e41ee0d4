#pragma once

#include <memory>
#include <utility>

namespace kelmar {

// Owns an implementation whose worker or pipeline may hang in its final stop. It frees it like a
// unique_ptr, unless the owner calls abandon(): then the object stays alive for the rest of the
// process on purpose, because a thread that never returned may still be using it.
template <class T>
class LeakOnStuckStop {
public:
    LeakOnStuckStop() = default;
    explicit LeakOnStuckStop(std::unique_ptr<T> owned) : m_owned(std::move(owned)) {}
    LeakOnStuckStop(LeakOnStuckStop&&) noexcept = default;
    LeakOnStuckStop& operator=(LeakOnStuckStop&&) noexcept = default;

    T* get() const { return m_owned.get(); }
    T* operator->() const { return m_owned.get(); }
    T& operator*() const { return *m_owned; }
    explicit operator bool() const { return bool(m_owned); }

    // The stop was never confirmed: give the object up without freeing it.
    void abandon() { static_cast<void>(m_owned.release()); }
    void reset() { m_owned.reset(); }

private:
    std::unique_ptr<T> m_owned;
};

} // namespace kelmar
