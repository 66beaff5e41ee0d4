// Macro requests: CUE and TAKE reserve the standby deck for the macro until they finish, the
// operator or the automatic preparation takes it back; transport and the playback rate.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"

#include <cmath>

namespace kelmar {

namespace {

constexpr char kUnavailable[] = "ON AIR is unavailable.";
constexpr char kUnsupportedOnAir[] = "Macro transport requires a supported file ON AIR.";

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool succeed(QString* error)
{
    if (error)
        error->clear();
    return true;
}

bool isPlayableMedia(PlaylistMediaType type, bool allowStill)
{
    return type == PlaylistMediaType::Video || type == PlaylistMediaType::Audio
           || (allowStill && type == PlaylistMediaType::StillImage);
}

} // namespace

bool ProgramPlayoutController::Impl::validateMacroTarget(quint64 itemId, QString* error) const
{
    if (shuttingDown || !playlistModel || !programPanel || !player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    const std::optional<PlaylistItemRecord> item = itemId ? playlistModel->item(itemId) : std::nullopt;
    if (!item)
        return fail(error, QStringLiteral("The macro target no longer exists."));
    if (!sourceKind(*item).playsAsFile() || !isPlayableMedia(item->mediaType, true)
        || playlistModel->playlistMode(item->playlistNumber) != PlaylistMode::Standard)
        return fail(error, QStringLiteral("Macro preparation and ON AIR support video, audio and still-image files "
                                          "in standard playlists only."));
    if (playlistModel->isItemConverting(itemId))
        return fail(error, QStringLiteral("The macro target is still being imported or converted."));
    if (item->filePath.isEmpty() || playlistModel->isItemOffline(itemId))
        return fail(error, QStringLiteral("The macro target file is unavailable."));
    if (playlistModel->dskItemId() == itemId)
        return fail(error, QStringLiteral("The macro target is currently used by DSK."));
    if (!allowSameItemRetake && playlistModel->onAirItemId() == itemId)
        return fail(error, QStringLiteral("Same-item ON AIR retake is disabled."));
    return succeed(error);
}

// The automatic preparation claims the standby first; then it must be free of it and of a manual TAKE.
bool ProgramPlayoutController::Impl::macroStandbyFree(QString* error)
{
    prepareAutomaticStandby(onAirPositionMs(), effectiveEndMs(onAirDurationMs()));
    if (pendingTakeItemId || programPlan.targetItemId || programPlan.planned || programPlan.armed)
        return fail(error,
                    QStringLiteral("Manual ON AIR or automatic NEXT/GOTO/REPEAT is already using the standby player."));
    return true;
}

bool ProgramPlayoutController::Impl::requestMacroCue(quint64 requestId, quint64 itemId, QString* error)
{
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error,
                    QStringLiteral("A macro preparation or ON AIR request is already pending, or its ID is invalid."));
    if (!validateMacroTarget(itemId, error) || !macroStandbyFree(error))
        return false;
    const StandbySource source = standbySourceFor(*playlistModel->item(itemId));
    macroStandbySource = source;
    macroRequest = MacroRequest{requestId, false, false, 1000};
    requestStandby(source, true);
    processMacroReservation();
    return succeed(error);
}

bool ProgramPlayoutController::Impl::requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady,
                                                      bool crossfade, qint64 crossfadeMs, QString* error)
{
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error,
                    QStringLiteral("A macro preparation or ON AIR request is already pending, or its ID is invalid."));
    if (!validateMacroTarget(itemId, error))
        return false;
    if (crossfade && (crossfadeMs < 100 || crossfadeMs > 60000))
        return fail(error, QStringLiteral("The macro crossfade duration is outside the supported range."));
    if (!macroStandbyFree(error))
        return false;
    const StandbySource source = standbySourceFor(*playlistModel->item(itemId));
    if (requireReady && !(standby && *standby == source && player.state() == DeckStatus::Ready && !standbyApplyPending))
        return fail(error, QStringLiteral("Timed ON AIR requires this exact item to be ready."));
    macroStandbySource = source;
    macroRequest = MacroRequest{requestId, true, crossfade, crossfadeMs};
    if (!requireReady)
        requestStandby(source, true);
    processMacroReservation();
    return succeed(error);
}

