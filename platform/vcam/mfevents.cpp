// The event queue of a source or stream and its events.
#include "vcam/com.h"

#include "vcam/mfobjects_p.h"

#include <condition_variable>
#include <deque>

namespace kelmar::vcam {

namespace {

using namespace detail;

// Its fields are const and set once, so the getters need no lock even when several threads hold
// the event.
class MediaEvent final : public IMFMediaEvent {
public:
    MediaEvent(MediaEventType type, HRESULT status, PropVariant value)
        : m_type(type), m_status(status), m_value(std::move(value))
    {
    }
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFMediaEvent});
    }
    HRESULT GetType(MediaEventType* type) override
    {
        return give(type, m_type);
    }
    HRESULT GetStatus(HRESULT* status) override
    {
        return give(status, m_status);
    }
    HRESULT GetValue(PropVariant* value) override
    {
        return give(value, m_value);
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    const MediaEventType m_type;
    const HRESULT m_status;
    const PropVariant m_value;
};

// A first-in, first-out queue between threads; m_mutex guards the events and the shutdown flag.
// Shutdown is final: m_shutDown is not reset.
class EventQueue final : public IMFMediaEventQueue {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFMediaEventQueue});
    }
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override
    {
        if (!event)
            return E_POINTER;
        *event = nullptr;
        std::unique_lock lock(m_mutex);
        // The predicate is tested under the lock before each sleep, so an event queued just before
        // the wait is not missed and a spurious wake-up goes back to sleep.
        if (!(flags & MF_EVENT_FLAG_NO_WAIT))
            m_arrived.wait(lock, [&] { return m_shutDown || !m_events.empty(); });
        // Tested before the queue, so a waiter woken by Shutdown() gets this error and not
        // MF_E_NO_EVENTS_AVAILABLE.
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        if (m_events.empty())
            return MF_E_NO_EVENTS_AVAILABLE;
        *event = m_events.front().copy();
        m_events.pop_front();
        return S_OK;
    }
    HRESULT BeginGetEvent(IUnknown*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT EndGetEvent(IUnknown*, IMFMediaEvent**) override { return E_NOTIMPL; }
    // The extended type is ignored, and a null value becomes a default PropVariant.
    HRESULT QueueEventParamVar(MediaEventType type, const GUID&, HRESULT status, const PropVariant* value) override
    {
        auto* event = new (std::nothrow) MediaEvent(type, status, value ? *value : PropVariant());
        if (!event)
            return E_OUTOFMEMORY;
        // Owns the event from here, so the return on shutdown releases it.
        ComPtr<IMFMediaEvent> held(event);
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown)
                return MF_E_SHUTDOWN;
            m_events.push_back(held);
        }
        // Called outside the lock, so a woken thread does not run straight into a mutex still held
        // here.
        m_arrived.notify_all();
        return S_OK;
    }
    HRESULT QueueEventParamUnk(MediaEventType type, const GUID& extended, HRESULT status, IUnknown* value) override
    {
        // v takes its own reference and drops it on return; the caller's is left alone.
        const PropVariant v = PropVariant::ofUnknown(value);
        return QueueEventParamVar(type, extended, status, &v);
    }
    HRESULT Shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutDown = true;
            // Undelivered events are released under the lock, so a value's last Release() must not
            // call back into this queue.
            m_events.clear();
        }
        m_arrived.notify_all();
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<ComPtr<IMFMediaEvent>> m_events;
    bool m_shutDown = false;
};


} // namespace

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue)
{
    return make<EventQueue>(queue);
}

} // namespace kelmar::vcam
