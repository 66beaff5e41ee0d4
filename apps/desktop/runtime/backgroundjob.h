#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelmar {

// One background job: its work runs off the owner's thread and writes what it found into state the
// owner gave it, then the job is marked done (release); the owner reads that state once it has seen
// done (acquire) or in the job's delivery.
class BackgroundJob {
public:
    using Work = std::function<void(const BackgroundJob&)>;

    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Empty unless the work threw or no worker could start; read only once isDone().
    const QString& error() const { return m_error; }
    // Waits up to timeoutMs for the done mark; true once it is set. A negative wait has no limit.
    bool waitDone(int timeoutMs) const;

    BackgroundJob() = default;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

private:
    friend class BackgroundJobs;
    void markDone();

    std::atomic<bool> m_done{false};
    std::atomic<bool> m_cancelled{false};
    QString m_error;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_doneChanged;
};

// The background jobs of one owner, run in order of start on at most maxThreads worker threads at a
// time (0: no limit). Each finished job's delivery runs on the thread that started it, by a queued
// call, never after this set is gone. Destroying the set drops the jobs not yet begun, cancels the
// running ones and joins their threads, except a job started with HandOverAtEnd, whose thread goes
// to the exit reaper (see startReapedThread).
class BackgroundJobs {
public:
    enum class AtEnd {
        Join,
        // Only for work that may be stuck in GStreamer or in a device (a wedged preroll, a hung file):
        // the owner's end must not wait for it. The work may touch only what it holds itself.
        HandOverAtEnd
    };

    struct Options {
        QString errorText;      // error() when the work throws
        QString startErrorText; // error() when no worker thread can start; the work never runs
        AtEnd atEnd = AtEnd::Join;
    };

    explicit BackgroundJobs(int maxThreads = 0);
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // delivered, if given, runs on the calling thread once the job is done (also when it never ran
    // for want of a thread); that thread needs an event loop. A job that could not be started is done
    // at once, with startErrorText as error().
    std::shared_ptr<BackgroundJob> start(BackgroundJob::Work work, std::function<void()> delivered,
                                         Options options);
    std::shared_ptr<BackgroundJob> start(BackgroundJob::Work work, std::function<void()> delivered = {});

    // The jobs not yet begun end cancelled and unrun, without delivery.
    void dropQueued();
    // Waits up to timeoutMs (negative: no limit) until every job started so far has ended.
    bool waitForDone(int timeoutMs = -1);
    bool isIdle() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

// The exit reaper: the one home of threads that may be stuck in a call that can never be bounded
// (a state change to NULL of a wedged pipeline, a preroll of a file that does not answer, a blocking
// device open). It joins the threads that have ended whenever a new one comes; at exit it waits up
// to 3 s for the rest, then lets them go with one warning line naming each, so that exit never hangs.
// body runs on a new thread owned by the reaper; label, a literal, names it in that line. Throws
// std::system_error, as std::thread does, when no thread can be started.
void startReapedThread(const char* label, std::function<void()> body);

// Threads of the reaper not yet ended.
int reapedThreadsRunning();

} // namespace kelmar
