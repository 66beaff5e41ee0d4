// OFF AIR of both decks and the release of the standby deck.

#include "playout/dualdeckplayer_p.h"

#include "presentation/slideexport.h"

namespace kelmar {

// Returns 0 when the player has not started or has no compositor, 1 when the compositor refuses
// the empty mix, and 2 once both decks are let go. On 1 the decks and the ON AIR state stay as
// they were; only an armed start has been settled.
int DualDeckPlayer::offAir()
{
    if (!d->started || !d->gpuOutput)
        return 0;
    // Must come before the decks are released: otherwise the thread finishing a preparation could
    // still start its deck. One that already ran becomes the cued start, which is cleared below
    // without a seek back.
    d->settleArmedStart(true);
    if (!d->gpuOutput->setDeckMix(-1, 0.f, -1, 0.f))
        return 1;
    d->cuedStart = {}; // both decks go
    d->stopCrossfadeTimeline();
    for (int deck = 0; deck < 2; ++deck) {
        d->audio.output().setDeckOnAir(deck, false);
        // A deck that cannot be released keeps its source for a later try and logs why.
        d->decks[deck].releaseForOffAir();
    }
    d->onAirDeck.store(-1);
    d->onAirLayerHidden = false;
    d->preroll.pending = false;
    d->preroll.startedUs = 0;
    d->crossfade.running = false;
    d->crossfade.inDeck = -1;
    d->crossfade.outDeck = -1;
    d->deckGroupFade = 1.f;
    // The deck fade returns to full for the next TAKE, but the sound keeps the fade-to-black
    // level, which OFF AIR does not reset.
    d->audio.output().setMasterFade(d->ftbLevel);
    d->gpuOutput->setDeckGroupFade(d->deckGroupFade);
    d->standbyDeck = -1;
    d->standbyStatus = DeckSourceSession::StatusIdle;
    d->lastError.clear();
    d->onAirStopped = true;
    // An end or error not yet collected belongs to the program just taken off.
    d->clearEvent();
    d->audio.levels().setDeckLevelElements(nullptr, nullptr, false);
    return 2;
}

// True also when nothing is cued. A failed release returns early and keeps the standby deck, so
// the call can be repeated.
bool DualDeckPlayer::releaseStandby()
{
    if (!d->available())
        return false;
    // Comes before the status is read below: withdrawing may poll the preparation and move it on
    // from Preparing.
    d->withdrawCuedStart();
    const int deck = d->standbyDeck;
    if (d->validDeck(deck) && deck != d->onAirDeck.load()) {
        DeckSourceSession& standby = d->decks[deck];
        // A file that is still preparing or has failed gets a new pipeline. A Ready file whose
        // ordinary release fails is marked Failed, so the next call takes this road.
        if (standby.kind() == DeckSourceSession::File
            && (d->standbyStatus == DeckSourceSession::Preparing || d->standbyStatus == DeckSourceSession::Failed)) {
            if (!standby.replaceFilePipeline()) {
                d->lastError = QStringLiteral("Could not safely replace the standby player. Current ON AIR output continues.");
                return false;
            }
        } else if (!d->releaseDeck(deck, QStringLiteral("Could not release the standby player."))) {
            return false;
        }
        d->audio.output().setDeckOnAir(deck, false);
    }
    d->standbyDeck = -1;
    d->standbyStatus = DeckSourceSession::StatusIdle;
    d->lastError.clear();
    return true;
}

bool DualDeckPlayer::isPowerPointOnAir() const
{
    const int onAir = d->onAirDeck.load();
    if (d->validDeck(onAir) && d->decks[onAir].kind() == DeckSourceSession::PowerPoint)
        return true;
    // During a crossfade the outgoing deck is still seen although it is no longer the ON AIR deck.
    return d->crossfade.running && d->validDeck(d->crossfade.outDeck)
           && d->decks[d->crossfade.outDeck].kind() == DeckSourceSession::PowerPoint;
}

bool DualDeckPlayer::releasePowerPointForConversion(bool* standbyReleased, QString* error)
{
    if (standbyReleased)
        *standbyReleased = false;
    if (error)
        error->clear();
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (isPowerPointOnAir())
        return fail(QStringLiteral("A native PowerPoint source is still ON AIR."));
    const int onAir = d->onAirDeck.load();
    const int cued = d->validDeck(d->standbyDeck) && d->standbyDeck != onAir
                             && d->decks[d->standbyDeck].kind() == DeckSourceSession::PowerPoint
                         ? d->standbyDeck
                         : -1;
    const QString message = QStringLiteral("Could not release the native PowerPoint source before conversion.");
    // The cued deck goes last, so a failure on the other one leaves the cue intact: with deck 0
    // cued and both decks PowerPoint, the order is 1, 0.
    QList<int> order;
    for (int deck = 0; deck < 2; ++deck)
        if (deck != cued && d->decks[deck].kind() == DeckSourceSession::PowerPoint)
            order << deck;
    if (cued >= 0)
        order << cued;
    for (int deck : order) {
        // releaseDeck reports failure through the standby's status and error whichever deck it was
        // given; these copies undo that for a deck that is not cued.
        const DeckStatus savedStatus = d->standbyStatus;
        const QString savedError = d->lastError;
        if (d->releaseDeck(deck, message)) {
            if (deck == cued) {
                d->standbyDeck = -1;
                d->standbyStatus = DeckSourceSession::StatusIdle;
                d->lastError.clear();
                if (standbyReleased)
                    *standbyReleased = true;
            }
            continue;
        }
        const QString text = d->lastError.isEmpty() ? message : d->lastError;
        if (deck != cued) {
            d->standbyStatus = savedStatus;
            d->lastError = savedError;
        }
        return fail(text);
    }
    if (platform::isPowerPointSessionActive())
        return fail(QStringLiteral("A native PowerPoint source remained active after OFF AIR cleanup."));
    return true;
}

// On failure the standby fields are overwritten, except for an invalid index, which changes
// nothing.
bool DualDeckPlayer::Impl::releaseDeck(int deck, const QString& message)
{
    if (!validDeck(deck))
        return false;
    if (decks[deck].releaseSource())
        return true;
    standbyStatus = DeckSourceSession::Failed;
    lastError = message;
    return false;
}

} // namespace kelmar
