// Construction, the poll, the shared reporting and display helpers, the small services and shutdown.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "audio/programaudiooutput.h"
#include "inputs/uvcaudiomappingstore.h"
#include "operations/controlleroperations.h"
#include "playlist/sourcekinds.h"
#include "playout/widgethost/widgetoutputhost.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

// The ON AIR warnings shown by their translation keys, so they follow a change of language; any other
// text is shown as it stands.
constexpr const char* kWarningKeys[] = {
    "program.warning.delete_on_air",
    "program.warning.delete_dsk",
    "program.warning.delete_dsk_off_failed",
    "program.warning.delete_cue_release_failed",
    "program.warning.off_air_failed",
    "program.warning.select_on_air_item",
    "program.warning.take_cue_failed",
    "program.warning.retrieve_on_air_item",
    "program.warning.retrieve_on_air_latest",
    "program.warning.start_play_failed",
    "program.warning.still_restore_failed",
    "program.warning.select_dsk_item",
    "program.warning.dsk_cue_failed",
    "program.warning.dsk_display_failed",
    "program.warning.dsk_end_stop_failed",
    "program.warning.dsk_end_pause_failed",
    "program.warning.dsk_end_repeat_failed",
    "program.warning.dsk_end_next_failed",
    "program.warning.dsk_end_goto_failed",
    "program.warning.dsk_no_next_item",
    "program.warning.dsk_no_goto_target",
    "program.warning.dsk_off_failed",
    "program.warning.dsk_pause_failed",
    "program.warning.dsk_play_failed",
    "program.warning.dsk_playback_failed",
    "program.warning.dsk_playback_error",
    "program.warning.seek_in_failed",
    "program.warning.playback_failed",
    "program.warning.pause_failed",
    "program.warning.playback_rate_failed",
    "program.warning.retrieve_end_item",
    "program.warning.end_repeat_failed",
    "program.warning.end_stop_failed",
    "program.warning.end_pause_failed",
    "program.warning.end_next_failed",
    "program.warning.end_goto_failed",
    "program.warning.seek_failed",
    "program.warning.document_navigation_failed",
    "program.warning.no_powerpoint_on_air",
};

// Sent untranslated, both to a held macro and with the macroIntervention signal.
constexpr char kSelectionChanged[] = "Playlist selection changed the standby item.";

DualDeckPlayerOptions optionsOrDefault(const DualDeckPlayerOptions* options)
{
    return options ? *options : DualDeckPlayerOptions();
}

} // namespace

// Out-of-range values are pulled to the nearest bound: 50 becomes 100 and 90000 becomes 60000.
qint64 clampFadeMs(qint64 ms)
{
    return std::clamp<qint64>(ms, 100, 60000);
}

// Reuses one animation object for a new run. Stopping, rewinding and changing the key values can
// each emit signals with values of the old run, so they happen with signals blocked. The blocker's
// scope ends before start, so listeners do hear the new run from its first value.
void restartAnimation(QVariantAnimation& animation, const QVariant& from, const QVariant& to, int durationMs)
{
    {
        const QSignalBlocker quiet(animation);
        animation.stop();
        animation.setCurrentTime(0);
        animation.setStartValue(from);
        animation.setEndValue(to);
        animation.setDuration(durationMs);
    }
    animation.start(); // announces the start value
}

