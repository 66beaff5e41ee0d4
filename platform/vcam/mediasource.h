/*
 * Declares the abstract interfaces between a media source and its host, each with the ID that
 * names it in QueryInterface(). A host takes a presentation descriptor from a source and passes it
 * to Start(). Sources and streams both derive from the event generator, so the outcome of a call
 * can arrive as an event after the call has returned. Methods are called through virtual tables
 * across a library boundary, so their order is part of the contract.
 */
#pragma once

#include "vcam/com.h"

// The media source interfaces the camera library offers and its host calls, and the library's two
// exports.
namespace kelmar::vcam {

// Being an attribute store itself, the activation object can carry attributes before
// ActivateObject() is called.
struct IMFActivate : IMFAttributes {
    virtual HRESULT ActivateObject(const GUID& riid, void** object) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;
};
inline constexpr GUID IID_IMFActivate = iid(20);

// A bit for the mask that GetCharacteristics() fills in.
inline constexpr std::uint32_t MFMEDIASOURCE_IS_LIVE = 1;

struct IMFMediaSource : IMFMediaEventGenerator {
    virtual HRESULT GetCharacteristics(std::uint32_t* characteristics) = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
    virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                          const PropVariant* startPosition) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Shutdown() = 0;
};
inline constexpr GUID IID_IMFMediaSource = iid(21);

// Adds its methods after the inherited ones, so the same pointer also serves as an IMFMediaSource.
struct IMFMediaSourceEx : IMFMediaSource {
    virtual HRESULT GetSourceAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT GetStreamAttributes(std::uint32_t streamId, IMFAttributes** attributes) = 0;
    virtual HRESULT SetD3DManager(IUnknown* manager) = 0;
};
inline constexpr GUID IID_IMFMediaSourceEx = iid(22);

inline constexpr std::uint32_t MFSampleAllocatorUsage_UsesProvidedAllocator = 0;

struct IMFSampleAllocatorControl : IUnknown {
    virtual HRESULT SetDefaultAllocator(std::uint32_t streamId, IUnknown* allocator) = 0;
    // streamId names the stream asked about; the answer comes back through the two pointers.
    virtual HRESULT GetAllocatorUsage(std::uint32_t streamId, std::uint32_t* inputStreamId,
                                      std::uint32_t* usage) = 0;
};
inline constexpr GUID IID_IMFSampleAllocatorControl = iid(23);

struct IKsControl : IUnknown {
    // Request and data are untyped, so the byte lengths are what tells an implementation how far
    // it may read or write.
    virtual HRESULT KsProperty(const void* property, std::uint32_t propertyLength, void* data,
                               std::uint32_t dataLength, std::uint32_t* bytesReturned) = 0;
    virtual HRESULT KsMethod(const void* method, std::uint32_t methodLength, void* data, std::uint32_t dataLength,
                             std::uint32_t* bytesReturned) = 0;
    virtual HRESULT KsEvent(const void* event, std::uint32_t eventLength, void* data, std::uint32_t dataLength,
                            std::uint32_t* bytesReturned) = 0;
};
inline constexpr GUID IID_IKsControl = iid(24);

struct IMFGetService : IUnknown {
    virtual HRESULT GetService(const GUID& service, const GUID& riid, void** object) = 0;
};
inline constexpr GUID IID_IMFGetService = iid(25);

struct IMFMediaStream : IMFMediaEventGenerator {
    virtual HRESULT GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
    // Returns no sample: it arrives later as a stream event, with the token attached so that the
    // host can match it to its request.
    virtual HRESULT RequestSample(IUnknown* token) = 0;
};
inline constexpr GUID IID_IMFMediaStream = iid(26);

enum MF_STREAM_STATE : std::uint32_t { MF_STREAM_STATE_STOPPED = 0, MF_STREAM_STATE_PAUSED = 1,
                                       MF_STREAM_STATE_RUNNING = 2 };

struct IMFMediaStream2 : IMFMediaStream {
    // Takes a plain integer, so values outside MF_STREAM_STATE can arrive here.
    virtual HRESULT SetStreamState(std::uint32_t state) = 0;
    virtual HRESULT GetStreamState(std::uint32_t* state) = 0;
};
inline constexpr GUID IID_IMFMediaStream2 = iid(27);

// The camera library's one class.
inline constexpr GUID CLSID_KelmarVirtualCamera{0x78686B3A, 0x6797, 0x4B6C,
                                                {0xA2, 0x25, 0x81, 0x27, 0x05, 0x22, 0x17, 0x4F}};

using DllGetClassObjectFunction = HRESULT (*)(const GUID& clsid, const GUID& riid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();

// The picture the source delivers.
inline constexpr std::int64_t kSampleDuration = 333'333; // 100-ns units: one frame at 30 fps

} // namespace kelmar::vcam
