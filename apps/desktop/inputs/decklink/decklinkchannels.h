#pragma once

#include "inputs/decklink/decklinkaddon.h"

#include <QList>
#include <QString>

namespace kelmar {

// The DeckLink prefix and "device/channel/connection/mode": true only for the canonical form. A text of the
// right shape fills the record even when it is not canonical; any other text leaves it untouched.
bool parseDeckLinkUri(const QString& text, DeckLinkSourceAddress* address);
QString formatDeckLinkUri(const DeckLinkSourceAddress& address);
// The connection bits a channel reports.
enum DeckLinkConnection : std::uint32_t {
    ConnectionSdi = 1,
    ConnectionHdmi = 2,
    ConnectionOpticalSdi = 4,
    ConnectionComponent = 8,
    ConnectionComposite = 16,
    ConnectionSVideo = 32,
};
// "SDI", "HDMI", ... for the known connection bits, else the number.
QString deckLinkConnectionLabel(std::uint32_t connection);

// One discovered channel: its label, its address with mode 0 and its display modes in the add-on's order.
struct DeckLinkChannelInfo {
    QString label;
    QString uri;
    bool isInput = false;
    QList<DeckLinkModeRecord> modes;
};

// A mode record's display name, UTF-8 up to the first zero byte.
QString deckLinkModeName(const DeckLinkModeRecord& mode);

// Devices, channels and their modes through the library's context; sets or clears its error text.
// Runs on the thread that owns the library.
QList<DeckLinkChannelInfo> discoverDeckLinkChannels(DeckLinkAddonLibrary& library);

} // namespace kelmar
