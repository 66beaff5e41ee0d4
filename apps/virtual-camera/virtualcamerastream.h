/*
 * Declares the stream that turns sample requests into timed pictures, with the reference counting
 * and event forwarding the library's classes share. RequestSample queues a token and wakes the
 * worker thread, which waits for the next deadline, fills a sample and queues it as an event. The
 * calls and the worker share the state under one mutex, and a generation number tells the worker
 * that its wait is out of date. The order is initialize, start, then requests; shutdown is final.
 */
#pragma once

#include "virtual-camera/framesreader.h"

#include "vcam/mediasource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kelmar::vcam::camera {

// The camera library's one stream and what the library's objects share.
inline std::atomic<std::int32_t> g_objects{0};

// Bounds the queue when requests come faster than 30 a second. With eight waiting, a further
// request is not queued, though RequestSample still returns S_OK.
constexpr std::size_t kMaxTokens = 8;

// Counts from the steady clock's own epoch, so changes to the wall clock do not disturb the pacing
// and workerLoop can turn the value back into a time_point.
inline std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every object of the library counts while it exists.
struct Counted {
    // DllCanUnloadNow reads this count, which LockServer also moves.
    Counted() { ++g_objects; }
    ~Counted() { --g_objects; }
};

// Expanded inside each final class, so one pair of methods serves all its interfaces and delete
// sees the full type. The count starts at 1 for the creator. The result is kept in a local because
// m_refs is gone after the delete.
#define KELMAR_REFCOUNT                                                                                        \
    ULONG AddRef() override { return ++m_refs; }                                                               \
    ULONG Release() override                                                                                   \
    {                                                                                                          \
        const ULONG left = --m_refs;                                                                           \
        if (left == 0)                                                                                         \
            delete this;                                                                                       \
        return left;                                                                                           \
    }                                                                                                          \
    std::atomic<ULONG> m_refs{1};

// The four event calls of a source or stream go unchanged to its event queue.
template <typename Base> class EventGenerator : public Base {
public:
    // No lock is taken here: the queue pointer is set once by initialize and not replaced.
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override { return m_events->GetEvent(flags, event); }
    HRESULT BeginGetEvent(IUnknown* callback, IUnknown* state) override
    {
        return m_events->BeginGetEvent(callback, state);
    }
    HRESULT EndGetEvent(IUnknown* result, IMFMediaEvent** event) override
    {
        return m_events->EndGetEvent(result, event);
    }
    HRESULT QueueEvent(MediaEventType type, const GUID& extended, HRESULT status, const PropVariant* value) override
    {
        return m_events->QueueEventParamVar(type, extended, status, value);
    }

protected:
    // Shutdown closes the queue but keeps the pointer, so late event calls still reach an object
    // that can refuse them.
    ComPtr<IMFMediaEventQueue> m_events;
};

// A declaration is enough here, as the methods that need the full class are defined after it in
// the source's own file.
class Source;

class Stream final : public EventGenerator<IMFMediaStream2>, Counted {
public:
    // Ends the worker if that has not happened yet; destroying a std::thread that is still
    // joinable would terminate the process.
    ~Stream() { shutdown(); }

    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (!(riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream
              || riid == IID_IMFMediaStream2)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IMFMediaStream2*>(this);
        return S_OK;
    }
    KELMAR_REFCOUNT

    HRESULT GetMediaSource(IMFMediaSource** source) override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        *descriptor = m_descriptor.copy();
        return S_OK;
    }
    HRESULT RequestSample(IUnknown* token) override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        // A paused stream accepts requests, but the worker leaves them queued until the state is
        // running.
        if (m_state == MF_STREAM_STATE_STOPPED)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        if (!m_allocatorInitialised)
            return MF_E_NOT_INITIALIZED;
        if (m_tokens.size() < kMaxTokens) {
            // The ComPtr in the queue takes over a reference without adding one, so it is counted
            // first. A null token is queued as well and still earns a sample.
            if (token)
                token->AddRef();
            m_tokens.emplace_back(token);
            m_wake.notify_all();
        }
        return S_OK;
    }
    HRESULT SetStreamState(std::uint32_t state) override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        if (state > MF_STREAM_STATE_RUNNING)
            return MF_E_INVALID_STATE_TRANSITION;
        // Pausing keeps the waiting requests and stopping drops them. Unlike stop(), this leaves
        // the allocator initialised and queues no event.
        if (state == MF_STREAM_STATE_STOPPED)
            m_tokens.clear();
        ++m_generation;
        m_state = state;
        m_nextDeadline = monotonicNs();
        m_wake.notify_all();
        return S_OK;
    }
    HRESULT GetStreamState(std::uint32_t* state) override
    {
        if (!state)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        *state = m_state;
        return S_OK;
    }

    HRESULT initialize(Source* parent);
    HRESULT start(const PropVariant& startTime);
    HRESULT stop();
    HRESULT setAllocator(IUnknown* allocator);
    void shutdown();
    // This pointer and the next are borrowed: callers must not release them. They are read without
    // the lock because initialize alone sets them.
    IMFMediaType* mediaType() const { return m_type.get(); }
    IMFStreamDescriptor* descriptor() const { return m_descriptor.get(); }

private:
    void workerLoop();
    HRESULT deliverSample(IUnknown* token);

    std::mutex m_mutex;
    ComPtr<IMFMediaSource> m_parent;
    ComPtr<IMFStreamDescriptor> m_descriptor;
    // Given through setAllocator, or created by start when none was given.
    ComPtr<IMFVideoSampleAllocator> m_allocator;
    ComPtr<IMFMediaType> m_type;
    std::uint32_t m_state = MF_STREAM_STATE_STOPPED;
    bool m_shutDown = false;
    bool m_allocatorInitialised = false;
    // Goes up in start, stop and SetStreamState, so the worker notices even a stop and restart
    // that both happened during one wait.
    std::uint64_t m_generation = 0;
    // In monotonicNs units, unlike m_lastSampleTime, which follows MFGetSystemTime.
    std::int64_t m_nextDeadline = 0;
    std::int64_t m_lastSampleTime = 0;
    FrameReader m_reader;
    std::condition_variable m_wake;
    std::deque<ComPtr<IUnknown>> m_tokens;
    // Created by the first start and kept through stops until shutdown joins it.
    std::thread m_worker;
};

} // namespace kelmar::vcam::camera
