// TAKE latency: from the takeStandby call to the first program frame showing the new clip (read back
// in a frame hook given to the player's compositor before its start), p50/p95/max over 100 cuts,
// as a ratio to one program frame period (60 fps), and to that frame's draw (its commands given: a
// GPU carries them out at once, the software renderer only at the read back). Then what the TAKE
// costs the main thread: takeStandby's and the following playOnAir's time, their own CPU time and
// how many of them waited for another thread (a voluntary switch) rather than being preempted, and
// their time off the CPU split into calls that waited and calls only preempted; the TAKE's frame
// split into the wait for its draw to begin, the draw and the read back; and the resident size
// after the first and the last TAKE.
// `bench_take [takes] [--load]`: --load runs one nice-10 CPU hog per core meanwhile.
// `bench_take --stills [takes] [--busy]`: 1920x1080 PNG stills instead, from the TAKE of a still that
// waited ready in standby and from the selection of one taken at once (its TAKE waits for the
// preparation); `--busy` keeps half the cores busy at normal priority meanwhile.
#include "support/cpuhogs.h"
#include "support/playertestkit.h"
#include "support/programreadback.h"

#include "support/xvfbserver.h"

#include "programclock/programclock.h"
#include "runtime/heaptrim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr double kFramePeriodMs = 1000.0 / 60.0;

// What one call cost the calling thread: its time, its own CPU time and its voluntary switches
// (waits for another thread; being preempted is not one).
struct ThreadCost {
    double wallUs = 0;
    double cpuUs = 0;
    long waits = 0;
    long preemptions = 0; // involuntary switches
};

struct ThreadClock {
    std::int64_t wall = steadyNowNs();
    std::int64_t cpu = threadCpuNs();
    long voluntary = switches(false);
    long involuntary = switches(true);

    static std::int64_t threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    static long switches(bool involuntary)
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return involuntary ? usage.ru_nivcsw : usage.ru_nvcsw;
    }
    ThreadCost elapsed() const
    {
        return {double(steadyNowNs() - wall) / 1e3, double(threadCpuNs() - cpu) / 1e3, switches(false) - voluntary,
                switches(true) - involuntary};
    }
};

void printCosts(const char* name, const std::vector<ThreadCost>& costs)
{
    std::vector<double> wall, cpu;
    std::size_t waited = 0;
    double longestWaited = 0;
    for (const ThreadCost& cost : costs) {
        wall.push_back(cost.wallUs);
        cpu.push_back(cost.cpuUs);
        if (cost.waits > 0) {
            ++waited;
            longestWaited = std::max(longestWaited, cost.wallUs);
        }
    }
    std::printf("%s on the main thread over %zu: p50=%.0f us p95=%.0f us max=%.0f us (max/frame period=%.3f); "
                "its CPU p50=%.0f us max=%.0f us; %zu waited for another thread, the longest of them %.0f us\n",
                name, costs.size(), percentile(wall, 0.5), percentile(wall, 0.95), percentile(wall, 1.0),
                percentile(wall, 1.0) / 1000.0 / kFramePeriodMs, percentile(cpu, 0.5), percentile(cpu, 1.0), waited,
                longestWaited);
    // Off the CPU: waiting for another thread in the calls that switched voluntarily, else preempted.
    std::vector<double> waitedOff, preemptedOff;
    std::size_t preempted = 0;
    for (const ThreadCost& cost : costs) {
        (cost.waits > 0 ? waitedOff : preemptedOff).push_back(std::max(0.0, cost.wallUs - cost.cpuUs));
        preempted += cost.preemptions > 0 ? 1 : 0;
    }
    std::printf("%s off its CPU: in the %zu that waited p50=%.0f us max=%.0f us; in the %zu that did not "
                "p50=%.0f us max=%.0f us (%zu preempted at least once)\n",
                name, waitedOff.size(), percentile(waitedOff, 0.5), percentile(waitedOff, 1.0), preemptedOff.size(),
                percentile(preemptedOff, 0.5), percentile(preemptedOff, 1.0), preempted);
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Noise around a block of one colour in the middle: a PNG that costs what a photo costs to decode,
// with a centre the frame hook can tell apart.
bool writeNoisyStill(const QString& path, QRgb centre)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(centre);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = (qAbs(x - 960) < 200 && qAbs(y - 540) < 200) ? centre : (random.generate() | 0xff000000u);
    }
    return writeImage(path, image);
}

