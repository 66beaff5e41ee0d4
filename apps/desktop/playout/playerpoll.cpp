// The periodic tick: buses drained on the main thread, failures routed to the standby status or to
// the one pending ON AIR event, the compositor's failure, the PROGRAM device rule and the meters.

#include "playout/busmessages.h"
#include "playout/dualdeckplayer_p.h"

#include <QDebug>

namespace kelmar {

void DualDeckPlayer::poll()
{
    const QString programError = d->audio.poll(d->restartAllowed());
    if (!d->available())
        return;
    if (!programError.isEmpty())
        d->routeError(-1, programError);
    d->pollBuses();
    d->pollStandbyPreparation();
    if (d->pendingEvent.kind == ProgramEvent::Error || !d->gpuOutput)
        return;
    QString failure;
    if (d->gpuOutput->takeFailure(failure)) {
        d->pendingEvent.kind = ProgramEvent::Error;
        d->pendingEvent.deck = -2;
        d->pendingEvent.message = QStringLiteral("An error occurred in the ON AIR GPU output.\n") + failure;
    }
}

void DualDeckPlayer::Impl::pollBuses()
{
    bgm.pollBus();
    for (int deck = 0; deck < 2; ++deck) {
        // A preparation reads its playbin's bus itself.
        if (!decks[deck].isPreparing() && !decks[deck].hasPreparation())
            pollBus(decks[deck].bus(), deck);
        pollBus(decks[deck].mappedAudioBus(), deck);
    }
    for (int deck = 0; deck < 2; ++deck)
        takeDeckError(deck);
    dsk.pollBuses();
}

void DualDeckPlayer::Impl::takeDeckError(int deck)
{
    QString text;
    if (validDeck(deck) && decks[deck].takeSourceError(text))
        routeError(deck, text);
}

void DualDeckPlayer::Impl::pollBus(GstBus* bus, int deck)
{
    if (!bus)
        return;
    // A preroll brings a latency message from each parser, decoder and sink: one recalculation
    // (a query through the whole pipeline) answers them all.
    bool latencyChanged = false;
    while (GstMessage* message = gst_bus_pop(bus)) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STATE_CHANGED:
            logStateChange(message);
            break;
        case GST_MESSAGE_LATENCY:
            latencyChanged = true;
            break;
        case GST_MESSAGE_EOS:
            if (decks[deck].kind() == DeckSourceSession::File && onAirDeck.load() == deck && pendingEvent.kind != ProgramEvent::Error) {
                pendingEvent.kind = ProgramEvent::EndOfStream;
                pendingEvent.deck = deck;
            }
            break;
        case GST_MESSAGE_ERROR: {
            const BusError error = takeBusError(message);
            // A file gone or unreadable while it plays: the ON AIR control shows media offline.
            if (error.missingMedia && decks[deck].kind() == DeckSourceSession::File)
                decks[deck].setMediaOffline(true);
            routeError(deck, error.text.isEmpty() ? QStringLiteral("Unknown GStreamer error") : error.text);
            break;
        }
        default:
            break;
        }
        gst_message_unref(message);
    }
    if (!latencyChanged)
        return;
    // The deck's own on its state worker: the query waits for the playbin's streaming threads.
    if (bus == decks[deck].bus()) {
        decks[deck].recalculateLatency();
        return;
    }
    GstElement* pipeline = decks[deck].busPipeline();
    if (pipeline && !gst_bin_recalculate_latency(GST_BIN(pipeline)))
        qWarning().noquote() << "Could not update audio pipeline latency";
}

void DualDeckPlayer::Impl::routeError(int deck, const QString& text)
{
    if (deck < 0) {
        pendingEvent.kind = ProgramEvent::Error;
        pendingEvent.message = text;
        pendingEvent.deck = -1;
        return;
    }
    if (deck == standbyDeck && standbyStatus != DeckSourceSession::StatusIdle) {
        standbyStatus = DeckSourceSession::Failed;
        lastError = text;
    } else if (deck == onAirDeck.load()) {
        pendingEvent.kind = ProgramEvent::Error;
        pendingEvent.message = text;
        pendingEvent.deck = deck;
    }
    // Otherwise the deck is neither ON AIR nor cued: logged above and dropped.
}

void DualDeckPlayer::Impl::clearEvent()
{
    pendingEvent.kind = ProgramEvent::NoEvent;
    pendingEvent.message.clear();
    pendingEvent.deck = -2;
}

ProgramEvent DualDeckPlayer::takeProgramEvent(QString& message, bool* notTiedToDeck)
{
    const ProgramEvent event = d->pendingEvent.kind;
    message = d->pendingEvent.message;
    if (notTiedToDeck)
        *notTiedToDeck = event == ProgramEvent::Error && d->pendingEvent.deck == -1;
    d->clearEvent();
    return event;
}

void DualDeckPlayer::Impl::setDeckMeterSources(int deck, bool metering)
{
    if (!validDeck(deck)) {
        audio.levels().setDeckLevelElements(nullptr, nullptr, metering);
        return;
    }
    const DeckSourceSession::Kind kind = decks[deck].kind();
    const bool mixed = kind == DeckSourceSession::File || kind == DeckSourceSession::LiveInput;
    audio.levels().setDeckLevelElements(decks[deck].meterLevelElement(),
                                        mixed ? audio.output().deckLevelElement(deck) : nullptr, metering);
}

TimedMeters DualDeckPlayer::takeTimedMeters()
{
    const int deck = d->onAirDeck.load();
    return d->audio.levels().takeTimedMeters(d->validDeck(deck) ? d->decks[deck].busPipeline() : nullptr,
                                             d->audio.output().pipeline());
}

void DualDeckPlayer::setBgmMetering(bool on)
{
    d->audio.levels().setBgmMetering(on);
}

} // namespace kelmar