void ProgramPlayoutController::Impl::processMacroReservation()
{
    if (!macroStandbySource)
        return;
    if (shuttingDown || !playlistModel) {
        failMacroReservation(QString::fromLatin1(kUnavailable));
        return;
    }
    const std::optional<PlaylistItemRecord> item = playlistModel->item(macroStandbySource->itemId);
    if (!item || !(standbySourceFor(*item) == *macroStandbySource)) {
        interveneMacro(QStringLiteral("The macro standby item changed."));
        return;
    }
    if (standbyApplyPending)
        return;
    if (playlistModel->cueItemId() == item->id && playlistModel->cueState() == PlaylistCueState::Failed) {
        failMacroReservation(playlistModel->cueMessage());
        return;
    }
    if (!(standby && *standby == *macroStandbySource)) {
        failMacroReservation(QStringLiteral("The requested macro item could not be prepared."));
        return;
    }
    const DeckStatus state = player.state();
    if (state == DeckStatus::Failed) {
        failMacroReservation(player.lastError());
        return;
    }
    if (state != DeckStatus::Ready || !macroRequest)
        return;
    const quint64 requestId = macroRequest->requestId;
    prepareAutomaticStandby(onAirPositionMs(), effectiveEndMs(onAirDurationMs()));
    if (!macroRequest || macroRequest->requestId != requestId || !macroStandbySource)
        return;
    QString error;
    if (!validateMacroTarget(item->id, &error)) {
        failMacroReservation(error);
        return;
    }
    if (!macroRequest->take) {
        finishMacroRequest(true, QString());
        return;
    }
    const MacroRequest take = *macroRequest;
    releaseMacroStandbyReservation();
    const bool taken = takeItemOnAir(*item, take.crossfade, take.crossfadeDurationMs);
    emit q->macroRequestFinished(take.requestId, taken,
                                 taken ? QString() : QStringLiteral("The prepared macro item could not be taken ON AIR."));
}

bool ProgramPlayoutController::Impl::isSupportedFileOnAir(bool allowStill) const
{
    const std::optional<PlaylistItemRecord> record = boundRecord();
    return record && sourceKind(*record).playsAsFile() && isPlayableMedia(record->mediaType, allowStill);
}

bool ProgramPlayoutController::Impl::requestMacroTransport(quint64 requestId, const QString& operation, QString* error)
{
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error, QStringLiteral("A macro operation is already pending, or its ID is invalid."));
    if (operation != QLatin1String("play")) {
        if (!executeMacroTransport(operation, error))
            return false;
        emit q->macroRequestFinished(requestId, true, QString());
        return true;
    }
    if (shuttingDown || !playlistModel || !player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    if (!isSupportedFileOnAir(true))
        return fail(error, QString::fromLatin1(kUnsupportedOnAir));
    macroPlayRequest = MacroPlayRequest{requestId, boundItemId()};
    playOnAir();
    checkMacroPlayRequest();
    return succeed(error);
}

bool ProgramPlayoutController::Impl::executeMacroTransport(const QString& operation, QString* error)
{
    if (shuttingDown || !playlistModel || !player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    if (operation == QLatin1String("offAir")) {
        releaseMacroStandbyReservation();
        clearOnAir();
        if (hasBoundItem() || modelOnAirItemId() != 0)
            return fail(error, QStringLiteral("ON AIR could not switch OFF AIR."));
        return succeed(error);
    }
    if (!isSupportedFileOnAir(true))
        return fail(error, QString::fromLatin1(kUnsupportedOnAir));
    if (operation == QLatin1String("pause")) {
        pauseOnAir();
        if (isOnAirPlaying())
            return fail(error, QStringLiteral("ON AIR did not pause."));
        return succeed(error);
    }
    return fail(error, QStringLiteral("Unknown macro transport operation."));
}

void ProgramPlayoutController::Impl::checkMacroPlayRequest()
{
    if (!macroPlayRequest)
        return;
    if (!playlistModel || boundItemId() != macroPlayRequest->itemId) {
        finishMacroPlayRequest(false, QStringLiteral("The ON AIR item changed while macro playback was starting."));
        return;
    }
    if (isOnAirPlaying())
        finishMacroPlayRequest(true, QString());
    else if (!playWhenReady)
        finishMacroPlayRequest(false, QStringLiteral("ON AIR playback did not start."));
}

bool ProgramPlayoutController::Impl::requestMacroPlaybackRate(double rate, QString* error)
{
    static constexpr double kRates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};
    const bool listed = std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
    if (shuttingDown || !listed || !isSupportedFileOnAir(false))
        return fail(error, QStringLiteral("The macro playback rate or current media is unsupported."));
    setPlaybackRate(rate);
    if (!qFuzzyCompare(playbackRate, rate))
        return fail(error, QStringLiteral("The macro playback rate was not applied."));
    return succeed(error);
}

