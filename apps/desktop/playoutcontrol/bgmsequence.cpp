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

// Picks and runs the background music item by item. A cue starts in loadItem(), which binds and
// loads an item with its gain at zero and records a pending start; poll() later sees the player
// ready and hands over to startPreparedItem(). From then on poll() compares the position with the
// end and calls onItemCompleted(), which applies the item's End Mode. Failures at any stage go
// through selectNextPlayableItem(), which remembers the failed item in m_skippedItemIds so that
// the search through the playlist comes to an end.
bool BgmPlayoutController::isPlayableBgmItem(const PlaylistItemRecord& item) const
{
    if (!m_playlistModel || !sourceKind(item).playsAsFile())
        return false;
    // Unknown passes, so only a type known to be neither video nor audio is refused.
    if (item.mediaType != PlaylistMediaType::Unknown && item.mediaType != PlaylistMediaType::Video
        && item.mediaType != PlaylistMediaType::Audio)
        return false;
    return m_playlistModel->playlistMode(item.playlistNumber) == PlaylistMode::Bgm
           && !m_playlistModel->isItemOffline(item.id) && !m_playlistModel->isItemConverting(item.id);
}

// Prefers the selected item, then the first playable item of the active playlist, then that of the
// other BGM playlists. Returns 0 when none qualifies.
quint64 BgmPlayoutController::pickStartItem() const
{
    if (!m_playlistModel || !m_playlistPanel)
        return 0;
    if (const std::optional<PlaylistItemRecord> selected = m_playlistPanel->selectedItem())
        if (isPlayableBgmItem(*selected))
            return selected->id;
    QList<PlaylistRecord> playlists = m_playlistModel->playlists();
    const int active = m_playlistModel->activePlaylistNumber();
    // Moves the active playlist to the front and keeps the order of the rest: 1, 2, 3 with 3
    // active becomes 3, 1, 2.
    std::stable_partition(playlists.begin(), playlists.end(),
                          [active](const PlaylistRecord& p) { return p.number == active; });
    for (const PlaylistRecord& playlist : playlists) {
        if (playlist.mode != PlaylistMode::Bgm)
            continue;
        const int count = m_playlistModel->itemCount(playlist.number);
        for (int row = 0; row < count; ++row) {
            const std::optional<PlaylistItemRecord> item =
                m_playlistModel->item(m_playlistModel->itemIdAt(playlist.number, row));
            if (item && isPlayableBgmItem(*item))
                return item->id;
        }
    }
    return 0;
}

// Searches only the playlist of the item loaded last, so it returns 0 until a load has set
// m_playlistNumber.
quint64 BgmPlayoutController::nextPlayableItemAfter(quint64 itemId) const
{
    if (!m_playlistModel || m_playlistNumber < 1)
        return 0;
    const int count = m_playlistModel->itemCount(m_playlistNumber);
    if (count < 1)
        return 0;
    int position = -1;
    for (int row = 0; row < count; ++row) {
        if (m_playlistModel->itemIdAt(m_playlistNumber, row) == itemId) {
            position = row;
            break;
        }
    }
    // Starts one row below the item and wraps, reaching the item itself last, so a lone playable
    // item follows itself. With 3 rows and position 2 the order is 0, 1, 2. An item no longer in
    // the list leaves position at -1, and the search starts at row 0.
    for (int k = 1; k <= count; ++k) {
        const int row = (position + count + k) % count;
        const quint64 id = m_playlistModel->itemIdAt(m_playlistNumber, row);
        if (m_skippedItemIds.contains(id))
            continue;
        const std::optional<PlaylistItemRecord> item = m_playlistModel->item(id);
        if (item && isPlayableBgmItem(*item))
            return id;
    }
    return 0;
}

