// The DSK: cue, show, play, pause and off, the poll, the fades, the End Modes and the layer transition.

#include "playoutcontrol/dskplayoutcontroller.h"

#include "operations/onairdisplay.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistmodel.h"
#include "playout/dskplayback.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>

#include <algorithm>

namespace kelmar {

// Takes a playlist item onto the DSK layer and off again. prepareDskItem starts a cue and records
// it in dskStandby; when the layer reports it ready and dskOnQueued is set, showCuedDsk displays
// it, binds it in dskPlayback and starts its cursor and fade-in. From then on pollDsk follows the
// position, starts the fade-out, has the next cue prepared and passes the end of the item to
// handleDskCompletion. Switching off runs through beginDskOff and an optional fade to
// turnDskOffNow. Errors go to failDsk, which keeps the item bound when the layer could not be
// taken off.
bool DskPlayoutController::isDskCapable(const PlaylistItemRecord& item)
{
    return sourceKind(item).playsAsFile() && !item.filePath.isEmpty();
}

QString DskPlayoutController::fileLabel(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The panel and model pointers may be null and are tested before use; the player is a reference
// and has to outlive this object.
DskPlayoutController::DskPlayoutController(DualDeckPlayer& player_, OnAirDisplay* programPanel_,
                                           OnAirItemSource* playlistPanel_, PlaylistModel* playlistModel_,
                                           std::function<void(const QString&)> showWarning_)
    : player(player_),
      programPanel(programPanel_),
      playlistPanel(playlistPanel_),
      playlistModel(playlistModel_),
      showWarning(std::move(showWarning_)),
      dskPlayback(playlistModel_)
{
    // With linear easing the value follows the elapsed time, so a fade from 0 to 1 stands at 0.5
    // halfway through.
    for (QVariantAnimation* animation : {&dskTransitionAnimation, &dskFadeInAnimation, &dskFadeOutAnimation})
        animation->setEasingCurve(QEasingCurve::Linear);
    connect(&dskFadeInAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        dskFadeInLevel = value.toDouble();
        applyDskLevel();
    });
    connect(&dskFadeOutAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        dskFadeOutLevel = value.toDouble();
        applyDskLevel();
    });
    // Qt emits finished when an animation reaches its end, not when stop() cuts it short. The fade
    // at the end of an item finishes here too, so dskOffPending tells whether the layer is to come
    // off.
    connect(&dskFadeOutAnimation, &QVariantAnimation::finished, this, [this] {
        if (dskOffPending)
            turnDskOffNow();
    });
    // When the player refuses a progress value there is no transition left to drive, so the
    // animation stops instead of sending more.
    connect(&dskTransitionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (!player.setDskTransitionProgress(float(value.toDouble())))
            dskTransitionAnimation.stop();
    });
    // Sends the final 1.0 if the transition is still active, so that it cannot stay short of its
    // end once the animation is over.
    connect(&dskTransitionAnimation, &QVariantAnimation::finished, this, [this] {
        if (player.dsk().isTransitionActive())
            player.setDskTransitionProgress(1.0f);
    });
    if (programPanel) {
        programPanel->setDskState(kButtonEmpty, QString(), QString());
        programPanel->setDskActive(false);
    }
    if (player.isAvailable())
        dskClock.start();
}

DskPlayoutController::~DskPlayoutController() = default;

void DskPlayoutController::advanceCursor()
{
    // The flag is sticky: a finish seen here stays set until the poll handles it, even if later
    // calls report none. Unlike a short-circuit test, |= still advances the cursor when the flag
    // is already set.
    dskCursorFinished |= dskCursor.advance(takeElapsed(dskClock));
}

bool DskPlayoutController::isItemOnAir(quint64 itemId) const
{
    // Both conditions are needed, because an item stays bound after its layer has failed or while
    // it has yet to come off.
    const PlaylistItemPlayback::BoundSource* dsk = dskPlayback.boundSource();
    return dsk && dsk->itemId == itemId && player.dsk().state() == DskLayerState::OnAir;
}

