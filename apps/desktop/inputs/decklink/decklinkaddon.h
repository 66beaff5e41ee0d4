#pragma once

#include <QLibrary>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kelmar {

// The DeckLink add-on: three exported C entry points, each returning a table of C functions, and
// the records that cross the boundary. The layout is fixed (little-endian, 8-byte pointers); the
// static asserts hold it. Every slot ends with a caller-owned error buffer and its capacity.
extern "C" {

struct DeckLinkSourceAddress {
    std::uint32_t size = 32;
    std::uint32_t connection = 0;
    std::uint32_t channel = 0;
    std::uint32_t mode = 0; // 0 for input: automatic detection
    std::int64_t device = 0;
    std::int64_t startTime = 0; // output only, 100-ns units
    friend bool operator==(const DeckLinkSourceAddress&, const DeckLinkSourceAddress&) = default;
};

struct DeckLinkDeviceRecord {
    unsigned char bytes[280];
};

struct DeckLinkChannelRecord {
    std::uint32_t size;
    std::uint32_t channelKey;
    std::uint32_t direction; // 1 input, else output
    std::uint32_t connection;
    std::int64_t device;
    std::uint32_t channel;
    std::uint32_t usable;
    char name[256];
};

struct DeckLinkModeRecord {
    std::uint32_t size;
    std::uint32_t modeId;
    std::int32_t width;
    std::int32_t height;
    unsigned char reserved[20];
    char name[128];
    unsigned char tail[4];
};

struct DeckLinkInputFrame {
    std::uint32_t unused0;
    std::uint32_t pixelFormat; // 1 BGRA, 2 UYVY
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t rowBytes;
    std::uint32_t videoSize; // 0: no video in this call
    const unsigned char* video;
    std::int64_t videoTime;
    std::int64_t videoDuration;
    const std::int32_t* audio; // stereo S32LE, 48 kHz
    std::uint32_t audioFrames;
    std::uint32_t noSignal;
    std::int64_t audioTime;
    std::uint32_t fieldDominance;
    std::uint32_t frameDuration;
    std::uint32_t timeScale;
    std::uint32_t unused1;
};

struct DeckLinkAddonApi {
    std::uint32_t abiVersion;
    std::uint32_t structSize;
    std::uint32_t flags;
    std::uint32_t reserved;
    const char* addonId;
    std::int32_t (*createContext)(void** contextOut, char* error, std::uint32_t capacity);
    std::int32_t (*destroyContext)(void* context, char* error, std::uint32_t capacity);
    std::int32_t (*enumerateDevices)(void* context, DeckLinkDeviceRecord* records, std::uint32_t capacity,
                                     std::uint32_t* count, char* error, std::uint32_t errorCapacity);
    std::int32_t (*enumerateDisplayModes)(void* context, std::uint32_t channelKey, std::uint32_t direction,
                                          DeckLinkModeRecord* records, std::uint32_t capacity, std::uint32_t* count,
                                          char* error, std::uint32_t errorCapacity);
};

struct DeckLinkMediaApi {
    std::uint32_t abiVersion;
    std::uint32_t structSize;
    std::uint32_t flags;
    std::uint32_t reserved;
    const char* addonId;
    std::int32_t (*enumerateChannels)(void* context, DeckLinkChannelRecord* records, std::uint32_t capacity,
                                      std::uint32_t* count, char* error, std::uint32_t errorCapacity);
    std::int32_t (*startInput)(void* context, const DeckLinkSourceAddress* address, char* error, std::uint32_t capacity);
    std::int32_t (*readInputFrame)(void* context, DeckLinkInputFrame* frame, std::uint32_t waitBound, char* error,
                                   std::uint32_t capacity);
    std::int32_t (*stopInput)(void* context, char* error, std::uint32_t capacity);
    std::int32_t (*startOutput)(void* context, const DeckLinkSourceAddress* address, char* error, std::uint32_t capacity);
    std::int32_t (*sendVideo)(void* context, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                              std::int64_t time, char* error, std::uint32_t capacity);
    std::int32_t (*sendAudio)(void* context, const float* samples, std::uint32_t frames, std::int64_t time, char* error,
                              std::uint32_t capacity);
    std::int32_t (*checkOutput)(void* context, char* error, std::uint32_t capacity);
    std::int32_t (*stopOutput)(void* context, char* error, std::uint32_t capacity);
};

struct DeckLinkOutputApi {
    std::uint32_t abiVersion;
    std::uint32_t structSize;
    std::uint32_t flags;
    std::uint32_t reserved;
    const char* addonId;
    std::int32_t (*startScheduledOutput)(void* context, const DeckLinkSourceAddress* address, std::int64_t startTime,
                                         char* error, std::uint32_t capacity);
    std::int32_t (*startSynchronizedPlayback)(void* const* contexts, std::uint32_t count, char* error,
                                              std::uint32_t capacity);
};

typedef const DeckLinkAddonApi* (*DeckLinkGetApi)(std::uint32_t version);
typedef const DeckLinkMediaApi* (*DeckLinkGetMediaApi)(std::uint32_t version);
typedef const DeckLinkOutputApi* (*DeckLinkGetOutputApi)(std::uint32_t version);

} // extern "C"

