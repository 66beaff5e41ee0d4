// TAKE latency: from the takeStandby call to the first program frame showing the new clip (read back
// in a frame hook given to the player's compositor before its start), p50/p95/max over 100 cuts,
// as a ratio to one program frame period (60 fps); and the main-thread time of takeStandby.
#include "support/playertestkit.h"
#include "support/programreadback.h"

#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr double kFramePeriodMs = 1000.0 / 60.0;

} // namespace

int main(int argc, char** argv)
{
    startXvfbForQt();
    QApplication app(argc, argv);
    initTestGStreamer();
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
    }
    registerProgramAudioBridgeElements();
    const int takes = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 100;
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

    std::vector<double> latencyMs, callUs;
    for (int take = 0; take < takes; ++take) {
        const int colour = take % 2;
        if (loadStandby(*player, fileSource(clips[colour])) != 2) {
            std::printf("take %d: the standby did not prepare: %s\n", take, qPrintable(player->lastError()));
            continue;
        }
        watch.arm(colour == 0 ? 255 : 0);
        const std::int64_t start = steadyNowNs();
        const bool taken = player->takeStandby(false, 1.f);
        callUs.push_back(double(steadyNowNs() - start) / 1e3);
        player->playOnAir();
        if (!taken || !waitUntil([&] { return watch.seenAtNs.load() != 0; }, 10000)) {
            std::printf("take %d: the new clip never showed\n", take);
            watch.wantedRed.store(-1);
            continue;
        }
        latencyMs.push_back(double(watch.seenAtNs.load() - start) / 1e6);
    }
    std::printf("TAKE to first program frame over %zu cuts: p50=%.1f ms p95=%.1f ms max=%.1f ms; "
                "as frame periods (16.7 ms): p50=%.2f p95=%.2f max=%.2f\n",
                latencyMs.size(), percentile(latencyMs, 0.5), percentile(latencyMs, 0.95),
                percentile(latencyMs, 1.0), percentile(latencyMs, 0.5) / kFramePeriodMs,
                percentile(latencyMs, 0.95) / kFramePeriodMs, percentile(latencyMs, 1.0) / kFramePeriodMs);
    std::printf("takeStandby on the main thread: p50=%.0f us p95=%.0f us max=%.0f us (max/frame period=%.3f)\n",
                percentile(callUs, 0.5), percentile(callUs, 0.95), percentile(callUs, 1.0),
                percentile(callUs, 1.0) / 1000.0 / kFramePeriodMs);
    return 0;
}
