#pragma once

#include "playlist/liveaudiouri.h" // the pseudo-URL tests, one codec for the whole program

#include <QString>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace kelmar {

// What the live-input kinds behind add-ons (NDI sources, DeckLink inputs) give the capture
// sessions: their admission checks, the DeckLink channel an address uses and the receivers that
// push frames into a session's app source. Their libraries hand these over at start-up; until
// they do, their addresses are refused with the checks' own texts.
struct LiveInputKindServices {
    std::function<bool(const QString& uri, QString* error)> checkNetworkVideoInputAllowed;
    std::function<bool(const QString& uri, QString* error)> isDeckLinkInputAvailable;
    // "%1/%2" (device, channel) for a canonical DeckLink address; empty for anything else.
    std::function<QString(const QString& uri)> deckLinkHardwareKey;
    // A receiver pushing video into `source` until it is destroyed.
    std::function<std::shared_ptr<void>(const QString& uri, GstElement* source)> createNetworkVideoReceiver;
    std::function<std::shared_ptr<void>(const QString& uri, GstElement* source)> createDeckLinkReceiver;
    // A receiver pushing the input's audio into the EDIT live tap's `source` until it is destroyed.
    std::function<std::shared_ptr<void>(const QString& uri, GstElement* source)> createNetworkVideoAudioReceiver;
    std::function<std::shared_ptr<void>(const QString& uri, GstElement* source)> createDeckLinkAudioReceiver;
};

void setLiveInputKindServices(LiveInputKindServices services);
LiveInputKindServices liveInputKindServices();

} // namespace kelmar