static_assert(sizeof(void*) == 8, "the add-on tables assume 8-byte pointers");
static_assert(sizeof(DeckLinkSourceAddress) == 32 && offsetof(DeckLinkSourceAddress, device) == 16);
static_assert(sizeof(DeckLinkDeviceRecord) == 280);
static_assert(sizeof(DeckLinkChannelRecord) == 288 && offsetof(DeckLinkChannelRecord, name) == 32);
static_assert(sizeof(DeckLinkModeRecord) == 168 && offsetof(DeckLinkModeRecord, name) == 36);
static_assert(sizeof(DeckLinkInputFrame) == 88 && offsetof(DeckLinkInputFrame, audio) == 48
              && offsetof(DeckLinkInputFrame, audioTime) == 64 && offsetof(DeckLinkInputFrame, timeScale) == 80);
static_assert(sizeof(DeckLinkAddonApi) == 56 && offsetof(DeckLinkAddonApi, createContext) == 24);
static_assert(sizeof(DeckLinkMediaApi) == 96 && offsetof(DeckLinkMediaApi, stopOutput) == 88);
static_assert(sizeof(DeckLinkOutputApi) == 40 && offsetof(DeckLinkOutputApi, startSynchronizedPlayback) == 32);

inline constexpr std::uint32_t kDeckLinkAddonAbi = 1;
inline constexpr int kDeckLinkErrorCapacity = 1024;
inline constexpr std::int32_t kDeckLinkNotSupported = 6;
inline constexpr char kDeckLinkAddonId[] = "kelmar-decklink-addon";
inline constexpr char kDeckLinkTestAddonId[] = "kelmar-decklink-test-addon";

// KELMAR_DECKLINK_ADDON_FILE when it holds an absolute path, else
// "decklink-addons/kelmar-decklink-addon.so" below the application folder.
QString deckLinkAddonPath();
// Looked at anew on every call: the DeckLink add-on may be installed while the controller runs.
bool isDeckLinkAddonInstalled();

// A zeroed error buffer for one add-on call, and its text up to the first NUL or all of it.
struct DeckLinkError {
    char buffer[kDeckLinkErrorCapacity] = {};
    QString text() const;
};

// One loaded view of the add-on with its own context; usable when `context` is set. Created, used
// and destroyed on one thread; several views of one file coexist. The file stays loaded for the
// rest of the process: another view's worker may still be inside it.
class DeckLinkAddonLibrary {
public:
    DeckLinkAddonLibrary();
    ~DeckLinkAddonLibrary();
    DeckLinkAddonLibrary(const DeckLinkAddonLibrary&) = delete;
    DeckLinkAddonLibrary& operator=(const DeckLinkAddonLibrary&) = delete;

    QLibrary library;
    const DeckLinkAddonApi* api = nullptr;
    const DeckLinkMediaApi* media = nullptr;
    const DeckLinkOutputApi* output = nullptr; // optional: fill and key then start apart
    void* context = nullptr;
    QString errorText;
};

} // namespace kelmar
