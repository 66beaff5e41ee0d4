// What happens at the end of the ON AIR item: the NEXT, GOTO and REPEAT continuations prepared on
// the standby deck ahead of the end, STOP and PAUSE, and the item's fade-out near the end.

#include "playoutcontrol/programplayoutcontroller_p.h"
#include "runtime/uilanguage.h"

#include "playlist/sourcekinds.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

// Carries the ON AIR item across its end by way of a plan kept in programPlan.
// prepareAutomaticStandby picks the target and requests it on the standby deck, and
// cueContinuation may let it start on the pipeline clock. At the end handleProgramCompletion arms
// the plan for NEXT, GOTO or a file's REPEAT; checkRepeatLead arms a crossfaded repeat earlier.
// runAutoTransition then takes the target once the deck is ready, and can be called again until it
// is. The plan and the standby must hold the same source before a take, and a failed transition
// ends in failAutomaticEndMode, which drops the plan.
bool isNextOrGoto(PlaylistEndMode mode)
{
    return mode == PlaylistEndMode::Next || mode == PlaylistEndMode::Goto;
}

// The item fader's gain at a nominal level in tenths of a dB (its lowest step is silence).
double faderGainOf(int tenthsDb)
{
    // The stored level is in tenths of a dB, so dividing by 200 gives the amplitude exponent: -200
    // is -20 dB and yields 10^-1 = 0.1. At -960 and below the result is exactly 0, which the power
    // alone would never reach.
    return tenthsDb <= -960 ? 0.0 : std::pow(10.0, tenthsDb / 200.0);
}

} // namespace

// Tells a repeat that runs through the standby deck from the others: the item must play as a file
// and its next end action must be REPEAT. A repeating source that is no file gets false here and
// is restarted in place by handleProgramCompletion.
bool ProgramPlayoutController::Impl::onAirEndsInRepeat() const
{
    const std::optional<PlaylistItemRecord> record = boundRecord();
    if (!record || !sourceKind(*record).playsAsFile())
        return false;
    const std::optional<PlaylistEndMode> action = onAirPlayback.endAction();
    return action && *action == PlaylistEndMode::Repeat;
}

// How long before the end a repeat with an end crossfade has to start, in playing time rather than
// media time; 0 means no early start.
qint64 ProgramPlayoutController::Impl::endCrossfadeLeadMs(qint64 endMs) const
{
    const std::optional<PlaylistItemRecord> record = boundRecord();
    if (!record || !sourceKind(*record).playsAsFile() || record->mediaType == PlaylistMediaType::Audio
        || !record->settings.endCrossfade.enabled)
        return 0;
    const qint64 inMs = onAirPlayback.boundSource()->inPointMs;
    // Keeps the division below from meeting a zero, negative or non-finite rate, and an end at or
    // before the in point from giving a negative lead.
    if (endMs <= inMs || !std::isfinite(playbackRate) || playbackRate <= 0)
        return 0;
    // The lead may use at most half of the playing time, so the fades at the two ends of one round
    // cannot overlap. In 0, end 10000 at rate 2 plays for 5000 ms, so a 4000 ms crossfade is cut
    // to 2500.
    const double half = double(endMs - inMs) / playbackRate * 0.5;
    const qint64 lead = std::min<qint64>(clampFadeMs(record->settings.endCrossfade.durationMs), qint64(half));
    // Leads under 100 ms count as none: in 0, end 300 at rate 2 leaves a half of 75 ms, and the
    // repeat becomes a cut.
    return lead < 100 ? 0 : lead;
}

