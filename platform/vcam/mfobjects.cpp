#include "vcam/com.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <time.h>

namespace kelmar::vcam {

std::string guidString(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

PropVariant::PropVariant(const PropVariant& other)
{
    *this = other;
}

PropVariant& PropVariant::operator=(const PropVariant& other)
{
    if (this == &other)
        return *this;
    if (other.unknown)
        other.unknown->AddRef();
    if (unknown)
        unknown->Release();
    type = other.type;
    i64 = other.i64;
    u64 = other.u64;
    dbl = other.dbl;
    guid = other.guid;
    string = other.string;
    blob = other.blob;
    unknown = other.unknown;
    return *this;
}

PropVariant::~PropVariant()
{
    if (unknown)
        unknown->Release();
}

PropVariant PropVariant::ofInt64(std::int64_t value)
{
    PropVariant v;
    v.type = Int64;
    v.i64 = value;
    return v;
}

PropVariant PropVariant::ofUnknown(IUnknown* value)
{
    PropVariant v;
    v.type = Unknown;
    v.unknown = value;
    if (value)
        value->AddRef();
    return v;
}

bool PropVariant::operator==(const PropVariant& o) const
{
    if (type != o.type)
        return false;
    switch (type) {
    case Empty:
        return true;
    case Int64:
        return i64 == o.i64;
    case UInt32:
    case UInt64:
        return u64 == o.u64;
    case Double:
        return dbl == o.dbl;
    case Guid:
        return guid == o.guid;
    case String:
        return string == o.string;
    case Blob:
        return blob == o.blob;
    case Unknown:
        return unknown == o.unknown;
    }
    return false;
}

std::int64_t MFGetSystemTime()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

namespace {

// Reference counting and the interface answers of one object: `Ids` lists, per interface pointer
// it hands out, the identifiers that pointer answers.
#define KELMAR_VCAM_REFCOUNT                                                                                   \
    ULONG AddRef() override { return ++m_refs; }                                                               \
    ULONG Release() override                                                                                   \
    {                                                                                                          \
        const ULONG left = --m_refs;                                                                           \
        if (left == 0)                                                                                         \
            destroy();                                                                                         \
        return left;                                                                                           \
    }                                                                                                          \
    std::atomic<ULONG> m_refs{1};

template <typename Base> class Attributes : public Base {
public:
    HRESULT GetItem(const GUID& key, PropVariant* value) override
    {
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        if (value)
            *value = *found;
        return S_OK;
    }
    HRESULT GetItemType(const GUID& key, MF_ATTRIBUTE_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        switch (found->type) {
        case PropVariant::UInt32:
            *type = MF_ATTRIBUTE_UINT32;
            break;
        case PropVariant::Double:
            *type = MF_ATTRIBUTE_DOUBLE;
            break;
        case PropVariant::Guid:
            *type = MF_ATTRIBUTE_GUID;
            break;
        case PropVariant::String:
            *type = MF_ATTRIBUTE_STRING;
            break;
        case PropVariant::Blob:
            *type = MF_ATTRIBUTE_BLOB;
            break;
        case PropVariant::Unknown:
            *type = MF_ATTRIBUTE_IUNKNOWN;
            break;
        default:
            *type = MF_ATTRIBUTE_UINT64;
        }
        return S_OK;
    }
    HRESULT CompareItem(const GUID& key, const PropVariant& value, int* result) override
    {
        if (!result)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        *result = found && *found == value;
        return S_OK;
    }
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, int* result) override
    {
        if (!theirs || !result)
            return E_POINTER;
        std::uint32_t theirCount = 0;
        theirs->GetCount(&theirCount);
        std::lock_guard lock(m_mutex);
        bool same = true;
        for (const auto& [k, v] : m_items) {
            PropVariant other;
            const bool present = succeeded(theirs->GetItem(k, &other));
            if (present ? !(other == v) : type != MF_ATTRIBUTES_MATCH_INTERSECTION)
                same = false;
        }
        if (type == MF_ATTRIBUTES_MATCH_ALL_ITEMS && theirCount != m_items.size())
            same = false;
        *result = same;
        return S_OK;
    }
    HRESULT GetUINT32(const GUID& key, std::uint32_t* value) override
    {
        return typed(key, PropVariant::UInt32, [&](const PropVariant& v) { *value = std::uint32_t(v.u64); }, value);
    }
    HRESULT GetUINT64(const GUID& key, std::uint64_t* value) override
    {
        return typed(key, PropVariant::UInt64, [&](const PropVariant& v) { *value = v.u64; }, value);
    }
    HRESULT GetDouble(const GUID& key, double* value) override
    {
        return typed(key, PropVariant::Double, [&](const PropVariant& v) { *value = v.dbl; }, value);
    }
    HRESULT GetGUID(const GUID& key, GUID* value) override
    {
        return typed(key, PropVariant::Guid, [&](const PropVariant& v) { *value = v.guid; }, value);
    }
    HRESULT GetStringLength(const GUID& key, std::uint32_t* length) override
    {
        return typed(key, PropVariant::String, [&](const PropVariant& v) { *length = std::uint32_t(v.string.size()); },
                     length);
    }
    HRESULT GetString(const GUID& key, char* buffer, std::uint32_t size, std::uint32_t* length) override
    {
        HRESULT result = S_OK;
        const HRESULT found = typed(
            key, PropVariant::String,
            [&](const PropVariant& v) {
                if (v.string.size() + 1 > size) {
                    result = E_INVALIDARG;
                    return;
                }
                std::memcpy(buffer, v.string.c_str(), v.string.size() + 1);
                if (length)
                    *length = std::uint32_t(v.string.size());
            },
            buffer);
        return failed(found) ? found : result;
    }
    HRESULT GetAllocatedString(const GUID& key, char** value, std::uint32_t* length) override
    {
        return typed(
            key, PropVariant::String,
            [&](const PropVariant& v) {
                *value = static_cast<char*>(std::malloc(v.string.size() + 1));
                if (*value)
                    std::memcpy(*value, v.string.c_str(), v.string.size() + 1);
                if (length)
                    *length = std::uint32_t(v.string.size());
            },
            value);
    }
    HRESULT GetBlobSize(const GUID& key, std::uint32_t* size) override
    {
        return typed(key, PropVariant::Blob, [&](const PropVariant& v) { *size = std::uint32_t(v.blob.size()); }, size);
    }
    HRESULT GetBlob(const GUID& key, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        HRESULT result = S_OK;
        const HRESULT found = typed(
            key, PropVariant::Blob,
            [&](const PropVariant& v) {
                if (v.blob.size() > size) {
                    result = E_INVALIDARG;
                    return;
                }
                std::memcpy(buffer, v.blob.data(), v.blob.size());
                if (written)
                    *written = std::uint32_t(v.blob.size());
            },
            buffer);
        return failed(found) ? found : result;
    }
    HRESULT GetAllocatedBlob(const GUID& key, std::uint8_t** buffer, std::uint32_t* size) override
    {
        return typed(
            key, PropVariant::Blob,
            [&](const PropVariant& v) {
                *buffer = static_cast<std::uint8_t*>(std::malloc(v.blob.size() ? v.blob.size() : 1));
                if (*buffer)
                    std::memcpy(*buffer, v.blob.data(), v.blob.size());
                if (size)
                    *size = std::uint32_t(v.blob.size());
            },
            buffer);
    }
    HRESULT GetUnknown(const GUID& key, const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        IUnknown* unknown = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const PropVariant* found = find(key);
            if (!found)
                return MF_E_ATTRIBUTENOTFOUND;
            if (found->type != PropVariant::Unknown || !found->unknown)
                return E_INVALIDARG;
            unknown = found->unknown;
            unknown->AddRef();
        }
        const HRESULT result = unknown->QueryInterface(riid, object);
        unknown->Release();
        return result;
    }
    HRESULT SetItem(const GUID& key, const PropVariant& value) override
    {
        std::lock_guard lock(m_mutex);
        if (PropVariant* found = find(key))
            *found = value;
        else
            m_items.emplace_back(key, value);
        return S_OK;
    }
    HRESULT DeleteItem(const GUID& key) override
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->first == key) {
                m_items.erase(it);
                break;
            }
        return S_OK;
    }
    HRESULT DeleteAllItems() override
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        return S_OK;
    }
    HRESULT SetUINT32(const GUID& key, std::uint32_t value) override { return set(key, PropVariant::UInt32, value); }
    HRESULT SetUINT64(const GUID& key, std::uint64_t value) override { return set(key, PropVariant::UInt64, value); }
    HRESULT SetDouble(const GUID& key, double value) override
    {
        PropVariant v;
        v.type = PropVariant::Double;
        v.dbl = value;
        return SetItem(key, v);
    }
    HRESULT SetGUID(const GUID& key, const GUID& value) override
    {
        PropVariant v;
        v.type = PropVariant::Guid;
        v.guid = value;
        return SetItem(key, v);
    }
    HRESULT SetString(const GUID& key, const char* value) override
    {
        if (!value)
            return E_POINTER;
        PropVariant v;
        v.type = PropVariant::String;
        v.string = value;
        return SetItem(key, v);
    }
    HRESULT SetBlob(const GUID& key, const std::uint8_t* buffer, std::uint32_t size) override
    {
        if (!buffer && size)
            return E_POINTER;
        PropVariant v;
        v.type = PropVariant::Blob;
        v.blob.assign(buffer, buffer + size);
        return SetItem(key, v);
    }
    HRESULT SetUnknown(const GUID& key, IUnknown* value) override { return SetItem(key, PropVariant::ofUnknown(value)); }
    HRESULT LockStore() override
    {
        m_mutex.lock();
        return S_OK;
    }
    HRESULT UnlockStore() override
    {
        m_mutex.unlock();
        return S_OK;
    }
    HRESULT GetCount(std::uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *count = std::uint32_t(m_items.size());
        return S_OK;
    }
    HRESULT GetItemByIndex(std::uint32_t index, GUID* key, PropVariant* value) override
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_items.size())
            return E_INVALIDARG;
        if (key)
            *key = m_items[index].first;
        if (value)
            *value = m_items[index].second;
        return S_OK;
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override
    {
        if (!destination)
            return E_POINTER;
        std::vector<std::pair<GUID, PropVariant>> items;
        {
            std::lock_guard lock(m_mutex);
            items = m_items;
        }
        destination->DeleteAllItems();
        for (const auto& [k, v] : items)
            destination->SetItem(k, v);
        return S_OK;
    }

