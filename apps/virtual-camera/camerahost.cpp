/*
 * Carries pictures from a camera library's media source into a GStreamer pipeline. The library is
 * loaded through its two exports, and start() goes from class factory to activation object, source
 * and stream before it builds appsrc, queue and sink. From then on two threads cooperate: appsrc's
 * need-data callback requests a sample, and the event thread receives it and pushes it back into
 * appsrc without copying the picture. stop() undoes this in a fixed order and also cleans up after
 * a start that failed halfway. Errors that appear while the pipeline runs are collected from its
 * bus by polling.
 */
#include "virtual-camera/camerahost.h"

#include "vcam/framesfile.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include <dlfcn.h>

namespace kelmar::vcam {

bool CameraLibrary::open(const std::string& path, std::string* error)
{
    close();
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the open instead
    // of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        if (error)
            *error = dlerror();
        return false;
    }
    m_getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(m_handle, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(m_handle, "DllCanUnloadNow"));
    if (!m_getClassObject || !m_canUnloadNow) {
        if (error)
            *error = "not a camera library: " + path;
        // Not through close(), which would call m_canUnloadNow, and that pointer may be null here.
        dlclose(m_handle);
        m_handle = nullptr;
        return false;
    }
    return true;
}

void CameraLibrary::close()
{
    // A library with live objects stays loaded: its code still runs behind them.
    if (m_handle && m_canUnloadNow() == S_OK)
        dlclose(m_handle);
    // Forgotten whether or not it was unloaded, so a second close(), such as the destructor's,
    // does nothing.
    m_handle = nullptr;
    m_getClassObject = nullptr;
    m_canUnloadNow = nullptr;
}

HRESULT CameraLibrary::getClassObject(const GUID& clsid, const GUID& riid, void** object) const
{
    // Before open() and after close() the pointer is null, which gives an error code instead of a
    // call through null.
    return m_getClassObject ? m_getClassObject(clsid, riid, object) : E_UNEXPECTED;
}

HRESULT CameraLibrary::canUnloadNow() const
{
    return m_canUnloadNow ? m_canUnloadNow() : S_OK;
}

std::string findLoopbackCamera()
{
    // With an error code, a directory that cannot be opened gives an empty range instead of an
    // exception, and the search ends with an empty string.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/video4linux", ec)) {
        std::ifstream nameFile(entry.path() / "name");
        std::string name;
        std::getline(nameFile, name);
        if (name != "KELMAR")
            continue;
        // Named as the controller's camera listing names devices: by their stable link if any.
        const std::filesystem::path node = "/dev/" + entry.path().filename().string();
        // Both sides are resolved before comparing, so a relative link to ../../video3 matches
        // /dev/video3.
        const std::filesystem::path target = std::filesystem::canonical(node, ec);
        for (const auto& link : std::filesystem::directory_iterator("/dev/v4l/by-id", ec))
            if (link.is_symlink(ec) && std::filesystem::canonical(link.path(), ec) == target)
                return link.path().string();
        return node.string();
    }
    return {};
}

// State shared by the caller's thread, appsrc's callback and the event thread. start() fills it
// and stop() empties it, except for the sample count and the last error text.
struct CameraPump::Impl {
    ComPtr<IMFActivate> activate;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFMediaStream> stream;
    GstElement* pipeline = nullptr;
    // Owned by the pipeline once added to it, so stop() clears the pointer without releasing it.
    GstElement* appsrc = nullptr;
    std::thread events;
    // Atomic because the event thread counts while another thread polls pushedSamples().
    std::atomic<std::uint64_t> pushed{0};
    mutable std::mutex errorMutex;
    std::string error;

    // Called when appsrc runs dry. It only places the request; the sample comes back as an event
    // in pumpEvents().
    static void needData(GstAppSrc*, guint, gpointer self)
    {
        auto* impl = static_cast<Impl*>(self);
        if (impl->stream)
            impl->stream->RequestSample(nullptr);
    }