// Safe to call on each poll: it builds the plan once and rebuilds it when the end action or the
// target's source changes. True means that the plan stands, not that the deck is ready. A plan
// without a target also counts as planned, so callers still check targetItemId.
bool ProgramPlayoutController::Impl::prepareAutomaticStandby(qint64 positionMs, qint64 endMs)
{
    const bool repeat = onAirEndsInRepeat();
    if (!playlistModel)
        return false;
    // The position counts only while a NEXT or GOTO is still ahead. A repeat is prepared at any
    // position, and an armed plan has already reached its end, which is why runAutoTransition can
    // pass 0 for both values.
    if (!repeat && !programPlan.armed && (positionMs < 0 || positionMs > endMs))
        return false;
    const std::optional<PlaylistItemRecord> current = boundRecord();
    std::optional<PlaylistEndMode> endAction = onAirPlayback.endAction();
    // Once the end has been reached, onAirPlayback may have no end action left to give; the armed
    // plan then goes on with the action it recorded.
    if (!endAction && programPlan.armed)
        endAction = programPlan.endAction;
    if (!current || !endAction || (!isNextOrGoto(*endAction) && !repeat)) {
        // The item no longer continues by itself, for example after its End Mode was changed. Only
        // a plan that exists is cancelled, so an idle poll does not disturb the standby deck.
        if (programPlan.targetItemId || programPlan.planned || programPlan.armed)
            cancelAutomaticPlan(true);
        return false;
    }
    const quint64 avoid = playlistModel->dskItemId();
    // A manual TAKE in progress owns the standby deck, so the plan is left as it is until that is
    // over.
    if (pendingTakeItemId)
        return false;
    std::optional<PlaylistItemRecord> target =
        repeat ? current : playlistModel->item(playlistModel->endActionTarget(current->id, *endAction, avoid));
    // An item without a file or in a BGM playlist cannot be a target; dropping it here leads to a
    // plan without a target below.
    if (target && (target->filePath.isEmpty() || playlistModel->playlistMode(target->playlistNumber) == PlaylistMode::Bgm))
        target.reset();
    std::optional<StandbySource> source;
    if (target) {
        source = standbySourceFor(*target);
        // A repeat goes on at the rate the operator is using now. An item that runs on onAirCursor
        // is prepared at 1.0.
        if (repeat)
            source->rate = onAirCursor.isValid() ? 1.0 : playbackRate;
    }
    if (programPlan.planned) {
        // Nothing has changed, so the standby is not requested again; a new request at each poll
        // would disturb the preparation under way.
        if (programPlan.endAction == endAction && programPlan.targetSource == source)
            return true;
        // cancelAutomaticPlan resets the whole plan, but armed and held describe the ON AIR item's
        // end and not the target. They are carried over, or a target edited after the end would
        // never be taken.
        const bool armed = programPlan.armed;
        const bool held = programPlan.held;
        cancelAutomaticPlan(false);
        programPlan.armed = armed;
        programPlan.held = held;
    }
    programPlan.endAction = endAction;
    // NEXT and GOTO wait until kPrepareAheadMs of media time is left, so the standby deck stays
    // free for the selection until then. An armed plan is already at its end and skips the wait.
    if (!repeat && !programPlan.armed && endMs - positionMs > kPrepareAheadMs)
        return false;
    programPlan.targetSource = source;
    programPlan.targetItemId = target ? std::optional<quint64>(target->id) : std::nullopt;
    // Set even when no target was found, so that the search counts as done and
    // handleProgramCompletion can report the missing target.
    programPlan.planned = true;
    if (!target)
        return false;
    if (conversion.heldForConversion(source)) {
        // ON AIR has priority: the conversion is asked to stop, and the target waits for its end.
        conversion.stopForOnAir();
        programPlan.planned = false; // made again once the hold ends
        programPlan.targetSource.reset();
        programPlan.targetItemId.reset();
        return false;
    }
    // Comes before the request, so a macro that had reserved the deck hears that it lost it before
    // its source is replaced.
    macro.failMacroReservation(
        QStringLiteral("Automatic NEXT/GOTO/REPEAT preparation has priority over the macro standby reservation."));
    requestStandby(source, false);
    return true;
}

