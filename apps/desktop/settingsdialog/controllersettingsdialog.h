#pragma once

#include "switchers/switchersettings.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class AudioInputDeviceMonitor;
class QComboBox;
class QJsonObject;
class QKeySequenceEdit;
class QLabel;
class QVBoxLayout;
class UvcAudioMappingStore;
class UvcDeviceMonitor;

namespace kelmar {
struct AudioOutputDevice;
struct ControllerSkin;
class MidiControlInput;
class SwitcherController;
class UiLanguageManager;
} // namespace kelmar

// The controller's settings: a navigation list beside a stack of pages. Each page saves its
// settings as the operator changes them; closing the dialog writes nothing.
class ControllerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Every collaborator may be null; the parts of the dialog that need one then do nothing.
    ControllerSettingsDialog(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                             UvcAudioMappingStore* uvcAudioMappings, kelmar::SwitcherController* switcherController,
                             kelmar::UiLanguageManager* languageManager, QWidget* parent = nullptr);
    ~ControllerSettingsDialog() override;

    void setMidiControlInput(kelmar::MidiControlInput* input);
    // The page on which the caller builds its video output controls, and placing them there.
    QWidget* videoOutputPage() const;
    void setVideoOutputControls(QWidget* controls);
    void showAudioOutputPage();
    void setProgramOutputStatus(const QString& deviceId, const QString& stateTextId);
    void reloadAudioOutputSettings();
    void setTimeSyncStatus(bool syncing, const QString& text);
    void setManagementStatusText(const QString& text);
    // Brings every page back in line with the settings file; writes nothing and emits nothing.
    void reloadFromSettings();
    void retranslateUi();
    void applyScaledStyleSheet(int textSizeLevel);

    // The controls' current state, read by the main controller once the dialog has closed.
    int editActivationMode() const;
    bool preferAudioAlbumArt() const;
    bool autoSelectNextItemAfterOnAir() const;
    bool allowSameItemRetake() const;
    bool onAirToggleMode() const;
    bool showPlaybackRateControls() const;
    bool disableFtbButton() const;
    bool showBgmPlayerControls() const;
    // The switcher settings as the switcher pages show them.
    kelmar::SwitcherControlSettings switcherControlSettings() const;

    // A page frame with a title and a description; the caller's content follows in the layout.
    static QWidget* createSettingsPage(QWidget* parent, const QString& title, const QString& description,
                                       QLabel** titleLabel, QLabel** descriptionLabel, QVBoxLayout** layout);

signals:
    void operatorMonitorSettingsChanged();
    void operatorTimerSettingsRequested();
    void timeSettingsChanged(bool remainingDefaultChanged);
    void timeSynchronizationRequested();
    void midiSettingsChanged();
    void settingsReplaced();
    void exportSettingsRequested();
    void importSettingsRequested();
    void showBgmPlayerControlsChanged(bool visible);
    void audioThumbnailPreferenceChanged(bool preferAudioAlbumArt);
    void shortcutsChanged();
    void testPatternsChanged();
    void programOutputDeviceChanged(QString id);
    void editPflOutputDeviceChanged(QString id);
    void switcherControlSettingsChanged(kelmar::SwitcherControlSettings settings);
    void addonRestartRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Impl;

    void buildFrame();
    void fillStackAndNavigation();
    void applyTabOrder();
    void showNavigationPage(int row);
    void createMidiPage();
    void placeOnParentScreen();

    void buildOptionPages();
    void connectOptionPages();
    void loadOptionPages();
    void retranslateOptionPages();
    void savePlaylistSettings();
    void saveOnAirSettings();
    void saveBgmPlayerSettings();

    void buildAppearancePages();
    void connectAppearancePages();
    void retranslateAppearancePages();
    void retranslateTimeLanguagePage();
    void retranslateLanguageGroup();
    void applySkin();
    void setAppearanceStatus(const QString& text, bool error);
    void commitTextSize();
    void applyLanguage();
    void loadTimeSettings();
    void saveTimeSettings();

    void buildGeneralPages();
    void connectGeneralPages();
    void retranslateGeneralPages();
    void retranslateVirtualCameraPage();
    void saveOptionBox(const char* key, bool checked);
    void resetSettings();
    void switchVirtualCamera(bool enabled);
    void refreshVirtualCameraPage();

    void buildVideoOutputPage();
    void refreshGpuAdapters();
    void saveGpuSettings();
    void retranslateVideoOutputPage();

    void buildAudioOutputPage();
    void refreshAudioOutputDevices();
    void fillAudioOutputDeviceCombo(const QList<kelmar::AudioOutputDevice>& devices, QComboBox* combo,
                                    const QString& selectedId, bool program);
    void updateAudioOutputStatus();
    void saveAudioOutputDevice(bool program);
    void retranslateAudioOutputPage();
    void reloadAudioOutputOptions();

    void buildSwitcherPages();
    void connectSwitcherPages();
    void applySwitcherSettingsToPage(const kelmar::SwitcherControlSettings& settings);
    void applyAtemSettingsToPage(const kelmar::SwitcherControlSettings& settings);
    void updateSwitcherOptionTexts();
    void refreshSwitcherPage();
    void saveSwitcherSettings();
    void setSwitcherStatus(const QByteArray& key, bool error);
    void updateSwitcherConnectionLabels(bool ready, const QString& detail);
    void retranslateSwitcherPages();

    void buildUvcAudioPage();
    void rebuildUvcAudioMappings();
    void saveUvcAudioMapping(QComboBox* combo);
    void setUvcAudioMappingStatus(const QString& text, bool error);
    void retranslateUvcAudioPage();

    void buildShortcutsPage();
    QKeySequenceEdit* shortcutEditor(int row, int column) const;
    void showShortcutBindings(const QJsonObject& bindings);
    void loadShortcutsPage();
    void restoreDefaultShortcuts();
    void saveShortcuts();
    void retranslateShortcutsPage();

    std::unique_ptr<Impl> d;
};

// The name the appearance page shows for a controller skin, in the current language.
QString controllerSkinDisplayName(const kelmar::ControllerSkin& skin);
