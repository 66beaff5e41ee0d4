#pragma once

#include <QObject>
#include <QPointer>

namespace kelmar {

// An interface pointer that reads as null once the QObject behind it is destroyed, as a QPointer
// does for a QObject class; an implementation that is no QObject is held as given.
template <class Interface>
class GuardedInterface {
public:
    GuardedInterface(Interface* target = nullptr)
        : m_target(target), m_object(dynamic_cast<QObject*>(target)), m_guarded(m_object != nullptr)
    {
    }

    Interface* get() const { return m_guarded && !m_object ? nullptr : m_target; }
    Interface* operator->() const { return get(); }
    operator Interface*() const { return get(); }

private:
    Interface* m_target = nullptr;
    QPointer<QObject> m_object;
    bool m_guarded = false;
};

} // namespace kelmar
