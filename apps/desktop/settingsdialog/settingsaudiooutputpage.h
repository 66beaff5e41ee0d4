#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;

namespace kelmar {
struct AudioOutputDevice;
class AudioOutputDeviceMonitor;

// The audio output page: the ON AIR and EDIT PFL devices, the default-device fallback and VST.
// A device choice is saved at once; the program output reports back what it runs on.
class AudioOutputSettingsPage : public QWidget {
public:
    explicit AudioOutputSettingsPage(QWidget* parent);
    ~AudioOutputSettingsPage() override;

    void setProgramOutputStatus(const QString& deviceId, const QString& stateTextId);
    // Reads the stored devices again and lists what the system offers.
    void reloadSettings();
    // The VST switch and the fallback box as the settings hold them, without saving.
    void reloadOptions();
    void reloadFallback();
    void focusProgramDevice();
    void retranslate();
    QList<QWidget*> tabChain() const;

    std::function<void(const QString& id)> onProgramDeviceSaved;
    std::function<void(const QString& id)> onPflDeviceSaved;

private:
    void refreshDevices();
    void fillDeviceCombo(const QList<AudioOutputDevice>& devices, QComboBox* combo, const QString& selectedId,
                         bool program);
    void updateStatus();
    void saveDevice(bool program);

    QString savedProgramDeviceId;
    QString savedPflDeviceId;
    QString currentProgramDeviceId;
    QByteArray programStateKey;
    AudioOutputDeviceMonitor* outputMonitor = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* programDeviceLabel = nullptr;
    QComboBox* programDeviceCombo = nullptr;
    QLabel* pflDeviceLabel = nullptr;
    QComboBox* pflDeviceCombo = nullptr;
    QCheckBox* fallbackCheck = nullptr;
    QLabel* sameDeviceWarning = nullptr;
    QLabel* programDeviceState = nullptr;
    QLabel* saveStatus = nullptr;
    QCheckBox* vstCheck = nullptr;
    QLabel* vstStatus = nullptr;
};

} // namespace kelmar
