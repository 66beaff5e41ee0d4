#pragma once

#include "playoutcontrol/programplayoutcontrol.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;
namespace kelmar {

class TranslatableText;
class UserInfoCenter;

class OnAirItemSource;
class PlaylistModel;
class UvcAudioMappingStore;
class UvcSourceSessionManager;

class BgmPlayoutController;
class DualDeckPlayer;
class OnAirDisplay;
struct DualDeckPlayerOptions;

// The ON AIR controller of the controller window. Owns the PROGRAM engine and the program audio
// controller, keeps the standby deck following the playlist selection, takes items ON AIR by cut or
// crossfade, runs each item to its End Mode, and carries transport, OFF AIR, playback errors and
// fade to black. Main thread only; one poll every 100 ms (16 ms while a file item ends in REPEAT)
// drives everything time-based.
//
// The main controller creates it after the playlist and program panels, reports
// isPlayerAvailable() false as "startup.playbin_creation_failed", applies the settings through
// the setters, binds TakeSelectedOnAir, OffAir, ProgramPlay, ProgramPause,
// ProgramTogglePlayback, ToggleFtb, ToggleDsk, DskPlay and DskPause to the slots, and at the end
// calls shutdown() and polls isPlayerShutdownComplete(). ProgramSeek, ProgramPlaybackRate,
// DocumentNext and DocumentPrevious are bound here, on the program panel's dispatcher.
class ProgramPlayoutController : public ProgramPlayoutControl {
    Q_OBJECT
public:
    // programPanel: the ON AIR display it drives; playlistPanel: the selection it follows (the panels
    // implement both; either may be null). playerOptions: what tests set on the engine (sink, frame
    // hooks); null for the defaults.
    ProgramPlayoutController(QWidget* programWindow, OnAirDisplay* programPanel, OnAirItemSource* playlistPanel,
                             PlaylistModel* playlistModel, UserInfoCenter* userInfo, bool uhdOutput,
                             UvcSourceSessionManager* uvcSessions, UvcAudioMappingStore* uvcAudioMappings,
                             QObject* parent = nullptr, const DualDeckPlayerOptions* playerOptions = nullptr);
    ~ProgramPlayoutController() override;

    bool isPlayerAvailable() const;
    // The first call stops the poll and the fades; every call continues the engine's shutdown.
    void shutdown();
    bool isPlayerShutdownComplete();

    // Settings the main controller applies.
    void setAllowSameItemRetake(bool allow);
    void setAutoSelectNextItemAfterOnAir(bool enabled);
    void setBackgroundColor(const QColor& color);
    // The BGM controls on the program panel ("audio/showBgmPlayerControls").
    void setBgmControlsVisible(bool visible);
    bool isBgmActive() const;
    int bgmPlaylistNumber() const;

    QString programAudioDeviceId() const override;
    void setProgramAudioDeviceId(const QString& id) override;
    bool isProgramAudioOutputRunning() const override;
    QString programAudioOutputStatusKey() const override;
    QSize outputFrameSize() const;
    quint64 presentedFrameCount() const;
    // The program picture as the compositor last drew it; empty without one.
    std::function<QImage()> programFrameCapture() const;

    // Asked before an item leaves the playlist; false: keep it (the operator was told why).
    bool canDeleteItem(quint64 itemId);
    bool releaseItemForDeletion(quint64 itemId);

    // Shown to the operator under "PROGRAM": by its translation key when the text is a known one.
    void showProgramWarning(const QString& text);

    bool isFtbActive() const;
    double ftbLevel() const;

    // For tests and benchmarks: the engine, one poll tick now, the running crossfade's duration.
    DualDeckPlayer* playerForTesting() const;
    BgmPlayoutController* bgmForTesting() const;
    void pollForTesting();
    int crossfadeDurationMsForTesting() const;
    bool isCrossfadeAnimationRunningForTesting() const;
    // Macro requests (actions MacroCue, MacroTake, CancelMacroRequests, MacroTransport and the
    // "playbackRate" runtime setting); false with the refusal in error.
    bool requestMacroCue(quint64 requestId, quint64 itemId, QString* error = nullptr);
    bool requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady, bool crossfade, qint64 crossfadeMs,
                          QString* error = nullptr);
    void releaseMacroStandbyReservation();
    bool requestMacroTransport(quint64 requestId, const QString& operation, QString* error = nullptr);
    bool requestMacroPlaybackRate(double rate, QString* error = nullptr);

    // Asked by the document import queue before a PowerPoint conversion; false with the error and the
    // notice to show. The hold lasts until resumeAfterPowerPointConversion().
    bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* error = nullptr,
                                        TranslatableText* notice = nullptr);
    void resumeAfterPowerPointConversion();

    // The document step in progress and one tick of its repetition timer.
    bool isDocumentStepPendingForTesting() const;
    bool isDocumentStepTimerRunningForTesting() const;
    int documentStepRetriesForTesting() const;
    void documentStepTickForTesting();

    // The DSK level sent to the player (the product of its fade-in and fade-out).
    double dskLevelForTesting() const;

public slots:
    void clearOnAir();
    void playOnAir();
    void pauseOnAir();
    void setPlaybackRate(double rate);
    void togglePlayback();
    void toggleFtb();
    void takeSelectedPlaylistItemOnAir();
    // A slide or page step of the ON AIR document (actions DocumentNext and DocumentPrevious).
    void nextPowerPointSlide();
    void previousPowerPointSlide();
    void toggleDsk();
    void playDsk();
    void pauseDsk();

signals:
    // The operator (or the controller's own standby handling) stepped in on a macro's plans.
    void macroIntervention(QString reason);
    // A macro CUE, TAKE or transport request ended (detail empty on success).
    void macroRequestFinished(qulonglong requestId, bool success, QString detail);
    // The macro standby reservation was lost; each pending request also finishes with false.
    void macroReservationFailed(QString detail);

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
