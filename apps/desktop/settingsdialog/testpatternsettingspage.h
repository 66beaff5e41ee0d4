#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelmar {

// The test pattern list of the Tools menu: add files, remove, reorder and restore the bundled
// items. Every change is saved at once; the list always shows what the file holds.
class TestPatternSettingsPage : public QWidget {
public:
    explicit TestPatternSettingsPage(QWidget* parent = nullptr);
    ~TestPatternSettingsPage() override;

    void load();
    void retranslateUi();
    void addFiles();
    void moveSelected(int step);
    void applyEntries(const QStringList& entries, int row);
    void updateSelectionState();

    // Called after every successful change.
    std::function<void()> onChanged;

private:
    void removeSelected();
    void restoreBundled();

    QStringList m_entries;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_path = nullptr;
    QListWidget* m_list = nullptr;
    QList<QPushButton*> m_buttons; // add, remove, up, down, restore
};

} // namespace kelmar
