#pragma once

// The state and steps behind ProgramPlayoutController, shared by its source files.

#include "audio/programaudiocontroller.h"
#include "operations/onairdisplay.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistitemplayback.h"
#include "playlist/playlistmodel.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/bgmplayoutcontroller.h"
#include "playoutcontrol/playouttypes.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/guardedinterface.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace kelmar {

// The display end of a still image with a display time; nothing for any other item.
std::optional<qint64> stillDisplayEnd(const PlaylistItemRecord& item);

// Runs an animation from its beginning with new values: a stopped animation keeps its current time,
// and each change of its values or duration would announce the value at that old time first.
void restartAnimation(QVariantAnimation& animation, const QVariant& from, const QVariant& to, int durationMs);

struct ProgramPlayoutController::Impl {
    Impl(ProgramPlayoutController* owner, QWidget* programWindow, OnAirDisplay* programPanel,
         OnAirItemSource* playlistPanel, PlaylistModel* playlistModel, UserInfoCenter* userInfo, bool uhdOutput,
         UvcSourceSessionManager* uvcSessions, UvcAudioMappingStore* uvcAudioMappings,
         const DualDeckPlayerOptions* playerOptions);

    struct SeekEcho {
        qint64 positionMs = 0;
        bool active = false;
        int ticksLeft = 0;
    };

    static constexpr int kPollMs = 100;
    static constexpr int kRepeatPollMs = 16;
    static constexpr qint64 kPrepareAheadMs = 1000;
    static constexpr int kSeekEchoTicks = 20;
    static constexpr qint64 kSeekEchoToleranceMs = 1000;

    ProgramPlayoutController* q;
    QPointer<QWidget> programWindow;
    GuardedInterface<OnAirDisplay> programPanel;
    GuardedInterface<OnAirItemSource> playlistPanel;
    QPointer<PlaylistModel> playlistModel;
    UserInfoCenter* userInfo = nullptr;
    UvcAudioMappingStore* uvcAudioMappings = nullptr;
    UvcSourceSessionManager* uvcSessions = nullptr;

    PlaylistItemPlayback onAirPlayback;
    PlaylistItemPlayback dskPlayback;
    DualDeckPlayer player;
    ProgramAudioController audio;
    // Made by the constructor once the player and the audio controller stand; a child of the controller.
    QPointer<BgmPlayoutController> bgm;
    QTimer pollTimer;
    QTimer ftbBlinkTimer;
    QTimer documentStepTimer;
    QElapsedTimer onAirClock;
    QElapsedTimer dskClock;
    QVariantAnimation ftbAnimation;
    QVariantAnimation crossfadeAnimation;
    QVariantAnimation fadeInAnimation;
    QVariantAnimation fadeOutAnimation;
    QVariantAnimation dskTransitionAnimation;
    QVariantAnimation dskFadeInAnimation;
    QVariantAnimation dskFadeOutAnimation;

