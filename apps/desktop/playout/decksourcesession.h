#pragma once

#include "playout/asyncfilepreparation.h"
#include "playout/asyncpipelinestop.h"
#include "documents/pdfsourcesessionmanager.h"
#include "documents/powerpointsourcesessionmanager.h"
#include "playout/decksource.h"
#include "playout/deckstateworker.h"
#include "playout/playerstates.h"
#include "runtime/backgroundjob.h"

#include <QDeadlineTimer>
#include <QString>

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelmar {
class ProgramGpuOutput;
class UvcSourceSessionManager;

// The segment a playbin's sinks play on (the sound's where there is sound); none before one arrived.
std::optional<GstSegment> playingSegmentOf(GstElement* playbin, bool hasAudio);

// One playout deck: a file in a playbin of its own (replaced, never reused, for each new file), or
// a live or document source whose pipeline another component owns. GStreamer objects are let go
// only once their NULL state is confirmed. Main thread only.
class DeckSourceSession {
public:
    using BusHandler = GstBusSyncReply (*)(GstBus*, GstMessage*, gpointer);

    // The deck's kinds are those of its sources; Idle while it holds none.
    using Kind = SourceDeck;
    static constexpr Kind Idle = Kind::None, File = Kind::MediaFile, LiveInput = Kind::LiveInput,
                          PowerPoint = Kind::PowerPoint, Pdf = Kind::Pdf;
    using Status = DeckStatus;
    static constexpr Status StatusIdle = Status::Idle, Preparing = Status::Preparing, Ready = Status::Ready,
                            Failed = Status::Failed;

    struct PreparationResult {
        Status status = StatusIdle;
        QString message;
    };

    // The owner of a bus sync handler registration; cleared before any bus is let go.
    struct BusCallbacks {
        std::mutex mutex;
        BusHandler handler = nullptr;
        void* context = nullptr;
    };

    static constexpr int kPreparationTimeoutMs = 10000;

    DeckSourceSession() = default;
    ~DeckSourceSession();
    DeckSourceSession(const DeckSourceSession&) = delete;
    DeckSourceSession& operator=(const DeckSourceSession&) = delete;

    void setServices(UvcSourceSessionManager* uvcSessions, ProgramGpuOutput* gpuOutput,
                     PdfSourceSessionManager* pdfSessions = nullptr,
                     PowerPointSourceSessionManager* powerPointSessions = nullptr);
    bool initialize(int index, int outputWidth, int outputHeight, BusHandler handler, void* context);
    GstElement* buildVideoAppSink(const QString& deckName);
    void detachBusCallbacks();

    // Loading (the state machine of a standby load).
    PreparationResult prepare(const DeckSource& source, double volume, GstClock* clock);
    PreparationResult pollPreparation();
    void advancePreparation();
    bool beginSource(Kind kind);
    // fileFollows: a file preparation comes next on this deck, so the old playbin's stop and the
    // next spare wait until it is over instead of competing with it.
    bool replaceFilePipeline(bool fileFollows = false);

    // The steps per kind.
    bool prepareFile(const QString& path, qint64 inMs, qint64 outMs, double rate, double volume);
    bool prepareLiveInput(const QString& path, const QString& secondText, double volume, GstClock* clock);
    bool preparePowerPoint(const QString& path);
    bool preparePdf(const QString& path);

    // Releases: OFF AIR, the standby's replacement, the previous ON AIR deck after a TAKE.
    bool releaseForOffAir();
    bool releaseSource(bool fileFollows = false);
    bool releaseAfterTake();
    bool releaseUvcAudio();
    bool releasePdfOwnership(const QString& reason);

    // The document steps and page state of a PDF deck.
    DocumentStepResult nextPdfPage();
    DocumentStepResult previousPdfPage();
    PdfDeckStatus pdfStatus() const;
    DocumentStepResult nextPowerPointSlide();
    DocumentStepResult previousPowerPointSlide();
    PowerPointDeckStatus powerPointStatus() const;
    bool startMappedAudioInput(const QString& audioKey, double volume, GstClock* clock, QString* error);

    // Shutdown.
    bool stopForShutdown();
    void releaseResources();

    // Transport of a file deck. A length the file's parser only estimates is measured on a worker
    // once the file is ready (see probeParsedStreams): until then it is unknown (-1), and where
    // it cannot be measured the estimate stands.
    qint64 durationMs() const;
    GstClockTime durationNs() const; // GST_CLOCK_TIME_NONE where durationMs is -1
    qint64 positionMs() const;
    bool seek(qint64 positionMs);
    // PLAYING is asked on the deck's state worker, its timeline fixed here first; any other state,
    // a seek or a rate waits (at most 2 s) for a change to PLAYING still on its way.
    bool setPipelineState(GstState state);
    // A change to PLAYING asked and not yet returned.
    bool isPlayRequestPending() const;
    // The file's latency recalculated on the deck's state worker, after the changes asked before it.
    void recalculateLatency();
    // What is posted to the deck's state worker meanwhile waits for the release (see DeckStateWorker).
    void holdStateWakes(bool hold);
    bool setPlaybackRate(double rate);
    void setItemVolume(double volume);
    void setLayerVisible(bool visible);
    bool isSourceRunning() const;
    bool isPreparing() const;
    bool isMappedAudioStopPending() const;
    bool takeSourceError(QString& message);
    // Where the file's picture ends (stream ms, the furthest frame its decoder was given); -1
    // before one or without a picture.
    qint64 pictureEndMs() const;
    // The segment the file deck's sinks play on; none before one arrived.
    std::optional<GstSegment> playingSegment() const;

    // A start that the file preparation makes itself once it has prerolled, on the thread that
    // finishes it, so that a busy main thread cannot hold it back (the hand-over at the ON AIR
    // file's end). It gets the streams found and answers whether it started the deck.
    using PreparedStart = std::function<bool(bool hasVideo, bool hasAudio)>;
    enum class PreparedStartState { None, Armed, Started, Refused };
    // False when no preparation runs that could still take it.
    bool armPreparedStart(PreparedStart start);
    PreparedStartState preparedStartState() const;
    // Takes back a start not yet run (waiting for one that runs); returns where it stood. A start
    // that ran stands (the deck waits for no prepared frame) until it is forgotten.
    PreparedStartState disarmPreparedStart();
    void forgetPreparedStart();

    int index() const { return m_index; }
    Kind kind() const { return m_kind; }
    Status status() const { return m_status; }
    QString lastError() const { return m_lastError; }
    bool hasVideo() const { return m_hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    bool mediaOffline() const { return m_mediaOffline; }
    void setMediaOffline(bool offline) { m_mediaOffline = offline; }
    qint64 inMs() const { return m_inMs; }
    qint64 outMs() const { return m_outMs; }
    double rate() const { return m_rate; }
    bool livePaused() const { return m_livePaused; }
    bool releaseConfirmed() const { return m_releaseConfirmed; }
    GstElement* playbin() const { return m_playbin; }
    GstElement* videoAppSink() const { return m_videoAppSink; }
    GstBus* bus() const { return m_bus; }
    GstElement* busPipeline() const;
    GstBus* mappedAudioBus() const { return m_mappedBus; }
    GstElement* mappedPipeline() const { return m_mappedPipeline; }
    QString livePath() const { return m_livePath; }
    QString pdfPath() const { return m_pdfPath; }
    GstElement* meterLevelElement() const;
    bool hasPendingFileRequest() const { return m_pendingFileRequest.has_value(); }
    bool hasPreparation() const { return m_preparation != nullptr; }
    std::size_t retiredStopCount() const { return m_retiredStops.size(); }
    const std::vector<std::shared_ptr<AsyncPipelineStop>>& retiredStops() const { return m_retiredStops; }
    // A retired playbin still stopping or the next spare still being built.
    bool hasBackgroundWork() const;

    // Test seams: the preparation deadline of a file or live-audio source (10 s), and what the stop
    // of a mapped audio pipeline runs before its change to NULL.
    void setPreparationTimeoutMs(int timeoutMs) { m_preparationTimeoutMs = timeoutMs; }
    void setMappedAudioStopGateForTesting(std::function<void()> gate) { m_mappedAudioStopGate = std::move(gate); }

private:
    void watchPictureEnd();
    void settlePlayRequest();
    std::shared_ptr<DeckStateWorker::Request> post(DeckStateWorker::Change change);
    void measureLength();
    void deferLoad(const DeckSource& source, double volume, GstClock* clock);
    void clearDeferred();
    void resetSourceFields();
    void drainBus();
    bool fileTransportReady() const;
    bool seekAt(double rate, qint64 startNs, GstSeekType stopType, qint64 stopNs);
    void advanceFile();
    void advanceLive();
    bool isLiveAudio() const;
    bool attachOwnLayer(bool wait);
    bool releaseLiveVideo();
    void advanceDocument();
    bool prepareDocument(Kind kind, const QString& path);
    bool detachPdf(bool wait, const QString& reason);
    bool detachPowerPoint(bool wait, const QString& refusal);
    void prefetchSpare();
    std::shared_ptr<DeckSourceSession> takeSpare();
    void preparationSettled();
    void openStopGate();

    struct SpareSession;
    struct StopGate;
    struct PreparedStartSlot;

    int m_index = -1;
    int m_outputWidth = 1920;
    int m_outputHeight = 1080;
    BusHandler m_busHandler = nullptr;
    void* m_busHandlerContext = nullptr;
    GstElement* m_playbin = nullptr;
    GstElement* m_inputLevel = nullptr;
    GstElement* m_itemVolume = nullptr;
    GstBus* m_bus = nullptr;
    std::shared_ptr<BusCallbacks> m_busCallbacks;
    std::vector<std::shared_ptr<AsyncPipelineStop>> m_retiredStops;
    std::shared_ptr<AsyncFilePreparation> m_preparation;
    std::shared_ptr<BackgroundJob> m_lengthMeasure;
    std::shared_ptr<qint64> m_measuredLengthMs; // written by the measure before it is done
    std::optional<AsyncFilePreparation::Request> m_pendingFileRequest;
    bool m_mediaOffline = false;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    Kind m_kind = Idle;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    qint64 m_inMs = 0;
    qint64 m_outMs = -1;
    mutable qint64 m_knownPositionMs = -1; // the last answered or sought position
    double m_rate = 1.0;
    Status m_status = StatusIdle;
    QString m_lastError;
    bool m_livePaused = false;
    bool m_releaseConfirmed = false;
    GstElement* m_videoAppSink = nullptr;
    QString m_livePath;
    QString m_filePath;
    QString m_mappedAudioKey;
    std::shared_ptr<AsyncPipelineStop> m_mappedAudioStop;
    std::optional<DeckSource> m_deferredSource;
    std::shared_ptr<GstClock> m_deferredClock;
    double m_deferredVolume = 1.0;
    GstElement* m_mappedPipeline = nullptr;
    GstElement* m_mappedSource = nullptr;
    GstElement* m_mappedLevel = nullptr;
    GstElement* m_mappedVolume = nullptr;
    GstBus* m_mappedBus = nullptr;
    quint64 m_liveErrorSerial = 0;
    UvcSourceSessionManager* m_uvcSessions = nullptr;
    ProgramGpuOutput* m_gpuOutput = nullptr;
    PdfSourceSessionManager* m_pdfSessions = nullptr;
    PowerPointSourceSessionManager* m_powerPointSessions = nullptr;
    QString m_powerPointPath;
    quint64 m_powerPointErrorSerial = 0;
    QString m_pdfPath;
    quint64 m_pdfErrorSerial = 0;
    bool m_documentLayerAttached = false;
    int m_preparationTimeoutMs = kPreparationTimeoutMs;
    std::shared_ptr<SpareSession> m_spare;
    std::shared_ptr<StopGate> m_stopGate;
    std::shared_ptr<PreparedStartSlot> m_preparedStart; // the current preparation's
    std::unique_ptr<DeckStateWorker> m_stateWorker; // the deck's own: not handed over with a playbin
    std::shared_ptr<DeckStateWorker::Request> m_playRequest; // the current playbin's latest change to PLAYING
    std::shared_ptr<DeckStateWorker::Request> m_lastRequest; // the current playbin's latest of any kind
    bool m_spareDeferred = false;
    std::function<void()> m_mappedAudioStopGate;
    BackgroundJobs m_jobs; // last: ended before the state its jobs were started from
};

} // namespace kelmar
