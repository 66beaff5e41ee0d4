#pragma once

#include "videooutput/presentermailbox.h"
#include "videooutput/programdisplay.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

typedef struct _GstGLContext GstGLContext;
typedef struct _GstGLMemory GstGLMemory;

namespace kelmar::gl {
class Device;
}

namespace kelmar {

// Puts program frames on the product window from a thread and GL context of its own; frames come
// through the eight-slot mailbox, so the renderer never waits for a present.
class ProgramPresenter {
public:
    ProgramPresenter(QSize outputSize, WId productWindow);
    ~ProgramPresenter();
    ProgramPresenter(const ProgramPresenter&) = delete;
    ProgramPresenter& operator=(const ProgramPresenter&) = delete;

    // Main thread.
    bool createSharedTexture(const kelmar::gl::Device* device, const ProgramDisplay& display);
    bool start();
    void stop(); // signals the stop, joins and releases the slots

    // The renderer's GL thread, which draws the frame straight into a slot of the mailbox:
    // beginPublish checks the frame and claims a slot (result 0, with its texture; 1 every slot
    // busy; 2 failure or not prepared), endPublish hands the drawn slot over (false on a failure)
    // and cancelPublish gives it back unchanged.
    struct SlotTarget {
        int result = kelmar::PresenterMailbox::Failed;
        unsigned texture = 0;
        kelmar::PresenterMailbox::Claim claim;
    };
    SlotTarget beginPublish(GstGLContext* producer, GstGLMemory* frame);
    bool endPublish(GstGLContext* producer, const SlotTarget& target, const kelmar::BaseTimestamps& base);
    void cancelPublish(const SlotTarget& target);
    // Releases the producer's own GL objects (on its GL thread); the renderer calls it at its stop.
    void releaseProducerObjects();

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
    void reportTiming(Timing& timing, bool force);
    void releaseSharedTextures();
    void fail(const char* text);

    const QSize m_outputSize;
    const WId m_productWindow;
    QSize m_windowSize;
    ProgramDisplay m_display;
    const kelmar::gl::Device* m_device = nullptr;

    kelmar::PresenterMailbox m_mailbox;
    unsigned m_slotTextures[kelmar::PresenterMailbox::kSlotCount] = {};
    bool m_ready = false;

    // Producer side (the renderer's context).
    GstGLContext* m_producer = nullptr;
    unsigned m_producerFbos[2] = {};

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
    kelmar::BaseTimestamps m_latestBase;
    kelmar::BaseTimestamps m_lastPresentedBase;

    std::atomic<std::uint64_t> m_presentedFrames{0};
    std::atomic<std::uint64_t> m_consumedFrames{0};
    std::atomic<std::uint64_t> m_baseUpdates{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_foreground{false};
};

} // namespace kelmar
