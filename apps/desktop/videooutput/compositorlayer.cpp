#include "videooutput/compositorlayer.h"

#include "videooutput/videothreadpriority.h"

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>

#include <chrono>
#include <utility>

namespace kelmar {

namespace {

GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer layer)
{
    return GstFlowReturn(static_cast<CompositorLayer*>(layer)->onSample(sink, true));
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer layer)
{
    return GstFlowReturn(static_cast<CompositorLayer*>(layer)->onSample(sink, false));
}

// The GL context the sample's frame was uploaded on, or null.
GstGLContext* uploadContext(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMemory* memory = buffer && gst_buffer_n_memory(buffer) > 0 ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    return memory && gst_is_gl_base_memory(memory) ? reinterpret_cast<GstGLBaseMemory*>(memory)->context : nullptr;
}

} // namespace

CompositorLayer::~CompositorLayer()
{
    releaseRaisedThreads();
    dropFrame();
    if (m_appSink)
        gst_object_unref(m_appSink);
}

bool CompositorLayer::beginAttach(GstAppSink* appSink, bool& already)
{
    std::lock_guard lock(m_attachLock);
    already = m_appSink == appSink && m_attached;
    // A layer made idle or hidden must show the app sink's frames again once it is attached anew.
    if (already)
        m_acceptFrames.store(true);
    return true;
}

bool CompositorLayer::finishAttach(GstAppSink* appSink, bool besideStale)
{
    {
        std::lock_guard lock(m_attachLock);
        if (m_appSink || m_attached || (m_inFlight != 0 && !besideStale))
            return false;
        m_appSink = GST_APP_SINK(gst_object_ref(appSink));
        m_attached = true;
        m_acceptFrames.store(true);
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = onNewPreroll;
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(appSink, &callbacks, this, nullptr);
    return true;
}

bool CompositorLayer::detach(bool drop, int timeoutMs)
{
    GstAppSink* sink = nullptr;
    {
        std::lock_guard lock(m_attachLock);
        m_attached = false;
        sink = m_appSink;
    }
    if (sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(sink, &none, nullptr, nullptr);
    }
    {
        std::unique_lock lock(m_attachLock);
        if (!m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_inFlight == 0; }))
            return false;
        sink = m_appSink;
        m_appSink = nullptr;
    }
    letGo(drop, sink);
    return true;
}

void CompositorLayer::handOver(bool drop)
{
    GstAppSink* sink = nullptr;
    {
        std::lock_guard lock(m_attachLock);
        m_attached = false;
        m_generation.fetch_add(1); // before the frame goes: a stale callback then cannot store one after
        sink = std::exchange(m_appSink, nullptr);
    }
    if (sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(sink, &none, nullptr, nullptr);
    }
    letGo(drop, sink);
}

// The end of a detach: the app sink let go of, and the frame too when dropped.
void CompositorLayer::letGo(bool dropFrame, GstAppSink* sink)
{
    releaseRaisedThreads();
    GstSample* frame = nullptr;
    if (dropFrame) {
        std::lock_guard lock(m_frameLock);
        frame = std::exchange(m_heldFrame, nullptr);
    }
    if (m_leftovers && (frame || sink)) {
        m_leftovers(frame, sink);
        return;
    }
    if (frame)
        gst_sample_unref(frame);
    if (sink)
        gst_object_unref(sink);
}

// On the delivering thread, with the callback counted in flight.
void CompositorLayer::raiseDeliveringThreads(GstSample* sample, std::uint64_t generation)
{
    // The upload's GL thread is its context's alone and ends with it: it is never put back.
    GstGLContext* context = uploadContext(sample);
    GstGLContext* previous = nullptr;
    {
        std::lock_guard lock(m_raiseLock);
        if (generation != m_generation.load())
            return; // handed over: the thread is no longer the layer's
        kelmar::raiseVideoThreadOnce(m_raisedThread, "program layer sink");
        if (!context || context == m_raisedContext)
            return;
        previous = std::exchange(m_raisedContext, GST_GL_CONTEXT(gst_object_ref(context)));
    }
    if (previous)
        gst_object_unref(previous);
    gst_gl_context_thread_add(
        context, [](GstGLContext*, gpointer) { kelmar::raiseVideoThread("program layer upload"); }, nullptr);
}

