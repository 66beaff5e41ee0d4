/*
 * Declares a Qt widget with two separate paths: setters bring state in, and signals carry the
 * operator's requests out together with their values. Showing a value and asking for it are thus
 * different steps, and a control's request takes effect only when a receiver acts on it. Positions
 * and durations are in milliseconds, and volumes and EQ gains in tenths of a decibel. The widgets
 * and their state sit behind the private Impl.
 */
#pragma once

#include "playlist/playlisttypes.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class ControllerOperations;
class QImage;
class QLineEdit;
class TranslatableText;
class UserInfoCenter;

// The EDIT column of the controller window: monitor, seek bar, transport, In/Out, start and end
// modes and the nominal volume strip. It shows what the EDIT session controller tells it and turns
// the operator's gestures into request signals or operator actions; it decides nothing itself.
class EditPanel : public QWidget {
    Q_OBJECT
public:
    // Without operations the pointer is null, so code using it has to allow for that.
    EditPanel(UserInfoCenter* userInfo, QWidget* parent = nullptr, ControllerOperations* operations = nullptr);
    // Defined in the source file, since destroying the unique_ptr needs the complete Impl.
    ~EditPanel() override;

    // Media and time.
    void setDuration(qint64 durationMs);
    // May be given a target the player has not reached yet: the transport shows a jump or frame
    // step before its seek is applied.
    void setPosition(qint64 positionMs);
    void resetMediaDisplay();
    // The fast-forward tick asks this before it moves the position, so as not to work against the
    // operator's drag.
    bool isSeekBarDown() const;

    // The loaded item's settings; an empty optional shows that no item is loaded.
    void setItemSettings(const std::optional<PlaylistItemSettings>& settings, bool pointsEditable,
                         bool settingsEditable, const QList<PlaylistItemRecord>& gotoCandidates,
                         const QSet<quint64>& offlineItemIds, bool liveInput);
    void setItemMediaOffline(quint64 itemId, bool offline);
    // In tenths: -35 stands for -3.5 dB.
    int nominalVolumeTenthsDb() const;
    void openNominalEq();

    // Status displays.
    void setCurrentFile(const QString& name, const QString& toolTip);
    void clearCurrentFile();
    QWidget* videoSurface() const;
    void showVideoSurface();
    void showLivePreviewImage(const QImage& image);
    void setTransportEnabled(bool enabled);
    void setPlaying(bool playing);
    void setPflActive(bool active, bool available, const QString& statusText);
    void setMeterLevels(double leftDb, double rightDb, bool clipping);
    void resetMeter();
    void setInputSignal(bool active, bool clipped);
    // The scan error paths hand over the detail before they report the error it belongs to; keep
    // that order.
    void setPendingErrorDetail(const QString& detail);
    void showStatusKey(const TranslatableText& text, bool error);
    void setEditStatus(const QString& text, bool error);
    void retranslateUi();

signals:
    void playRequested();
    void pauseRequested();
    void stopRequested();
    void jumpToStartRequested();
    void jumpToInRequested();
    void jumpToOutRequested();
    void jumpToEndRequested();
    void scanBackwardRequested();
    void scanForwardRequested();
    void scanStopRequested();
    void setInRequested();
    void setOutRequested();
    void inPointTimeRequested(qlonglong positionMs);
    void outPointTimeRequested(qlonglong positionMs);
    void startModeRequested(PlaylistStartMode mode);
    void endModeRequested(PlaylistEndMode mode);
    void gotoTargetRequested(qulonglong itemId);
    void repeatOptionsRequested(int count, PlaylistRepeatEndMode endMode);
    void fadeInRequested(bool enabled, qlonglong durationMs);
    void fadeOutRequested(bool enabled, qlonglong durationMs);
    void endCrossfadeRequested(bool enabled, qlonglong durationMs);
    // Same unit as nominalVolumeTenthsDb().
    void nominalVolumeRequested(int volumeTenthsDb);
    void nominalDelayRequested(int frames);
    void nominalEqRequested(int lowTenthsDb, int midTenthsDb, int highTenthsDb);
    void seekRequested(qlonglong positionMs);
    void pflRequested(bool enabled);
    // Signed like the argument of stepFrames(): the sign gives the direction, and 0 asks for no
    // step.
    void frameStepRequested(int frameCount);

protected:
    // Sees events of watched objects before they do; returning true keeps an event from its
    // target.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Qt announces language changes of the widget through this handler.
    void changeEvent(QEvent* event) override;

private:
    struct Impl;

    void buildMonitor();
    void buildTransport();
    void buildPointsAndModes();
    void buildNominalStrip();
    void layOut();
    void connectControls();
    void registerOperations();
    void setKeyboardOrder();

    void commitPointText(QLineEdit* field, bool isIn);
    void refreshPointTexts();
    void refreshPointIndicators();
    void populateGotoTargets(quint64 currentTargetId);
    void populateEndActions(int currentRepeatEndMode);
    void updateGotoTargetItem(int comboIndex, const PlaylistItemRecord& record);
    void chooseGotoTarget(int comboIndex);
    void followVstService();
    void refreshFileLabel();

    // Sole owner of the private state, which lives as long as the panel.
    std::unique_ptr<Impl> d;
};
