/*
 * Declares a widget that plugs into the EDIT controller through the EditDisplay interface. State
 * comes in through the overridden setters and gestures go out as signals, so neither side needs
 * the other's widgets. The controls themselves sit behind the private Impl, which keeps their
 * headers out of every file that includes this one.
 */
#pragma once

#include "edit/control/editdisplay.h"
#include "playlist/playlisttypes.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class QImage;
class QLineEdit;

namespace kelmar {

class ControllerOperations;
class TranslatableText;
class UserInfoCenter;

// The EDIT column of the controller window: monitor, seek bar, transport, In/Out, start and end
// modes and the nominal volume strip. It shows what the EDIT session controller tells it and turns
// the operator's gestures into request signals or operator actions; it decides nothing itself.
class EditPanel : public QWidget, public kelmar::EditDisplay {
    Q_OBJECT
public:
    EditPanel(UserInfoCenter* userInfo, QWidget* parent = nullptr, ControllerOperations* operations = nullptr);
    ~EditPanel() override;

    // Connects what the given requests contain, with the receiver as context; call it once per
    // receiver, as connections add up.
    void connectRequests(QObject* receiver, const kelmar::EditDisplayRequests& requests) override;

    // Media and time.
    void setDuration(qint64 durationMs) override;
    void setPosition(qint64 positionMs) override;
    void resetMediaDisplay() override;
    bool isSeekBarDown() const override;

    // The loaded item's settings; an empty optional shows that no item is loaded.
    void setItemSettings(const std::optional<PlaylistItemSettings>& settings, bool pointsEditable,
                         bool settingsEditable, const QList<PlaylistItemRecord>& gotoCandidates,
                         const QSet<quint64>& offlineItemIds, bool liveInput) override;
    void setItemMediaOffline(quint64 itemId, bool offline) override;
    int nominalVolumeTenthsDb() const;
    void openNominalEq();

    // Status displays.
    void setCurrentFile(const QString& name, const QString& toolTip) override;
    void clearCurrentFile() override;
    QWidget* videoSurface() const override;
    void showVideoSurface() override;
    void showLivePreviewImage(const QImage& image) override;
    void setTransportEnabled(bool enabled) override;
    void setPlaying(bool playing) override;
    void setPflActive(bool active, bool available, const QString& statusText) override;
    void setMeterLevels(double leftDb, double rightDb, bool clipping) override;
    void resetMeter() override;
    void setInputSignal(bool active, bool clipped) override;
    void setPendingErrorDetail(const QString& detail) override;
    void showStatusKey(const TranslatableText& text, bool error) override;
    void setEditStatus(const QString& text, bool error) override;
    void retranslateUi();

signals:
    void playRequested();
    void pauseRequested();
    void stopRequested();
    void jumpToStartRequested();
    void jumpToInRequested();
    void jumpToOutRequested();
    void jumpToEndRequested();
    // Either scan signal starts a scan that runs until scanStopRequested, which both buttons share
    // for their release.
    void scanBackwardRequested();
    void scanForwardRequested();
    void scanStopRequested();
    void setInRequested();
    void setOutRequested();
    void inPointTimeRequested(qlonglong positionMs);
    void outPointTimeRequested(qlonglong positionMs);
    // The mode is the clicked button's index cast to the enum, so the enum's order and the
    // buttons' must agree.
    void startModeRequested(PlaylistStartMode mode);
    void endModeRequested(PlaylistEndMode mode);
    void gotoTargetRequested(qulonglong itemId);
    // The count runs from 0 to 9999, and 0 is the value shown as infinity. Both values are sent
    // when either changes.
    void repeatOptionsRequested(int count, PlaylistRepeatEndMode endMode);
    // For all three fades the duration is valid even when enabled is false, from 100 to 60000 ms.
    void fadeInRequested(bool enabled, qlonglong durationMs);
    void fadeOutRequested(bool enabled, qlonglong durationMs);
    void endCrossfadeRequested(bool enabled, qlonglong durationMs);
    void nominalVolumeRequested(int volumeTenthsDb);
    void nominalDelayRequested(int frames);
    void nominalEqRequested(int lowTenthsDb, int midTenthsDb, int highTenthsDb);
    // Sent repeatedly during a drag and once more on release, so a receiver must cope with a quick
    // series.
    void seekRequested(qlonglong positionMs);
    void pflRequested(bool enabled);
    void frameStepRequested(int frameCount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Only declared here, which is why the destructor is defined in the source file.
    struct Impl;

    // Called from the constructor alone, except buildNominalStrip, which layOut calls. They create
    // child widgets and must not run twice.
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
    // Takes a combo box index, which is -1 when nothing is selected.
    void chooseGotoTarget(int comboIndex);
    void followVstService();
    void refreshFileLabel();

    std::unique_ptr<Impl> d;
};

} // namespace kelmar