void DskPlayoutController::shutdown()
{
    // The animations stop first so that no further step reaches the player. Only the mark in the
    // playlist is removed; the layer itself is not turned off here.
    for (QVariantAnimation* animation : {&dskTransitionAnimation, &dskFadeInAnimation, &dskFadeOutAnimation})
        animation->stop();
    if (playlistModel)
        playlistModel->clearDskItem();
}

StandbySource DskPlayoutController::makeDskSource(const PlaylistItemRecord& item) const
{
    StandbySource source;
    source.itemId = item.id;
    source.path = item.filePath;
    source.sourceType = 0;
    // A still runs from 0 to its display end, so a display end of 5000 gives 0 to 5000 whatever in
    // and out points are stored. Other items use their own points, and an empty out point stays
    // empty. The result is also compared with dskStandby to find out whether an item was edited
    // after it was cued.
    if (const std::optional<qint64> end = stillDisplayEnd(item)) {
        source.inMs = 0;
        source.outMs = end;
    } else {
        source.inMs = item.settings.inPointMs;
        source.outMs = item.settings.outPointMs;
    }
    return source;
}

double DskPlayoutController::dskLevel() const
{
    // Both fades can be under way at once on a short item. A fade-in at 0.8 and a fade-out at 0.5
    // give a level of 0.4.
    return std::clamp(dskFadeInLevel * dskFadeOutLevel, 0.0, 1.0);
}

void DskPlayoutController::applyDskLevel()
{
    // Off air the levels are only remembered; showCuedDsk sends the starting level once the layer
    // is up.
    if (player.dsk().state() == DskLayerState::OnAir)
        player.setDskLevel(float(dskLevel()));
}

void DskPlayoutController::updateDskReady()
{
    if (!programPanel || !playlistPanel)
        return;
    const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
    bool ready = false;
    // Items of a Bgm playlist are never ready. An item being converted counts as ready before its
    // file is looked at; prepareDskItem makes the strict test when the cue is really asked for.
    if (selected && playlistModel && playlistModel->playlistMode(selected->playlistNumber) != PlaylistMode::Bgm) {
        const bool converting = playlistModel->isItemConverting(selected->id);
        ready = converting || (isDskCapable(*selected) && !playlistModel->isItemOffline(selected->id));
    }
    programPanel->setDskReady(ready);
}

void DskPlayoutController::setDskOnQueued(bool queued)
{
    // A queued cue goes on air as soon as the poll finds it ready. The flag and the panel are
    // changed together here so that they cannot disagree.
    dskOnQueued = queued;
    if (programPanel)
        programPanel->setDskQueued(queued);
}

void DskPlayoutController::toggleDsk()
{
    if (!programPanel)
        return;
    // A press during the fade to off neither cancels nor shortens it; it only sets the button back
    // to active.
    if (dskOffPending) {
        programPanel->setDskActive(true);
        return;
    }
    // A layer held after a failure is treated like one on air, so the press tries again to take it
    // off.
    if (player.dsk().state() == DskLayerState::OnAir || isDskHeldAfterFailure()) {
        beginDskOff();
        return;
    }
    const DskLayerState cued = player.dsk().standbyState();
    // A second press while the cue is still waiting to go on withdraws it.
    if (dskOnQueued && (cued == DskLayerState::Preparing || cued == DskLayerState::Ready)) {
        turnDskOffNow();
        return;
    }
    const std::optional<PlaylistItemRecord> selected = playlistPanel ? playlistPanel->selectedItem() : std::nullopt;
    // The selected item is already cued with the same file and points, so it is shown without
    // cueing again. If any of these changed, the comparison fails and a new cue is made below.
    if (selected && dskStandby && makeDskSource(*selected) == *dskStandby && cued == DskLayerState::Ready) {
        setDskOnQueued(true);
        showCuedDsk();
        return;
    }
    sendSelectedItemToDsk();
}

void DskPlayoutController::sendSelectedItemToDsk()
{
    const std::optional<PlaylistItemRecord> selected = playlistPanel ? playlistPanel->selectedItem() : std::nullopt;
    if (!selected) {
        showWarning(trId("program.warning.select_dsk_item"));
        return;
    }
    if (playlistPanel->allowItemAction(selected->id, PlaylistItemAction::Dsk))
        prepareDskItem(*selected, true);
}

