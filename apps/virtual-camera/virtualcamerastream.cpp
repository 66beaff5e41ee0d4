// The stream's frame delivery: starting and stopping, its allocator, and the worker that paces the
// samples and fills them from the frames file.
#include "virtual-camera/virtualcamerastream.h"

#include <new>

namespace kelmar::vcam::camera {

namespace {

// One thirtieth of a second, rounded down: 30 intervals make 999,999,990 ns, 10 ns short of a
// second.
constexpr std::int64_t kFrameIntervalNs = 33'333'333;
constexpr auto kEmptyAllocatorRetry = std::chrono::milliseconds(10);
constexpr std::uint32_t kSamples = 8;

// The pointer form of dynamic_cast yields null for another type, so anything but bad_alloc, such
// as a thread that could not be created, becomes E_FAIL.
HRESULT failureOf(const std::exception& error)
{
    return dynamic_cast<const std::bad_alloc*>(&error) ? E_OUTOFMEMORY : E_FAIL;
}

} // namespace

// May be called on a running stream: allocator and worker are then kept, and only the event,
// generation and deadline are renewed.
HRESULT Stream::start(const PropVariant& startTime)
{
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        return MF_E_SHUTDOWN;
    bool initialisedHere = false;
    // Reverts only an initialisation made by this call, so a failed restart does not take the
    // allocator away from a stream already using it.
    const auto undo = [&] {
        if (initialisedHere) {
            m_allocator->UninitializeSampleAllocator();
            m_allocatorInitialised = false;
        }
    };
    try {
        m_reader.buildPictures();
        if (!m_allocator) {
            const HRESULT hr = MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocator, m_allocator.putVoid());
            if (failed(hr))
                return hr;
        }
        if (!m_allocatorInitialised) {
            const HRESULT hr = m_allocator->InitializeSampleAllocator(kSamples, m_type.get());
            if (failed(hr))
                return hr;
            m_allocatorInitialised = true;
            initialisedHere = true;
        }
        // The worker outlives stop, so a later start finds it joinable and creates no second
        // thread.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { workerLoop(); });
    } catch (const std::exception& error) {
        undo();
        return failureOf(error);
    }
    const HRESULT hr = m_events->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &startTime);
    if (failed(hr)) {
        undo();
        return hr;
    }
    m_state = MF_STREAM_STATE_RUNNING;
    // A worker still waiting for an old deadline sees the new number, abandons that wait and
    // begins again with the deadline set below.
    ++m_generation;
    m_nextDeadline = monotonicNs();
    m_wake.notify_all();
    return S_OK;
}

HRESULT Stream::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        return MF_E_SHUTDOWN;
    m_state = MF_STREAM_STATE_STOPPED;
    ++m_generation;
    m_tokens.clear();
    m_wake.notify_all();
    // The allocator object itself is kept; the cleared flag makes the next start initialise it
    // again.
    if (m_allocatorInitialised) {
        m_allocator->UninitializeSampleAllocator();
        m_allocatorInitialised = false;
    }
    m_reader.reset();
    return m_events->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT Stream::setAllocator(IUnknown* allocator)
{
    std::lock_guard lock(m_mutex);
    if (m_state == MF_STREAM_STATE_RUNNING)
        return MF_E_INVALIDREQUEST;
    if (!allocator)
        return E_POINTER;
    ComPtr<IMFVideoSampleAllocator> given;
    // Asked before anything changes, so an object without this interface leaves the current
    // allocator in place.
    const HRESULT hr = allocator->QueryInterface(IID_IMFVideoSampleAllocator, given.putVoid());
    if (failed(hr))
        return hr;
    // Must happen before the pointer is replaced, because afterwards nothing here could reach the
    // old allocator.
    if (m_allocatorInitialised)
        m_allocator->UninitializeSampleAllocator();
    m_allocatorInitialised = false;
    m_allocator = given;
    return S_OK;
}

