#include "inputs/liveinputstatus.h"

#include "inputs/network-video/networkvideoruntime.h"
#include "playlist/playlisttypes.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QRegularExpression>
#include <QSettings>

#include <mutex>

bool parseDeckLinkUri(const QString& text, DeckLinkSourceAddress* address)
{
    static const QRegularExpression pattern(QStringLiteral("^decklink://(-?[0-9]+)/([0-9]+)/([0-9]+)/([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok[4] = {};
    DeckLinkSourceAddress parsed;
    parsed.device = match.captured(1).toLongLong(&ok[0]);
    parsed.channel = match.captured(2).toUInt(&ok[1]);
    parsed.connection = match.captured(3).toUInt(&ok[2]);
    parsed.mode = match.captured(4).toUInt(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || formatDeckLinkUri(parsed) != text)
        return false;
    if (address)
        *address = parsed;
    return true;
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

namespace kelmar {
namespace {

std::mutex statusMutex;
DeckLinkRuntimeStatus deckLinkStatus;
NetworkVideoRuntimeStatus networkVideoStatus;
bool networkVideoPublished = false;

} // namespace

DeckLinkRuntimeStatus deckLinkRuntimeStatus()
{
    std::lock_guard lock(statusMutex);
    return deckLinkStatus;
}

NetworkVideoRuntimeStatus networkVideoRuntimeStatus()
{
    {
        std::lock_guard lock(statusMutex);
        if (networkVideoPublished)
            return networkVideoStatus;
    }
    // Nothing published in place of the runtime: the runtime's own discovery.
    NetworkVideoRuntimeStatus status;
    for (const NetworkVideoSourceEntry& source : ::networkVideoRuntimeStatus().sources)
        status.discoveredSources.append({source.label, source.uri});
    return status;
}

void publishDeckLinkRuntimeStatus(const DeckLinkRuntimeStatus& status)
{
    std::lock_guard lock(statusMutex);
    deckLinkStatus = status;
}

void publishNetworkVideoRuntimeStatus(const NetworkVideoRuntimeStatus& status)
{
    std::lock_guard lock(statusMutex);
    networkVideoStatus = status;
    networkVideoPublished = true;
}

DeckLinkInputSettings readDeckLinkInputSettings()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    DeckLinkInputSettings result;
    result.inputEnabled = settings.value(QLatin1String(SettingsKey::DeckLinkInputEnabled), true).toBool();
    result.inputMode = settings.value(QLatin1String(SettingsKey::DeckLinkInputMode), 0).toUInt();
    return result;
}

bool readNetworkVideoInputEnabled()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(SettingsKey::NetworkVideoInputEnabled), false).toBool();
}

} // namespace kelmar