// Starts a crossfaded repeat ahead of the end. Once armed, the position is no longer tested, so
// each further call tries the transition again until the standby deck is ready.
bool ProgramPlayoutController::Impl::checkRepeatLead(qint64 positionMs, qint64 endMs)
{
    if (!onAirEndsInRepeat() || programPlan.held)
        return false;
    if (!programPlan.armed) {
        const qint64 lead = endCrossfadeLeadMs(endMs);
        // The lead is playing time and the positions are media time, hence the product with the
        // rate. With end 10000, rate 2 and a lead of 1500 the crossfade covers 3000 ms of media,
        // so the plan is armed from position 7000 on.
        if (lead >= 1 && isOnAirPlaying() && positionMs >= 0 && positionMs <= endMs
            && double(lead) * playbackRate >= double(endMs - positionMs)) {
            programPlan.endAction = PlaylistEndMode::Repeat;
            programPlan.armed = true;
        }
    }
    return programPlan.armed && runAutoTransition();
}

// The prepared NEXT, GOTO or REPEAT target starts on the pipeline clock right where the ON AIR file
// ends, with the item settings its TAKE will apply; the TAKE at the end then finds it playing, so
// the end's order of steps stays and leaves no hole. A target still preparing is cued too: the
// player starts it as soon as it has prerolled, without waiting for a poll of this thread.
void ProgramPlayoutController::Impl::cueContinuation(qint64 positionMs, qint64 endMs)
{
    // Cues only a plan that is settled: the standby must hold exactly the planned source, with no
    // change waiting to be applied and no manual TAKE pending. An armed plan is left to
    // runAutoTransition, since its end has already come.
    if (!playlistModel || !programPanel || player.isStandbyCued() || !programPlan.planned || programPlan.held
        || programPlan.armed || !programPlan.targetItemId || !programPlan.endAction || !programPlan.targetSource
        || pendingTakeItemId || standbyApplyPending || !standby || !(*standby == *programPlan.targetSource)
        || (player.state() != DeckStatus::Ready && player.state() != DeckStatus::Preparing))
        return;
    if (onAirCursor.isValid() || !isOnAirPlaying() || positionMs < 0 || endMs - positionMs > kPrepareAheadMs)
        return;
    const std::optional<PlaylistItemRecord> outgoing = boundRecord();
    const std::optional<PlaylistItemRecord> target = playlistModel->item(*programPlan.targetItemId);
    if (!outgoing || !target || !sourceKind(*outgoing).playsAsFile() || !sourceKind(*target).playsAsFile())
        return;
    const PlaylistEndMode action = *programPlan.endAction;
    float opacity = 1.f;
    double gain = 1.0;
    int delayFrames = 0;
    std::array<int, 3> eq{};
    if (action == PlaylistEndMode::Repeat) {
        // A repeat with an end crossfade starts before the end instead.
        if (!onAirEndsInRepeat() || endCrossfadeLeadMs(endMs) > 0)
            return;
        // A repeat is the same item going on, so it keeps the fader, delay and EQ as the operator
        // has them now, not the item's nominal values.
        gain = programPanel->itemVolume();
        delayFrames = programPanel->itemDelayFrames();
        eq = programPanel->itemEq();
    } else if (isNextOrGoto(action)) {
        // A target that waits paused, or a still that runs on its display time, starts at its TAKE.
        if (target->settings.startMode != PlaylistStartMode::Play || stillDisplayEnd(*target))
            return;
        const PlaylistItemSettings& s = target->settings;
        const bool fadesIn = s.fadeIn.enabled;
        // An end crossfade shows the picture only once its TAKE runs it.
        opacity = outgoing->settings.endCrossfade.enabled || fadesIn ? 0.f : 1.f;
        // An item with a fade-in starts silent as well as invisible, so nothing is heard at full
        // level before its TAKE starts the fade.
        gain = fadesIn ? 0.0 : faderGainOf(s.nominalVolumeTenthsDb);
        delayFrames = s.nominalAudioDelayFrames;
        eq = {s.nominalEqLowTenthsDb, s.nominalEqMidTenthsDb, s.nominalEqHighTenthsDb};
    } else {
        return;
    }
    // Delay, EQ and volume go to the standby before the cue, because from then on the player may
    // start it without this thread. The EQ is stored in tenths of a dB: -35 is sent as -3.5.
    player.setStandbyItemDelayFrames(delayFrames);
    player.setStandbyItemEq(eq[0] / 10.0, eq[1] / 10.0, eq[2] / 10.0);
    player.setStandbyItemVolume(gain);
    player.cueStandbyAtOnAirEnd(opacity);
}

