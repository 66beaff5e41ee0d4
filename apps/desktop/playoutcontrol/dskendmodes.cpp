// The DSK End Modes: what the layer does at the end of its item, and the automatic NEXT/GOTO to the
// next DSK item with a layer transition.

#include "playoutcontrol/dskplayoutcontroller.h"

#include "playlist/playlistmodel.h"
#include "playout/dskplayback.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/programplayoutcontroller_p.h"
#include "runtime/uilanguage.h"

#include "playlist/sourcekinds.h"

#include <QDebug>

namespace kelmar {

namespace {

// Carries out the End Mode of the DSK item and, for Next and Goto, cues the following item early
// and swaps it onto the layer. During playback the poll calls prepareDskAutomaticStandby, which
// keeps the chosen target in dskPlan and starts its cue once the end is near. At the end
// handleDskCompletion arms the plan and tries runDskTransition; if the cue is not ready, the layer
// is paused and later polls try again. A cue that is ready early stays hidden, because only an
// armed plan may be swapped in.
bool isNextOrGoto(PlaylistEndMode mode)
{
    return mode == PlaylistEndMode::Next || mode == PlaylistEndMode::Goto;
}

} // namespace

void DskPlayoutController::handleDskCompletion()
{
    if (!programPanel || !playlistModel || dskPaused || dskOffPending)
        return;
    const std::optional<PlaylistEndMode> decision = dskPlayback.onEndReached();
    qInfo().noquote() << "AUTO DSK completion item=" + QString::number(playlistModel->dskItemId())
                             + " endMode=" + QString::number(decision ? playlistEnumValue(*decision) : -1);
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!decision || !item)
        return;
    // The end can be noticed before the last fade step arrives, so the levels are set to where the
    // fade would have led: 0 with a fade-out, 1 without. Stop and Pause therefore leave a faded
    // item dark.
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeInLevel = 1.0;
    dskFadeOutStarted = item->settings.fadeOut.enabled;
    dskFadeOutLevel = dskFadeOutStarted ? 0.0 : 1.0;
    applyDskLevel();

    QString failure;
    switch (*decision) {
    case PlaylistEndMode::Stop:
        // The false argument returns to the in point without playing, and the cursor is rewound in
        // the same way.
        if (player.repeatDskFromInPoint(false)) {
            if (dskCursor.isValid())
                dskCursor.rewind(false);
        } else {
            failure = trId("program.warning.dsk_end_stop_failed");
        }
        break;
    case PlaylistEndMode::Pause:
        if (player.pauseDsk()) {
            if (dskCursor.isValid())
                dskCursor.finish();
        } else {
            failure = trId("program.warning.dsk_end_pause_failed");
        }
        break;
    case PlaylistEndMode::Repeat:
        if (player.repeatDskFromInPoint(true)) {
            if (dskCursor.isValid())
                dskCursor.rewind(true);
            dskClock.restart();
            // The level may have just been set to 0 above, so the fades start afresh; without this
            // a repeated item with a fade-out would stay dark.
            resetDskFades();
            startDskFadeIn(item->settings);
        } else {
            failure = trId("program.warning.dsk_end_repeat_failed");
        }
        break;
    case PlaylistEndMode::Next:
    case PlaylistEndMode::Goto: {
        dskPlan.endAction = *decision;
        // Arming comes before the preparation because it lifts the test for how near the end is.
        // Passing the position twice gives a remaining time of 0.
        dskPlan.armed = true;
        const qint64 position = dskCursor.isValid() ? dskCursor.position() : player.dsk().positionMs();
        prepareDskAutomaticStandby(position, position);
        if (runDskTransition())
            return;
        const bool isGoto = *decision == PlaylistEndMode::Goto;
        // The swap could not run yet, so the layer holds where it is. The plan stays armed and
        // pollDsk completes the swap later.
        if (player.pauseDsk()) {
            if (dskCursor.isValid())
                dskCursor.finish();
            // Only a missing target is worth a warning; a target whose cue is merely slow follows
            // without one.
            if (!dskPlan.targetItemId)
                showWarning(isGoto ? trId("program.warning.dsk_no_goto_target")
                                             : trId("program.warning.dsk_no_next_item"));
        } else {
            failure = isGoto ? trId("program.warning.dsk_end_goto_failed")
                             : trId("program.warning.dsk_end_next_failed");
        }
        break;
    }
    default:
        failDsk(dskFailureText(trId("program.warning.dsk_playback_failed")));
        return;
    }
    if (!failure.isEmpty()) {
        failDsk(dskFailureText(failure));
        return;
    }
    programPanel->setDskActive(true);
    updateDskPlaybackControls();
}

