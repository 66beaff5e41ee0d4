// ON AIR transport (play, pause, stop, seek, rate, the preroll of a stopped file) and the item and
// master audio controls.

#include "playout/dualdeckplayer_p.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

// How long a stopped file may take to show a frame at PAUSED before prerollStoppedOnAirFile()
// gives up: 2 seconds, in the microseconds that monotonicUs() counts.
constexpr qint64 kPrerollTimeoutUs = 2'000'000;

// The clock starts at the first call, so a value means something only as a difference from another
// one.
qint64 monotonicUs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // Never 0, which marks "no preroll".
    return clock.nsecsElapsed() / 1000 + 1;
}

} // namespace

DeckSourceSession* DualDeckPlayer::Impl::onAir()
{
    // The index is loaded once, so the value that is checked is also the one that picks the deck.
    const int deck = onAirDeck.load();
    return available() && validDeck(deck) ? &decks[deck] : nullptr;
}

bool DualDeckPlayer::Impl::setOnAirDeckState(GstState state)
{
    DeckSourceSession* deck = onAir();
    if (!deck || deck->kind() != DeckSourceSession::File)
        return false;
    if (deck->setPipelineState(state))
        return true;
    // A failed change may leave its reason on the bus; polling brings it into pendingEvent to be
    // logged. The event is not cleared here.
    pollBuses();
    if (pendingEvent.kind == ProgramEvent::Error && !pendingEvent.message.isEmpty())
        qWarning().noquote() << "Failed to set current deck state to" << gst_element_state_get_name(state) << ":"
                             << ('"' + pendingEvent.message + '"');
    return false;
}

// Live inputs and documents must already be running, so playing them only brings back their layer,
// and for a live input its sound. A file is driven through its pipeline state instead.
bool DualDeckPlayer::playOnAir()
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    const int index = deck->index();
    if (deck->kind() == DeckSourceSession::LiveInput) {
        if (!deck->isSourceRunning()) {
            d->takeDeckError(index);
            return false;
        }
        d->audio.output().setDeckOnAir(index, deck->hasAudio());
        d->audio.levels().setDeckMetering(deck->hasAudio());
        deck->setLayerVisible(true);
        d->onAirStopped = false;
        return true;
    }
    if (deck->kind() == DeckSourceSession::Pdf || deck->kind() == DeckSourceSession::PowerPoint) {
        if (!deck->isSourceRunning()) {
            d->takeDeckError(index);
            return false;
        }
        deck->setLayerVisible(true);
        d->onAirStopped = false;
        return true;
    }
    if (deck->kind() != DeckSourceSession::File)
        return false;
    d->pollBuses();
    // A file that has run to its end is taken down to READY first, so that PLAYING starts it over
    // instead of resuming at the end. If that stop fails, nothing is played.
    if (d->pendingEvent.kind == ProgramEvent::EndOfStream && d->pendingEvent.deck == index) {
        d->clearEvent();
        if (!stopOnAir())
            return false;
    }
    d->audio.levels().setDeckMetering(true);
    // The hidden flag is cleared only once PLAYING is accepted. After a failure the layer is
    // waited idle and the flag stays set, so the next attempt shows the layer again.
    if (d->onAirLayerHidden)
        d->gpuOutput->setDeckLayerVisible(index, true);
    const bool joined = d->joinTakeSoundCut(*deck);
    const bool playing = d->setOnAirDeckState(GST_STATE_PLAYING);
    // Released whether or not the deck plays, so a failed start does not keep the join.
    if (joined)
        d->releaseTakeSoundCut(*deck);
    if (playing) {
        d->onAirLayerHidden = false;
        // Playing replaces a preroll in progress. Left pending, the next preroll poll would wait
        // for PAUSED on a playing pipeline and time out.
        d->preroll.pending = false;
        d->preroll.startedUs = 0;
        d->onAirStopped = false;
        return true;
    }
    if (d->onAirLayerHidden)
        d->gpuOutput->waitDeckLayerIdle(index);
    d->audio.levels().setDeckPlaying(false);
    d->audio.levels().setDeckMetering(false);
    return false;
}

