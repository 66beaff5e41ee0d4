#pragma once

#include "playlist/playlistitemplayback.h"
#include "runtime/guardedinterface.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantAnimation>

#include <optional>

class UserInfoCenter;

namespace kelmar {
class OnAirItemSource;
class PlaylistModel;

class DualDeckPlayer;
class OnAirDisplay;
class ProgramAudioController;

// A level in tenths of dB as a linear gain; -960 and below are silence.
double tenthsDbToGain(int tenthsDb);

// How long the BGM signal indicator holds after the last reading that counted: signal 250 ms
// after a peak above -60 dB, clipping 500 ms after a clipped reading.
class BgmSignalHold {
public:
    static constexpr qint64 kSignalHoldMs = 250;
    static constexpr qint64 kClipHoldMs = 500;

    void observe(qint64 nowMs, double leftDb, double rightDb, bool clipped);
    bool active(qint64 nowMs) const { return nowMs < m_activeUntilMs; }
    bool clipped(qint64 nowMs) const { return nowMs < m_clippedUntilMs; }

private:
    qint64 m_activeUntilMs = 0;
    qint64 m_clippedUntilMs = 0;
};

// The background music beside the ON AIR program: one item at a time from the BGM playlists on
// the player's BGM player, with the fader, a 150 ms transport ramp and the item's own fades, bound
// to the BGM actions on the program panel's dispatcher. Owned and polled by the ON AIR controller;
// main thread only.
class BgmPlayoutController : public QObject {
    Q_OBJECT
public:
    enum BgmPendingStart : qint32 { PendingNone = 0, PendingPlay = 1, PendingCuePaused = 2 };
    enum BgmTransportAction : qint32 { TransportNone = 0, TransportPause = 1, TransportStop = 2 };
    // The player's BGM states and the panel's presentation and fade states.
    enum Presentation { PresentStopped = 0, PresentLoading = 1, PresentPlaying = 2, PresentPaused = 3, PresentError = 4 };
    enum FadeState { FadeNone = 0, FadeIn = 1, FadeOut = 2 };

    static constexpr int kTransportRampMs = 150;

    BgmPlayoutController(DualDeckPlayer* player, OnAirDisplay* programPanel, OnAirItemSource* playlistPanel,
                         PlaylistModel* playlistModel, ProgramAudioController* programAudio,
                         UserInfoCenter* userInfo, QObject* parent = nullptr);
    ~BgmPlayoutController() override;

    bool isBgmActive() const;
    int currentPlaylistNumber() const { return playlistNumber; }
    void setControlsVisible(bool visible);
    void poll();
    void shutdown();

    // For tests: the gains as last set, and the running animations.
    double faderVolumeForTesting() const { return faderVolume; }
    double transportGainForTesting() const { return transportGain; }
    double itemFadeGainForTesting() const { return itemFadeGain; }
    bool isFaderFadeRunningForTesting() const { return faderAnimation.state() == QAbstractAnimation::Running; }
    int faderFadeDurationMsForTesting() const { return faderAnimation.duration(); }
    QVariantAnimation* faderAnimationForTesting() { return &faderAnimation; }
    bool isTransportRampRunningForTesting() const
    {
        return transportAnimation.state() == QAbstractAnimation::Running;
    }
    int pendingTransportActionForTesting() const { return pendingTransportAction; }
    bool isItemFadeRunningForTesting() const { return itemFadeAnimation.state() == QAbstractAnimation::Running; }
    int itemFadeDurationMsForTesting() const { return itemFadeAnimation.duration(); }

public slots:
    void stop();
    void play();
    void pause();
    void fadeIn(qlonglong durationMs);
    void fadeOut(qlonglong durationMs);

private:
    struct PlayAttempt {
        bool played = false;
        bool noticeShown = false;
    };

    void bindOperations();
    void connectSignals();
    bool isFadedOut() const { return faderVolume <= 0.0001; }
    std::optional<PlaylistItemRecord> boundItem() const;
    quint64 boundItemId() const;

    // Transport and gains.
    PlayAttempt tryPlay();
    void finishStop();
    void startTransportFade(double target, BgmTransportAction action);
    void cancelTransportFade();
    void setTransportGain(double gain);
    void transportFadeFinished();
    bool canFade(bool controlsRequired) const;
    // The text id of why a fade is refused (the BGM fader needed too for the configured fades);
    // null when it may go, or nothing is to be said.
    const char* fadeRefusal(bool controlsRequired, bool faderRequired) const;
    // The guard of the fade requests: refused ones tell the operator why.
    bool admitFade(bool controlsRequired, bool faderRequired);
    void foldTransportGainIntoFader();
    void startFaderFade(double target, qint64 durationMs);
    void cancelFaderFade();
    void applyItemAudio();
    void resetItemFade();
    void beginItemFadeIn(const PlaylistItemSettings& settings);
    void updateItemFadeOut(qint64 positionMs, qint64 endMs);
    void updatePresentation(int state, const QString& detail);
    void showBgmWarning(const QString& text, const QString& detail);
    void updateSignalIndicator();

    // The item sequence.
    bool isPlayableBgmItem(const PlaylistItemRecord& item) const;
    quint64 pickStartItem() const;
    quint64 nextPlayableItemAfter(quint64 itemId) const;
    bool loadItem(quint64 itemId, BgmPendingStart pending);
    bool startPreparedItem(BgmPendingStart pending);
    void selectNextPlayableItem(const QString& detail);
    void onItemCompleted();

    DualDeckPlayer* dualDeckPlayer;
    GuardedInterface<OnAirDisplay> programPanel;
    GuardedInterface<OnAirItemSource> playlistPanel;
    QPointer<PlaylistModel> playlistModel;
    ProgramAudioController* programAudio;
    UserInfoCenter* userInfo;
    PlaylistItemPlayback playback;
    QVariantAnimation faderAnimation;
    QVariantAnimation itemFadeAnimation;
    QVariantAnimation transportAnimation;
    QElapsedTimer signalClock;
    QSet<quint64> skippedItemIds;
    BgmPendingStart pendingStart = PendingNone;
    int playlistNumber = 0;
    double faderVolume = 1.0;
    double itemFadeGain = 1.0;
    double transportGain = 1.0;
    BgmSignalHold signalHold;
    BgmTransportAction pendingTransportAction = TransportNone;
    bool itemFadeOutStarted = false;
    bool freshlyLoaded = false;
    bool stopFailed = false;
    bool controlsVisible = false;
    bool hideAfterStop = false;
    bool shutDown = false;
    // After a REPEAT seek back to In, completion waits until a position before the end has been read
    // (at most this many polls): the end-of-stream and position of the pass just ended may still come.
    static constexpr int kSeekSettlePolls = 10;
    int seekSettlePolls = 0;
};

} // namespace kelmar
