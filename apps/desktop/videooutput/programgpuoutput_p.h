#pragma once

// What the compositor's files share: its state, grouped by who owns it.

#include "videooutput/programgpuoutput.h"

#include "videooutput/compositorlayer.h"
#include "videooutput/drawpacing.h"
#include "videooutput/gpuadapters.h"
#include "videooutput/monitorpacing.h"
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programdisplay.h"
#include "videooutput/programpresenter.h"
#include "videooutput/programrenderer.h"
#include "videooutput/virtualcamerafeed.h"

#include "gl/gldevice.h"

#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmar::gpuoutput {

using Clock = std::chrono::steady_clock;

// Until the caller says how big the monitor is shown, its copy is made at this size.
constexpr QSize kDefaultMonitorSize(1920, 1080);
// An unchanged picture is drawn again this many ticks after a change, this many times, so a
// frame lost on the way to a busy monitor is replaced; then nothing is drawn until a change.
constexpr int kRefreshAfterUnchangedTicks = 30;
constexpr int kRefreshesAfterChange = 2;

struct LayerMix {
    int firstLayer = -1;
    int secondLayer = -1;
    float firstOpacity = 0.f;
    float secondOpacity = 0.f;
};

// What the program picture is made of; a source frame that finds it unchanged is not composited.
struct DrawInputs {
    LayerMix deck, dsk;
    float deckGroupFade = 1.f, fadeToBlackLevel = 0.f;
    std::uint32_t backgroundColor = 0;
    std::uint64_t frames[4] = {};
    bool hasFrame[4] = {};

    // The frames of a layer the mix does not show change nothing on screen.
    void forgetHiddenFrames()
    {
        auto shown = [](const LayerMix& mix, int layer) {
            return (mix.firstLayer == layer && mix.firstOpacity > 0.f) || (mix.secondLayer == layer && mix.secondOpacity > 0.f);
        };
        for (int i = 0; i < 4; ++i) {
            if (!shown(i < 2 ? deck : dsk, i % 2)) {
                frames[i] = 0;
                hasFrame[i] = false;
            }
        }
    }

    bool operator==(const DrawInputs& o) const
    {
        auto same = [](const LayerMix& a, const LayerMix& b) {
            return a.firstLayer == b.firstLayer && a.secondLayer == b.secondLayer && a.firstOpacity == b.firstOpacity
                   && a.secondOpacity == b.secondOpacity;
        };
        return same(deck, o.deck) && same(dsk, o.dsk) && deckGroupFade == o.deckGroupFade
               && fadeToBlackLevel == o.fadeToBlackLevel && backgroundColor == o.backgroundColor
               && std::equal(std::begin(frames), std::end(frames), std::begin(o.frames))
               && std::equal(std::begin(hasFrame), std::end(hasFrame), std::begin(o.hasFrame));
    }
};

inline float clamp01(float v)
{
    return v > 1.f ? 1.f : (v < 0.f ? 0.f : v);
}

inline bool validLayer(int layer)
{
    return layer == 0 || layer == 1;
}

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// How the layers are mixed and faded: set from the caller's thread, read by the ticks and the draw.
struct MixState {
    mutable std::mutex deckMixLock;
    LayerMix deckMix;
    mutable std::mutex dskMixLock;
    LayerMix dskMix;
    std::atomic<float> deckGroupFade{1.f};
    std::atomic<float> fadeToBlackLevel{0.f};
    std::atomic<std::uint32_t> backgroundColor{0};
};

// The compositor's pipeline, its elements and what is hooked on them; the caller's thread.
struct CompositorElements {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstBufferPool* sourcePool = nullptr; // the frames the source pushes; the overlay draws over them unread
    GstElement* overlay = nullptr;
    GstElement* monitorQueue = nullptr;
    GstElement* monitorSink = nullptr;
    GstElement* monitorCapsFilter = nullptr;
    GstElement* clockSink = nullptr;
    GstBus* bus = nullptr;
    GstPad* monitorPad = nullptr;
    gulong probeId = 0;
    gulong drawHandlerId = 0;
    GstPad* overlayPad = nullptr; // where each drawn frame leaves for the presenter
    gulong frameLeftProbeId = 0;
    bool syncHandlerInstalled = false;
};

// What finds a change worth a frame.
struct ChangeState {
    // Read and written on the tick thread only.
    DrawInputs drawnInputs;
    bool drawnOnce = false;
    int unchangedSinceDraw = 0;
    int refreshesLeft = kRefreshesAfterChange;
    std::atomic<bool> redrawRequested{true};
    // The layer frames the renderer last drew (deck 0, deck 1, DSK 0, DSK 1): a frame that came
    // between a tick's look and the draw is drawn then, and not once more for its own change.
    std::atomic<std::uint64_t> drawnSequences[4] = {};
    std::atomic<bool> monitorFrameOwed{false}; // the monitor's pacing dropped the latest frame
    std::atomic<std::uint64_t> unchangedFrames{0};
};

struct TickThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable condition;
    bool stop = false;
    int wakeHolds = 0; // while above 0 a wake is noted but the thread is not woken
    DrawPacing pacing{Clock::now()}; // what a layer frame, a setter or a cut woke it for
};