// True means that the player accepted the cue, not that it is ready; the poll finds that out
// later. queueOn is true for a press of the button and false for the automatic NEXT/GOTO, whose
// cue must wait for the end of the current item.
bool DskPlayoutController::prepareDskItem(const PlaylistItemRecord& item, bool queueOn)
{
    if (!programPanel || !playlistModel)
        return false;
    if (playlistModel->playlistMode(item.playlistNumber) == PlaylistMode::Bgm) {
        setDskOnQueued(false);
        showWarning(trId("program.warning.bgm_mode_dsk"));
        updateDskReady();
        return false;
    }
    if (!isDskCapable(item) || playlistModel->isItemOffline(item.id)) {
        setDskOnQueued(false);
        showWarning(trId("program.warning.select_dsk_item"));
        updateDskReady();
        return false;
    }
    const StandbySource source = makeDskSource(item);
    setDskOnQueued(queueOn);
    // While another item is on air, the label and button go on describing that item. They change
    // to the new one when it is shown.
    if (player.dsk().state() != DskLayerState::OnAir) {
        dskLabel = fileLabel(item.filePath);
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonPreparing, dskLabel, QString());
    }
    // An empty out point is passed as -1. dskStandby is set only after the cue is accepted, so it
    // never names a source the player refused.
    if (player.cueDsk(source.path, source.inMs, source.outMs.value_or(-1))) {
        dskStandby = source;
        dskState = player.dsk().state();
        return true;
    }
    dskStandby.reset();
    setDskOnQueued(false);
    const QString text = dskFailureText(trId("program.warning.dsk_cue_failed"));
    programPanel->setDskState(kButtonError, dskLabel, text);
    showWarning(text);
    return false;
}

void DskPlayoutController::armDskCursor(const PlaylistItemRecord& item, PlaylistStartMode startMode)
{
    // The cursor runs over what the layer was cued with: a still shows for its display time.
    const std::optional<qint64> end = stillDisplayEnd(item);
    // Without a display end the cursor is left invalid, which makes the other methods take
    // position and play state from the player instead.
    if (end)
        dskCursor.arm(0, end, startMode == PlaylistStartMode::Play);
    else
        dskCursor.reset();
    // Time that passed before this item must not be counted as part of its display time.
    dskClock.restart();
    dskCursorFinished = false;
}

bool DskPlayoutController::showCuedDsk()
{
    if (!dskOnQueued || !dskStandby || !programPanel || !playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = playlistModel->item(dskStandby->itemId);
    // The item was edited between cue and show, so it is cued again and stays queued. The result
    // is then that of the new cue, and nothing is on air yet.
    if (item && !(makeDskSource(*item) == *dskStandby))
        return prepareDskItem(*item, true);
    std::optional<PlaylistStartMode> startMode;
    // No start mode means that the item is gone or cannot be bound; the cue is then dropped
    // through turnDskOffNow.
    if (item && dskPlayback.setItem(item->id))
        startMode = dskPlayback.start();
    if (!item || !startMode) {
        turnDskOffNow();
        return false;
    }
    armDskCursor(*item, *startMode);
    // An item with a fade-in is displayed at level 0, otherwise it would flash at full level
    // before the first fade step.
    const double initial = item->settings.fadeIn.enabled ? 0.0 : 1.0;
    // The cursor was armed before the display call, so a refusal has to undo it and mark the bound
    // item as ended.
    if (!player.displayDsk(*startMode == PlaylistStartMode::Play, false, float(initial))) {
        dskCursor.reset();
        dskCursorFinished = false;
        dskPlayback.markEnded();
        const QString text = dskFailureText(trId("program.warning.dsk_display_failed"));
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonError, dskLabel, text);
        showWarning(text);
        return false;
    }
    dskStandby.reset();
    setDskOnQueued(false);
    dskPaused = false;
    dskMediaEnded = false;
    playlistModel->setDskItem(item->id);
    dskLabel = fileLabel(item->filePath);
    resetDskFades();
    // resetDskFades has set both levels to 1 without sending them. The starting level is put in
    // before the first send, so a fading item does not jump to full.
    dskFadeInLevel = initial;
    applyDskLevel();
    startDskFadeIn(item->settings);
    programPanel->setDskState(kButtonShown, dskLabel, QString());
    programPanel->setDskActive(true);
    dskState = DskLayerState::OnAir;
    updateDskPlaybackControls();
    return true;
}