// Polled every 100 ms, a NEXT or GOTO target would start preparing up to a poll later than its
// second before the end allows, and a busy machine needs all of that second.
void ProgramPlayoutController::Impl::scheduleTargetPreparation(qint64 positionMs, qint64 endMs)
{
    if (programPlan.planned || preparationTimer.isActive() || !isOnAirPlaying() || onAirCursor.isValid()
        || positionMs < 0 || !std::isfinite(playbackRate) || playbackRate <= 0)
        return;
    const std::optional<PlaylistEndMode> action = onAirPlayback.endAction();
    if (!action || !isNextOrGoto(*action))
        return;
    // Time until the preparation window opens, with media time turned into playing time. If
    // kPrepareAheadMs is 1000, position 58920 of 60000 leaves 80 ms of media, which is 40 ms at
    // rate 2, and the timer is set to 41.
    const double waitMs = double(endMs - positionMs - kPrepareAheadMs) / playbackRate;
    // With nothing left to wait the window is already open, and with a full poll interval or more
    // a later poll comes in time to set the timer.
    if (waitMs <= 0 || waitMs >= pollTimer.interval())
        return;
    // Rounded up with 1 ms added, because a timer that fires early would find the window still
    // closed and prepare nothing.
    preparationTimer.start(int(std::ceil(waitMs)) + 1);
}

void ProgramPlayoutController::Impl::prepareTargetOnTime()
{
    // The item may have gone or the shutdown begun since the timer was started, so everything is
    // read afresh.
    if (shuttingDown || !hasBoundItem() || !programPanel)
        return;
    const qint64 end = effectiveEndMs(onAirDurationMs());
    const qint64 position = onAirPositionMs();
    if (end < 0 || position < 0)
        return;
    prepareAutomaticStandby(position, end);
    cueContinuation(position, end);
}

