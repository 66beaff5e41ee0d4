// ON AIR transport, OFF AIR, the playback errors of the ON AIR deck and the PROGRAM output, and the
// deletion guard.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <algorithm>
#include <cmath>

namespace kelmar {

// Takes the bound item off air and puts the per-item state back to idle. Only the macro
// reservation is given up before player.offAir() has answered. When that call reports failure, the
// cursor, plans, fades, panel and model stay as they were, so they still describe what is on air.
void ProgramPlayoutController::Impl::clearOnAir()
{
    macro.failMacroReservation(QStringLiteral("OFF AIR released the macro standby reservation."));
    // Has to be read before clearOnAirItem() below, because the id is still needed afterwards for
    // the onAirChanged signal and for autoSelectNextAfterOnAir(). Zero means no item was on air,
    // and then no signal is sent.
    const quint64 previous = modelOnAirItemId();
    if (player.offAir() != 2) {
        q->showProgramWarning(trId("program.warning.off_air_failed"));
        return;
    }
    ftb.resetFtb();
    fades.clearItemFades();
    crossfadeState.animation.stop();
    crossfadeState.progress = 1.0;
    crossfadeState.outgoingItemId = 0;
    crossfadeState.outgoingLevel = 0.0;
    playWhenReady = false;
    onAirCursor.reset();
    onAirCursorFinished = false;
    pendingSeekMs.reset();
    seekEcho = SeekEcho();
    pendingStandby.reset();
    standby.reset();
    standbyApplyPending = false;
    pendingTakeItemId.reset();
    documents.stopDocumentStepping();
    programPlan.reset();
    onAirPlayback.clear();
    standbyState = DeckStatus::Idle;
    if (programPanel) {
        programPanel->setSeekDuration(-1);
        programPanel->setSeekPosition(0);
        programPanel->clearSeekMarkers();
        programPanel->setRemainingTime(0);
        programPanel->setItemFaderLevel(0);
        programPanel->setItemDelayFrames(0);
        programPanel->setItemEq({0, 0, 0});
        programPanel->clearOnAirFile();
        programPanel->clearEndMode();
        programPanel->setPlaybackRate(1.0);
        programPanel->setPlaybackRateButtonsEnabled(false);
        programPanel->setPowerPointNavigation(false, false, false, 0, 0, false);
        programPanel->setPlaybackState(false, false);
        if (QWidget* monitor = programPanel->onAirMonitor())
            monitor->update();
    }
    if (playlistModel) {
        playlistModel->clearCueItem();
        playlistModel->clearOnAirItem();
    }
    if (previous != 0)
        emit q->onAirChanged(false);
    audio.setProgramActive(false);
    playbackRate = 1.0;
    if (programWindow)
        programWindow->update();
    autoSelectNextAfterOnAir(previous);
    syncStandbyToSelection();
}

// Starts or resumes the ON AIR deck by one of three routes. An armed Repeat plan is handed to
// runAutoTransition(). With a valid onAirCursor, time is kept here by the cursor and onAirClock.
// Otherwise the player runs the item, after a seek to the in point if it was stopped or stands at
// its out point.
void ProgramPlayoutController::Impl::playOnAir()
{
    // pauseOnAir() sets held in Repeat mode, so play has to lift it, and does so even for
    // documents, which return just below.
    if (programPlan.endAction == PlaylistEndMode::Repeat) {
        programPlan.held = false;
        if (programPlan.armed) {
            runAutoTransition();
            return;
        }
    }
    const std::optional<PlaylistItemRecord> record = boundRecord();
    // Documents have their own slide and page steps and no transport here.
    if (record && sourceKind(*record).convertible)
        return;
    if (hasBoundItem() && onAirCursor.isValid()) {
        // 2 is a failure, 1 means the start has to wait, and any other result lets the cursor
        // start at once.
        const int preroll = player.prerollStoppedOnAirFile();
        if (preroll == 2) {
            playWhenReady = false;
            const QString text = trId("program.warning.still_restore_failed");
            reportOnAirError(text);
            q->showProgramWarning(text);
            return;
        }
        if (preroll == 1) {
            // The request is only remembered: neither cursor nor clock starts, and the item is not
            // yet marked as playing. A pause in the meantime clears the flag again and so
            // withdraws the request.
            playWhenReady = true;
            if (programPanel)
                programPanel->setPlaybackState(true, false);
            return;
        }
        playWhenReady = false;
        // A stopped or finished item starts over with its fade-in, while a paused one goes on from
        // where it stands without a new fade. Both branches restart the clock, so that the time
        // spent standing still is not added to the cursor at the next advance.
        if (onAirPlayback.state() == PlaylistItemPlayback::State::Stopped || onAirCursor.isAtEnd()) {
            onAirCursor.rewind(true);
            onAirClock.restart();
            onAirCursorFinished = false;
            if (record)
                fades.startItemFadeIn(record->settings);
        } else {
            onAirCursor.startRunning();
            onAirClock.restart();
        }
        onAirPlayback.markPlaying();
        audio.setProgramActive(false);
        if (programPanel)
            programPanel->setPlaybackState(true, true);
        clearOnAirError();
        return;
    }

    bool seeked = false;
    if (hasBoundItem() && !onAirIsLiveSource()) {
        const PlaylistItemPlayback::BoundSource bound = *onAirPlayback.boundSource();
        // Without an out point only the Stopped state causes a rewind. With in 2000 and out 10000,
        // play at position 10000 seeks back to 2000 and shows 8000 remaining; at 9999 it simply
        // resumes.
        const bool atOut = bound.outPointMs && player.onAirPositionMs() >= *bound.outPointMs;
        if (onAirPlayback.state() == PlaylistItemPlayback::State::Stopped || atOut) {
            if (!player.seekOnAir(bound.inPointMs)) {
                const QString text = trId("program.warning.seek_in_failed");
                reportOnAirError(text);
                q->showProgramWarning(text);
                refreshProgramTimes();
                return;
            }
            seeked = true;
            // Makes showPosition() hold the bar at the in point while the player still reports
            // positions from before the seek.
            seekEcho = {bound.inPointMs, true, kSeekEchoTicks};
            if (programPanel) {
                programPanel->setSeekPosition(bound.inPointMs);
                if (bound.outPointMs)
                    programPanel->setRemainingTime(*bound.outPointMs - bound.inPointMs);
            }
            if (playlistModel) {
                if (record)
                    fades.startItemFadeIn(record->settings);
                else
                    fades.resetItemFades();
            }
        }
    }
    if (!player.playOnAir()) {
        // The fade-in was begun before playback, so a failed start has to undo it. Without a
        // rewind no fade was started here and there is nothing to undo.
        if (seeked)
            fades.resetItemFades();
        const QString text = trId("program.warning.playback_failed");
        reportOnAirError(text);
        q->showProgramWarning(text);
        return;
    }
    if (hasBoundItem()) {
        onAirPlayback.markPlaying();
        audio.setProgramActive(player.onAirHasAudio());
    } else {
        audio.setProgramActive(false);
    }
    if (programPanel)
        programPanel->setPlaybackState(hasBoundItem(), true);
    clearOnAirError();
}

void ProgramPlayoutController::Impl::pauseOnAir()
{
    // Set ahead of the document check, so pausing a document also holds its Repeat plan although
    // nothing else happens for it.
    if (programPlan.endAction == PlaylistEndMode::Repeat)
        programPlan.held = true;
    const std::optional<PlaylistItemRecord> record = boundRecord();
    if (record && sourceKind(*record).convertible)
        return;
    if (!onAirCursor.isValid()) {
        if (!player.pauseOnAir()) {
            const QString text = trId("program.warning.pause_failed");
            reportOnAirError(text);
            q->showProgramWarning(text);
            return;
        }
        audio.setProgramActive(false);
    } else {
        playWhenReady = false;
        // Adds the time run since the last clock reading before the cursor stops; otherwise it
        // would stand short by that stretch. The |= keeps an end that was noted earlier and also
        // records one reached just now.
        onAirCursorFinished |= onAirCursor.advance(takeElapsed(onAirClock));
        onAirCursor.stop();
        audio.setProgramActive(false);
    }
    if (programPanel)
        programPanel->setPlaybackState(hasBoundItem(), false);
    clearOnAirError();
}

// Changes the speed of file items only. playbackRate holds the last rate the player accepted, and
// the panel is set back to it whenever a request is refused.
void ProgramPlayoutController::Impl::setPlaybackRate(double rate)
{
    const std::optional<PlaylistItemRecord> record = boundRecord();
    const bool rated = record && sourceKind(*record).playsAsFile()
                       && (record->mediaType == PlaylistMediaType::Unknown
                           || record->mediaType == PlaylistMediaType::Video
                           || record->mediaType == PlaylistMediaType::Audio);
    // Written as !(rate > 0) so that NaN is refused too; rate <= 0 would let it through.
    if (!rated || !(rate > 0)) {
        if (programPanel)
            programPanel->setPlaybackRate(playbackRate);
        return;
    }
    if (!player.setOnAirPlaybackRate(rate)) {
        if (programPanel)
            programPanel->setPlaybackRate(playbackRate);
        q->showProgramWarning(trId("program.warning.playback_rate_failed"));
        return;
    }
    playbackRate = rate;
    if (programPanel)
        programPanel->setPlaybackRate(rate);
    clearOnAirError();
}

// Only stores the target; applyPendingSeek() carries it out. A second request before then replaces
// the first, and true means accepted, not done.
bool ProgramPlayoutController::Impl::requestSeek(qlonglong positionMs)
{
    if (positionMs < 0 || !hasBoundItem())
        return false;
    // If the plan stayed armed, the next playOnAir() would run the transition instead of playing
    // from the new position.
    if (programPlan.endAction == PlaylistEndMode::Repeat) {
        programPlan.armed = false;
        programPlan.held = false;
    }
    pendingSeekMs = positionMs;
    return true;
}

void ProgramPlayoutController::Impl::applyPendingSeek(qint64 endMs)
{
    if (!pendingSeekMs)
        return;
    qint64 target = *pendingSeekMs;
    // Emptied before the seek is tried, so a failed one is not repeated on the next call.
    pendingSeekMs.reset();
    if (hasBoundItem()) {
        const qint64 inMs = onAirPlayback.boundSource()->inPointMs;
        // std::clamp needs its lower bound not to exceed the upper, so an end before the in point
        // leaves the target unlimited. With in 2000 and end 10000, a request for 500 becomes 2000
        // and one for 12000 becomes 10000.
        if (endMs >= inMs)
            target = std::clamp(target, inMs, endMs);
    }
    if (onAirCursor.isValid()) {
        const bool wasRunning = onAirCursor.isRunning();
        onAirCursor.seek(target);
        onAirClock.restart();
        // Seeking a running cursor onto its end finishes the item at once. A paused cursor placed
        // there is not counted as finished.
        if (wasRunning && onAirCursor.isAtEnd()) {
            onAirCursorFinished = true;
            onAirCursor.stop();
        } else {
            onAirCursorFinished = false;
        }
    } else if (!player.seekOnAir(target)) {
        const QString text = trId("program.warning.seek_failed");
        reportOnAirError(text);
        q->showProgramWarning(text);
        refreshProgramTimes();
        return;
    }
    seekEcho = {target, true, kSeekEchoTicks};
    // Applies to a stopped item as well: if it stayed Stopped, the next playOnAir() would rewind
    // to the in point and lose the position just chosen.
    if (hasBoundItem())
        onAirPlayback.markPlaying();
    clearOnAirError();
}

void ProgramPlayoutController::Impl::showPosition(qint64 positionMs)
{
    if (!programPanel || programPanel->isSeekBarDragging() || positionMs < 0)
        return;
    // Right after a seek, reports far from the target are masked to keep the bar from jumping
    // back. The tick count limits this: starting from 3, two far reports are replaced by the
    // target and the third is shown. A report within the tolerance ends the masking at once.
    if (seekEcho.active && std::llabs(positionMs - seekEcho.positionMs) > kSeekEchoToleranceMs) {
        --seekEcho.ticksLeft;
        if (seekEcho.ticksLeft > 0) {
            programPanel->setSeekPosition(seekEcho.positionMs);
            return;
        }
    }
    seekEcho.active = false;
    programPanel->setSeekPosition(positionMs);
}

// Sorts an error by its source. An audio output error leaves the ON AIR item alone, a lost live
// source or offline file goes off air, and any other error stops the deck but keeps the item on
// air.
void ProgramPlayoutController::Impl::handlePlaybackError(const QString& message, bool programAudioOutput)
{
    if (programAudioOutput) {
        macro.finishMacroPlayRequest(false, message);
        emit q->programAudioOutputError(message);
        return;
    }
    const std::optional<PlaylistItemRecord> record = boundRecord();
    const bool isOnAirItem = record && playlistModel && playlistModel->onAirItemId() == record->id;
    if (record && sourceKind(*record).kind == SourceKind::LiveAudio) {
        playlistModel->setDeviceSourceAvailable(record->filePath, false);
        if (isOnAirItem)
            clearOnAir();
        if (userInfo)
            userInfo->showError(QStringLiteral("Live Audio"), TranslatableText("input.audio.error"), message);
        return;
    }
    if (record && sourceKind(*record).playsLive() && uvcSessions) {
        uvcSessions->reportSourceError(record->filePath, message);
        if (isOnAirItem)
            clearOnAir();
        return;
    }
    if (record && sourceKind(*record).playsAsFile() && player.isOnAirMediaOffline()) {
        playlistModel->markMediaOffline(record->id);
        clearOnAir();
        q->showProgramWarning(QStringLiteral("MEDIA OFFLINE\n") + message);
        return;
    }
    // The result decides what can still be relied on. After a successful stop the cursor keeps its
    // position and the item is marked stopped, so the next play starts it over. After a failed one
    // the cursor is dropped, the item counts as ended, and the audio state is left alone because
    // the output may still be running.
    const bool stopped = player.stopOnAir();
    playWhenReady = false;
    if (onAirCursor.isValid()) {
        if (stopped)
            onAirCursor.stop();
        else
            onAirCursor.reset();
    }
    onAirCursorFinished = false;
    if (hasBoundItem()) {
        if (stopped) {
            onAirPlayback.markStopped();
            audio.setProgramActive(false);
        } else {
            onAirPlayback.markEnded();
        }
    } else if (stopped) {
        audio.setProgramActive(false);
    }
    QString detail = message;
    if (!stopped)
        detail += QStringLiteral("\nThe playback pipeline also failed to stop.");
    if (programPlan.targetItemId || programPlan.planned || programPlan.armed)
        cancelAutomaticPlan(false);
    refreshProgramTimes();
    reportPlaybackPipelineError(detail);
    macro.finishMacroPlayRequest(false, detail);
}

void ProgramPlayoutController::Impl::reportPlaybackPipelineError(const QString& detail)
{
    reportOnAirError(detail);
    if (userInfo)
        userInfo->showError(QStringLiteral("PROGRAM"), TranslatableText("program.error.gstreamer_playback"), detail);
}

// Refuses items in use as ON AIR, BGM or DSK, each with its own warning. A missing model or id 0
// is refused silently.
bool ProgramPlayoutController::Impl::canDeleteItem(quint64 itemId)
{
    if (!playlistModel || itemId == 0)
        return false;
    if (playlistModel->onAirItemId() == itemId) {
        q->showProgramWarning(trId("program.warning.delete_on_air"));
        return false;
    }
    if (playlistModel->bgmItemId() == itemId) {
        q->showProgramWarning(trId("program.warning.delete_bgm"));
        return false;
    }
    if (dsk.isItemOnAir(itemId)) {
        q->showProgramWarning(trId("program.warning.delete_dsk"));
        return false;
    }
    return true;
}

// Frees an item from standby and from the automatic plan so that it can be deleted. On false the
// caller must keep the item.
bool ProgramPlayoutController::Impl::releaseItemForDeletion(quint64 itemId)
{
    if (!canDeleteItem(itemId))
        return false;
    // An item can be cued in three places: a standby still requested, one already set, or the cue
    // mark in the model.
    const bool cued = (pendingStandby && pendingStandby->itemId == itemId) || (standby && standby->itemId == itemId)
                      || (playlistModel && playlistModel->cueItemId() == itemId);
    if (cued) {
        if (!player.isCrossfading()) {
            // The standby fields are cleared only once the deck has let go, so after a failure
            // they still match what it holds.
            if (!player.releaseStandby()) {
                q->showProgramWarning(
                    trId("program.warning.delete_cue_release_failed"));
                return false;
            }
            pendingStandby.reset();
            standby.reset();
            standbyApplyPending = false;
            if (pendingTakeItemId && *pendingTakeItemId == itemId)
                pendingTakeItemId.reset();
            standbyState = DeckStatus::Idle;
            if (playlistModel)
                playlistModel->clearCueItem();
        } else {
            // During a crossfade the deck is not released directly; an empty standby request is
            // made instead, and deletion goes ahead.
            requestStandby(std::nullopt, false);
        }
    }
    // Checked for uncued items too, since a plan can name its target before that item reaches
    // standby.
    if (programPlan.targetItemId && *programPlan.targetItemId == itemId)
        programPlan.reset();
    return true;
}

} // namespace kelmar
