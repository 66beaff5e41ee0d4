// The BGM and DSK operations that refuse while the player is unavailable; the controls drive the rest
// on the BGM and DSK players themselves.

#include "playout/dualdeckplayer_p.h"

namespace kelmar {

// While the player is unavailable the && stops before load(), so the BGM player keeps what it
// holds and the caller gets the same false as for a failed load.
bool DualDeckPlayer::loadBgm(const QString& path, qint64 inMs, qint64 outMs)
{
    return d->available() && d->bgm.load(path, inMs, outMs);
}

// The sound output is checked before availability, so its reasons win: with a device change
// pending and the output not running, the caller gets AudioOutputChanging, not
// AudioOutputUnavailable. In both cases the BGM player is not touched.
bool DualDeckPlayer::playBgm(BgmPlayRefusal* reason)
{
    BgmPlayRefusal why = BgmPlayRefusal::Other;
    bool played = false;
    if (d->audio.output().hasPendingDeviceChange()) {
        why = BgmPlayRefusal::AudioOutputChanging;
    } else if (!d->audio.output().isRunning()) {
        why = BgmPlayRefusal::AudioOutputUnavailable;
    } else if (d->available()) {
        played = d->bgm.play();
        why = played ? BgmPlayRefusal::NoRefusal : BgmPlayRefusal::Other;
    } else {
        // Nothing is started here. The BGM player is brought up to date first, then the answer
        // tells whether it is playing already, so this can return true while the player is
        // unavailable.
        d->bgm.advance();
        played = d->bgm.currentState() == BgmPlayback::Playing;
        why = played ? BgmPlayRefusal::NoRefusal : BgmPlayRefusal::Other;
    }
    if (reason)
        *reason = why;
    return played;
}

bool DualDeckPlayer::pauseBgm()
{
    return d->available() && d->bgm.pause();
}

bool DualDeckPlayer::stopBgm()
{
    if (!d->available())
        return false;
    // The result has more than two outcomes: one that is neither Stopped nor StopFailed still
    // returns true, but leaves the BGM meters alone, as only a completed stop resets them.
    const int result = d->bgm.stop();
    if (result == BgmPlayback::Stopped)
        d->audio.levels().resetBgmMeters();
    return result != BgmPlayback::StopFailed;
}

bool DualDeckPlayer::seekBgm(qint64 positionMs)
{
    return d->available() && d->bgm.seek(positionMs);
}

// Returns -1 while unavailable, so callers must check for a negative value before using it as a
// time.
qint64 DualDeckPlayer::bgmDurationMs()
{
    return d->available() ? d->bgm.durationMs() : -1;
}

qint64 DualDeckPlayer::bgmPositionMs()
{
    return d->available() ? d->bgm.positionMs() : -1;
}

bool DualDeckPlayer::cueDsk(const QString& path, qint64 inMs, qint64 outMs)
{
    return d->available() && d->dsk.cue(path, inMs, outMs);
}

bool DualDeckPlayer::cancelDskStandby()
{
    return d->available() && d->dsk.cancelStandby();
}

bool DualDeckPlayer::displayDsk(bool play, bool transition, float level)
{
    // Runs even when the display is then refused, and before it, so display() decides on a state
    // that already reflects the waiting bus messages.
    d->dsk.pollBuses();
    return d->available() && d->dsk.display(play, transition, level);
}

bool DualDeckPlayer::setDskTransitionProgress(float progress)
{
    return d->available() && d->dsk.setTransitionProgress(progress);
}

bool DualDeckPlayer::setDskLevel(float level)
{
    return d->available() && d->dsk.setLevel(level);
}

bool DualDeckPlayer::turnDskOff()
{
    return d->available() && d->dsk.turnOff();
}

bool DualDeckPlayer::playDsk()
{
    return d->available() && d->dsk.play();
}

bool DualDeckPlayer::pauseDsk()
{
    return d->available() && d->dsk.pause();
}

bool DualDeckPlayer::repeatDskFromInPoint(bool play)
{
    return d->available() && d->dsk.returnToInPoint(play);
}

bool DualDeckPlayer::isDskPlaying() const
{
    return d->available() && d->dsk.isPlaying();
}

} // namespace kelmar

namespace kelmar {

// With no ON AIR deck, or while unavailable, the step comes back as Failed with an empty message,
// so callers can't count on a text to show.
DocumentStepResult DualDeckPlayer::nextPdfPage()
{
    DeckSourceSession* deck = d->available() ? d->onAir() : nullptr;
    return deck ? deck->nextPdfPage() : DocumentStepResult{int(DocumentStepStatus::Failed), QString()};
}

DocumentStepResult DualDeckPlayer::previousPdfPage()
{
    DeckSourceSession* deck = d->available() ? d->onAir() : nullptr;
    return deck ? deck->previousPdfPage() : DocumentStepResult{int(DocumentStepStatus::Failed), QString()};
}

PdfDeckStatus DualDeckPlayer::onAirPdfState() const
{
    // Read once, so the index that is checked is the one used even if the atomic changes in
    // between; -1, no deck ON AIR, gives a default status.
    const int deck = d->onAirDeck.load();
    return d->available() && d->validDeck(deck) ? d->decks[deck].pdfStatus() : PdfDeckStatus{};
}

DocumentStepResult DualDeckPlayer::nextPowerPointSlide()
{
    DeckSourceSession* deck = d->available() ? d->onAir() : nullptr;
    return deck ? deck->nextPowerPointSlide() : DocumentStepResult{int(DocumentStepStatus::Failed), QString()};
}

DocumentStepResult DualDeckPlayer::previousPowerPointSlide()
{
    DeckSourceSession* deck = d->available() ? d->onAir() : nullptr;
    return deck ? deck->previousPowerPointSlide() : DocumentStepResult{int(DocumentStepStatus::Failed), QString()};
}

PowerPointDeckStatus DualDeckPlayer::onAirPowerPointState() const
{
    const int deck = d->onAirDeck.load();
    return d->available() && d->validDeck(deck) ? d->decks[deck].powerPointStatus() : PowerPointDeckStatus{};
}

// Not tied to availability, and covers both decks, so requests waiting on the standby are dropped
// too.
void DualDeckPlayer::discardDocumentStepRequests()
{
    for (int deck = 0; deck < 2; ++deck) {
        if (d->powerPointSessions)
            d->powerPointSessions->cancelPendingNavigation(deck);
        if (d->pdfSessions)
            d->pdfSessions->cancelPendingNavigation(deck);
    }
}

void DualDeckPlayer::wakePowerPointWorker()
{
    if (d->powerPointSessions)
        d->powerPointSessions->requestWarmUp();
}

// The player keeps ownership; the pointer is valid only as long as the player holds the manager.
PowerPointSourceSessionManager* DualDeckPlayer::powerPointSessionsForTesting() const
{
    return d->powerPointSessions.get();
}

PdfSourceSessionManager* DualDeckPlayer::pdfSessionsForTesting() const
{
    return d->pdfSessions.get();
}

} // namespace kelmar