void Stream::shutdown()
{
    std::unique_lock lock(m_mutex);
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_state = MF_STREAM_STATE_STOPPED;
    m_tokens.clear();
    if (m_events)
        m_events->Shutdown();
    // The worker needs this mutex to return from its wait, so joining while holding it would
    // deadlock.
    lock.unlock();
    m_wake.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    else if (m_worker.joinable())
        m_worker.detach(); // detachOnPurpose: the worker itself is shutting down and cannot wait for itself
    lock.lock();
    // The local copy keeps the source alive past the reset, so the last release cannot happen
    // under the lock. The source's destructor calls shutdown, which would lock the same mutex
    // again.
    ComPtr<IMFMediaSource> parent = m_parent;
    m_parent.reset();
    if (m_allocator) {
        m_allocator->UninitializeSampleAllocator();
        m_allocator.reset();
    }
    m_allocatorInitialised = false;
    m_reader.close();
    lock.unlock();
    parent.reset(); // may free the source, which shuts this stream down again: a no-op now
}

// Holds the mutex except while waiting, so state, tokens and allocator cannot change during
// deliverSample.
void Stream::workerLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_shutDown) {
        m_wake.wait(lock, [&] { return m_shutDown || (m_state == MF_STREAM_STATE_RUNNING && !m_tokens.empty()); });
        if (m_shutDown)
            break;
        const std::uint64_t generation = m_generation;
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nextDeadline));
        m_wake.wait_until(lock, deadline, [&] {
            return m_shutDown || m_state != MF_STREAM_STATE_RUNNING || m_generation != generation;
        });
        if (m_shutDown)
            break;
        // The lock was released during the wait, so the tokens may have been cleared. Any still
        // queued stay for the next round.
        if (m_state != MF_STREAM_STATE_RUNNING || m_generation != generation || m_tokens.empty())
            continue;
        HRESULT hr;
        try {
            ComPtr<IUnknown> token = m_tokens.front();
            hr = deliverSample(token.get());
        } catch (const std::exception& error) {
            hr = failureOf(error);
        }
        if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
            // The token is still at the front and the deadline has passed, so the request is tried
            // again after about 10 ms, or sooner if the state changes.
            m_wake.wait_for(lock, kEmptyAllocatorRetry, [&] {
                return m_shutDown || m_state != MF_STREAM_STATE_RUNNING || m_generation != generation;
            });
            continue;
        }
        // Removed on failure too: a failed request is answered with MEError and not repeated.
        m_tokens.pop_front();
        if (failed(hr))
            m_events->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
        const std::int64_t now = monotonicNs();
        // Small delays do not add up: with a deadline of 100 ms and delivery at 105 ms, the next
        // is 133.3 ms. Delivery at 150 ms moves it to 150 ms, so missed frames are not made up in
        // a burst.
        m_nextDeadline = std::max(m_nextDeadline + kFrameIntervalNs, now);
    }
}

HRESULT Stream::deliverSample(IUnknown* token)
{
    ComPtr<IMFSample> sample;
    // Comes before the picture is chosen, so an empty allocator costs no read of the frames file.
    HRESULT hr = m_allocator->AllocateSample(sample.put());
    if (failed(hr))
        return hr;
    const unsigned char* picture = m_reader.data(m_reader.pictureForTick(framesFilePath()));
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> plane;
    hr = sample->GetBufferByIndex(0, buffer.put());
    if (succeeded(hr))
        hr = buffer->QueryInterface(IID_IMF2DBuffer, plane.putVoid());
    if (succeeded(hr))
        hr = plane->ContiguousCopyFrom(picture, std::uint32_t(kPictureBytes));
    if (succeeded(hr))
        hr = buffer->SetCurrentLength(std::uint32_t(kPictureBytes));
    if (succeeded(hr)) {
        // Keeps sample times strictly rising: if the last was 1000 and the clock still says 1000,
        // this sample gets 1001.
        const std::int64_t time = std::max(MFGetSystemTime(), m_lastSampleTime + 1);
        m_lastSampleTime = time;
        hr = sample->SetSampleTime(time);
        if (succeeded(hr))
            hr = sample->SetSampleDuration(kSampleDuration);
    }
    // Returns the requester's token with the sample so it can match the two; a request may come
    // without one.
    if (succeeded(hr) && token)
        hr = sample->SetUnknown(MFSampleExtension_Token, token);
    if (succeeded(hr)) {
        const PropVariant value = PropVariant::ofUnknown(sample.get());
        hr = m_events->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
    }
    return hr;
}

} // namespace kelmar::vcam::camera
