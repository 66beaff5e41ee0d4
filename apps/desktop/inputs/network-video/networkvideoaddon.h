#pragma once

#include <QLibrary>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kelmar {

// The network video add-on: one exported C entry point returning a table of C functions. The
// layout below is fixed (little-endian, 8-byte pointers); the static asserts hold it.
extern "C" {

struct NetworkVideoVideoFrame {
    const unsigned char* pixels;
    std::int32_t width;
    std::int32_t height;
    std::int32_t lineStride;
    std::int32_t frameRateN;
    std::int32_t frameRateD;
    std::int32_t hasAlpha;
    std::int64_t timestamp;
};

struct NetworkVideoAudioFrame {
    const float* samples;
    std::int32_t sampleRate;
    std::int32_t channels;
    std::int32_t samplesPerChannel;
    std::int32_t unused;
    std::int64_t timestamp;
};

typedef void (*NetworkVideoSourceCallback)(void* user, const char* sourceName);
typedef void (*NetworkVideoVideoCallback)(void* user, const NetworkVideoVideoFrame* frame);
typedef void (*NetworkVideoAudioCallback)(void* user, const NetworkVideoAudioFrame* frame);

struct NetworkVideoAddonApi {
    std::uint32_t abiVersion;
    std::uint32_t structSize;
    const char* addonId;
    void* (*createContext)(char* errorBuffer, std::uint32_t errorBufferSize);
    void (*destroyContext)(void* context);
    std::int32_t (*findSources)(void* context, NetworkVideoSourceCallback callback, void* user);
    void* (*createSender)(void* context, const char* name);
    void (*destroySender)(void* context, void* sender);
    const char* (*senderSourceName)(void* context, void* sender);
    void (*sendVideo)(void* context, void* sender, const NetworkVideoVideoFrame* frame);
    void (*sendAudio)(void* context, void* sender, const NetworkVideoAudioFrame* frame);
    void* (*createReceiver)(void* context, const char* sourceName, int audio);
    void (*destroyReceiver)(void* context, void* receiver);
    std::int32_t (*captureFrames)(void* context, void* receiver, int audio, NetworkVideoVideoCallback onVideo,
                                  NetworkVideoAudioCallback onAudio, void* user, std::int32_t timeoutMs);
};

typedef const NetworkVideoAddonApi* (*NetworkVideoGetApi)(std::uint32_t version);

} // extern "C"

static_assert(sizeof(void*) == 8, "the add-on table assumes 8-byte pointers");
static_assert(sizeof(NetworkVideoVideoFrame) == 40 && offsetof(NetworkVideoVideoFrame, timestamp) == 32);
static_assert(sizeof(NetworkVideoAudioFrame) == 32 && offsetof(NetworkVideoAudioFrame, timestamp) == 24);
static_assert(sizeof(NetworkVideoAddonApi) == 104 && offsetof(NetworkVideoAddonApi, captureFrames) == 96);

inline constexpr std::uint32_t kNetworkVideoAddonAbi = 2;
inline constexpr std::uint32_t kNetworkVideoAddonTableSize = 104;
inline constexpr char kNetworkVideoAddonId[] = "kelmar-network-video-addon";
inline constexpr char kNetworkVideoAddonEntryPoint[] = "kelmar_network_video_get_api";

// "network-video-addons/kelmar-network-video-addon.so" below the application folder.
QString networkVideoAddonPath();
// Looked at once per process: an add-on installed or removed later is seen after a restart.
bool isNetworkVideoAddonInstalled();

// Why a table is refused, or null when it is accepted; the checks run in their fixed order.
const char* networkVideoAddonTableProblem(const NetworkVideoAddonApi* api);

// The add-on's text from a zeroed 1024-byte buffer: up to the first NUL, or all of it.
QString networkVideoAddonErrorText(const char* buffer, int size);

// One loaded view of the add-on with its own context; usable when `context` is set. Created, used
// and destroyed on one thread. The module stays loaded for the rest of the process.
class NetworkVideoAddonLibrary {
public:
    NetworkVideoAddonLibrary();
    ~NetworkVideoAddonLibrary();
    NetworkVideoAddonLibrary(const NetworkVideoAddonLibrary&) = delete;
    NetworkVideoAddonLibrary& operator=(const NetworkVideoAddonLibrary&) = delete;

    QLibrary library;
    const NetworkVideoAddonApi* api = nullptr;
    void* context = nullptr;
    QString errorText;
};

} // namespace kelmar
