// The standby deck, the TAKE by cut or crossfade, and the two program-wide fades.

#include "playout/dualdeckplayer_p.h"

#include <QDebug>

#include <cmath>
#include <iterator>
#include <utility>

namespace kelmar {

namespace {

// A TAKE this little before a cued start keeps it: the start cannot come sooner by another road.
constexpr GstClockTime kEarliestCuedTake = 100 * GST_MSECOND;

// The compositor's thread is raised above the main thread and would take its core at the first
// wake; it runs once the TAKE has done its work. So do the helpers the TAKE hands work to (the
// decks' state workers, the compositor's release of what a layer let go of), which would take it
// too on a busy machine.
class HeldWakes {
public:
    HeldWakes(ProgramGpuOutput& output, DeckSourceSession* decks, int count)
        : m_output(output), m_decks(decks), m_count(count)
    {
        m_output.holdWakes();
        for (int i = 0; i < m_count; ++i)
            m_decks[i].holdStateWakes(true);
    }
    ~HeldWakes()
    {
        m_output.releaseWakes(); // first: the cut's frame goes before the rest
        for (int i = 0; i < m_count; ++i)
            m_decks[i].holdStateWakes(false);
    }
    HeldWakes(const HeldWakes&) = delete;
    HeldWakes& operator=(const HeldWakes&) = delete;

private:
    ProgramGpuOutput& m_output;
    DeckSourceSession* m_decks;
    int m_count;
};

float clamp01(float value)
{
    return value > 1.f ? 1.f : (value < 0.f || std::isnan(value) ? 0.f : value);
}

} // namespace

bool DualDeckPlayer::loadStandby(const DeckSource& source)
{
    DeckSource prepared = source;
    switch (source.kind) {
    case SourceDeck::MediaFile:
        if (!d->started || source.path.isEmpty() || source.inMs < 0 || (source.outMs >= 0 && source.outMs <= source.inMs)
            || !std::isfinite(source.rate) || source.rate <= 0.0)
            return false;
        break;
    case SourceDeck::LiveInput:
        if (!d->started || source.path.isEmpty()) {
            d->lastError = QStringLiteral("UVC device identification is missing.");
            return false;
        }
        break;
    case SourceDeck::PowerPoint:
        if (!d->started || source.path.isEmpty() || !d->powerPointSessions) {
            d->lastError = QStringLiteral("PowerPoint playback is unavailable.");
            return false;
        }
        prepared.secondText.clear();
        break;
    case SourceDeck::Pdf:
        if (!d->started || source.path.isEmpty() || !d->pdfSessions) {
            d->lastError = QStringLiteral("PDF playback is unavailable.");
            return false;
        }
        prepared.secondText.clear();
        break;
    default:
        return false;
    }
    if (source.kind != SourceDeck::MediaFile) {
        prepared.inMs = 0;
        prepared.outMs = -1;
        prepared.rate = 1.0;
    }
    return d->prepareStandby(prepared);
}

bool DualDeckPlayer::Impl::prepareStandby(const DeckSource& source)
{
    withdrawCuedStart();
    const int deck = onAirDeck.load() == 0 ? 1 : 0;
    standbyDeck = deck;
    audio.output().setDeckOnAir(deck, false);
    GstClock* clock = gst_system_clock_obtain();
    const DeckSourceSession::PreparationResult result = decks[deck].prepare(source, itemVolume, clock);
    gst_object_unref(clock);
    standbyStatus = result.status;
    lastError = result.message;
    return standbyStatus != DeckSourceSession::Failed;
}

void DualDeckPlayer::Impl::pollStandbyPreparation()
{
    settleArmedStart(false);
    if (standbyStatus != DeckSourceSession::Preparing)
        return;
    if (!validDeck(standbyDeck)) {
        standbyStatus = DeckSourceSession::Failed;
        lastError = QStringLiteral("No standby player is available.");
        return;
    }
    const DeckSourceSession::PreparationResult result = decks[standbyDeck].pollPreparation();
    standbyStatus = result.status;
    lastError = result.message;
}

DeckStatus DualDeckPlayer::state() const
{
    return d->available() ? d->standbyStatus : DeckSourceSession::Failed;
}

QString DualDeckPlayer::lastError() const
{
    return d->lastError;
}

bool DualDeckPlayer::isStandbyMediaOffline() const
{
    return d->validDeck(d->standbyDeck) && d->decks[d->standbyDeck].mediaOffline();
}

void DualDeckPlayer::setStandbyItemDelayFrames(int frames)
{
    d->audio.output().setItemDelayFrames(d->standbyDeck, frames);
}

void DualDeckPlayer::setStandbyItemEq(double lowDb, double midDb, double highDb)
{
    d->audio.output().setDeckItemEq(d->standbyDeck, lowDb, midDb, highDb);
}

bool DualDeckPlayer::takeStandby(bool crossfade, float deckFade, TakeRefusal* failure)
{
    if (failure)
        *failure = TakeRefusal::Other;
    if (!d->available() || !d->gpuOutput || !d->gpuOutput->isRunning())
        return false;
    const HeldWakes held(*d->gpuOutput, d->decks, int(std::size(d->decks)));
    d->pollBuses();
    d->pollStandbyPreparation();
    d->bgm.advance();
    // The TAKE decides from here on: an armed start either ran already or does not run.
    d->settleArmedStart(true);
    const int standby = d->standbyDeck;
    if (!d->validDeck(standby) || d->standbyStatus != DeckSourceSession::Ready)
        return false;

    // A TAKE well before a cued start's time does not wait for it.
    if (d->cuedStart.deck == standby && systemClockNow() + kEarliestCuedTake < d->cuedStart.at)
        d->withdrawCuedStart();
    const bool cued = d->cuedStart.deck == standby;
    const int current = d->onAirDeck.load();
    const bool previous = d->validDeck(current) && current != standby;
    d->deckGroupFade = clamp01(deckFade);
    d->gpuOutput->setDeckGroupFade(d->deckGroupFade);
    DeckSourceSession& incoming = d->decks[standby];
    const bool fade = crossfade && previous && incoming.hasVideo() && d->decks[current].hasVideo();

    // Sound stops flowing at the TAKE only where it flowed before it.
    const bool soundCut = !cued && previous && d->decks[current].hasAudio() && d->decks[current].isSourceRunning();
    const GstClockTime cutAt = soundCut ? systemClockNow() : GST_CLOCK_TIME_NONE;
    const int first = incoming.hasVideo() ? standby : -1;
    const int second = fade ? current : (previous && d->decks[current].hasVideo() ? current : -1);
    if (!d->gpuOutput->setDeckMix(first, fade ? 0.f : 1.f, second, fade ? 1.f : 0.f))
        return false;
    // A cut shows as soon as the incoming frame is there, not after the outgoing deck's release;
    // a crossfade's first frame is the picture as it was.
    if (!fade)
        d->gpuOutput->drawChangeNow();
    if (!fade && previous && !d->stopDeck(current, QStringLiteral("Could not stop the previous ON AIR deck."))) {
        // The previous picture stays; the standby stays prepared for another try.
        d->withdrawCuedStart();
        d->gpuOutput->setDeckMix(d->decks[current].hasVideo() ? current : -1, 1.f, -1, 0.f);
        return false;
    }
    d->cuedStart = {};

    // The deck audio switches at the TAKE itself; a crossfade fades the picture only.
    if (previous)
        d->audio.output().setDeckOnAir(current, false);
    d->onAirDeck.store(standby);
    d->onAirLayerHidden = false;
    d->preroll.pending = false;
    d->preroll.startedUs = 0;
    d->audio.output().setDeckOnAir(standby, incoming.hasAudio());
    d->audio.output().setMasterFade(d->ftbLevel);
    d->takeSoundCutAt = cutAt;
    d->stopCrossfadeTimeline();
    d->crossfade.running = fade;
    d->crossfade.inDeck = fade ? standby : -1;
    d->crossfade.outDeck = fade ? current : -1;
    if (d->pendingEvent.deck == current)
        d->clearEvent();
    if (d->pendingEvent.deck == -2)
        d->clearEvent();
    d->standbyDeck = -1;
    d->standbyStatus = DeckSourceSession::StatusIdle;
    d->lastError.clear();
    d->onAirStopped = false;
    d->setDeckMeterSources(standby, incoming.hasAudio());
    if (failure)
        *failure = TakeRefusal::NoRefusal;
    return true;
}

bool DualDeckPlayer::Impl::stopDeck(int deck, const QString& message)
{
    if (!validDeck(deck))
        return false;
    if (decks[deck].releaseAfterTake())
        return true;
    lastError = message;
    qWarning() << message;
    return false;
}

bool DualDeckPlayer::Impl::joinTakeSoundCut(DeckSourceSession& deck)
{
    // The mix waits about this long for late sound, and the deck's picture tolerates frames this
    // late before it drops them; a play that comes later (a Start Mode that pauses) has no hole to
    // fill and starts as usual.
    constexpr GstClockTime kLongestJoin = 60 * GST_MSECOND;
    // The mix has moved past the cut by the time the incoming deck's first sound reaches it, and
    // drops what is behind it: starting this much before the cut, the incoming sound overlaps the
    // outgoing one's last instead of leaving a hole.
    constexpr GstClockTime kOverlap = 20 * GST_MSECOND;
    const GstClockTime cutAt = std::exchange(takeSoundCutAt, GST_CLOCK_TIME_NONE);
    GstElement* pipeline = deck.playbin();
    if (!GST_CLOCK_TIME_IS_VALID(cutAt) || !pipeline || !deck.hasAudio() || GST_STATE(pipeline) != GST_STATE_PAUSED
        || GST_STATE_PENDING(pipeline) != GST_STATE_VOID_PENDING)
        return false;
    const GstClockTime now = systemClockNow();
    if (now < cutAt || now - cutAt > kLongestJoin)
        return false;
    // The deck's timeline starts when the previous sound stopped, not when it is asked to play.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, cutAt - kOverlap);
    return true;
}

void DualDeckPlayer::Impl::releaseTakeSoundCut(DeckSourceSession& deck)
{
    // Any valid start time: a later pause and play keep the timeline running as usual again. A
    // change to PLAYING still on its way sets it once it returns; set now, it would move the timeline.
    GstElement* pipeline = deck.playbin();
    if (pipeline && !deck.isPlayRequestPending())
        gst_element_set_start_time(pipeline, 0);
}

bool DualDeckPlayer::setOnAirVideoFade(float fade)
{
    if (!d->available() || !d->validDeck(d->onAirDeck.load()) || !d->gpuOutput)
        return false;
    d->deckGroupFade = clamp01(fade);
    d->gpuOutput->setDeckGroupFade(d->deckGroupFade);
    return true;
}

void DualDeckPlayer::setFadeToBlackLevel(double level)
{
    d->ftbLevel = std::isnan(level) ? 0.0 : std::max(0.0, std::min(level, 1.0));
    if (d->gpuOutput)
        d->gpuOutput->setFadeToBlackLevel(float(d->ftbLevel));
    d->audio.output().setMasterFade(d->ftbLevel);
}

int DualDeckPlayer::onAirDeckIndex() const
{
    return d->onAirDeck.load();
}

bool DualDeckPlayer::onAirHasAudio() const
{
    const int deck = d->onAirDeck.load();
    return d->validDeck(deck) && d->decks[deck].hasAudio();
}

bool DualDeckPlayer::isOnAirMediaOffline() const
{
    const int deck = d->onAirDeck.load();
    return d->validDeck(deck) && d->decks[deck].mediaOffline();
}

} // namespace kelmar
