// Cost of one log call, from 1 and 8 threads, against a plain logger that takes a mutex and writes
// each record to its file. Prints mean and 99th percentile per call and the ratio to the baseline.
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace kelmar;

namespace {

using Clock = std::chrono::steady_clock;

// Both values are nanoseconds for a single call, taken over the pooled calls of all threads.
struct Figures {
    double meanNs = 0;
    double p99Ns = 0;
};

// Each thread makes `calls` calls of `log`; the durations of all calls are pooled.
template <typename Log>
Figures measure(int threads, int calls, Log log)
{
    // Every thread writes to its own inner vector and the outer one is never resized while they
    // run, so the references stay valid and no lock disturbs the timing.
    std::vector<std::vector<qint64>> durations(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before the function returns; log
        // is thus one object shared by all threads and must allow concurrent calls.
        workers.emplace_back([&, t] {
            auto& mine = durations[t];
            // Reserving up front avoids reallocations between the timed calls.
            mine.reserve(calls);
            const QString message = QStringLiteral("ITEM added id=%1 playlist=3 path=/media/show/clip-0042.mov").arg(t);
            for (int i = 0; i < calls; ++i) {
                const auto start = Clock::now();
                log(message);
                // The clock is read before push_back runs, so storing the sample is not part of
                // the measured time.
                mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
            }
        });
    }
    // The joins must come before the durations are read below, as they are what orders the
    // workers' writes before these reads.
    for (std::thread& worker : workers)
        worker.join();
    std::vector<qint64> all;
    for (const auto& part : durations)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    double sum = 0;
    for (qint64 d : all)
        sum += static_cast<double>(d);
    figures.meanNs = sum / static_cast<double>(all.size());
    // The index is truncated: with 20000 samples, 19999 * 0.99 = 19799.01 picks element 19799 of
    // the sorted list. There must be at least one sample, since size() - 1 would wrap around on an
    // empty list.
    figures.p99Ns = static_cast<double>(all[static_cast<size_t>(static_cast<double>(all.size() - 1) * 0.99)]);
    return figures;
}

// The baseline: format, take a mutex, write the line, optionally wait like a stalled disk.
class PlainLogger {
public:
    // O_APPEND makes a second logger on the same path continue the file, as happens when the 8
    // thread round follows the single thread one.
    PlainLogger(const QString& path, std::chrono::microseconds stall)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644))
        , m_stall(stall)
    {
    }
    ~PlainLogger() { ::close(m_fd); }
    void log(const QString& message)
    {
        // Formatting happens outside the lock, so threads do it in parallel and queue just for the
        // write.
        const QByteArray line = kelmar::formatLogRecord(QStringLiteral("INFO"), QStringLiteral("BENCH"), message);
        std::lock_guard lock(m_mutex);
        if (::write(m_fd, line.constData(), static_cast<size_t>(line.size())) < 0)
            std::perror("write");
        // The lock is still held during the sleep, so the stall is passed on to waiting threads:
        // with 8 threads and 1 ms, a call can wait for seven others and take about 8 ms.
        if (m_stall.count() > 0)
            std::this_thread::sleep_for(m_stall);
    }

private:
    std::mutex m_mutex;
    int m_fd;
    std::chrono::microseconds m_stall;
};

// A ratio below 1 means logRecord was cheaper: 500 ns against 2000 ns prints 0.250.
void report(const char* scenario, int threads, const Figures& ours, const Figures& baseline)
{
    std::printf("%-14s threads=%d  logRecord mean %8.0f ns p99 %9.0f ns | mutex+write mean %9.0f ns p99 %10.0f ns"
                " | ratio mean %.3f p99 %.3f\n",
                scenario, threads, ours.meanNs, ours.p99Ns, baseline.meanNs, baseline.p99Ns,
                ours.meanNs / baseline.meanNs, ours.p99Ns / baseline.p99Ns);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    initializeLogging(dir.filePath(QStringLiteral("logs")));
    const auto log = [](const QString& message) { logRecord(QStringLiteral("INFO"), QStringLiteral("BENCH"), message); };
    std::printf("Baseline: a mutex and one write(2) per record; \"stalled\" gives it a disk that takes 1 ms per write.\n");

    for (int threads : {1, 8}) {
        // The total stays at 20000 calls for either thread count: 1 * 20000 or 8 * 2500.
        const int calls = 20000 / threads;
        const Figures ours = measure(threads, calls, log);
        PlainLogger plain(dir.filePath(QStringLiteral("plain.jsonl")), std::chrono::microseconds(0));
        const Figures baseline = measure(threads, calls, [&plain](const QString& m) { plain.log(m); });
        report("writer keeps up", threads, ours, baseline);
        std::printf("  records dropped so far: %llu\n", static_cast<unsigned long long>(logger().droppedCount));
        QThread::msleep(300); // let the writer drain before the next round
    }

    // Pausing the writer is the stall on the logRecord side; the baseline gets its own through the
    // 1000 microsecond sleep.
    kelmar::setLogWriterPaused(true);
    for (int threads : {1, 8}) {
        const Figures ours = measure(threads, 20000 / threads, log);
        PlainLogger plain(dir.filePath(QStringLiteral("stalled.jsonl")), std::chrono::microseconds(1000));
        // Far fewer calls here, because the sleeps run one after another under the mutex: 400 take
        // at least 0.4 s, while 20000 would take at least 20 s.
        const Figures baseline = measure(threads, 400 / threads, [&plain](const QString& m) { plain.log(m); });
        report("writer stalled", threads, ours, baseline);
    }
    std::printf("Records dropped while stalled: %llu\n", static_cast<unsigned long long>(logger().droppedCount));
    // The writer is resumed first so that logging is not shut down while it is paused.
    kelmar::setLogWriterPaused(false);
    shutdownLogging();
    return 0;
}
