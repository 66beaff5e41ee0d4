// The camera library: the class factory, the activation object, the media source and its one
// NV12 stream, paced at 30 frames a second and fed from the controller's frames file.
#include "virtual-camera/virtualcamerastream.h"

#include <new>

// C linkage keeps the entry point names unmangled, so a loader can find them by name, and default
// visibility exports them even from a build that hides its symbols.
#define KELMAR_EXPORT extern "C" __attribute__((visibility("default")))

namespace vc = kelmar::vcam;
using namespace kelmar::vcam;
using namespace kelmar::vcam::camera;

namespace {

// The first failure stays in hr and turns the remaining steps into no-ops, so out is written only
// once the type is complete.
HRESULT makeNv12MediaType(IMFMediaType** out)
{
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    const auto set32 = [&](const GUID& key, std::uint32_t value) {
        if (succeeded(hr))
            hr = type->SetUINT32(key, value);
    };
    const auto set64 = [&](const GUID& key, std::uint64_t value) {
        if (succeeded(hr))
            hr = type->SetUINT64(key, value);
    };
    if (succeeded(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (succeeded(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    // Size, rate and aspect ratio are each a pair of 32-bit values carried in one 64-bit
    // attribute.
    set64(MF_MT_FRAME_SIZE, packPair(kPictureWidth, kPictureHeight));
    // The 30/1 here has to agree with kFrameIntervalNs, which paces the worker, and with the 30,1
    // in the profile filter set by Source::initialize.
    set64(MF_MT_FRAME_RATE, packPair(30, 1));
    set64(MF_MT_PIXEL_ASPECT_RATIO, packPair(1, 1));
    set32(MF_MT_INTERLACE_MODE, 2);
    set32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    set32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    // The fixed-size promise above holds because deliverSample sets this same kPictureBytes as the
    // length of the buffer it sends.
    set32(MF_MT_SAMPLE_SIZE, std::uint32_t(kPictureBytes));
    // NV12 has one luma byte per pixel, so a stride equal to the width means rows without padding.
    set32(MF_MT_DEFAULT_STRIDE, kPictureWidth);
    set32(MF_MT_VIDEO_NOMINAL_RANGE, 2);
    set32(MF_MT_YUV_MATRIX, 1);
    set32(MF_MT_VIDEO_PRIMARIES, 2);
    set32(MF_MT_TRANSFER_FUNCTION, 5);
    if (succeeded(hr))
        *out = type.copy();
    return hr;
}

} // namespace

namespace kelmar::vcam::camera {

// A live source with one stream, numbered 0. Its methods check their arguments and the shut-down
// flag, then pass the work to Stream. Locks are taken in one order, the source's mutex before the
// stream's; stream code that took the source's mutex while holding its own could deadlock.
class Source final : public EventGenerator<IMFMediaSourceEx>, public IMFSampleAllocatorControl, public IKsControl,
                     public IMFGetService, Counted {
public:
    // An initialised stream holds a reference to the source, so by the time this runs the stream
    // has normally been shut down and the call returns at once.
    ~Source()
    {
        if (m_stream)
            m_stream->shutdown();
    }
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The bases sit at different addresses, so each interface needs its own cast. IID_IUnknown
        // must yield the same pointer every time, because COM compares those pointers to tell
        // whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IMFMediaSourceEx || riid == IID_IMFMediaSource
            || riid == IID_IMFMediaEventGenerator)
            *object = static_cast<IMFMediaSourceEx*>(this);
        else if (riid == IID_IMFSampleAllocatorControl)
            *object = static_cast<IMFSampleAllocatorControl*>(this);
        else if (riid == IID_IKsControl)
            *object = static_cast<IKsControl*>(this);
        else if (riid == IID_IMFGetService)
            *object = static_cast<IMFGetService*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    KELMAR_REFCOUNT

    HRESULT GetCharacteristics(std::uint32_t* characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        // The caller gets a clone, so selecting or deselecting streams in it leaves the source's
        // own descriptor unchanged.
        return m_presentation->Clone(descriptor);
    }
    // Everything about the request is checked before the stream is touched, so a rejected call
    // changes no state and queues no event.
    HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                  const PropVariant* startPosition) override
    {
        if (!descriptor || !startPosition)
            return E_INVALIDARG;
        if (timeFormat && !(*timeFormat == GUID_NULL))
            return MF_E_UNSUPPORTED_TIME_FORMAT;
        // A live source cannot seek, so the position must be empty or exactly 0. An Int64 of
        // 10000000, one second in, gives MF_E_INVALIDREQUEST.
        if (startPosition->type != PropVariant::Empty
            && !(startPosition->type == PropVariant::Int64 && startPosition->i64 == 0))
            return MF_E_INVALIDREQUEST;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        std::uint32_t count = 0;
        if (failed(descriptor->GetStreamDescriptorCount(&count)) || count != 1)
            return E_INVALIDARG;
        int selected = 0;
        ComPtr<IMFStreamDescriptor> stream;
        // Starts at 1, a value the check below rejects, so the call passes only when the
        // descriptor really reports stream 0.
        std::uint32_t id = 1;
        if (failed(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.put())) || !selected
            || failed(stream->GetStreamIdentifier(&id)) || id != 0)
            return E_INVALIDARG;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type;
        // IsEqual can return S_FALSE, which is a success code, for types that differ. The result
        // is therefore compared with S_OK and not tested with failed().
        if (failed(stream->GetMediaTypeHandler(handler.put())) || failed(handler->GetCurrentMediaType(type.put()))
            || type->IsEqual(m_stream->mediaType(), nullptr) != S_OK)
            return MF_E_INVALIDMEDIATYPE;
        // Read once, so that MEStreamStarted and MESourceStarted carry the same start time.
        const PropVariant startTime = PropVariant::ofInt64(MFGetSystemTime());
        // The stream starts first: if it fails, the source has not yet announced anything.
        HRESULT hr = m_stream->start(startTime);
        if (failed(hr))
            return hr;
        const PropVariant streamValue = PropVariant::ofUnknown(static_cast<IMFMediaStream2*>(m_stream.get()));
        // The first successful announcement is MENewStream and later starts send MEUpdatedStream.
        // The flag changes only after the event was queued, so a failed first announcement is made
        // as new again next time.
        hr = m_events->QueueEventParamVar(m_announced ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK, &streamValue);
        if (succeeded(hr))
            m_announced = true;
        hr = m_events->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &startTime);
        return hr;
    }
    HRESULT Stop() override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        // The stream queues its own MEStreamStopped before the source reports MESourceStopped.
        const HRESULT hr = m_stream->stop();
        if (failed(hr))
            return hr;
        return m_events->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    }
    HRESULT Pause() override { return MF_E_INVALID_STATE_TRANSITION; }
    // Also called by ActivateObject on a source whose initialize failed part way, hence the null
    // checks. A second call gets MF_E_SHUTDOWN. Shutting the stream down joins its worker while
    // this mutex is held, so the worker must never need it.
    HRESULT Shutdown() override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        m_shutDown = true;
        if (m_stream)
            m_stream->shutdown();
        if (m_events)
            m_events->Shutdown();
        return S_OK;
    }
    HRESULT GetSourceAttributes(IMFAttributes** attributes) override
    {
        if (!attributes)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        *attributes = m_attributes.copy();
        return S_OK;
    }
    HRESULT GetStreamAttributes(std::uint32_t streamId, IMFAttributes** attributes) override
    {
        if (!attributes)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        // 0 is the identifier that Stream::initialize gives the stream descriptor.
        if (streamId != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        return m_stream->descriptor()->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes));
    }
    // The manager is accepted but not kept, since deliverSample fills its samples from ordinary
    // memory and uses no graphics device.
    HRESULT SetD3DManager(IUnknown*) override { return S_OK; }

    // Has to come while the stream is not running, otherwise Stream::setAllocator answers
    // MF_E_INVALIDREQUEST.
    HRESULT SetDefaultAllocator(std::uint32_t streamId, IUnknown* allocator) override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        if (streamId != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        return m_stream->setAllocator(allocator);
    }
    // The answer is constant, so no lock is taken. It invites the caller to pass an allocator to
    // SetDefaultAllocator; without one, Stream::start creates its own.
    HRESULT GetAllocatorUsage(std::uint32_t streamId, std::uint32_t* inputStreamId, std::uint32_t* usage) override
    {
        if (!inputStreamId || !usage)
            return E_POINTER;
        if (streamId != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        *inputStreamId = 0;
        *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
        return S_OK;
    }

    // The camera has no controls.
    HRESULT KsProperty(const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override
    {
        return noControls(returned);
    }
    HRESULT KsMethod(const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override
    {
        return noControls(returned);
    }
    HRESULT KsEvent(const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) override
    {
        return noControls(returned);
    }
    HRESULT GetService(const GUID&, const GUID&, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return MF_E_UNSUPPORTED_SERVICE;
    }

    // Must succeed before other methods are used, because they reach m_events, m_stream and
    // m_presentation without null checks. After a failure the caller has to call Shutdown, since
    // the stream may already hold a reference to this source.
    HRESULT initialize(IMFAttributes* given)
    {
        HRESULT hr = MFCreateEventQueue(m_events.put());
        if (succeeded(hr))
            hr = MFCreateAttributes(m_attributes.put(), 8);
        // CopyAllItems clears its target first, so the activation object's attributes must be
        // copied before the source adds its own below. Where both set a key, the source's value
        // wins.
        if (succeeded(hr) && given)
            hr = given->CopyAllItems(m_attributes.get());
        ComPtr<IMFSensorProfileCollection> profiles;
        ComPtr<IMFSensorProfile> profile;
        if (succeeded(hr))
            hr = MFCreateSensorProfileCollection(profiles.put());
        if (succeeded(hr))
            hr = MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, profile.put());
        // The filter applies to stream 0, and its 30,1 is the same rate the media type declares.
        if (succeeded(hr))
            hr = profile->AddProfileFilter(0, "((RES==;FRT<=30,1;SUT==))");
        if (succeeded(hr))
            hr = profiles->AddProfile(profile.get());
        if (succeeded(hr))
            hr = m_attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get());
        if (succeeded(hr))
            hr = m_attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);
        if (succeeded(hr))
            hr = m_attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
        if (failed(hr))
            return hr;
        // The nothrow form turns a failed allocation into E_OUTOFMEMORY, so no exception leaves
        // through a COM call.
        auto* stream = new (std::nothrow) Stream;
        if (!stream)
            return E_OUTOFMEMORY;
        // The new object already counts one reference, which the ComPtr takes over without another
        // AddRef.
        m_stream = ComPtr<Stream>(stream);
        hr = m_stream->initialize(this);
        if (failed(hr))
            return hr;
        IMFStreamDescriptor* descriptor = m_stream->descriptor();
        hr = MFCreatePresentationDescriptor(1, &descriptor, m_presentation.put());
        // Start refuses a descriptor whose stream is not selected. Selecting it here makes the
        // clones handed out usable as they are.
        if (succeeded(hr))
            hr = m_presentation->SelectStream(0);
        return hr;
    }

