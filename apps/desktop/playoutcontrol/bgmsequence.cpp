// Which BGM item plays: the playable rule, the start item, loading and starting, skipping with
// wrap-around, each item's End Mode, and the poll that notices all of it.

#include "playoutcontrol/bgmplayoutcontroller.h"

#include "audio/programaudiocontroller.h"
#include "audio/programaudiooutput.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playout/bgmplayback.h"
#include "playout/dualdeckplayer.h"
#include "runtime/uilanguage.h"

#include <QDebug>

#include <algorithm>

namespace kelmar {

bool BgmPlayoutController::isPlayableBgmItem(const PlaylistItemRecord& item) const
{
    if (!playlistModel || !sourceKind(item).playsAsFile())
        return false;
    if (item.mediaType != PlaylistMediaType::Unknown && item.mediaType != PlaylistMediaType::Video
        && item.mediaType != PlaylistMediaType::Audio)
        return false;
    return playlistModel->playlistMode(item.playlistNumber) == PlaylistMode::Bgm
           && !playlistModel->isItemOffline(item.id) && !playlistModel->isItemConverting(item.id);
}

quint64 BgmPlayoutController::pickStartItem() const
{
    if (!playlistModel || !playlistPanel)
        return 0;
    if (const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem())
        if (isPlayableBgmItem(*selected))
            return selected->id;
    QList<PlaylistRecord> playlists = playlistModel->playlists();
    const int active = playlistModel->activePlaylistNumber();
    std::stable_partition(playlists.begin(), playlists.end(),
                          [active](const PlaylistRecord& p) { return p.number == active; });
    for (const PlaylistRecord& playlist : playlists) {
        if (playlist.mode != PlaylistMode::Bgm)
            continue;
        const int count = playlistModel->itemCount(playlist.number);
        for (int row = 0; row < count; ++row) {
            const std::optional<PlaylistItemRecord> item =
                playlistModel->item(playlistModel->itemIdAt(playlist.number, row));
            if (item && isPlayableBgmItem(*item))
                return item->id;
        }
    }
    return 0;
}

quint64 BgmPlayoutController::nextPlayableItemAfter(quint64 itemId) const
{
    if (!playlistModel || playlistNumber < 1)
        return 0;
    const int count = playlistModel->itemCount(playlistNumber);
    if (count < 1)
        return 0;
    int position = -1;
    for (int row = 0; row < count; ++row) {
        if (playlistModel->itemIdAt(playlistNumber, row) == itemId) {
            position = row;
            break;
        }
    }
    for (int k = 1; k <= count; ++k) {
        const int row = (position + count + k) % count;
        const quint64 id = playlistModel->itemIdAt(playlistNumber, row);
        if (skippedItemIds.contains(id))
            continue;
        const std::optional<PlaylistItemRecord> item = playlistModel->item(id);
        if (item && isPlayableBgmItem(*item))
            return id;
    }
    return 0;
}

bool BgmPlayoutController::loadItem(quint64 itemId, BgmPendingStart pending)
{
    if (shutDown || !dualDeckPlayer || !playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = playlistModel->item(itemId);
    if (!item || !isPlayableBgmItem(*item))
        return false;
    if (!playback.setItem(itemId))
        return false;
    const PlaylistItemPlayback::BoundSource* source = playback.boundSource();
    if (!source
        || !dualDeckPlayer->loadBgm(source->filePath, source->inPointMs, source->outPointMs.value_or(-1))) {
        playback.markEnded();
        return false;
    }
    playlistNumber = item->playlistNumber;
    cancelTransportFade();
    setTransportGain(0.0);
    pendingStart = pending;
    freshlyLoaded = true;
    seekSettlePolls = 0;
    playlistModel->setBgmItem(itemId);
    resetItemFade();
    applyItemAudio();
    updatePresentation(PresentLoading, item->filePath);
    return true;
}

bool BgmPlayoutController::startPreparedItem(BgmPendingStart pending)
{
    if (!dualDeckPlayer || !playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item)
        return false;
    const std::optional<PlaylistStartMode> startMode = playback.start();
    if (!startMode)
        return false;
    applyItemAudio();
    if (*startMode == PlaylistStartMode::Pause || pending == PendingCuePaused) {
        cancelTransportFade();
        setTransportGain(0.0);
        pendingStart = PendingNone;
        if (programAudio)
            programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return true;
    }
    dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
    cancelTransportFade();
    setTransportGain(0.0);
    const PlayAttempt attempt = tryPlay();
    if (attempt.played) {
        if (programAudio)
            programAudio->setBgmActive(true);
        beginItemFadeIn(item->settings);
        freshlyLoaded = false;
        pendingStart = PendingNone;
        updatePresentation(PresentPlaying, QString());
        startTransportFade(1.0, TransportNone);
        return true;
    }
    if (attempt.noticeShown) {
        // The item waits, cued, for the operator's next play.
        pendingStart = PendingNone;
        if (programAudio)
            programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return true;
    }
    playback.markEnded();
    return false;
}

void BgmPlayoutController::selectNextPlayableItem(const QString& detail)
{
    const quint64 skipped = boundItemId();
    if (skipped != 0)
        skippedItemIds.insert(skipped);
    const std::optional<PlaylistItemRecord> item = skipped && playlistModel ? playlistModel->item(skipped)
                                                                            : std::nullopt;
    showBgmWarning(trId("program.bgm.item_skipped").arg(item ? item->displayName : QString()), detail);
    const quint64 next = nextPlayableItemAfter(skipped);
    const BgmPendingStart mode = pendingStart == PendingNone ? PendingPlay : pendingStart;
    if (next != 0 && loadItem(next, mode))
        return;
    stop();
    showBgmWarning(trId("program.bgm.no_playable_item"), detail);
}

void BgmPlayoutController::onItemCompleted()
{
    if (!dualDeckPlayer || !playlistModel)
        return;
    const quint64 itemId = boundItemId();
    const std::optional<PlaylistItemRecord> item = boundItem();
    std::optional<PlaylistEndMode> ended;
    if (itemId)
        ended = playback.onEndReached();
    qInfo().noquote() << "AUTO BGM completion item=" << itemId
                      << "endMode=" << (ended ? playlistEnumValue(*ended) : -1);
    if (!itemId || !item || !ended) {
        stop();
        return;
    }
    const PlaylistEndMode mode = ended.value_or(PlaylistEndMode::Stop);
    const QString transitionFailed = trId("program.bgm.transition_failed");
    switch (mode) {
    case PlaylistEndMode::Stop:
        stop();
        return;
    case PlaylistEndMode::Pause:
        itemFadeAnimation.stop();
        // A refused pause would leave the music playing while the panel says paused.
        if (!dualDeckPlayer->pauseBgm()) {
            stop();
            showBgmWarning(transitionFailed, QString());
            return;
        }
        if (programAudio)
            programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return;
    case PlaylistEndMode::Repeat: {
        resetItemFade();
        if (!dualDeckPlayer->seekBgm(playback.boundSource()->inPointMs)) {
            stop();
            showBgmWarning(transitionFailed, QString());
            return;
        }
        // The end-of-stream and the position of the pass just ended may still be read after the seek.
        seekSettlePolls = kSeekSettlePolls;
        const PlayAttempt attempt = tryPlay();
        if (attempt.played) {
            beginItemFadeIn(item->settings);
            updatePresentation(PresentPlaying, QString());
        } else if (attempt.noticeShown) {
            cancelTransportFade();
            setTransportGain(0.0);
            if (dualDeckPlayer->pauseBgm())
                updatePresentation(PresentPaused, QString());
            else
                stop();
        } else {
            stop();
            showBgmWarning(transitionFailed, QString());
        }
        return;
    }
    case PlaylistEndMode::Next:
    case PlaylistEndMode::Goto:
    default: {
        skippedItemIds.clear();
        quint64 candidate = 0;
        if (mode == PlaylistEndMode::Next) {
            candidate = nextPlayableItemAfter(itemId);
        } else if (mode == PlaylistEndMode::Goto && item->settings.gotoTargetItemId != 0) {
            const std::optional<PlaylistItemRecord> target = playlistModel->item(item->settings.gotoTargetItemId);
            if (target && isPlayableBgmItem(*target))
                candidate = target->id;
        }
        if (candidate != 0 && loadItem(candidate, PendingPlay))
            return;
        stop();
        showBgmWarning(transitionFailed, QString());
        return;
    }
    }
}

void BgmPlayoutController::poll()
{
    if (shutDown || !dualDeckPlayer)
        return;
    updateSignalIndicator();
    if (stopFailed || pendingTransportAction == TransportStop)
        return;
    const BgmPlaybackState state = dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Failed) {
        if (playlistModel && dualDeckPlayer->bgm().mediaOffline())
            playlistModel->markMediaOffline(playlistModel->bgmItemId());
        selectNextPlayableItem(dualDeckPlayer->bgm().lastError());
        return;
    }
    if (pendingTransportAction == TransportPause)
        return;
    if (state == BgmPlaybackState::Ready && pendingStart != PendingNone) {
        if (!startPreparedItem(pendingStart))
            selectNextPlayableItem(dualDeckPlayer->bgm().lastError());
        return;
    }
    if (!isBgmActive() || state != BgmPlaybackState::Playing)
        return;
    const PlaylistItemPlayback::BoundSource* source = playback.boundSource();
    const qint64 end = source && source->outPointMs ? *source->outPointMs : dualDeckPlayer->bgmDurationMs();
    const qint64 position = dualDeckPlayer->bgmPositionMs();
    bool settling = false;
    if (seekSettlePolls > 0) {
        if (position >= 0 && (end < 0 || position < end))
            seekSettlePolls = 0;
        else
            settling = --seekSettlePolls >= 0;
    }
    if (!settling && position >= 0 && end >= position)
        updateItemFadeOut(position, end);
    QString message;
    const BgmEvent event = dualDeckPlayer->bgm().takeEvent(message);
    if (event == BgmEvent::Error) {
        selectNextPlayableItem(message);
        return;
    }
    if (settling)
        return; // an end-of-stream now is the one of the pass already counted
    if (event == BgmEvent::EndOfStream || (end >= 0 && position >= end))
        onItemCompleted();
}

} // namespace kelmar
