#pragma once

#include "inputs/decklink/decklinkchannels.h"
#include "inputs/inputdevices.h"

#include <QList>
#include <QString>

#include <array>

namespace kelmar {

struct DeckLinkVideoMode {
    quint32 modeId = 0;
    // UTF-8 up to the first zero byte.
    std::array<char, 128> name{};
};

// One input channel of a DeckLink device as the runtime detected it; its address carries mode 0.
struct DeckLinkInputChannel {
    QString displayName;
    QString address;
    bool available = false;
    QList<DeckLinkVideoMode> videoModes;
};

struct DeckLinkRuntimeStatus {
    QList<DeckLinkInputChannel> inputChannels;
};

struct NetworkVideoRuntimeStatus {
    // Label and network video address of every discovered source.
    QList<InputSourceEntry> discoveredSources;
};

// A copy of what the DeckLink runtime last published; until something is published, DeckLink
// inputs come from the runtime's own discovery. Network video sources always come from the
// runtime's own discovery.
DeckLinkRuntimeStatus deckLinkRuntimeStatus();
NetworkVideoRuntimeStatus networkVideoRuntimeStatus();
void publishDeckLinkRuntimeStatus(const DeckLinkRuntimeStatus& status);

// The input settings of the two add-ons, read from the settings file.
struct DeckLinkInputSettings {
    bool inputEnabled = true;
    quint32 inputMode = 0;
};
DeckLinkInputSettings readDeckLinkInputSettings();
bool readNetworkVideoInputEnabled();

} // namespace kelmar