// Applies the End Mode once the position has reached endMs. A file's REPEAT leaves first, without
// advancing onAirPlayback, because runAutoRepeat does that itself after its take; every other mode
// is advanced here.
void ProgramPlayoutController::Impl::handleProgramCompletion(qint64 endMs)
{
    if (!hasBoundItem() || !programPanel)
        return;
    // Read before onEndReached and the clearing below can change what is bound.
    const quint64 itemId = boundItemId();
    const qint64 inMs = onAirPlayback.boundSource()->inPointMs;
    const qint64 played = std::max<qint64>(endMs - inMs, 0);
    const std::optional<PlaylistItemRecord> current = boundRecord();

    if (onAirEndsInRepeat()) {
        programPlan.endAction = PlaylistEndMode::Repeat;
        programPlan.armed = true;
        prepareAutomaticStandby(endMs, endMs);
        // The standby is not ready yet or the take failed: the last picture is held and the clock
        // shows the end. While the plan stays armed, checkRepeatLead tries the transition again.
        if (!runAutoTransition()) {
            if (onAirCursor.isValid())
                onAirCursor.finish();
            else
                player.pauseOnAir();
            programPanel->setSeekPosition(endMs);
            programPanel->setRemainingTime(0);
            programPanel->setPlaybackState(true, false);
            audio.setProgramActive(false);
        }
        return;
    }

    // Sets the fades to their end values at once, so an item that fades out stays dark while it
    // waits for its successor.
    fades.holdItemFadeAtEnd(current && current->settings.fadeOut.enabled);
    const std::optional<PlaylistEndMode> mode = onAirPlayback.onEndReached();
    qInfo().noquote() << "AUTO PROGRAM completion item=" << itemId << "endMode=" << (mode ? playlistEnumValue(*mode) : -1)
                      << "positionMs=" << endMs;
    if (!mode) {
        player.pauseOnAir();
        audio.setProgramActive(false);
        const QString text = trId("program.warning.retrieve_end_item");
        reportOnAirError(text);
        q->showProgramWarning(text);
        return;
    }

    // Reached by a repeat that onAirEndsInRepeat turned down, such as a source that is no file. It
    // restarts on its own deck with a seek, or by rewinding the cursor, without using the standby.
    if (*mode == PlaylistEndMode::Repeat) {
        if (!onAirCursor.isValid()) {
            if (!player.seekOnAir(inMs) || !player.playOnAir()) {
                player.pauseOnAir();
                onAirPlayback.markEnded();
                refreshEndModeDisplay();
                const QString text = trId("program.warning.end_repeat_failed");
                reportOnAirError(text);
                refreshProgramTimes();
                q->showProgramWarning(text);
                return;
            }
        } else {
            onAirCursor.rewind(true);
            onAirClock.restart();
        }
        onAirCursorFinished = false;
        if (current)
            fades.startItemFadeIn(current->settings);
        else
            fades.resetItemFades();
        seekEcho = {inMs, true, kSeekEchoTicks};
        programPanel->setSeekPosition(inMs);
        programPanel->setRemainingTime(played);
        refreshEndModeDisplay();
        clearOnAirError();
        return;
    }

    autoSelectNextAfterOnAir(itemId);
    refreshEndModeDisplay();
    if (isNextOrGoto(*mode) && playlistModel)
        playlistModel->requestMediaAvailabilityScan();
    // A chosen destination that is offline takes the item OFF AIR straight away instead of arming
    // a plan that could not be fulfilled.
    if (*mode == PlaylistEndMode::Goto && current && playlistModel && current->settings.gotoTargetItemId
        && playlistModel->isItemOffline(current->settings.gotoTargetItemId)) {
        clearOnAir();
        return;
    }
    if (*mode == PlaylistEndMode::Stop) {
        clearOnAir();
        return;
    }
    if (isNextOrGoto(*mode)) {
        programPlan.endAction = mode;
        programPlan.armed = true;
        prepareAutomaticStandby(endMs, endMs);
        // The target is not ON AIR yet, so the display rests at the end and the plan stays armed.
        // The Ended state is left out because failAutomaticEndMode has then already reported the
        // failure.
        if (!runAutoTransition() && onAirPlayback.state() != PlaylistItemPlayback::State::Ended) {
            programPanel->setSeekPosition(endMs);
            programPanel->setRemainingTime(0);
            audio.setProgramActive(false);
            // A target held back by a conversion is prepared once the hold ends, and then runs.
            const bool awaitsConversion = conversion.awaitsReplan();
            if (!programPlan.targetItemId && !awaitsConversion)
                failAutomaticEndMode(*mode == PlaylistEndMode::Next
                                         ? QStringLiteral("No eligible next playlist item is available.")
                                         : QStringLiteral("No eligible GOTO destination is selected or available."));
        }
        return;
    }

    // PAUSE: the last picture stays up.
    bool paused = true;
    if (onAirCursor.isValid()) {
        onAirCursor.finish();
    } else {
        paused = player.pauseOnAir();
        const PlaylistItemPlayback::BoundSource* bound = onAirPlayback.boundSource();
        // A file's sound may outlast its picture: just before the end of both, the last frame stays.
        const qint64 pictureEnd = player.onAirPictureEndMs();
        // Without an out point the deck is moved back to the last frame. If the sound ends at
        // 10000 and the picture at 9960, it seeks to 9959; the in point is the lower bound. With
        // an out point the deck simply pauses where it is.
        const qint64 restBefore = pictureEnd > inMs ? std::min(endMs, pictureEnd) : endMs;
        if (paused && bound && !bound->outPointMs && inMs < endMs)
            paused = player.seekOnAir(std::max(inMs, restBefore - 1)) && player.pauseOnAir();
    }
    if (!paused) {
        onAirPlayback.markEnded();
        const QString text = trId("program.warning.end_pause_failed");
        reportOnAirError(text);
        refreshProgramTimes();
        q->showProgramWarning(text);
        return;
    }
    programPanel->setSeekPosition(endMs);
    programPanel->setRemainingTime(0);
    audio.setProgramActive(false);
    clearOnAirError();
}

