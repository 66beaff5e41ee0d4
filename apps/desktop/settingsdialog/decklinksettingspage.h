#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;

namespace kelmar {

class AddonRuntimeStatusWidget;

// What the page edits and shows of the DeckLink runtime, handed in as three calls.
struct DeckLinkPageSettings {
    bool inputEnabled = true;
    bool outputEnabled = false;
    bool compositeEnabled = true;
    bool fillEnabled = false;
    bool keyEnabled = false;
    QString outputChannel;
    QString fillChannel;
    QString keyChannel;
    quint32 outputMode = 0;
    quint32 fillMode = 0;
    quint32 keyMode = 0;
    bool fillPremultiplied = false;
    quint32 inputMode = 0;
};
struct DeckLinkPageMode {
    quint32 id = 0;
    QString name;
};
struct DeckLinkPageChannel {
    QString id;
    QString label;
    bool isInput = false;
    QList<DeckLinkPageMode> modes;
};
struct DeckLinkPageOutputState {
    bool running = false;
    QString text;
};
struct DeckLinkPageStatus {
    // 3: the add-on runs and found no devices.
    int state = 0;
    QString detail;
    QString error;
    QList<DeckLinkPageChannel> channels;
    std::array<DeckLinkPageOutputState, 3> outputs;
    bool pairSynchronized = false;
    QString pairDetail;
};
struct DeckLinkPageRuntime {
    std::function<DeckLinkPageSettings()> read;
    // True only when the settings file holds the values; the runtime gets them only then.
    std::function<bool(const DeckLinkPageSettings&)> write;
    std::function<DeckLinkPageStatus()> status;
};

// The deckLink keys of the settings file and the channels, states and messages the DeckLink runtime
// reports. A record the file took is applied to the running runtime at once.
DeckLinkPageRuntime settingsFileDeckLinkRuntime();

// The DeckLink page: capture and program output on and off, a channel and a format per output.
class DeckLinkSettingsPage : public QWidget {
public:
    DeckLinkSettingsPage(DeckLinkPageRuntime runtime, const QString& addonPath, QWidget* parent = nullptr,
                         const QString& probePath = QString());
    ~DeckLinkSettingsPage() override;

    void load();
    void retranslate();
    void refreshChannels();
    void refreshFormats(int kind);
    void save();
    void updateEnabledState();

private:
    AddonRuntimeStatusWidget* runtimeStatus = nullptr;
    DeckLinkPageSettings settings;
    QStringList deviceSignature;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* fillFormatLabel = nullptr;
    QLabel* fillKeyHelp = nullptr;
    QLabel* inputModeLabel = nullptr;
    QLabel* inputHelp = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* noDevicesNotice = nullptr;
    QCheckBox* inputCheck = nullptr;
    QCheckBox* outputCheck = nullptr;
    QComboBox* inputModeCombo = nullptr;
    QComboBox* fillFormatCombo = nullptr;
    std::array<QCheckBox*, 3> kindChecks{};
    std::array<QComboBox*, 3> channelCombos{};
    std::array<QComboBox*, 3> formatCombos{};
    std::array<QLabel*, 3> channelLabels{};
    std::array<QLabel*, 3> formatLabels{};
    DeckLinkPageRuntime runtime;
    QTimer* timer = nullptr;
    bool saveFailed = false;
};

} // namespace kelmar
