#include "runtime/backgroundjob.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <system_error>

namespace kelmar {

namespace {

constexpr auto kExitWait = std::chrono::seconds(3);

using EndMark = std::shared_ptr<std::atomic<bool>>;

// Never destroyed: a thread let go at exit may still end and report here.
class Reaper {
public:
    static Reaper& instance()
    {
        static Reaper* reaper = new Reaper;
        static ExitWait exitWait{reaper};
        return *reaper;
    }

    void adopt(std::thread thread, EndMark ended, const char* label)
    {
        std::lock_guard lock(m_mutex);
        collectEnded();
        m_threads.push_back({std::move(thread), std::move(ended), label});
    }

    void start(const char* label, std::function<void()> body)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        collectEnded();
        // The new thread joins the ended ones first: a start may come from the main thread at a TAKE.
        auto returning = std::make_shared<std::list<std::thread>>(std::move(m_returning));
        m_returning.clear();
        // The record exists before the thread does, so a failed allocation never drops a live thread.
        m_threads.push_back({std::thread(), ended, label});
        try {
            m_threads.back().thread = std::thread([ended, returning, body = std::move(body)]() mutable {
                for (std::thread& thread : *returning)
                    thread.join();
                returning.reset();
                body();
                body = nullptr;
                markEnded(ended);
            });
        } catch (...) {
            m_threads.pop_back();
            m_returning.splice(m_returning.end(), *returning);
            throw;
        }
    }

    // The last thing a thread of the reaper, or one that may be handed to it, does.
    static void markEnded(const EndMark& ended)
    {
        Reaper& reaper = instance();
        {
            std::lock_guard lock(reaper.m_mutex);
            ended->store(true);
        }
        reaper.m_ended.notify_all();
    }

    int running()
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_threads.begin(), m_threads.end(),
                                 [](const Record& record) { return !record.ended->load(); }));
    }

private:
    struct Record {
        std::thread thread;
        EndMark ended;
        const char* label;
    };
    struct ExitWait {
        Reaper* reaper;
        ~ExitWait() { reaper->waitAtExit(); }
    };

    void waitAtExit()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait_for(lock, kExitWait, [this] {
            return std::all_of(m_threads.begin(), m_threads.end(), [](const Record& record) { return record.ended->load(); });
        });
        collectEnded();
        for (std::thread& thread : m_returning)
            thread.join();
        m_returning.clear();
        if (m_threads.empty())
            return;
        QStringList labels;
        for (Record& record : m_threads) {
            labels.append(QString::fromUtf8(record.label));
            record.thread.detach();
        }
        m_threads.clear();
        qWarning().noquote() << QStringLiteral("Background threads still running at exit, left to end with the process: %1")
                                    .arg(labels.join(QStringLiteral(", ")));
    }

    // Under the mutex. An ended thread only has to return, but its return (the thread-local
    // clean-up of the libraries it used) can take a while: it is joined by the next thread started,
    // or at exit, never by the thread that starts one.
    void collectEnded()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->ended->load()) {
                if (it->thread.joinable())
                    m_returning.push_back(std::move(it->thread));
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::list<Record> m_threads;
    std::list<std::thread> m_returning; // ended, not joined yet
};

// Receives the deliveries of one set of jobs on the thread that started them.
class DeliveryReceiver : public QObject {
};

} // namespace

void BackgroundJob::markDone()
{
    {
        std::lock_guard lock(m_mutex);
        m_done.store(true, std::memory_order_release);
    }
    m_doneChanged.notify_all();
}

