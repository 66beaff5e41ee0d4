// Macro requests: CUE and TAKE reserve the standby deck for the macro until they finish, the
// operator or the automatic preparation takes it back; transport and the playback rate.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "playlist/sourcekinds.h"

#include <cmath>

namespace kelmar {

namespace {

// Serves macro requests against the ON AIR controller, one at a time. A CUE or TAKE stores its
// source in macroStandbySource and its request in macroRequest; processMacroReservation then
// follows the standby deck until it can finish, take or fail. A play request waits in
// macroPlayRequest for checkMacroPlayRequest. A true return means that the request was accepted,
// and its outcome comes with macroRequestFinished; a refused request returns false with an error
// text and sends no signal. Requests are copied and reset before signals go out, so a receiver can
// make the next one.
constexpr char kUnavailable[] = "ON AIR is unavailable.";
constexpr char kUnsupportedOnAir[] = "Macro transport requires a supported file ON AIR.";

// Returns false so that a check can set its text and leave in one statement; the caller may pass
// no error pointer.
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

// Used when a request arrives and again once the deck is ready, because the item can go offline,
// start converting or move to the DSK in between.
bool ProgramPlayoutController::Impl::MacroRequests::validateMacroTarget(quint64 itemId, QString* error) const
{
    if (d.shuttingDown || !d.playlistModel || !d.programPanel || !d.player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    const std::optional<PlaylistItemRecord> item = itemId ? d.playlistModel->item(itemId) : std::nullopt;
    if (!item)
        return fail(error, QStringLiteral("The macro target no longer exists."));
    if (!sourceKind(*item).playsAsFile() || !isPlayableMedia(item->mediaType, true)
        || d.playlistModel->playlistMode(item->playlistNumber) != PlaylistMode::Standard)
        return fail(error, QStringLiteral("Macro preparation and ON AIR support video, audio and still-image files "
                                          "in standard playlists only."));
    if (d.playlistModel->isItemConverting(itemId))
        return fail(error, QStringLiteral("The macro target is still being imported or converted."));
    if (item->filePath.isEmpty() || d.playlistModel->isItemOffline(itemId))
        return fail(error, QStringLiteral("The macro target file is unavailable."));
    if (d.playlistModel->dskItemId() == itemId)
        return fail(error, QStringLiteral("The macro target is currently used by DSK."));
    if (!d.allowSameItemRetake && d.playlistModel->onAirItemId() == itemId)
        return fail(error, QStringLiteral("Same-item ON AIR retake is disabled."));
    return succeed(error);
}

// The automatic preparation claims the standby first; then it must be free of it and of a manual TAKE.
bool ProgramPlayoutController::Impl::MacroRequests::macroStandbyFree(QString* error)
{
    d.prepareAutomaticStandby(d.onAirPositionMs(), d.effectiveEndMs(d.onAirDurationMs()));
    // Any trace of a plan counts, even one without a target, so a macro cannot slip in between the
    // planning and the take.
    if (d.pendingTakeItemId || d.programPlan.targetItemId || d.programPlan.planned || d.programPlan.armed)
        return fail(error,
                    QStringLiteral("Manual ON AIR or automatic NEXT/GOTO/REPEAT is already using the standby player."));
    return true;
}

bool ProgramPlayoutController::Impl::MacroRequests::requestMacroCue(quint64 requestId, quint64 itemId, QString* error)
{
    // An id of 0 is refused, and only one request may be open. A reservation left by a finished
    // CUE does not count as open, so a new CUE or TAKE can replace it.
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error,
                    QStringLiteral("A macro preparation or ON AIR request is already pending, or its ID is invalid."));
    if (!validateMacroTarget(itemId, error) || !macroStandbyFree(error))
        return false;
    const StandbySource source = d.standbySourceFor(*d.playlistModel->item(itemId));
    macroStandbySource = source;
    macroRequest = MacroRequest{requestId, false, false, 1000};
    d.requestStandby(source, true);
    // Called at once because the deck may already hold the item. The finished signal can therefore
    // arrive before this method returns.
    processMacroReservation();
    return succeed(error);
}

bool ProgramPlayoutController::Impl::MacroRequests::requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady,
                                                      bool crossfade, qint64 crossfadeMs, QString* error)
{
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error,
                    QStringLiteral("A macro preparation or ON AIR request is already pending, or its ID is invalid."));
    if (!validateMacroTarget(itemId, error))
        return false;
    // The duration matters only with a crossfade; 100 and 60000 themselves are accepted.
    if (crossfade && (crossfadeMs < 100 || crossfadeMs > 60000))
        return fail(error, QStringLiteral("The macro crossfade duration is outside the supported range."));
    if (!macroStandbyFree(error))
        return false;
    const StandbySource source = d.standbySourceFor(*d.playlistModel->item(itemId));
    // A timed TAKE cannot wait for a preparation, so the deck must already be Ready with an equal
    // source, and no new standby request is made below.
    if (requireReady && !(d.standby && *d.standby == source && d.player.state() == DeckStatus::Ready && !d.standbyApplyPending))
        return fail(error, QStringLiteral("Timed ON AIR requires this exact item to be ready."));
    macroStandbySource = source;
    macroRequest = MacroRequest{requestId, true, crossfade, crossfadeMs};
    if (!requireReady)
        d.requestStandby(source, true);
    processMacroReservation();
    return succeed(error);
}