void ProgramPlayoutController::Impl::finishMacroRequest(bool success, const QString& detail)
{
    if (!macroRequest)
        return;
    const MacroRequest request = *macroRequest;
    macroRequest.reset();
    if (!(success && !request.take))
        macroStandbySource.reset();
    emit q->macroRequestFinished(request.requestId, success, detail);
}

void ProgramPlayoutController::Impl::finishMacroPlayRequest(bool success, const QString& detail)
{
    if (!macroPlayRequest)
        return;
    const quint64 requestId = macroPlayRequest->requestId;
    macroPlayRequest.reset();
    if (!success)
        playWhenReady = false;
    emit q->macroRequestFinished(requestId, success, detail);
}

void ProgramPlayoutController::Impl::releaseMacroStandbyReservation()
{
    macroRequest.reset();
    macroStandbySource.reset();
    if (macroPlayRequest) {
        macroPlayRequest.reset();
        playWhenReady = false;
    }
}

void ProgramPlayoutController::Impl::failMacroReservation(const QString& detail)
{
    if (!hasMacroHold())
        return;
    const std::optional<MacroRequest> request = macroRequest;
    const std::optional<MacroPlayRequest> play = macroPlayRequest;
    releaseMacroStandbyReservation();
    emit q->macroReservationFailed(detail);
    if (request)
        emit q->macroRequestFinished(request->requestId, false, detail);
    if (play)
        emit q->macroRequestFinished(play->requestId, false, detail);
}

void ProgramPlayoutController::Impl::interveneMacro(const QString& reason)
{
    if (!hasMacroHold())
        return;
    releaseMacroStandbyReservation();
    emit q->macroIntervention(reason);
}

void ProgramPlayoutController::Impl::onMacroItemChanged(quint64 itemId, bool offline)
{
    if (!macroStandbySource || macroStandbySource->itemId != itemId || !playlistModel)
        return;
    if (offline) {
        failMacroReservation(QStringLiteral("The macro standby item became unavailable."));
        return;
    }
    const std::optional<PlaylistItemRecord> item = playlistModel->item(itemId);
    if (item && standbySourceFor(*item) == *macroStandbySource)
        return;
    if (macroRequest)
        interveneMacro(QStringLiteral("The macro standby item settings changed."));
    else
        releaseMacroStandbyReservation();
}

bool ProgramPlayoutController::requestMacroCue(quint64 requestId, quint64 itemId, QString* error)
{
    return d->requestMacroCue(requestId, itemId, error);
}

bool ProgramPlayoutController::requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady, bool crossfade,
                                                qint64 crossfadeMs, QString* error)
{
    return d->requestMacroTake(requestId, itemId, requireReady, crossfade, crossfadeMs, error);
}

void ProgramPlayoutController::releaseMacroStandbyReservation()
{
    d->releaseMacroStandbyReservation();
}

bool ProgramPlayoutController::requestMacroTransport(quint64 requestId, const QString& operation, QString* error)
{
    return d->requestMacroTransport(requestId, operation, error);
}

bool ProgramPlayoutController::requestMacroPlaybackRate(double rate, QString* error)
{
    return d->requestMacroPlaybackRate(rate, error);
}

} // namespace kelmar