// The player comes before audio, dsk, documents and ftb, which are built on it; C++ initialises
// members in the order they are declared, so the declarations must keep that order too. The
// callbacks go through owner, whose d is still unset while this constructor runs, so none of them
// may be called during construction.
ProgramPlayoutController::Impl::Impl(ProgramPlayoutController* owner, QWidget* programWindow_,
                                     OnAirDisplay* programPanel_, OnAirItemSource* playlistPanel_,
                                     PlaylistModel* playlistModel_, UserInfoCenter* userInfo_, bool uhdOutput,
                                     UvcSourceSessionManager* uvcSessions_, UvcAudioMappingStore* uvcAudioMappings_,
                                     const DualDeckPlayerOptions* playerOptions)
    : q(owner),
      programWindow(programWindow_),
      programPanel(programPanel_),
      playlistPanel(playlistPanel_),
      playlistModel(playlistModel_),
      userInfo(userInfo_),
      uvcAudioMappings(uvcAudioMappings_),
      uvcSessions(uvcSessions_),
      onAirPlayback(playlistModel_),
      player(WidgetOutputHost::of(programWindow_),
             WidgetOutputHost::of(programPanel_ ? programPanel_->onAirMonitor() : nullptr), uhdOutput, uvcSessions_,
             optionsOrDefault(playerOptions)),
      audio(&player, programPanel_ ? programPanel_->audioPanel() : nullptr),
      dsk(player, programPanel_, playlistPanel_, playlistModel_,
          [owner](const QString& text) { owner->showProgramWarning(text); }),
      documents(player, programPanel_, [owner](const QString& text) { owner->showProgramWarning(text); }),
      ftb(player, programPanel_, [owner](bool active) { emit owner->ftbChanged(active); })
{
}

ProgramPlayoutController::ProgramPlayoutController(QWidget* programWindow, OnAirDisplay* programPanel,
                                                   OnAirItemSource* playlistPanel, PlaylistModel* playlistModel,
                                                   UserInfoCenter* userInfo, bool uhdOutput,
                                                   UvcSourceSessionManager* uvcSessions,
                                                   UvcAudioMappingStore* uvcAudioMappings, QObject* parent,
                                                   const DualDeckPlayerOptions* playerOptions)
    : ProgramPlayoutControl(parent),
      d(std::make_unique<Impl>(this, programWindow, programPanel, playlistPanel, playlistModel, userInfo, uhdOutput,
                               uvcSessions, uvcAudioMappings, playerOptions))
{
    // Created only once d exists, because it takes pointers to the player and the audio inside d.
    d->bgm = new BgmPlayoutController(&d->player, programPanel, playlistPanel, playlistModel, &d->audio, userInfo, this);
    d->connectEverything();
    d->connectDocumentSteps();
    d->crossfadeState.animation.setDuration(1000);
    d->crossfadeState.animation.setEasingCurve(QEasingCurve::Linear);
    d->ftb.setFtbLevel(0.0);
    if (d->programPanel)
        d->programPanel->setPlaybackState(false, false);
    d->dsk.updateDskReady();
    // Without an available player neither the clock nor the poll starts. The clock starts together
    // with the timer, so the first poll measures its elapsed time from here.
    if (d->player.isAvailable()) {
        d->onAirClock.start();
        d->pollTimer.start(Impl::kPollMs);
    }
}

// As a child of this object, bgm would otherwise be deleted by the QObject base, which runs after
// the members, d included, are destroyed.
ProgramPlayoutController::~ProgramPlayoutController()
{
    shutdown();
    // Before the player it points at goes with d.
    delete d->bgm;
}