// True means that the plan still holds or that its cue was accepted, not that the cue is ready.
// Called on each poll, it also notices changes to the playlist or the End Mode and plans again.
bool DskPlayoutController::prepareDskAutomaticStandby(qint64 positionMs, qint64 endMs)
{
    // The standby is left alone while it is being prepared or is part of a running transition.
    if (!playlistModel || player.dsk().isTransitionActive() || player.dsk().standbyState() == DskLayerState::Preparing)
        return false;
    const std::optional<PlaylistItemRecord> current = dskPlayback.currentItem();
    std::optional<PlaylistEndMode> endAction = dskPlayback.endAction();
    // After the end dskPlayback may no longer report an action, so an armed plan supplies the one
    // it was armed with.
    if (!endAction && dskPlan.armed)
        endAction = dskPlan.endAction;
    if (!current || !endAction || !isNextOrGoto(*endAction)) {
        // The End Mode is no longer Next or Goto, so a cue made for the old choice must not be
        // shown.
        if (dskPlan.targetItemId || dskPlan.planned || dskPlan.armed)
            clearDskStandby(true);
        return false;
    }
    if (!dskPlan.armed && (positionMs < 0 || positionMs > endMs))
        return false;
    const quint64 avoid = playlistModel->onAirItemId();
    quint64 targetId = playlistModel->endActionTarget(current->id, *endAction, avoid);
    if (*endAction == PlaylistEndMode::Next) {
        const int limit = playlistModel->itemCount(current->playlistNumber);
        // Next steps over items that do not play as files, while Goto keeps its exact target. The
        // item count limits the steps, so a list that wraps round without a suitable item cannot
        // loop forever; the test below then rejects the last candidate.
        for (int i = 0; i < limit && targetId != 0; ++i) {
            const std::optional<PlaylistItemRecord> candidate = playlistModel->item(targetId);
            if (candidate && sourceKind(*candidate).playsAsFile())
                break;
            targetId = playlistModel->nextPlayableItemId(targetId, avoid);
        }
    }
    std::optional<PlaylistItemRecord> target = playlistModel->item(targetId);
    if (target && (!isDskCapable(*target) || playlistModel->playlistMode(target->playlistNumber) == PlaylistMode::Bgm))
        target.reset();
    const std::optional<StandbySource> source =
        target ? std::optional<StandbySource>(makeDskSource(*target)) : std::nullopt;
    if (dskPlan.planned) {
        if (dskPlan.endAction == endAction && dskPlan.targetSource == source)
            return true;
        // clearDskStandby resets the whole plan. The armed flag is put back because the end has
        // already been reached, even though the target changed.
        const bool armed = dskPlan.armed;
        clearDskStandby(true);
        dskPlan.armed = armed;
    }
    dskPlan.endAction = endAction;
    // With an end of 20000 and a position of 12000, the 8000 left are compared with
    // kPrepareAheadMs. The action is stored either way, but the target is fixed only when the end
    // is near or already reached.
    if (!dskPlan.armed && endMs - positionMs > kPrepareAheadMs)
        return false;
    dskPlan.targetSource = source;
    dskPlan.targetItemId = target ? std::optional<quint64>(target->id) : std::nullopt;
    // Set before the cue and also without a target, so that a failed or missing target is not
    // tried again until the plan changes.
    dskPlan.planned = true;
    if (!target)
        return false;
    return prepareDskItem(*target, false);
}