    // The stream's events: each sample goes to the sink and holds its allocator slot until the
    // sink lets the buffer go.
    void pumpEvents()
    {
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            // Flags of 0 make GetEvent wait for the next event. Its failure, which follows the
            // source's shutdown, is the way out of this loop.
            if (failed(stream->GetEvent(0, event.put())))
                return;
            MediaEventType type = 0;
            event->GetType(&type);
            if (type != MEMediaSample)
                continue;
            PropVariant value;
            event->GetValue(&value);
            ComPtr<IMFSample> sample;
            if (!value.unknown || failed(value.unknown->QueryInterface(IID_IMFSample, sample.putVoid())))
                continue;
            ComPtr<IMFMediaBuffer> buffer;
            std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            if (failed(sample->GetBufferByIndex(0, buffer.put())) || failed(buffer->Lock(&data, nullptr, &length)))
                continue;
            // The bytes are used beyond this call; the sample reference taken next keeps their
            // buffer alive.
            buffer->Unlock();
            // A reference for the GstBuffer, given back by its release callback, because the local
            // pointer drops its own at the end of this pass.
            IMFSample* held = sample.copy();
            GstBuffer* out = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, length, 0, length, held,
                                                         [](gpointer s) { static_cast<IMFSample*>(s)->Release(); });
            // appsrc takes over the buffer even when it refuses it, so nothing is released here,
            // and a refused picture is not counted.
            if (gst_app_src_push_buffer(GST_APP_SRC(appsrc), out) == GST_FLOW_OK)
                ++pushed;
        }
    }
};

namespace {

// Shared by appsrc and the sink's pool so that both describe the same picture. The caller releases
// the caps.
GstCaps* pictureCaps()
{
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT, kPictureWidth,
                               "height", G_TYPE_INT, kPictureHeight, "framerate", GST_TYPE_FRACTION, 30, 1,
                               "colorimetry", G_TYPE_STRING, "bt709", nullptr);
}

// pipewiresink asks a consumer for buffers shaped by its pool's configuration, and nothing here
// configures that pool (the pictures arrive in the camera library's own buffers): a consumer then
// gets buffers without memory, and the sink's copy of the next picture into one ends the process.
// So the pool is given the picture's size while it is inactive (READY) and activated once the
// sink's stream exists (PAUSED), before a consumer can connect. The sink's pool, or null.
GstBufferPool* sinkPool(GstElement* sink)
{
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad)
        return nullptr;
    GstCaps* caps = pictureCaps();
    GstQuery* query = gst_query_new_allocation(caps, TRUE);
    GstBufferPool* pool = nullptr;
    guint size = 0, minimum = 0, maximum = 0;
    // Parsing hands out a reference to the pool, which is either dropped below or passed to the
    // caller.
    if (gst_pad_query(pad, query) && gst_query_get_n_allocation_pools(query) > 0)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &minimum, &maximum);
    // Other sinks' pools are left as they are, and an active pool would refuse a new
    // configuration.
    if (pool && (std::string_view(G_OBJECT_TYPE_NAME(pool)) != "GstPipeWirePool" || gst_buffer_pool_is_active(pool)))
        gst_clear_object(&pool);
    if (pool) {
        GstStructure* config = gst_buffer_pool_get_config(pool);
        // The sink's proposed size counts only when it is larger: a proposal of 0 becomes
        // kPictureBytes.
        gst_buffer_pool_config_set_params(config, caps, std::max<guint>(size, guint(kPictureBytes)), minimum, maximum);
        // The pool takes ownership of the configuration whether it accepts it or not.
        if (!gst_buffer_pool_set_config(pool, config))
            gst_clear_object(&pool);
    }
    gst_query_unref(query);
    gst_caps_unref(caps);
    gst_object_unref(pad);
    return pool;
}

