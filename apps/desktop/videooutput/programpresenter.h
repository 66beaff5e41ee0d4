#pragma once

#include "videooutput/presentermailbox.h"
#include "videooutput/programdisplay.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstGLContext GstGLContext;
typedef struct _GstGLMemory GstGLMemory;

namespace kelmar::gl {
class Device;
}

namespace kelmar {

// Puts program frames on the product window from a thread and GL context of its own. The window is
// drawn from the renderer's own frame, which the presenter holds by reference instead of copying:
// frames come through the eight-slot mailbox, so the renderer never waits for a present, and the
// renderer's pool gives a frame out to be drawn again only once the presenter has let go of it.
class ProgramPresenter {
public:
    ProgramPresenter(QSize outputSize, WId productWindow);
    ~ProgramPresenter();
    ProgramPresenter(const ProgramPresenter&) = delete;
    ProgramPresenter& operator=(const ProgramPresenter&) = delete;

    // Main thread.
    bool createSharedTexture(const kelmar::gl::Device* device, const ProgramDisplay& display);
    bool start();
    void stop(); // signals the stop, joins and lets go of every frame it holds

    // The renderer's hand-over in two steps, both on its streaming thread. publish, on the
    // renderer's GL thread once the frame is drawn: checks the frame, claims a mailbox slot and
    // fences the drawing (Published; AllSlotsBusy, the frame is not shown; Failed, failure or not
    // prepared). frameLeft, as the frame's buffer leaves the renderer: the claimed slot takes a
    // reference to that buffer and hands it over.
    kelmar::PresenterMailbox::PublishResult publish(GstGLContext* producer, GstGLMemory* frame,
                                                    const kelmar::BaseTimestamps& base);
    void frameLeft(GstBuffer* buffer);

    std::uint64_t presentedFrames() const { return m_presentedFrames.load(); }
    std::uint64_t consumedFrames() const { return m_consumedFrames.load(); }
    std::uint64_t baseUpdates() const { return m_baseUpdates.load(); }
    std::uint64_t publishedFrames() const { return m_mailbox.publishedFrames(); }
    bool failed() const { return m_failed.load(); }
    bool ready() const { return m_ready; }
    void setForeground(bool foreground) { m_foreground.store(foreground); }

private:
    struct Timing;
    void run();
    bool createSurface();
    void releaseSurface();
    void iterate(Timing& timing);
    void retireFinishedFrames(GstGLContext* context, bool all);
    void letGoOfFrames();
    void reportTiming(Timing& timing, bool force);
    void releaseSharedTextures();
    void fail(const char* text);

    const QSize m_outputSize;
    const WId m_productWindow;
    QSize m_windowSize;
    ProgramDisplay m_display;
    const kelmar::gl::Device* m_device = nullptr;

    kelmar::PresenterMailbox m_mailbox;
    bool m_ready = false;

    // Producer side: the slot claimed for the frame drawn last, until its buffer leaves.
    struct Pending {
        kelmar::PresenterMailbox::Claim claim;
        GstGLMemory* memory = nullptr;
        kelmar::BaseTimestamps base;
    };
    Pending m_pending;

    // Stop and frame-ready, as a manual-reset and an auto-reset event.
    std::mutex m_eventLock;
    std::condition_variable m_eventCondition;
    bool m_stopSignalled = false;
    bool m_frameReady = false;

    std::thread m_thread;
    std::mutex m_initLock;
    std::condition_variable m_initCondition;
    bool m_initDone = false;
    bool m_initOk = false;

    // Presenter side.
    GstGLContext* m_context = nullptr;
    void* m_xDisplay = nullptr; // the surface's X connection
    unsigned long m_xErrors = 0; // its errors before the surface was made
    unsigned m_vao = 0, m_vbo = 0;
    void* m_shader = nullptr;
    // Samplers (nearest for a window of the frame's size, linear to scale): the frame's own filter
    // is left as the renderer's other readers set it. None without sampler objects.
    unsigned m_samplers[2] = {};
    void (*m_bindSampler)(unsigned unit, unsigned sampler) = nullptr;
    // Frames drawn on the window, each held until the fence after its draw has passed; then the
    // renderer may draw into it again.
    struct Shown {
        GstBuffer* frame;
        void* readFence;
    };
    std::vector<Shown> m_shown;
    std::vector<GstBuffer*> m_letGo; // frames to let go of once off the GL thread
    kelmar::BaseTimestamps m_latestBase;
    kelmar::BaseTimestamps m_lastPresentedBase;

    std::atomic<std::uint64_t> m_presentedFrames{0};
    std::atomic<std::uint64_t> m_consumedFrames{0};
    std::atomic<std::uint64_t> m_baseUpdates{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_foreground{false};
};

} // namespace kelmar