protected:
    std::recursive_mutex m_mutex;
    std::vector<std::pair<GUID, PropVariant>> m_items;

    PropVariant* find(const GUID& key)
    {
        for (auto& item : m_items)
            if (item.first == key)
                return &item.second;
        return nullptr;
    }
    template <typename Out, typename Read>
    HRESULT typed(const GUID& key, PropVariant::Type type, Read read, Out* out)
    {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        if (found->type != type)
            return hr(0xC00D36E7); // MF_E_INVALIDTYPE
        read(*found);
        return S_OK;
    }
    HRESULT set(const GUID& key, PropVariant::Type type, std::uint64_t value)
    {
        PropVariant v;
        v.type = type;
        v.u64 = value;
        return SetItem(key, v);
    }
};

// A getter's answer: the value through a checked out pointer.
template <typename T, typename V> HRESULT give(T* out, const V& value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

bool answers(const GUID& riid, std::initializer_list<GUID> ids)
{
    for (const GUID& id : ids)
        if (riid == id)
            return true;
    return false;
}

template <typename T> HRESULT hand(T* self, const GUID& riid, void** object, std::initializer_list<GUID> ids)
{
    if (!object)
        return E_POINTER;
    if (!answers(riid, ids)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    self->AddRef();
    *object = self;
    return S_OK;
}

class AttributeStore final : public Attributes<IMFAttributes> {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFAttributes});
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
};

