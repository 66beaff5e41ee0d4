#include "runtime/backgroundioqueue.h"

#include "runtime/backgroundjob.h"

#include <QPointer>
#include <QtDebug>

#include <chrono>
#include <exception>

namespace kelmar {

namespace {

void runWork(const std::shared_ptr<BackgroundIoQueue::Result>& result, std::function<void()> work)
{
    try {
        if (work)
            work();
    } catch (const std::exception& error) {
        result->error = QString::fromUtf8(error.what());
    } catch (...) {
        result->error = QStringLiteral("Background file operation failed.");
    }
    // What the work holds goes before the mark, as the completion may rely on it being released.
    work = nullptr;
    {
        std::lock_guard lock(result->mutex);
        result->done.store(true, std::memory_order_release);
    }
    result->finished.notify_all();
}

} // namespace

BackgroundIoQueue::BackgroundIoQueue(QObject* parent)
    : QObject(parent)
{
    pollTimer.setInterval(kPollIntervalMs);
    QObject::connect(&pollTimer, &QTimer::timeout, this, [this] { startNextJob(); });
}

BackgroundIoQueue::~BackgroundIoQueue()
{
    pollTimer.stop();
    runningCompletion = nullptr;
    jobs.clear();
    if (running) {
        // A work still writing must not outlive the queue unnoticed: wait for it, but bounded.
        std::unique_lock lock(running->mutex);
        const bool finished = running->finished.wait_for(lock, std::chrono::milliseconds(exitWaitMs), [this] {
            return running->done.load(std::memory_order_acquire);
        });
        if (!finished)
            qWarning("A background file operation was still running after %d ms and is left to finish.", exitWaitMs);
    }
    running.reset();
}

bool BackgroundIoQueue::enqueue(std::function<void()> work, std::function<void(const QString&)> completion)
{
    if (shuttingDown)
        return false;
    jobs.push_back(Job{std::move(work), std::move(completion)});
    // Never restart a running timer: jobs queued faster than the interval would never start.
    if (!pollTimer.isActive())
        pollTimer.start();
    return true;
}

void BackgroundIoQueue::beginShutdown()
{
    shuttingDown = true;
}

bool BackgroundIoQueue::isIdle() const
{
    return jobs.empty() && !running;
}

void BackgroundIoQueue::startNextJob()
{
    if (running) {
        if (!running->done.load(std::memory_order_acquire))
            return;
        const std::shared_ptr<Result> result = std::move(running);
        std::function<void(const QString&)> completion = std::move(runningCompletion);
        running.reset();
        runningCompletion = nullptr;
        if (completion) {
            const QPointer<BackgroundIoQueue> alive(this);
            completion(result->error);
            if (!alive)
                return;
        }
    }
    if (jobs.empty()) {
        pollTimer.stop();
        return;
    }
    Job job = std::move(jobs.front());
    jobs.pop_front();
    auto result = std::make_shared<Result>();
    running = result;
    runningCompletion = std::move(job.completion);
    try {
        // A file operation may hang on a dead disk; the work holds only its result and what it captured.
        kelmar::startReapedThread("background file operation",
                                  [result, work = std::move(job.work)]() mutable { runWork(result, std::move(work)); });
    } catch (...) {
        result->error = QStringLiteral("Could not start the file operation worker.");
        result->done.store(true, std::memory_order_release);
    }
}

} // namespace kelmar
