#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;

namespace kelmar {

// Prepares a media file in an existing playbin on a thread of the exit reaper: URI, preroll to
// PAUSED, the stream flags, an optional still-image freeze and the seek to In/Out at the rate, all
// under a deadline. The main thread polls status() and never waits, unless it calls a retire() waiter.
class AsyncFilePreparation {
public:
    struct Request {
        QString path;
        qint64 inMs = 0;
        qint64 outMs = -1;
        double rate = 1.0;
        bool detectStillImage = false;
    };

    // Both run on the worker: beforeSeek once the pipeline has prerolled and just before the seek
    // to In, onFinished once the worker has let go of the playbin.
    struct Hooks {
        std::function<void()> beforeSeek;
        std::function<void()> onFinished;
    };

    // Status values of Result and of status().
    enum Status { Running = 0, Prepared = 1, MediaOffline = 2, Failed = 3, Cancelled = 4 };

    struct Result {
        int status = Failed;
        QString message;
        bool hasVideo = false;
        bool hasAudio = false;
        bool isStillImage = false;
        // The parser only estimates the length from the bit rate (see durationOnlyEstimated).
        bool durationEstimated = false;
    };

    static std::shared_ptr<AsyncFilePreparation> start(GstElement* playbin, Request request, int timeoutMs,
                                                       Hooks hooks = {});
    // Waits until the preparation's worker has let go of the playbin; empty for a null pointer.
    static std::function<void()> retire(std::shared_ptr<AsyncFilePreparation> preparation);

    int status() const;
    void cancel() { m_cancelled.exchange(true); }
    bool isCancelledOrExpired() const { return m_cancelled.load() || m_deadline.hasExpired(); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    bool isCancelled() const { return m_cancelled.load(); }
    const QDeadlineTimer& deadline() const { return m_deadline; }
    // Only once isFinished() was seen true.
    const Result& result() const { return m_result; }

    explicit AsyncFilePreparation(int timeoutMs);

private:
    static void work(std::shared_ptr<AsyncFilePreparation> state, GstElement* playbin, Request request, Hooks hooks);
    Result prepare(GstElement* playbin, Request request, const std::function<void()>& beforeSeek) const;
    void finish();

    QDeadlineTimer m_deadline;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
    Result m_result;
    bool m_timedOut = false;
    std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
};

} // namespace kelmar
