/*
 * Runs the session's periodic work, one stage after another, where an earlier stage can end the
 * tick for the later ones. Lost media comes first, then a live input, a pending release and a load
 * in progress; only a settled file gets to seeks, scans, position, meters and player events. Live
 * inputs leave the path early and are looked after by superviseLiveInput. Both routes share
 * updateInputSignal, which stretches short peaks so that they can be seen.
 */
#include "edit/control/editsessioncontroller_p.h"

#include "edit/control/editdisplay.h"

#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "runtime/uilanguage.h"

namespace kelmar {

namespace {

// Hold times are counted in ticks: at 33 ms, 10 ticks are about a third of a second and 60 about
// two seconds.
constexpr int kFastSeekHoldTicks = 10;
constexpr int kAccurateSeekHoldTicks = 60;
constexpr qint64 kFastSeekToleranceMs = 1000;
constexpr qint64 kStaleEosMarginMs = 1000;
constexpr qint64 kSignalHoldMs = 250;
constexpr qint64 kClipHoldMs = 500;

// The kinds are tested in turn, and a path that matches none of them is treated as UVC.
const char* inputErrorKey(const QString& livePath)
{
    if (isLiveAudioUri(livePath))
        return "input.audio.error";
    if (isDeckLinkUri(livePath))
        return "decklink.input_error";
    if (isNetworkVideoUri(livePath))
        return "network_video.input_error";
    return "uvc.input_error";
}

} // namespace

void EditSessionController::tick()
{
    EditDisplay* p = d->panel();
    if (!p)
        return;
    EditPlayer& player = *d->player;
    // A live input does not need the file player, so an unavailable player ends the tick only when
    // no live input is loaded.
    if (!player.isAvailable() && d->livePath.isEmpty())
        return;
    if (player.isAvailable())
        player.poll();

    // Missing media: marked and reported once per episode; the player keeps its flag until the next load.
    if (d->livePath.isEmpty() && d->pendingReleaseItemId == 0 && player.isMediaOffline()) {
        d->loading = false;
        d->pendingSeek.reset();
        d->heldPosition.reset();
        if (!d->mediaOfflineReported) {
            d->mediaOfflineReported = true;
            if (d->playlistModel)
                d->playlistModel->markMediaOffline(d->loadedItemId);
            p->setTransportEnabled(false);
            d->reportError(QStringLiteral("MEDIA OFFLINE"));
        }
        return;
    }
    // The media is not reported missing at this point, so a later loss counts as a new episode.
    d->mediaOfflineReported = false;

    if (!d->livePath.isEmpty() && d->pendingReleaseItemId == 0) {
        d->superviseLiveInput();
        return;
    }

    if (d->pendingReleaseItemId != 0) {
        if (player.isBusy())
            return;
        // Both fields are emptied before anything is called, so a callback that requests another
        // release starts from a clean state and does not alter the list being walked. Callbacks
        // run only if unloadItem finds nothing left to wait for.
        const quint64 itemId = std::exchange(d->pendingReleaseItemId, 0);
        const QList<std::function<void()>> callbacks = std::exchange(d->releaseCallbacks, {});
        if (unloadItem(itemId))
            for (const std::function<void()>& callback : callbacks)
                callback();
        return;
    }

    if (d->loading) {
        // While the player is busy only an error matters; it ends the load, and the controls stay
        // disabled.
        if (player.isBusy()) {
            QString message;
            if (player.takeEvent(&message) == EditPlayer::Event::Error) {
                d->loading = false;
                p->setTransportEnabled(false);
                d->reportError(message);
            }
            return;
        }
        d->loading = false;
        p->setTransportEnabled(player.isReady());
        // Has to follow the end of loading, because the edit fields are unlocked only for a ready
        // player.
        d->refreshEditPanel();
        if (player.isReady())
            d->report(QStringLiteral("EDIT loaded | %1").arg(d->loadedName), false);
    }

    // A scan counts as playing, whatever the player itself says at that moment.
    p->setPlaying(d->scanDirection != 0 || player.isPlaying());

    // There is room for one target only, so of several set between two ticks just the last reaches
    // the player.
    if (d->pendingSeek) {
        const qint64 target = *d->pendingSeek;
        const bool accurate = d->pendingSeekAccurate;
        d->pendingSeek.reset();
        d->pendingSeekAccurate = false;
        if (!(accurate ? player.seekAccurate(target) : player.seekFast(target))) {
            d->reportError(QStringLiteral("EDIT seek failed."));
        } else {
            d->heldPosition = target;
            d->holdTicksLeft = accurate ? kAccurateSeekHoldTicks : kFastSeekHoldTicks;
            // A fast seek may land up to a second away, an accurate one within a third of a frame:
            // 40 ms frames give 13 ms, and the floor is 2 ms.
            d->holdToleranceMs = accurate ? std::max<qint64>(2, player.frameDurationMs() / 3) : kFastSeekToleranceMs;
        }
    }

    const qint64 duration = player.durationMs();
    if (duration >= 0) {
        if (d->playlistModel)
            d->playlistModel->setItemMediaDuration(d->loadedItemId, duration);
        p->setDuration(duration);
    }

    // A scan step ends the tick, so the position, meters and events below wait until the scan is
    // over.
    if (d->scanDirection < 0) {
        d->rewindStep();
        return;
    }
    if (d->scanDirection > 0) {
        d->fastForwardStep();
        return;
    }

    const qint64 position = player.positionMs();
    if (!p->isSeekBarDown() && position >= 0) {
        // Shows the seek target while the player still reports a distant position, so the seek bar
        // does not jump back. The hold ends when the player comes within tolerance or the ticks
        // run out: a count of 10 allows 9 ticks of holding.
        if (d->heldPosition && std::abs(position - *d->heldPosition) > d->holdToleranceMs && --d->holdTicksLeft > 0) {
            p->setPosition(*d->heldPosition);
        } else {
            d->heldPosition.reset();
            d->holdTicksLeft = 0;
            p->setPosition(position);
        }
    }

    const LevelReading output = player.outputLevels();
    p->setMeterLevels(output.left, output.right, output.over);
    d->updateInputSignal(player.inputLevels());

    QString message;
    switch (player.takeEvent(&message)) {
    case EditPlayer::Event::Error:
    case EditPlayer::Event::MediaOffline:
        d->clearSeekState();
        p->setTransportEnabled(player.isReady());
        d->refreshEditPanel();
        // The detail is handed over before the error is reported, the same order as for live
        // inputs.
        p->setPendingErrorDetail(message);
        d->reportError(QStringLiteral("EDIT ERROR | Only EDIT playback was stopped"));
        break;
    case EditPlayer::Event::EndOfStream: {
        const qint64 at = player.positionMs();
        const qint64 length = player.durationMs();
        // An end reported well before the real one is ignored: in a 60000 ms file, one at 58000 is
        // dropped and one at 59500 goes on.
        if (at >= 0 && length > 0 && at < length - kStaleEosMarginMs) {
            d->appendScanLog(QStringLiteral("ignore stale eos pos=%1 duration=%2").arg(at).arg(length));
            d->staleEosTicks = 0;
            return;
        }
        // While this countdown runs, an end of stream is swallowed even near the end of the file.
        if (d->staleEosTicks > 0) {
            --d->staleEosTicks;
            return;
        }
        stopPlayback();
        break;
    }
    case EditPlayer::Event::None:
    case EditPlayer::Event::FastPlaybackNotice:
        break;
    }
    if (d->staleEosTicks > 0)
        --d->staleEosTicks;
}

void EditSessionController::Impl::superviseLiveInput()
{
    EditDisplay* p = panel();
    // Returns before the start below, so a pending start survives the suspension and is carried
    // out afterwards.
    if (uvcSessions && uvcSessions->isSourceSuspended(livePath)) {
        p->showLivePreviewImage(QImage());
        p->showStatusKey(TranslatableText("decklink.input_suspended"), false);
        return;
    }
    // A DeckLink channel's audio follows its shared capture, which must deliver frames first.
    const bool sourceReady = !isDeckLinkUri(livePath) || (uvcSessions && uvcSessions->isSourceAvailable(livePath));
    const bool offline = playlistModel && playlistModel->isItemOffline(loadedItemId);
    if (liveStartPending && sourceReady && !player->isBusy() && !offline) {
        // Cleared before the attempt, so a failed start is reported once and not repeated on every
        // tick.
        liveStartPending = false;
        if (isDeckLinkUri(livePath))
            report(QStringLiteral("EDIT | %1").arg(loadedName), false);
        // Network and DeckLink inputs carry their audio under their own path, while a UVC device
        // needs the mapping store to name its audio device; without the store the source stays
        // empty.
        QString source;
        if (isLiveAudioUri(livePath))
            source = liveAudioDeviceIdFromUri(livePath);
        else if (isNetworkVideoUri(livePath) || isDeckLinkUri(livePath))
            source = livePath;
        else if (uvcAudioMappings)
            source = uvcAudioMappings->audioDeviceId(livePath);
        const std::optional<PlaylistItemRecord> record = loadedRecord();
        QString error;
        if (!liveTap->start(source, record ? record->settings : PlaylistItemSettings{}, &error)) {
            p->setPendingErrorDetail(error);
            p->showStatusKey(TranslatableText(inputErrorKey(livePath)), true);
        }
    }
    QString error;
    liveTap->poll(&error);
    if (!error.isEmpty()) {
        p->setPendingErrorDetail(error);
        p->showStatusKey(TranslatableText(inputErrorKey(livePath)), true);
    }
    const LevelReading output = liveTap->outputLevel();
    p->setMeterLevels(output.left, output.right, output.over);
    updateInputSignal(liveTap->inputLevel());
}

void EditSessionController::Impl::updateInputSignal(const LevelReading& level)
{
    EditDisplay* p = panel();
    if (!p)
        return;
    // Time is counted from the first call, so both deadlines of 0 have already passed and the
    // indicators start dark.
    if (!signalClockStartMs)
        signalClockStartMs = nowMs();
    const qint64 now = nowMs() - *signalClockStartMs;
    // The louder channel decides, and each tick above -60 moves the deadline on: a single peak at
    // 1000 ms keeps the signal lit until 1250, a clip until 1500.
    if (std::max(level.left, level.right) > -60.0)
        signalUntilMs = now + kSignalHoldMs;
    if (level.over)
        clipUntilMs = now + kClipHoldMs;
    p->setInputSignal(now < signalUntilMs, now < clipUntilMs);
}

} // namespace kelmar
