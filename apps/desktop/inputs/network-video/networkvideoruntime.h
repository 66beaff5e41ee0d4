#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

typedef struct _GstBuffer GstBuffer;

// The NDI settings in force, as the settings dialog edits them.
struct NetworkVideoSettings {
    bool outputEnabled = false;
    bool inputEnabled = false;
    QString outputName;
    bool compositeEnabled = true;
    bool fillEnabled = false;
    bool keyEnabled = false;
    bool alphaEnabled = false;
    bool premultipliedFill = false;
    friend bool operator==(const NetworkVideoSettings&, const NetworkVideoSettings&) = default;
};

// Output kinds: 0 composite, 1 fill, 2 key, 3 alpha; kind bit = 1 << kind.
quint32 networkVideoEnabledRoleBits(const NetworkVideoSettings& settings);

struct NetworkVideoOutputSlot {
    QString name;
    QString errorText;
    bool started = false;
    bool sending = false;
    quint64 framesSent = 0;
    friend bool operator==(const NetworkVideoOutputSlot&, const NetworkVideoOutputSlot&) = default;
};

// One discovered source: its name as the add-on reports it and its network video address.
struct NetworkVideoSourceEntry {
    QString label;
    QString uri;
    friend bool operator==(const NetworkVideoSourceEntry&, const NetworkVideoSourceEntry&) = default;
};

struct NetworkVideoAudioChunk {
    QByteArray samples;
    quint64 token = 0;
    qint64 enqueueTime = 0; // steady clock, ns
    qint64 timestamp = 0;   // 100-ns units
};

// What waits for one sender worker: the newest frame and the program audio.
struct NetworkVideoSenderQueue {
    QByteArray composite;
    QByteArray fill;
    qint64 timestamp = 0;
    int width = 0;
    int height = 0;
    quint64 token = 0; // 0: no frame pending
    qint64 enqueueTime = 0;
    std::deque<NetworkVideoAudioChunk> audio;
    quint64 queuedAudioBytes = 0;
};

struct NetworkVideoRuntimeState {
    std::mutex mutex;
    std::condition_variable wake; // always notified to all waiters
    NetworkVideoSettings settings;
    std::array<NetworkVideoOutputSlot, 4> outputs;
    QList<NetworkVideoSourceEntry> sources;
    QString errorText;
    bool outputActive = false;
    bool inputAvailable = false;
    quint64 outputFramesSent = 0;
    QStringList localOutputSourceNames;
    QStringList localHostNames;
    std::array<NetworkVideoSenderQueue, 3> senderQueues;
    quint64 nextProgramAudioTimestamp = 0;
    std::atomic<quint32> activeOutputMask{0};
    std::atomic<bool> stopping{false};
    std::atomic<quint64> settingsGeneration{1};
    std::atomic<quint64> outputToken{0};
};

NetworkVideoRuntimeState& networkVideoRuntimeState();

struct NetworkVideoStatus {
    std::array<NetworkVideoOutputSlot, 4> outputs;
    QList<NetworkVideoSourceEntry> sources;
    QString errorText;
    bool outputActive = false;
    bool inputAvailable = false;
    quint64 outputFramesSent = 0;
};

NetworkVideoSettings readNetworkVideoSettings();
// Writes all eight keys and applies the record only when the file holds them; false when it does not.
bool writeNetworkVideoSettings(const NetworkVideoSettings& settings);
void applyNetworkVideoSettings(const NetworkVideoSettings& settings);
NetworkVideoStatus networkVideoRuntimeStatus();
bool checkNetworkVideoInputAllowed(const QString& uri, QString* error);
void setNetworkVideoError(const QString& text);

QStringList localNetworkVideoHostNames();
QString networkVideoLocalHostId();

// The network video prefix + unpadded base64url of the name's UTF-8; only the canonical form decodes.
QString networkVideoUriForSource(const QString& name);
QString networkVideoSourceNameFromUri(const QString& uri);

// With the runtime mutex held.
bool isOwnNetworkVideoOutput(const NetworkVideoRuntimeState& state, const QString& name);

namespace kelmar {

// The one owner of the NDI runtime worker; the main controller holds it for the process.
class NetworkVideoRuntime {
public:
    NetworkVideoRuntime();
    ~NetworkVideoRuntime(); // stops, does not wait
    NetworkVideoRuntime(const NetworkVideoRuntime&) = delete;
    NetworkVideoRuntime& operator=(const NetworkVideoRuntime&) = delete;

    void stop();
    bool isFinished() const;

    // The PROGRAM tap: F32LE 48 kHz stereo; timestamp in 100-ns units, 0 for now.
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