std::optional<PlaylistItemRecord> DskPlayoutController::readyDskPlanTarget() const
{
    // Two comparisons are needed: the first shows that the cue belongs to this plan, the second
    // that the item was not edited since. If its out point went from 8000 to 6000 after the cue,
    // the sources differ and nothing is returned.
    if (!playlistModel || !dskPlan.armed || !dskPlan.targetItemId || !dskPlan.targetSource || !dskStandby
        || !(*dskPlan.targetSource == *dskStandby))
        return std::nullopt;
    const std::optional<PlaylistItemRecord> record = playlistModel->item(*dskPlan.targetItemId);
    if (!record || !(makeDskSource(*record) == *dskStandby))
        return std::nullopt;
    return record;
}

bool DskPlayoutController::runDskTransition()
{
    if (dskPaused || dskOffPending)
        return false;
    // Checks the target once more just before the swap. As the plan is armed, the zeros only stand
    // for no time left; if the playlist changed, this starts a new cue and the swap waits for it.
    if (dskPlan.armed && !prepareDskAutomaticStandby(0, 0))
        return false;
    if (!dskPlan.armed || !dskPlan.targetItemId || !dskPlan.endAction || !dskStandby || !playlistModel
        || player.dsk().standbyState() != DskLayerState::Ready)
        return false;
    const std::optional<PlaylistItemRecord> target = readyDskPlanTarget();
    if (!target)
        return false;
    const std::optional<PlaylistItemRecord> current = dskPlayback.currentItem();
    // The crossfade belongs to the item that is leaving, the fade-in and start mode to the one
    // that is coming.
    const bool crossfade = current && current->settings.endCrossfade.enabled;
    const qint64 crossfadeMs = current ? current->settings.endCrossfade.durationMs : 1000;
    qInfo().noquote() << "AUTO DSK transition target=" + QString::number(target->id)
                             + " crossfade=" + (crossfade ? QStringLiteral("true") : QStringLiteral("false"));
    const double initial = target->settings.fadeIn.enabled ? 0.0 : 1.0;
    const bool play = target->settings.startMode == PlaylistStartMode::Play;
    // The display comes before the binding, so when it is refused dskPlayback still holds the old
    // item and the plan stays armed.
    if (!player.displayDsk(play, crossfade, float(initial)))
        return false;
    std::optional<PlaylistStartMode> startMode;
    if (dskPlayback.setItem(target->id))
        startMode = dskPlayback.start();
    if (!startMode) {
        dskPlayback.markEnded();
        return false;
    }
    armDskCursor(*target, *startMode);
    playlistModel->setDskItem(target->id);
    dskMediaEnded = false;
    dskLabel = fileLabel(target->filePath);
    dskStandby.reset();
    // The cue is now the displayed item, so only the plan is cleared and the layer is not told to
    // cancel. This also disarms it, which keeps the next poll from running the swap again.
    clearDskStandby(false);
    resetDskFades();
    dskFadeInLevel = initial;
    applyDskLevel();
    startDskFadeIn(target->settings);
    startDskTransitionAnimation(crossfadeMs);
    if (programPanel) {
        programPanel->setDskState(kButtonShown, dskLabel, QString());
        programPanel->setDskActive(true);
    }
    updateDskPlaybackControls();
    return true;
}

void DskPlayoutController::startDskTransitionAnimation(qint64 durationMs)
{
    // If the display call left no transition active there is no progress to drive, and the
    // crossfade time is not used.
    if (!player.dsk().isTransitionActive())
        return;
    restartAnimation(dskTransitionAnimation, 0.0, 1.0, int(clampFadeMs(durationMs)));
}

} // namespace kelmar
