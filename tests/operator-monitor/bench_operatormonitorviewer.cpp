// What the Return Monitor viewer costs: a synthetic writer publishes 1920 x 1080 frames at 30 and 60
// frames a second; the viewer program's CPU time per shown frame, and the writer-tick-to-painted
// latency of the poll step and paint, each against a bare 8.3 MB memcpy and a smooth drawImage of
// the same frame alone. A benchmark, not a test: it prints ratios.
#include "operatormonitorpoll.h"
#include "operatormonitorwidget.h"

#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace kelmar;

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
// The block is 24 header bytes followed by the pixels: 1920 * 1080 * 4 = 8294400, and 24 more make
// 8294424. publish fills it to the last byte, so a larger width or height needs a larger block.
constexpr std::size_t kFrameBytes = 8294424;

// Takes a copy, so sorting leaves the caller's samples in their order. With an even count it gives
// the upper of the two middle values: 30 samples give index 15, the sixteenth smallest. No samples
// give -1, which main prints with a ratio of 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Owns the two shared blocks and their mutexes, named by adding fixed endings to one random base,
// so two runs at once do not share objects. The reader is given the base alone and has to build
// the other names the same way.
struct Writer {
    Writer() : base(QStringLiteral("/kelmar-bench-monitor-%1").arg(QUuid::createUuid().toString(QUuid::Id128)).toStdString())
    {
        std::string error;
        frame = SharedMemory::create(base, kFrameBytes, &error);
        frameMutex = SharedMutex::create(base + "-mutex", &error);
        info = SharedMemory::create(base + "-info", 16400, &error);
        infoMutex = SharedMutex::create(base + "-info-mutex", &error);
    }
    // Writes one frame as the controller does: pixels, header, the sequence last, under the mutex.
    void publish(std::uint8_t shade)
    {
        auto* block = static_cast<unsigned char*>(frame->data());
        // Does not wait for a reader: if the mutex is taken, this frame is dropped and the
        // sequence stays as it was, so the writer thread keeps its pace.
        if (!kelmar::platform::isHeld(frameMutex->tryLock()))
            return;
        std::memset(block + 24, shade, std::size_t(kWidth) * kHeight * 4);
        // Read after the pixels are filled, so the time of the fill does not count towards the
        // latency.
        const std::uint64_t tick = kelmar::platform::monotonicMilliseconds();
        std::memcpy(block + 8, &tick, 8);
        std::memcpy(block + 16, &kWidth, 4);
        std::memcpy(block + 20, &kHeight, 4);
        std::uint64_t sequence;
        std::memcpy(&sequence, block, 8);
        ++sequence;
        std::memcpy(block, &sequence, 8);
        frameMutex->unlock();
    }
    std::string base;
    std::unique_ptr<SharedMemory> frame, info;
    std::unique_ptr<SharedMutex> frameMutex, infoMutex;
};

// User plus system time of a process, in seconds, or -1 if its stat file cannot be read. The
// command name stands in parentheses and may itself hold spaces or a parenthesis, so the split
// starts two characters after the last one. The state is then index 0, and indexes 11 and 12 are
// the user and system ticks. At 100 ticks a second, 250 + 50 ticks are 3.0 s.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The viewer program's CPU per shown frame while the writer runs at the rate for the time.
double viewerCpuMsPerFrame(int fps, int seconds)
{
    Writer writer;
    QProcess viewer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Makes the viewer print the statistics lines from which the frames shown are counted below.
    environment.insert(QStringLiteral("KELMAR_OPERATOR_MONITOR_DIAGNOSTICS"), QStringLiteral("1"));
    viewer.setProcessEnvironment(environment);
    viewer.start(kelmar::test::programFolder() + QStringLiteral("/kelmar-operator-monitor"),
                 {QString::fromStdString(writer.base), QString::number(QCoreApplication::applicationPid()),
                  QStringLiteral("Bench")});
    if (!viewer.waitForStarted()) {
        std::fprintf(stderr, "bench_operatormonitorviewer: cannot measure: kelmar-operator-monitor did not start (%s)\n",
                     qPrintable(viewer.errorString()));
        return -1;
    }
    std::atomic<bool> running{true};
    std::thread thread([&] {
        std::uint8_t shade = 0;
        // The deadline moves on from the last deadline and not from the present time, so the time
        // publish takes does not lower the rate. At 60 fps the step is 16666666 ns.
        auto next = std::chrono::steady_clock::now();
        while (running) {
            writer.publish(shade++);
            next += std::chrono::nanoseconds(1000000000 / fps);
            std::this_thread::sleep_until(next);
        }
    });
    QThread::msleep(1000); // start-up out of the measurement
    viewer.readAllStandardOutput();
    const double cpuBefore = cpuSeconds(viewer.processId());
    QThread::msleep(quint64(seconds) * 1000);
    const double cpuAfter = cpuSeconds(viewer.processId());
    // The sleeps run no event loop, so it is this wait that lets QProcess take the viewer's output
    // from the pipe before it is read.
    viewer.waitForReadyRead(1500);
    const QList<QByteArray> lines = viewer.readAllStandardOutput().split('\n');
    // The thread uses writer and running by reference, so it has to be joined before this function
    // returns and they are destroyed.
    running = false;
    thread.join();
    viewer.kill();
    viewer.waitForFinished();
    // Frames shown over the window, from the first and last statistics lines in it.
    std::vector<long long> shown;
    for (const QByteArray& line : lines)
        if (line.startsWith("OPERATOR_MONITOR_STATS "))
            shown.push_back(line.split(' ').at(2).toLongLong());
    // Two counts with a rise between them are needed, as their difference is the divisor below.
    if (shown.size() < 2 || shown.back() <= shown.front()) {
        std::fprintf(stderr, "bench_operatormonitorviewer: cannot measure: the viewer showed no frames at %d fps\n", fps);
        return -1;
    }
    // For example, 0.6 s of CPU time over counts from 30 to 150 is 600 / 120 = 5 ms a frame.
    return (cpuAfter - cpuBefore) * 1000.0 / double(shown.back() - shown.front());
}

