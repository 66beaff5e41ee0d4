#pragma once

#include "playlist/playlistitemplayback.h"
#include "playout/playerstates.h"
#include "playoutcontrol/playouttypes.h"
#include "runtime/guardedinterface.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace kelmar {
class OnAirItemSource;
class PlaylistModel;

class DualDeckPlayer;
class OnAirDisplay;

// The DSK: one playlist item keyed over the ON AIR picture on the player's two DSK layers. The
// operator cues, shows, plays, pauses and turns it off; the poll follows it, fades it out near its
// end and applies its End Mode, switching to the next DSK item with a layer transition. Owned and
// polled by the ON AIR controller; main thread only.
class DskPlayoutController : public QObject {
public:
    // showWarning: the ON AIR controller's warning under "PROGRAM".
    DskPlayoutController(DualDeckPlayer& player, OnAirDisplay* programPanel, OnAirItemSource* playlistPanel,
                         PlaylistModel* playlistModel, std::function<void(const QString&)> showWarning);
    ~DskPlayoutController() override;

    // The DSK button's readiness for the playlist selection.
    void updateDskReady();
    void toggleDsk();
    void playDsk();
    void pauseDsk();
    // Before the player's poll: the simulated timeline of a still moves on by the time passed.
    void advanceCursor();
    void pollDsk();
    // True while this item is shown on the DSK layer.
    bool isItemOnAir(quint64 itemId) const;
    // The level sent to the player: the product of the fade-in and the fade-out.
    double dskLevel() const;
    // Stops the fades and the transition and lets go of the DSK item.
    void shutdown();

private:
    // The program panel's DSK button states.
    static constexpr int kButtonEmpty = 0;
    static constexpr int kButtonPreparing = 1;
    static constexpr int kButtonShown = 2;
    static constexpr int kButtonError = 3;

    static bool isDskCapable(const PlaylistItemRecord& item);
    static QString fileLabel(const QString& path);
    StandbySource makeDskSource(const PlaylistItemRecord& item) const;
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
    void applyDskLevel();
    void armDskCursor(const PlaylistItemRecord& item, PlaylistStartMode startMode);
    // The End Modes and the automatic continuation (dskendmodes.cpp).
    void handleDskCompletion();
    bool prepareDskAutomaticStandby(qint64 positionMs, qint64 endMs);
    std::optional<PlaylistItemRecord> readyDskPlanTarget() const;
    bool runDskTransition();
    void startDskTransitionAnimation(qint64 durationMs);

    DualDeckPlayer& player;
    GuardedInterface<OnAirDisplay> programPanel;
    GuardedInterface<OnAirItemSource> playlistPanel;
    QPointer<PlaylistModel> playlistModel;
    std::function<void(const QString&)> showWarning;

    PlaylistItemPlayback dskPlayback;
    QElapsedTimer dskClock;
    QVariantAnimation dskTransitionAnimation;
    QVariantAnimation dskFadeInAnimation;
    QVariantAnimation dskFadeOutAnimation;
    PlaybackCursor dskCursor;
    bool dskCursorFinished = false;
    // What the cued layer holds, the automatic continuation, the shown item's label and layer state.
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
};

} // namespace kelmar
