/*
 * Loads the network video add-on and opens a context in it. Construction resolves the entry point,
 * checks the returned table, adopts it and only then creates the context; a failed step leaves
 * context null. Callers test context before they use the table.
 */
#include "inputs/network-video/networkvideoaddon.h"

#include "runtime/installlayout.h"
#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace kelmar {

QString networkVideoAddonPath()
{
    return kelmar::addonFile(QStringLiteral("network-video-addons/kelmar-network-video-addon.so"));
}

bool isNetworkVideoAddonInstalled()
{
    static const bool installed = QFileInfo(networkVideoAddonPath()).isFile();
    return installed;
}

// Version and size are checked before addonId and the function pointers, because a shorter table
// could end before those fields. A larger table is accepted.
const char* networkVideoAddonTableProblem(const NetworkVideoAddonApi* api)
{
    if (!api)
        return "no table";
    if (api->abiVersion != kNetworkVideoAddonAbi)
        return "abiVersion";
    if (api->structSize < kNetworkVideoAddonTableSize)
        return "structSize";
    if (!api->addonId || std::strcmp(api->addonId, kNetworkVideoAddonId) != 0)
        return "addonId";
    if (!api->createContext || !api->destroyContext || !api->findSources || !api->createSender
        || !api->destroySender || !api->senderSourceName || !api->sendVideo || !api->sendAudio
        || !api->createReceiver || !api->destroyReceiver || !api->captureFrames)
        return "function";
    return nullptr;
}

// Without a zero byte the whole size is used, so an unterminated text is never read past the
// buffer.
QString networkVideoAddonErrorText(const char* buffer, int size)
{
    const void* end = std::memchr(buffer, 0, size_t(size));
    const int length = end ? int(static_cast<const char*>(end) - buffer) : size;
    return QString::fromUtf8(buffer, length);
}

NetworkVideoAddonLibrary::NetworkVideoAddonLibrary()
    : library(networkVideoAddonPath())
{
    // resolve() loads the library if needed and gives null when the library or the symbol is not
    // found.
    const auto getApi = reinterpret_cast<NetworkVideoGetApi>(library.resolve(kNetworkVideoAddonEntryPoint));
    const NetworkVideoAddonApi* table = getApi ? getApi(kNetworkVideoAddonAbi) : nullptr;
    if (!getApi || networkVideoAddonTableProblem(table)) {
        errorText = QStringLiteral("NDI add-on ABI 2 is required. Update KELMAR and kelmar-network-video-addon "
                                   "together. %1")
                        .arg(library.errorString());
        return;
    }
    // Stored only after the check, so api stays null for a refused table.
    api = table;
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    context = api->createContext(buffer, sizeof buffer);
    if (!context)
        errorText = networkVideoAddonErrorText(buffer, sizeof buffer);
}

NetworkVideoAddonLibrary::~NetworkVideoAddonLibrary()
{
    // A context exists only if api was set, so this one test covers both.
    if (context)
        api->destroyContext(context);
}

} // namespace kelmar