// True only when the target has gone ON AIR. False covers both waiting and failure; a failure has
// also cleared the plan through failAutomaticEndMode, so a plan that is still armed means try
// again.
bool ProgramPlayoutController::Impl::runAutoTransition()
{
    if (programPlan.held || pendingTakeItemId)
        return false;
    // Brings the plan up to date first, so a target edited or removed after the end is noticed
    // before the take.
    if (programPlan.armed && !prepareAutomaticStandby(0, 0))
        return false;
    if (!programPlan.armed || !programPlan.targetItemId || !programPlan.endAction || !playlistModel)
        return false;
    const quint64 target = *programPlan.targetItemId;
    // The deck does not hold the target yet. That is normal while it is being prepared; only a
    // failed cue of this very target ends the plan.
    if (!standby || !programPlan.targetSource || !(*standby == *programPlan.targetSource)) {
        if (playlistModel->cueItemId() == target && playlistModel->cueState() == PlaylistCueState::Failed) {
            const QString message = playlistModel->cueMessage();
            failAutomaticEndMode(message.isEmpty() ? QStringLiteral("The next playlist item could not be prepared.")
                                                   : message);
        }
        return false;
    }
    const DeckStatus state = player.state();
    if (state == DeckStatus::Failed) {
        const QString error = player.lastError();
        failAutomaticEndMode(error.isEmpty() ? QStringLiteral("The next playlist item could not be prepared.") : error);
        return false;
    }
    if (state != DeckStatus::Ready)
        return false;
    const std::optional<PlaylistItemRecord> record = readyPlanTarget();
    if (!record)
        return false;
    const PlaylistEndMode action = *programPlan.endAction;
    if (action == PlaylistEndMode::Repeat)
        return runAutoRepeat(*record);
    const std::optional<PlaylistItemRecord> outgoing = boundRecord();
    // The transition belongs to the item that is ending: its end crossfade decides between mix and
    // cut, not the settings of the target.
    const bool crossfade = outgoing && outgoing->settings.endCrossfade.enabled;
    const qint64 duration = outgoing ? outgoing->settings.endCrossfade.durationMs : 1000;
    qInfo().noquote() << "AUTO PROGRAM transition target=" << record->id << "mode=" << playlistEnumValue(action)
                      << "crossfade=" << crossfade << "durationMs=" << duration;
    if (takeItemOnAir(*record, crossfade, duration))
        return true;
    failAutomaticEndMode(QStringLiteral("The prepared next playlist item could not be taken ON AIR."));
    return false;
}

// Last check before the take. It builds the source again from the item's present record, so an
// item edited since its preparation is refused rather than shown with old settings.
std::optional<PlaylistItemRecord> ProgramPlayoutController::Impl::readyPlanTarget() const
{
    if (!playlistModel || !programPlan.armed || !programPlan.targetItemId || !programPlan.targetSource || !standby
        || !(*programPlan.targetSource == *standby) || standbyApplyPending)
        return std::nullopt;
    const std::optional<PlaylistItemRecord> record = playlistModel->item(*programPlan.targetItemId);
    if (!record)
        return std::nullopt;
    StandbySource source = standbySourceFor(*record);
    // prepareAutomaticStandby replaced the rate of a repeat's source; without the same replacement
    // here, the comparison could fail for an unchanged item.
    if (programPlan.endAction == PlaylistEndMode::Repeat)
        source.rate = programPlan.targetSource->rate;
    if (!(source == *standby))
        return std::nullopt;
    return record;
}

