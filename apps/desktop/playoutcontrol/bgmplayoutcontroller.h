#pragma once

#include "playlist/playlistitemplayback.h"
#include "runtime/guardedinterface.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantAnimation>

#include <optional>

namespace kelmar {

class UserInfoCenter;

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
    int currentPlaylistNumber() const { return m_playlistNumber; }
    void setControlsVisible(bool visible);
    void poll();
    void shutdown();

    // For tests: the gains as last set, and the running animations.
    double faderVolumeForTesting() const { return m_faderVolume; }
    double transportGainForTesting() const { return m_transportGain; }
    double itemFadeGainForTesting() const { return m_itemFadeGain; }
    bool isFaderFadeRunningForTesting() const { return m_faderAnimation.state() == QAbstractAnimation::Running; }
    int faderFadeDurationMsForTesting() const { return m_faderAnimation.duration(); }
    QVariantAnimation* faderAnimationForTesting() { return &m_faderAnimation; }
    bool isTransportRampRunningForTesting() const
    {
        return m_transportAnimation.state() == QAbstractAnimation::Running;
    }
    int pendingTransportActionForTesting() const { return m_pendingTransportAction; }
    bool isItemFadeRunningForTesting() const { return m_itemFadeAnimation.state() == QAbstractAnimation::Running; }
    int itemFadeDurationMsForTesting() const { return m_itemFadeAnimation.duration(); }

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
    bool isFadedOut() const { return m_faderVolume <= 0.0001; }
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

    DualDeckPlayer* m_dualDeckPlayer;
    GuardedInterface<OnAirDisplay> m_programPanel;
    GuardedInterface<OnAirItemSource> m_playlistPanel;
    QPointer<PlaylistModel> m_playlistModel;
    ProgramAudioController* m_programAudio;
    UserInfoCenter* m_userInfo;
    PlaylistItemPlayback m_playback;
    QVariantAnimation m_faderAnimation;
    QVariantAnimation m_itemFadeAnimation;
    QVariantAnimation m_transportAnimation;
    QElapsedTimer m_signalClock;
    QSet<quint64> m_skippedItemIds;
    BgmPendingStart m_pendingStart = PendingNone;
    int m_playlistNumber = 0;
    double m_faderVolume = 1.0;
    double m_itemFadeGain = 1.0;
    double m_transportGain = 1.0;
    BgmSignalHold m_signalHold;
    BgmTransportAction m_pendingTransportAction = TransportNone;
    bool m_itemFadeOutStarted = false;
    bool m_freshlyLoaded = false;
    bool m_stopFailed = false;
    bool m_controlsVisible = false;
    bool m_hideAfterStop = false;
    bool m_shutDown = false;
    // After a REPEAT seek back to In, completion waits until a position before the end has been read
    // (at most this many polls): the end-of-stream and position of the pass just ended may still come.
    static constexpr int kSeekSettlePolls = 10;
    int m_seekSettlePolls = 0;
};

} // namespace kelmar
