#pragma once

// The ON AIR core behind ProgramPlayoutController and the parts it composes, shared by its source files.

#include "audio/programaudiocontroller.h"
#include "operations/onairdisplay.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistitemplayback.h"
#include "playlist/playlistmodel.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/bgmplayoutcontroller.h"
#include "playoutcontrol/documentstepper.h"
#include "playoutcontrol/dskplayoutcontroller.h"
#include "playoutcontrol/fadetoblack.h"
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

// The time since the clock's last reading, restarting it; 0 for a clock not started.
qint64 takeElapsed(QElapsedTimer& clock);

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

    // Macro requests: CUE and TAKE reserve the standby deck for the macro until they finish, the
    // operator or the automatic preparation takes it back; transport and the playback rate
    // (macrorequests.cpp). Its requests act through the ON AIR core.
    class MacroRequests {
    public:
        explicit MacroRequests(Impl& core) : d(core) {}

        // The operator or the controller's own standby handling stepped in: the hold goes.
        void interveneMacro(const QString& reason);
        void failMacroReservation(const QString& detail);
        void processMacroReservation();
        void checkMacroPlayRequest();
        void finishMacroPlayRequest(bool success, const QString& detail);
        bool hasMacroHold() const { return macroStandbySource || macroRequest || macroPlayRequest; }
        // The standby source the macro holds; nothing when it holds none.
        const std::optional<StandbySource>& reservedSource() const { return macroStandbySource; }
        void releaseMacroStandbyReservation();
        bool requestMacroCue(quint64 requestId, quint64 itemId, QString* error);
        bool requestMacroTake(quint64 requestId, quint64 itemId, bool requireReady, bool crossfade, qint64 crossfadeMs,
                              QString* error);
        bool requestMacroTransport(quint64 requestId, const QString& operation, QString* error);
        bool requestMacroPlaybackRate(double rate, QString* error);
        void onMacroItemChanged(quint64 itemId, bool offline);

    private:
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

        void finishMacroRequest(bool success, const QString& detail);
        bool validateMacroTarget(quint64 itemId, QString* error) const;
        bool macroStandbyFree(QString* error);
        bool isSupportedFileOnAir(bool allowStill) const;
        bool executeMacroTransport(const QString& operation, QString* error);

        Impl& d;
        std::optional<StandbySource> macroStandbySource;
        std::optional<MacroRequest> macroRequest;
        std::optional<MacroPlayRequest> macroPlayRequest;
    };

    // The hold a PowerPoint conversion job puts on PowerPoint preparation (conversionhold.cpp).
    class ConversionHold {
    public:
        explicit ConversionHold(Impl& core) : d(core) {}

        bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* error,
                                            TranslatableText* notice);
        void resumeAfterPowerPointConversion();
        // True when the hold keeps this source off the standby deck.
        bool heldForConversion(const std::optional<StandbySource>& source) const;
        // ON AIR has priority: the job is asked to stop, and the continuation is planned again after it.
        void stopForOnAir();
        // A continuation held back waits for the end of the hold.
        bool awaitsReplan() const { return powerPointConversionHold && replanAfterConversion; }
        // The job is asked to stop (at shutdown).
        void cancelJob();

    private:
        static bool isPowerPointSource(const std::optional<StandbySource>& source);

        Impl& d;
        bool powerPointConversionHold = false;
        bool replanAfterConversion = false;
        // The running conversion job's cancel flag, shared with the job so it outlives neither side.
        std::shared_ptr<std::atomic<bool>> conversionCancelFlag;
    };

    // The ON AIR item's own fade-in and fade-out (itemfades.cpp).
    class ItemFades {
    public:
        explicit ItemFades(Impl& core);

        void startItemFadeIn(const PlaylistItemSettings& settings);
        // Starts the fade-out when the end is within its duration.
        void startItemFadeOutNearEnd(qint64 positionMs, qint64 endMs);
        // The level at the end of the item: faded out when the item fades out.
        void holdItemFadeAtEnd(bool fadeOutEnabled);
        // Shows a newly taken item at its first level, with no fade running yet.
        void showFrom(double initialLevel);
        void applyOnAirFade();
        void clearItemFades();
        void resetItemFades();
        void stop();
        // The product of the fade-in and the fade-out.
        double level() const;

    private:
        Impl& d;
        QVariantAnimation fadeInAnimation;
        QVariantAnimation fadeOutAnimation;
        double fadeInLevel = 1.0;
        double fadeOutLevel = 1.0;
        bool fadeOutStarted = false;
    };

    static constexpr int kPollMs = 100;
    static constexpr int kRepeatPollMs = 16;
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
    DualDeckPlayer player;
    ProgramAudioController audio;
    // The parts beside the ON AIR core, each with its own state; they go before the player.
    DskPlayoutController dsk;
    DocumentStepper documents;
    FadeToBlack ftb;
    MacroRequests macro{*this};
    ConversionHold conversion{*this};
    ItemFades fades{*this};
    // Made by the constructor once the player and the audio controller stand; a child of the controller.
    QPointer<BgmPlayoutController> bgm;

    // The ON AIR core: the poll, the standby and TAKE, the crossfade, the seek and the End Modes.
    QTimer pollTimer;
    // Set by the last poll before a NEXT or GOTO target is due to prepare, for that very moment.
    QTimer preparationTimer;
    QElapsedTimer onAirClock;
    // The crossfade of the last TAKE: its animation, how far it is and the item it leaves.
    struct Crossfade {
        QVariantAnimation animation;
        double progress = 1.0;
        double outgoingLevel = 0.0;
        quint64 outgoingItemId = 0;
    } crossfadeState;
    std::optional<qint64> pendingSeekMs;
    SeekEcho seekEcho;
    std::optional<StandbySource> pendingStandby;
    std::optional<StandbySource> standby;
    bool standbyApplyPending = false;
    AutomaticPlan programPlan;
    std::optional<quint64> pendingTakeItemId;
    PlaybackCursor onAirCursor;
    DeckStatus standbyState = DeckStatus::Idle;
    bool autoSelectNextItemAfterOnAir = false;
    bool suppressSelectionNotice = false;
    bool allowSameItemRetake = false;
    bool shuttingDown = false;
    bool playWhenReady = false;
    bool onAirCursorFinished = false;
    double playbackRate = 1.0;

    // Construction and the poll.
    void connectEverything();
    void pollPlayout();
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

    // The document step actions on the program panel's dispatcher.
    void connectDocumentSteps();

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
    void autoSelectNextAfterOnAir(quint64 itemId);
    void onItemAvailabilityChanged(quint64 itemId, bool offline);
    void onItemSettingsChanged(quint64 itemId);
    void finishCrossfadeAtOnce();
    // A native slide-show item starts the office ahead of its cue.
    void wakePowerPointFor(quint64 itemId);
    void wakePowerPointForAll();

    // End Modes.
    bool onAirEndsInRepeat() const;
    qint64 endCrossfadeLeadMs(qint64 endMs) const;
    bool prepareAutomaticStandby(qint64 positionMs, qint64 endMs);
    bool checkRepeatLead(qint64 positionMs, qint64 endMs);
    void cueContinuation(qint64 positionMs, qint64 endMs);
    void scheduleTargetPreparation(qint64 positionMs, qint64 endMs);
    void prepareTargetOnTime();
    void handleProgramCompletion(qint64 endMs);
    bool runAutoTransition();
    std::optional<PlaylistItemRecord> readyPlanTarget() const;
    bool runAutoRepeat(const PlaylistItemRecord& item);
    void failAutomaticEndMode(const QString& detail);
    void cancelAutomaticPlan(bool resync);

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
};

} // namespace kelmar