// appsrc's base class would take the sink's pool for itself at the first picture, configured without
// caps or size (it never allocates from it): the answers to its allocation queries keep it out.
GstPadProbeReturn keepSinkPoolFromSource(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (query && GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
        // Removing entry 0 moves the others down, so this runs until none is left.
        while (gst_query_get_n_allocation_pools(query) > 0)
            gst_query_remove_nth_allocation_pool(query, 0);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

CameraPump::CameraPump() : d(std::make_unique<Impl>()) {}

CameraPump::~CameraPump()
{
    stop();
}

HRESULT CameraPump::start(const CameraLibrary& library, GstElement* sink)
{
    ComPtr<IClassFactory> factory;
    HRESULT hr = library.getClassObject(CLSID_KelmarVirtualCamera, IID_IClassFactory, factory.putVoid());
    // Each step needs the object from the one before, so a failure skips the rest and reaches the
    // common exit below.
    if (succeeded(hr))
        hr = factory->CreateInstance(nullptr, IID_IMFActivate, d->activate.putVoid());
    if (succeeded(hr))
        hr = d->activate->ActivateObject(IID_IMFMediaSource, d->source.putVoid());
    ComPtr<IMFPresentationDescriptor> presentation;
    if (succeeded(hr))
        hr = d->source->CreatePresentationDescriptor(presentation.put());
    const PropVariant empty;
    if (succeeded(hr))
        hr = d->source->Start(presentation.get(), nullptr, &empty);
    // The first source event names the stream.
    ComPtr<IMFMediaEvent> event;
    if (succeeded(hr))
        hr = d->source->GetEvent(0, event.put());
    if (succeeded(hr)) {
        PropVariant value;
        event->GetValue(&value);
        hr = value.unknown ? value.unknown->QueryInterface(IID_IMFMediaStream, d->stream.putVoid()) : E_UNEXPECTED;
    }
    if (failed(hr)) {
        // The sink was taken over but sits in no bin yet. Taking its floating reference and
        // dropping it frees it.
        if (sink)
            gst_object_unref(gst_object_ref_sink(sink));
        stop();
        return hr;
    }

    d->pipeline = gst_pipeline_new("virtual-camera");
    d->appsrc = gst_element_factory_make("appsrc", "camera");
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (!d->pipeline || !d->appsrc || !queue || !sink) {
        stop();
        return E_FAIL;
    }
    GstCaps* caps = pictureCaps();
    // Pushed buffers carry no time of their own, so appsrc stamps them on arrival. Its queue limit
    // is one picture, to keep the delay short.
    g_object_set(d->appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-bytes", guint64(kPictureBytes), nullptr);
    gst_caps_unref(caps);
    // Leaky 2 drops the oldest buffers: a slow sink loses pictures instead of building up delay
    // and holding on to samples.
    g_object_set(queue, "max-size-buffers", 2u, "leaky", 2, nullptr);
    gst_bin_add_many(GST_BIN(d->pipeline), d->appsrc, queue, sink, nullptr);
    if (!gst_element_link_many(d->appsrc, queue, sink, nullptr)) {
        stop();
        return E_FAIL;
    }
    GstPad* sourcePad = gst_element_get_static_pad(d->appsrc, "src");
    // The PULL flag runs the probe after the sink has answered, when there are pools to remove.
    // sinkPool() queries the sink's pad directly and is not affected.
    gst_pad_add_probe(sourcePad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
                      keepSinkPoolFromSource, nullptr, nullptr);
    gst_object_unref(sourcePad);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &Impl::needData;
    gst_app_src_set_callbacks(GST_APP_SRC(d->appsrc), &callbacks, d.get(), nullptr);
    // Started once stream and appsrc are set, since it uses both, and before the pipeline can ask
    // for a first sample.
    d->events = std::thread([this] { d->pumpEvents(); });
    if (gst_element_set_state(d->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return E_NOTIMPL;
    }
    GstBufferPool* pool = sinkPool(sink);
    const bool paused = gst_element_set_state(d->pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    if (pool) {
        if (paused)
            gst_buffer_pool_set_active(pool, TRUE);
        gst_object_unref(pool);
    }
    // A change still in progress counts as success; an error that comes later is reported by
    // pipelineError().
    if (!paused || gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return E_NOTIMPL;
    }
    return S_OK;
}

void CameraPump::stop()
{
    // The pipeline stops first, so that no need-data callback reaches the stream while it is shut
    // down and released. Null checks let this run after a partial start or a second time.
    if (d->pipeline)
        gst_element_set_state(d->pipeline, GST_STATE_NULL);
    if (d->source) {
        d->source->Stop();
        d->source->Shutdown();
    }
    if (d->events.joinable())
        d->events.join(); // the stream's queue refuses once the source is shut down
    if (d->activate)
        d->activate->ShutdownObject();
    // Released after the join, because the event thread pushes into the pipeline's appsrc.
    if (d->pipeline)
        gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
    d->appsrc = nullptr;
    d->stream.reset();
    d->source.reset();
    d->activate.reset();
}

std::uint64_t CameraPump::pushedSamples() const
{
    return d->pushed.load();
}

std::string CameraPump::pipelineError() const
{
    if (!d->pipeline)
        return {};
    GstBus* bus = gst_element_get_bus(d->pipeline);
    // Returns at once when no error is waiting, and discards messages of other types queued before
    // it.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    std::lock_guard lock(d->errorMutex);
    if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        d->error = error ? error->message : "pipeline error";
        g_clear_error(&error);
        gst_message_unref(message);
    }
    // Kept after its message is gone, so later calls repeat it while the pipeline exists.
    return d->error;
}

} // namespace kelmar::vcam