void DskPlayoutController::resetDskFades()
{
    // The animations stop before the levels are written, so no late step overwrites them. Nothing
    // is sent to the player; a caller that keeps the layer up must apply the level itself.
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeOutStarted = false;
    dskFadeInLevel = 1.0;
    dskFadeOutLevel = 1.0;
}

void DskPlayoutController::startDskFadeIn(const PlaylistItemSettings& settings)
{
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeOutLevel = 1.0;
    dskFadeOutStarted = false;
    // Without a fade-in the full level is sent at once, which also lifts a layer left dark by an
    // earlier fade-out.
    if (!settings.fadeIn.enabled) {
        dskFadeInLevel = 1.0;
        applyDskLevel();
        return;
    }
    dskFadeInLevel = 0.0;
    applyDskLevel();
    restartAnimation(dskFadeInAnimation, 0.0, 1.0, int(clampFadeMs(settings.fadeIn.durationMs)));
}

// Called on each poll of a playing layer and starts the fade once, as dskFadeOutStarted blocks
// further starts. An end that is unknown or already passed shows up as a position beyond endMs and
// starts nothing.
void DskPlayoutController::maybeStartDskFadeOut(qint64 positionMs, qint64 endMs)
{
    if (dskOffPending || dskPaused || dskFadeOutStarted || positionMs < 0 || positionMs > endMs)
        return;
    // A cursor that has reached its end may no longer be running, so a finish not yet handled
    // still counts as playing.
    const bool playing = dskCursor.isValid() ? (dskCursor.isRunning() || dskCursorFinished) : player.isDskPlaying();
    if (!playing)
        return;
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!item || !item->settings.fadeOut.enabled)
        return;
    const qint64 remaining = endMs - positionMs;
    if (remaining > clampFadeMs(item->settings.fadeOut.durationMs))
        return;
    dskFadeOutStarted = true;
    // The fade lasts for the time left, not for its set length, so that it reaches 0 at the end of
    // the item. With a fade of 1000, an end of 10000 and a poll at 9100, 900 remain and the fade
    // takes 900. The minimum of 1 covers a poll exactly at the end.
    restartAnimation(dskFadeOutAnimation, dskFadeOutLevel, 0.0, int(std::max<qint64>(remaining, 1)));
}

void DskPlayoutController::beginDskOff()
{
    // Any waiting cue is dropped first, so that nothing can replace the item while it fades.
    // dskOffPending must be set before the controls are updated, because they read it.
    clearDskStandby(true);
    setDskOnQueued(false);
    dskOffPending = true;
    updateDskPlaybackControls();
    dskTransitionAnimation.stop();
    // A layer transition still under way is completed at once, so that it does not run alongside
    // the fade to off.
    if (player.dsk().isTransitionActive())
        player.setDskTransitionProgress(1.0f);
    if (programPanel)
        programPanel->setDskActive(true);
    const double level = dskLevel();
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    // With no fade-out set, or a layer already at level 0, there is nothing to fade and it comes
    // off directly.
    if (!item || !item->settings.fadeOut.enabled || level <= 0.0) {
        turnDskOffNow();
        return;
    }
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    // The current level moves entirely into the fade-out so that the picture does not jump. With a
    // fade-in at 0.5 and a fade-out at 1.0 the level is 0.5; after this the values are 1.0 and
    // 0.5, and the product is unchanged.
    dskFadeInLevel = 1.0;
    dskFadeOutLevel = level;
    dskFadeOutStarted = true;
    restartAnimation(dskFadeOutAnimation, level, 0.0, int(clampFadeMs(item->settings.fadeOut.durationMs)));
}

