#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelmar {

// Runs blocking file operations one at a time off the main thread, in queue order, and hands each
// result back on the main thread. The main thread only polls a flag while work is queued.
class BackgroundIoQueue : public QObject {
public:
    struct Job {
        std::function<void()> work;
        std::function<void(const QString&)> completion;
    };

    struct Result {
        std::atomic<bool> done{false};
        QString error;
        // Lets the destructor wait for a running work instead of polling.
        std::mutex mutex;
        std::condition_variable finished;
    };

    static constexpr int kPollIntervalMs = 20;
    // How long destruction waits for a running work before leaving it to finish on its own.
    static constexpr int kDefaultExitWaitMs = 10000;

    explicit BackgroundIoQueue(QObject* parent = nullptr);
    ~BackgroundIoQueue() override;

    bool enqueue(std::function<void()> work, std::function<void(const QString&)> completion);
    void beginShutdown();
    bool isIdle() const;
    void startNextJob();

    bool isPolling() const { return pollTimer.isActive(); }
    void setExitWaitLimit(int milliseconds) { exitWaitMs = milliseconds; }

private:
    QTimer pollTimer;
    std::deque<Job> jobs;
    std::shared_ptr<Result> running;
    std::function<void(const QString&)> runningCompletion;
    bool shuttingDown = false;
    int exitWaitMs = kDefaultExitWaitMs;
};

} // namespace kelmar
