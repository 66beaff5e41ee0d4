#include "playout/asyncpipelinestop.h"

#include "runtime/backgroundjob.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelmar {

namespace {

struct NullRequest {
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
};

// Starts the stops' threads for their callers: a thread's start maps its stack, which waits for the
// process's memory map behind every other thread's page faults, tens of milliseconds on a busy
// machine, and the caller is a TAKE on the main thread. Never destroyed: a stop asked at the very
// end still gets its thread, and the reaper's exit wait covers it.
class StopLauncher {
public:
    static StopLauncher* instance()
    {
        static StopLauncher* launcher = create();
        return launcher;
    }

    void post(std::function<void()> start)
    {
        {
            std::lock_guard lock(m_mutex);
            m_starts.push_back(std::move(start));
        }
        m_changed.notify_one();
    }

private:
    static StopLauncher* create()
    {
        auto* launcher = new StopLauncher;
        try {
            std::thread([launcher] { launcher->run(); }).detach();
        } catch (const std::system_error&) {
            delete launcher;
            return nullptr; // the callers start their threads themselves
        }
        return launcher;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_starts.empty(); });
            std::function<void()> start = std::move(m_starts.front());
            m_starts.pop_front();
            lock.unlock();
            start();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_starts;
};

} // namespace

void preparePipelineStops()
{
    StopLauncher::instance();
}

NullStateResult requestNullState(GstElement* element, int timeoutMs, GstState* current, GstState* pending)
{
    if (current)
        *current = GST_STATE_VOID_PENDING;
    if (pending)
        *pending = GST_STATE_VOID_PENDING;
    if (!element)
        return NullStateResult::Confirmed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto request = std::make_shared<NullRequest>();
    gst_object_ref(element);
    try {
        // The exit reaper: a wedged element may never return from its change to NULL.
        startReapedThread("request for NULL", [request, element] {
            const GstStateChangeReturn result = gst_element_set_state(element, GST_STATE_NULL);
            // Let go before the waiter hears of it: a confirmed stop then holds nothing of the pipeline.
            // The waiter's caller keeps its own reference while it waits.
            gst_object_unref(element);
            {
                std::lock_guard lock(request->mutex);
                request->result = result;
                request->returned = true;
            }
            request->done.notify_all();
        });
    } catch (const std::system_error&) {
        // No helper: ask here; only a hung element then costs more than the wait.
        request->result = gst_element_set_state(element, GST_STATE_NULL);
        request->returned = true;
        gst_object_unref(element);
    }
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    {
        std::unique_lock lock(request->mutex);
        if (!request->done.wait_until(lock, deadline, [&] { return request->returned; })) {
            lock.unlock();
            gst_element_get_state(element, current, pending, 0);
            return NullStateResult::NotReached;
        }
        result = request->result;
    }
    if (result == GST_STATE_CHANGE_FAILURE)
        return NullStateResult::Refused;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    GstState state = GST_STATE_VOID_PENDING, next = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn query =
        gst_element_get_state(element, &state, &next, GstClockTime(std::max<std::int64_t>(0, left.count())));
    if (current)
        *current = state;
    if (pending)
        *pending = next;
    return query == GST_STATE_CHANGE_SUCCESS && state == GST_STATE_NULL ? NullStateResult::Confirmed
                                                                         : NullStateResult::NotReached;
}

bool requireNullState(GstElement* element, const char* label)
{
    if (!element)
        return true;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    switch (requestNullState(element, kNullStateWaitMs, &current, &pending)) {
    case NullStateResult::Confirmed:
        return true;
    case NullStateResult::Refused:
        qWarning().noquote() << label << "rejected GST_STATE_NULL";
        return false;
    case NullStateResult::NotReached:
        break;
    }
    qWarning().noquote() << label << "did not reach GST_STATE_NULL; current=" << gst_element_state_get_name(current)
                         << "pending=" << gst_element_state_get_name(pending);
    return false;
}

std::shared_ptr<AsyncPipelineStop> AsyncPipelineStop::start(GstElement* pipeline, std::function<void()> onConfirmed,
                                                            std::function<void()> beforeStop)
{
    auto stop = std::make_shared<AsyncPipelineStop>();
    if (pipeline)
        stop->m_pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    stop->m_onConfirmed = std::move(onConfirmed);
    auto launch = [stop, beforeStop = std::move(beforeStop)]() mutable {
        try {
            // The exit reaper: the completion waits on work that may be stuck in GStreamer (a retired
            // preparation's preroll) before its bounded request for NULL.
            startReapedThread("pipeline stop", [stop, beforeStop = std::move(beforeStop)]() mutable {
                run(std::move(stop), std::move(beforeStop));
            });
        } catch (const std::system_error& error) {
            g_warning("Could not start pipeline stop worker: %s", error.what());
            stop->m_finished.store(true, std::memory_order_release);
        }
    };
    if (StopLauncher* launcher = StopLauncher::instance())
        launcher->post(std::move(launch));
    else
        launch();
    return stop;
}

void AsyncPipelineStop::run(std::shared_ptr<AsyncPipelineStop> stop, std::function<void()> beforeStop)
{
    try {
        if (beforeStop)
            beforeStop();
    } catch (...) {
        // A waiter that failed still leaves the stop to decide on the state.
    }
    const bool confirmed =
        !stop->m_pipeline || requestNullState(stop->m_pipeline, kNullStateWaitMs) == NullStateResult::Confirmed;
    if (!confirmed) {
        // The pipeline and the completion stay held for good.
        stop->m_confirmed = false;
        stop->m_finished.store(true, std::memory_order_release);
        return;
    }
    try {
        if (stop->m_onConfirmed)
            stop->m_onConfirmed();
    } catch (...) {
    }
    if (stop->m_pipeline)
        gst_object_unref(stop->m_pipeline);
    stop->m_pipeline = nullptr;
    stop->m_onConfirmed = nullptr;
    stop->m_confirmed = true;
    stop->m_finished.store(true, std::memory_order_release);
}

std::shared_ptr<AsyncPipelineStop> startPipelineStop(GstElement* pipeline, std::function<void()> onConfirmed,
                                                     std::function<void()> beforeStop)
{
    return AsyncPipelineStop::start(pipeline, std::move(onConfirmed), std::move(beforeStop));
}

} // namespace kelmar