// The common end of turning off: false when the layer did not come off (the error is shown).
bool DskPlayoutController::finishDskOff(bool warn)
{
    if (!player.turnDskOff()) {
        const QString text = dskFailureText(trId("program.warning.dsk_off_failed"));
        if (programPanel)
            programPanel->setDskState(kButtonError, dskLabel, text);
        if (warn)
            showWarning(text);
        return false;
    }
    dskCursor.reset();
    dskCursorFinished = false;
    return true;
}

void DskPlayoutController::turnDskOffNow()
{
    dskOffPending = false;
    dskPaused = false;
    dskMediaEnded = false;
    setDskOnQueued(false);
    dskTransitionAnimation.stop();
    resetDskFades();
    // If the layer stays up, the bound item and its mark in the playlist are kept, so the layer
    // remains tied to its item for the next attempt.
    if (!finishDskOff(true))
        return;
    dskPlayback.clear();
    dskStandby.reset();
    dskPlan.reset();
    if (playlistModel)
        playlistModel->clearDskItem();
    dskLabel.clear();
    dskState = DskLayerState::Idle;
    if (programPanel) {
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonEmpty, QString(), QString());
    }
    updateDskPlaybackControls();
}

void DskPlayoutController::failDsk(const QString& text)
{
    dskOffPending = false;
    dskPaused = false;
    dskMediaEnded = false;
    setDskOnQueued(false);
    dskTransitionAnimation.stop();
    resetDskFades();
    // The waiting cue and its plan go before the layer is turned off, so that no automatic
    // transition can follow a failure.
    clearDskStandby(true);
    const bool off = player.turnDskOff();
    // Ended is what pollDsk tests before it reports a failed layer, so one failure does not come
    // back here on each tick.
    dskPlayback.markEnded();
    if (!off) {
        // The layer is still on air: keep the DSK item and show it on with the error, so that DSK
        // OFF can be pressed again.
        dskState = DskLayerState::Failed;
        if (programPanel) {
            programPanel->setDskActive(true);
            programPanel->setDskState(kButtonError, dskLabel, text);
        }
        showWarning(text);
        updateDskPlaybackControls();
        return;
    }
    dskCursor.reset();
    dskCursorFinished = false;
    if (playlistModel)
        playlistModel->clearDskItem();
    dskState = DskLayerState::Failed;
    if (programPanel) {
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonError, dskLabel, text);
    }
    showWarning(text);
    updateDskPlaybackControls();
}

// A failure whose layer did not come off: the DSK stays shown on with its error, and only DSK OFF
// acts on it until the layer is off.
bool DskPlayoutController::isDskHeldAfterFailure() const
{
    // The Failed state alone is not enough, since failDsk also sets it when the layer did come
    // off. In that case it has cleared the DSK item, so a remaining item id marks the held case.
    return dskState == DskLayerState::Failed && playlistModel && playlistModel->dskItemId() != 0 && dskPlayback.boundSource();
}

// cancelLayer is false when the cue has just become the displayed item, because cancelling would
// then act on a cue already in use. The plan is reset in both cases, including its armed flag, so
// a caller that still needs the flag must save it.
void DskPlayoutController::clearDskStandby(bool cancelLayer)
{
    if (cancelLayer && dskStandby)
        player.cancelDskStandby();
    dskStandby.reset();
    dskPlan.reset();
}

void DskPlayoutController::setDskAnimationsPaused(bool paused)
{
    // Only running animations are paused and only paused ones resumed, so a fade that has ended or
    // was never started stays stopped.
    for (QVariantAnimation* animation : {&dskFadeInAnimation, &dskFadeOutAnimation, &dskTransitionAnimation}) {
        if (paused && animation->state() == QAbstractAnimation::Running)
            animation->pause();
        else if (!paused && animation->state() == QAbstractAnimation::Paused)
            animation->resume();
    }
}

void DskPlayoutController::updateDskPlaybackControls()
{
    if (!programPanel)
        return;
    // A valid cursor decides for stills, otherwise the player does. During the fade to off the
    // second argument is false.
    const bool playing = dskCursor.isValid() ? dskCursor.isRunning() : player.isDskPlaying();
    programPanel->setDskPlayback(playing && !dskPaused, !dskOffPending);
}