// Returning true means only that loading has begun; playback waits until poll() finds the player
// ready. The playlist number, pending start and model's BGM item change only after the player has
// accepted the source.
bool BgmPlayoutController::loadItem(quint64 itemId, BgmPendingStart pending)
{
    if (m_shutDown || !m_dualDeckPlayer || !m_playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = m_playlistModel->item(itemId);
    if (!item || !isPlayableBgmItem(*item))
        return false;
    if (!m_playback.setItem(itemId))
        return false;
    const PlaylistItemPlayback::BoundSource* source = m_playback.boundSource();
    // An out point of -1 tells the player that none is set. When the load is refused, the binding
    // made by setItem() is ended again.
    if (!source
        || !m_dualDeckPlayer->loadBgm(source->filePath, source->inPointMs, source->outPointMs.value_or(-1))) {
        m_playback.markEnded();
        return false;
    }
    m_playlistNumber = item->playlistNumber;
    cancelTransportFade();
    // Silence from here on lets the transport ramp in startPreparedItem() rise from zero.
    setTransportGain(0.0);
    m_pendingStart = pending;
    m_freshlyLoaded = true;
    m_seekSettlePolls = 0;
    m_playlistModel->setBgmItem(itemId);
    resetItemFade();
    applyItemAudio();
    updatePresentation(PresentLoading, item->filePath);
    return true;
}

// Returns true also when the item ends up paused, because it is then ready for the operator. On
// false m_pendingStart is left as it was, so the replacement item is loaded with the same
// intention.
bool BgmPlayoutController::startPreparedItem(BgmPendingStart pending)
{
    if (!m_dualDeckPlayer || !m_playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item)
        return false;
    const std::optional<PlaylistStartMode> startMode = m_playback.start();
    if (!startMode)
        return false;
    applyItemAudio();
    // The item's own Pause start mode wins even over a pending play.
    if (*startMode == PlaylistStartMode::Pause || pending == PendingCuePaused) {
        cancelTransportFade();
        setTransportGain(0.0);
        m_pendingStart = PendingNone;
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return true;
    }
    m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
    cancelTransportFade();
    setTransportGain(0.0);
    const PlayAttempt attempt = tryPlay();
    if (attempt.played) {
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        beginItemFadeIn(item->settings);
        m_freshlyLoaded = false;
        m_pendingStart = PendingNone;
        updatePresentation(PresentPlaying, QString());
        startTransportFade(1.0, TransportNone);
        return true;
    }
    // The operator has already been told why play was refused, so the item is kept instead of
    // being skipped.
    if (attempt.noticeShown) {
        // The item waits, cued, for the operator's next play.
        m_pendingStart = PendingNone;
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return true;
    }
    m_playback.markEnded();
    return false;
}

// Each failed item joins the skipped set before the search, so a playlist full of broken items
// runs out of candidates instead of going round for ever.
void BgmPlayoutController::selectNextPlayableItem(const QString& detail)
{
    const quint64 skipped = boundItemId();
    if (skipped != 0)
        m_skippedItemIds.insert(skipped);
    const std::optional<PlaylistItemRecord> item = skipped && m_playlistModel ? m_playlistModel->item(skipped)
                                                                            : std::nullopt;
    showBgmWarning(trId("program.bgm.item_skipped").arg(item ? item->displayName : QString()), detail);
    const quint64 next = nextPlayableItemAfter(skipped);
    // A failure during playback has no pending start left, so the replacement plays; an item that
    // was only being cued is replaced by another cued one.
    const BgmPendingStart mode = m_pendingStart == PendingNone ? PendingPlay : m_pendingStart;
    if (next != 0 && loadItem(next, mode))
        return;
    stop();
    showBgmWarning(trId("program.bgm.no_playable_item"), detail);
}

void BgmPlayoutController::onItemCompleted()
{
    if (!m_dualDeckPlayer || !m_playlistModel)
        return;
    const quint64 itemId = boundItemId();
    const std::optional<PlaylistItemRecord> item = boundItem();
    std::optional<PlaylistEndMode> ended;
    if (itemId)
        ended = m_playback.onEndReached();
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
        m_itemFadeAnimation.stop();
        // A refused pause would leave the music playing while the panel says paused.
        if (!m_dualDeckPlayer->pauseBgm()) {
            stop();
            showBgmWarning(transitionFailed, QString());
            return;
        }
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
        return;
    // The same item stays loaded and is sought back to its in point, without a new load or
    // transport ramp.
    case PlaylistEndMode::Repeat: {
        resetItemFade();
        if (!m_dualDeckPlayer->seekBgm(m_playback.boundSource()->inPointMs)) {
            stop();
            showBgmWarning(transitionFailed, QString());
            return;
        }
        // The end-of-stream and the position of the pass just ended may still be read after the seek.
        m_seekSettlePolls = kSeekSettlePolls;
        const PlayAttempt attempt = tryPlay();
        if (attempt.played) {
            beginItemFadeIn(item->settings);
            updatePresentation(PresentPlaying, QString());
        } else if (attempt.noticeShown) {
            // Play was refused with a notice, so the item is silenced and held at its start; if
            // even the pause fails, it is stopped.
            cancelTransportFade();
            setTransportGain(0.0);
            if (m_dualDeckPlayer->pauseBgm())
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
        // An item has played to its end, so those skipped earlier get another chance. This must
        // come before the search below, which leaves out skipped items.
        m_skippedItemIds.clear();
        quint64 candidate = 0;
        if (mode == PlaylistEndMode::Next) {
            candidate = nextPlayableItemAfter(itemId);
        } else if (mode == PlaylistEndMode::Goto && item->settings.gotoTargetItemId != 0) {
            // The target may be in another BGM playlist; loadItem() then moves m_playlistNumber
            // there, and later Next steps follow that list.
            const std::optional<PlaylistItemRecord> target = m_playlistModel->item(item->settings.gotoTargetItemId);
            if (target && isPlayableBgmItem(*target))
                candidate = target->id;
        }
        // A candidate of 0 also covers a Goto without a playable target and an unexpected mode;
        // these stop with the warning.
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
    if (m_shutDown || !m_dualDeckPlayer)
        return;
    updateSignalIndicator();
    // While a stop is under way or has failed, only the signal indicator is kept up to date; no
    // item is started, skipped or completed.
    if (m_stopFailed || m_pendingTransportAction == TransportStop)
        return;
    const BgmPlaybackState state = m_dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Failed) {
        // Marked before the next item is picked, since isPlayableBgmItem() consults the offline
        // state.
        if (m_playlistModel && m_dualDeckPlayer->bgm().mediaOffline())
            m_playlistModel->markMediaOffline(m_playlistModel->bgmItemId());
        selectNextPlayableItem(m_dualDeckPlayer->bgm().lastError());
        return;
    }
    // Checked after the failure branch, so a source that fails during the pause ramp is still
    // replaced.
    if (m_pendingTransportAction == TransportPause)
        return;
    if (state == BgmPlaybackState::Ready && m_pendingStart != PendingNone) {
        if (!startPreparedItem(m_pendingStart))
            selectNextPlayableItem(m_dualDeckPlayer->bgm().lastError());
        return;
    }
    if (!isBgmActive() || state != BgmPlaybackState::Playing)
        return;
    const PlaylistItemPlayback::BoundSource* source = m_playback.boundSource();
    // The out point takes precedence over the media's duration. A negative end means that it is
    // unknown, and completion then rests on the end-of-stream event alone.
    const qint64 end = source && source->outPointMs ? *source->outPointMs : m_dualDeckPlayer->bgmDurationMs();
    const qint64 position = m_dualDeckPlayer->bgmPositionMs();
    bool settling = false;
    // A position before the end shows that the seek has taken effect. Otherwise the counter runs
    // from 10 down to 0, holding completion back for ten polls at most, so that a very short item
    // cannot block it for good.
    if (m_seekSettlePolls > 0) {
        if (position >= 0 && (end < 0 || position < end))
            m_seekSettlePolls = 0;
        else
            settling = --m_seekSettlePolls >= 0;
    }
    if (!settling && position >= 0 && end >= position)
        updateItemFadeOut(position, end);
    QString message;
    // Read before the settling check, so an error is acted on even just after a repeat.
    const BgmEvent event = m_dualDeckPlayer->bgm().takeEvent(message);
    if (event == BgmEvent::Error) {
        selectNextPlayableItem(message);
        return;
    }
    if (settling)
        return; // an end-of-stream now is the one of the pass already counted
    // Whichever comes first completes the item: with an out point of 30000 ms, a position of 30010
    // does so although the file goes on.
    if (event == BgmEvent::EndOfStream || (end >= 0 && position >= end))
        onItemCompleted();
}

} // namespace kelmar