bool DualDeckPlayer::pauseOnAir()
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    // The cued start is withdrawn and the meters are reset before the kind of deck is looked at,
    // so this happens even for a document, where pausing then returns false.
    d->withdrawCuedStart();
    d->audio.levels().resetDeckMeters(true);
    if (deck->kind() == DeckSourceSession::LiveInput) {
        d->audio.output().setDeckOnAir(deck->index(), false);
        deck->setLayerVisible(false);
        return true;
    }
    return deck->kind() == DeckSourceSession::File && d->setOnAirDeckState(GST_STATE_PAUSED);
}

// A live input or a document is only hidden and its source runs on; a file goes to READY.
// onAirStopped is set only when the stop succeeded, and from then on a file reports its In point
// as its position.
bool DualDeckPlayer::stopOnAir()
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    d->withdrawCuedStart();
    d->audio.levels().resetDeckMeters(false);
    d->preroll.pending = false;
    d->preroll.startedUs = 0;
    if (deck->kind() == DeckSourceSession::LiveInput) {
        d->audio.output().setDeckOnAir(deck->index(), false);
        deck->setLayerVisible(false);
        d->onAirStopped = true;
        return true;
    }
    if (deck->kind() == DeckSourceSession::Pdf || deck->kind() == DeckSourceSession::PowerPoint) {
        deck->setLayerVisible(false);
        d->onAirStopped = true;
        return true;
    }
    if (deck->kind() != DeckSourceSession::File || !d->setOnAirDeckState(GST_STATE_READY))
        return false;
    d->onAirStopped = true;
    return true;
}

bool DualDeckPlayer::seekOnAir(qint64 positionMs)
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    d->withdrawCuedStart();
    d->pollBuses();
    if (deck->kind() != DeckSourceSession::File)
        return false;
    // The playing flag is read before the meters are reset and written back after, so a seek
    // leaves it as it was.
    const bool playing = d->audio.levels().isDeckPlaying();
    d->audio.levels().resetDeckMeters(true);
    d->audio.levels().setDeckPlaying(playing);
    if (!deck->seek(positionMs))
        return false;
    // The file now stands where it was sought, so onAirPositionMs() must ask the pipeline again
    // instead of giving the In point.
    d->onAirStopped = false;
    // An end of stream from before the seek no longer holds. Left pending, it would make
    // playOnAir() stop the file and lose the new position.
    if (d->pendingEvent.kind == ProgramEvent::EndOfStream && d->pendingEvent.deck == deck->index())
        d->clearEvent();
    return true;
}

bool DualDeckPlayer::setOnAirPlaybackRate(double rate)
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    d->withdrawCuedStart();
    return deck->setPlaybackRate(rate);
}

