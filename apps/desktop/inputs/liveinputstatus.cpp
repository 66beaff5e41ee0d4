/*
 * Turns the add-on runtimes' channels and sources into this program's own records and reads the
 * add-ons' input settings. A published DeckLink status, guarded by a mutex, takes precedence over
 * the runtime's; network video is asked at each call. The settings file is opened for each read.
 */
#include "inputs/liveinputstatus.h"

#include "inputs/decklink/decklinkruntime.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QSettings>

#include <algorithm>
#include <mutex>

namespace kelmar {
namespace {

std::mutex statusMutex;
DeckLinkRuntimeStatus deckLinkStatus;
// Tells an empty published status from none at all: once set, even an empty list replaces the
// runtime's discovery.
bool deckLinkPublished = false;

} // namespace

DeckLinkRuntimeStatus deckLinkRuntimeStatus()
{
    {
        std::lock_guard lock(statusMutex);
        if (deckLinkPublished)
            return deckLinkStatus;
    }
    // Nothing published in place of the runtime: the input channels of its own discovery.
    DeckLinkRuntimeStatus status;
    // The leading :: selects the global function; without it this function would call itself. The
    // mutex is already released here.
    for (const DeckLinkChannelInfo& channel : ::deckLinkRuntimeStatus().channels) {
        if (!channel.isInput)
            continue;
        DeckLinkInputChannel input{channel.label, channel.uri, true, {}};
        for (const DeckLinkModeRecord& mode : channel.modes) {
            DeckLinkVideoMode entry;
            entry.modeId = mode.modeId;
            // Copies the entire source array without a bounds check, so it must not be longer than
            // the 128 bytes of entry.name.
            std::copy(std::begin(mode.name), std::end(mode.name), entry.name.begin());
            input.videoModes.append(entry);
        }
        status.inputChannels.append(input);
    }
    return status;
}

NetworkVideoRuntimeStatus networkVideoRuntimeStatus()
{
    NetworkVideoRuntimeStatus status;
    for (const NetworkVideoSourceEntry& source : ::networkVideoRuntimeStatus().sources)
        status.discoveredSources.append({source.label, source.uri});
    return status;
}

void publishDeckLinkRuntimeStatus(const DeckLinkRuntimeStatus& status)
{
    std::lock_guard lock(statusMutex);
    deckLinkStatus = status;
    deckLinkPublished = true;
}

DeckLinkInputSettings readDeckLinkInputSettings()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    DeckLinkInputSettings result;
    result.inputEnabled = settings.value(QLatin1String(SettingsKey::DeckLinkInputEnabled), true).toBool();
    // A missing or non-numeric value reads as mode 0.
    result.inputMode = settings.value(QLatin1String(SettingsKey::DeckLinkInputMode), 0).toUInt();
    return result;
}

bool readNetworkVideoInputEnabled()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(SettingsKey::NetworkVideoInputEnabled), false).toBool();
}

} // namespace kelmar
