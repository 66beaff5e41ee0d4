#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace kelmar {

// One background job and the state it shares with its owner. The worker writes what it found into
// state the owner gave it, then marks the job done (release); the owner reads that state only once
// it has seen done (acquire), on its own poll timer or when woken by a queued call. Neither side
// waits for the other, and the state lives as long as the later of the two.
class PolledJob {
public:
    using Work = std::function<void(const PolledJob&)>;

    // Runs work on a worker thread of its own that nobody joins. An exception out of work leaves
    // errorText as error(). wake, if given, runs on the worker just before the done mark, so the
    // owner need not wait for its next poll (a wake seen before the mark is covered by the poll);
    // after the mark the worker touches nothing the owner may end. When no thread can be started
    // the job is done at once, with startErrorText as error() and work never run.
    static std::shared_ptr<PolledJob> start(Work work, QString errorText, QString startErrorText,
                                            std::function<void()> wake = {});

    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Empty unless the work threw or the worker could not start; read only once isDone().
    const QString& error() const { return m_error; }
    // Waits up to timeoutMs for the done mark; true once it is set. A negative wait has no limit.
    bool waitDone(int timeoutMs) const;

    PolledJob() = default;
    PolledJob(const PolledJob&) = delete;
    PolledJob& operator=(const PolledJob&) = delete;

private:
    static void run(const std::shared_ptr<PolledJob>& job, Work work, const QString& errorText,
                    std::function<void()> wake);
    void markDone();

    std::atomic<bool> m_done{false};
    std::atomic<bool> m_cancelled{false};
    QString m_error;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_doneChanged;
};

// Starts body on a worker thread of its own that nobody joins; the jobs whose state is their own
// type start here. Throws std::system_error, as std::thread does, when no thread can be started.
void startJobThread(std::function<void()> body);

// A wake for PolledJob::start: queues call onto owner's thread. It is dropped when the owner is
// gone by then, lives in another thread, or the application has already ended.
std::function<void()> queuedWake(QObject* owner, std::function<void()> call);

// A joinable thread that did not end within its bounded wait, or that cannot wait for itself, is
// left to run for the rest of the process: joining could hang for good, and destroying a joinable
// std::thread ends the process. What it holds stays held.
void leakStuckThread(std::thread& thread);

} // namespace kelmar