class MediaType final : public Attributes<IMFMediaType> {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFAttributes, IID_IMFMediaType});
    }
    HRESULT IsEqual(IMFMediaType* other, std::uint32_t* flags) override
    {
        if (!other)
            return E_POINTER;
        int same = 0;
        Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
        if (flags)
            *flags = same ? 0xF : 0;
        return same ? S_OK : S_FALSE;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
};

class TypeHandler final : public IMFMediaTypeHandler {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFMediaTypeHandler});
    }
    HRESULT SetCurrentMediaType(IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        type->AddRef();
        m_current = ComPtr<IMFMediaType>(type);
        return S_OK;
    }
    HRESULT GetCurrentMediaType(IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *type = m_current.copy();
        return *type ? S_OK : MF_E_NOT_INITIALIZED;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::mutex m_mutex;
    ComPtr<IMFMediaType> m_current;
};

class StreamDescriptor final : public Attributes<IMFStreamDescriptor> {
public:
    explicit StreamDescriptor(std::uint32_t id) : m_id(id) {}
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFAttributes, IID_IMFStreamDescriptor});
    }
    HRESULT GetStreamIdentifier(std::uint32_t* id) override
    {
        return give(id, m_id);
    }
    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override
    {
        if (!handler)
            return E_POINTER;
        *handler = m_handler.copy();
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    const std::uint32_t m_id;
    ComPtr<IMFMediaTypeHandler> m_handler{new TypeHandler};
};

