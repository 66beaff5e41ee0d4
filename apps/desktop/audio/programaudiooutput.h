#pragma once

#include <QObject>
#include <QString>

#include "audio/scheduledvolume.h"

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmar {

// The ON AIR sound: one pipeline that mixes deck A, deck B and BGM from their bridge channels through
// the master chain into the output device. Every operation runs on the owner's (GUI) thread.
class ProgramAudioOutput {
public:
    using BusSyncFunction = GstBusSyncReply (*)(GstBus*, GstMessage*, gpointer);

    struct BusCallbacks {
        std::mutex mutex;
        QObject* context = nullptr;
        ProgramAudioOutput* owner = nullptr;
        BusSyncFunction callback = nullptr;
        gpointer userData = nullptr;
        bool latencyPosted = false;
        // The mix's streaming thread while it runs raised (its kernel id), 0 when none; raised only
        // when the sink keeps time.
        std::atomic<long> raisedMixThread{0};
        bool raiseMix = false;
    };

    struct DeviceChange {
        std::atomic<bool> done{false};
        bool succeeded = false;
        bool running = false;
        QString deviceId;
        // Messages with a later sequence number were posted after the final PLAYING was asked for.
        bool playingMarked = false;
        guint32 playingMark = 0;
        // The sound server client's threads the worker raised once the pipeline played.
        std::vector<long> raisedClientThreads;
        std::mutex mutex;
        std::condition_variable finished;
    };

    // A 150 ms buffer, beside the mix's wait for late sound. The sound server keeps part of it for
    // the device: of 80 ms the stream held 50, and a mix held back 70 ms (a busy or virtual machine
    // stalls even a real-time thread now and then) was heard as a gap. 150 ms ride out some 90 ms.
    static constexpr const char* kDefaultSinkFactory = "pulsesink buffer-time=150000 latency-time=10000";
    static const char* pipelineTemplate();

    ProgramAudioOutput();
    ~ProgramAudioOutput();
    ProgramAudioOutput(const ProgramAudioOutput&) = delete;
    ProgramAudioOutput& operator=(const ProgramAudioOutput&) = delete;

    bool start(BusSyncFunction callback, gpointer userData, const QString& deviceId, const char* sinkFactory);
    bool stop();
    void applyOutputDevice(bool restartAllowed);
    void setOutputDeviceId(const QString& deviceId);
    QString outputStatusKey() const;
    bool hasPendingDeviceChange() const;
    bool isDeviceChangeRunning() const;
    void markOutputFailed();
    void detachBusCallbacks();
    GstElement* deckLevelElement(int deck) const;
    void setDeckOnAir(int deck, bool onAir);
    void setItemDelayFrames(int deck, int frames);
    void setProgramDelayFrames(int frames);
    void setDeckItemEq(int deck, double lowDb, double midDb, double highDb);
    void setMasterEq(double lowDb, double midDb, double highDb);
    void setMasterVolume(double gain);
    void setMasterFade(double amount);
    void setMasterMuted(bool muted);
    // The BGM fader and transport gains; a gain that a running ramp ends at lets the ramp finish.
    void setBgmVolume(double gain);
    void setBgmManualFadeGain(double gain);
    void setBgmTransportGain(double gain);
    // Ramps laid on the audio from now on, applied per sample by the streaming thread.
    void rampBgmVolume(double from, double to, int durationMs);
    void rampBgmTransportGain(double from, double to, int durationMs);
    void recalculateLatency();

    // What the owner reads directly.
    GstElement* pipeline() const { return m_pipeline; }
    GstBus* bus() const { return m_bus; }
    bool isRunning() const { return m_running; }
    bool isFailed() const { return m_failed; }
    bool isLatencyRecalculationOwed() const { return m_latencyPending; }
    QString appliedDeviceId() const { return m_appliedDeviceId; }
    QString requestedDeviceId() const { return m_requestedDeviceId; }
    GstElement* programLevel() const { return m_programLevel; }
    GstElement* bgmPostFaderLevel() const { return m_bgmPostFaderLevel; }
    double masterVolume() const { return m_masterVolume; }
    double masterFade() const { return m_masterFade; }
    bool masterMuted() const { return m_masterMuted; }

    // How long shutdown waits for a device switch in flight before it gives up on it.
    static constexpr int kWorkerShutdownWaitMs = 10000;

private:
    void applyMasterGain();
    void collectDeviceChange();
    bool waitForWorker(int timeoutMs);

    GstElement* m_pipeline = nullptr;
    GstBus* m_bus = nullptr;
    std::array<GstElement*, 2> m_deckTakeVolume{};
    std::array<GstElement*, 2> m_deckItemEffects{};
    std::array<GstElement*, 2> m_deckItemDelay{};
    std::array<GstElement*, 2> m_deckItemLevel{};
    GstElement* m_masterVolumeElement = nullptr;
    GstElement* m_masterEffects = nullptr;
    std::array<double, 3> m_masterEqDb{};
    GstElement* m_programLevel = nullptr;
    GstElement* m_bgmControlVolume = nullptr;
    GstElement* m_bgmManualFadeVolume = nullptr;
    GstElement* m_bgmTransportVolume = nullptr;
    GstElement* m_bgmPostFaderLevel = nullptr;
    ScheduledVolume m_bgmControl;
    ScheduledVolume m_bgmTransport;
    QString m_requestedDeviceId;
    QString m_appliedDeviceId;
    std::shared_ptr<DeviceChange> m_deviceChange;
    std::vector<long> m_raisedClientThreads;
    std::shared_ptr<BusCallbacks> m_busCallbacks;
    QObject* m_invokeContext;
    bool m_latencyPending = false;
    bool m_failed = false;
    bool m_running = false;
    bool m_released = false;
    bool m_nullConfirmed = false;
    double m_masterVolume = 1.0;
    double m_masterFade = 0.0;
    double m_appliedMasterGain = -1.0; // none yet
    bool m_masterMuted = false;
};

} // namespace kelmar
