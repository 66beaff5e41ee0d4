#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kelmar {

// The updates and notices page: the automatic update check and the activity notice, each saved at once.
class UpdatesSettingsPage : public QWidget {
public:
    explicit UpdatesSettingsPage(QWidget* parent);
    ~UpdatesSettingsPage() override;

    // The boxes as the file holds them, without saving; the status cleared.
    void load();
    void retranslate();
    QList<QWidget*> tabChain() const;

private:
    void saveOptionBox(const char* key, bool checked);

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QCheckBox* updateCheck = nullptr;
    QLabel* updateCheckDescription = nullptr;
    QCheckBox* noticeCheck = nullptr;
    QLabel* noticeDescription = nullptr;
    QLabel* statusLabel = nullptr;
};

// The save and reset page: reset to the defaults, export and import. The dialog does the work.
class SaveResetSettingsPage : public QWidget {
public:
    explicit SaveResetSettingsPage(QWidget* parent);
    ~SaveResetSettingsPage() override;

    void setStatusText(const QString& text);
    void retranslate();
    QList<QWidget*> tabChain() const;

    std::function<void()> onResetRequested;
    std::function<void()> onExportRequested;
    std::function<void()> onImportRequested;

private:
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* importButton = nullptr;
    QLabel* statusLabel = nullptr;
};

// The virtual camera page: the switch, saved at once, and the feed's state, looked at twice a second.
class VirtualCameraSettingsPage : public QWidget {
public:
    explicit VirtualCameraSettingsPage(QWidget* parent);
    ~VirtualCameraSettingsPage() override;

    // The switch as stored, without saving; the save status cleared.
    void load();
    void retranslate();

private:
    void switchCamera(bool enabled);
    void refresh();

    QLabel* titleLabel = nullptr;
    QCheckBox* enabledCheck = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* runtimeStatus = nullptr;
    QLabel* saveStatus = nullptr;
    QTimer* refreshTimer = nullptr;
};

} // namespace kelmar
