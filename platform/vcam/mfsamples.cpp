// Samples of one 2-D buffer each and the allocator that lends them out.
#include "vcam/com.h"

#include "vcam/mfobjects_p.h"

#include <memory>

namespace kelmar::vcam {

namespace {

using namespace detail;

// One block of bytes seen through two interfaces. Its size is fixed at construction, so pointers
// given out by Lock and Lock2D stay valid as long as the buffer lives, and unlocking has nothing
// to do.
class Buffer final : public IMFMediaBuffer, public IMF2DBuffer {
public:
    Buffer(std::uint32_t bytes, std::int32_t pitch) : m_data(bytes), m_pitch(pitch) {}
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Both bases derive from IUnknown and sit at different addresses, so the cast picks the
        // right one. IUnknown must give the same base every time, as COM compares objects by that
        // pointer.
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer)
            *object = static_cast<IMFMediaBuffer*>(this);
        else if (riid == IID_IMF2DBuffer)
            *object = static_cast<IMF2DBuffer*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT Lock(std::uint8_t** data, std::uint32_t* maxLength, std::uint32_t* currentLength) override
    {
        if (!data)
            return E_POINTER;
        *data = m_data.data();
        if (maxLength)
            *maxLength = std::uint32_t(m_data.size());
        if (currentLength)
            *currentLength = m_length;
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(std::uint32_t* length) override
    {
        return give(length, m_length);
    }
    HRESULT SetCurrentLength(std::uint32_t length) override
    {
        // Keeps the used length within the allocation; it starts at 0 and is separate from the
        // maximum length.
        if (length > m_data.size())
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT GetMaxLength(std::uint32_t* length) override
    {
        return give(length, std::uint32_t(m_data.size()));
    }
    HRESULT Lock2D(std::uint8_t** scanline0, std::int32_t* pitch) override
    {
        if (!scanline0 || !pitch)
            return E_POINTER;
        *scanline0 = m_data.data();
        *pitch = m_pitch;
        return S_OK;
    }
    HRESULT Unlock2D() override { return S_OK; }
    HRESULT GetContiguousLength(std::uint32_t* length) override { return GetMaxLength(length); }
    HRESULT ContiguousCopyTo(std::uint8_t* destination, std::uint32_t length) override
    {
        if (!destination)
            return E_POINTER;
        // The whole allocation is copied whatever the current length is, so the destination must
        // hold all of it.
        if (length < m_data.size())
            return E_INVALIDARG;
        std::memcpy(destination, m_data.data(), m_data.size());
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const std::uint8_t* source, std::uint32_t length) override
    {
        if (!source)
            return E_POINTER;
        if (length > m_data.size())
            return E_INVALIDARG;
        // A shorter source overwrites only the front; the bytes after it keep their old content.
        std::memcpy(m_data.data(), source, length);
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::vector<std::uint8_t> m_data;
    std::int32_t m_pitch;
    std::uint32_t m_length = 0;
};

struct SamplePool;

// A sample with one fixed buffer that outlives its last release: destroy() offers it to the pool
// and deletes it only when the pool refuses.
class Sample final : public Attributes<IMFSample> {
public:
    Sample(std::shared_ptr<SamplePool> pool, std::uint64_t generation, ComPtr<IMFMediaBuffer> buffer)
        : m_pool(std::move(pool)), m_generation(generation), m_buffer(std::move(buffer))
    {
    }
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFAttributes, IID_IMFSample});
    }
    HRESULT GetSampleTime(std::int64_t* time) override
    {
        return give(time, m_time);
    }
    HRESULT SetSampleTime(std::int64_t time) override
    {
        m_time = time;
        return S_OK;
    }
    HRESULT GetSampleDuration(std::int64_t* duration) override
    {
        return give(duration, m_duration);
    }
    HRESULT SetSampleDuration(std::int64_t duration) override
    {
        m_duration = duration;
        return S_OK;
    }
    HRESULT GetBufferCount(std::uint32_t* count) override
    {
        return give(count, 1);
    }
    HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        if (index != 0)
            return E_INVALIDARG;
        *buffer = m_buffer.copy();
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT

    void revive()
    {
        // The count has just reached zero, so it is set back to the one reference the next
        // borrower will own. Attributes and times are cleared, while the buffer stays attached
        // with its bytes and current length.
        m_refs = 1;
        DeleteAllItems();
        m_time = m_duration = 0;
    }

private:
    void destroy();
    std::shared_ptr<SamplePool> m_pool;
    // The pool's generation when this sample was made; takeBack compares it with the current one.
    const std::uint64_t m_generation;
    ComPtr<IMFMediaBuffer> m_buffer;
    std::int64_t m_time = 0;
    std::int64_t m_duration = 0;
};

// The allocator's samples: free ones wait here; one whose last reference goes comes back unless
// the allocator was uninitialised since it was made.
struct SamplePool {
    // Guards the fields below. It is not recursive, so drop() and takeBack() must be called
    // without it.
    std::mutex mutex;
    std::uint64_t generation = 0;
    bool initialised = false;
    // Owning raw pointers to samples not lent out, each with a count of 1. Lent samples are not
    // tracked here.
    std::vector<Sample*> free;