// In process, the writer on a thread of its own at the rate: from the tick of the frame shown to
// the end of the repaint that shows it, polled every 16 ms as the viewer polls.
double latencyMs(int fps, int frames)
{
    Writer writer;
    OperatorMonitorPoll poll;
    // A descriptor for this very process, so the parent that the poll step is given lives as long
    // as the loop.
    poll.parentFd = int(syscall(SYS_pidfd_open, getpid(), 0));
    poll.baseName = writer.base;
    poll.infoName = writer.base + "-info";
    // Time without frames is counted from here, so it starts at the present reading of the same
    // clock that is passed to the poll step.
    poll.lastFrameTick = kelmar::platform::monotonicMilliseconds();
    poll.out = std::tmpfile();
    OperatorMonitorWidget widget;
    widget.resize(960, 540);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return -1;
    std::atomic<bool> running{true};
    std::thread thread([&] {
        std::uint8_t shade = 0;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            writer.publish(shade++);
            next += std::chrono::nanoseconds(1000000000 / fps);
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<double> latencies;
    std::uint64_t shownBefore = 0;
    QElapsedTimer clock;
    clock.start();
    // The time limit ends the loop even if no frame is ever taken; the median is then that of the
    // samples so far, or -1 without any.
    while (int(latencies.size()) < frames && clock.elapsed() < 60000) {
        pollSharedMemory(poll, widget, kelmar::platform::monotonicMilliseconds());
        if (poll.framesShown != shownBefore) {
            shownBefore = poll.framesShown;
            // Held so that the tick is not read while publish is writing it. A publish that meets
            // this lock drops its frame.
            writer.frameMutex->lock();
            std::uint64_t tick;
            std::memcpy(&tick, static_cast<const unsigned char*>(writer.frame->data()) + 8, 8);
            writer.frameMutex->unlock();
            // Paints before it returns, where update() would only queue the paint, so the clock
            // read next includes the painting.
            widget.repaint();
            latencies.push_back(double(kelmar::platform::monotonicMilliseconds() - tick));
        }
        QThread::msleep(16);
    }
    running = false;
    thread.join();
    close(poll.parentFd);
    std::fclose(poll.out);
    return median(latencies);
}

// Both buffers are filled when they are built, so their pages are already in place and the 30
// timed copies measure copying alone.
double memcpyMs()
{
    std::vector<unsigned char> from(std::size_t(kWidth) * kHeight * 4, 7), to(from.size());
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        std::memcpy(to.data(), from.data(), from.size());
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// Scales into the rectangle that the picture has in a 960 x 540 window with the band shown. The
// painter is ended before the timer is read, so its work lies inside the sample.
double drawImageMs()
{
    QImage frame(int(kWidth), int(kHeight), QImage::Format_RGB32);
    frame.fill(0x336699);
    QImage target(960, 540, QImage::Format_RGB32);
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(96, 0, 768, 432), frame);
        painter.end();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

// The platform is set before QApplication is built, as that is when Qt chooses it. The baselines
// are taken before a writer thread or viewer process competes for the CPU. A failed measurement
// shows as -1 with a ratio of 0, and the run goes on to the next rate.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double copy = memcpyMs();
    const double draw = drawImageMs();
    std::printf("baselines: memcpy 8.3 MB=%.3f ms, smooth drawImage 1920x1080->768x432=%.3f ms\n", copy, draw);
    for (int fps : {30, 60}) {
        const double cpu = viewerCpuMsPerFrame(fps, 4);
        const double latency = latencyMs(fps, 60);
        std::printf("%d fps: viewer CPU per frame=%.3f ms (ratio to memcpy+drawImage %.2f); "
                    "tick-to-paint latency=%.1f ms (ratio to drawImage %.2f)\n",
                    fps, cpu, cpu > 0 ? cpu / (copy + draw) : 0.0, latency, latency > 0 ? latency / draw : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
