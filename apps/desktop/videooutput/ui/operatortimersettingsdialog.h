#pragma once

#include <QColor>
#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace kelmar {

// The small, non-modal dialog of the operator timer: its duration, warning thresholds and colours,
// saved to the settings file, and the cue message for the operator monitor, sent at once.
class OperatorTimerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OperatorTimerSettingsDialog(QWidget* parent = nullptr);
    ~OperatorTimerSettingsDialog() override;

    void loadFromSettings();
    void retranslateUi();
    // Refuses a zero duration or a second warning above the first; otherwise writes the settings.
    bool saveSettings();

    std::function<void()> onSettingsSaved;
    std::function<void(const QString&)> onCueSubmitted;
    std::function<void()> onCueCleared;

    QLineEdit* cueInputWidget() const { return cueInput; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* createSpinControl(QSpinBox* spin);
    QToolButton* createStepButton(QSpinBox* spin, bool increase);
    void chooseColor(int index);
    void updateSwatches();

    QLabel* cueLabel = nullptr;
    QLabel* durationLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLineEdit* cueInput = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* saveButton = nullptr;
    QSpinBox* minutesSpin = nullptr;
    QSpinBox* secondsSpin = nullptr;
    QLabel* warningLabels[2] = {};
    QSpinBox* warningSpins[2] = {};
    QPushButton* colorButtons[2] = {};
    QColor warningColors[2];
    QToolButton* increaseButtons[4] = {};
    QToolButton* decreaseButtons[4] = {};
};

} // namespace kelmar
