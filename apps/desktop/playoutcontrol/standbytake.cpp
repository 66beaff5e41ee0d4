// The standby deck following the selection, its preparation into the CUE state, the TAKE with its
// crossfade, and the item fades that start with it.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>

#include <algorithm>

namespace kelmar {

namespace {

// The source kind's row decides, not the media type, so a still image or a document can count as a
// file here. The answer gates the second try after a failed preparation, the seek bar and the
// playback rate buttons.
bool isFileItem(const PlaylistItemRecord& item)
{
    return sourceKind(item).playsAsFile();
}

// Stills and documents may take long to prepare (a heavy page); a TAKE then waits without a
// picture change, so the operator is told.
bool toldWhileNotReady(const PlaylistItemRecord& item)
{
    return item.mediaType == PlaylistMediaType::StillImage || sourceKind(item).convertible;
}

} // namespace

// An out point counts only when it lies after a non-negative in point: in 2000 and out 5000 gives
// 5000, while in 3000 and out 3000 gives nothing, and the still then has no display end.
std::optional<qint64> stillDisplayEnd(const PlaylistItemRecord& item)
{
    const PlaylistItemSettings& s = item.settings;
    if (item.mediaType == PlaylistMediaType::StillImage && s.inPointMs >= 0 && s.outPointMs
        && *s.outPointMs > s.inPointMs)
        return s.outPointMs;
    return std::nullopt;
}

// Builds the description that is compared with the loaded standby before a TAKE. An edit that
// changes one of the compared values therefore makes the prepared deck stale, and it has to be
// loaded again.
StandbySource ProgramPlayoutController::Impl::standbySourceFor(const PlaylistItemRecord& item) const
{
    StandbySource source;
    source.itemId = item.id;
    source.path = item.filePath;
    source.displayName = item.displayName;
    source.sourceType = playlistEnumValue(item.sourceType);
    // The order matters: the form of the path is tested first, and the camera mapping is asked
    // only when no URI form matched. Network and DeckLink inputs name their own path as the audio
    // input.
    if (isLiveAudioUri(item.filePath))
        source.audioInput = liveAudioDeviceIdFromUri(item.filePath);
    else if (isNetworkVideoUri(item.filePath) || isDeckLinkUri(item.filePath))
        source.audioInput = item.filePath;
    else if (sourceKind(item).kind == SourceKind::Camera && uvcAudioMappings)
        source.audioInput = uvcAudioMappings->audioDeviceId(item.filePath);
    // A timed still is prepared from 0 whatever its in point: in 2000 and out 5000 becomes 0 to
    // 5000.
    if (const std::optional<qint64> end = stillDisplayEnd(item)) {
        source.inMs = 0;
        source.outMs = end;
    } else {
        source.inMs = item.settings.inPointMs;
        source.outMs = item.settings.outPointMs;
    }
    // Preparation is at normal speed; takeItemOnAir() resets playbackRate to 1.0 to agree with it.
    source.rate = 1.0;
    return source;
}

// Does nothing while an automatic plan has a target or a macro holds the standby, so a change of
// selection cannot take the deck from them. Otherwise a selection that may not be cued yields an
// empty request, which clears the standby.
void ProgramPlayoutController::Impl::syncStandbyToSelection()
{
    if (!playlistPanel || !playlistModel || programPlan.targetItemId || macro.reservedSource())
        return;
    const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
    std::optional<StandbySource> wanted;
    if (selected && !playlistModel->isItemConverting(selected->id) && !playlistModel->isItemOffline(selected->id)
        && playlistModel->playlistMode(selected->playlistNumber) != PlaylistMode::Bgm
        && (allowSameItemRetake || selected->id != playlistModel->onAirItemId()))
        wanted = standbySourceFor(*selected);
    requestStandby(wanted, false);
}

// Single entry for changing the standby. A request for the source already loaded keeps the deck as
// it is; another one is recorded in pendingStandby and applied now, or after the running
// crossfade. A waiting TAKE survives only if the new request is for the same item.
void ProgramPlayoutController::Impl::requestStandby(const std::optional<StandbySource>& wanted, bool force)
{
    if (!playlistModel)
        return;
    if (conversion.heldForConversion(wanted)) {
        // A PowerPoint conversion runs: the item waits, and so does nothing for it.
        if (pendingTakeItemId && *pendingTakeItemId == wanted->itemId)
            pendingTakeItemId.reset();
        return;
    }
    // A request for the very source the macro reserved leaves its hold in place; a different or
    // empty one ends it.
    if (macro.reservedSource() && !(wanted && *wanted == *macro.reservedSource()))
        macro.interveneMacro(QStringLiteral("The macro standby reservation was replaced."));
    if (wanted && standby && *wanted == *standby) {
        // force matters only after a failure: it lets the same source be loaded again. Without it
        // a repeated selection of a failed item does not restart its preparation.
        if (!(force && player.state() == DeckStatus::Failed)) {
            pendingStandby.reset();
            // A different request was queued during a crossfade and is now withdrawn. Its cue
            // state may already be in the model, so standbyState goes back to Idle:
            // trackStandbyPreparation() then sees a difference from the player's state and writes
            // the cue of the loaded item again.
            if (standbyApplyPending) {
                standbyState = DeckStatus::Idle;
                standbyApplyPending = false;
            }
            if (pendingTakeItemId && *pendingTakeItemId != wanted->itemId)
                pendingTakeItemId.reset();
            return;
        }
    }
    pendingStandby = wanted;
    if (!pendingStandby || (pendingTakeItemId && *pendingTakeItemId != pendingStandby->itemId))
        pendingTakeItemId.reset();
    standbyApplyPending = true;
    // During a crossfade the standby is not released; only the cue display changes.
    // standbyApplyPending stays set, and trackStandbyPreparation() applies the request once the
    // crossfade is over.
    if (player.isCrossfading()) {
        if (pendingStandby)
            playlistModel->setCueItem(pendingStandby->itemId, PlaylistCueState::Requested, QString());
        else
            playlistModel->clearCueItem();
        return;
    }
    applyPendingStandby();
}

// Empties the standby deck, then loads pendingStandby if there is one. The pending flag is cleared
// first, so a failed release is not tried again until a new request comes.
void ProgramPlayoutController::Impl::applyPendingStandby()
{
    standbyApplyPending = false;
    if (!player.releaseStandby()) {
        pendingTakeItemId.reset();
        standbyState = DeckStatus::Failed;
        // The failure is shown on the item still held by the deck, or on the requested one when
        // none was loaded; 0 means there is no row to mark.
        const quint64 item = standby ? standby->itemId : (pendingStandby ? pendingStandby->itemId : 0);
        if (playlistModel && item)
            playlistModel->setCueItem(item, PlaylistCueState::Failed, player.lastError());
        return;
    }
    standby.reset();
    standbyState = DeckStatus::Idle;
    if (!playlistModel)
        return;
    if (!pendingStandby) {
        playlistModel->clearCueItem();
        return;
    }
    // Checked again here because a TAKE may have changed the ON AIR item since the request. A plan
    // target is exempt: REPEAT needs the ON AIR item itself on the standby deck.
    if (!allowSameItemRetake && pendingStandby->itemId == playlistModel->onAirItemId()
        && !isPlanTarget(*pendingStandby)) {
        pendingStandby.reset();
        playlistModel->clearCueItem();
        return;
    }
    playlistModel->setCueItem(pendingStandby->itemId, PlaylistCueState::Requested, QString());
    loadPendingStandby();
}

// The item and its exact source must both match the plan, so a target whose settings changed after
// planning no longer counts. REPEAT qualifies only while the ON AIR item still ends in it.
bool ProgramPlayoutController::Impl::isPlanTarget(const StandbySource& source) const
{
    if (!programPlan.planned || !programPlan.targetItemId || *programPlan.targetItemId != source.itemId
        || !programPlan.targetSource || !(*programPlan.targetSource == source) || !programPlan.endAction)
        return false;
    const PlaylistEndMode action = *programPlan.endAction;
    return action == PlaylistEndMode::Next || action == PlaylistEndMode::Goto
           || (action == PlaylistEndMode::Repeat && onAirEndsInRepeat());
}

// Expects a released standby deck. Each refusal marks the cue as failed and drops the waiting
// TAKE, which would otherwise wait for a preparation that never began.
void ProgramPlayoutController::Impl::loadPendingStandby()
{
    if (!pendingStandby || !playlistModel)
        return;
    // A copy, so the steps below work on the same values whatever happens to pendingStandby
    // meanwhile.
    const StandbySource source = *pendingStandby;
    const SourceKindRow& kind = sourceKind(PlaylistSourceType(source.sourceType));
    // Only file sources are refused for being offline at this point; a live source goes on to the
    // player, and its failure is handled in trackStandbyPreparation().
    if (kind.playsAsFile() && playlistModel->isItemOffline(source.itemId)) {
        pendingTakeItemId.reset();
        playlistModel->setCueItem(source.itemId, PlaylistCueState::Failed,
                                  QStringLiteral("The registered file could not be found.\n") + source.path);
        return;
    }
    if (kind.deck == SourceDeck::None) {
        pendingTakeItemId.reset();
        playlistModel->setCueItem(source.itemId, PlaylistCueState::Failed,
                                  QStringLiteral("This input type is not yet supported for ON AIR playout."));
        return;
    }
    DeckSource deck;
    deck.kind = kind.deck;
    deck.path = source.path;
    deck.secondText = source.audioInput;
    deck.inMs = source.inMs;
    // -1 tells the deck that there is no out point.
    deck.outMs = source.outMs.value_or(-1);
    deck.rate = source.rate;
    // Success means only that loading began. Ready or Failed is picked up later from the player's
    // state by trackStandbyPreparation().
    if (player.loadStandby(deck)) {
        standby = source;
        standbyState = DeckStatus::Preparing;
        playlistModel->setCueItem(source.itemId, PlaylistCueState::Loading, QString());
    } else {
        pendingTakeItemId.reset();
        playlistModel->setCueItem(source.itemId, PlaylistCueState::Failed, player.lastError());
    }
}

// Applies a request left over from a crossfade, then compares the player's state with standbyState
// and acts once per change. Readiness can start an armed End Mode transition or a waiting TAKE;
// the macro reservation is looked at last.
void ProgramPlayoutController::Impl::trackStandbyPreparation()
{
    if (standbyApplyPending) {
        if (player.isCrossfading())
            return;
        applyPendingStandby();
    }
    const DeckStatus state = player.state();
    if (standby && playlistModel && state != standbyState) {
        standbyState = state;
        // Copied because a TAKE resets standby while this block still needs the item.
        const StandbySource loaded = *standby;
        if (state == DeckStatus::Ready) {
            playlistModel->setCueItem(loaded.itemId, PlaylistCueState::Ready, QString());
            // An armed plan goes before a waiting TAKE, so one Ready state cannot put two items ON
            // AIR.
            if (programPlan.armed && programPlan.targetItemId && *programPlan.targetItemId == loaded.itemId) {
                runAutoTransition();
                return;
            }
            if (pendingTakeItemId && *pendingTakeItemId == loaded.itemId && playlistPanel) {
                const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
                // The TAKE goes through only if the item is still selected with the settings that
                // were prepared. After an edit, the reload for the same item keeps
                // pendingTakeItemId, and the TAKE follows when that one is ready.
                if (selected && selected->id == loaded.itemId && standbySourceFor(*selected) == loaded)
                    takeStandbyNow(*selected);
            }
        } else if (state == DeckStatus::Failed) {
            if (player.isStandbyMediaOffline())
                playlistModel->markMediaOffline(loaded.itemId);
            // Marking the media offline may have cleared or replaced the standby; the error then
            // no longer belongs to what is loaded.
            if (!standby || standby->itemId != loaded.itemId)
                return;
            const QString error = player.lastError();
            // Live inputs other than live audio report through their source session instead of a
            // PROGRAM warning, and the waiting TAKE is dropped.
            if (sourceKind(PlaylistSourceType(loaded.sourceType)).playsLive() && !isLiveAudioUri(loaded.path)
                && uvcSessions) {
                uvcSessions->reportSourceError(loaded.path, error);
                // The row says it failed too, rather than preparing for ever.
                playlistModel->setCueItem(loaded.itemId, PlaylistCueState::Failed, error);
                pendingTakeItemId.reset();
                return;
            }
            playlistModel->setCueItem(loaded.itemId, PlaylistCueState::Failed, error);
            // The operator's TAKE waited for this preparation: tell why it did not happen.
            if (pendingTakeItemId && *pendingTakeItemId == loaded.itemId)
                q->showProgramWarning(error);
            pendingTakeItemId.reset();
            // The armed transition runs on failure too, as no Ready state will follow to start it.
            if (programPlan.armed && programPlan.targetItemId && *programPlan.targetItemId == loaded.itemId) {
                runAutoTransition();
                return;
            }
        } else if (state == DeckStatus::Preparing) {
            playlistModel->setCueItem(loaded.itemId, PlaylistCueState::Loading, QString());
        }
    }
    macro.processMacroReservation();
}

// The operator's TAKE. A ready standby goes ON AIR at once; one still preparing or queued behind a
// crossfade is remembered in pendingTakeItemId for trackStandbyPreparation(); a refusal forgets
// any earlier waiting TAKE in most branches.
void ProgramPlayoutController::Impl::takeSelected()
{
    // Done before the checks, so a TAKE that is then refused has still ended the macro's hold.
    macro.interveneMacro(QStringLiteral("Manual ON AIR replaced the macro standby reservation."));
    if (!playlistPanel || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> selected = playlistPanel->selectedItem();
    if (!selected || selected->id == 0 || selected->filePath.isEmpty()) {
        q->showProgramWarning(trId("program.warning.select_on_air_item"));
        return;
    }
    if (playlistModel->playlistMode(selected->playlistNumber) == PlaylistMode::Bgm) {
        pendingTakeItemId.reset();
        q->showProgramWarning(trId("program.warning.bgm_mode_on_air"));
        return;
    }
    if (!playlistPanel->allowItemAction(selected->id, PlaylistItemAction::OnAir)) {
        pendingTakeItemId.reset();
        return;
    }
    if (!allowSameItemRetake && selected->id == playlistModel->onAirItemId()) {
        pendingTakeItemId.reset();
        return;
    }
    // Must come before syncStandbyToSelection(), which does nothing while the plan has a target.
    if (programPlan.targetItemId)
        cancelAutomaticPlan(false);
    const StandbySource wanted = standbySourceFor(*selected);
    const bool holds = standby && *standby == wanted;
    // A failed preparation is tried once more; the operator hears that it failed, not a promise.
    QString earlierFailure;
    // The error is read before the reload, which may replace it; it goes into the retry message
    // below.
    if (holds && player.state() == DeckStatus::Failed && isFileItem(*selected)) {
        earlierFailure = player.lastError();
        requestStandby(wanted, true);
    } else if (!holds) {
        syncStandbyToSelection();
    }

    // Looks at the standby afresh, since the request above may have loaded, queued or refused the
    // item.
    if (standby && *standby == wanted) {
        const DeckStatus state = player.state();
        if (state == DeckStatus::Ready) {
            takeStandbyNow(*selected);
        } else if (state == DeckStatus::Failed) {
            pendingTakeItemId.reset();
            q->showProgramWarning(player.lastError());
        } else {
            pendingTakeItemId = selected->id;
            if (toldWhileNotReady(*selected))
                q->showProgramWarning(earlierFailure.isEmpty()
                                          ? trId("program.warning.standby_not_ready")
                                          : fillPlaceholders(trId("program.warning.standby_failed_retrying"),
                                                             {earlierFailure}));
        }
    } else if (standbyApplyPending && pendingStandby && *pendingStandby == wanted) {
        // The request waits behind a running crossfade. The TAKE is kept and happens after that
        // crossfade, once the item has been prepared.
        pendingTakeItemId = selected->id;
        if (toldWhileNotReady(*selected))
            q->showProgramWarning(trId("program.warning.standby_not_ready"));
    } else {
        pendingTakeItemId.reset();
        // An offline item is not prepared, so nothing goes ON AIR: say why, as its cue does.
        if (playlistModel->isItemOffline(selected->id)) {
            // The cue's own message is used only when the cue belongs to this item and carries a
            // failure text; it can be more exact than the general ones.
            const bool cueSays = playlistModel->cueItemId() == selected->id && playlistModel->cueState() == PlaylistCueState::Failed
                && !playlistModel->cueMessage().isEmpty();
            q->showProgramWarning(cueSays ? playlistModel->cueMessage()
                                  : sourceKind(*selected).offline == SourceOffline::InputReport
                                      ? trId("program.warning.media_offline_device")
                                      : QStringLiteral("The registered file could not be found.\n") + selected->filePath);
        }
    }
}

// Takes the item with the playlist panel's crossfade settings. Without a panel no crossfade is
// asked for, and 1000 ms merely fills the argument.
bool ProgramPlayoutController::Impl::takeStandbyNow(const PlaylistItemRecord& item)
{
    const bool crossfade = playlistPanel && playlistPanel->isCrossfadeEnabled();
    const qint64 ms = playlistPanel ? playlistPanel->crossfadeDurationMs() : 1000;
    return takeItemOnAir(item, crossfade, ms);
}

// Ends the player's side only; the item levels in the playlist are settled by completeCrossfade(),
// which the callers here run next.
void ProgramPlayoutController::Impl::finishCrossfadeAtOnce()
{
    if (player.isCrossfading())
        player.setCrossfadeProgress(1.f);
}

// Switches the prepared standby ON AIR. All refusals come before the decks switch and return
// false; after takeStandby() succeeds the result is true, even if playback then fails to start,
// because the item is already on screen.
bool ProgramPlayoutController::Impl::takeItemOnAir(const PlaylistItemRecord& item, bool crossfade, qint64 crossfadeMs)
{
    if (!programPanel || !playlistModel)
        return false;
    if (sourceKind(item).offline == SourceOffline::InputReport && playlistModel->isItemOffline(item.id)) {
        pendingTakeItemId.reset();
        return false;
    }
    if (playlistModel->playlistMode(item.playlistNumber) == PlaylistMode::Bgm) {
        pendingTakeItemId.reset();
        q->showProgramWarning(trId("program.warning.bgm_mode_on_air"));
        return false;
    }
    // Settings edited after the preparation make the sources differ; taking the deck anyway would
    // play the old in and out points.
    if (!standby || !(*standby == standbySourceFor(item))) {
        q->showProgramWarning(trId("program.warning.take_cue_failed"));
        pendingTakeItemId.reset();
        return false;
    }
    // The item is bound and started before the decks switch, so a refusal here leaves the item on
    // screen, the model and the switcher all on the previous item.
    PlaylistItemPlayback incoming(playlistModel);
    if (!incoming.setItem(item.id)) {
        q->showProgramWarning(trId("program.warning.retrieve_on_air_item"));
        pendingTakeItemId.reset();
        return false;
    }
    const std::optional<PlaylistStartMode> startMode = incoming.start();
    if (!startMode || !incoming.boundSource()) {
        q->showProgramWarning(trId("program.warning.retrieve_on_air_latest"));
        pendingTakeItemId.reset();
        return false;
    }

    // Both values are read now because setOnAirItem() and fades.showFrom() overwrite them below,
    // and the crossfade needs them for the outgoing row.
    const quint64 previousOnAir = playlistModel->onAirItemId();
    const double outgoing = fades.level();
    const double initialLevel = item.settings.fadeIn.enabled ? 0.0 : 1.0;
    // Delay and equalizer are set while the item is still on standby, so that they hold from the
    // switch on. Settings are in tenths of a dB: 35 becomes 3.5 dB.
    player.setStandbyItemDelayFrames(item.settings.nominalAudioDelayFrames);
    player.setStandbyItemEq(item.settings.nominalEqLowTenthsDb / 10.0, item.settings.nominalEqMidTenthsDb / 10.0,
                            item.settings.nominalEqHighTenthsDb / 10.0);
    if (!player.takeStandby(crossfade, float(initialLevel))) {
        q->showProgramWarning(trId("program.warning.take_cue_failed"));
        pendingTakeItemId.reset();
        return false;
    }
    documents.stopDocumentStepping();
    onAirPlayback = incoming;

    playWhenReady = false;
    onAirCursor.arm(item.settings.inPointMs, stillDisplayEnd(item), *startMode == PlaylistStartMode::Play);
    onAirClock.restart();
    onAirCursorFinished = false;

    programPanel->setItemFaderLevel(item.settings.nominalVolumeTenthsDb);
    programPanel->setItemDelayFrames(item.settings.nominalAudioDelayFrames);
    programPanel->setItemEq({item.settings.nominalEqLowTenthsDb, item.settings.nominalEqMidTenthsDb,
                             item.settings.nominalEqHighTenthsDb});
    const PlaylistItemPlayback::BoundSource* bound = onAirPlayback.boundSource();
    if (isFileItem(item))
        programPanel->setOnAirFile(QFileInfo(bound->filePath).fileName(), QFileInfo(bound->filePath).absoluteFilePath());
    else
        programPanel->setOnAirFile(item.displayName, item.filePath);
    playbackRate = 1.0;
    programPanel->setPlaybackRate(1.0);
    programPanel->setPlaybackRateButtonsEnabled(
        isFileItem(item)
        && (item.mediaType == PlaylistMediaType::Unknown || item.mediaType == PlaylistMediaType::Video
            || item.mediaType == PlaylistMediaType::Audio));
    if (isFileItem(item)) {
        programPanel->setSeekDuration(onAirDurationMs());
        programPanel->setSeekPosition(bound->inPointMs);
        programPanel->setSeekMarkers(bound->inPointMs, bound->outPointMs);
        // In 2000 and out 8000 shows 6000 ms remaining; without an out point 0 stands until the
        // times are refreshed.
        programPanel->setRemainingTime(bound->outPointMs ? *bound->outPointMs - bound->inPointMs : 0);
    } else {
        programPanel->setSeekDuration(-1);
        programPanel->setSeekPosition(0);
        programPanel->clearSeekMarkers();
        programPanel->setRemainingTimeLive();
    }

    // The standby has become the ON AIR deck, so its bookkeeping is emptied before the model and
    // onAirChanged announce the item. Code reacting to them finds no standby, queued request or
    // waiting TAKE from before.
    pendingStandby.reset();
    standby.reset();
    standbyApplyPending = false;
    pendingTakeItemId.reset();
    standbyState = DeckStatus::Idle;
    playlistModel->clearCueItem();
    playlistModel->setOnAirItem(item.id);
    emit q->onAirChanged(true);
    refreshEndModeDisplay();

    // Outgoing levels are tracked only between two different items. A retake of the same item has
    // a single playlist row, which cannot show a falling and a rising level at once.
    if (player.isCrossfading() && previousOnAir != item.id && previousOnAir != 0) {
        crossfadeState.outgoingItemId = previousOnAir;
        crossfadeState.progress = 0.0;
        crossfadeState.outgoingLevel = outgoing;
    } else {
        crossfadeState.outgoingItemId = 0;
        crossfadeState.progress = 1.0;
        crossfadeState.outgoingLevel = 0.0;
    }
    fades.showFrom(initialLevel);

    // An item with a valid cursor is not started on the player here. Of the others, a file starts
    // only in start mode Play, while a non-file source starts in either case.
    const bool toStart = !onAirCursor.isValid() && (!isFileItem(item) || *startMode == PlaylistStartMode::Play);
    const bool started = toStart && player.playOnAir();
    if (toStart && !started) {
        // Playback did not start, but the decks have switched: the crossfade is cut short and the
        // item is marked ended, with program audio inactive, rather than going back to the
        // previous item.
        finishCrossfadeAtOnce();
        completeCrossfade();
        onAirPlayback.markEnded();
        audio.setProgramActive(false);
        const QString text = trId("program.warning.start_play_failed");
        reportOnAirError(text);
        q->showProgramWarning(text);
    } else {
        audio.setProgramActive(started && player.onAirHasAudio());
        clearOnAirError();
        startCrossfadeAnimation(crossfadeMs);
        fades.startItemFadeIn(item.settings);
    }
    programPanel->setPlaybackState(true, isOnAirPlaying());
    // The plan was made for the previous item's end, so it goes once the new item is ON AIR.
    programPlan.reset();
    return true;
}

// Starts two runs of the same clamped length: the animation drives the playlist levels through
// crossfadeStep(), and the player runs the picture.
void ProgramPlayoutController::Impl::startCrossfadeAnimation(qint64 ms)
{
    if (!player.isCrossfading())
        return;
    restartAnimation(crossfadeState.animation, 0.0f, 1.0f, int(clampFadeMs(ms)));
    // The picture keeps its own time, so a busy main thread neither holds it back nor cuts it short.
    player.runCrossfade(int(clampFadeMs(ms)));
}

void ProgramPlayoutController::Impl::crossfadeStep(double value)
{
    crossfadeState.progress = std::clamp(value, 0.0, 1.0);
    applyOnAirLevels(fades.level());
    if (!player.setCrossfadeProgress(float(crossfadeState.progress))) {
        // stop() does not make a QVariantAnimation emit finished(), so the crossfade is completed
        // by hand when the player no longer accepts progress.
        crossfadeState.animation.stop();
        completeCrossfade();
    }
}

void ProgramPlayoutController::Impl::crossfadeFinished()
{
    finishCrossfadeAtOnce();
    completeCrossfade();
}

// The outgoing row is set to 0 before its id is cleared, or it would keep its last level. With no
// crossfade running this only applies the current item fade again.
void ProgramPlayoutController::Impl::completeCrossfade()
{
    if (playlistPanel && crossfadeState.outgoingItemId != 0)
        playlistPanel->setItemOnAirLevel(crossfadeState.outgoingItemId, 0.0);
    crossfadeState.progress = 1.0;
    crossfadeState.outgoingItemId = 0;
    crossfadeState.outgoingLevel = 0.0;
    applyOnAirLevels(fades.level());
}

// level is the ON AIR item's own fade level. With progress 0.25, an outgoing level of 0.8 and
// level 0.4, the outgoing row shows 0.75 × 0.8 = 0.6 and the incoming one 0.4 × 0.25 = 0.1.
void ProgramPlayoutController::Impl::applyOnAirLevels(double level)
{
    if (!playlistPanel || !playlistModel)
        return;
    if (crossfadeState.outgoingItemId != 0) {
        playlistPanel->setItemOnAirLevel(crossfadeState.outgoingItemId,
                                         (1.0 - crossfadeState.progress) * crossfadeState.outgoingLevel);
        level *= crossfadeState.progress;
    }
    if (const quint64 onAir = playlistModel->onAirItemId())
        playlistPanel->setItemOnAirLevel(onAir, level);
}

void ProgramPlayoutController::Impl::autoSelectNextAfterOnAir(quint64 itemId)
{
    if (!autoSelectNextItemAfterOnAir || !playlistPanel || itemId == 0)
        return;
    GuardedInterface<OnAirItemSource> panel = playlistPanel;
    // Deferred to the event loop, so the selection moves after the current TAKE has finished its
    // changes. With q as context the call is dropped if the controller goes first, and the guarded
    // panel is tested again inside.
    QTimer::singleShot(0, q, [this, panel, itemId] {
        if (!panel)
            return;
        // The earlier value is restored rather than false, so an enclosing suppression stays in
        // force.
        const bool previous = suppressSelectionNotice;
        suppressSelectionNotice = true;
        panel->selectNextPlayableItem(itemId);
        suppressSelectionNotice = previous;
    });
}

// Macro and DSK hear of the change for every kind of item; the rest concerns live sources only. A
// lost input is removed from each role it may have: ON AIR, outgoing side of a crossfade, plan
// target, standby and waiting TAKE.
void ProgramPlayoutController::Impl::onItemAvailabilityChanged(quint64 itemId, bool offline)
{
    if (shuttingDown)
        return;
    if (offline)
        macro.onMacroItemChanged(itemId, true);
    dsk.updateDskReady();
    if (!playlistModel)
        return;
    const std::optional<PlaylistItemRecord> record = playlistModel->item(itemId);
    if (!record || !sourceKind(*record).playsLive())
        return;
    // An input that came back is prepared again if it is the selected item.
    if (!offline) {
        if (playlistPanel && playlistPanel->selectedItemId() == itemId)
            syncStandbyToSelection();
        return;
    }
    if (playlistModel->onAirItemId() == itemId) {
        clearOnAir();
        return;
    }
    if (crossfadeState.outgoingItemId == itemId && player.isCrossfading()) {
        crossfadeState.animation.stop();
        player.setCrossfadeProgress(1.f);
        completeCrossfade();
    }
    // The plan goes before the standby is emptied, so no plan is left pointing at a deck without
    // its target.
    if (programPlan.targetItemId && *programPlan.targetItemId == itemId)
        cancelAutomaticPlan(false);
    if ((standby && standby->itemId == itemId) || (pendingStandby && pendingStandby->itemId == itemId))
        requestStandby(std::nullopt, false);
    if (pendingTakeItemId && *pendingTakeItemId == itemId)
        pendingTakeItemId.reset();
}

// An edit that changes the selected item's source leads to a new load; if the source stays equal,
// requestStandby() keeps the prepared deck.
void ProgramPlayoutController::Impl::onItemSettingsChanged(quint64 itemId)
{
    macro.onMacroItemChanged(itemId, false);
    if (playlistPanel && playlistPanel->selectedItemId() == itemId)
        syncStandbyToSelection();
}

} // namespace kelmar
