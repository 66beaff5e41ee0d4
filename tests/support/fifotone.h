/*
 * Plays a generated sine into a FIFO from a background thread, paced by the steady clock. Calling
 * start() records the time of frame 0 and launches the thread, whose loop works out how many
 * frames are due by now, renders them and writes them out. Because that count comes from the clock
 * and not from the sleeps, a late wake-up is made good by a larger chunk. An atomic running flag
 * is shared by both threads and ends the loop, either from stop() or after a write error.
 */
#pragma once

#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kelmar::test {

// Feeds a FIFO source of the server with a stereo 16-bit tone at the pace of real time, as a
// capture device would deliver it. A level function (0..1 per frame) shapes it, e.g. into bursts.
class FifoTone {
public:
    using Level = std::function<double(std::int64_t frame)>;

    FifoTone(QString path, int rate, double frequency, Level level = {})
        : m_path(std::move(path)), m_rate(rate), m_frequency(frequency), m_level(std::move(level))
    {
    }
    ~FifoTone() { stop(); }

    void start()
    {
        m_start = std::chrono::steady_clock::now();
        // Set before the thread exists, since run() leaves its loop as soon as it reads false.
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }
    // When frame 0 was due: frame f is due f / rate seconds later.
    std::chrono::steady_clock::time_point startTime() const { return m_start; }
    void stop()
    {
        m_running = false;
        // The check lets the destructor call stop() again after an explicit stop, or without any
        // start().
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open for
        // reading. The thread then ends without a tone, so the reader must be there before
        // start().
        const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        const auto start = m_start;
        std::int64_t written = 0;
        const double pi = std::acos(-1.0);
        std::vector<qint16> chunk;
        while (m_running) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Keeps 20 ms ahead of real time: at 48000 Hz the first pass owes 960 frames.
            const std::int64_t due = std::int64_t((elapsed + 0.02) * m_rate);
            chunk.clear();
            for (; written < due; ++written) {
                const double level = m_level ? m_level(written) : 1.0;
                // The phase comes from the absolute frame number, so chunks join without a jump.
                // Full level peaks at 16000, inside the 16-bit range.
                const auto v = qint16(
                    std::lround(16000.0 * level * std::sin(2.0 * pi * m_frequency * double(written) / m_rate)));
                chunk.push_back(v);
                chunk.push_back(v);
            }
            const char* data = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * sizeof(qint16);
            // A write may take only part of the chunk, and a full FIFO takes nothing. The rest is
            // retried every 2 ms, with the flag checked each time so a reader that stops reading
            // cannot hold up stop().
            while (left > 0 && m_running) {
                const ssize_t n = ::write(fd, data, left);
                if (n > 0) {
                    data += n;
                    left -= std::size_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    m_running = false; // the source went away
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    }

    QString m_path;
    int m_rate;
    double m_frequency;
    Level m_level;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace kelmar::test
