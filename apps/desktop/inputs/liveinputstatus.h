#pragma once

#include "inputs/inputdevices.h"

#include <QList>
#include <QString>

#include <array>

// A parsed "decklink://device/channel/connection/mode" address; mode 0 is automatic detection.
struct DeckLinkSourceAddress {
    quint32 connection = 0;
    quint32 channel = 0;
    quint32 mode = 0;
    qint64 device = 0;
    friend bool operator==(const DeckLinkSourceAddress&, const DeckLinkSourceAddress&) = default;
};

// True only for the canonical form: formatting the result gives the same text.
bool parseDeckLinkUri(const QString& text, DeckLinkSourceAddress* address);
QString formatDeckLinkUri(const DeckLinkSourceAddress& address);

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
    // Label and "network-video://" path of every discovered source.
    QList<InputSourceEntry> discoveredSources;
};

// Copies of what the DeckLink and network video runtimes last published; empty until one has.
// Network video sources come from the runtime's own discovery until something is published.
DeckLinkRuntimeStatus deckLinkRuntimeStatus();
NetworkVideoRuntimeStatus networkVideoRuntimeStatus();
void publishDeckLinkRuntimeStatus(const DeckLinkRuntimeStatus& status);
void publishNetworkVideoRuntimeStatus(const NetworkVideoRuntimeStatus& status);

// The input settings of the two add-ons, read from the settings file.
struct DeckLinkInputSettings {
    bool inputEnabled = true;
    quint32 inputMode = 0;
};
DeckLinkInputSettings readDeckLinkInputSettings();
bool readNetworkVideoInputEnabled();

} // namespace kelmar
