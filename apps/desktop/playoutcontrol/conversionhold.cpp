// The hold a PowerPoint conversion job puts on PowerPoint preparation: the standby gives way, and
// an automatic NEXT/GOTO to a PowerPoint item asks the job to stop and waits for its end.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

namespace kelmar {

// Keeps PowerPoint free for a conversion job by means of one flag, powerPointConversionHold.
// Preparing sets the flag, has the player release PowerPoint and clears a standby that depended on
// it; resuming drops the flag and plans the standby again. In between, heldForConversion() reports
// which sources must wait, and the shared cancel flag carries a stop request to the job. Each
// successful preparation needs a matching resume, since a second one is refused while the hold
// stands.
bool ProgramPlayoutController::Impl::ConversionHold::isPowerPointSource(const std::optional<StandbySource>& source)
{
    return source && sourceKind(PlaylistSourceType(source->sourceType)).kind == SourceKind::Presentation;
}

// Refused while a hold exists or PowerPoint is ON AIR. The notice is preset to the general failure
// text, so it has a meaning only when false is returned.
bool ProgramPlayoutController::Impl::ConversionHold::prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                                    QString* error, TranslatableText* notice)
{
    if (notice)
        *notice = TranslatableText("playlist.conversion.failed");
    if (error)
        error->clear();
    if (!d.playlistModel || !cancelFlag || powerPointConversionHold) {
        if (error)
            *error = QStringLiteral("PowerPoint conversion preparation is unavailable.");
        return false;
    }
    if (d.player.isPowerPointOnAir()) {
        if (notice)
            *notice = TranslatableText("powerpoint.import.native_on_air");
        if (error)
            *error = trId("powerpoint.import.native_on_air");
        return false;
    }
    // Clears a cancel request left in the flag before the job can read it.
    cancelFlag->store(false);
    powerPointConversionHold = true;
    replanAfterConversion = false;
    conversionCancelFlag = cancelFlag;
    const bool cuedPowerPoint = isPowerPointSource(d.standby) || isPowerPointSource(d.pendingStandby);
    bool standbyReleased = false;
    QString releaseError;
    // The hold is already set during the release, so a failure has to take it back, or later
    // conversions would be refused.
    if (!d.player.releasePowerPointForConversion(&standbyReleased, &releaseError)) {
        powerPointConversionHold = false;
        replanAfterConversion = false;
        conversionCancelFlag.reset();
        if (error) {
            *error = trId("powerpoint.import.release_cue_failed");
            if (!releaseError.isEmpty())
                *error += QLatin1Char('\n') + releaseError;
        }
        return false;
    }
    // Nothing cued used PowerPoint, so the standby and the plan stay untouched.
    if (!cuedPowerPoint && !standbyReleased)
        return true;
    d.pendingStandby.reset();
    d.standby.reset();
    d.standbyApplyPending = false;
    d.pendingTakeItemId.reset();
    d.standbyState = DeckStatus::Idle;
    d.playlistModel->clearCueItem();
    if (d.programPlan.targetItemId) {
        // The reset drops the target but must not disarm the program, so the armed state is
        // carried across.
        const bool armed = d.programPlan.armed;
        d.programPlan.reset();
        d.programPlan.armed = armed;
        replanAfterConversion = true;
    }
    return true;
}

void ProgramPlayoutController::Impl::ConversionHold::resumeAfterPowerPointConversion()
{
    if (!powerPointConversionHold)
        return;
    const bool replan = replanAfterConversion;
    // Lifted before planning, so heldForConversion() no longer holds back a PowerPoint item.
    powerPointConversionHold = false;
    replanAfterConversion = false;
    conversionCancelFlag.reset();
    if (d.shuttingDown || !d.player.isAvailable())
        return;
    if (replan) {
        const qint64 end = d.effectiveEndMs(d.onAirDurationMs());
        d.prepareAutomaticStandby(end, end);
        // An automatic target takes precedence; only without one does the standby follow the
        // selection.
        if (d.programPlan.targetItemId)
            return;
    }
    d.syncStandbyToSelection();
}

bool ProgramPlayoutController::Impl::ConversionHold::heldForConversion(const std::optional<StandbySource>& source) const
{
    return powerPointConversionHold && isPowerPointSource(source);
}

// Unlike cancelJob(), this also makes the resume plan the automatic standby again.
void ProgramPlayoutController::Impl::ConversionHold::stopForOnAir()
{
    if (conversionCancelFlag)
        conversionCancelFlag->store(true);
    replanAfterConversion = true;
}

void ProgramPlayoutController::Impl::ConversionHold::cancelJob()
{
    if (conversionCancelFlag)
        conversionCancelFlag->store(true);
}

bool ProgramPlayoutController::prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                              QString* error, TranslatableText* notice)
{
    return d->conversion.prepareForPowerPointConversion(std::move(cancelFlag), error, notice);
}

void ProgramPlayoutController::resumeAfterPowerPointConversion()
{
    d->conversion.resumeAfterPowerPointConversion();
}

} // namespace kelmar