class PresentationDescriptor final : public Attributes<IMFPresentationDescriptor> {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFAttributes, IID_IMFPresentationDescriptor});
    }
    HRESULT GetStreamDescriptorCount(std::uint32_t* count) override
    {
        return give(count, std::uint32_t(m_streams.size()));
    }
    HRESULT GetStreamDescriptorByIndex(std::uint32_t index, int* selected, IMFStreamDescriptor** descriptor) override
    {
        if (!selected || !descriptor)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (index >= m_streams.size())
            return E_INVALIDARG;
        *selected = m_streams[index].second;
        *descriptor = m_streams[index].first.copy();
        return S_OK;
    }
    HRESULT SelectStream(std::uint32_t index) override { return select(index, true); }
    HRESULT DeselectStream(std::uint32_t index) override { return select(index, false); }
    HRESULT Clone(IMFPresentationDescriptor** copy) override
    {
        if (!copy)
            return E_POINTER;
        auto* clone = new (std::nothrow) PresentationDescriptor;
        if (!clone)
            return E_OUTOFMEMORY;
        std::lock_guard lock(m_mutex);
        clone->m_streams = m_streams;
        CopyAllItems(clone);
        *copy = clone;
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT

    std::vector<std::pair<ComPtr<IMFStreamDescriptor>, bool>> m_streams;

private:
    void destroy() { delete this; }
    HRESULT select(std::uint32_t index, bool on)
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_streams.size())
            return E_INVALIDARG;
        m_streams[index].second = on;
        return S_OK;
    }
};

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
        if (!(flags & MF_EVENT_FLAG_NO_WAIT))
            m_arrived.wait(lock, [&] { return m_shutDown || !m_events.empty(); });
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
    HRESULT QueueEventParamVar(MediaEventType type, const GUID&, HRESULT status, const PropVariant* value) override
    {
        auto* event = new (std::nothrow) MediaEvent(type, status, value ? *value : PropVariant());
        if (!event)
            return E_OUTOFMEMORY;
        ComPtr<IMFMediaEvent> held(event);
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown)
                return MF_E_SHUTDOWN;
            m_events.push_back(held);
        }
        m_arrived.notify_all();
        return S_OK;
    }
    HRESULT QueueEventParamUnk(MediaEventType type, const GUID& extended, HRESULT status, IUnknown* value) override
    {
        const PropVariant v = PropVariant::ofUnknown(value);
        return QueueEventParamVar(type, extended, status, &v);
    }
    HRESULT Shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutDown = true;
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

class Buffer final : public IMFMediaBuffer, public IMF2DBuffer {
public:
    Buffer(std::uint32_t bytes, std::int32_t pitch) : m_data(bytes), m_pitch(pitch) {}
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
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
        m_refs = 1;
        DeleteAllItems();
        m_time = m_duration = 0;
    }

private:
    void destroy();
    std::shared_ptr<SamplePool> m_pool;
    const std::uint64_t m_generation;
    ComPtr<IMFMediaBuffer> m_buffer;
    std::int64_t m_time = 0;
    std::int64_t m_duration = 0;
};

// The allocator's samples: free ones wait here; one whose last reference goes comes back unless
// the allocator was uninitialised since it was made.
struct SamplePool {
    std::mutex mutex;
    std::uint64_t generation = 0;
    bool initialised = false;
    std::vector<Sample*> free;

    // True when the sample was kept.
    bool takeBack(Sample* sample, std::uint64_t madeIn)
    {
        std::lock_guard lock(mutex);
        if (!initialised || madeIn != generation)
            return false;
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
        for (Sample* sample : gone)
            delete sample;
    }
};