// Lets go of what the layers' detaches left (a frame, an app sink) on a thread of its own, started
// with the compositor: the last reference of a frame waits for its upload's GL thread.
class LeftoverRelease {
public:
    LeftoverRelease();
    ~LeftoverRelease(); // releases what is left, then ends the thread
    void take(GstSample* frame, GstAppSink* appSink);
    // While held, what is taken waits without waking the thread, which would take the core of the
    // caller (a TAKE) at once.
    void hold(bool held);
    void drain(); // returns once everything taken so far is released

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<GstSample*> m_frames;
    std::vector<GstAppSink*> m_sinks;
    bool m_releasing = false;
    bool m_stop = false;
    int m_holds = 0;
    std::thread m_thread; // last: started once the rest is there
};

struct FpsLog {
    std::uint64_t previous[7] = {};
    std::int64_t time = 0;
};

} // namespace kelmar::gpuoutput

namespace kelmar {

struct ProgramGpuOutput::Impl {
    Impl(WId product, WId monitor, QSize size)
        : productWindow(product), monitorWindow(monitor), outputSize(size), presenter(size, product),
          monitorSize(programMonitorFrameSize(kelmar::gpuoutput::kDefaultMonitorSize, size))
    {
        fps.time = kelmar::gpuoutput::nowNs();
        for (CompositorLayer* layer : {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]}) {
            layer->setOnFrame([this] { wakeTicks(); });
            layer->setLeftovers([this](GstSample* frame, GstAppSink* appSink) { leftovers.take(frame, appSink); });
        }
    }
    ~Impl();

    const WId productWindow;
    const WId monitorWindow;
    const QSize outputSize;
    RenderResources resources;
    FailureEpisodes renderFailures;
    ProgramPresenter presenter;
    QSize monitorSize; // the caller's thread only
    // The operator monitor's copy comes first after the presenter, then the hooks in their order.
    std::unique_ptr<OperatorMonitorFeed::FrameWriter> operatorMonitorWriter = OperatorMonitorFeed::createFrameWriter();
    std::unique_ptr<VirtualCameraFeed::FrameWriter> virtualCameraWriter = VirtualCameraFeed::createFrameWriter();
    std::vector<ProgramFrameHook> frameHooks;
    kelmar::gpuoutput::LeftoverRelease leftovers; // before the layers, which hand it what they let go of
    CompositorLayer deckLayers[2];
    CompositorLayer dskLayers[2];
    kelmar::gpuoutput::MixState mix;
    std::atomic<bool> dskDrawFailed{false};

    std::unique_ptr<kelmar::gl::Device> device;
    // The layers upload on a context of their own: on the compositor's their uploads would wait
    // behind every frame it draws, and come late enough to be dropped.
    GstGLContext* uploadContext = nullptr;
    kelmar::gpuoutput::CompositorElements elements;

    MonitorPacing monitorPacing;

    std::atomic<std::uint64_t> renderedFrames{0};
    kelmar::gpuoutput::ChangeState changes;
    int transparentFramesLeft = 0; // frames to draw the transparent Program into; streaming thread only
    kelmar::gpuoutput::TickThread ticks;
    std::atomic<long> sourceThread{0}; // the source's streaming thread, raised while it runs
    kelmar::gpuoutput::FpsLog fps;

    std::atomic<bool> rendererFailed{false};
    bool startAttempted = false;
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    bool stopped = false;
    bool callbacksDetached = false;
    bool failureReported = false;

    ProgramDisplay display;
    GpuAdapterSelection selection;
    bool softwareDecoding = false;

    bool running() const
    {
        return started.load() && !stopping.load() && !rendererFailed.load() && !presenter.failed();
    }
    bool start();
    bool failStart(const char* text);
    bool buildPipeline();
    void applyMonitorSize(QSize size);
    bool waitForPlaying();
    bool waitForFirstPresent();
    bool stop();
    bool detachCallbacks();
    bool drainBusMessages(QString* errorText);
    void logProgramFps();
    // replacing: a callback in flight of the app sink replaced is not waited for.
    bool attachLayer(CompositorLayer& layer, GstElement* source, GstElement* appSink, int timeoutMs,
                     bool replacing = false);
    bool attachDeck(int layer, GstElement* source, GstElement* appSink, int timeoutMs);
    bool setMix(std::mutex& lock, kelmar::gpuoutput::LayerMix& target, int first, float firstOpacity, int second, float secondOpacity);

    static gboolean onOverlayDraw(GstElement* overlay, GstGLContext* context, gpointer target, gpointer self);
    static GstPadProbeReturn onFrameLeft(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstBusSyncReply onBusSync(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn monitorPacingProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn raiseSourceThread(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    bool createSourcePool();
    void startTicks();
    void stopTicks();
    void runTicks();
    void wakeTicks(bool cut = false);
    void holdTickWakes(bool hold);
    bool shownDeckFramesHeld() const;
    bool pictureChanged(bool tick);
    bool returnMonitorHeartbeatDue() const;
    kelmar::gpuoutput::DrawInputs currentInputs() const;
    gboolean draw(GstGLContext* context, GstGLMemory* target);
};

} // namespace kelmar
