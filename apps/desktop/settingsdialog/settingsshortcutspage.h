#pragma once

#include <QWidget>

#include <functional>

class QJsonObject;
class QKeySequenceEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kelmar {

// The shortcut keys page: two key editors per action, validated and stored on "Save and Apply".
class ShortcutsSettingsPage : public QWidget {
public:
    explicit ShortcutsSettingsPage(QWidget* parent);
    ~ShortcutsSettingsPage() override;

    // Shows the stored keys; an unsaved edit is dropped.
    void load();
    void retranslate();

    std::function<void()> onSaved;

private:
    QKeySequenceEdit* editor(int row, int column) const;
    void showBindings(const QJsonObject& bindings);
    void restoreDefaults();
    void save();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QTableWidget* table = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* saveButton = nullptr;
};

} // namespace kelmar
