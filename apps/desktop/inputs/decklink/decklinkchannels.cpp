/*
 * Turns the add-on's channel records into a labelled list with addresses, and converts addresses
 * to and from their text form. Discovery writes its URIs through formatDeckLinkUri() with mode 0,
 * and parsing formats its own result again so that one spelling per address is accepted. Discovery
 * works on the caller's context and reports through the library's errorText.
 */
#include "inputs/decklink/decklinkchannels.h"

#include "playlist/sourcekinds.h"

#include <QRegularExpression>

#include <memory>
#include <vector>

namespace kelmar {

bool parseDeckLinkUri(const QString& text, DeckLinkSourceAddress* address)
{
    static const QRegularExpression pattern(QLatin1Char('^')
                                            + QRegularExpression::escape(QLatin1String(kDeckLinkUriPrefix))
                                            + QStringLiteral("(-?[0-9]+)/([0-9]+)/([0-9]+)/([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || !address)
        return false;
    bool ok[4] = {};
    const qint64 device = match.captured(1).toLongLong(&ok[0], 10);
    const uint channel = match.captured(2).toUInt(&ok[1], 10);
    const uint connection = match.captured(3).toUInt(&ok[2], 10);
    const uint mode = match.captured(4).toUInt(&ok[3], 10);
    // The pattern admits digits of any length, so the range is settled here: a channel of
    // 4294967296 does not fit 32 bits and fails.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
        return false;
    // Exactly one bit from 1 to 128 may be set: 4 & 3 is 0 and passes, 6 & 5 is 4 and fails.
    if (connection == 0 || connection > 128 || (connection & (connection - 1)) != 0)
        return false;
    *address = DeckLinkSourceAddress{32, connection, channel, mode, device, 0};
    // Writing the address back rejects other spellings of the same numbers, such as 007 for 7 or
    // -0 for 0, and a trailing newline that $ lets through.
    return formatDeckLinkUri(*address) == text;
}

QString formatDeckLinkUri(const DeckLinkSourceAddress& address)
{
    return QStringLiteral("%1%2/%3/%4/%5")
        .arg(QLatin1String(kDeckLinkUriPrefix))
        .arg(address.device)
        .arg(address.channel)
        .arg(address.connection)
        .arg(address.mode);
}

QString deckLinkConnectionLabel(std::uint32_t connection)
{
    switch (connection) {
    case ConnectionSdi: return QStringLiteral("SDI");
    case ConnectionHdmi: return QStringLiteral("HDMI");
    case ConnectionOpticalSdi: return QStringLiteral("Optical SDI");
    case ConnectionComponent: return QStringLiteral("Component");
    case ConnectionComposite: return QStringLiteral("Composite");
    case ConnectionSVideo: return QStringLiteral("S-Video");
    default: return QString::number(connection);
    }
}

QString deckLinkModeName(const DeckLinkModeRecord& mode)
{
    return QString::fromUtf8(mode.name, int(qstrnlen(mode.name, sizeof mode.name)));
}

QList<DeckLinkChannelInfo> discoverDeckLinkChannels(DeckLinkAddonLibrary& library)
{
    QList<DeckLinkChannelInfo> list;
    if (!library.context)
        return list;
    {
        // The device records are discarded; the call serves for its result code, and a failure
        // ends discovery.
        std::vector<DeckLinkDeviceRecord> devices(256, DeckLinkDeviceRecord{});
        std::uint32_t count = 0;
        DeckLinkError error;
        if (library.api->enumerateDevices(library.context, devices.data(), 256, &count, error.buffer,
                                          kDeckLinkErrorCapacity)
            != 0) {
            library.errorText = error.text();
            return list;
        }
    }
    std::vector<DeckLinkChannelRecord> channels(4096, DeckLinkChannelRecord{});
    std::uint32_t count = 0;
    DeckLinkError error;
    // A count above the capacity is treated as a failure, because the loop below indexes the
    // buffer up to count.
    if (library.media->enumerateChannels(library.context, channels.data(), 4096, &count, error.buffer,
                                         kDeckLinkErrorCapacity)
            != 0
        || count > 4096) {
        library.errorText = error.text();
        return list;
    }
    std::vector<DeckLinkModeRecord> modes(1024);
    for (std::uint32_t i = 0; i < count; ++i) {
        const DeckLinkChannelRecord& record = channels[i];
        if (record.size != sizeof(DeckLinkChannelRecord) || record.usable == 0)
            continue;
        DeckLinkChannelInfo info;
        const DeckLinkSourceAddress address{32, record.connection, record.channel, 0, record.device, 0};
        info.uri = formatDeckLinkUri(address);
        // The length is bounded because a name may fill its 256 bytes without a zero. In the
        // label, the channel number is widened before 1 is added, so that 4294967295 does not wrap
        // to 0.
        const QString name = QString::fromUtf8(record.name, int(qstrnlen(record.name, sizeof record.name)));
        // One call fills every place: a device name holding "%2" is left as it stands.
        info.label = QStringLiteral("DeckLink \u00B7 %1 \u00B7 CH %2 \u00B7 %3")
                         .arg(name, QString::number(qint64(record.channel) + 1),
                              deckLinkConnectionLabel(record.connection));
        info.isInput = record.direction == 1;
        // The buffer is shared by the whole loop; without clearing, a short answer could leave the
        // previous channel's records looking valid.
        std::fill(modes.begin(), modes.end(), DeckLinkModeRecord{});
        std::uint32_t modeCount = 0;
        DeckLinkError modeError;
        // A failed mode query leaves the channel listed with no modes, and its error text is
        // dropped.
        if (library.api->enumerateDisplayModes(library.context, record.channelKey, record.direction, modes.data(), 1024,
                                               &modeCount, modeError.buffer, kDeckLinkErrorCapacity)
                == 0
            && modeCount >= 1 && modeCount <= 1024) {
            // Modes beyond 4096 by 2160 are left out, matching the frame limits in
            // postDeckLinkFrame().
            for (std::uint32_t m = 0; m < modeCount; ++m)
                if (modes[m].size == sizeof(DeckLinkModeRecord) && modes[m].width <= 4096 && modes[m].height <= 2160)
                    info.modes.append(modes[m]);
        }
        list.append(info);
    }
    library.errorText.clear();
    return list;
}

} // namespace kelmar
