#pragma once

#include "videooutput/operatormonitorsettings.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kelmar {

// The settings page of the operator monitor: the display it is shown on, the information fields and
// the timer switch. It saves each change at once; the timer's times and colours are kept as stored.
class OperatorMonitorSettingsPage : public QWidget {
public:
    explicit OperatorMonitorSettingsPage(QWidget* parent = nullptr);
    ~OperatorMonitorSettingsPage() override;

    void load();
    bool save();
    void retranslate();
    void refreshScreens();
    void updateEnabledStates();

    // Called after every successful save, and when the operator asks for the timer settings.
    std::function<void()> onSettingsSaved;
    std::function<void()> onTimerSettingsRequested;

private:
    void showSettings();

    OperatorMonitorSettings settings;
    QLabel* titleLabel = nullptr;
    QLabel* displayLabel = nullptr;
    QComboBox* displayCombo = nullptr;
    QCheckBox* informationCheck = nullptr;
    std::array<QCheckBox*, 5> fieldChecks{};
    QPushButton* timerSettingsButton = nullptr;
    QCheckBox* timerCheck = nullptr;
    QLabel* statusLabel = nullptr;
};

} // namespace kelmar
