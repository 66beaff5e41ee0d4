// The DSK: one playlist item keyed over the ON AIR picture on the player's two DSK layers. The
// operator cues, shows, plays, pauses and turns it off; the poll follows it, fades it out near its
// end and applies its End Mode, switching to the next DSK item with a layer transition.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace kelmar {

namespace {

// The player's DSK states and events.
constexpr int kEventEnded = 1;
constexpr int kEventCuedFailed = 2;
constexpr int kEventShownFailed = 3;

// The program panel's DSK button states.
constexpr int kButtonEmpty = 0;
constexpr int kButtonPreparing = 1;
constexpr int kButtonShown = 2;
constexpr int kButtonError = 3;

bool isNextOrGoto(PlaylistEndMode mode)
{
    return mode == PlaylistEndMode::Next || mode == PlaylistEndMode::Goto;
}

bool isDskCapable(const PlaylistItemRecord& item)
{
    return sourceKind(item).playsAsFile() && !item.filePath.isEmpty();
}

QString fileLabel(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

void ProgramPlayoutController::Impl::connectDsk()
{
    QObject::connect(&dskFadeInAnimation, &QVariantAnimation::valueChanged, q, [this](const QVariant& value) {
        dskFadeInLevel = value.toDouble();
        applyDskLevel();
    });
    QObject::connect(&dskFadeOutAnimation, &QVariantAnimation::valueChanged, q, [this](const QVariant& value) {
        dskFadeOutLevel = value.toDouble();
        applyDskLevel();
    });
    QObject::connect(&dskFadeOutAnimation, &QVariantAnimation::finished, q, [this] {
        if (dskOffPending)
            turnDskOffNow();
    });
    QObject::connect(&dskTransitionAnimation, &QVariantAnimation::valueChanged, q, [this](const QVariant& value) {
        if (!player.setDskTransitionProgress(float(value.toDouble())))
            dskTransitionAnimation.stop();
    });
    QObject::connect(&dskTransitionAnimation, &QVariantAnimation::finished, q, [this] {
        if (player.isDskTransitionActive())
            player.setDskTransitionProgress(1.0f);
    });
}

StandbySource ProgramPlayoutController::Impl::makeDskSource(const PlaylistItemRecord& item) const
{
    StandbySource source;
    source.itemId = item.id;
    source.path = item.filePath;
    source.sourceType = 0;
    if (const std::optional<qint64> end = stillDisplayEnd(item)) {
        source.inMs = 0;
        source.outMs = end;
    } else {
        source.inMs = item.settings.inPointMs;
        source.outMs = item.settings.outPointMs;
    }
    return source;
}

double ProgramPlayoutController::Impl::dskLevel() const
{
    return std::clamp(dskFadeInLevel * dskFadeOutLevel, 0.0, 1.0);
}

void ProgramPlayoutController::Impl::applyDskLevel()
{
    if (player.dskState() == DskLayerState::OnAir)
        player.setDskLevel(float(dskLevel()));
}

void ProgramPlayoutController::Impl::updateDskReady()
{
    if (!programPanel || !playlistPanel)
        return;
    const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
    bool ready = false;
    if (selected && playlistModel && playlistModel->playlistMode(selected->playlistNumber) != PlaylistMode::Bgm) {
        const bool converting = playlistModel->isItemConverting(selected->id);
        ready = converting || (isDskCapable(*selected) && !playlistModel->isItemOffline(selected->id));
    }
    programPanel->setDskReady(ready);
}

void ProgramPlayoutController::Impl::setDskOnQueued(bool queued)
{
    dskOnQueued = queued;
    if (programPanel)
        programPanel->setDskQueued(queued);
}

void ProgramPlayoutController::Impl::toggleDsk()
{
    if (!programPanel)
        return;
    if (dskOffPending) {
        programPanel->setDskActive(true);
        return;
    }
    if (player.dskState() == DskLayerState::OnAir || isDskHeldAfterFailure()) {
        beginDskOff();
        return;
    }
    const DskLayerState cued = player.dskStandbyState();
    if (dskOnQueued && (cued == DskLayerState::Preparing || cued == DskLayerState::Ready)) {
        turnDskOffNow();
        return;
    }
    const std::optional<PlaylistItemRecord> selected = playlistPanel ? playlistPanel->selectedItem() : std::nullopt;
    if (selected && dskStandby && makeDskSource(*selected) == *dskStandby && cued == DskLayerState::Ready) {
        setDskOnQueued(true);
        showCuedDsk();
        return;
    }
    sendSelectedItemToDsk();
}

void ProgramPlayoutController::Impl::sendSelectedItemToDsk()
{
    const std::optional<PlaylistItemRecord> selected = playlistPanel ? playlistPanel->selectedItem() : std::nullopt;
    if (!selected) {
        q->showProgramWarning(QStringLiteral("Select a valid playlist item to send to DSK."));
        return;
    }
    if (playlistPanel->allowItemAction(selected->id, PlaylistItemAction::Dsk))
        prepareDskItem(*selected, true);
}

bool ProgramPlayoutController::Impl::prepareDskItem(const PlaylistItemRecord& item, bool queueOn)
{
    if (!programPanel || !playlistModel)
        return false;
    if (playlistModel->playlistMode(item.playlistNumber) == PlaylistMode::Bgm) {
        setDskOnQueued(false);
        q->showProgramWarning(trId("program.warning.bgm_mode_dsk"));
        updateDskReady();
        return false;
    }
    if (!isDskCapable(item) || playlistModel->isItemOffline(item.id)) {
        setDskOnQueued(false);
        q->showProgramWarning(QStringLiteral("Select a valid playlist item to send to DSK."));
        updateDskReady();
        return false;
    }
    const StandbySource source = makeDskSource(item);
    setDskOnQueued(queueOn);
    if (player.dskState() != DskLayerState::OnAir) {
        dskLabel = fileLabel(item.filePath);
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonPreparing, dskLabel, QString());
    }
    if (player.cueDsk(source.path, source.inMs, source.outMs.value_or(-1))) {
        dskStandby = source;
        dskState = player.dskState();
        return true;
    }
    dskStandby.reset();
    setDskOnQueued(false);
    const QString text = dskFailureText(QStringLiteral("Could not prepare the DSK item."));
    programPanel->setDskState(kButtonError, dskLabel, text);
    q->showProgramWarning(text);
    return false;
}

void ProgramPlayoutController::Impl::armDskCursor(const PlaylistItemRecord& item, PlaylistStartMode startMode)
{
    // The cursor runs over what the layer was cued with: a still shows for its display time.
    const std::optional<qint64> end = stillDisplayEnd(item);
    if (end)
        dskCursor.arm(0, end, startMode == PlaylistStartMode::Play);
    else
        dskCursor.reset();
    dskClock.restart();
    dskCursorFinished = false;
}

bool ProgramPlayoutController::Impl::showCuedDsk()
{
    if (!dskOnQueued || !dskStandby || !programPanel || !playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> item = playlistModel->item(dskStandby->itemId);
    if (item && !(makeDskSource(*item) == *dskStandby))
        return prepareDskItem(*item, true);
    std::optional<PlaylistStartMode> startMode;
    if (item && dskPlayback.setItem(item->id))
        startMode = dskPlayback.start();
    if (!item || !startMode) {
        turnDskOffNow();
        return false;
    }
    armDskCursor(*item, *startMode);
    const double initial = item->settings.fadeIn.enabled ? 0.0 : 1.0;
    if (!player.displayDsk(*startMode == PlaylistStartMode::Play, false, float(initial))) {
        dskCursor.reset();
        dskCursorFinished = false;
        dskPlayback.markEnded();
        const QString text = dskFailureText(QStringLiteral("Could not display DSK."));
        programPanel->setDskActive(false);
        programPanel->setDskState(kButtonError, dskLabel, text);
        q->showProgramWarning(text);
        return false;
    }
    dskStandby.reset();
    setDskOnQueued(false);
    dskPaused = false;
    dskMediaEnded = false;
    playlistModel->setDskItem(item->id);
    dskLabel = fileLabel(item->filePath);
    resetDskFades();
    dskFadeInLevel = initial;
    applyDskLevel();
    startDskFadeIn(item->settings);
    programPanel->setDskState(kButtonShown, dskLabel, QString());
    programPanel->setDskActive(true);
    dskState = DskLayerState::OnAir;
    updateDskPlaybackControls();
    return true;
}

void ProgramPlayoutController::Impl::resetDskFades()
{
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeOutStarted = false;
    dskFadeInLevel = 1.0;
    dskFadeOutLevel = 1.0;
}

void ProgramPlayoutController::Impl::startDskFadeIn(const PlaylistItemSettings& settings)
{
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeOutLevel = 1.0;
    dskFadeOutStarted = false;
    if (!settings.fadeIn.enabled) {
        dskFadeInLevel = 1.0;
        applyDskLevel();
        return;
    }
    dskFadeInLevel = 0.0;
    applyDskLevel();
    restartAnimation(dskFadeInAnimation, 0.0, 1.0, int(clampFadeMs(settings.fadeIn.durationMs)));
}

void ProgramPlayoutController::Impl::maybeStartDskFadeOut(qint64 positionMs, qint64 endMs)
{
    if (dskOffPending || dskPaused || dskFadeOutStarted || positionMs < 0 || positionMs > endMs)
        return;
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
    restartAnimation(dskFadeOutAnimation, dskFadeOutLevel, 0.0, int(std::max<qint64>(remaining, 1)));
}

void ProgramPlayoutController::Impl::beginDskOff()
{
    clearDskStandby(true);
    setDskOnQueued(false);
    dskOffPending = true;
    updateDskPlaybackControls();
    dskTransitionAnimation.stop();
    if (player.isDskTransitionActive())
        player.setDskTransitionProgress(1.0f);
    if (programPanel)
        programPanel->setDskActive(true);
    const double level = dskLevel();
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!item || !item->settings.fadeOut.enabled || level <= 0.0) {
        turnDskOffNow();
        return;
    }
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeInLevel = 1.0;
    dskFadeOutLevel = level;
    dskFadeOutStarted = true;
    restartAnimation(dskFadeOutAnimation, level, 0.0, int(clampFadeMs(item->settings.fadeOut.durationMs)));
}

// The common end of turning off: false when the layer did not come off (the error is shown).
bool ProgramPlayoutController::Impl::finishDskOff(bool warn)
{
    if (!player.turnDskOff()) {
        const QString text = dskFailureText(QStringLiteral("Could not turn DSK off."));
        if (programPanel)
            programPanel->setDskState(kButtonError, dskLabel, text);
        if (warn)
            q->showProgramWarning(text);
        return false;
    }
    dskCursor.reset();
    dskCursorFinished = false;
    return true;
}

void ProgramPlayoutController::Impl::turnDskOffNow()
{
    dskOffPending = false;
    dskPaused = false;
    dskMediaEnded = false;
    setDskOnQueued(false);
    dskTransitionAnimation.stop();
    resetDskFades();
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

void ProgramPlayoutController::Impl::failDsk(const QString& text)
{
    dskOffPending = false;
    dskPaused = false;
    dskMediaEnded = false;
    setDskOnQueued(false);
    dskTransitionAnimation.stop();
    resetDskFades();
    clearDskStandby(true);
    const bool off = player.turnDskOff();
    dskPlayback.markEnded();
    if (!off) {
        // The layer is still on air: keep the DSK item and show it on with the error, so that DSK
        // OFF can be pressed again.
        dskState = DskLayerState::Failed;
        if (programPanel) {
            programPanel->setDskActive(true);
            programPanel->setDskState(kButtonError, dskLabel, text);
        }
        q->showProgramWarning(text);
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
    q->showProgramWarning(text);
    updateDskPlaybackControls();
}

// A failure whose layer did not come off: the DSK stays shown on with its error, and only DSK OFF
// acts on it until the layer is off.
bool ProgramPlayoutController::Impl::isDskHeldAfterFailure() const
{
    return dskState == DskLayerState::Failed && playlistModel && playlistModel->dskItemId() != 0 && dskPlayback.boundSource();
}

void ProgramPlayoutController::Impl::clearDskStandby(bool cancelLayer)
{
    if (cancelLayer && dskStandby)
        player.cancelDskStandby();
    dskStandby.reset();
    dskPlan.reset();
}

void ProgramPlayoutController::Impl::setDskAnimationsPaused(bool paused)
{
    for (QVariantAnimation* animation : {&dskFadeInAnimation, &dskFadeOutAnimation, &dskTransitionAnimation}) {
        if (paused && animation->state() == QAbstractAnimation::Running)
            animation->pause();
        else if (!paused && animation->state() == QAbstractAnimation::Paused)
            animation->resume();
    }
}

void ProgramPlayoutController::Impl::updateDskPlaybackControls()
{
    if (!programPanel)
        return;
    const bool playing = dskCursor.isValid() ? dskCursor.isRunning() : player.isDskPlaying();
    programPanel->setDskPlayback(playing && !dskPaused, !dskOffPending);
}

QString ProgramPlayoutController::Impl::dskFailureText(const QString& fallback)
{
    QString message;
    const int event = player.takeDskEvent(message);
    if ((event == kEventCuedFailed || event == kEventShownFailed) && !message.isEmpty())
        return message;
    const QString kept = player.dskLastError();
    return kept.isEmpty() ? fallback : kept;
}

void ProgramPlayoutController::Impl::pauseDsk()
{
    if (!programPanel || dskOffPending || player.dskState() != DskLayerState::OnAir || !dskPlayback.boundSource()
        || isDskHeldAfterFailure())
        return;
    if (!player.pauseDsk()) {
        failDsk(dskFailureText(QStringLiteral("Could not pause the DSK media.")));
        return;
    }
    dskPaused = true;
    if (dskCursor.isValid()) {
        dskCursorFinished |= dskCursor.advance(takeElapsed(dskClock));
        dskCursor.stop();
    }
    setDskAnimationsPaused(true);
    updateDskPlaybackControls();
}

void ProgramPlayoutController::Impl::playDsk()
{
    if (!programPanel || !playlistModel || dskOffPending || isDskHeldAfterFailure())
        return;
    const quint64 itemId = playlistModel->dskItemId();
    player.poll();
    pollDsk();
    if (player.dskState() != DskLayerState::OnAir || playlistModel->dskItemId() != itemId || itemId == 0)
        return;
    if (dskPlan.armed) {
        dskPaused = false;
        setDskAnimationsPaused(false);
        pollDsk();
        return;
    }
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!item)
        return;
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
        failDsk(dskFailureText(QStringLiteral("Could not play the DSK media.")));
        return;
    }
    dskPaused = false;
    if (dskCursor.isValid()) {
        if (restart)
            dskCursor.rewind(true);
        else
            dskCursor.startRunning();
    }
    dskClock.restart();
    if (restart) {
        dskMediaEnded = false;
        dskCursorFinished = false;
        clearDskStandby(true);
        resetDskFades();
        startDskFadeIn(item->settings);
    }
    dskPlayback.markPlaying();
    setDskAnimationsPaused(false);
    updateDskPlaybackControls();
}

void ProgramPlayoutController::Impl::pollDsk()
{
    if (!programPanel)
        return;
    QString message;
    const int event = player.takeDskEvent(message);
    if (event == kEventShownFailed) {
        if (playlistModel && player.isDskMediaOffline() && playlistModel->dskItemId() != 0)
            playlistModel->markMediaOffline(playlistModel->dskItemId());
        failDsk(message.isEmpty() ? player.dskLastError() : message);
        return;
    }
    if (event == kEventCuedFailed) {
        if (dskStandby && playlistModel && player.isDskStandbyMediaOffline())
            playlistModel->markMediaOffline(dskStandby->itemId);
        const QString text = message.isEmpty() ? player.dskLastError() : message;
        if (player.dskState() == DskLayerState::OnAir) {
            // The plan stays made for this target, so the failed cue is not tried again each tick.
            if (dskStandby)
                player.cancelDskStandby();
            dskStandby.reset();
            q->showProgramWarning(text);
        } else {
            setDskOnQueued(false);
            programPanel->setDskActive(false);
            programPanel->setDskState(kButtonError, dskLabel, text);
            q->showProgramWarning(text);
        }
    }
    if (event == kEventEnded && !dskCursor.isValid())
        dskMediaEnded = true;

    const DskLayerState shown = player.dskState();
    if (shown == DskLayerState::Failed && dskPlayback.boundSource()
        && dskPlayback.state() != PlaylistItemPlayback::State::Ended) {
        failDsk(dskFailureText(QStringLiteral("DSK playback failed.")));
        return;
    }
    // A failed layer that did not come off keeps its error on the button until DSK OFF works.
    if (isDskHeldAfterFailure() && (shown == DskLayerState::Failed || shown == DskLayerState::OnAir))
        return;
    if (shown == DskLayerState::OnAir) {
        if (dskOffPending || dskPaused) {
            updateDskPlaybackControls();
            return;
        }
        const qint64 position = dskCursor.isValid() ? dskCursor.position() : player.dskPositionMs();
        qint64 end = dskCursor.isValid() ? dskCursor.end() : player.dskDurationMs();
        if (const PlaylistItemPlayback::BoundSource* bound = dskPlayback.boundSource();
            bound && bound->outPointMs && !dskCursor.isValid())
            end = *bound->outPointMs;
        maybeStartDskFadeOut(position, end);
        prepareDskAutomaticStandby(position, end);
        if (!dskCursorFinished && !dskMediaEnded) {
            if (player.dskStandbyState() == DskLayerState::Ready && dskPlan.armed)
                runDskTransition();
            programPanel->setDskActive(true);
            updateDskPlaybackControls();
            programPanel->setDskState(kButtonShown, dskLabel, QString());
            dskState = DskLayerState::OnAir;
            return;
        }
        dskCursorFinished = false;
        dskMediaEnded = false;
        handleDskCompletion();
        return;
    }
    const DskLayerState cued = player.dskStandbyState();
    if (cued == DskLayerState::Ready && dskOnQueued) {
        showCuedDsk();
        return;
    }
    if (cued == DskLayerState::Idle && dskState == DskLayerState::Failed)
        return;
    dskState = cued;
    programPanel->setDskActive(false);
    switch (cued) {
    case DskLayerState::Idle:
        if (!dskOnQueued)
            programPanel->setDskState(kButtonEmpty, QString(), QString());
        break;
    case DskLayerState::Preparing:
        programPanel->setDskState(kButtonPreparing, dskLabel, QString());
        break;
    case DskLayerState::Ready:
        programPanel->setDskState(kButtonShown, dskLabel, QString());
        break;
    case DskLayerState::Failed:
        setDskOnQueued(false);
        programPanel->setDskState(kButtonError, dskLabel, player.dskLastError());
        break;
    default:
        break;
    }
}

void ProgramPlayoutController::Impl::handleDskCompletion()
{
    if (!programPanel || !playlistModel || dskPaused || dskOffPending)
        return;
    const std::optional<PlaylistEndMode> decision = dskPlayback.onEndReached();
    qInfo().noquote() << "AUTO DSK completion item=" + QString::number(playlistModel->dskItemId())
                             + " endMode=" + QString::number(decision ? playlistEnumValue(*decision) : -1);
    const std::optional<PlaylistItemRecord> item = dskPlayback.currentItem();
    if (!decision || !item)
        return;
    dskFadeInAnimation.stop();
    dskFadeOutAnimation.stop();
    dskFadeInLevel = 1.0;
    dskFadeOutStarted = item->settings.fadeOut.enabled;
    dskFadeOutLevel = dskFadeOutStarted ? 0.0 : 1.0;
    applyDskLevel();

    QString failure;
    switch (*decision) {
    case PlaylistEndMode::Stop:
        if (player.repeatDskFromInPoint(false)) {
            if (dskCursor.isValid())
                dskCursor.rewind(false);
        } else {
            failure = QStringLiteral("Could not execute DSK End Mode \"Stop\".");
        }
        break;
    case PlaylistEndMode::Pause:
        if (player.pauseDskSilently()) {
            if (dskCursor.isValid())
                dskCursor.finish();
        } else {
            failure = QStringLiteral("Could not execute DSK End Mode \"Pause\".");
        }
        break;
    case PlaylistEndMode::Repeat:
        if (player.repeatDskFromInPoint(true)) {
            if (dskCursor.isValid())
                dskCursor.rewind(true);
            dskClock.restart();
            resetDskFades();
            startDskFadeIn(item->settings);
        } else {
            failure = QStringLiteral("Could not execute DSK End Mode \"Repeat\".");
        }
        break;
    case PlaylistEndMode::Next:
    case PlaylistEndMode::Goto: {
        dskPlan.endAction = *decision;
        dskPlan.armed = true;
        const qint64 position = dskCursor.isValid() ? dskCursor.position() : player.dskPositionMs();
        prepareDskAutomaticStandby(position, position);
        if (runDskTransition())
            return;
        const bool isGoto = *decision == PlaylistEndMode::Goto;
        if (player.pauseDskSilently()) {
            if (dskCursor.isValid())
                dskCursor.finish();
            if (!dskPlan.targetItemId)
                q->showProgramWarning(isGoto ? QStringLiteral("No eligible DSK GOTO destination is selected or available.")
                                             : QStringLiteral("No eligible next DSK playlist item is available."));
        } else {
            failure = isGoto ? QStringLiteral("Could not execute DSK End Mode \"GOTO\".")
                             : QStringLiteral("Could not execute DSK End Mode \"Next\".");
        }
        break;
    }
    default:
        failDsk(dskFailureText(QStringLiteral("DSK playback failed.")));
        return;
    }
    if (!failure.isEmpty()) {
        failDsk(dskFailureText(failure));
        return;
    }
    programPanel->setDskActive(true);
    updateDskPlaybackControls();
}

bool ProgramPlayoutController::Impl::prepareDskAutomaticStandby(qint64 positionMs, qint64 endMs)
{
    if (!playlistModel || player.isDskTransitionActive() || player.dskStandbyState() == DskLayerState::Preparing)
        return false;
    const std::optional<PlaylistItemRecord> current = dskPlayback.currentItem();
    std::optional<PlaylistEndMode> endAction = dskPlayback.endAction();
    if (!endAction && dskPlan.armed)
        endAction = dskPlan.endAction;
    if (!current || !endAction || !isNextOrGoto(*endAction)) {
        if (dskPlan.targetItemId || dskPlan.planned || dskPlan.armed)
            clearDskStandby(true);
        return false;
    }
    if (!dskPlan.armed && (positionMs < 0 || positionMs > endMs))
        return false;
    const quint64 avoid = modelOnAirItemId();
    quint64 targetId = playlistModel->endActionTarget(current->id, *endAction, avoid);
    if (*endAction == PlaylistEndMode::Next) {
        const int limit = playlistModel->itemCount(current->playlistNumber);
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
        const bool armed = dskPlan.armed;
        clearDskStandby(true);
        dskPlan.armed = armed;
    }
    dskPlan.endAction = endAction;
    if (!dskPlan.armed && endMs - positionMs > kPrepareAheadMs)
        return false;
    dskPlan.targetSource = source;
    dskPlan.targetItemId = target ? std::optional<quint64>(target->id) : std::nullopt;
    dskPlan.planned = true;
    if (!target)
        return false;
    return prepareDskItem(*target, false);
}

std::optional<PlaylistItemRecord> ProgramPlayoutController::Impl::readyDskPlanTarget() const
{
    if (!playlistModel || !dskPlan.armed || !dskPlan.targetItemId || !dskPlan.targetSource || !dskStandby
        || !(*dskPlan.targetSource == *dskStandby))
        return std::nullopt;
    const std::optional<PlaylistItemRecord> record = playlistModel->item(*dskPlan.targetItemId);
    if (!record || !(makeDskSource(*record) == *dskStandby))
        return std::nullopt;
    return record;
}

bool ProgramPlayoutController::Impl::runDskTransition()
{
    if (dskPaused || dskOffPending)
        return false;
    if (dskPlan.armed && !prepareDskAutomaticStandby(0, 0))
        return false;
    if (!dskPlan.armed || !dskPlan.targetItemId || !dskPlan.endAction || !dskStandby || !playlistModel
        || player.dskStandbyState() != DskLayerState::Ready)
        return false;
    const std::optional<PlaylistItemRecord> target = readyDskPlanTarget();
    if (!target)
        return false;
    const std::optional<PlaylistItemRecord> current = dskPlayback.currentItem();
    const bool crossfade = current && current->settings.endCrossfade.enabled;
    const qint64 crossfadeMs = current ? current->settings.endCrossfade.durationMs : 1000;
    qInfo().noquote() << "AUTO DSK transition target=" + QString::number(target->id)
                             + " crossfade=" + (crossfade ? QStringLiteral("true") : QStringLiteral("false"));
    const double initial = target->settings.fadeIn.enabled ? 0.0 : 1.0;
    const bool play = target->settings.startMode == PlaylistStartMode::Play;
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

void ProgramPlayoutController::Impl::startDskTransitionAnimation(qint64 durationMs)
{
    if (!player.isDskTransitionActive())
        return;
    restartAnimation(dskTransitionAnimation, 0.0, 1.0, int(clampFadeMs(durationMs)));
}

void ProgramPlayoutController::toggleDsk()
{
    d->toggleDsk();
}

void ProgramPlayoutController::playDsk()
{
    d->playDsk();
}

void ProgramPlayoutController::pauseDsk()
{
    d->pauseDsk();
}

double ProgramPlayoutController::dskLevelForTesting() const
{
    return d->dskLevel();
}

} // namespace kelmar
