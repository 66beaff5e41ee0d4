// The BGM and DSK operations of the ON AIR and BGM controls, forwarded to their players.

#include "playout/dualdeckplayer_p.h"

namespace kelmar {

bool DualDeckPlayer::loadBgm(const QString& path, qint64 inMs, qint64 outMs)
{
    return d->available() && d->bgm.load(path, inMs, outMs);
}

bool DualDeckPlayer::unloadBgm()
{
    return d->bgm.unload();
}

bool DualDeckPlayer::playBgm(BgmPlayRefusal* reason)
{
    BgmPlayRefusal why = BgmPlayRefusal::Other;
    bool played = false;
    if (d->audio.output().hasPendingDeviceChange()) {
        why = BgmPlayRefusal::AudioOutputChanging;
    } else if (!isProgramAudioOutputReady()) {
        why = BgmPlayRefusal::AudioOutputUnavailable;
    } else if (d->available()) {
        played = d->bgm.play();
        why = played ? BgmPlayRefusal::NoRefusal : BgmPlayRefusal::Other;
    } else {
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
    const int result = d->bgm.stop();
    if (result == BgmPlayback::Stopped)
        d->audio.levels().resetBgmMeters();
    return result != BgmPlayback::StopFailed;
}

bool DualDeckPlayer::seekBgm(qint64 positionMs)
{
    return d->available() && d->bgm.seek(positionMs);
}

BgmPlaybackState DualDeckPlayer::bgmState()
{
    return d->bgm.state();
}

qint64 DualDeckPlayer::bgmDurationMs()
{
    return d->available() ? d->bgm.durationMs() : -1;
}

qint64 DualDeckPlayer::bgmPositionMs()
{
    return d->available() ? d->bgm.positionMs() : -1;
}

QString DualDeckPlayer::lastBgmError() const
{
    return d->bgm.lastError();
}

bool DualDeckPlayer::isBgmMediaOffline() const
{
    return d->bgm.mediaOffline();
}

BgmEvent DualDeckPlayer::takeBgmEvent(QString& message)
{
    return d->bgm.takeEvent(message);
}

void DualDeckPlayer::setBgmVolume(double gain)
{
    d->audio.output().setBgmVolume(gain);
}

void DualDeckPlayer::setBgmItemVolume(double gain)
{
    d->bgm.setItemVolume(gain);
}

void DualDeckPlayer::setBgmItemEq(double lowDb, double midDb, double highDb)
{
    d->bgm.setItemEq(lowDb, midDb, highDb);
}

void DualDeckPlayer::setBgmItemDelayFrames(int frames)
{
    d->bgm.setItemDelayFrames(frames);
}

void DualDeckPlayer::setBgmManualFadeGain(double gain)
{
    d->audio.output().setBgmManualFadeGain(gain);
}

void DualDeckPlayer::setBgmTransportGain(double gain)
{
    d->audio.output().setBgmTransportGain(gain);
}

void DualDeckPlayer::rampBgmVolume(double from, double to, int durationMs)
{
    d->audio.output().rampBgmVolume(from, to, durationMs);
}

void DualDeckPlayer::rampBgmItemVolume(double from, double to, int durationMs)
{
    d->bgm.rampItemVolume(from, to, durationMs);
}

void DualDeckPlayer::rampBgmTransportGain(double from, double to, int durationMs)
{
    d->audio.output().rampBgmTransportGain(from, to, durationMs);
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

bool DualDeckPlayer::pauseDskSilently()
{
    return pauseDsk();
}

bool DualDeckPlayer::repeatDskFromInPoint(bool play)
{
    return d->available() && d->dsk.returnToInPoint(play);
}

DskLayerState DualDeckPlayer::dskState()
{
    return d->dsk.state();
}

DskLayerState DualDeckPlayer::dskStandbyState()
{
    return d->dsk.standbyState();
}

bool DualDeckPlayer::isDskTransitionActive() const
{
    return d->dsk.isTransitionActive();
}

bool DualDeckPlayer::isDskPlaying() const
{
    return d->available() && d->dsk.isPlaying();
}

qint64 DualDeckPlayer::dskDurationMs() const
{
    return d->dsk.durationMs();
}

qint64 DualDeckPlayer::dskPositionMs() const
{
    return d->dsk.positionMs();
}

QString DualDeckPlayer::dskLastError() const
{
    return d->dsk.lastError();
}

bool DualDeckPlayer::isDskMediaOffline() const
{
    return d->dsk.isMediaOffline();
}

bool DualDeckPlayer::isDskStandbyMediaOffline() const
{
    return d->dsk.isStandbyMediaOffline();
}

DskEvent DualDeckPlayer::takeDskEvent(QString& message)
{
    return d->dsk.takeEvent(message);
}

} // namespace kelmar

namespace kelmar {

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

PowerPointSourceSessionManager* DualDeckPlayer::powerPointSessionsForTesting() const
{
    return d->powerPointSessions.get();
}

PdfSourceSessionManager* DualDeckPlayer::pdfSessionsForTesting() const
{
    return d->pdfSessions.get();
}

} // namespace kelmar