bool BackgroundJob::waitDone(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    const auto done = [this] { return m_done.load(std::memory_order_acquire); };
    if (timeoutMs < 0) {
        m_doneChanged.wait(lock, done);
        return true;
    }
    return m_doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

struct BackgroundJobs::Core : std::enable_shared_from_this<BackgroundJobs::Core> {
    struct Queued {
        std::shared_ptr<BackgroundJob> job;
        BackgroundJob::Work work;
        std::function<void()> delivered;
        Options options;
    };
    struct WorkerState {
        std::shared_ptr<BackgroundJob> current;
        AtEnd atEnd = AtEnd::Join;
        bool finished = false; // under the mutex: it takes no more jobs and touches the core no more
        EndMark ended = std::make_shared<std::atomic<bool>>(false);
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<WorkerState> state;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;
    std::list<Worker> workers;
    int maxThreads = 0;
    int unfinished = 0;
    std::atomic<bool> open{true};
    QObject* receiver = nullptr;
    bool delivering = false; // on the receiver's thread only

    static void work(const std::shared_ptr<Core>& core, const std::shared_ptr<WorkerState>& self);
    // Under the mutex: the job has ended (run or not); its delivery is queued while the set is open.
    void finish(Queued& ended);
    void joinFinished();
};

void BackgroundJobs::Core::finish(Queued& ended)
{
    --unfinished;
    if (ended.delivered && receiver && open.load()) {
        QMetaObject::invokeMethod(
            receiver,
            [core = shared_from_this(), delivered = std::move(ended.delivered)] {
                if (!core->open.load())
                    return;
                core->delivering = true;
                delivered();
                // The owner may have ended inside its delivery; then the receiver goes later.
                if (core->open.load())
                    core->delivering = false;
            },
            Qt::QueuedConnection);
    }
    changed.notify_all();
}

void BackgroundJobs::Core::work(const std::shared_ptr<Core>& core, const std::shared_ptr<WorkerState>& self)
{
    std::unique_lock lock(core->mutex);
    for (;;) {
        if (core->queue.empty() || !core->open.load())
            break;
        Queued next = std::move(core->queue.front());
        core->queue.pop_front();
        self->current = next.job;
        self->atEnd = next.options.atEnd;
        lock.unlock();
        try {
            if (next.work)
                next.work(*next.job);
        } catch (...) {
            next.job->m_error = next.options.errorText;
        }
        // What the work held goes before the mark, so nothing of it outlives what the owner waits for.
        next.work = nullptr;
        next.job->markDone();
        lock.lock();
        self->current.reset();
        core->finish(next);
        // A delivery that was not queued goes outside the lock: its captures may reach back here.
        std::function<void()> unsent = std::move(next.delivered);
        lock.unlock();
        unsent = nullptr;
        lock.lock();
    }
    self->finished = true;
    core->changed.notify_all();
    lock.unlock();
    Reaper::markEnded(self->ended);
}

void BackgroundJobs::Core::joinFinished()
{
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->state->finished) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

BackgroundJobs::BackgroundJobs(int maxThreads) : m_core(std::make_shared<Core>())
{
    m_core->maxThreads = std::max(0, maxThreads);
}

BackgroundJobs::~BackgroundJobs()
{
    const std::shared_ptr<Core>& core = m_core;
    std::deque<Core::Queued> dropped;
    std::list<Core::Worker> joined;
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(core->mutex);
        core->open.store(false);
        dropped = std::exchange(core->queue, {});
        core->unfinished -= int(dropped.size());
        receiver = std::exchange(core->receiver, nullptr);
        for (auto it = core->workers.begin(); it != core->workers.end();) {
            Core::WorkerState& state = *it->state;
            if (state.current)
                state.current->cancel();
            const bool self = it->thread.get_id() == std::this_thread::get_id();
            if (!state.finished && (self || state.atEnd == AtEnd::HandOverAtEnd)) {
                // The exit reaper: this work may be stuck in GStreamer or a device (or the owner
                // ends on the job's own thread), and holds only what it owns.
                Reaper::instance().adopt(std::move(it->thread), state.ended, "background job of an ended owner");
                it = core->workers.erase(it);
            } else {
                ++it;
            }
        }
        joined = std::move(core->workers);
        core->workers.clear();
        core->changed.notify_all();
    }
    for (Core::Queued& queued : dropped) {
        queued.job->cancel();
        queued.job->markDone();
    }
    dropped.clear();
    for (Core::Worker& worker : joined)
        worker.thread.join();
    if (receiver) {
        if (receiver->thread() == QThread::currentThread() && !core->delivering)
            delete receiver;
        else
            receiver->deleteLater();
    }
}

std::shared_ptr<BackgroundJob> BackgroundJobs::start(BackgroundJob::Work work, std::function<void()> delivered,
                                                     Options options)
{
    auto job = std::make_shared<BackgroundJob>();
    const std::shared_ptr<Core>& core = m_core;
    std::unique_lock lock(core->mutex);
    core->joinFinished();
    if (delivered && !core->receiver)
        core->receiver = new DeliveryReceiver;
    const QString startErrorText = options.startErrorText;
    core->queue.push_back({job, std::move(work), std::move(delivered), std::move(options)});
    ++core->unfinished;
    const auto active = int(core->workers.size());
    const auto idle = int(std::count_if(core->workers.begin(), core->workers.end(),
                                        [](const Core::Worker& worker) { return !worker.state->current; }));
    if (int(core->queue.size()) <= idle || (core->maxThreads > 0 && active >= core->maxThreads))
        return job;
    auto state = std::make_shared<Core::WorkerState>();
    try {
        core->workers.push_back({std::thread(), state});
        core->workers.back().thread = std::thread([core, state] { Core::work(core, state); });
        return job;
    } catch (...) {
        if (!core->workers.empty() && core->workers.back().state == state)
            core->workers.pop_back();
    }
    if (!core->workers.empty())
        return job; // a running worker takes it in turn
    Core::Queued unrun = std::move(core->queue.back());
    core->queue.pop_back();
    job->m_error = startErrorText;
    job->markDone();
    core->finish(unrun);
    std::function<void()> unsent = std::move(unrun.delivered);
    lock.unlock();
    return job;
}

std::shared_ptr<BackgroundJob> BackgroundJobs::start(BackgroundJob::Work work, std::function<void()> delivered)
{
    return start(std::move(work), std::move(delivered), Options());
}

void BackgroundJobs::dropQueued()
{
    std::deque<Core::Queued> dropped;
    {
        std::lock_guard lock(m_core->mutex);
        dropped = std::exchange(m_core->queue, {});
        m_core->unfinished -= int(dropped.size());
        m_core->changed.notify_all();
    }
    for (Core::Queued& queued : dropped) {
        queued.job->cancel();
        queued.job->markDone();
    }
}

bool BackgroundJobs::waitForDone(int timeoutMs)
{
    std::unique_lock lock(m_core->mutex);
    const auto done = [this] { return m_core->unfinished == 0; };
    if (timeoutMs < 0) {
        m_core->changed.wait(lock, done);
        return true;
    }
    return m_core->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool BackgroundJobs::isIdle() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->unfinished == 0;
}

void startReapedThread(const char* label, std::function<void()> body)
{
    Reaper::instance().start(label, std::move(body));
}

int reapedThreadsRunning()
{
    return Reaper::instance().running();
}

} // namespace kelmar
