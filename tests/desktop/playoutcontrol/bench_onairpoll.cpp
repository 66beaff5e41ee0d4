// One ON AIR poll tick's main-thread time against a bare DualDeckPlayer::poll, and TAKE (through the
// dispatcher, the controller and its standby) to the first program frame showing the new clip
// against the engine's own TAKE of a prepared deck into the same compositor layers, in one run; and
// the poll tick again with BGM playing beside the ON AIR item, and with a DSK still keyed over it,
// against the same bare poll.
// Prints medians, p95 and the ratios to the baselines.

#include "playoutrig.h"

#include "playout/bgmplayback.h"
#include "playout/dskplayback.h"
#include "playoutcontrol/bgmplayoutcontroller.h"

#include "support/programreadback.h"

#include <QApplication>

#include <cstdio>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Waits up to 10 s for the armed colour to show in a program frame; a seenAtNs of 0 means not yet.
// On false the caller records no sample, so a timeout never enters the medians.
bool seen(ProgramColourWatch& watch)
{
    return waitUntil([&] { return watch.seenAtNs.load() != 0; }, 10000);
}

// Runs f once and returns the wall time it took in microseconds, so 25000 ns comes back as 25.
template <typename F>
double timedUs(F&& f)
{
    const std::int64_t start = steadyNowNs();
    f();
    return double(steadyNowNs() - start) / 1e3;
}

} // namespace

