#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kelmar {

// Takes a pipeline out of use without blocking the caller: NULL is requested on a thread of the
// exit reaper and only a confirmed NULL runs the completion and lets the pipeline go. An unconfirmed
// pipeline stays referenced by the stop for the rest of the process.
class AsyncPipelineStop {
public:
    static std::shared_ptr<AsyncPipelineStop> start(GstElement* pipeline, std::function<void()> onConfirmed,
                                                    std::function<void()> beforeStop);

    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // Finished and confirmed in NULL (or there was no pipeline).
    bool isConfirmed() const { return isFinished() && m_confirmed; }
    // The reference the stop holds: null after a confirmed stop.
    GstElement* pipeline() const { return isFinished() ? m_pipeline : nullptr; }

private:
    static void run(std::shared_ptr<AsyncPipelineStop> stop, std::function<void()> beforeStop);

    std::atomic<bool> m_finished{false};
    bool m_confirmed = false;
    GstElement* m_pipeline = nullptr;
    std::function<void()> m_onConfirmed;
};

std::shared_ptr<AsyncPipelineStop> startPipelineStop(GstElement* pipeline, std::function<void()> onConfirmed,
                                                     std::function<void()> beforeStop);
// Starts the thread that starts the stops' threads (once per process), so the first stop's caller
// does not.
void preparePipelineStops();

// The synchronous confirmation of shutdown threads: true when the element is NULL within 2 s; a
// refusal or a miss is logged as one warning line beginning with the label.
bool requireNullState(GstElement* element, const char* label);

enum class NullStateResult { Confirmed, Refused, NotReached };

// Asks for NULL and waits at most timeoutMs for it. The request runs on a helper thread, so an
// element that hangs in its change to NULL costs the caller the wait and no more (the helper keeps
// the element referenced until the change returns, if ever). current and pending report what was
// seen when NULL was not reached.
NullStateResult requestNullState(GstElement* element, int timeoutMs, GstState* current = nullptr,
                                 GstState* pending = nullptr);

constexpr int kNullStateWaitMs = 2000;

} // namespace kelmar
