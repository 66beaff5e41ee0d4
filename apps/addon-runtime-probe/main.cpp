// kelmar-addon-runtime-probe: tells whether one installed add-on library can run here. It loads the
// library in its own process, checks the kind's tables field by field without calling into them,
// asks the add-on's runtime status export and writes one compact JSON verdict to standard output.

#include "process/helpercommandline.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

static_assert(sizeof(void*) == 8, "the add-on tables hold 8-byte pointers");

constexpr char kIncompatible[] = "Incompatible add-on interface.";
constexpr char kNoDiagnostics[] = "Update this add-on to enable runtime diagnostics.";
constexpr int kStatusBufferSize = 2048;

using GetApi = const unsigned char* (*)(std::uint32_t version);
using RuntimeStatus = int (*)(char* buffer, int size);
// What an add-on's runtime status entry answers; any other value is an error.
enum RuntimeVerdict : int { RuntimeReady = 0, RuntimeMissing = 1, RuntimeIncompatible = 2 };

int writeProbeStatus(const char* status, const QString& detail)
{
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("status"), QLatin1String(status)}, {QStringLiteral("detail"), detail}})
            .toJson(QJsonDocument::Compact);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return 0;
}

std::uint32_t u32At(const unsigned char* table, int offset)
{
    const unsigned char* p = table + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

const void* pointerAt(const unsigned char* table, int offset)
{
    const void* pointer = nullptr;
    std::memcpy(&pointer, table + offset, sizeof pointer);
    return pointer;
}

bool allSet(const unsigned char* table, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!pointerAt(table, first + 8 * i))
            return false;
    }
    return true;
}

const unsigned char* tableFrom(QLibrary& library, const char* entryPoint, std::uint32_t version)
{
    const auto getApi = reinterpret_cast<GetApi>(library.resolve(entryPoint));
    return getApi ? getApi(version) : nullptr;
}

// The add-on id the kind's tables carry, or null when an entry point, a table or a field is wrong.
const char* checkedAddonId(QLibrary& library, const QByteArray& kind)
{
    if (kind == "atem") {
        const unsigned char* api = tableFrom(library, "kelmar_switcher_addon_get_api", 1);
        // 88: the switcher's own table (header, id, reserved, eight functions); a 96-byte minimum
        // would call every add-on built to that table incompatible.
        if (!api || u32At(api, 0) != 1 || u32At(api, 4) < 88)
            return nullptr;
        return static_cast<const char*>(pointerAt(api, 8));
    }
    if (kind == "network-video") {
        const unsigned char* api = tableFrom(library, "kelmar_network_video_get_api", 2);
        if (!api || u32At(api, 0) != 2 || u32At(api, 4) < 104)
            return nullptr;
        return static_cast<const char*>(pointerAt(api, 8));
    }
    const unsigned char* api = tableFrom(library, "kelmar_decklink_get_api", 1);
    const unsigned char* media = tableFrom(library, "kelmar_decklink_get_media_api", 1);
    if (!api || !media)
        return nullptr;
    if (u32At(api, 0) != 1 || u32At(api, 4) < 56 || u32At(media, 0) != 1 || u32At(media, 4) < 96)
        return nullptr;
    if (u32At(api, 8) != 0 || u32At(media, 8) != 0 || !allSet(api, 24, 4) || !allSet(media, 24, 9))
        return nullptr;
    return static_cast<const char*>(pointerAt(api, 16));
}

// Byte for byte and of the same length; reads no further than the expected id and its NUL.
bool isExpectedId(const char* id, const char* expected)
{
    const size_t length = std::strlen(expected);
    return id && std::strncmp(id, expected, length) == 0 && id[length] == '\0';
}

} // namespace

constexpr char kUsage[] =
    "Usage: kelmar-addon-runtime-probe --kind <atem|decklink|network-video> --addon-file <library>\n"
    "Loads one KELMAR add-on library and prints the state of its runtime as JSON. Started by the controller.\n";

int main(int argc, char** argv)
{
    const kelmar::platform::HelperCommandLine commandLine{
        kUsage,
        {QCommandLineOption(QStringLiteral("kind"), QString(), QStringLiteral("kind")),
         QCommandLineOption(QStringLiteral("addon-file"), QString(), QStringLiteral("library"))}};
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine(commandLine, argc, argv))
        return *answered;
    // Nothing to turn off here: a library that fails to load gives the loader's text, never a dialog.
    QCoreApplication app(argc, argv);
    static const std::array<std::pair<const char*, const char*>, 3> kinds{{
        {"atem", "kelmar-atem-addon"},
        {"decklink", "kelmar-decklink-addon"},
        {"network-video", "kelmar-network-video-addon"},
    }};
    if (argc != 5 || std::strcmp(argv[1], "--kind") != 0 || std::strcmp(argv[3], "--addon-file") != 0)
        return 1;
    const QByteArray kind = argv[2];
    const char* expectedId = nullptr;
    for (const auto& [name, id] : kinds) {
        if (kind == name)
            expectedId = id;
    }
    if (!expectedId)
        return 1;

    const QFileInfo file(QFile::decodeName(argv[4]));
    if (!file.isFile())
        return writeProbeStatus("addon_missing", QString());

    // The checked file and no other: a bare name would make the loader search the library path.
    QLibrary library(file.absoluteFilePath());
    if (!library.load())
        return writeProbeStatus("addon_error", library.errorString());
    if (!isExpectedId(checkedAddonId(library, kind), expectedId))
        return writeProbeStatus("addon_error", QLatin1String(kIncompatible));

    const auto status = reinterpret_cast<RuntimeStatus>(library.resolve("kelmar_addon_runtime_status_v1"));
    if (!status)
        return writeProbeStatus("check_unavailable", QLatin1String(kNoDiagnostics));
    std::array<char, kStatusBufferSize> buffer{};
    const int verdict = status(buffer.data(), kStatusBufferSize);
    buffer.back() = '\0';
    const QString text = QString::fromUtf8(buffer.data());
    switch (verdict) {
    case RuntimeReady:
        return writeProbeStatus("ready", QString());
    case RuntimeMissing:
        return writeProbeStatus("missing", text);
    case RuntimeIncompatible:
        return writeProbeStatus("incompatible", text);
    default:
        return writeProbeStatus("error", text);
    }
}
