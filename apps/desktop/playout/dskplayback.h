#pragma once

#include "playout/asyncfilepreparation.h"
#include "playout/asyncpipelinestop.h"
#include "playout/playerstates.h"

#include <QDeadlineTimer>
#include <QString>

#include <gst/gst.h>

#include <memory>

namespace kelmar {
class ProgramGpuOutput;

// The downstream key: two reused playbins whose pictures (alpha kept) feed the compositor's two DSK
// layers and whose sound is discarded. One layer is displayed, the other can be cued; a cue is
// shown by a cut or a cross-fade the owner drives. Main thread only, but for ensureNullState on
// the owner's stop worker.
class DskPlayback {
public:
    static constexpr DskEvent NoEvent = DskEvent::NoEvent, EndOfStream = DskEvent::EndOfStream,
                              StandbyFailed = DskEvent::StandbyFailed, DisplayedFailed = DskEvent::DisplayedFailed;

    DskPlayback() = default;
    ~DskPlayback();
    DskPlayback(const DskPlayback&) = delete;
    DskPlayback& operator=(const DskPlayback&) = delete;

    bool buildPipelines();
    void setGpuOutput(ProgramGpuOutput* gpuOutput) { m_gpuOutput = gpuOutput; }
    GstElement* playbin(int layer) const;
    GstElement* appSink(int layer) const;

    bool cue(const QString& path, qint64 inMs, qint64 outMs);
    bool cancelStandby();
    bool display(bool play, bool transition, float level);
    bool setTransitionProgress(float progress);
    bool setLevel(float level);
    bool turnOff();
    bool pause();
    bool play();
    bool returnToInPoint(bool play);
    void pollBuses();
    void advance();
    DskLayerState state();
    DskLayerState standbyState();
    bool isTransitionActive() const { return m_transitionActive; }
    bool isPlaying() const;
    qint64 durationMs() const;
    qint64 positionMs() const;
    QString lastError() const;
    bool isMediaOffline() const;
    bool isStandbyMediaOffline() const;
    DskEvent takeEvent(QString& message);
    bool hasRunningStop() const;
    void detachBusHandlers();
    bool ensureNullState();

    int displayedLayer() const { return m_displayedLayer; }
    int cuedLayer() const { return m_cuedLayer; }
    float level() const { return m_level; }
    DskLayerState layerState(int layer) const { return validLayer(layer) ? m_layers[layer].state : DskLayerState::Idle; }
    qint64 layerInMs(int layer) const { return validLayer(layer) ? m_layers[layer].inMs : 0; }
    qint64 layerOutMs(int layer) const { return validLayer(layer) ? m_layers[layer].outMs : -1; }

    // Test seam: the 10 s that bound a cue's previous stop, preparation and first frame together.
    void setPreparationTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    // Test seam: the operations named answer false and change nothing, as a refused state change
    // of the layers would, while the displayed layer stays on air.
    enum TestRefusal { RefusePause = 1, RefuseTurnOff = 2 };
    void setRefusalsForTesting(int refusals) { m_refusals = refusals; }

private:
    struct Layer {
        std::shared_ptr<AsyncPipelineStop> pendingStop;
        QString pendingPath;
        QString preparingPath; // the file of the running preparation
        QDeadlineTimer preparationDeadline;
        std::shared_ptr<AsyncFilePreparation> preparation;
        bool mediaOffline = false;
        GstElement* playbin = nullptr;
        GstElement* appSink = nullptr;
        GstBus* bus = nullptr;
        DskLayerState state = DskLayerState::Idle;
        QString errorText;
        bool stillImage = false;
        bool playing = false;
        qint64 inMs = 0;
        qint64 outMs = -1;
    };

    static bool validLayer(int layer) { return layer == 0 || layer == 1; }
    bool operable() const { return m_initialized && !m_shuttingDown; }
    bool buildPipeline(int layer);
    GstElement* buildVideoAppSink(int layer);
    static bool enforceAudioIsolation(GstElement* playbin);
    void serviceLayerStops();
    void startLayerSource(int layer);
    bool applyMix();
    bool resetLayer(int layer);
    void failLayer(int layer, const QString& text, bool standby);
    bool seekLayer(int layer);
    void pollLayerBus(int layer);
    bool setLayerState(int layer, GstState state);

    ProgramGpuOutput* m_gpuOutput = nullptr;
    Layer m_layers[2];
    bool m_initialized = false;
    bool m_shuttingDown = false;
    bool m_nullConfirmed = false;
    int m_displayedLayer = -1;
    int m_cuedLayer = -1;
    bool m_transitionActive = false;
    int m_transitionInLayer = -1;
    int m_transitionOutLayer = -1;
    float m_transitionProgress = 1.f;
    float m_outgoingLevel = 0.f;
    float m_level = 0.f;
    DskEvent m_pendingEvent = NoEvent;
    QString m_eventMessage;
    int m_timeoutMs = 10000;
    int m_refusals = 0;
};

} // namespace kelmar
