#pragma once

// The dialog's members, shared by the source files that build its pages.

#include "settingsdialog/controllersettingsdialog.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>

class FileManagementSettingsPage;
class OperatorMonitorSettingsPage;
class QGroupBox;
class QLineEdit;
class QTableWidget;
class TestPatternSettingsPage;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace kelmar {
class AddonManagementPage;
class DeckLinkSettingsPage;
class NetworkVideoSettingsPage;
class AddonRuntimeStatusWidget;
class AudioOutputDeviceMonitor;
class MidiControlSettingsPage;
}

struct ControllerSettingsDialog::Impl {
    UvcDeviceMonitor* uvcDevices = nullptr;
    AudioInputDeviceMonitor* audioInputs = nullptr;
    UvcAudioMappingStore* uvcAudioMappings = nullptr;
    kelmar::SwitcherController* switcherController = nullptr;
    kelmar::UiLanguageManager* languageManager = nullptr;
    QPointer<kelmar::MidiControlInput> midiInput;

    // Frame.
    QWidget* navigationPane = nullptr;
    QLabel* navigationTitle = nullptr;
    QListWidget* navigationList = nullptr;
    QWidget* contentPane = nullptr;
    QStackedWidget* pageStack = nullptr;
    QPushButton* closeButton = nullptr;
    // The widget each existing page puts into the stack (its scroll area where it has one).
    QHash<QByteArray, QWidget*> stackPages;

    // Playlist, ON AIR and BGM player.
    QLabel* playlistTitle = nullptr;
    QLabel* playlistDescription = nullptr;
    QLabel* editModeFieldLabel = nullptr;
    QComboBox* editModeCombo = nullptr;
    QCheckBox* autoSelectNextCheck = nullptr;
    QLabel* audioThumbnailFieldLabel = nullptr;
    QComboBox* audioThumbnailCombo = nullptr;
    QLabel* playlistStatus = nullptr;
    QLabel* onAirTitle = nullptr;
    QLabel* onAirDescription = nullptr;
    QCheckBox* retakeCheck = nullptr;
    QCheckBox* toggleModeCheck = nullptr;
    QCheckBox* playbackRateCheck = nullptr;
    QCheckBox* disableFtbCheck = nullptr;
    QLabel* onAirStatus = nullptr;
    QLabel* bgmTitle = nullptr;
    QLabel* bgmDescription = nullptr;
    QCheckBox* bgmCheck = nullptr;
    QLabel* bgmStatus = nullptr;

    // Appearance and accessibility.
    QLabel* appearanceTitle = nullptr;
    QLabel* appearanceDescription = nullptr;
    QLabel* skinFieldLabel = nullptr;
    QComboBox* skinCombo = nullptr;
    QPushButton* applySkinButton = nullptr;
    QLabel* skinStatus = nullptr;
    QLabel* accessibilityDescription = nullptr;
    QLabel* textSizeLabel = nullptr;
    QLabel* textSizePreview = nullptr;
    QSlider* textSizeSlider = nullptr;
    QLabel* textSizeSmall = nullptr;
    QLabel* textSizeMedium = nullptr;
    QLabel* textSizeLarge = nullptr;
    QLabel* accessibilityStatus = nullptr;
    QTimer* textSizeCommitTimer = nullptr;

    // Language and time.
    QLabel* timeLanguageTitle = nullptr;
    QLabel* timeLanguageDescription = nullptr;
    QLabel* languageDescription = nullptr;
    QLabel* languageFieldLabel = nullptr;
    QComboBox* languageCombo = nullptr;
    QLabel* languageStatus = nullptr;
    QLabel* timeZoneLabel = nullptr;
    QComboBox* timeZoneCombo = nullptr;
    QPushButton* timeSyncButton = nullptr;
    QLabel* remainingLabel = nullptr;
    QComboBox* remainingCombo = nullptr;
    QLabel* clockFontLabel = nullptr;
    QFontComboBox* clockFontCombo = nullptr;
    QLabel* clockSizeLabel = nullptr;
    QSpinBox* clockSizeSpin = nullptr;
    QLabel* timeStatus = nullptr;

    // Updates and notices, save and reset, virtual camera.
    QLabel* updatesTitle = nullptr;
    QLabel* updatesDescription = nullptr;
    QCheckBox* updateCheck = nullptr;
    QLabel* updateCheckDescription = nullptr;
    QCheckBox* noticeCheck = nullptr;
    QLabel* noticeDescription = nullptr;
    QLabel* updatesStatus = nullptr;
    QLabel* resetTitle = nullptr;
    QLabel* resetDescription = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* importButton = nullptr;
    QLabel* managementStatus = nullptr;
    QWidget* virtualCameraPage = nullptr;
    QCheckBox* virtualCameraCheck = nullptr;
    QLabel* virtualCameraDescription = nullptr;
    QLabel* virtualCameraRuntimeStatus = nullptr;
    QLabel* virtualCameraSaveStatus = nullptr;
    QTimer* virtualCameraTimer = nullptr;

    // Video output and GPU.
    QWidget* videoOutputPage = nullptr;
    QVBoxLayout* videoOutputLayout = nullptr;
    QLabel* videoOutputTitle = nullptr;
    QLabel* videoOutputDescription = nullptr;
    QGroupBox* gpuGroup = nullptr;
    QLabel* gpuFieldLabel = nullptr;
    QComboBox* gpuAdapterCombo = nullptr;
    QCheckBox* softwareDecodingCheck = nullptr;
    QLabel* gpuRuntimeLabel = nullptr;
    QLabel* gpuRestartLabel = nullptr;
    QLabel* gpuSaveStatus = nullptr;