    std::optional<qint64> pendingSeekMs;
    SeekEcho seekEcho;
    std::optional<StandbySource> pendingStandby;
    std::optional<StandbySource> standby;
    bool standbyApplyPending = false;
    AutomaticPlan programPlan;
    std::optional<quint64> pendingTakeItemId;
    PlaybackCursor onAirCursor;
    PlaybackCursor dskCursor;
    DeckStatus standbyState = DeckStatus::Idle;
    double ftbLevel = 0.0;
    double fadeInLevel = 1.0;
    double fadeOutLevel = 1.0;
    double crossfadeProgress = 1.0;
    double outgoingLevel = 0.0;
    quint64 outgoingItemId = 0;
    bool fadeOutStarted = false;
    bool ftbActive = false;
    bool ftbBlinkOn = false;
    bool autoSelectNextItemAfterOnAir = false;
    bool suppressSelectionNotice = false;
    bool allowSameItemRetake = false;
    bool shuttingDown = false;
    bool playWhenReady = false;
    bool onAirCursorFinished = false;
    bool dskCursorFinished = false;
    // DSK: what the cued layer holds, the button state (0 off, 1 preparing, 2 ready, 3 on, 4 failed).
    struct MacroRequest {
        quint64 requestId = 0;
        bool take = false;
        bool crossfade = false;
        qint64 crossfadeDurationMs = 1000;
    };
    struct MacroPlayRequest {
        quint64 requestId = 0;
        quint64 itemId = 0;
    };
    std::optional<StandbySource> macroStandbySource;
    std::optional<MacroRequest> macroRequest;
    std::optional<MacroPlayRequest> macroPlayRequest;
    bool powerPointConversionHold = false;
    bool replanAfterConversion = false;
    // The running conversion job's cancel flag, shared with the job so it outlives neither side.
    std::shared_ptr<std::atomic<bool>> conversionCancelFlag;
    int pendingDocumentStep = 0; // 0 next, 1 previous
    bool documentStepPending = false;
    int documentStepRetries = 0;
    std::optional<StandbySource> dskStandby;
    AutomaticPlan dskPlan;
    QString dskLabel;
    DskLayerState dskState = DskLayerState::Idle;
    bool dskOnQueued = false;
    bool dskOffPending = false;
    bool dskPaused = false;
    bool dskMediaEnded = false;
    bool dskFadeOutStarted = false;
    double dskFadeInLevel = 1.0;
    double dskFadeOutLevel = 1.0;
    double playbackRate = 1.0;

    // Construction and the poll.
    void connectEverything();
    void pollPlayout();
    static qint64 takeElapsed(QElapsedTimer& clock);
    qint64 onAirDurationMs() const;
    qint64 onAirPositionMs() const;
    bool isOnAirPlaying() const;
    qint64 effectiveEndMs(qint64 durationMs) const;
    bool onAirIsLiveSource() const;
    bool hasBoundItem() const { return onAirPlayback.boundSource() != nullptr; }
    quint64 boundItemId() const { return hasBoundItem() ? onAirPlayback.boundSource()->itemId : 0; }
    std::optional<PlaylistItemRecord> boundRecord() const;
    quint64 modelOnAirItemId() const { return playlistModel ? playlistModel->onAirItemId() : 0; }
    void refreshProgramTimes();
    void refreshRemainingTotal(qint64 remainingMs);
    void refreshEndModeDisplay();
    void reportOnAirError(const QString& text);
    void clearOnAirError();
    void shutdown();

