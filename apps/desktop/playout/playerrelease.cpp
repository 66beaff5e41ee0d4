// OFF AIR of both decks and the release of the standby deck.

#include "playout/dualdeckplayerimpl.h"

namespace kelmar {

int DualDeckPlayer::offAir()
{
    if (!d->started || !d->gpuOutput)
        return 0;
    if (!d->gpuOutput->setDeckMix(-1, 0.f, -1, 0.f))
        return 1;
    for (int deck = 0; deck < 2; ++deck) {
        d->audio.output().setDeckOnAir(deck, false);
        // A deck that cannot be released keeps its source for a later try and logs why.
        d->decks[deck].releaseForOffAir();
    }
    d->onAirDeck.store(-1);
    d->onAirLayerHidden = false;
    d->prerollPending = false;
    d->prerollStartedUs = 0;
    d->crossfading = false;
    d->crossfadeInDeck = -1;
    d->crossfadeOutDeck = -1;
    d->deckGroupFade = 1.f;
    d->audio.output().setMasterFade(d->ftbLevel);
    d->gpuOutput->setDeckGroupFade(d->deckGroupFade);
    d->standbyDeck = -1;
    d->standbyStatus = DeckSourceSession::StatusIdle;
    d->lastError.clear();
    d->onAirStopped = true;
    d->clearEvent();
    d->audio.levels().setDeckLevelElements(nullptr, nullptr, false);
    return 2;
}

bool DualDeckPlayer::releaseStandby()
{
    if (!d->available())
        return false;
    const int deck = d->standbyDeck;
    if (d->validDeck(deck) && deck != d->onAirDeck.load()) {
        DeckSourceSession& standby = d->decks[deck];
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
