#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelmar {
// The settings key of a folder kind: 0 still captures, any other kind document conversion.
QString settingsDirectoryKey(int kind);
// The still capture folder used when the setting is empty; empty without a Documents folder.
QString defaultStillCaptureDirectory();
// The page with the two output folders (still captures, converted documents). Each field saves when
// editing finishes; an empty field stands for the default folder shown as its placeholder.
class FileManagementSettingsPage : public QWidget {
public:
    explicit FileManagementSettingsPage(QWidget* parent = nullptr);
    ~FileManagementSettingsPage() override;

    void load();
    void retranslate();
    void save(int kind);
    void browse(int kind);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct DirectoryRow {
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* browseButton = nullptr;
    };
    std::array<DirectoryRow, 2> rows;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* statusLabel = nullptr;
};

} // namespace kelmar
