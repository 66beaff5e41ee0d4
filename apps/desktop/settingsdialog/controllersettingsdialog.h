#pragma once

#include "switchers/switchersettings.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace kelmar {
class AudioInputDeviceMonitor;
class UvcAudioMappingStore;
class UvcDeviceMonitor;
struct ControllerSkin;
class MidiControlInput;
class SwitcherController;
class UiLanguageManager;
// The controller's settings: a navigation list beside a stack of pages. Each page saves its
// settings as the operator changes them; closing the dialog writes nothing.
class ControllerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Every collaborator may be null; the parts of the dialog that need one then do nothing.
    ControllerSettingsDialog(kelmar::UvcDeviceMonitor* uvcDevices, kelmar::AudioInputDeviceMonitor* audioInputs,
                             kelmar::UvcAudioMappingStore* uvcAudioMappings, kelmar::SwitcherController* switcherController,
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
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Impl;

    void buildFrame();
    void buildPages(kelmar::UvcDeviceMonitor* uvcDevices, kelmar::AudioInputDeviceMonitor* audioInputs,
                    kelmar::UvcAudioMappingStore* uvcAudioMappings);
    void fillStackAndNavigation();
    void applyTabOrder();
    void showNavigationPage(int row);
    void createMidiPage();
    void placeOnParentScreen();
    void loadOptionPages();
    void resetSettings();

    std::unique_ptr<Impl> d;
};

// The name the appearance page shows for a controller skin, in the current language.
QString controllerSkinDisplayName(const kelmar::ControllerSkin& skin);

} // namespace kelmar