    // What the DSK, macro and document controls add later; the ON AIR core calls them where they belong.
    // Macro requests and the standby reservation.
    void interveneMacro(const QString& reason);
    void failMacroReservation(const QString& detail);
    void processMacroReservation();
    void checkMacroPlayRequest();
    void finishMacroPlayRequest(bool success, const QString& detail);
    void finishMacroRequest(bool success, const QString& detail);
    bool hasMacroHold() const { return macroStandbySource || macroRequest || macroPlayRequest; }
    bool validateMacroTarget(quint64 itemId, QString* error) const;
    bool macroStandbyFree(QString* error);
    bool isSupportedFileOnAir(bool allowStill) const;
    bool executeMacroTransport(const QString& operation, QString* error);
    void releaseMacroStandbyReservation();
    bool requestMacroCue(quint64 requestId, quint64 itemId, QString* error);
    bool requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady, bool crossfade, qint64 crossfadeMs,
                          QString* error);
    bool requestMacroTransport(quint64 requestId, const QString& operation, QString* error);
    bool requestMacroPlaybackRate(double rate, QString* error);
    void onMacroItemChanged(quint64 itemId, bool offline);
    // The PowerPoint conversion hold.
    static bool isPowerPointSource(const std::optional<StandbySource>& source);
    bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* error,
                                        TranslatableText* notice);
    void resumeAfterPowerPointConversion();
    bool heldForConversion(const std::optional<StandbySource>& source);

    // Document steps.
    void connectDocumentSteps();
    void requestDocumentStep(int direction);
    void stepDocument(int direction);
    void documentStepTick();
    void stopDocumentStepping();
    void refreshDocumentNavigation();

    // DSK control, poll, End Modes and layer transitions.
    void connectDsk();
    StandbySource makeDskSource(const PlaylistItemRecord& item) const;
    void updateDskReady();
    void toggleDsk();
    void sendSelectedItemToDsk();
    bool prepareDskItem(const PlaylistItemRecord& item, bool queueOn);
    bool showCuedDsk();
    void beginDskOff();
    void turnDskOffNow();
    bool finishDskOff(bool warn);
    void failDsk(const QString& text);
    bool isDskHeldAfterFailure() const;
    void maybeStartDskFadeOut(qint64 positionMs, qint64 endMs);
    void startDskFadeIn(const PlaylistItemSettings& settings);
    void resetDskFades();
    void clearDskStandby(bool cancelLayer);
    void setDskOnQueued(bool queued);
    void setDskAnimationsPaused(bool paused);
    void updateDskPlaybackControls();
    QString dskFailureText(const QString& fallback);
    double dskLevel() const;
    void applyDskLevel();
    void armDskCursor(const PlaylistItemRecord& item, PlaylistStartMode startMode);
    void pauseDsk();
    void playDsk();
    void pollDsk();
    void handleDskCompletion();
    bool prepareDskAutomaticStandby(qint64 positionMs, qint64 endMs);
    std::optional<PlaylistItemRecord> readyDskPlanTarget() const;
    bool runDskTransition();
    void startDskTransitionAnimation(qint64 durationMs);

    // Standby and TAKE.
    StandbySource standbySourceFor(const PlaylistItemRecord& item) const;
    void selectionNotice();
    void syncStandbyToSelection();
    void requestStandby(const std::optional<StandbySource>& wanted, bool force);
    void applyPendingStandby();
    bool isPlanTarget(const StandbySource& source) const;
    void loadPendingStandby();
    void trackStandbyPreparation();
    void takeSelected();
    bool takeItemOnAir(const PlaylistItemRecord& item, bool crossfade, qint64 crossfadeMs);
    bool takeStandbyNow(const PlaylistItemRecord& item);
    void startCrossfadeAnimation(qint64 ms);
    void crossfadeStep(double value);
    void crossfadeFinished();
    void completeCrossfade();
    void applyOnAirLevels(double level);
    void startItemFadeIn(const PlaylistItemSettings& settings);
    void applyOnAirFade();
    void resetItemFades();
    void clearItemFades();
    void autoSelectNextAfterOnAir(quint64 itemId);
    void onItemAvailabilityChanged(quint64 itemId, bool offline);
    void onItemSettingsChanged(quint64 itemId);
    void finishCrossfadeAtOnce();

    // End Modes.
    bool onAirEndsInRepeat() const;
    qint64 endCrossfadeLeadMs(qint64 endMs) const;
    bool prepareAutomaticStandby(qint64 positionMs, qint64 endMs);
    bool checkRepeatLead(qint64 positionMs, qint64 endMs);
    void cueContinuation(qint64 positionMs, qint64 endMs);
    void handleProgramCompletion(qint64 endMs);
    bool runAutoTransition();
    std::optional<PlaylistItemRecord> readyPlanTarget() const;
    bool runAutoRepeat(const PlaylistItemRecord& item);
    void failAutomaticEndMode(const QString& detail);
    void cancelAutomaticPlan(bool resync);
    void startItemFadeOutNearEnd(qint64 positionMs, qint64 endMs);
    void holdItemFadeAtEnd(bool fadeOutEnabled);

    // Transport, OFF AIR and errors.
    void clearOnAir();
    void playOnAir();
    void pauseOnAir();
    void setPlaybackRate(double rate);
    bool requestSeek(qlonglong positionMs);
    void applyPendingSeek(qint64 endMs);
    void showPosition(qint64 positionMs);
    void handlePlaybackError(const QString& message, bool programAudioOutput);
    void reportPlaybackPipelineError(const QString& detail);
    bool canDeleteItem(quint64 itemId);
    bool releaseItemForDeletion(quint64 itemId);

    // Fade to black.
    void toggleFtb();
    void setFtbLevel(double level);
    void ftbFinished();
    void ftbBlink();
    void resetFtb();
};

} // namespace kelmar