private:
    // Shared answer for properties, methods and events: zero bytes returned and a "not found"
    // error. The count pointer may be null.
    static HRESULT noControls(std::uint32_t* returned)
    {
        if (returned)
            *returned = 0;
        return HRESULT_ERROR_SET_NOT_FOUND;
    }

    // Guards the two flags and orders Start, Stop and Shutdown against one another.
    std::mutex m_mutex;
    ComPtr<IMFAttributes> m_attributes;
    ComPtr<IMFPresentationDescriptor> m_presentation;
    ComPtr<Stream> m_stream;
    bool m_shutDown = false;
    // Stays true across Stop, because the stream object is the same one on the next Start.
    bool m_announced = false;
};

HRESULT Stream::GetMediaSource(IMFMediaSource** source)
{
    if (!source)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    // Checked before m_parent is used, since shutdown clears that pointer.
    if (m_shutDown)
        return MF_E_SHUTDOWN;
    *source = m_parent.copy();
    return S_OK;
}

// Defined after Source because it calls AddRef on the parent and converts it to an interface,
// which needs the complete class.
HRESULT Stream::initialize(Source* parent)
{
    HRESULT hr = MFCreateEventQueue(m_events.put());
    if (succeeded(hr))
        hr = makeNv12MediaType(m_type.put());
    IMFMediaType* type = m_type.get();
    if (succeeded(hr))
        hr = MFCreateStreamDescriptor(0, 1, &type, m_descriptor.put());
    ComPtr<IMFMediaTypeHandler> handler;
    if (succeeded(hr))
        hr = m_descriptor->GetMediaTypeHandler(handler.put());
    // Source::Start compares the handler's current type with m_type, so a current type must be set
    // before a presentation descriptor is handed out.
    if (succeeded(hr))
        hr = handler->SetCurrentMediaType(type);
    if (succeeded(hr))
        hr = m_descriptor->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
    if (succeeded(hr))
        hr = m_descriptor->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    if (succeeded(hr))
        hr = m_descriptor->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    // Comes last and only on success, so a stream that failed to initialise holds no reference to
    // its source.
    if (succeeded(hr)) {
        // The source and its stream hold each other until shutdown breaks the circle.
        parent->AddRef();
        // Takes over the reference added just above; without that AddRef the source would be
        // released once too often.
        m_parent = ComPtr<IMFMediaSource>(static_cast<IMFMediaSourceEx*>(parent));
    }
    return hr;
}

} // namespace kelmar::vcam::camera

