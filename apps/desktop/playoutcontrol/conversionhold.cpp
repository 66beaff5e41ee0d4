// The hold a PowerPoint conversion job puts on PowerPoint preparation: the standby gives way, and
// an automatic NEXT/GOTO to a PowerPoint item asks the job to stop and waits for its end.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

namespace kelmar {

bool ProgramPlayoutController::Impl::isPowerPointSource(const std::optional<StandbySource>& source)
{
    return source && sourceKind(PlaylistSourceType(source->sourceType)).kind == SourceKind::Presentation;
}

bool ProgramPlayoutController::Impl::prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                                    QString* error, TranslatableText* notice)
{
    if (notice)
        *notice = TranslatableText("playlist.conversion.failed");
    if (error)
        error->clear();
    if (!playlistModel || !cancelFlag || powerPointConversionHold) {
        if (error)
            *error = QStringLiteral("PowerPoint conversion preparation is unavailable.");
        return false;
    }
    if (player.isPowerPointOnAir()) {
        if (notice)
            *notice = TranslatableText("powerpoint.import.native_on_air");
        if (error)
            *error = trId("powerpoint.import.native_on_air");
        return false;
    }
    cancelFlag->store(false);
    powerPointConversionHold = true;
    replanAfterConversion = false;
    conversionCancelFlag = cancelFlag;
    const bool cuedPowerPoint = isPowerPointSource(standby) || isPowerPointSource(pendingStandby);
    bool standbyReleased = false;
    QString releaseError;
    if (!player.releasePowerPointForConversion(&standbyReleased, &releaseError)) {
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
    if (!cuedPowerPoint && !standbyReleased)
        return true;
    pendingStandby.reset();
    standby.reset();
    standbyApplyPending = false;
    pendingTakeItemId.reset();
    standbyState = DeckStatus::Idle;
    playlistModel->clearCueItem();
    if (programPlan.targetItemId) {
        const bool armed = programPlan.armed;
        programPlan.reset();
        programPlan.armed = armed;
        replanAfterConversion = true;
    }
    return true;
}

void ProgramPlayoutController::Impl::resumeAfterPowerPointConversion()
{
    if (!powerPointConversionHold)
        return;
    const bool replan = replanAfterConversion;
    powerPointConversionHold = false;
    replanAfterConversion = false;
    conversionCancelFlag.reset();
    if (shuttingDown || !player.isAvailable())
        return;
    if (replan) {
        const qint64 end = effectiveEndMs(onAirDurationMs());
        prepareAutomaticStandby(end, end);
        if (programPlan.targetItemId)
            return;
    }
    syncStandbyToSelection();
}

// True when the hold keeps this source off the standby deck.
bool ProgramPlayoutController::Impl::heldForConversion(const std::optional<StandbySource>& source)
{
    return powerPointConversionHold && isPowerPointSource(source);
}

bool ProgramPlayoutController::prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                              QString* error, TranslatableText* notice)
{
    return d->prepareForPowerPointConversion(std::move(cancelFlag), error, notice);
}

void ProgramPlayoutController::resumeAfterPowerPointConversion()
{
    d->resumeAfterPowerPointConversion();
}

} // namespace kelmar