// Puts the prepared second copy of the item ON AIR. A lead above 0 mixes the two decks, and 0
// makes a cut.
bool ProgramPlayoutController::Impl::runAutoRepeat(const PlaylistItemRecord& item)
{
    if (!programPanel || !onAirEndsInRepeat() || player.isCrossfading())
        return false;
    const qint64 end = effectiveEndMs(onAirDurationMs());
    const qint64 lead = endCrossfadeLeadMs(end);
    const std::array<int, 3> eq = programPanel->itemEq();
    player.setStandbyItemDelayFrames(programPanel->itemDelayFrames());
    player.setStandbyItemEq(eq[0] / 10.0, eq[1] / 10.0, eq[2] / 10.0);
    if (!player.takeStandby(lead > 0, 1.f)) {
        failAutomaticEndMode(QStringLiteral("The prepared repeat could not be taken ON AIR."));
        return false;
    }
    // Advanced only after the take succeeded, so a failed take does not use up a repeat.
    const std::optional<PlaylistEndMode> mode = onAirPlayback.onEndReached();
    if (!mode || *mode != PlaylistEndMode::Repeat) {
        failAutomaticEndMode(QStringLiteral("The repeat state could not be advanced."));
        return false;
    }
    // The new round starts at full level: the item's own fades are not run again between repeats.
    fades.resetItemFades();
    player.setItemVolume(programPanel->itemVolume());
    if (!onAirCursor.isValid()) {
        if (!player.playOnAir()) {
            failAutomaticEndMode(QStringLiteral("The prepared repeat could not start playback."));
            return false;
        }
    } else {
        onAirCursor.rewind(true);
        onAirClock.restart();
    }
    const qint64 inMs = item.settings.inPointMs;
    onAirCursorFinished = false;
    // The deck that was standby is now ON AIR, so its bookkeeping is emptied. A plan left in place
    // would still count as planned, and the next round would never be requested.
    pendingStandby.reset();
    standby.reset();
    standbyApplyPending = false;
    standbyState = DeckStatus::Idle;
    if (playlistModel)
        playlistModel->clearCueItem();
    programPlan.reset();
    pendingSeekMs.reset();
    seekEcho = {inMs, true, kSeekEchoTicks};
    programPanel->setSeekPosition(inMs);
    programPanel->setRemainingTime(std::max<qint64>(end - inMs, 0));
    programPanel->setPlaybackState(true, true);
    refreshEndModeDisplay();
    audio.setProgramActive(!onAirCursor.isValid() && player.onAirHasAudio());
    startCrossfadeAnimation(lead);
    clearOnAirError();
    qInfo().noquote() << "AUTO PROGRAM repeat item=" << item.id << "deck=" << player.onAirDeckIndex()
                      << "count=" << onAirPlayback.displayedRepeatCount() << "rate=" << playbackRate
                      << "crossfadeMs=" << lead;
    return true;
}

// The detail goes to the ON AIR error, while the warning is a translated text chosen by End Mode.
// The mode is read first because cancelling resets the plan.
void ProgramPlayoutController::Impl::failAutomaticEndMode(const QString& detail)
{
    const PlaylistEndMode mode = programPlan.endAction.value_or(PlaylistEndMode::Next);
    // A repeat can fail before the end, during its crossfade lead, so the deck is paused and the
    // fades are set back to full level.
    if (mode == PlaylistEndMode::Repeat) {
        player.pauseOnAir();
        fades.resetItemFades();
    }
    onAirPlayback.markEnded();
    audio.setProgramActive(false);
    reportOnAirError(detail);
    q->showProgramWarning(trId(mode == PlaylistEndMode::Repeat ? "program.warning.end_repeat_failed"
                               : mode == PlaylistEndMode::Goto ? "program.warning.end_goto_failed"
                                                               : "program.warning.end_next_failed"));
    cancelAutomaticPlan(false);
}

void ProgramPlayoutController::Impl::cancelAutomaticPlan(bool resync)
{
    const std::optional<quint64> target = programPlan.targetItemId;
    // Worked out before the reset. The standby is emptied only if it holds, or is about to hold,
    // the plan's target, so a source placed there for someone else survives.
    const bool held = target
                      && ((pendingStandby && pendingStandby->itemId == *target) || (standby && standby->itemId == *target));
    programPlan.reset();
    if (held)
        requestStandby(std::nullopt, false);
    // Hands the deck back to the operator's selection. Callers that build a new plan or report a
    // failure pass false.
    if (resync)
        syncStandbyToSelection();
}

} // namespace kelmar
