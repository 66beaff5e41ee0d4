#pragma once

// The EDIT panel's widgets and display state, shared by the files that implement the panel.
#include "panelkit/audiodelaycontrol.h"
#include "edit/ui/editpanel.h"
#include "playlist/playlisttypes.h"

#include <QString>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QVBoxLayout;

namespace kelmar {

class ControllerOperations;
class UserInfoCenter;

class AudioFaderWidget;
class AudioMeterWidget;
class EditLivePreviewWidget;
class HardwarePanelWidget;
class RangeMarkerSlider;
class EqualizerEditor;

// One of the three fades: fade in, fade out, end crossfade.
struct EditFadeControl {
    QCheckBox* checkBox = nullptr;
    QDoubleSpinBox* spinBox = nullptr;
    SpinBoxStepper stepper;
};
enum EditFadeIndex { FadeIn = 0, FadeOut = 1, EndCrossfade = 2 };

// The parts of the panel. Each holds its widgets and the state they show; the panel's Impl composes them.

// The transport module: the eight buttons in row order, pause before play.
struct EditTransportRow {
    HardwarePanelWidget* module = nullptr;
    QLayout* row = nullptr;
    std::array<QPushButton*, 8> buttons{};
    QPushButton* jumpToStart = nullptr;
    QPushButton* jumpToIn = nullptr;
    QPushButton* rewind = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* play = nullptr;
    QPushButton* forward = nullptr;
    QPushButton* jumpToOut = nullptr;
    QPushButton* jumpToEnd = nullptr;

    // A disabled row drops the highlight a held scan button left.
    void setEnabled(bool enabled);
    void showPlaying(bool playing);
};

// The In/Out module: the Set buttons and the time fields.
struct EditPointsRow {
    QLayout* row = nullptr;
    QPushButton* setIn = nullptr;
    QPushButton* setOut = nullptr;
    QLineEdit* inTime = nullptr;
    QLineEdit* outTime = nullptr;

    void setEnabled(bool enabled);
    // The loaded item's points; without an item the fields are empty and the buttons plain.
    void showTexts(const std::optional<PlaylistItemSettings>& settings, qint64 durationMs);
    void showIndicators(const std::optional<PlaylistItemSettings>& settings, qint64 durationMs);
};

// The START MODE and END MODE buttons and the three fades, with the modules' contents.
struct EditModeButtons {
    QVBoxLayout* startContent = nullptr;
    QVBoxLayout* endContent = nullptr;
    std::array<QPushButton*, 2> startButtons{}; // pause, play
    std::array<QPushButton*, 5> endButtons{};   // stop, pause, repeat, next, goto
    QButtonGroup* startGroup = nullptr;
    QButtonGroup* endGroup = nullptr;
    std::array<EditFadeControl, 3> fades{};

    // Checked states follow clicks, not toggles, so showing them requests nothing.
    void showModes(PlaylistStartMode startMode, PlaylistEndMode endMode);
};

// The GOTO destination row: the candidates, with offline items shown but not chosen.
struct EditGotoTarget {
    QLabel* label = nullptr;
    QComboBox* combo = nullptr;
    QList<PlaylistItemRecord> candidates;
    QSet<quint64> offlineItemIds;
    bool rowsShown = false; // the combo's rows show candidates and offlineItemIds

    void setEnabled(bool enabled);
    void setCandidates(const QList<PlaylistItemRecord>& items, const QSet<quint64>& offline);
    void setItemOffline(quint64 itemId, bool offline);
    void populate(quint64 currentTargetId);
    void updateRow(int comboIndex, const PlaylistItemRecord& record);
};

// The END MODE module's repeat options: the count and the action after the last repeat.
struct EditRepeatOptions {
    QLabel* optionLabel = nullptr;
    QLabel* countLabel = nullptr;
    QLabel* endModeLabel = nullptr;
    QSpinBox* count = nullptr;
    SpinBoxStepper stepper;
    QComboBox* endMode = nullptr;

    void setEnabled(bool enabled);
    void populateEndModes(int currentRepeatEndMode);
};

// The nominal volume strip: fader, meter and signal lamp, PFL, EQ and delay, with what they show.
struct EditNominalStrip {
    HardwarePanelWidget* panel = nullptr;
    QLabel* title = nullptr;
    AudioFaderWidget* fader = nullptr;
    AudioMeterWidget* meter = nullptr;
    QLabel* inputSignal = nullptr;
    QPushButton* pflButton = nullptr;
    QPushButton* eqButton = nullptr;
    kelmar::AudioDelayControl* delayControl = nullptr;
    QSpinBox* delaySpin = nullptr;
    kelmar::EqualizerEditor* eqEditor = nullptr; // made when first opened
    int eq[3] = {0, 0, 0};
    double meterLeftDb = -60.0;
    double meterRightDb = -60.0;
    bool meterClipping = false;
    bool inputSignalActive = false;
    bool inputSignalClipped = false;
    bool pflActive = false;
    bool pflAvailable = false;

    void showMeterLevels(double leftDb, double rightDb, bool clipping);
    void showInputSignal(bool active, bool clipped);
    void showPfl(bool active, bool available, const QString& statusText);
    void showPflChecked();
    void showEq(int lowTenthsDb, int midTenthsDb, int highTenthsDb);
};

// The file line under the monitor: the item loaded, or none.
struct EditFileLine {
    QLabel* label = nullptr;
    QString name;
    QString toolTip;

    void update();
};

struct EditPanel::Impl {
    UserInfoCenter* userInfo = nullptr;
    ControllerOperations* operations = nullptr;

    QLabel* sectionTitle = nullptr;
    QWidget* monitor = nullptr;
    QStackedLayout* monitorStack = nullptr;
    QWidget* videoSurface = nullptr;
    EditLivePreviewWidget* livePreview = nullptr;
    RangeMarkerSlider* seekBar = nullptr;
    int wheelRemainder = 0;

    // The loaded item and its media.
    std::optional<PlaylistItemSettings> settings;
    qint64 durationMs = -1;
    bool settingsEditable = false;
    QString pendingErrorDetail;

    EditTransportRow transport;
    EditPointsRow points;
    EditModeButtons modes;
    EditGotoTarget gotoTarget;
    EditRepeatOptions repeat;
    EditNominalStrip nominal;
    EditFileLine file;
};

// Seconds of a duration spin box as the milliseconds a fade request carries.
qint64 fadeDurationMs(double seconds);

// Lights a jump button for 140 ms after its last click.
void flashButton(QWidget* button);

} // namespace kelmar