namespace {

// Holds the attributes a client sets before activation and creates the Source on demand. The
// attribute methods are passed to m_store, whose contents Source::initialize copies, so later
// changes here do not reach a source that already exists.
class Activate final : public IMFActivate, Counted {
public:
    ~Activate() = default;
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The three interfaces form a single inheritance chain, so one pointer serves them all.
        if (!(riid == IID_IUnknown || riid == IID_IMFActivate || riid == IID_IMFAttributes)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IMFActivate*>(this);
        return S_OK;
    }
    KELMAR_REFCOUNT

#define KELMAR_FORWARD(name, params, args)                                                                    \
    HRESULT name params override { return m_store->name args; }
    KELMAR_FORWARD(GetItem, (const GUID& k, PropVariant* v), (k, v))
    KELMAR_FORWARD(GetItemType, (const GUID& k, MF_ATTRIBUTE_TYPE* t), (k, t))
    KELMAR_FORWARD(CompareItem, (const GUID& k, const PropVariant& v, int* r), (k, v, r))
    KELMAR_FORWARD(Compare, (IMFAttributes * a, MF_ATTRIBUTES_MATCH_TYPE t, int* r), (a, t, r))
    KELMAR_FORWARD(GetUINT32, (const GUID& k, std::uint32_t* v), (k, v))
    KELMAR_FORWARD(GetUINT64, (const GUID& k, std::uint64_t* v), (k, v))
    KELMAR_FORWARD(GetDouble, (const GUID& k, double* v), (k, v))
    KELMAR_FORWARD(GetGUID, (const GUID& k, GUID* v), (k, v))
    KELMAR_FORWARD(GetStringLength, (const GUID& k, std::uint32_t* l), (k, l))
    KELMAR_FORWARD(GetString, (const GUID& k, char* b, std::uint32_t s, std::uint32_t* l), (k, b, s, l))
    KELMAR_FORWARD(GetAllocatedString, (const GUID& k, char** v, std::uint32_t* l), (k, v, l))
    KELMAR_FORWARD(GetBlobSize, (const GUID& k, std::uint32_t* s), (k, s))
    KELMAR_FORWARD(GetBlob, (const GUID& k, std::uint8_t* b, std::uint32_t s, std::uint32_t* w), (k, b, s, w))
    KELMAR_FORWARD(GetAllocatedBlob, (const GUID& k, std::uint8_t** b, std::uint32_t* s), (k, b, s))
    KELMAR_FORWARD(GetUnknown, (const GUID& k, const GUID& r, void** o), (k, r, o))
    KELMAR_FORWARD(SetItem, (const GUID& k, const PropVariant& v), (k, v))
    KELMAR_FORWARD(DeleteItem, (const GUID& k), (k))
    KELMAR_FORWARD(DeleteAllItems, (), ())
    KELMAR_FORWARD(SetUINT32, (const GUID& k, std::uint32_t v), (k, v))
    KELMAR_FORWARD(SetUINT64, (const GUID& k, std::uint64_t v), (k, v))
    KELMAR_FORWARD(SetDouble, (const GUID& k, double v), (k, v))
    KELMAR_FORWARD(SetGUID, (const GUID& k, const GUID& v), (k, v))
    KELMAR_FORWARD(SetString, (const GUID& k, const char* v), (k, v))
    KELMAR_FORWARD(SetBlob, (const GUID& k, const std::uint8_t* b, std::uint32_t s), (k, b, s))
    KELMAR_FORWARD(SetUnknown, (const GUID& k, IUnknown* v), (k, v))
    KELMAR_FORWARD(LockStore, (), ())
    KELMAR_FORWARD(UnlockStore, (), ())
    KELMAR_FORWARD(GetCount, (std::uint32_t * c), (c))
    KELMAR_FORWARD(GetItemByIndex, (std::uint32_t i, GUID* k, PropVariant* v), (i, k, v))
    KELMAR_FORWARD(CopyAllItems, (IMFAttributes * d), (d))
#undef KELMAR_FORWARD

