#pragma once

#include "vcam/mediasource.h"

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

// The host of the camera library, in place of the system's camera service: it loads the library,
// activates its media source and pushes a sample into a GStreamer sink whenever the sink wants
// one. The program kelmar-virtual-camera-host runs it on a loopback video device or a PipeWire
// node; tests run it on a sink of their own.
namespace kelmar::vcam {

// The library as the host loads it: dlopen, the two exports, and unloading only once the
// library says it may go.
class CameraLibrary {
public:
    ~CameraLibrary() { close(); }
    bool open(const std::string& path, std::string* error);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    HRESULT getClassObject(const GUID& clsid, const GUID& riid, void** object) const;
    HRESULT canUnloadNow() const;

private:
    void* m_handle = nullptr;
    DllGetClassObjectFunction m_getClassObject = nullptr;
    DllCanUnloadNowFunction m_canUnloadNow = nullptr;
};

// The V4L2 loopback device whose card name is "KELMAR", named as the camera inputs list devices
// (its /dev/v4l/by-id link when it has one, else /dev/videoN), or empty.
std::string findLoopbackCamera();

class CameraPump {
public:
    CameraPump();
    ~CameraPump();
    CameraPump(const CameraPump&) = delete;
    CameraPump& operator=(const CameraPump&) = delete;

    // Activates the source and starts it; `sink` (taken over) then receives NV12 1920 x 1080 at
    // the source's pace. A failure's result code, S_OK otherwise.
    HRESULT start(const CameraLibrary& library, GstElement* sink);
    // Stops and shuts the source down and the pipeline with it.
    void stop();
    // Samples pushed so far; the host names its device after the first.
    std::uint64_t pushedSamples() const;
    // The pipeline's first error, if any.
    std::string pipelineError() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar::vcam
