#include "playout/deckstateworker.h"

#include "runtime/backgroundjob.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kelmar {

struct DeckStateWorker::Request::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable returned;
    bool done = false;
    std::weak_ptr<Queue> queue; // woken by a wait, whatever holds it
};

bool DeckStateWorker::Request::isDone() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->done;
}

struct DeckStateWorker::Queue {
    struct Job {
        GstElement* pipeline; // referenced
        Change change;
        std::shared_ptr<Request::Shared> request;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool running = false;
    bool ending = false;
    // Outside the lock: a hold taken or let go at a TAKE must not wait for a worker that was
    // preempted while it held the lock. A post counts its job before it reads the holds, and the
    // last release reads the count after it lets go, so one of them always wakes the thread.
    std::atomic<int> holds{0};
    std::atomic<int> queued{0};

    static void run(const std::shared_ptr<Queue>& queue)
    {
        std::unique_lock lock(queue->mutex);
        for (;;) {
            queue->changed.wait(lock, [&] { return queue->ending || !queue->jobs.empty(); });
            if (queue->jobs.empty())
                return;
            Job job = queue->jobs.front();
            queue->jobs.pop_front();
            queue->queued.fetch_sub(1);
            lock.unlock();
            runChange(job.pipeline, job.change);
            gst_object_unref(job.pipeline);
            {
                std::lock_guard done(job.request->mutex);
                job.request->done = true;
            }
            job.request->returned.notify_all();
            lock.lock();
        }
    }
};

bool DeckStateWorker::Request::waitDone(int timeoutMs) const
{
    if (const std::shared_ptr<Queue> queue = m_shared->queue.lock()) {
        std::lock_guard lock(queue->mutex); // the worker is either waiting or sees the job
        queue->changed.notify_all();
    }
    std::unique_lock lock(m_shared->mutex);
    if (timeoutMs < 0) {
        m_shared->returned.wait(lock, [this] { return m_shared->done; });
        return true;
    }
    return m_shared->returned.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_shared->done; });
}

bool runChange(GstElement* pipeline, DeckStateWorker::Change change)
{
    switch (change) {
    case DeckStateWorker::Change::Playing: {
        const bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        if (gst_element_get_start_time(pipeline) == GST_CLOCK_TIME_NONE)
            gst_element_set_start_time(pipeline, 0);
        return ok;
    }
    case DeckStateWorker::Change::Latency:
        if (gst_bin_recalculate_latency(GST_BIN(pipeline)))
            return true;
        qWarning().noquote() << "Could not update audio pipeline latency";
        return false;
    }
    return false;
}

DeckStateWorker::DeckStateWorker()
    : m_queue(std::make_shared<Queue>())
{
}

DeckStateWorker::~DeckStateWorker()
{
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->ending = true;
    }
    m_queue->changed.notify_all();
}

std::shared_ptr<DeckStateWorker::Request> DeckStateWorker::post(GstElement* pipeline, Change change)
{
    if (!pipeline)
        return nullptr;
    std::unique_lock lock(m_queue->mutex);
    if (!m_queue->running) {
        try {
            // A state change may stick in the playbin's preroll; the thread holds only its queue.
            startReapedThread("deck state changes", [queue = m_queue] { Queue::run(queue); });
        } catch (...) {
            return nullptr;
        }
        m_queue->running = true;
    }
    auto request = std::make_shared<Request>();
    request->m_shared = std::make_shared<Request::Shared>();
    request->m_shared->queue = m_queue;
    m_queue->jobs.push_back({GST_ELEMENT(gst_object_ref(pipeline)), change, request->m_shared});
    m_queue->queued.fetch_add(1);
    const bool held = m_queue->holds.load() > 0;
    lock.unlock();
    if (!held)
        m_queue->changed.notify_one();
    return request;
}

void DeckStateWorker::holdWakes(bool hold)
{
    if (hold) {
        m_queue->holds.fetch_add(1);
        return;
    }
    int holds = m_queue->holds.load();
    while (holds > 0 && !m_queue->holds.compare_exchange_weak(holds, holds - 1)) {
    }
    // The job was queued under the lock before it was counted: the worker, waiting or about to
    // look, sees it once woken.
    if (holds == 1 && m_queue->queued.load() > 0)
        m_queue->changed.notify_one();
}

} // namespace kelmar
