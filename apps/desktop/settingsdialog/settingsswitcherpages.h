#pragma once

#include "switchers/switchersettings.h"

#include <QByteArray>
#include <QObject>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelmar {
class AddonRuntimeStatusWidget;
class SwitcherController;

// The Roland page: the model, its connection fields (LAN, serial or USB MIDI, as the model uses)
// and how the switcher follows ON AIR. It shows one model's profile; SwitcherSettingsPages saves.
class RolandSwitcherSettingsPage : public QWidget {
public:
    // The exclusive note shows only beside the ATEM add-on; the check button needs a controller.
    RolandSwitcherSettingsPage(bool atemInstalled, bool canCheck, QWidget* parent);
    ~RolandSwitcherSettingsPage() override;

    void showSettings(const SwitcherControlSettings& settings);
    void setSwitcherEnabledQuietly(bool enabled);
    bool isSwitcherEnabled() const;
    // The shown model's profile and the switch, written into the copy.
    void readInto(SwitcherControlSettings& value) const;
    // A host or serial port the profile rules would drop goes back to the stored one; returns the
    // text id of the refusal, or null.
    const char* refuseInvalidFields(const SwitcherConnectionProfile& stored);
    void setStatus(const QString& text, bool error);
    bool isStatusError() const;
    void showConnection(bool ready, const QString& detail);
    void retranslate(bool atemInstalled);
    QList<QWidget*> tabChain() const;

    std::function<void()> onChanged;
    std::function<void(int modelId)> onModelChosen;
    std::function<void(bool on)> onEnabledToggled;
    std::function<void()> onCheckRequested;

private:
    void updateOptionTexts();
    void refreshModelTexts();
    void changed();

    int shownModelId = 0;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* exclusiveLabel = nullptr;
    QCheckBox* enabledCheck = nullptr;
    QLabel* modelLabel = nullptr;
    QComboBox* modelCombo = nullptr;
    QWidget* lanGroup = nullptr;
    QLabel* hostLabel = nullptr;
    QLineEdit* hostEdit = nullptr;
    QLabel* portLabel = nullptr;
    QSpinBox* portSpin = nullptr;
    QLabel* passwordLabel = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QWidget* serialGroup = nullptr;
    QLabel* serialLabel = nullptr;
    QLineEdit* serialEdit = nullptr;
    QLabel* baudLabel = nullptr;
    QComboBox* baudCombo = nullptr;
    QWidget* midiGroup = nullptr;
    QLabel* midiLabel = nullptr;
    QSpinBox* midiSpin = nullptr;
    QLabel* hintLabel = nullptr;
    QLabel* sourceLabel = nullptr;
    QSpinBox* sourceSpin = nullptr;
    QCheckBox* takeProgramCheck = nullptr;
    QCheckBox* takeOnAirCheck = nullptr;
    QCheckBox* ftbCheck = nullptr;
    QLabel* connectionLabel = nullptr;
    QPushButton* checkButton = nullptr;
    QLabel* statusLabel = nullptr;
};

// The ATEM page: built in every case, so its values travel through every save; its card shows
// only with the add-on.
class AtemSwitcherSettingsPage : public QWidget {
public:
    AtemSwitcherSettingsPage(bool installed, QWidget* parent);
    ~AtemSwitcherSettingsPage() override;

    void showSettings(const SwitcherControlSettings& settings);
    void setSwitcherEnabledQuietly(bool enabled);
    bool isSwitcherEnabled() const;
    void readInto(SwitcherControlSettings& value) const;
    void setStatus(const QString& text, bool error);
    void showConnection(bool ready, const QString& detail);
    void retranslate(bool installed);
    QList<QWidget*> tabChain() const;

    std::function<void()> onChanged;
    std::function<void(bool on)> onEnabledToggled;

private:
    void updateOptionTexts();
    void changed();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* warningLabel = nullptr;
    QCheckBox* enabledCheck = nullptr;
    QLabel* sourceLabel = nullptr;
    QSpinBox* sourceSpin = nullptr;
    QCheckBox* takeProgramCheck = nullptr;
    QCheckBox* takeOnAirCheck = nullptr;
    QCheckBox* ftbCheck = nullptr;
    QLabel* addonStatus = nullptr;
    AddonRuntimeStatusWidget* runtimeStatus = nullptr;
    QLabel* connectionLabel = nullptr;
    QLabel* statusLabel = nullptr;
};

// Both switcher pages over one stored copy of the switcher settings, saved on every change
// through one path; at most one integration is on.
class SwitcherSettingsPages : public QObject {
public:
    // Without a controller the connection reads as disabled and the check cannot run.
    SwitcherSettingsPages(SwitcherController* controller, QObject* parent);
    ~SwitcherSettingsPages() override;

    RolandSwitcherSettingsPage* rolandPage() const;
    AtemSwitcherSettingsPage* atemPage() const;
    bool isAtemInstalled() const;
    // The switcher settings as the pages show them.
    SwitcherControlSettings settings() const;
    // The pages as the file holds them, without saving; the status cleared.
    void reload();
    // The connection state as the controller reports it now.
    void showControllerConnection();
    void retranslate();
    QList<QWidget*> tabChain() const;

    std::function<void(const SwitcherControlSettings& settings)> onSaved;
    std::function<void()> onCheckRequested;

private:
    void apply(const SwitcherControlSettings& settings);
    void applyIntegrations(const SwitcherControlSettings& settings);
    void save();
    void setStatus(const QByteArray& key, bool error);
    void showConnection(bool ready, const QString& detail);

    SwitcherController* controller = nullptr;
    bool atemInstalled = false;
    SwitcherControlSettings stored;
    QByteArray statusKey = "settings.switcher.saved_automatically";
    RolandSwitcherSettingsPage* roland = nullptr;
    AtemSwitcherSettingsPage* atem = nullptr;
};

} // namespace kelmar