// The most specific text wins: the message of a failure event, then the last error of the layer,
// then the fallback of the caller.
QString DskPlayoutController::dskFailureText(const QString& fallback)
{
    QString message;
    const DskEvent event = player.dsk().takeEvent(message);
    if ((event == DskEvent::StandbyFailed || event == DskEvent::DisplayedFailed) && !message.isEmpty())
        return message;
    const QString kept = player.dsk().lastError();
    return kept.isEmpty() ? fallback : kept;
}

void DskPlayoutController::pauseDsk()
{
    if (!programPanel || dskOffPending || player.dsk().state() != DskLayerState::OnAir || !dskPlayback.boundSource()
        || isDskHeldAfterFailure())
        return;
    if (!player.pauseDsk()) {
        failDsk(dskFailureText(trId("program.warning.dsk_pause_failed")));
        return;
    }
    dskPaused = true;
    if (dskCursor.isValid()) {
        // The time since the last tick is added before the cursor stops. If that tick was 40 ms
        // ago, those 40 ms still count towards the display time.
        dskCursorFinished |= dskCursor.advance(takeElapsed(dskClock));
        dskCursor.stop();
    }
    setDskAnimationsPaused(true);
    updateDskPlaybackControls();
}

void DskPlayoutController::playDsk()
{
    if (!programPanel || !playlistModel || dskOffPending || isDskHeldAfterFailure())
        return;
    // The id is read before the polls because they may end the item, take it off or move on to the
    // next one. If the id has changed afterwards, the press was meant for an item no longer shown
    // and is dropped.
    const quint64 itemId = playlistModel->dskItemId();
    player.poll();
    pollDsk();
    if (player.dsk().state() != DskLayerState::OnAir || playlistModel->dskItemId() != itemId || itemId == 0)
        return;
    // An armed plan means that the item has reached its end and waits for the next one. Play then
    // lets the poll go on with the transition instead of starting the old item again.
    if (dskPlan.armed) {
        dskPaused = false;
        setDskAnimationsPaused(false);
        pollDsk();
        return;
    }
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!item)
        return;
    // An item that was stopped or has run out starts again from its in point; one paused midway
    // continues where it was.
    const bool restart = dskPlayback.state() == PlaylistItemPlayback::State::Stopped || dskMediaEnded
                         || dskCursorFinished || dskCursor.isAtEnd();
    bool ok = true;
    if (restart)
        ok = player.repeatDskFromInPoint(true);
    else if (!dskPaused && (dskCursor.isValid() ? dskCursor.isRunning() : player.isDskPlaying()))
        return;
    else
        ok = player.playDsk();
    if (!ok) {
        failDsk(dskFailureText(trId("program.warning.dsk_play_failed")));
        return;
    }
    dskPaused = false;
    if (dskCursor.isValid()) {
        if (restart)
            dskCursor.rewind(true);
        else
            dskCursor.startRunning();
    }
    // The time spent paused must not be added to the cursor at the next tick.
    dskClock.restart();
    if (restart) {
        dskMediaEnded = false;
        dskCursorFinished = false;
        // A next item cued for the old end is dropped, since the end is now a full run away; the
        // poll plans it again.
        clearDskStandby(true);
        resetDskFades();
        startDskFadeIn(item->settings);
    }
    dskPlayback.markPlaying();
    setDskAnimationsPaused(false);
    updateDskPlaybackControls();
}

