#pragma once

#include "operations/midicontrolinput.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace kelmar {

class MidiDeviceDiscovery;

// The settings page on which the operator switches MIDI control on, chooses the input and binds a
// Note or CC message to each action, by hand or by MIDI Learn. It edits a working copy of
// "midi/control" and writes it only on Save.
class MidiControlSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit MidiControlSettingsPage(QWidget* parent = nullptr);
    ~MidiControlSettingsPage() override;

    void load();
    void setMidiInput(MidiControlInput* input);
    void save();

signals:
    void saved();

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void refreshDevices();
    void pollDeviceDiscovery();
    void populateDevices(const QList<MidiControlInput::Device>& devices);
    void updateDeviceStatus();
    void refreshBindingsTable();
    void loadBindingEditor();
    QStringList commitBindingEditor(bool learned);
    void setLearning(bool on);
    void stopLearning();
    void onMidiReceived(const QString& type, int channel, int number, int value, bool pressed);
    QString selectedAction() const;
    QList<QWidget*> volumeOnlyWidgets() const;
    void updatePickupAvailability();
    void readShortcutKeys();

    QPointer<MidiControlInput> midiInput;
    std::shared_ptr<MidiDeviceDiscovery> deviceDiscovery;
    QStringList actionNames;
    QJsonObject workingBindings;
    QTimer* receivedDisplayTimer = nullptr;
    QString pendingReceivedText;
    QString learnType;
    QElapsedTimer noteHoldClock;
    bool updatingEditor = false;
    bool learning = false;
    // The keyboard keys shown beside each action, read with every load and language change.
    QJsonObject shortcutBindings;

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QCheckBox* enableCheck = nullptr;
    QLabel* deviceLabel = nullptr;
    QComboBox* deviceCombo = nullptr;
    QPushButton* refreshButton = nullptr;
    QLabel* deviceStatusLabel = nullptr;
    QLabel* lastReceivedLabel = nullptr;
    QTableWidget* bindingsTable = nullptr;
    QComboBox* typeCombo = nullptr;
    QSpinBox* channelSpin = nullptr;
    QSpinBox* numberSpin = nullptr;
    QPushButton* learnButton = nullptr;
    QPushButton* clearButton = nullptr;
    QComboBox* ccModeCombo = nullptr;
    QCheckBox* pickupCheck = nullptr;
    QCheckBox* reverseCheck = nullptr;
    QLabel* rangeLabel = nullptr;
    QDoubleSpinBox* minimumSpin = nullptr;
    QDoubleSpinBox* maximumSpin = nullptr;
    QLabel* settingsStatusLabel = nullptr;
    QPushButton* saveButton = nullptr;
};

} // namespace kelmar