// Wires every input of the controller: operations, panel, playlist selection, model, audio
// mappings, timers and crossfade. Panel, playlist, model and mapping store are optional, and each
// block is skipped when its object is null. The Qt connections use q as context, so they end with
// the controller.
void ProgramPlayoutController::Impl::connectEverything()
{
    ControllerOperations* operations = programPanel ? programPanel->operations() : nullptr;
    if (operations) {
        // A negative position is an invalid argument; a valid one that requestSeek refuses is
        // reported as rejected, so the caller can tell the two apart.
        operations->bind<qlonglong>(ControllerOperations::ProgramSeek, q,
                                    [this](qlonglong positionMs) -> ControllerOperations::Result {
                                        if (positionMs < 0)
                                            return {ControllerOperations::InvalidArguments};
                                        return {requestSeek(positionMs) ? ControllerOperations::Invoked
                                                                        : ControllerOperations::Rejected};
                                    });
        operations->bind<double>(ControllerOperations::ProgramPlaybackRate, q,
                                 [this](double rate) -> ControllerOperations::Result {
                                     // NaN and infinity stop here. Finite rates are passed on
                                     // without a range check.
                                     if (!std::isfinite(rate))
                                         return {ControllerOperations::InvalidArguments};
                                     setPlaybackRate(rate);
                                     return {ControllerOperations::Invoked};
                                 });
        // The panel's seek and rate requests go through the operations bound above instead of
        // calling requestSeek and setPlaybackRate directly, so they meet the same argument checks.
        // The lambdas hold the raw operations pointer, which must stay valid for as long as the
        // panel can send requests.
        OnAirDisplayRequests requests;
        requests.seek = [operations](qlonglong positionMs) {
            operations->invokeWith(ControllerOperations::ProgramSeek, positionMs);
        };
        requests.playbackRate = [operations](double rate) {
            operations->invokeWith(ControllerOperations::ProgramPlaybackRate, rate);
        };
        programPanel->connectRequests(q, requests);
    }
    if (playlistPanel) {
        // The macro side is told of the selection before the standby is matched to it.
        playlistPanel->connectSelectionChanged(q, [this] {
            selectionNotice();
            syncStandbyToSelection();
        });
        playlistPanel->connectSelectionChanged(q, [this] { dsk.updateDskReady(); });
    }
    if (playlistModel) {
        QObject::connect(playlistModel, &PlaylistModel::itemMediaAvailabilityChanged, q,
                         [this](qulonglong itemId, bool offline) { onItemAvailabilityChanged(itemId, offline); });
        QObject::connect(playlistModel, &PlaylistModel::itemSettingsChanged, q,
                         [this](qulonglong itemId, const PlaylistItemSettings&) {
                             onItemSettingsChanged(itemId);
                             wakePowerPointFor(itemId);
                         });
        // One lambda serves three signals with different parameters: Qt drops the trailing
        // arguments a functor does not take, so only the leading item id arrives.
        const auto wake = [this](qulonglong itemId) { wakePowerPointFor(itemId); };
        QObject::connect(playlistModel, &PlaylistModel::itemAdded, q, wake);
        QObject::connect(playlistModel, &PlaylistModel::itemChanged, q, wake);
        QObject::connect(playlistModel, &PlaylistModel::itemConversionStateChanged, q, wake);
        // The new item's id is the second argument here, so the shared lambda, which takes the
        // first, would look at the wrong item.
        QObject::connect(playlistModel, &PlaylistModel::itemCopiedToPlaylist, q,
                         [this](qulonglong, qulonglong copiedItemId, int, int) { wakePowerPointFor(copiedItemId); });
        // A reset names no item, so the whole model is searched.
        QObject::connect(playlistModel, &PlaylistModel::modelReset, q, [this] { wakePowerPointForAll(); });
        QObject::connect(playlistModel, &PlaylistModel::playlistModeChanged, q, [this] {
            syncStandbyToSelection();
            dsk.updateDskReady();
        });
    }
    if (uvcAudioMappings) {
        // The mapped audio device is part of what a deck is loaded with. A changed mapping
        // therefore matters to the standby only if the selected item is a live source on that same
        // device; other changes are ignored.
        QObject::connect(uvcAudioMappings, &UvcAudioMappingStore::mappingChanged, q,
                         [this](const QString& devicePath, const QString&) {
                             if (!playlistPanel)
                                 return;
                             const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
                             if (selected && sourceKind(*selected).playsLive()
                                 && selected->filePath == devicePath)
                                 syncStandbyToSelection();
                         });
    }
    QObject::connect(&pollTimer, &QTimer::timeout, q, [this] { pollPlayout(); });
    // Single shot, as each target is prepared once per scheduling. Qt's default coarse timer may
    // be off by about 5 percent, which is 50 ms on a 1000 ms wait, so a precise one is used.
    preparationTimer.setSingleShot(true);
    preparationTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&preparationTimer, &QTimer::timeout, q, [this] { prepareTargetOnTime(); });
    QObject::connect(&crossfadeState.animation, &QVariantAnimation::valueChanged, q,
                     [this](const QVariant& value) { crossfadeStep(value.toDouble()); });
    QObject::connect(&crossfadeState.animation, &QVariantAnimation::finished, q, [this] { crossfadeFinished(); });
}

