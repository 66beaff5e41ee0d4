#pragma once

#include "inputs/decklink/decklinkchannels.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

typedef struct _GstBuffer GstBuffer;

// The "deckLink/" settings as the settings dialog edits them.
struct DeckLinkSettings {
    bool inputEnabled = true;
    bool outputEnabled = false;
    QString outputChannel;
    quint32 outputMode = 0;
    quint32 inputMode = 0;
    bool compositeEnabled = true;
    bool fillEnabled = false;
    bool keyEnabled = false;
    bool fillPremultiplied = false;
    QString fillChannel;
    QString keyChannel;
    quint32 fillMode = 0;
    quint32 keyMode = 0;
    friend bool operator==(const DeckLinkSettings&, const DeckLinkSettings&) = default;
};

// 0 not started, 1 starting, 2 add-on unavailable, 3 ready without channels, 4 ready with channels.
using DeckLinkRuntimeStateCode = quint32;

struct DeckLinkOutputChannelStatus {
    bool running = false;
    QString error;
    quint64 framesSent = 0;
    friend bool operator==(const DeckLinkOutputChannelStatus&, const DeckLinkOutputChannelStatus&) = default;
};

struct DeckLinkPendingFrame {
    QByteArray composite;
    QByteArray fill;
    quint32 width = 0;
    quint32 height = 0;
    quint64 token = 0; // 0: empty
    qint64 enqueueTime = 0; // steady clock, ns
    qint64 timestamp = 0;   // 100-ns units
};

struct DeckLinkAudioChunk {
    QByteArray samples;
    qint64 timestamp = 0;
};

inline constexpr quint64 kDeckLinkMaxQueuedAudio = 384'000;

// What readers get of the runtime: a copy taken under the runtime mutex.
struct DeckLinkRuntimeStatus {
    DeckLinkRuntimeStateCode stateCode = 0;
    QList<kelmar::DeckLinkChannelInfo> channels;
    QString addonMessage;
    QString outputMessages;
    QString outputError;
    bool outputActive = false;
    quint64 outputFramesTotal = 0;
    std::array<DeckLinkOutputChannelStatus, 3> outputChannels;
    QString fillKeyMessage;
    bool fillKeySynchronized = false;
};

// The published status is the state's first part, guarded like the rest by the mutex.
struct DeckLinkRuntimeState : DeckLinkRuntimeStatus {
    std::mutex mutex; // guards the fields up to the audio queue, the status included
    DeckLinkSettings settings;
    DeckLinkPendingFrame pendingFrame;
    std::deque<DeckLinkAudioChunk> audioQueue;
    quint64 queuedAudioBytes = 0;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> workerExited{true};
    std::atomic<bool> inputEnabled{true};
    std::atomic<quint64> settingsGeneration{1};
    std::atomic<qint64> outputToken{0};
    std::atomic<quint32> activeCaptures{0};
    std::atomic<quint32> runningOutputMask{0};
};

// The one state of the process, made on first use and never freed.
DeckLinkRuntimeState& deckLinkRuntimeState();

DeckLinkSettings readDeckLinkSettings();
// Writes the thirteen keys; applies the record only when the file took them.
void writeDeckLinkSettings(const DeckLinkSettings& settings);
void applyDeckLinkSettings(const DeckLinkSettings& settings);
DeckLinkRuntimeStatus deckLinkRuntimeStatus();
// Try-lock: dropped when the runtime mutex is busy.
void reportDeckLinkOutputError(const QString& message);
qint64 deckLinkOutputToken();
quint32 deckLinkRunningOutputMask();
// The add-on is installed, input is enabled in the settings file and the text is a canonical address.
bool isDeckLinkInputAvailable(const QString& uri, QString* error = nullptr);

namespace kelmar {

// Starts the process-wide DeckLink worker; the main controller holds one for the process.
class DeckLinkRuntime {
public:
    DeckLinkRuntime(); // throws std::system_error when the worker cannot start
    ~DeckLinkRuntime(); // stops, does not wait
    DeckLinkRuntime(const DeckLinkRuntime&) = delete;
    DeckLinkRuntime& operator=(const DeckLinkRuntime&) = delete;

    void stop();
    // The worker has exited and no capture worker is alive; true when never started.
    bool isStopped() const;

    // The PROGRAM tap: F32LE 48 kHz stereo; timestamp in 100-ns units, 0 for now.
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);
};

} // namespace kelmar

// Starts a worker thread of the exit reaper; throws std::system_error when it cannot.
void startDeckLinkThread(std::function<void()> body);
// For tests: the next start above fails as if the system had no thread left.
void failNextDeckLinkThreadStart();
