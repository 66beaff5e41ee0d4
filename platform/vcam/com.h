/*
 * Declares the contract between the camera library and its host: calls report an HRESULT and hand
 * objects back through out parameters, and reference counts decide how long those objects live.
 * ComPtr holds such references, while PropVariant carries typed values through attribute stores
 * and events. Media types, descriptors and samples are themselves attribute stores, so one set of
 * keys and accessors serves them. Identifiers are built at compile time by iid() and key(), and
 * both sides must be built with the same numbers and the same order of virtual methods.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A small component-object layer of our own for the virtual camera library and its host: GUID
// interfaces with reference counts, result codes, and the media objects the library uses (an
// attribute store, event queues, a media type, stream and presentation descriptors, a sample
// allocator with 2-D buffers and the system clock). Only what the camera needs is declared.
namespace kelmar::vcam {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

// Only the sign counts, so S_FALSE passes as success too. A caller that needs a yes or no has to
// compare with S_OK.
constexpr bool succeeded(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool failed(HRESULT hr)
{
    return hr < 0;
}

// Reinterprets the 32 bits as signed, so a code with its top bit set turns negative: 0x80004005
// becomes -2147467259. That is what makes failed() recognise it.
constexpr HRESULT hr(std::uint32_t code)
{
    return HRESULT(code);
}
inline constexpr HRESULT S_OK = 0;
// Positive, so it can report "worked, but the answer is no" without looking like an error.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
inline constexpr HRESULT HRESULT_ERROR_SET_NOT_FOUND = hr(0x80070492);
// The leading C also sets the top bit, so these codes count as failures just like those starting
// with 8.
inline constexpr HRESULT MF_E_INVALIDREQUEST = hr(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = hr(0xC00D36B3);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = hr(0xC00D36B4);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = hr(0xC00D36B6);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = hr(0xC00D36BA);
inline constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = hr(0xC00D36C5);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = hr(0xC00D36E6);
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = hr(0xC00D3E80);
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = hr(0xC00D3E82);
inline constexpr HRESULT MF_E_SHUTDOWN = hr(0xC00D3E85);
inline constexpr HRESULT MF_E_MEDIA_SOURCE_WRONGSTATE = hr(0xC00D3E9B);
inline constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = hr(0xC00D4A3E);

// The members add up to 16 bytes without padding (4 + 2 + 2 + 8). Equality compares them one by
// one, including the whole data4 array.
struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
};
inline constexpr GUID GUID_NULL{};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string guidString(const GUID& guid);

// Our own interface and key identifiers: one family, told apart by the last number.
constexpr GUID ownGuid(std::uint16_t kind, std::uint32_t number)
{
    // The number goes into the last four bytes, highest byte first: 300 is 0x012C and ends in 1,
    // 44. Different numbers of one kind therefore never give the same GUID.
    return GUID{0x4B454C4D, 0x5643, kind, {0, 0, 0, 0, std::uint8_t(number >> 24), std::uint8_t(number >> 16),
                                           std::uint8_t(number >> 8), std::uint8_t(number)}};
}
// Interfaces use kind 1 and keys kind 2, so iid(1) and key(1) stay different. Within a kind a
// number must not be reused, or two identifiers would compare equal.
constexpr GUID iid(std::uint32_t number)
{
    return ownGuid(1, number);
}
constexpr GUID key(std::uint32_t number)
{
    return ownGuid(2, number);
}

// A tagged value as attributes, events and start positions carry it.
struct PropVariant {
    // Names the member that holds the value. The members are separate and not a union, so the
    // string and blob manage their own memory and only the object pointer needs counting by hand.
    enum Type { Empty, Int64, UInt32, UInt64, Double, Guid, String, Blob, Unknown };
    Type type = Empty;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    double dbl = 0;
    GUID guid;
    std::string string;
    std::vector<std::uint8_t> blob;
    struct IUnknown* unknown = nullptr; // holds a reference while set

    PropVariant() = default;
    // Copying and destruction are written out because a plain member copy would duplicate the
    // object pointer without counting it, and two owners would then share one reference.
    PropVariant(const PropVariant& other);
    PropVariant& operator=(const PropVariant& other);
    ~PropVariant();
    static PropVariant ofInt64(std::int64_t value);
    static PropVariant ofUnknown(IUnknown* value);
    bool operator==(const PropVariant& other) const;
};

struct IUnknown {
    // The out pointer is untyped, so riid alone states which interface comes back. The receiving
    // variable must be of exactly that interface type.
    virtual HRESULT QueryInterface(const GUID& riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, which
    // leaves Release as the way to give an object up.
    ~IUnknown() = default;
};
inline constexpr GUID IID_IUnknown = iid(1);

// A strong reference that releases on destruction.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    // Does not call AddRef. Wrapping a merely borrowed pointer would release it once too often,
    // and since the constructor is not explicit, a raw pointer passed where a ComPtr is expected
    // is taken over silently.
    ComPtr(T* p) : m_p(p) // takes over a reference
    {
    }
    // Declaring the copy operations suppresses the implicit move ones, so std::move on a ComPtr
    // still copies and counts.
    ComPtr(const ComPtr& other) : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr& operator=(const ComPtr& other)
    {
        if (other.m_p)
            other.m_p->AddRef();
        reset();
        m_p = other.m_p;
        return *this;
    }
    ~ComPtr() { reset(); }
    // Gives up the reference and leaves the pointer empty, so calling it again does nothing.
    void reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    // Borrowed: the count does not change, so the result is good only while some holder keeps its
    // reference.
    T* get() const { return m_p; }
    // There is no null check; test the pointer first when it may be empty.
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For calls that return a new reference. The old object is released first because the callee
    // overwrites the slot, and the result is adopted without another AddRef. Not suited to a
    // parameter the callee also reads, since it finds null there.
    T** put()
    {
        reset();
        return &m_p;
    }
    // For QueryInterface-style calls. The cast hides the type, so the GUID passed alongside must
    // belong to T.
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // A new reference for an out parameter.
    T* copy() const
    {
        // With a count of 1 the call leaves 2: one for this holder, one that the receiver has to
        // release. An empty pointer returns null.
        if (m_p)
            m_p->AddRef();
        return m_p;
    }

private:
    // Either null or one counted reference owned by this holder.
    T* m_p = nullptr;
};

struct IClassFactory : IUnknown {
    // In COM a non-null outer asks for aggregation; CLASS_E_NOAGGREGATION is the code for refusing
    // it.
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** object) = 0;
    // In COM a non-zero lock keeps the server loaded, and each one has to be balanced by a call
    // with 0.
    virtual HRESULT LockServer(int lock) = 0;
};
inline constexpr GUID IID_IClassFactory = iid(2);

// Same order as PropVariant::Type from UInt32 on, but two lower: a blob is 5 here and 7 there. A
// plain cast between them gives the wrong kind, and Empty and Int64 have no counterpart here.
enum MF_ATTRIBUTE_TYPE { MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE, MF_ATTRIBUTE_GUID,
                         MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB, MF_ATTRIBUTE_IUNKNOWN };
// "Ours" is the store Compare is called on and "theirs" its argument, so swapping the two can
// change the answer.
enum MF_ATTRIBUTES_MATCH_TYPE { MF_ATTRIBUTES_MATCH_OUR_ITEMS, MF_ATTRIBUTES_MATCH_THEIR_ITEMS,
                                MF_ATTRIBUTES_MATCH_ALL_ITEMS, MF_ATTRIBUTES_MATCH_INTERSECTION,
                                MF_ATTRIBUTES_MATCH_SMALLER };

// As the base of media types, descriptors and samples, it lets a pointer to one of those be passed
// as an attribute store without QueryInterface.
struct IMFAttributes : IUnknown {
    virtual HRESULT GetItem(const GUID& key, PropVariant* value) = 0;
    virtual HRESULT GetItemType(const GUID& key, MF_ATTRIBUTE_TYPE* type) = 0;
    // The answer comes through result, apart from the HRESULT, so a mismatch need not be an error.
    virtual HRESULT CompareItem(const GUID& key, const PropVariant& value, int* result) = 0;
    virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, int* result) = 0;
    virtual HRESULT GetUINT32(const GUID& key, std::uint32_t* value) = 0;
    virtual HRESULT GetUINT64(const GUID& key, std::uint64_t* value) = 0;
    virtual HRESULT GetDouble(const GUID& key, double* value) = 0;
    virtual HRESULT GetGUID(const GUID& key, GUID* value) = 0;
    virtual HRESULT GetStringLength(const GUID& key, std::uint32_t* length) = 0;
    // The caller brings the buffer and can ask GetStringLength first to size it;
    // GetAllocatedString hands back the storage instead.
    virtual HRESULT GetString(const GUID& key, char* buffer, std::uint32_t size, std::uint32_t* length) = 0;
    virtual HRESULT GetAllocatedString(const GUID& key, char** value, std::uint32_t* length) = 0;
    virtual HRESULT GetBlobSize(const GUID& key, std::uint32_t* size) = 0;
    virtual HRESULT GetBlob(const GUID& key, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* written) = 0;
    virtual HRESULT GetAllocatedBlob(const GUID& key, std::uint8_t** buffer, std::uint32_t* size) = 0;
    virtual HRESULT GetUnknown(const GUID& key, const GUID& riid, void** object) = 0;
    virtual HRESULT SetItem(const GUID& key, const PropVariant& value) = 0;
    virtual HRESULT DeleteItem(const GUID& key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(const GUID& key, std::uint32_t value) = 0;
    virtual HRESULT SetUINT64(const GUID& key, std::uint64_t value) = 0;
    virtual HRESULT SetDouble(const GUID& key, double value) = 0;
    virtual HRESULT SetGUID(const GUID& key, const GUID& value) = 0;
    virtual HRESULT SetString(const GUID& key, const char* value) = 0;
    virtual HRESULT SetBlob(const GUID& key, const std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual HRESULT SetUnknown(const GUID& key, IUnknown* value) = 0;
    // Brackets several calls that belong together, so each lock needs its UnlockStore on error
    // paths as well.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(std::uint32_t* count) = 0;
    // Walking the items combines this with GetCount. If other threads may change the store, hold
    // LockStore over the whole walk so that indexes and count stay in step.
    virtual HRESULT GetItemByIndex(std::uint32_t index, GUID* key, PropVariant* value) = 0;
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;
};
inline constexpr GUID IID_IMFAttributes = iid(3);

struct IMFMediaType : IMFAttributes {
    // S_OK when both hold the same items, S_FALSE otherwise.
    virtual HRESULT IsEqual(IMFMediaType* other, std::uint32_t* flags) = 0;
};
inline constexpr GUID IID_IMFMediaType = iid(4);

struct IMFMediaTypeHandler : IUnknown {
    virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
    virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;
};
inline constexpr GUID IID_IMFMediaTypeHandler = iid(5);

struct IMFStreamDescriptor : IMFAttributes {
    // The identifier is the one given at creation and is not the stream's index in a presentation
    // descriptor.
    virtual HRESULT GetStreamIdentifier(std::uint32_t* id) = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
};
inline constexpr GUID IID_IMFStreamDescriptor = iid(6);

struct IMFPresentationDescriptor : IMFAttributes {
    virtual HRESULT GetStreamDescriptorCount(std::uint32_t* count) = 0;
    // Streams are addressed here by position, not by identifier. The selected state comes back
    // next to the descriptor, as it belongs to the presentation and not to the stream.
    virtual HRESULT GetStreamDescriptorByIndex(std::uint32_t index, int* selected,
                                               IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT SelectStream(std::uint32_t index) = 0;
    virtual HRESULT DeselectStream(std::uint32_t index) = 0;
    virtual HRESULT Clone(IMFPresentationDescriptor** copy) = 0;
};
inline constexpr GUID IID_IMFPresentationDescriptor = iid(7);

using MediaEventType = std::uint32_t;
inline constexpr MediaEventType MEError = 1;
inline constexpr MediaEventType MESourceStarted = 201;
inline constexpr MediaEventType MEStreamStarted = 202;
inline constexpr MediaEventType MENewStream = 205;
inline constexpr MediaEventType MEUpdatedStream = 206;
inline constexpr MediaEventType MESourceStopped = 207;
inline constexpr MediaEventType MEStreamStopped = 208;
inline constexpr MediaEventType MEMediaSample = 213;

struct IMFMediaEvent : IUnknown {
    virtual HRESULT GetType(MediaEventType* type) = 0;
    // Two results meet here: the return value tells whether the call worked, while status receives
    // the outcome the event itself reports. Check both.
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetValue(PropVariant* value) = 0;
};
inline constexpr GUID IID_IMFMediaEvent = iid(8);

// GetEvent flag: return MF_E_NO_EVENTS_AVAILABLE at once instead of waiting.
inline constexpr std::uint32_t MF_EVENT_FLAG_NO_WAIT = 1;

struct IMFMediaEventGenerator : IUnknown {
    // Without the no-wait flag this can block until an event arrives, so do not hold a lock that
    // the queueing thread needs.
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    // The asynchronous pair has no callers here: both answer E_NOTIMPL.
    virtual HRESULT BeginGetEvent(IUnknown* callback, IUnknown* state) = 0;
    virtual HRESULT EndGetEvent(IUnknown* result, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(MediaEventType type, const GUID& extendedType, HRESULT status,
                               const PropVariant* value) = 0;
};
inline constexpr GUID IID_IMFMediaEventGenerator = iid(9);

// Offers the same reading methods as the generator but does not derive from it, so a queue pointer
// cannot stand in for a generator; a source can keep a queue and forward to it.
struct IMFMediaEventQueue : IUnknown {
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    virtual HRESULT BeginGetEvent(IUnknown* callback, IUnknown* state) = 0;
    virtual HRESULT EndGetEvent(IUnknown* result, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEventParamVar(MediaEventType type, const GUID& extendedType, HRESULT status,
                                       const PropVariant* value) = 0;
    // Takes an object directly, where QueueEventParamVar needs it wrapped in a PropVariant.
    virtual HRESULT QueueEventParamUnk(MediaEventType type, const GUID& extendedType, HRESULT status,
                                       IUnknown* value) = 0;
    virtual HRESULT Shutdown() = 0;
};
inline constexpr GUID IID_IMFMediaEventQueue = iid(10);

struct IMFMediaBuffer : IUnknown {
    // maxLength is the capacity and currentLength the part that holds data. Use the pointer only
    // until the matching Unlock.
    virtual HRESULT Lock(std::uint8_t** data, std::uint32_t* maxLength, std::uint32_t* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(std::uint32_t* length) = 0;
    virtual HRESULT SetCurrentLength(std::uint32_t length) = 0;
    virtual HRESULT GetMaxLength(std::uint32_t* length) = 0;
};
inline constexpr GUID IID_IMFMediaBuffer = iid(11);

struct IMF2DBuffer : IUnknown {
    // Pitch is the distance in bytes between row starts and may exceed the visible width: with a
    // pitch of 2048, row 3 starts at scanline0 + 6144. It is signed because bottom-up images step
    // backwards.
    virtual HRESULT Lock2D(std::uint8_t** scanline0, std::int32_t* pitch) = 0;
    virtual HRESULT Unlock2D() = 0;
    virtual HRESULT GetContiguousLength(std::uint32_t* length) = 0;
    // Contiguous means without row padding, so take the length from GetContiguousLength and not
    // from pitch times rows. An NV12 frame of 1920 x 1080 needs 1920 * 1080 * 3 / 2 = 3110400
    // bytes.
    virtual HRESULT ContiguousCopyTo(std::uint8_t* destination, std::uint32_t length) = 0;
    virtual HRESULT ContiguousCopyFrom(const std::uint8_t* source, std::uint32_t length) = 0;
};
inline constexpr GUID IID_IMF2DBuffer = iid(12);

struct IMFSample : IMFAttributes {
    virtual HRESULT GetSampleTime(std::int64_t* time) = 0;
    virtual HRESULT SetSampleTime(std::int64_t time) = 0;
    virtual HRESULT GetSampleDuration(std::int64_t* duration) = 0;
    // In 100-ns units, the unit MFGetSystemTime also uses, a frame at 30 per second lasts about
    // 333333.
    virtual HRESULT SetSampleDuration(std::int64_t duration) = 0;
    virtual HRESULT GetBufferCount(std::uint32_t* count) = 0;
    virtual HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) = 0;
};
inline constexpr GUID IID_IMFSample = iid(13);

// InitializeSampleAllocator has to come before AllocateSample, since it sets the number of samples
// and the media type they are made for. MF_E_SAMPLEALLOCATOR_EMPTY is the code for having none
// free, so holding on to samples can starve the producer.
struct IMFVideoSampleAllocator : IUnknown {
    virtual HRESULT SetDirectXManager(IUnknown* manager) = 0;
    virtual HRESULT UninitializeSampleAllocator() = 0;
    virtual HRESULT InitializeSampleAllocator(std::uint32_t count, IMFMediaType* type) = 0;
    virtual HRESULT AllocateSample(IMFSample** sample) = 0;
};
inline constexpr GUID IID_IMFVideoSampleAllocator = iid(14);
// There is no separate struct for this identifier; the only allocator interface declared is the
// one above.
inline constexpr GUID IID_IMFVideoSampleAllocatorEx = iid(15);

struct IMFSensorProfile : IUnknown {
    virtual HRESULT AddProfileFilter(std::uint32_t streamId, const char* filterSet) = 0;
};
struct IMFSensorProfileCollection : IUnknown {
    virtual HRESULT AddProfile(IMFSensorProfile* profile) = 0;
    // Returns the count itself and not an HRESULT, so 0 means an empty collection and the result
    // must not go through failed().
    virtual std::uint32_t GetProfileCount() = 0;
};
inline constexpr GUID IID_IMFSensorProfile = iid(16);
inline constexpr GUID IID_IMFSensorProfileCollection = iid(17);
inline constexpr GUID KSCAMERAPROFILE_Legacy = key(100);

// The media type keys and values the camera uses.
inline constexpr GUID MF_MT_MAJOR_TYPE = key(1);
inline constexpr GUID MF_MT_SUBTYPE = key(2);
inline constexpr GUID MF_MT_FRAME_SIZE = key(3);
inline constexpr GUID MF_MT_FRAME_RATE = key(4);
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = key(5);
inline constexpr GUID MF_MT_INTERLACE_MODE = key(6);
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = key(7);
inline constexpr GUID MF_MT_FIXED_SIZE_SAMPLES = key(8);
inline constexpr GUID MF_MT_SAMPLE_SIZE = key(9);
inline constexpr GUID MF_MT_DEFAULT_STRIDE = key(10);
inline constexpr GUID MF_MT_VIDEO_NOMINAL_RANGE = key(11);
inline constexpr GUID MF_MT_YUV_MATRIX = key(12);
inline constexpr GUID MF_MT_VIDEO_PRIMARIES = key(13);
inline constexpr GUID MF_MT_TRANSFER_FUNCTION = key(14);
// Values are drawn from the same key() numbers as the keys, so a new entry must avoid those used
// by either.
inline constexpr GUID MFMediaType_Video = key(20);
inline constexpr GUID MFVideoFormat_NV12 = key(21);
inline constexpr GUID MFSampleExtension_Token = key(30);
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION = key(40);
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = key(41);
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = key(42);
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = key(43);
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = key(44);
inline constexpr GUID PINNAME_VIDEO_CAPTURE = key(45);

constexpr std::uint64_t packPair(std::uint32_t high, std::uint32_t low)
{
    // Widening before the shift matters, because shifting a 32-bit value by 32 is undefined. Media
    // Foundation puts the width or the numerator in the high half: 1920 and 1080 give 1920 * 2^32
    // + 1080 = 8246337209400.
    return (std::uint64_t(high) << 32) | low;
}

// The objects of the layer; each returns a new reference.
HRESULT MFCreateAttributes(IMFAttributes** attributes, std::uint32_t initialSize);
// Pass put() of a ComPtr here: it adopts the returned reference without counting it again.
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);
// typeCount must not exceed the number of entries in types, since a bare pointer carries no
// length.
HRESULT MFCreateStreamDescriptor(std::uint32_t id, std::uint32_t typeCount, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor);
HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** presentation);
// Samples of one 2-D buffer each, as many as InitializeSampleAllocator asks; a sample released by
// its last holder goes back to the allocator.
HRESULT MFCreateVideoSampleAllocatorEx(const GUID& riid, void** allocator);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection);
HRESULT MFCreateSensorProfile(const GUID& type, std::uint32_t index, const char* constraints,
                              IMFSensorProfile** profile);
// 100-ns units of CLOCK_MONOTONIC.
std::int64_t MFGetSystemTime();

} // namespace kelmar::vcam