namespace {

// An item still being converted does not count. When its conversion state changes,
// itemConversionStateChanged leads back here and it is judged again.
bool wantsWarmOffice(const PlaylistModel& model, const PlaylistItemRecord& item)
{
    return item.sourceType == PlaylistSourceType::PowerPoint && item.powerPointMode == PowerPointMode::Native
           && !model.isItemConverting(item.id);
}

} // namespace

// Model signals can still arrive after shutdown has begun, so the flag is tested before the worker
// is woken. An id the model has no item for is ignored.
void ProgramPlayoutController::Impl::wakePowerPointFor(quint64 itemId)
{
    if (shuttingDown || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> item = playlistModel->item(itemId);
    if (item && wantsWarmOffice(*playlistModel, *item))
        player.wakePowerPointWorker();
}

// Goes through the playlists row by row and stops at the first item that qualifies.
void ProgramPlayoutController::Impl::wakePowerPointForAll()
{
    if (shuttingDown || !playlistModel)
        return;
    for (const PlaylistRecord& playlist : playlistModel->playlists()) {
        const int count = playlistModel->itemCount(playlist.number);
        for (int row = 0; row < count; ++row) {
            const std::optional<PlaylistItemRecord> item = playlistModel->item(playlistModel->itemIdAt(playlist.number, row));
            if (item && wantsWarmOffice(*playlistModel, *item)) {
                player.wakePowerPointWorker(); // one wake warms the office for every item
                return;
            }
        }
    }
}

// Returns the milliseconds since the previous call and restarts the clock, so successive calls add
// up to the time passed: calls at 40 and 83 ms give 40 and 43. A clock that was never started
// gives 0 and is not started here.
qint64 takeElapsed(QElapsedTimer& clock)
{
    if (!clock.isValid())
        return 0;
    const qint64 elapsed = clock.restart();
    return elapsed < 1 ? 0 : elapsed;
}

// One tick of the playout. Cursors and players advance first, then the panel is refreshed from the
// new state, then the coming end is prepared, and only then is the player's event taken and the
// end of the item handled. The display and the preparation thus still see the item that was ON AIR
// when the tick began.
void ProgramPlayoutController::Impl::pollPlayout()
{
    // Every frame period while a repeat or a cued hand-over is due, so its TAKE follows the end at once.
    const int interval = onAirEndsInRepeat() || player.isStandbyCued() ? kRepeatPollMs : kPollMs;
    // Setting the interval of a running QTimer restarts its wait, so it is touched only when the
    // value differs.
    if (pollTimer.interval() != interval)
        pollTimer.setInterval(interval);
    const qint64 onAirElapsed = takeElapsed(onAirClock);
    // The cursor reports its end in a single step only. The result is OR-ed into the flag so that
    // a tick which returns early does not lose it; the flag stays set until the completion step at
    // the bottom clears it.
    onAirCursorFinished |= onAirCursor.advance(onAirElapsed);
    dsk.advanceCursor();
    player.poll();
    if (bgm)
        bgm->poll();
    trackStandbyPreparation();
    dsk.pollDsk();
    if (!programPanel)
        return;

    programPanel->setPlaybackState(hasBoundItem(), isOnAirPlaying());
    documents.refreshDocumentNavigation();
    const qint64 duration = onAirDurationMs();
    if (duration >= 0)
        programPanel->setSeekDuration(duration);
    // Only a File source with a known length of at least 1 ms writes its duration back to the
    // playlist item, so an unknown (-1) or zero duration never replaces the stored one.
    if (hasBoundItem()) {
        const std::optional<PlaylistItemRecord> record = boundRecord();
        if (playlistModel && duration >= 1 && record && sourceKind(*record).kind == SourceKind::File)
            playlistModel->setItemMediaDuration(record->id, duration);
    } else {
        programPanel->clearRemainingTotal();
    }
    refreshEndModeDisplay();
    // A live source has no timeline: a waiting seek and its echo are dropped, and -1 tells the
    // panel that there is no duration.
    if (onAirIsLiveSource()) {
        pendingSeekMs.reset();
        seekEcho = SeekEcho();
        programPanel->setSeekDuration(-1);
        programPanel->setRemainingTimeLive();
        refreshRemainingTotal(-1);
    }
    const qint64 end = effectiveEndMs(duration);
    // The waiting seek is applied before the position is read, since the countdown, fades and
    // preparation below all work from that reading.
    applyPendingSeek(end);
    const qint64 position = onAirPositionMs();
    // A repeat is prepared even while the end or the position is still unknown (negative), when
    // the block below is skipped.
    if (onAirEndsInRepeat())
        prepareAutomaticStandby(position, end);
    showPosition(position);
    if (hasBoundItem() && end >= 0 && position >= 0) {
        const qint64 inMs = onAirPlayback.boundSource()->inPointMs;
        // The countdown follows the seek bar, so the two agree on screen, while the fades and
        // preparation below use the real position. With in 2000 and end 10000, a bar at 1500
        // counts as 2000 and leaves 8000. Taking the smaller of in and end as lower bound matters
        // because std::clamp is undefined when its bounds are reversed: with in 2000 and end 1000
        // both bounds are 1000 and 0 remains.
        const qint64 shown = std::clamp(programPanel->seekBarPosition(), std::min(inMs, end), end);
        const qint64 remaining = end - shown;
        programPanel->setRemainingTime(remaining);
        refreshRemainingTotal(remaining);
        fades.startItemFadeOutNearEnd(position, end);
        prepareAutomaticStandby(position, end);
        cueContinuation(position, end);
        scheduleTargetPreparation(position, end);
    }

    QString message;
    bool programAudioOutput = false;
    const ProgramEvent event = player.takeProgramEvent(message, &programAudioOutput);
    // An error ends the tick: no delayed play, macro request or completion is handled after it.
    if (event == ProgramEvent::Error) {
        handlePlaybackError(message, programAudioOutput);
        return;
    }
    // Cleared before the call, so a request set again while playOnAir runs is kept for the next
    // tick.
    if (playWhenReady) {
        playWhenReady = false;
        playOnAir();
    }
    macro.checkMacroPlayRequest();
    // When the repeat lead has been dealt with here, the normal completion below must not run in
    // the same tick.
    if (checkRepeatLead(position, end))
        return;
    // Copied and cleared before the completion is handled, so one end is not handled twice and a
    // flag set during the handling survives.
    const bool cursorFinished = onAirCursorFinished;
    onAirCursorFinished = false;
    // While a cursor is valid it alone decides when the item ends, and an end of stream from the
    // player is ignored; a still image with a display time must last for that time.
    if (cursorFinished || (event == ProgramEvent::EndOfStream && !onAirCursor.isValid()))
        handleProgramCompletion(end);
}

// The duration, the position and the running state of the ON AIR item follow one rule: a valid
// cursor answers, otherwise the player does. Callers should use these three methods instead of
// asking the player, or a still image with a display time would show the wrong times.
qint64 ProgramPlayoutController::Impl::onAirDurationMs() const
{
    return onAirCursor.isValid() ? onAirCursor.end() : player.onAirDurationMs();
}

qint64 ProgramPlayoutController::Impl::onAirPositionMs() const
{
    return onAirCursor.isValid() ? onAirCursor.position() : player.onAirPositionMs();
}

bool ProgramPlayoutController::Impl::isOnAirPlaying() const
{
    return onAirCursor.isValid() ? onAirCursor.isRunning() : player.isOnAirSourceRunning();
}

// The point where the item ends: the earlier of its out point and the media duration. An out point
// of 8000 in a 10000 ms file gives 8000, and one of 12000 gives 10000. While the duration is
// unknown (-1) the out point is used alone; with no bound item or no out point the duration is
// returned as it is, so the result can be negative.
qint64 ProgramPlayoutController::Impl::effectiveEndMs(qint64 durationMs) const
{
    if (!hasBoundItem())
        return durationMs;
    const std::optional<qint64> out = onAirPlayback.boundSource()->outPointMs;
    if (!out)
        return durationMs;
    if (*out >= 0 && durationMs >= 0)
        return std::min(*out, durationMs);
    return *out;
}

// False also when the bound item is no longer in the model, so such an item is treated like a
// file.
bool ProgramPlayoutController::Impl::onAirIsLiveSource() const
{
    if (!hasBoundItem() || !playlistModel)
        return false;
    const std::optional<PlaylistItemRecord> record = playlistModel->item(boundItemId());
    return record && !sourceKind(*record).playsAsFile();
}

// Looked up afresh on each call, so it shows the item's current settings and is empty once the
// model no longer has it. The bound source used by effectiveEndMs is kept apart from this record.
std::optional<PlaylistItemRecord> ProgramPlayoutController::Impl::boundRecord() const
{
    if (!hasBoundItem() || !playlistModel)
        return std::nullopt;
    return playlistModel->item(boundItemId());
}

// Brings the panel's times up to date without waiting for the poll. Unlike the poll, it counts
// down from the playback position and not from the seek bar. Negative durations and positions are
// unknown and leave the display as it is.
void ProgramPlayoutController::Impl::refreshProgramTimes()
{
    if (!programPanel)
        return;
    if (onAirIsLiveSource()) {
        programPanel->setSeekDuration(-1);
        programPanel->setRemainingTimeLive();
        refreshRemainingTotal(-1);
        return;
    }
    const qint64 duration = onAirDurationMs();
    const qint64 position = onAirPositionMs();
    if (duration >= 0)
        programPanel->setSeekDuration(duration);
    if (position >= 0)
        programPanel->setSeekPosition(position);
    const qint64 end = effectiveEndMs(duration);
    if (hasBoundItem() && end >= 0 && position >= 0) {
        // The position can run past the end, for example 10050 against 10000, and the countdown
        // then shows 0.
        const qint64 remaining = std::max<qint64>(end - position, 0);
        programPanel->setRemainingTime(remaining);
        refreshRemainingTotal(remaining);
    }
}

// Estimates the time left from the ON AIR item onwards. Callers pass -1 for a live source, which
// counts as 0 ms left of the current item. The result is shown as infinite, as a number or, when
// the model cannot give one, not at all.
void ProgramPlayoutController::Impl::refreshRemainingTotal(qint64 remainingMs)
{
    if (!programPanel)
        return;
    if (!programPanel->isRemainingTotalMode() || !hasBoundItem() || !playlistModel) {
        programPanel->clearRemainingTotal();
        return;
    }
    CurrentPlaybackProgress progress;
    progress.remainingMs = std::max<qint64>(remainingMs, 0);
    // The estimate counts passes from 1, so a displayed count of 0 is raised to the first pass.
    progress.repeatPass = std::max(1, int(onAirPlayback.displayedRepeatCount()));
    progress.playbackRate = playbackRate;
    const RemainingTotalEstimate estimate = playlistModel->estimateRemainingTotal(boundItemId(), progress);
    if (estimate.infinite)
        programPanel->setRemainingTotalInfinite();
    else if (estimate.totalMs)
        programPanel->setRemainingTotal(*estimate.totalMs);
    else
        programPanel->clearRemainingTotal();
}

// Reads the item the model holds as ON AIR. Convertible kinds show no end mode. For the others the
// same repeat count goes to the playlist row and to the panel, so both show the same number.
void ProgramPlayoutController::Impl::refreshEndModeDisplay()
{
    if (!programPanel || !playlistModel)
        return;
    const quint64 onAir = modelOnAirItemId();
    const std::optional<PlaylistItemRecord> record = onAir ? playlistModel->item(onAir) : std::nullopt;
    if (!record || sourceKind(*record).convertible) {
        programPanel->clearEndMode();
        return;
    }
    const int count = onAirPlayback.displayedRepeatCount();
    playlistModel->setItemRepeatCounter(record->id, count);
    programPanel->setEndModeSettings(record->settings, count);
}

void ProgramPlayoutController::showProgramWarning(const QString& text)
{
    if (!d->userInfo)
        return;
    for (const char* key : kWarningKeys) {
        // The whole text must equal the translation in the current language. A match is stored by
        // its key; a text with details added matches none and is passed on as plain text.
        if (text == trId(key)) {
            d->userInfo->showWarning(QStringLiteral("PROGRAM"), TranslatableText(key), QString());
            return;
        }
    }
    d->userInfo->showWarningText(QStringLiteral("PROGRAM"), text, QString());
}

// The panel always gets the text, but the model keeps it only while an item is ON AIR, because the
// message belongs to that item.
void ProgramPlayoutController::Impl::reportOnAirError(const QString& text)
{
    if (programPanel)
        programPanel->showError(text);
    if (playlistModel && playlistModel->onAirItemId() != 0)
        playlistModel->setOnAirMessage(text);
}

void ProgramPlayoutController::Impl::clearOnAirError()
{
    if (programPanel)
        programPanel->clearError();
    // The model is written only if there is a message to remove, which spares it needless changes
    // when this is called often.
    if (playlistModel && playlistModel->onAirItemId() != 0 && !playlistModel->onAirMessage().isEmpty())
        playlistModel->setOnAirMessage(QString());
}

// Nothing is reported while suppressSelectionNotice is set. Otherwise a macro with a hold is told
// directly, and without a hold the signal carries the same text.
void ProgramPlayoutController::Impl::selectionNotice()
{
    if (suppressSelectionNotice)
        return;
    // The runner hears of the operator's selection even when nothing of it is pending.
    if (macro.hasMacroHold())
        macro.interveneMacro(QString::fromLatin1(kSelectionChanged));
    else
        emit q->macroIntervention(QString::fromLatin1(kSelectionChanged));
}

// May be called repeatedly: the teardown runs once, but the player's own shutdown is called each
// time. The flag is set first so that wake requests arriving during the teardown are refused. The
// timers stop next, so no poll or preparation can start halfway, and the player goes last because
// bgm, audio and dsk work on it.
void ProgramPlayoutController::Impl::shutdown()
{
    if (!shuttingDown) {
        shuttingDown = true;
        pollTimer.stop();
        preparationTimer.stop();
        ftb.stop();
        crossfadeState.animation.stop();
        fades.stop();
        documents.stopDocumentStepping();
        macro.releaseMacroStandbyReservation();
        conversion.cancelJob();
        if (bgm)
            bgm->shutdown();
        audio.setBgmActive(false);
        audio.setProgramActive(false);
        dsk.shutdown();
    }
    player.shutdown();
}

bool ProgramPlayoutController::isPlayerAvailable() const
{
    return d->player.isAvailable();
}

void ProgramPlayoutController::shutdown()
{
    d->shutdown();
}

// Meant to be asked repeatedly until it returns true; each call drives the player's shutdown again
// before looking at the result.
bool ProgramPlayoutController::isPlayerShutdownComplete()
{
    d->player.shutdown();
    return d->player.isShutdownComplete();
}

void ProgramPlayoutController::setAllowSameItemRetake(bool allow)
{
    // An unchanged value returns early, so the standby is not matched again for nothing. A real
    // change can alter whether the selected item may be loaded, so the standby is matched at once.
    if (d->allowSameItemRetake == allow)
        return;
    d->allowSameItemRetake = allow;
    d->syncStandbyToSelection();
}

// Only stored here; unlike the retake setting it does not touch the current standby.
void ProgramPlayoutController::setAutoSelectNextItemAfterOnAir(bool enabled)
{
    d->autoSelectNextItemAfterOnAir = enabled;
}

void ProgramPlayoutController::setBgmControlsVisible(bool visible)
{
    if (d->bgm)
        d->bgm->setControlsVisible(visible);
}

bool ProgramPlayoutController::isBgmActive() const
{
    return d->bgm && d->bgm->isBgmActive();
}

// 0 stands for no playlist when there is no BGM controller.
int ProgramPlayoutController::bgmPlaylistNumber() const
{
    return d->bgm ? d->bgm->currentPlaylistNumber() : 0;
}

BgmPlayoutController* ProgramPlayoutController::bgmForTesting() const
{
    return d->bgm;
}

void ProgramPlayoutController::setBackgroundColor(const QColor& color)
{
    d->player.setBackgroundColor(color);
}

QString ProgramPlayoutController::programAudioDeviceId() const
{
    return d->player.programAudioOutput().appliedDeviceId();
}

void ProgramPlayoutController::setProgramAudioDeviceId(const QString& id)
{
    d->player.setProgramAudioDeviceId(id);
}

bool ProgramPlayoutController::isProgramAudioOutputRunning() const
{
    return d->player.programAudioOutput().isRunning();
}

QString ProgramPlayoutController::programAudioOutputStatusKey() const
{
    return d->player.programAudioOutput().outputStatusKey();
}

QSize ProgramPlayoutController::outputFrameSize() const
{
    return d->player.outputFrameStats().size;
}

quint64 ProgramPlayoutController::presentedFrameCount() const
{
    return d->player.outputFrameStats().presentedFrames;
}

std::function<QImage()> ProgramPlayoutController::programFrameCapture() const
{
    return d->player.programFrameCapture();
}

bool ProgramPlayoutController::canDeleteItem(quint64 itemId)
{
    return d->canDeleteItem(itemId);
}

bool ProgramPlayoutController::releaseItemForDeletion(quint64 itemId)
{
    return d->releaseItemForDeletion(itemId);
}

bool ProgramPlayoutController::isFtbActive() const
{
    return d->ftb.isActive();
}

double ProgramPlayoutController::ftbLevel() const
{
    return d->ftb.level();
}

DualDeckPlayer* ProgramPlayoutController::playerForTesting() const
{
    return &d->player;
}

// Runs a whole tick at once. The elapsed time still comes from the real clock, so calling it
// quickly in a row does not move a cursor faster.
void ProgramPlayoutController::pollForTesting()
{
    d->pollPlayout();
}

// 1000 ms from construction until a crossfade sets its own duration.
int ProgramPlayoutController::crossfadeDurationMsForTesting() const
{
    return d->crossfadeState.animation.duration();
}

bool ProgramPlayoutController::isCrossfadeAnimationRunningForTesting() const
{
    return d->crossfadeState.animation.state() == QAbstractAnimation::Running;
}

void ProgramPlayoutController::clearOnAir()
{
    d->clearOnAir();
}

void ProgramPlayoutController::playOnAir()
{
    d->playOnAir();
}

void ProgramPlayoutController::pauseOnAir()
{
    d->pauseOnAir();
}

void ProgramPlayoutController::setPlaybackRate(double rate)
{
    d->setPlaybackRate(rate);
}

// Decides by isOnAirPlaying, which asks the cursor first, so a still image with a display time
// toggles correctly although the player has no running timeline for it.
void ProgramPlayoutController::togglePlayback()
{
    if (d->isOnAirPlaying())
        d->pauseOnAir();
    else
        d->playOnAir();
}

void ProgramPlayoutController::toggleFtb()
{
    d->ftb.toggleFtb();
}

void ProgramPlayoutController::takeSelectedPlaylistItemOnAir()
{
    d->takeSelected();
}

void ProgramPlayoutController::toggleDsk()
{
    d->dsk.toggleDsk();
}

void ProgramPlayoutController::playDsk()
{
    d->dsk.playDsk();
}

void ProgramPlayoutController::pauseDsk()
{
    d->dsk.pauseDsk();
}

double ProgramPlayoutController::dskLevelForTesting() const
{
    return d->dsk.dskLevel();
}

} // namespace kelmar
