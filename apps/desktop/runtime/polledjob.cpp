/*
 * Runs one piece of work on a detached thread and lets its owner learn of the end by polling, by a
 * queued call or by a wait. start gives the thread a shared pointer to the job, and run goes
 * through the work, its cleanup and the wake before markDone. The error text is written before the
 * mark's release store, so whoever has seen the mark through isDone or waitDone can read it
 * without a lock.
 */
#include "runtime/polledjob.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <exception>
#include <system_error>

namespace kelmar {

std::shared_ptr<PolledJob> PolledJob::start(Work work, QString errorText, QString startErrorText,
                                            std::function<void()> wake)
{
    auto job = std::make_shared<PolledJob>();
    try {
        startJobThread(
            [job, work = std::move(work), errorText = std::move(errorText), wake = std::move(wake)]() mutable {
                run(job, std::move(work), errorText, std::move(wake));
            });
    } catch (...) {
        // No worker is running on this path, so the calling thread can write the error and set the
        // mark itself.
        job->m_error = std::move(startErrorText);
        job->markDone();
    }
    return job;
}

void PolledJob::run(const std::shared_ptr<PolledJob>& job, Work work, const QString& errorText,
                    std::function<void()> wake)
{
    try {
        if (work)
            work(*job);
    } catch (...) {
        job->m_error = errorText;
    }
    try {
        // What the work held goes before the mark, so nothing of it outlives what the owner waits for.
        work = nullptr;
        if (wake)
            wake();
        wake = nullptr;
    } catch (...) {
        // A lost wake costs the owner one poll, no more.
    }
    job->markDone();
}

void PolledJob::markDone()
{
    {
        // The flag changes under the mutex so that it cannot slip between a waiter's check and its
        // sleep; the notification would then be lost and an unlimited wait would hang.
        std::lock_guard lock(m_mutex);
        m_done.store(true, std::memory_order_release);
    }
    m_doneChanged.notify_all();
}

bool PolledJob::waitDone(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    const auto done = [this] { return m_done.load(std::memory_order_acquire); };
    if (timeoutMs < 0) {
        m_doneChanged.wait(lock, done);
        return true;
    }
    return m_doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void startJobThread(std::function<void()> body)
{
    std::thread(std::move(body)).detach();
}

std::function<void()> queuedWake(QObject* owner, std::function<void()> call)
{
    return [owner = QPointer<QObject>(owner), call = std::move(call)] {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        // The call is posted to the application object because the worker must not dereference
        // owner, which may be ending on another thread. The checks on owner run later, in the
        // application's thread.
        QMetaObject::invokeMethod(
            application,
            [owner, call] {
                if (owner && owner->thread() == QThread::currentThread() && call)
                    call();
            },
            Qt::QueuedConnection);
    };
}

void leakStuckThread(std::thread& thread)
{
    if (thread.joinable())
        thread.detach();
}

} // namespace kelmar
