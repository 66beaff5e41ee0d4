#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace kelmar {

class AddonRuntimeStatusWidget;

// What the page edits and shows of the NDI runtime. The runtime is handed in as three calls, so the
// page does not depend on how the runtime keeps its state.
struct NetworkVideoPageSettings {
    bool outputEnabled = false;
    bool inputEnabled = false;
    QString outputName;
    bool compositeEnabled = true;
    bool fillEnabled = false;
    bool keyEnabled = false;
    bool alphaEnabled = false;
    bool fillPremultiplied = false;
};
struct NetworkVideoPageOutputSlot {
    bool running = false;
    QString error;
    QString sourceName;
};
struct NetworkVideoPageStatus {
    std::array<NetworkVideoPageOutputSlot, 4> outputSlots;
    int sources = 0;
    QString error;
};
struct NetworkVideoPageRuntime {
    std::function<NetworkVideoPageSettings()> read;
    // True only when the settings file holds the values; the runtime gets them only then.
    std::function<bool(const NetworkVideoPageSettings&)> write;
    std::function<NetworkVideoPageStatus()> status;
};

// The networkVideo keys of the settings file and the NDI runtime's published state; a write hands the
// record to the runtime once the file holds it.
NetworkVideoPageRuntime settingsFileNetworkVideoRuntime();

// The NDI page: program output over NDI (name, the four kinds, fill format) and source search.
class NetworkVideoSettingsPage : public QWidget {
public:
    NetworkVideoSettingsPage(NetworkVideoPageRuntime runtime, const QString& addonPath, QWidget* parent = nullptr,
                             const QString& probePath = QString());
    ~NetworkVideoSettingsPage() override;

    void load();
    void retranslate();
    void save();
    void updateEnabledState();
    void refreshState();

private:
    std::array<QCheckBox*, 4> kindChecks{};
    QLabel* outputVideoLabel = nullptr;
    QLabel* fillFormatLabel = nullptr;
    QLabel* helpLabel = nullptr;
    QToolButton* detailsButton = nullptr;
    QWidget* detailsPanel = nullptr;
    QComboBox* fillFormatCombo = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* outputNameLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QCheckBox* outputCheck = nullptr;
    QCheckBox* inputCheck = nullptr;
    QLineEdit* outputNameEdit = nullptr;
    AddonRuntimeStatusWidget* runtimeStatus = nullptr;
    NetworkVideoPageRuntime runtime;
    QTimer* timer = nullptr;
    bool saveFailed = false;
};

} // namespace kelmar