void DskPlayoutController::pollDsk()
{
    if (!programPanel)
        return;
    QString message;
    const DskEvent event = player.dsk().takeEvent(message);
    if (event == DskEvent::DisplayedFailed) {
        if (playlistModel && player.dsk().isMediaOffline() && playlistModel->dskItemId() != 0)
            playlistModel->markMediaOffline(playlistModel->dskItemId());
        failDsk(message.isEmpty() ? player.dsk().lastError() : message);
        return;
    }
    if (event == DskEvent::StandbyFailed) {
        // The offline mark needs the item id from dskStandby, so it is set before the standby is
        // reset below.
        if (dskStandby && playlistModel && player.dsk().isStandbyMediaOffline())
            playlistModel->markMediaOffline(dskStandby->itemId);
        const QString text = message.isEmpty() ? player.dsk().lastError() : message;
        if (player.dsk().state() == DskLayerState::OnAir) {
            // The plan stays made for this target, so the failed cue is not tried again each tick.
            if (dskStandby)
                player.cancelDskStandby();
            dskStandby.reset();
            showWarning(text);
        } else {
            setDskOnQueued(false);
            programPanel->setDskActive(false);
            programPanel->setDskState(kButtonError, dskLabel, text);
            showWarning(text);
        }
    }
    // For an item with a cursor the display time decides the end, so the end of its stream is
    // ignored.
    if (event == DskEvent::EndOfStream && !dskCursor.isValid())
        dskMediaEnded = true;

    const DskLayerState shown = player.dsk().state();
    // Catches a layer that failed without an event. The test for Ended keeps an already reported
    // failure from being raised again.
    if (shown == DskLayerState::Failed && dskPlayback.boundSource()
        && dskPlayback.state() != PlaylistItemPlayback::State::Ended) {
        failDsk(dskFailureText(trId("program.warning.dsk_playback_failed")));
        return;
    }
    // A failed layer that did not come off keeps its error on the button until DSK OFF works.
    if (isDskHeldAfterFailure() && (shown == DskLayerState::Failed || shown == DskLayerState::OnAir))
        return;
    if (shown == DskLayerState::OnAir) {
        // While paused or fading to off the position is not followed, so no fade-out, cue or End
        // Mode starts.
        if (dskOffPending || dskPaused) {
            updateDskPlaybackControls();
            return;
        }
        const qint64 position = dskCursor.isValid() ? dskCursor.position() : player.dsk().positionMs();
        qint64 end = dskCursor.isValid() ? dskCursor.end() : player.dsk().durationMs();
        // An out point takes precedence over the file length: a file of 60000 with an out point of
        // 45000 ends at 45000. This end only times the fade-out and the next cue; completion comes
        // from the two flags tested below.
        if (const PlaylistItemPlayback::BoundSource* bound = dskPlayback.boundSource();
            bound && bound->outPointMs && !dskCursor.isValid())
            end = *bound->outPointMs;
        maybeStartDskFadeOut(position, end);
        prepareDskAutomaticStandby(position, end);
        if (!dskCursorFinished && !dskMediaEnded) {
            // Reached when the item ended before its successor was ready: the plan stayed armed,
            // and the transition runs on the first poll that finds the cue ready.
            if (player.dsk().standbyState() == DskLayerState::Ready && dskPlan.armed)
                runDskTransition();
            programPanel->setDskActive(true);
            updateDskPlaybackControls();
            programPanel->setDskState(kButtonShown, dskLabel, QString());
            dskState = DskLayerState::OnAir;
            return;
        }
        // Cleared before the End Mode runs, so that one end is handled once and a repeat starts
        // with clean flags.
        dskCursorFinished = false;
        dskMediaEnded = false;
        handleDskCompletion();
        return;
    }
    const DskLayerState cued = player.dsk().standbyState();
    if (cued == DskLayerState::Ready && dskOnQueued) {
        showCuedDsk();
        return;
    }
    // With no cue waiting, a failure keeps its error on the button instead of being replaced by
    // the empty state.
    if (cued == DskLayerState::Idle && dskState == DskLayerState::Failed)
        return;
    dskState = cued;
    programPanel->setDskActive(false);
    switch (cued) {
    case DskLayerState::Idle:
        // With an ON still queued the button is not blanked between two cues.
        if (!dskOnQueued)
            programPanel->setDskState(kButtonEmpty, QString(), QString());
        break;
    case DskLayerState::Preparing:
        programPanel->setDskState(kButtonPreparing, dskLabel, QString());
        break;
    case DskLayerState::Ready:
        // The button looks the same as for an item on air, but setDskActive(false) above marks it
        // as cued only.
        programPanel->setDskState(kButtonShown, dskLabel, QString());
        break;
    case DskLayerState::Failed:
        setDskOnQueued(false);
        programPanel->setDskState(kButtonError, dskLabel, player.dsk().lastError());
        break;
    default:
        break;
    }
}

} // namespace kelmar
