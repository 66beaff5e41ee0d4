#pragma once

#include "inputs/inputdevices.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kelmar {

class ControllerOperations;

class HardwarePanelWidget;

// Still capture of the EDIT or ON AIR output and the live input to add to the playlist. It lists
// what the rest of the system found; what the operator decides leaves as one of two signals.
class InputControlPanel : public QWidget {
    Q_OBJECT

public:
    // Without a dispatcher the panel makes its own; only its own buttons reach it then.
    InputControlPanel(QWidget* parent, ControllerOperations* operations);
    ~InputControlPanel() override;

    void setUvcDevices(const QList<UvcDevice>& devices);
    void setAudioInputDevices(const QList<AudioInputDevice>& devices);
    void setNetworkVideoSources(const QList<InputSourceEntry>& sources, bool enabled);
    void setDeckLinkSources(const QList<InputSourceEntry>& sources, bool enabled);
    void setCaptureInProgress(bool inProgress);
    // An input addition is under way.
    void setStillCaptureBusy(bool busy);

signals:
    void stillCaptureRequested(bool program, qlonglong durationMs);
    // Every kind of input: a camera's path, a live audio, NDI or DeckLink address.
    void uvcAddRequested(QString displayName, QString devicePath);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshInputDevices();
    void retranslateUi();
    void syncControlWidths();
    void addSelectedInput();
    void bindCaptureAction(int action, QPushButton* button, bool program);

    QList<UvcDevice> uvcDevices;
    QList<AudioInputDevice> audioInputDevices;
    QList<InputSourceEntry> networkVideoSources;
    bool networkVideoInputEnabled = false;
    bool deckLinkInputEnabled = false;
    QList<InputSourceEntry> deckLinkSources;
    QLabel* titleLabel = nullptr;
    QLabel* inputModuleTitle = nullptr;
    HardwarePanelWidget* inputModule = nullptr;
    QComboBox* deviceCombo = nullptr;
    QPushButton* addButton = nullptr;
    QLabel* stillModuleTitle = nullptr;
    QLabel* durationLabel = nullptr;
    QPushButton* previewCaptureButton = nullptr;
    QPushButton* programCaptureButton = nullptr;
    QHBoxLayout* stillButtonRow = nullptr;
    QDoubleSpinBox* durationSpinBox = nullptr;
    bool inputAddBusy = false;
    bool captureInProgress = false;
    ControllerOperations* operations = nullptr;
};

} // namespace kelmar