    HRESULT ActivateObject(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        std::lock_guard lock(m_mutex);
        // Repeated activation returns the same source until ShutdownObject or DetachObject lets go
        // of it.
        if (m_source)
            return m_source->QueryInterface(riid, object);
        auto* created = new (std::nothrow) Source;
        if (!created)
            return E_OUTOFMEMORY;
        ComPtr<Source> source(created);
        const HRESULT hr = source->initialize(m_store.get());
        if (failed(hr)) {
            // If the failure came after the stream had stored its parent, source and stream hold
            // each other. Shutdown breaks that circle; dropping the local pointer alone would leak
            // both.
            source->Shutdown();
            return hr;
        }
        // Stored only after full initialisation, so a failed attempt leaves the next call free to
        // try again.
        m_source = source;
        return m_source->QueryInterface(riid, object);
    }
    HRESULT ShutdownObject() override
    {
        std::lock_guard lock(m_mutex);
        if (m_source) {
            m_source->Shutdown();
            // With the pointer cleared, a later ActivateObject builds a fresh source instead of
            // returning the one that was shut down.
            m_source.reset();
        }
        return S_OK;
    }
    HRESULT DetachObject() override
    {
        std::lock_guard lock(m_mutex);
        // Drops the reference without shutting the source down. The source lives on, held by its
        // stream, until someone calls its Shutdown.
        m_source.reset();
        return S_OK;
    }