// Moves the reservation on by one step and returns quietly while there is something to wait for.
// It can be called at any time, since without a reservation it does nothing.
void ProgramPlayoutController::Impl::MacroRequests::processMacroReservation()
{
    if (!macroStandbySource)
        return;
    if (d.shuttingDown || !d.playlistModel) {
        failMacroReservation(QString::fromLatin1(kUnavailable));
        return;
    }
    const std::optional<PlaylistItemRecord> item = d.playlistModel->item(macroStandbySource->itemId);
    // An item that was removed or edited so that its source differs counts as an intervention, not
    // as a failed preparation.
    if (!item || !(d.standbySourceFor(*item) == *macroStandbySource)) {
        interveneMacro(QStringLiteral("The macro standby item changed."));
        return;
    }
    if (d.standbyApplyPending)
        return;
    if (d.playlistModel->cueItemId() == item->id && d.playlistModel->cueState() == PlaylistCueState::Failed) {
        failMacroReservation(d.playlistModel->cueMessage());
        return;
    }
    // With nothing waiting to be applied, a deck holding another source means that the request did
    // not get through.
    if (!(d.standby && *d.standby == *macroStandbySource)) {
        failMacroReservation(QStringLiteral("The requested macro item could not be prepared."));
        return;
    }
    const DeckStatus state = d.player.state();
    if (state == DeckStatus::Failed) {
        failMacroReservation(d.player.lastError());
        return;
    }
    // After a finished CUE the reservation remains without a request, and the method ends here on
    // each later call.
    if (state != DeckStatus::Ready || !macroRequest)
        return;
    const quint64 requestId = macroRequest->requestId;
    d.prepareAutomaticStandby(d.onAirPositionMs(), d.effectiveEndMs(d.onAirDurationMs()));
    // The automatic preparation may have claimed the deck and failed this reservation, and a
    // receiver of that signal may have made a new request. The id shows whether this is still the
    // same one.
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
    // Copied because the release resets macroRequest. The reservation ends before the take, and
    // the result is sent after it.
    const MacroRequest take = *macroRequest;
    releaseMacroStandbyReservation();
    const bool taken = d.takeItemOnAir(*item, take.crossfade, take.crossfadeDurationMs);
    emit d.q->macroRequestFinished(take.requestId, taken,
                                 taken ? QString() : QStringLiteral("The prepared macro item could not be taken ON AIR."));
}

bool ProgramPlayoutController::Impl::MacroRequests::isSupportedFileOnAir(bool allowStill) const
{
    const std::optional<PlaylistItemRecord> record = d.boundRecord();
    return record && sourceKind(*record).playsAsFile() && isPlayableMedia(record->mediaType, allowStill);
}