    // Audio output.
    QString savedProgramDeviceId;
    QString savedPflDeviceId;
    QString currentProgramDeviceId;
    QByteArray programStateKey;
    kelmar::AudioOutputDeviceMonitor* outputMonitor = nullptr;
    QLabel* audioOutputTitle = nullptr;
    QLabel* audioOutputDescription = nullptr;
    QLabel* programDeviceLabel = nullptr;
    QComboBox* programDeviceCombo = nullptr;
    QLabel* pflDeviceLabel = nullptr;
    QComboBox* pflDeviceCombo = nullptr;
    QCheckBox* fallbackCheck = nullptr;
    QLabel* sameDeviceWarning = nullptr;
    QLabel* programDeviceState = nullptr;
    QLabel* outputSaveStatus = nullptr;
    QCheckBox* vstCheck = nullptr;
    QLabel* vstStatus = nullptr;

    // Switchers: the stored copy and both pages.
    kelmar::SwitcherControlSettings switcherSettings;
    QByteArray switcherStatusKey = "settings.switcher.saved_automatically";
    QLabel* rolandTitle = nullptr;
    QLabel* rolandDescription = nullptr;
    QLabel* switcherExclusiveLabel = nullptr;
    QCheckBox* rolandEnabledCheck = nullptr;
    QLabel* rolandModelLabel = nullptr;
    QComboBox* rolandModelCombo = nullptr;
    QWidget* rolandLanGroup = nullptr;
    QLabel* rolandHostLabel = nullptr;
    QLineEdit* rolandHostEdit = nullptr;
    QLabel* rolandPortLabel = nullptr;
    QSpinBox* rolandPortSpin = nullptr;
    QLabel* rolandPasswordLabel = nullptr;
    QLineEdit* rolandPasswordEdit = nullptr;
    QWidget* rolandSerialGroup = nullptr;
    QLabel* rolandSerialLabel = nullptr;
    QLineEdit* rolandSerialEdit = nullptr;
    QLabel* rolandBaudLabel = nullptr;
    QComboBox* rolandBaudCombo = nullptr;
    QWidget* rolandMidiGroup = nullptr;
    QLabel* rolandMidiLabel = nullptr;
    QSpinBox* rolandMidiSpin = nullptr;
    QLabel* rolandHintLabel = nullptr;
    QLabel* rolandSourceLabel = nullptr;
    QSpinBox* rolandSourceSpin = nullptr;
    QCheckBox* rolandTakeProgramCheck = nullptr;
    QCheckBox* rolandTakeOnAirCheck = nullptr;
    QCheckBox* rolandFtbCheck = nullptr;
    QLabel* rolandConnectionLabel = nullptr;
    QPushButton* rolandCheckButton = nullptr;
    QLabel* switcherStatus = nullptr;
    QLabel* atemTitle = nullptr;
    QLabel* atemDescription = nullptr;
    QLabel* atemWarningLabel = nullptr;
    QCheckBox* atemEnabledCheck = nullptr;
    QLabel* atemSourceLabel = nullptr;
    QSpinBox* atemSourceSpin = nullptr;
    QCheckBox* atemTakeProgramCheck = nullptr;
    QCheckBox* atemTakeOnAirCheck = nullptr;
    QCheckBox* atemFtbCheck = nullptr;
    QLabel* atemAddonStatus = nullptr;
    kelmar::AddonRuntimeStatusWidget* atemRuntimeStatus = nullptr;
    QLabel* atemConnectionLabel = nullptr;
    QLabel* atemSaveStatus = nullptr;

    // UVC audio mapping.
    QLabel* uvcTitle = nullptr;
    QLabel* uvcDescription = nullptr;
    QWidget* uvcRows = nullptr;
    QVBoxLayout* uvcRowsLayout = nullptr;
    QLabel* uvcStatus = nullptr;

    // Shortcut keys.
    QLabel* shortcutsTitle = nullptr;
    QLabel* shortcutsDescription = nullptr;
    QTableWidget* shortcutTable = nullptr;
    QLabel* shortcutsStatus = nullptr;
    QPushButton* resetShortcutsButton = nullptr;
    QPushButton* saveShortcutsButton = nullptr;

    // Test patterns.
    TestPatternSettingsPage* testPatternPage = nullptr;

    // File management.
    FileManagementSettingsPage* fileManagementPage = nullptr;
    kelmar::AddonManagementPage* addonPage = nullptr;
    kelmar::DeckLinkSettingsPage* deckLinkPage = nullptr;
    kelmar::NetworkVideoSettingsPage* networkVideoPage = nullptr;

    // Operator monitor and MIDI.
    OperatorMonitorSettingsPage* operatorMonitorPage = nullptr;
    QWidget* midiContainer = nullptr;
    kelmar::MidiControlSettingsPage* midiPage = nullptr;
};

namespace kelmar::settings_dialog_detail {
// A scroll area that wraps a page: resizing its widget, without a frame.
QWidget* wrapInScrollArea(QWidget* page, const char* objectName, QWidget* parent);
// Widens the navigation pane past its design width when a category name would not fit whole.
void fitNavigationPane(QWidget* pane, QListWidget* list);
// Selects the item with the data, else the first one.
void selectItemByData(QComboBox* combo, const QVariant& data);
// A combo box whose items may be long (device and model names) and must not widen the dialog.
void limitComboWidth(QComboBox* combo, int characters = 24);
// Sets a check box from the file or the running state, without running its save.
void setCheckedQuietly(QCheckBox* check, bool checked);

template <typename Widget>
Widget* namedWidget(QWidget* parent, const char* objectName)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}
} // namespace kelmar::settings_dialog_detail
