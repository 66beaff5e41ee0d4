#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kelmar {
class AudioInputDeviceMonitor;
class UvcAudioMappingStore;
class UvcDeviceMonitor;

// The UVC audio mapping page: one row per camera with the audio input that carries its sound,
// rebuilt whenever a camera or an input comes or goes. Each choice is saved at once.
class UvcAudioSettingsPage : public QWidget {
public:
    // Every collaborator may be null: the page then shows what it cannot watch.
    UvcAudioSettingsPage(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                         UvcAudioMappingStore* mappings, QWidget* parent);
    ~UvcAudioSettingsPage() override;

    void rebuildMappings();
    void retranslate();

private:
    void saveMapping(QComboBox* combo);
    void setStatus(const QString& text, bool error);

    UvcDeviceMonitor* uvcDevices = nullptr;
    AudioInputDeviceMonitor* audioInputs = nullptr;
    UvcAudioMappingStore* mappings = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QWidget* rows = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QLabel* statusLabel = nullptr;
};

} // namespace kelmar