// Pause and offAir are done when the call returns, so their signal is sent right here. Play may
// have to wait for the deck and stays open as macroPlayRequest.
bool ProgramPlayoutController::Impl::MacroRequests::requestMacroTransport(quint64 requestId, const QString& operation, QString* error)
{
    if (requestId == 0 || macroRequest || macroPlayRequest)
        return fail(error, QStringLiteral("A macro operation is already pending, or its ID is invalid."));
    if (operation != QLatin1String("play")) {
        if (!executeMacroTransport(operation, error))
            return false;
        emit d.q->macroRequestFinished(requestId, true, QString());
        return true;
    }
    if (d.shuttingDown || !d.playlistModel || !d.player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    if (!isSupportedFileOnAir(true))
        return fail(error, QString::fromLatin1(kUnsupportedOnAir));
    // Tied to the item bound now, so that playback of a different item is not reported as this
    // request's success.
    macroPlayRequest = MacroPlayRequest{requestId, d.boundItemId()};
    d.playOnAir();
    checkMacroPlayRequest();
    return succeed(error);
}

bool ProgramPlayoutController::Impl::MacroRequests::executeMacroTransport(const QString& operation, QString* error)
{
    if (d.shuttingDown || !d.playlistModel || !d.player.isAvailable())
        return fail(error, QString::fromLatin1(kUnavailable));
    if (operation == QLatin1String("offAir")) {
        releaseMacroStandbyReservation();
        d.clearOnAir();
        // clearOnAir gives no result here, so success is read from the state: neither the
        // controller nor the model may still have an ON AIR item.
        if (d.hasBoundItem() || d.modelOnAirItemId() != 0)
            return fail(error, QStringLiteral("ON AIR could not switch OFF AIR."));
        return succeed(error);
    }
    // Comes after offAir, which therefore works for any kind of source; pause needs a file.
    if (!isSupportedFileOnAir(true))
        return fail(error, QString::fromLatin1(kUnsupportedOnAir));
    if (operation == QLatin1String("pause")) {
        d.pauseOnAir();
        if (d.isOnAirPlaying())
            return fail(error, QStringLiteral("ON AIR did not pause."));
        return succeed(error);
    }
    return fail(error, QStringLiteral("Unknown macro transport operation."));
}

// Ends the request when the item has changed, when it plays, or when playWhenReady has been
// dropped. While playWhenReady is still set the request stays open for a later check.
void ProgramPlayoutController::Impl::MacroRequests::checkMacroPlayRequest()
{
    if (!macroPlayRequest)
        return;
    if (!d.playlistModel || d.boundItemId() != macroPlayRequest->itemId) {
        finishMacroPlayRequest(false, QStringLiteral("The ON AIR item changed while macro playback was starting."));
        return;
    }
    if (d.isOnAirPlaying())
        finishMacroPlayRequest(true, QString());
    else if (!d.playWhenReady)
        finishMacroPlayRequest(false, QStringLiteral("ON AIR playback did not start."));
}

bool ProgramPlayoutController::Impl::MacroRequests::requestMacroPlaybackRate(double rate, QString* error)
{
    static constexpr double kRates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};
    // Compared exactly, which works because every listed rate has an exact binary form; a value
    // such as 1.1 is refused. Stills are refused too, by the false passed below.
    const bool listed = std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
    if (d.shuttingDown || !listed || !isSupportedFileOnAir(false))
        return fail(error, QStringLiteral("The macro playback rate or current media is unsupported."));
    d.setPlaybackRate(rate);
    // setPlaybackRate is not asked for a result; the rate is read back instead.
    if (!qFuzzyCompare(d.playbackRate, rate))
        return fail(error, QStringLiteral("The macro playback rate was not applied."));
    return succeed(error);
}

