#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

typedef struct _GstSample GstSample;
typedef struct _GstAppSink GstAppSink;
typedef struct _GstGLContext GstGLContext;

namespace kelmar {

// One input of the program picture: the newest frame of one app sink. Callbacks never wait for
// the renderer, and a detach makes sure no callback still runs before the app sink is let go.
// The thread that delivers the frames, and the GL thread that uploads them, run at the program
// picture's raised priority while the app sink is attached.
class CompositorLayer {
public:
    CompositorLayer() = default;
    ~CompositorLayer();
    CompositorLayer(const CompositorLayer&) = delete;
    CompositorLayer& operator=(const CompositorLayer&) = delete;

    enum class AttachResult { Attached, AlreadyAttached, Busy };
    // Steps 2 to 5 of an attach: the caller has checked the arguments and that it may attach.
    // prepareSource runs between the detach of the previous app sink and the new attach.
    template <typename Prepare>
    bool attach(GstAppSink* appSink, int timeoutMs, Prepare&& prepareSource);
    // As attach, but a callback of the app sink it replaces still in flight is not waited for: it
    // drops its frame (a TAKE must not wait for the outgoing deck's streaming thread).
    template <typename Prepare>
    bool attachReplacing(GstAppSink* appSink, Prepare&& prepareSource);

    bool detach(bool dropFrame, int timeoutMs);
    // A detach that leaves the callbacks in flight to drop what they bring.
    void handOver(bool dropFrame);
    bool holds(GstAppSink* appSink) const; // this app sink is attached here
    void dropFrame();
    bool hasFrame() const;
    // A new reference, or null; `sequence` gets the frame's number in framesReceived.
    GstSample* takeFrame(std::uint64_t* sequence = nullptr) const;
    // Called on the delivering thread after each stored frame; set before the first attach.
    void setOnFrame(std::function<void()> onFrame) { m_onFrame = std::move(onFrame); }
    // Where a detach leaves the app sink it lets go of and the frame it drops: their last
    // references may wait for a GL thread or the sink's pipeline, which the caller (a TAKE on the
    // main thread) must not. Set before the first attach; unset, the detach releases them itself.
    using Leftovers = std::function<void(GstSample* frame, GstAppSink* appSink)>;
    void setLeftovers(Leftovers leftovers) { m_leftovers = std::move(leftovers); }
    void setAcceptFrames(bool accept) { m_acceptFrames.store(accept); }
    bool waitIdle(int timeoutMs); // stops accepting; drops the frame in either case
    std::uint64_t framesReceived() const { return m_framesReceived.load(); }
    int inFlight() const;

    // The app-sink callback body (public for the callback trampolines).
    int onSample(GstAppSink* appSink, bool preroll);

private:
    bool beginAttach(GstAppSink* appSink, bool& already);
    void raiseDeliveringThreads(GstSample* sample, std::uint64_t generation);
    void releaseRaisedThreads();
    bool finishAttach(GstAppSink* appSink, bool besideStale = false);
    void letGo(bool dropFrame, GstAppSink* sink);

    mutable std::mutex m_frameLock;
    GstSample* m_heldFrame = nullptr;
    std::uint64_t m_heldSequence = 0;
    std::function<void()> m_onFrame;
    Leftovers m_leftovers;
    std::mutex m_raiseLock; // a callback handed over may still raise beside a detach
    std::atomic<long> m_raisedThread{0};
    GstGLContext* m_raisedContext = nullptr; // a reference: the upload context whose thread was raised
    // Counts the detaches: a callback that began before the latest one brings a stale frame.
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::uint64_t> m_framesReceived{0};

    mutable std::mutex m_attachLock;
    std::condition_variable m_idle;
    GstAppSink* m_appSink = nullptr;
    int m_inFlight = 0;
    bool m_attached = false;

    std::atomic<bool> m_acceptFrames{true};
};

template <typename Prepare>
bool CompositorLayer::attach(GstAppSink* appSink, int timeoutMs, Prepare&& prepareSource)
{
    bool already = false;
    if (beginAttach(appSink, already) && already)
        return true;
    if (!detach(true, timeoutMs))
        return false;
    prepareSource();
    return finishAttach(appSink);
}

template <typename Prepare>
bool CompositorLayer::attachReplacing(GstAppSink* appSink, Prepare&& prepareSource)
{
    bool already = false;
    if (beginAttach(appSink, already) && already)
        return true;
    handOver(true);
    prepareSource();
    return finishAttach(appSink, true);
}

} // namespace kelmar
