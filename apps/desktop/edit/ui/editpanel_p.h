#pragma once

// The EDIT panel's widgets and display state, shared by the files that implement the panel.
#include "panelkit/audiodelaycontrol.h"
#include "edit/ui/editpanel.h"
#include "playlist/playlisttypes.h"

#include <QString>

#include <array>

class AudioFaderWidget;
class AudioMeterWidget;
class ControllerOperations;
class EditLivePreviewWidget;
class HardwarePanelWidget;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QVBoxLayout;
class RangeMarkerSlider;
class UserInfoCenter;

namespace kelmar {
class EqualizerEditor;
}

// One of the three fades: fade in, fade out, end crossfade.
struct EditFadeControl {
    QCheckBox* checkBox = nullptr;
    QDoubleSpinBox* spinBox = nullptr;
    SpinBoxStepper stepper;
};
enum EditFadeIndex { FadeIn = 0, FadeOut = 1, EndCrossfade = 2 };

struct EditPanel::Impl {
    UserInfoCenter* userInfo = nullptr;
    ControllerOperations* operations = nullptr;

    QLabel* sectionTitle = nullptr;
    QWidget* monitor = nullptr;
    QStackedLayout* monitorStack = nullptr;
    QWidget* videoSurface = nullptr;
    EditLivePreviewWidget* livePreview = nullptr;
    RangeMarkerSlider* seekBar = nullptr;
    QLabel* fileLabel = nullptr;

    HardwarePanelWidget* transportModule = nullptr;
    QPushButton* jumpToStart = nullptr;
    QPushButton* jumpToIn = nullptr;
    QPushButton* rewind = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* play = nullptr;
    QPushButton* forward = nullptr;
    QPushButton* jumpToOut = nullptr;
    QPushButton* jumpToEnd = nullptr;
    std::array<QPushButton*, 8> transportButtons{};

    QPushButton* setIn = nullptr;
    QPushButton* setOut = nullptr;
    QLineEdit* inTime = nullptr;
    QLineEdit* outTime = nullptr;

    std::array<QPushButton*, 2> startModeButtons{}; // pause, play
    std::array<QPushButton*, 5> endModeButtons{};   // stop, pause, repeat, next, goto
    QButtonGroup* startModeGroup = nullptr;
    QButtonGroup* endModeGroup = nullptr;
    std::array<EditFadeControl, 3> fades{};

    QLabel* gotoLabel = nullptr;
    QComboBox* gotoCombo = nullptr;
    QLabel* repeatOptionLabel = nullptr;
    QLabel* repeatCountLabel = nullptr;
    QLabel* repeatEndModeLabel = nullptr;
    QSpinBox* repeatCount = nullptr;
    SpinBoxStepper repeatStepper;
    QComboBox* repeatEndMode = nullptr;
    QVBoxLayout* startModeContent = nullptr;
    QVBoxLayout* endModeContent = nullptr;
    QLayout* pointsRow = nullptr;
    QLayout* transportRow = nullptr;

    HardwarePanelWidget* nominalStrip = nullptr;
    AudioFaderWidget* fader = nullptr;
    QPushButton* pflButton = nullptr;
    QPushButton* eqButton = nullptr;
    kelmar::AudioDelayControl* delayControl = nullptr;
    QSpinBox* delaySpin = nullptr;
    AudioMeterWidget* meter = nullptr;
    QLabel* inputSignal = nullptr;
    QLabel* nominalVolumeLabel = nullptr;

    // The loaded item and what the panel shows of it.
    std::optional<PlaylistItemSettings> settings;
    qint64 durationMs = -1;
    int wheelRemainder = 0;
    QList<PlaylistItemRecord> gotoCandidates;
    QSet<quint64> offlineItemIds;
    bool gotoTargetsShown = false; // the combo's rows show gotoCandidates and offlineItemIds
    bool settingsEditable = false;
    int nominalEq[3] = {0, 0, 0};
    kelmar::EqualizerEditor* eqEditor = nullptr;

    QString fileName;
    QString fileToolTip;
    QString pendingErrorDetail;
    double meterLeftDb = -60.0;
    double meterRightDb = -60.0;
    bool meterClipping = false;
    bool inputSignalActive = false;
    bool inputSignalClipped = false;
    bool pflActive = false;
    bool pflAvailable = false;
};

// Seconds of a duration spin box as the milliseconds a fade request carries.
qint64 fadeDurationMs(double seconds);

// Lights a jump button for 140 ms after its last click.
void flashButton(QWidget* button);