void ProgramPlayoutController::Impl::MacroRequests::finishMacroRequest(bool success, const QString& detail)
{
    if (!macroRequest)
        return;
    const MacroRequest request = *macroRequest;
    macroRequest.reset();
    // Only a successful CUE keeps the reservation, so that the prepared item stays on the deck for
    // a later TAKE.
    if (!(success && !request.take))
        macroStandbySource.reset();
    emit d.q->macroRequestFinished(request.requestId, success, detail);
}

void ProgramPlayoutController::Impl::MacroRequests::finishMacroPlayRequest(bool success, const QString& detail)
{
    if (!macroPlayRequest)
        return;
    const quint64 requestId = macroPlayRequest->requestId;
    macroPlayRequest.reset();
    // Otherwise the item could still start by itself after the macro was told that it had failed.
    if (!success)
        d.playWhenReady = false;
    emit d.q->macroRequestFinished(requestId, success, detail);
}

// Lets go without any signal; callers that owe an answer copy the request first. A waiting play
// request is dropped as well, together with its pending start.
void ProgramPlayoutController::Impl::MacroRequests::releaseMacroStandbyReservation()
{
    macroRequest.reset();
    macroStandbySource.reset();
    if (macroPlayRequest) {
        macroPlayRequest.reset();
        d.playWhenReady = false;
    }
}

void ProgramPlayoutController::Impl::MacroRequests::failMacroReservation(const QString& detail)
{
    if (!hasMacroHold())
        return;
    // Both requests are copied before the release clears them. The reservation's failure is sent
    // first, then the answer to each request that was open.
    const std::optional<MacroRequest> request = macroRequest;
    const std::optional<MacroPlayRequest> play = macroPlayRequest;
    releaseMacroStandbyReservation();
    emit d.q->macroReservationFailed(detail);
    if (request)
        emit d.q->macroRequestFinished(request->requestId, false, detail);
    if (play)
        emit d.q->macroRequestFinished(play->requestId, false, detail);
}

// Sends only macroIntervention: an open request gets no macroRequestFinished from here.
void ProgramPlayoutController::Impl::MacroRequests::interveneMacro(const QString& reason)
{
    if (!hasMacroHold())
        return;
    releaseMacroStandbyReservation();
    emit d.q->macroIntervention(reason);
}

// Reacts only to the reserved item. An edit that leaves its source equal changes nothing for the
// deck and keeps the reservation.
void ProgramPlayoutController::Impl::MacroRequests::onMacroItemChanged(quint64 itemId, bool offline)
{
    if (!macroStandbySource || macroStandbySource->itemId != itemId || !d.playlistModel)
        return;
    if (offline) {
        failMacroReservation(QStringLiteral("The macro standby item became unavailable."));
        return;
    }
    const std::optional<PlaylistItemRecord> item = d.playlistModel->item(itemId);
    if (item && d.standbySourceFor(*item) == *macroStandbySource)
        return;
    // With a request still open the macro has to be told; after a finished CUE the reservation
    // just lapses.
    if (macroRequest)
        interveneMacro(QStringLiteral("The macro standby item settings changed."));
    else
        releaseMacroStandbyReservation();
}

// This and the methods below pass straight through to the macro member, which holds all the checks
// and state.
bool ProgramPlayoutController::requestMacroCue(quint64 requestId, quint64 itemId, QString* error)
{
    return d->macro.requestMacroCue(requestId, itemId, error);
}

bool ProgramPlayoutController::requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady, bool crossfade,
                                                qint64 crossfadeMs, QString* error)
{
    return d->macro.requestMacroTake(requestId, itemId, requireReady, crossfade, crossfadeMs, error);
}

void ProgramPlayoutController::releaseMacroStandbyReservation()
{
    d->macro.releaseMacroStandbyReservation();
}

bool ProgramPlayoutController::requestMacroTransport(quint64 requestId, const QString& operation, QString* error)
{
    return d->macro.requestMacroTransport(requestId, operation, error);
}

bool ProgramPlayoutController::requestMacroPlaybackRate(double rate, QString* error)
{
    return d->macro.requestMacroPlaybackRate(rate, error);
}

} // namespace kelmar