// The streaming thread goes back to its pool with the app sink's pipeline.
void CompositorLayer::releaseRaisedThreads()
{
    GstGLContext* context = nullptr;
    {
        std::lock_guard lock(m_raiseLock);
        kelmar::restoreVideoThread(m_raisedThread);
        context = std::exchange(m_raisedContext, nullptr);
    }
    if (context)
        gst_object_unref(context);
}

bool CompositorLayer::holds(GstAppSink* appSink) const
{
    std::lock_guard lock(m_attachLock);
    return m_appSink == appSink && m_attached;
}

void CompositorLayer::dropFrame()
{
    GstSample* old = nullptr;
    {
        std::lock_guard lock(m_frameLock);
        old = m_heldFrame;
        m_heldFrame = nullptr;
    }
    if (old)
        gst_sample_unref(old);
}

bool CompositorLayer::hasFrame() const
{
    std::lock_guard lock(m_frameLock);
    return m_heldFrame != nullptr;
}

GstSample* CompositorLayer::takeFrame(std::uint64_t* sequence) const
{
    std::lock_guard lock(m_frameLock);
    if (sequence)
        *sequence = m_heldSequence;
    return m_heldFrame ? gst_sample_ref(m_heldFrame) : nullptr;
}

bool CompositorLayer::waitIdle(int timeoutMs)
{
    m_acceptFrames.store(false);
    bool idle = false;
    {
        std::unique_lock lock(m_attachLock);
        idle = m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_inFlight == 0; });
    }
    dropFrame();
    return idle;
}

int CompositorLayer::inFlight() const
{
    std::lock_guard lock(m_attachLock);
    return m_inFlight;
}

int CompositorLayer::onSample(GstAppSink* appSink, bool preroll)
{
    bool attached = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_attachLock);
        // A callback of a replaced sink that read its callbacks before they were cleared: not ours.
        attached = m_attached && m_appSink == appSink;
        generation = m_generation.load();
        if (attached)
            ++m_inFlight;
    }
    if (!attached) {
        // Racing a detach: take the sample off the sink and say OK, so a live decode never pauses
        // at a take because its app sink is moving between layers.
        GstSample* sample = preroll ? gst_app_sink_try_pull_preroll(appSink, 0) : gst_app_sink_try_pull_sample(appSink, 0);
        if (sample)
            gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    GstSample* sample = preroll ? gst_app_sink_pull_preroll(appSink) : gst_app_sink_pull_sample(appSink);
    GstFlowReturn result = GST_FLOW_EOS;
    if (sample) {
        raiseDeliveringThreads(sample, generation);
        GstSample* old = nullptr;
        bool stored = false;
        if (m_acceptFrames.load()) {
            std::lock_guard lock(m_frameLock);
            // Checked under the frame's lock, which a hand-over takes after counting itself.
            if (generation == m_generation.load()) {
                old = std::exchange(m_heldFrame, sample);
                m_heldSequence = m_framesReceived.fetch_add(1) + 1;
                stored = true;
            }
        }
        if (!stored)
            gst_sample_unref(sample);
        if (old)
            gst_sample_unref(old);
        if (stored && m_onFrame)
            m_onFrame();
        result = GST_FLOW_OK;
    }
    {
        // Woken under the lock: once a detach sees nothing in flight the layer may be destroyed,
        // so nothing of it may be touched after the lock is left.
        std::lock_guard lock(m_attachLock);
        --m_inFlight;
        m_idle.notify_all();
    }
    return result;
}

} // namespace kelmar