// Meant to be called repeatedly: 0 means the file is ready, 1 that it is still prerolling, 2 that
// there is no file on air or the preroll failed. The first call starts the state changes and later
// ones only look at the progress.
int DualDeckPlayer::prerollStoppedOnAirFile()
{
    DeckSourceSession* deck = d->onAir();
    if (!deck || deck->kind() != DeckSourceSession::File)
        return 2;
    if (!d->onAirLayerHidden && !d->onAirStopped && !d->preroll.pending)
        return 0;
    const int index = deck->index();
    // Marks the file as stopped and hidden, so the next call begins a new attempt from READY
    // instead of returning 0.
    auto fail = [&] {
        d->preroll.startedUs = 0;
        d->onAirLayerHidden = true;
        d->onAirStopped = true;
        return 2;
    };
    if (!d->preroll.pending) {
        // Going through READY makes PAUSED preroll afresh even when the pipeline was paused
        // already.
        const bool ready = d->setOnAirDeckState(GST_STATE_READY);
        d->gpuOutput->setDeckLayerVisible(index, true);
        if (!ready || !d->setOnAirDeckState(GST_STATE_PAUSED)) {
            d->gpuOutput->waitDeckLayerIdle(index);
            return fail();
        }
        d->preroll.pending = true;
        d->preroll.startedUs = monotonicUs();
    }
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    // With a timeout of 0 this reports the state at once and does not block the caller.
    const GstStateChangeReturn result = gst_element_get_state(deck->playbin(), &current, &pending, 0);
    // PAUSED alone is not enough: no further change may be pending and the layer must hold a
    // frame, or there would be no picture to show.
    if (result != GST_STATE_CHANGE_FAILURE && current == GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING
        && d->gpuOutput->deckLayerHasFrame(index)) {
        if (d->pendingEvent.kind == ProgramEvent::EndOfStream && d->pendingEvent.deck == index)
            d->clearEvent();
        d->preroll.pending = false;
        d->preroll.startedUs = 0;
        d->onAirLayerHidden = false;
        d->onAirStopped = false;
        return 0;
    }
    // A failed state change gives up at once. Otherwise, for a preroll started at 5,000,000, polls
    // return 1 up to 6,999,999 and the one at 7,000,000 gives up.
    if (result != GST_STATE_CHANGE_FAILURE && monotonicUs() - d->preroll.startedUs < kPrerollTimeoutUs)
        return 1;
    d->gpuOutput->waitDeckLayerIdle(index);
    d->preroll.pending = false;
    return fail();
}

bool DualDeckPlayer::isOnAirSourceRunning() const
{
    DeckSourceSession* deck = d->onAir();
    if (!deck)
        return false;
    if (deck->kind() == DeckSourceSession::File)
        return deck->isSourceRunning();
    // Stopping or pausing these kinds leaves their source running, so the source alone cannot tell
    // whether they are on air.
    return !d->onAirStopped && !deck->livePaused() && deck->isSourceRunning();
}

qint64 DualDeckPlayer::onAirDurationMs() const
{
    DeckSourceSession* deck = d->onAir();
    return deck ? deck->durationMs() : -1;
}

qint64 DualDeckPlayer::onAirPositionMs() const
{
    DeckSourceSession* deck = d->onAir();
    if (!deck || deck->kind() != DeckSourceSession::File)
        return -1;
    // A stopped file stands at its In point; the pipeline is not asked.
    return d->onAirStopped ? deck->inMs() : deck->positionMs();
}

qint64 DualDeckPlayer::onAirPictureEndMs() const
{
    DeckSourceSession* deck = d->onAir();
    return deck && deck->kind() == DeckSourceSession::File ? deck->pictureEndMs() : -1;
}

void DualDeckPlayer::setItemVolume(double linearGain)
{
    // NaN is caught first because clamp would let it through. A gain of 3.0 becomes 2.0, about +6
    // dB. The value is kept even when no deck is on air.
    d->itemVolume = std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, 2.0);
    const int deck = d->onAirDeck.load();
    if (d->validDeck(deck))
        d->decks[deck].setItemVolume(d->itemVolume);
}

double DualDeckPlayer::itemVolume() const
{
    return d->itemVolume;
}

void DualDeckPlayer::setOnAirItemDelayFrames(int frames)
{
    d->audio.output().setItemDelayFrames(d->onAirDeck.load(), frames);
}

void DualDeckPlayer::setOnAirItemEq(double lowDb, double midDb, double highDb)
{
    d->audio.output().setDeckItemEq(d->onAirDeck.load(), lowDb, midDb, highDb);
}

void DualDeckPlayer::setMasterVolume(double linearGain)
{
    d->audio.output().setMasterVolume(linearGain);
}

void DualDeckPlayer::setMasterMuted(bool muted)
{
    d->audio.output().setMasterMuted(muted);
}

void DualDeckPlayer::setMasterEq(double lowDb, double midDb, double highDb)
{
    d->audio.output().setMasterEq(lowDb, midDb, highDb);
}

void DualDeckPlayer::setMasterDelayFrames(int frames)
{
    d->audio.output().setProgramDelayFrames(frames);
}

} // namespace kelmar
