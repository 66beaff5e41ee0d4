/*
 * Implements reference-counted objects that hold media descriptions in memory, and the factory
 * functions that hand them out. A presentation descriptor holds stream descriptors, each with a
 * selected flag; a stream descriptor owns one type handler, and the handler holds the current
 * media type, so a caller walks down this chain to learn or change a format. Containers keep their
 * contents alive through ComPtr references, and PropVariant does the same counting for values that
 * are objects. Changes to the lists, flags and current type are made under a mutex once an object
 * is handed out.
 */
#include "vcam/com.h"

#include "vcam/mfobjects_p.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <time.h>

// Attribute stores, media types, descriptors and sensor profiles, and the values they hold.
namespace kelmar::vcam {

// The text is 38 characters, so 40 bytes hold it with its terminator. CLSID_KelmarVirtualCamera
// gives {78686B3A-6797-4B6C-A225-81270522174F}: the first two bytes of data4 stand apart from the
// other six.
std::string guidString(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Assignment releases the old unknown, so this relies on that member starting out null.
PropVariant::PropVariant(const PropVariant& other)
{
    *this = other;
}

PropVariant& PropVariant::operator=(const PropVariant& other)
{
    if (this == &other)
        return *this;
    // The new reference is taken before the old one is dropped, so the incoming object survives
    // even if the old one held the last other reference to it.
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

// Takes a reference of its own, which the destructor drops; null is allowed and still gives type
// Unknown.
PropVariant PropVariant::ofUnknown(IUnknown* value)
{
    PropVariant v;
    v.type = Unknown;
    v.unknown = value;
    if (value)
        value->AddRef();
    return v;
}

// Compares the one field the type uses. The types must match first, so a UInt32 5 differs from a
// UInt64 5 although both live in u64. A NaN differs from itself, and objects are equal by address,
// not by content.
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
    // The monotonic clock does not jump when the date is set; its readings are for measuring
    // differences, not for telling the time of day.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // In 100 ns units: 2 s and 500,000,000 ns give 20,000,000 + 5,000,000 = 25,000,000.
    return std::int64_t(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

namespace {

using namespace detail;

// Storage and item methods come from the Attributes template; what is added here is the list of
// interfaces and the lifetime.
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
    // Equal means that all items match. S_FALSE is a success code, so a caller must compare with
    // S_OK; flags are all or nothing, 0xF or 0.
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

// Remembers one current type and takes whatever non-null type it is given, without checking it
// against a list.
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
        // ComPtr takes over a reference instead of adding one, so AddRef() comes first; without it
        // the caller's own reference would be dropped later.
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
    // Made with the descriptor and kept for its life, so callers share one handler and see each
    // other's type changes.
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
        // Needs no lock: the list's length is fixed once the factory or Clone() has filled it, and
        // only the selected flags change later.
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
    // The copy has its own selected flags but shares the stream descriptors, so a type set through
    // one is seen through both.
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
        // The text is copied, so the caller's buffer may go afterwards; repeated filters are kept.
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

} // namespace

HRESULT MFCreateAttributes(IMFAttributes** attributes, std::uint32_t)
{
    return make<AttributeStore>(attributes);
}

HRESULT MFCreateMediaType(IMFMediaType** type)
{
    return make<MediaType>(type);
}

HRESULT MFCreateStreamDescriptor(std::uint32_t id, std::uint32_t typeCount, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor)
{
    // A null array is accepted when its count is 0.
    if (!descriptor || (typeCount && !types))
        return E_POINTER;
    auto* created = new (std::nothrow) StreamDescriptor(id);
    if (!created)
        return E_OUTOFMEMORY;
    // The first type is the current one until the caller chooses.
    ComPtr<IMFMediaTypeHandler> handler;
    created->GetMediaTypeHandler(handler.put());
    // Only types[0] is kept. With no types the handler has no current one, and
    // GetCurrentMediaType() returns MF_E_NOT_INITIALIZED.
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
        // Streams start out deselected; SelectStream() turns them on.
        created->m_streams.emplace_back(ComPtr<IMFStreamDescriptor>(descriptors[i]), false);
    }
    *presentation = created;
    return S_OK;
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection)
{
    return make<SensorProfileCollection>(collection);
}

// The first three arguments have no effect on the result, which starts with no filters.
HRESULT MFCreateSensorProfile(const GUID&, std::uint32_t, const char*, IMFSensorProfile** profile)
{
    return make<SensorProfile>(profile);
}

} // namespace kelmar::vcam
