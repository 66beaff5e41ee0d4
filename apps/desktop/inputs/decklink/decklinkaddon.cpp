/*
 * Loads the DeckLink shared object, checks its function tables before calling through them, and
 * opens one context. The constructor resolves the exports and hands both required tables to
 * acceptable(); they are stored once they pass, and the optional output table is then compared
 * with the media table. A failure leaves context null and puts the reason in errorText. The
 * destructor closes the context and leaves the library loaded.
 */
#include "inputs/decklink/decklinkaddon.h"

#include "runtime/installlayout.h"
#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace kelmar {

namespace {

constexpr std::uint32_t kRefusedFlag = 1;
constexpr std::uint32_t kTestFlag = 2;

bool sameId(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool testAddonAllowed()
{
    // toInt writes ok before the right side of && reads it; an unset or non-numeric variable gives
    // 0 and refuses.
    bool ok = false;
    return qEnvironmentVariable("KELMAR_DECKLINK_ALLOW_TEST_ADDON").toInt(&ok) == 1 && ok;
}

bool acceptable(const DeckLinkAddonApi* api, const DeckLinkMediaApi* media)
{
    // Version and size are compared before the function pointers are read: a shorter table would
    // end before the last slots, while a longer one passes because the known slots keep their
    // offsets.
    if (!api || !media || api->abiVersion != kDeckLinkAddonAbi || api->structSize < sizeof(DeckLinkAddonApi)
        || media->abiVersion != kDeckLinkAddonAbi || media->structSize < sizeof(DeckLinkMediaApi) || !api->addonId
        || !media->addonId)
        return false;
    // The test flag picks the id that must match, so a test add-on under the regular id is
    // refused, and so is the reverse.
    if (!sameId(api->addonId, (api->flags & kTestFlag) ? kDeckLinkTestAddonId : kDeckLinkAddonId)
        || !sameId(media->addonId, api->addonId) || (api->flags & kRefusedFlag))
        return false;
    // The flags are joined, so a test mark in either table needs the environment permission.
    if (((api->flags | media->flags) & kTestFlag) && !testAddonAllowed())
        return false;
    return api->createContext && api->destroyContext && api->enumerateDevices && api->enumerateDisplayModes
           && media->enumerateChannels && media->startInput && media->readInputFrame && media->stopInput
           && media->startOutput && media->sendVideo && media->sendAudio && media->checkOutput && media->stopOutput;
}

// Null here is no load failure: startPair() then starts fill and key without synchronization.
const DeckLinkOutputApi* acceptedOutput(QLibrary& library, const DeckLinkMediaApi* media)
{
    const auto get = reinterpret_cast<DeckLinkGetOutputApi>(library.resolve("kelmar_decklink_get_output_api"));
    const DeckLinkOutputApi* output = get ? get(kDeckLinkAddonAbi) : nullptr;
    if (!output || output->abiVersion != kDeckLinkAddonAbi || output->structSize < sizeof(DeckLinkOutputApi)
        || output->flags != media->flags || !sameId(output->addonId, media->addonId) || !output->startScheduledOutput
        || !output->startSynchronizedPlayback)
        return nullptr;
    return output;
}

} // namespace

QString deckLinkAddonPath()
{
    const QString overridden = qEnvironmentVariable("KELMAR_DECKLINK_ADDON_FILE");
    if (!overridden.isEmpty() && QDir::isAbsolutePath(overridden))
        return overridden;
    return kelmar::addonFile(QStringLiteral("decklink-addons/kelmar-decklink-addon.so"));
}

bool isDeckLinkAddonInstalled()
{
    return QFileInfo(deckLinkAddonPath()).isFile();
}

QString DeckLinkError::text() const
{
    return QString::fromUtf8(buffer, int(qstrnlen(buffer, sizeof buffer)));
}

DeckLinkAddonLibrary::DeckLinkAddonLibrary()
    : library(deckLinkAddonPath())
{
    const auto getApi = reinterpret_cast<DeckLinkGetApi>(library.resolve("kelmar_decklink_get_api"));
    const auto getMedia = reinterpret_cast<DeckLinkGetMediaApi>(library.resolve("kelmar_decklink_get_media_api"));
    const DeckLinkAddonApi* table = getApi ? getApi(kDeckLinkAddonAbi) : nullptr;
    const DeckLinkMediaApi* mediaTable = getMedia ? getMedia(kDeckLinkAddonAbi) : nullptr;
    if (!acceptable(table, mediaTable)) {
        errorText = QStringLiteral("DeckLink media add-on ABI 1 is required. %1").arg(library.errorString());
        return;
    }
    // api is set before a context can exist, which the destructor relies on when it calls
    // destroyContext.
    api = table;
    media = mediaTable;
    output = acceptedOutput(library, media);
    DeckLinkError error;
    void* created = nullptr;
    if (api->createContext(&created, error.buffer, kDeckLinkErrorCapacity) == 0)
        context = created;
    else
        errorText = error.text();
}

DeckLinkAddonLibrary::~DeckLinkAddonLibrary()
{
    if (context) {
        DeckLinkError error;
        api->destroyContext(context, error.buffer, kDeckLinkErrorCapacity);
    }
}

} // namespace kelmar
