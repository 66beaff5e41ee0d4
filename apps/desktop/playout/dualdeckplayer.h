#pragma once

#include "audio/audiooutputdevices.h" // programOutputDeviceId, the saved PROGRAM device
#include "audio/programaudioengine.h"
#include "documents/pdfsourcesessionmanager.h"
#include "documents/powerpointsourcesessionmanager.h"
#include "playout/decksource.h"
#include "playout/playerstates.h"
#include "runtime/leakonstuckstop.h"
#include "videooutput/programgpuoutput.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kelmar {
class UvcSourceSessionManager;

class BgmPlayback;
class DeckSourceSession;
class DskPlayback;
class ProgramAudioOutput;
class ProgramOutputHost;

// What tests and benchmarks set on a player; the controller takes the defaults.
struct DualDeckPlayerOptions {
    const char* audioSinkFactory = nullptr;   // the PROGRAM output element; null for the device sink
    std::vector<ProgramFrameHook> frameHooks; // given to the compositor before its start
    int preparationTimeoutMs = 0;             // 0 for the decks' own 10 s
    QSize outputSize;                         // empty: 1920x1080, or 3840x2160 for a 4K output
};

// The PROGRAM output engine: two alternating decks (one ON AIR, one standby), TAKE by cut or
// crossfade, the ON AIR compositor and the PROGRAM sound. Main thread only; nothing it holds is
// let go before its stop is confirmed.
class DualDeckPlayer : public ProgramAudioEngine {
public:
    using DeckSource = kelmar::DeckSource;

    struct OutputFrameStats {
        QSize size;
        quint64 presentedFrames = 0;
    };

    using Options = DualDeckPlayerOptions;

    // The hosts are the program window and the ON AIR monitor; both must be there for the player to start.
    DualDeckPlayer(ProgramOutputHost* programHost, ProgramOutputHost* monitorHost, bool uhdOutput,
                   UvcSourceSessionManager* uvcSessions, Options options = {});
    ~DualDeckPlayer() override;
    DualDeckPlayer(const DualDeckPlayer&) = delete;
    DualDeckPlayer& operator=(const DualDeckPlayer&) = delete;

    // Construction and lifecycle.
    bool isAvailable() const;
    bool prepareShutdown();
    void shutdown();
    bool isShutdownComplete();
    OutputFrameStats outputFrameStats() const;
    std::function<QImage()> programFrameCapture() const;
    void setBackgroundColor(const QColor& color);
    void setProgramAudioDeviceId(const QString& id);

    // Standby, TAKE and crossfade.
    bool loadStandby(const DeckSource& source);
    DeckStatus state() const;
    QString lastError() const;
    bool isStandbyMediaOffline() const;
    void setStandbyItemDelayFrames(int frames);
    void setStandbyItemEq(double lowDb, double midDb, double highDb);
    bool takeStandby(bool crossfade, float deckFade, TakeRefusal* failure = nullptr);
    // The hand-over at the end of the ON AIR file: the prepared standby file plays from now on so
    // that its first sample and frame follow the ON AIR file's last ones on the pipeline clock. Its
    // sound joins the mix and its picture lies over the ON AIR one at `opacity` (0 for a crossfade
    // to come), both only as its first frame is due; the TAKE at the end finds it playing. False
    // when there is no end to follow or too little time before it. A transport step of the ON AIR
    // deck, a new standby, its release and OFF AIR withdraw it: the standby is prepared again.
    bool cueStandbyAtOnAirEnd(float opacity);
    bool isStandbyCued() const;
    // The standby's item volume from its start (the TAKE sets the ON AIR one); works regardless of
    // availability.
    void setStandbyItemVolume(double linearGain);
    bool isCrossfading() const;
    // The running crossfade's picture moves on the pipeline clock from when the incoming picture is
    // there, over durationMs, whatever the progress calls do meanwhile; they only move it further.
    bool runCrossfade(int durationMs);
    bool setCrossfadeProgress(float progress);
    bool setOnAirVideoFade(float fade);
    void setFadeToBlackLevel(double level);
    int onAirDeckIndex() const;
    bool onAirHasAudio() const;
    bool isOnAirMediaOffline() const;