int stills(DualDeckPlayer& player, ProgramColourWatch& watch, int takes, bool busy)
{
    GeneratedMediaFolder media;
    const QString files[2] = {media.path(QStringLiteral("red.png")), media.path(QStringLiteral("blue.png"))};
    if (!writeNoisyStill(files[0], qRgb(255, 0, 0)) || !writeNoisyStill(files[1], qRgb(0, 0, 255)))
        return 1;
    auto hogs = std::make_unique<CpuHogs>(busy ? std::max(1, QThread::idealThreadCount() / 2) : 0, 0);
    std::vector<double> waitedMs, atOnceMs;
    for (int take = 0; take < takes; ++take) {
        const int colour = take % 2;
        const bool atOnce = (take / 2) % 2 == 1;
        watch.arm(-1);
        const std::int64_t selected = steadyNowNs();
        if (loadStandby(player, fileSource(files[colour])) != DeckStatus::Ready) {
            std::printf("take %d: the still did not prepare: %s\n", take, qPrintable(player.lastError()));
            continue;
        }
        if (!atOnce)
            waitUntil([] { return false; }, 300); // an operator who selects, then looks, then takes
        watch.arm(colour == 0 ? 255 : 0);
        const std::int64_t start = atOnce ? selected : steadyNowNs();
        const bool taken = player.takeStandby(false, 1.f);
        player.playOnAir();
        if (!taken || !waitUntil([&] { return watch.seenAtNs.load() != 0; }, 10000)) {
            std::printf("take %d: the still never showed\n", take);
            watch.arm(-1);
            continue;
        }
        (atOnce ? atOnceMs : waitedMs).push_back(double(watch.seenAtNs.load() - start) / 1e6);
    }
    hogs.reset();
    for (const auto& [name, values] : {std::pair{"waited in standby, from TAKE", &waitedMs},
                                       std::pair{"taken at once, from selection", &atOnceMs}})
        std::printf("still %s%s over %zu: p50=%.0f ms p95=%.0f ms max=%.0f ms\n", name,
                    busy ? " (half the cores busy)" : "", values->size(), percentile(*values, 0.5),
                    percentile(*values, 0.95), percentile(*values, 1.0));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    configureProcessHeaps(); // as the controller does, so the resident sizes compare
    startXvfbForQt();
    QApplication app(argc, argv);
    initTestGStreamer();
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
    }
    registerProgramAudioBridgeElements();
    QStringList args = app.arguments().mid(1);
    const bool stillMode = args.removeAll(QStringLiteral("--stills")) > 0;
    const bool busy = args.removeAll(QStringLiteral("--busy")) > 0;
    const bool load = args.removeAll(QStringLiteral("--load")) > 0;
    const int takes = !args.isEmpty() ? std::max(2, args.first().toInt()) : stillMode ? 20 : 100;
    GeneratedMediaFolder media;
    GeneratedClip red, blue;
    red.rgb = 0xff0000;
    blue.rgb = 0x0000ff;
    red.durationMs = blue.durationMs = 4000;
    const QString clips[2] = {media.make("red.mp4", red), media.make("blue.mp4", blue)};
    if (clips[0].isEmpty() || clips[1].isEmpty())
        return 1;

    PlayerHosts hosts;
    if (!hosts.exposed())
        return 1;
    UvcSourceSessionManager uvc(false);
    ProgramColourWatch watch;
    DualDeckPlayer::Options options;
    options.audioSinkFactory = "fakesink sync=true async=false";
    options.frameHooks.push_back([&watch](const ProgramFrameView& view) { watch.hook(view); });
    Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &uvc, std::move(options)));
    if (!player->isAvailable())
        return 1;

    if (stillMode)
        return stills(*player, watch, takes, busy);

    const CpuHogs hogs(load ? QThread::idealThreadCount() : 0, 10);
    if (load)
        std::printf("load: %zu nice-10 CPU hogs\n", hogs.size());
    std::vector<double> latencyMs, drawnMs, drawStartMs, drawMs, readBackMs;
    std::vector<ThreadCost> takeCosts, playCosts;
    qint64 firstRss = -1;
    for (int take = 0; take < takes; ++take) {
        const int colour = take % 2;
        if (loadStandby(*player, fileSource(clips[colour])) != DeckStatus::Ready) {
            std::printf("take %d: the standby did not prepare: %s\n", take, qPrintable(player->lastError()));
            continue;
        }
        // A frame whose draw began before the TAKE shows the old clip.
        const std::uint64_t startFrameTime = networkVideoTimestampNow();
        watch.arm(colour == 0 ? 255 : 0, startFrameTime);
        const std::int64_t start = steadyNowNs();
        const ThreadClock takeClock;
        const bool taken = player->takeStandby(false, 1.f);
        takeCosts.push_back(takeClock.elapsed());
        const ThreadClock playClock;
        player->playOnAir();
        playCosts.push_back(playClock.elapsed());
        if (!taken || !waitUntil([&] { return watch.seenAtNs.load() != 0; }, 10000)) {
            std::printf("take %d: the new clip never showed\n", take);
            watch.wantedRed.store(-1);
            continue;
        }
        latencyMs.push_back(double(watch.seenAtNs.load() - start) / 1e6);
        drawnMs.push_back(double(watch.drawnAtNs.load() - start) / 1e6);
        // frameTime counts 100 ns steps of the same steady clock.
        const double drawStart = double(watch.seenFrameTime.load() - startFrameTime) / 1e4;
        drawStartMs.push_back(drawStart);
        drawMs.push_back(drawnMs.back() - drawStart);
        readBackMs.push_back(latencyMs.back() - drawnMs.back());
        if (firstRss < 0)
            firstRss = residentKb();
    }
    std::printf("TAKE to first program frame over %zu cuts: p50=%.1f ms p95=%.1f ms max=%.1f ms; "
                "as frame periods (16.7 ms): p50=%.2f p95=%.2f max=%.2f\n",
                latencyMs.size(), percentile(latencyMs, 0.5), percentile(latencyMs, 0.95),
                percentile(latencyMs, 1.0), percentile(latencyMs, 0.5) / kFramePeriodMs,
                percentile(latencyMs, 0.95) / kFramePeriodMs, percentile(latencyMs, 1.0) / kFramePeriodMs);
    std::printf("TAKE to that frame's draw: p50=%.1f ms p95=%.1f ms max=%.1f ms\n", percentile(drawnMs, 0.5),
                percentile(drawnMs, 0.95), percentile(drawnMs, 1.0));
    for (const auto& [name, values] : {std::pair{"TAKE to the start of that frame's draw", &drawStartMs},
                                       std::pair{"its draw (start to commands given)", &drawMs},
                                       std::pair{"its read back (commands given to finished)", &readBackMs}})
        std::printf("  %s: p50=%.1f ms p95=%.1f ms max=%.1f ms\n", name, percentile(*values, 0.5),
                    percentile(*values, 0.95), percentile(*values, 1.0));
    printCosts("takeStandby", takeCosts);
    printCosts("playOnAir after it", playCosts);
    std::printf("resident size after the first TAKE: %lld kB, after the last: %lld kB\n", firstRss, residentKb());
    return 0;
}