// Runs the controller's side first, in a block of its own so that its rig is gone before the bare
// player is built, then the engine's side, then prints. Without an X server it ends with 0 as
// skipped; a setup step that fails ends it with 1.
int main(int argc, char** argv)
{
    // Must come before QApplication, which connects to the display as it is constructed.
    startXvfbForQt();
    QApplication app(argc, argv);
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
    }
    if (!initPlayerTestProcess())
        return 1;
    // At least two rounds, so that both colours get a TAKE; an argument that is not a number reads
    // as 0 and becomes 2.
    const int rounds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 20;
    GeneratedMediaFolder media;
    GeneratedClip red, blue;
    red.rgb = 0xff0000;
    blue.rgb = 0x0000ff;
    red.durationMs = blue.durationMs = 4000;
    const QString clips[2] = {media.make("red.mp4", red), media.make("blue.mp4", blue)};
    GeneratedAudio music;
    music.format = AudioFormat::Flac;
    music.durationMs = 120000;
    const QString musicPath = media.path("music.flac");
    QImage key(160, 90, QImage::Format_ARGB32);
    key.fill(QColor(0, 255, 0, 128));
    const QString keyPath = media.path("key.png");
    if (clips[0].isEmpty() || clips[1].isEmpty() || !writeAudio(musicPath, music) || !writeImage(keyPath, key))
        return 1;

    // pollUs and barePollUs grow in pairs, ten a round, so 20 full rounds give 200 of each. The
    // TAKE vectors can end up shorter, as a failed round adds nothing.
    std::vector<double> pollUs, barePollUs, takeMs, bareTakeMs, bgmPollUs, dskPollUs;
    {
        // Declared before the rig, whose frame hook refers to it, so that it is destroyed after
        // the rig.
        ProgramColourWatch watch;
        PlayoutRig rig({[&watch](const ProgramFrameView& view) { watch.hook(view); }});
        if (!rig.ready())
            return 1;
        const quint64 items[2] = {rig.add(clipDraft(clips[0], PlaylistEndMode::Pause)),
                                  rig.add(clipDraft(clips[1], PlaylistEndMode::Pause))};
        for (int round = 0; round < rounds; ++round) {
            // Even rounds take red and odd rounds blue, so each new clip differs from the one a
            // completed round before it left on air. The watch is armed with the red value to
            // expect: 255 for red, 0 for blue.
            const int colour = round % 2;
            if (rig.select(items[colour]) != ControllerOperations::Invoked || !rig.cueReady(items[colour])) {
                std::printf("round %d: the standby did not prepare\n", round);
                continue;
            }
            // Armed once the standby is ready but before the TAKE, so that even the earliest frame
            // of the new clip is caught.
            watch.arm(colour == 0 ? 255 : 0);
            // The clock starts before the request, so the dispatcher's and controller's own time
            // counts; preparing the standby does not.
            const std::int64_t start = steadyNowNs();
            rig.request(ControllerOperations::TakeSelectedOnAir);
            if (seen(watch))
                takeMs.push_back(double(watch.seenAtNs.load() - start) / 1e6);
            // Ticks with an item playing ON AIR and the other cued, each against a bare engine poll.
            for (int tick = 0; tick < 10; ++tick) {
                // The two polls run back to back, so both meet much the same machine load and
                // player state. Events are processed outside both timings, so queued work is not
                // charged to either.
                pollUs.push_back(timedUs([&] { rig.controller->pollForTesting(); }));
                barePollUs.push_back(timedUs([&] { rig.player().poll(); }));
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        // The same ticks with BGM playing from a BGM playlist.
        rig.controller->setBgmControlsVisible(true);
        const int bgmPlaylist = rig.model.createPlaylist();
        rig.model.setPlaylistMode(bgmPlaylist, PlaylistMode::Bgm);
        PlaylistItemDraft draft = clipDraft(musicPath, PlaylistEndMode::Next);
        draft.playlistNumber = bgmPlaylist;
        draft.mediaType = PlaylistMediaType::Audio;
        const quint64 bgmItem = rig.add(draft);
        rig.model.setActivePlaylist(bgmPlaylist);
        rig.request(ControllerOperations::BgmPlay);
        // Waits for the model to name the item and for the engine to report it playing; ticks
        // timed any earlier could lack the BGM load they are meant to measure.
        if (!waitUntil([&] {
                return rig.model.bgmItemId() == bgmItem
                       && rig.player().bgm().state() == BgmPlaybackState::Playing;
            }, 20000)) {
            std::printf("BGM did not start\n");
            return 1;
        }
        // Ten ticks a round again, so the sample is as large as that of the plain ticks when no
        // round was skipped.
        for (int tick = 0; tick < 10 * rounds; ++tick) {
            bgmPollUs.push_back(timedUs([&] { rig.controller->pollForTesting(); }));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // And with a DSK still keyed over the ON AIR item.
        rig.request(ControllerOperations::BgmStop);
        const quint64 dskItem = rig.add(stillDraft(keyPath, 3600000, PlaylistEndMode::Stop));
        rig.model.setActivePlaylist(1);
        // The steps run left to right and stop at the first failure: the DSK is toggled only once
        // its item is selected, and waited for only once the toggle was accepted.
        if (rig.select(dskItem) != ControllerOperations::Invoked
            || rig.request(ControllerOperations::ToggleDsk) != ControllerOperations::Invoked
            || !waitUntil(
                [&] { return rig.model.dskItemId() == dskItem && rig.player().dsk().state() == DskLayerState::OnAir; },
                20000)) {
            std::printf("DSK did not come on\n");
            return 1;
        }
        for (int tick = 0; tick < 10 * rounds; ++tick) {
            dskPollUs.push_back(timedUs([&] { rig.controller->pollForTesting(); }));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    {
        ProgramColourWatch watch;
        // The player gets pointers to these hosts and to uvc below, so both are declared before it
        // and outlive it.
        PlayerHosts hosts;
        if (!hosts.exposed())
            return 1;
        UvcSourceSessionManager uvc(false);
        DualDeckPlayer::Options options;
        // sync=true paces the sound by the clock without an audio device, and async=false keeps
        // the sink from holding up state changes until its first buffer arrives.
        options.audioSinkFactory = "fakesink sync=true async=false";
        options.frameHooks.push_back([&watch](const ProgramFrameView& view) { watch.hook(view); });
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &uvc, std::move(options)));
        for (int round = 0; round < rounds && player->isAvailable(); ++round) {
            const int colour = round % 2;
            // Loading ends before the clock starts, matching the controller's side, where the cue
            // is ready before its TAKE is timed.
            if (loadStandby(*player, fileSource(clips[colour])) != DeckStatus::Ready)
                continue;
            watch.arm(colour == 0 ? 255 : 0);
            const std::int64_t start = steadyNowNs();
            // A sample is kept only if the take, the start and the sighting all succeed; each is
            // tried only after the one before it.
            if (player->takeStandby(false, 1.f) && player->playOnAir() && seen(watch))
                bareTakeMs.push_back(double(watch.seenAtNs.load() - start) / 1e6);
        }
    }
    // The bare median is the divisor of all three poll ratios: 30 us against 10 us prints 3.00. A
    // median of 0 prints a ratio of 0.00 instead of dividing by zero.
    const double poll50 = percentile(pollUs, 0.5), bare50 = percentile(barePollUs, 0.5);
    std::printf("poll tick on the main thread over %zu ticks: p50=%.0f us p95=%.0f us; bare DualDeckPlayer::poll "
                "p50=%.0f us p95=%.0f us; ratio p50=%.2f\n",
                pollUs.size(), poll50, percentile(pollUs, 0.95), bare50, percentile(barePollUs, 0.95),
                bare50 > 0 ? poll50 / bare50 : 0.0);
    const double bgm50 = percentile(bgmPollUs, 0.5);
    std::printf("poll tick with BGM playing over %zu ticks: p50=%.0f us p95=%.0f us; ratio p50 to the bare "
                "DualDeckPlayer::poll above=%.2f\n",
                bgmPollUs.size(), bgm50, percentile(bgmPollUs, 0.95), bare50 > 0 ? bgm50 / bare50 : 0.0);
    const double dsk50 = percentile(dskPollUs, 0.5);
    std::printf("poll tick with a DSK item on over %zu ticks: p50=%.0f us p95=%.0f us; ratio p50 to the bare "
                "DualDeckPlayer::poll above=%.2f\n",
                dskPollUs.size(), dsk50, percentile(dskPollUs, 0.95), bare50 > 0 ? dsk50 / bare50 : 0.0);
    const double take50 = percentile(takeMs, 0.5), bareTake50 = percentile(bareTakeMs, 0.5);
    // Both counts are printed because rounds can drop out on either side, so the two medians may
    // rest on different numbers of TAKEs.
    std::printf("TAKE to first new program frame over %zu takes: p50=%.1f ms p95=%.1f ms; engine TAKE into the "
                "same layers over %zu: p50=%.1f ms p95=%.1f ms; ratio p50=%.2f\n",
                takeMs.size(), take50, percentile(takeMs, 0.95), bareTakeMs.size(), bareTake50,
                percentile(bareTakeMs, 0.95), bareTake50 > 0 ? take50 / bareTake50 : 0.0);
    return 0;
}