    // Polling, events and meters.
    void poll();
    ProgramEvent takeProgramEvent(QString& message, bool* notTiedToDeck = nullptr);
    TimedMeters takeTimedMeters() override;
    void setBgmMetering(bool on) override;

    // ON AIR transport.
    bool playOnAir();
    bool pauseOnAir();
    bool stopOnAir();
    bool seekOnAir(qint64 positionMs);
    bool setOnAirPlaybackRate(double rate);
    int prerollStoppedOnAirFile();
    bool isOnAirSourceRunning() const;
    qint64 onAirDurationMs() const;
    qint64 onAirPositionMs() const;
    // Where the ON AIR file's picture ends (ms), which its sound may outlast; -1 without one.
    qint64 onAirPictureEndMs() const;

    // Item and master audio.
    void setItemVolume(double linearGain) override;
    void setOnAirItemDelayFrames(int frames) override;
    void setOnAirItemEq(double lowDb, double midDb, double highDb) override;
    void setMasterVolume(double linearGain) override;
    void setMasterMuted(bool muted) override;
    void setMasterEq(double lowDb, double midDb, double highDb) override;
    void setMasterDelayFrames(int frames) override;
    double itemVolume() const;

    // BGM.
    bool loadBgm(const QString& path, qint64 inMs, qint64 outMs);
    // reason: 0 played, 1 a PROGRAM device change is pending, 2 the PROGRAM output is not ready, 3 other.
    bool playBgm(BgmPlayRefusal* reason = nullptr);
    bool pauseBgm();
    bool stopBgm();
    bool seekBgm(qint64 positionMs);
    qint64 bgmDurationMs();
    qint64 bgmPositionMs();

    // DSK.
    bool cueDsk(const QString& path, qint64 inMs, qint64 outMs);
    bool cancelDskStandby();
    bool displayDsk(bool play, bool transition, float level);
    bool setDskTransitionProgress(float progress);
    bool setDskLevel(float level);
    bool turnDskOff();
    bool playDsk();
    bool pauseDsk();
    bool repeatDskFromInPoint(bool play);
    bool isDskPlaying() const;

    // The parts the controls drive directly; the operations above stay here because they refuse
    // while the player is unavailable.
    BgmPlayback& bgm();
    DskPlayback& dsk();
    ProgramAudioOutput& programAudioOutput();
    ProgramAudioLevels& programAudioLevels();

    // Document decks.
    DocumentStepResult nextPdfPage();
    DocumentStepResult previousPdfPage();
    PdfDeckStatus onAirPdfState() const;
    DocumentStepResult nextPowerPointSlide();
    DocumentStepResult previousPowerPointSlide();
    PowerPointDeckStatus onAirPowerPointState() const;
    void discardDocumentStepRequests();
    // Starts the office ahead of the first native slide show.
    void wakePowerPointWorker();

    // OFF AIR and release.
    int offAir();
    bool releaseStandby();
    // Before a presentation conversion: true once no native slide show remains; a cued one released
    // is reported so the control can prepare it again afterwards.
    bool releasePowerPointForConversion(bool* standbyReleased, QString* error);
    bool isPowerPointOnAir() const;

    // For tests: the parts as they stand (null when there is none).
    DeckSourceSession* deckForTesting(int index) const;
    ProgramGpuOutput* gpuOutputForTesting() const;
    PdfSourceSessionManager* pdfSessionsForTesting() const;
    PowerPointSourceSessionManager* powerPointSessionsForTesting() const;
    bool backendsConfirmedForTesting() const;

    struct Impl;

private:
    LeakOnStuckStop<Impl> d; // abandoned when a stop may still run or was never confirmed
};

} // namespace kelmar