    // Call this before any attribute method, as those go through m_store without a null check. The
    // 8 is an initial capacity, not a limit.
    HRESULT createStore() { return MFCreateAttributes(m_store.put(), 8); }

private:
    ComPtr<IMFAttributes> m_store;
    ComPtr<Source> m_source;
    std::mutex m_mutex;
};

// Creates activation objects, not sources; a client gets its Source from ActivateObject
// afterwards.
class Factory final : public IClassFactory, Counted {
public:
    HRESULT QueryInterface(const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (!(riid == IID_IUnknown || riid == IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    KELMAR_REFCOUNT

    HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* created = new (std::nothrow) Activate;
        if (!created)
            return E_OUTOFMEMORY;
        // Owns the creation reference until return. QueryInterface adds the caller's reference,
        // and if it refuses the interface the object is deleted here.
        ComPtr<Activate> activate(created);
        const HRESULT hr = activate->createStore();
        if (failed(hr))
            return hr;
        return activate->QueryInterface(riid, object);
    }
    HRESULT LockServer(int lock) override
    {
        // A lock counts like a living object, so DllCanUnloadNow answers S_FALSE until a matching
        // unlock.
        if (lock)
            ++g_objects;
        else
            --g_objects;
        return S_OK;
    }
};

} // namespace

KELMAR_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_KelmarVirtualCamera))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* created = new (std::nothrow) Factory;
    if (!created)
        return E_OUTOFMEMORY;
    ComPtr<Factory> factory(created);
    // As in CreateInstance, the caller's reference comes from QueryInterface, and the local one
    // ends with this function.
    return factory->QueryInterface(riid, object);
}

KELMAR_EXPORT HRESULT DllCanUnloadNow()
{
    // The count covers living objects and server locks together, so S_OK means that neither
    // remains.
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
