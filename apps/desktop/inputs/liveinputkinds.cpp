/*
 * Keeps one process-wide set of live-input callbacks behind a mutex. Readers get a copy in which
 * missing admission checks refuse and a missing hardware key lookup returns an empty string.
 */
#include "inputs/liveinputkinds.h"

#include "playlist/playlisttypes.h"

#include <mutex>

namespace kelmar {

namespace {
std::mutex g_mutex;
LiveInputKindServices g_services;

// Returns false in every case so that a check can return it directly; error may be null.
bool refuse(QString* error, const char* text)
{
    if (error)
        *error = QString::fromLatin1(text);
    return false;
}
} // namespace

void setLiveInputKindServices(LiveInputKindServices services)
{
    std::lock_guard lock(g_mutex);
    g_services = std::move(services);
}

LiveInputKindServices liveInputKindServices()
{
    LiveInputKindServices services;
    {
        std::lock_guard lock(g_mutex);
        services = g_services;
    }
    if (!services.checkNetworkVideoInputAllowed)
        services.checkNetworkVideoInputAllowed = [](const QString&, QString* error) {
            return refuse(error, "NDI input is disabled, unavailable, or refers to this KELMAR's own output.");
        };
    if (!services.isDeckLinkInputAvailable)
        services.isDeckLinkInputAvailable = [](const QString&, QString* error) {
            return refuse(error, "DeckLink input is disabled, unavailable or has an invalid channel identifier.");
        };
    // The receiver functions get no default: test them before use, since calling an empty
    // std::function throws.
    if (!services.deckLinkHardwareKey)
        services.deckLinkHardwareKey = [](const QString&) { return QString(); };
    return services;
}

} // namespace kelmar