    // True when the sample was kept.
    bool takeBack(Sample* sample, std::uint64_t madeIn)
    {
        std::lock_guard lock(mutex);
        // Example: samples made in generation 1 are lent out, then drop() moves to 2. One that
        // returns later carries 1, is refused and gets deleted, even if the allocator has been
        // initialised again by then.
        if (!initialised || madeIn != generation)
            return false;
        // Must come before the push, so that the free list holds only samples ready to lend.
        sample->revive();
        free.push_back(sample);
        return true;
    }
    void drop()
    {
        std::vector<Sample*> gone;
        {
            std::lock_guard lock(mutex);
            initialised = false;
            ++generation;
            gone.swap(free);
        }
        // Deletes outside the lock, since destroying a sample also releases its buffer and
        // whatever its attributes hold.
        for (Sample* sample : gone)
            delete sample;
    }
};

void Sample::destroy()
{
    // The local copy keeps the pool alive through takeBack. Once the sample is in the free list,
    // another thread may drop and delete it, and its m_pool with it, while the mutex is still
    // being unlocked.
    const std::shared_ptr<SamplePool> pool = m_pool;
    if (!pool->takeBack(this, m_generation))
        delete this;
}

class SampleAllocator final : public IMFVideoSampleAllocator {
public:
    // Free samples hold the pool and the pool holds them; emptying the list breaks that cycle.
    // Samples still lent out keep the pool alive and delete themselves on their last release.
    ~SampleAllocator() { m_pool->drop(); }
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFVideoSampleAllocator, IID_IMFVideoSampleAllocatorEx});
    }
    HRESULT SetDirectXManager(IUnknown*) override { return S_OK; }
    HRESULT UninitializeSampleAllocator() override
    {
        m_pool->drop();
        return S_OK;
    }
    HRESULT InitializeSampleAllocator(std::uint32_t count, IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        std::uint32_t bytes = 0;
        std::uint64_t size = 0;
        // Checked before the drop, so an unusable type leaves the present samples in place.
        if (failed(type->GetUINT32(MF_MT_SAMPLE_SIZE, &bytes)) || failed(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
            return MF_E_INVALIDMEDIATYPE;
        // Retires the earlier samples and starts a new generation. It locks the mutex itself, so
        // it has to run before the lock below.
        m_pool->drop();
        std::lock_guard lock(m_pool->mutex);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The upper half of the packed frame size is the width and serves as pitch: 1920x1080
            // is stored as (1920 << 32) | 1080, which gives 1920.
            auto* buffer = new (std::nothrow) Buffer(bytes, std::int32_t(size >> 32));
            auto* sample = buffer ? new (std::nothrow) Sample(m_pool, m_pool->generation, ComPtr<IMFMediaBuffer>(buffer))
                                  : nullptr;
            if (!sample)
                return E_OUTOFMEMORY;
            m_pool->free.push_back(sample);
        }
        // Set only once all samples exist. After a failure midway AllocateSample keeps refusing,
        // and the next drop() deletes those already made. A count of 0 succeeds but leaves nothing
        // to lend.
        m_pool->initialised = true;
        return S_OK;
    }
    HRESULT AllocateSample(IMFSample** sample) override
    {
        if (!sample)
            return E_POINTER;
        *sample = nullptr;
        std::lock_guard lock(m_pool->mutex);
        if (!m_pool->initialised)
            return MF_E_NOT_INITIALIZED;
        if (m_pool->free.empty())
            return MF_E_SAMPLEALLOCATOR_EMPTY;
        *sample = m_pool->free.back();
        // No AddRef is needed: the sample's count is already 1, and that reference now belongs to
        // the caller.
        m_pool->free.pop_back();
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::shared_ptr<SamplePool> m_pool = std::make_shared<SamplePool>();
};

// Sensor profiles are kept as the source describes them; nothing here reads them.

} // namespace

HRESULT MFCreateVideoSampleAllocatorEx(const GUID& riid, void** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    auto* created = new (std::nothrow) SampleAllocator;
    if (!created)
        return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(riid, allocator);
    // Gives up the creation reference. After a successful query the caller's reference remains;
    // after a failed one this deletes the allocator.
    created->Release();
    return result;
}

} // namespace kelmar::vcam
