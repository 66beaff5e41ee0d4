// A stand-in add-on for the runtime probe: it exports every kind's entry points (unless built
// without them) and the runtime status export (unless built without it). What the tables hold and
// what the status export answers come from the environment the probe runs in:
//   KELMAR_PROBE_FIXTURE_TABLE   comma list of key=value: abi, size, flags, null (main function slot,
//                                0-based), media_abi, media_size, media_flags, media_null, and the
//                                words no_table / no_media (the entry point returns null)
//   KELMAR_PROBE_FIXTURE_ID      the add-on id in the table (default: the kind's own)
//   KELMAR_PROBE_FIXTURE_STATUS  the status export's return value (default 0)
//   KELMAR_PROBE_FIXTURE_TEXT    the text it writes (UTF-8)
//   KELMAR_PROBE_FIXTURE_FILL    "1": it fills the whole buffer with 'x' and no NUL
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

#ifndef FIXTURE_WITHOUT_ENTRY_POINTS
void anyFunction() {}

// The value of `key` in the table list, or `fallback`; a bare word counts as 1.
long option(const char* key, long fallback)
{
    const std::string list = "," + env("KELMAR_PROBE_FIXTURE_TABLE") + ",";
    const std::string bare = std::string(",") + key + ",";
    if (list.find(bare) != std::string::npos)
        return 1;
    const std::string pair = std::string(",") + key + "=";
    const size_t at = list.find(pair);
    return at == std::string::npos ? fallback : std::strtol(list.c_str() + at + pair.size(), nullptr, 10);
}

void putU32(unsigned char* table, int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        table[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void putPointer(unsigned char* table, int offset, const void* pointer)
{
    std::memcpy(table + offset, &pointer, sizeof pointer);
}

const char* addonId(const char* own)
{
    static std::string id;
    const char* given = std::getenv("KELMAR_PROBE_FIXTURE_ID");
    id = given ? given : own;
    return id.c_str();
}

// ABI and size at +0 and +4, then the id at `idOffset` (or flags at +8 and functions from +24).
const unsigned char* buildTable(unsigned char* table, const char* prefix, std::uint32_t abi, std::uint32_t size,
                                int idOffset, const char* own, int functions)
{
    const std::string p = prefix;
    if (option((p + "no_table").c_str(), 0) || (p == "media_" && option("no_media", 0)))
        return nullptr;
    std::memset(table, 0, 256);
    putU32(table, 0, std::uint32_t(option((p + "abi").c_str(), abi)));
    putU32(table, 4, std::uint32_t(option((p + "size").c_str(), size)));
    if (functions) {
        putU32(table, 8, std::uint32_t(option((p + "flags").c_str(), 0)));
        const long null = option((p + "null").c_str(), -1);
        for (int i = 0; i < functions; ++i)
            putPointer(table, 24 + 8 * i, i == null ? nullptr : reinterpret_cast<const void*>(&anyFunction));
    }
    if (idOffset)
        putPointer(table, idOffset, addonId(own));
    return table;
}

alignas(8) unsigned char g_switcher[256];
alignas(8) unsigned char g_deckLink[256];
alignas(8) unsigned char g_media[256];
alignas(8) unsigned char g_networkVideo[256];
#endif

} // namespace

#ifndef FIXTURE_WITHOUT_ENTRY_POINTS
FIXTURE_EXPORT const unsigned char* kelmar_switcher_addon_get_api(std::uint32_t version)
{
    return version == 1 ? buildTable(g_switcher, "", 1, 88, 8, "kelmar-atem-addon", 0) : nullptr;
}
FIXTURE_EXPORT const unsigned char* kelmar_decklink_get_api(std::uint32_t version)
{
    return version == 1 ? buildTable(g_deckLink, "", 1, 56, 16, "kelmar-decklink-addon", 4) : nullptr;
}
FIXTURE_EXPORT const unsigned char* kelmar_decklink_get_media_api(std::uint32_t version)
{
    return version == 1 ? buildTable(g_media, "media_", 1, 96, 0, nullptr, 9) : nullptr;
}
FIXTURE_EXPORT const unsigned char* kelmar_network_video_get_api(std::uint32_t version)
{
    return version == 2 ? buildTable(g_networkVideo, "", 2, 104, 8, "kelmar-network-video-addon", 0) : nullptr;
}
#endif

#ifndef FIXTURE_WITHOUT_STATUS
FIXTURE_EXPORT int kelmar_addon_runtime_status_v1(char* buffer, int size)
{
    for (int i = 0; i < size; ++i) {
        if (buffer[i] != 0) {
            std::strcpy(buffer, "buffer not zero-filled");
            return 9;
        }
    }
    if (env("KELMAR_PROBE_FIXTURE_FILL") == "1") {
        std::memset(buffer, 'x', size_t(size));
    } else {
        const std::string text = env("KELMAR_PROBE_FIXTURE_TEXT");
        std::strncpy(buffer, text.c_str(), size_t(size) - 1);
    }
    return int(std::strtol(env("KELMAR_PROBE_FIXTURE_STATUS").c_str(), nullptr, 10));
}
#endif