void Sample::destroy()
{
    const std::shared_ptr<SamplePool> pool = m_pool;
    if (!pool->takeBack(this, m_generation))
        delete this;
}

class SampleAllocator final : public IMFVideoSampleAllocator {
public:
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
        if (failed(type->GetUINT32(MF_MT_SAMPLE_SIZE, &bytes)) || failed(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
            return MF_E_INVALIDMEDIATYPE;
        m_pool->drop();
        std::lock_guard lock(m_pool->mutex);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* buffer = new (std::nothrow) Buffer(bytes, std::int32_t(size >> 32));
            auto* sample = buffer ? new (std::nothrow) Sample(m_pool, m_pool->generation, ComPtr<IMFMediaBuffer>(buffer))
                                  : nullptr;
            if (!sample)
                return E_OUTOFMEMORY;
            m_pool->free.push_back(sample);
        }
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
        m_pool->free.pop_back();
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::shared_ptr<SamplePool> m_pool = std::make_shared<SamplePool>();
};

// Sensor profiles are kept as the source describes them; nothing here reads them.
class SensorProfile final : public IMFSensorProfile {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFSensorProfile});
    }
    HRESULT AddProfileFilter(std::uint32_t streamId, const char* filterSet) override
    {
        if (!filterSet)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        m_filters.emplace_back(streamId, filterSet);
        return S_OK;
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::mutex m_mutex;
    std::vector<std::pair<std::uint32_t, std::string>> m_filters;
};

class SensorProfileCollection final : public IMFSensorProfileCollection {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        return hand(this, riid, object, {IID_IUnknown, IID_IMFSensorProfileCollection});
    }
    HRESULT AddProfile(IMFSensorProfile* profile) override
    {
        if (!profile)
            return E_POINTER;
        profile->AddRef();
        std::lock_guard lock(m_mutex);
        m_profiles.emplace_back(profile);
        return S_OK;
    }
    std::uint32_t GetProfileCount() override
    {
        std::lock_guard lock(m_mutex);
        return std::uint32_t(m_profiles.size());
    }
    KELMAR_VCAM_REFCOUNT
private:
    void destroy() { delete this; }
    std::mutex m_mutex;
    std::vector<ComPtr<IMFSensorProfile>> m_profiles;
};

template <typename T, typename Out> HRESULT make(Out** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) T;
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT MFCreateAttributes(IMFAttributes** attributes, std::uint32_t)
{
    return make<AttributeStore>(attributes);
}

HRESULT MFCreateMediaType(IMFMediaType** type)
{
    return make<MediaType>(type);
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue)
{
    return make<EventQueue>(queue);
}

HRESULT MFCreateStreamDescriptor(std::uint32_t id, std::uint32_t typeCount, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor)
{
    if (!descriptor || (typeCount && !types))
        return E_POINTER;
    auto* created = new (std::nothrow) StreamDescriptor(id);
    if (!created)
        return E_OUTOFMEMORY;
    // The first type is the current one until the caller chooses.
    ComPtr<IMFMediaTypeHandler> handler;
    created->GetMediaTypeHandler(handler.put());
    if (typeCount)
        handler->SetCurrentMediaType(types[0]);
    *descriptor = created;
    return S_OK;
}

HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** presentation)
{
    if (!presentation || (count && !descriptors))
        return E_POINTER;
    auto* created = new (std::nothrow) PresentationDescriptor;
    if (!created)
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < count; ++i) {
        descriptors[i]->AddRef();
        created->m_streams.emplace_back(ComPtr<IMFStreamDescriptor>(descriptors[i]), false);
    }
    *presentation = created;
    return S_OK;
}

HRESULT MFCreateVideoSampleAllocatorEx(const GUID& riid, void** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    auto* created = new (std::nothrow) SampleAllocator;
    if (!created)
        return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(riid, allocator);
    created->Release();
    return result;
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection)
{
    return make<SensorProfileCollection>(collection);
}

HRESULT MFCreateSensorProfile(const GUID&, std::uint32_t, const char*, IMFSensorProfile** profile)
{
    return make<SensorProfile>(profile);
}

} // namespace kelmar::vcam
