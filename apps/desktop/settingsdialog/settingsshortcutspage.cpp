// The shortcut keys page: two key editors per action, validated and stored on "Save and Apply".
#include "settingsdialog/controllersettingsdialog_p.h"

#include "operations/shortcutsettings.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/settingssnapshot.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;
namespace S = kelmar::shortcutSettings;

namespace {

constexpr int kRowHeight = 36;
constexpr int kEditorMinimumWidth = 130;

QString rowAction(int row)
{
    return S::shortcutActionTable().at(S::shortcutActionDisplayOrderList().at(row)).name;
}

// Setting a sequence puts the toolkit's own placeholder back; ours follows it.
void setSequenceQuietly(QKeySequenceEdit* editor, const QKeySequence& sequence)
{
    const QSignalBlocker blocker(editor);
    editor->setKeySequence(sequence);
    if (auto* line = editor->findChild<QLineEdit*>())
        line->setPlaceholderText(trId("settings.shortcuts.placeholder"));
}

// Qt 6.4's editor records up to four combinations and reports them only when it stops. This one
// keeps the first combination pressed and stops at once, so the next one starts afresh and
// replaces it.
class OneCombinationEdit : public QKeySequenceEdit {
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QKeySequenceEdit::keyPressEvent(event);
        const QKeySequence recorded = keySequence();
        if (!recorded.isEmpty())
            setSequenceQuietly(this, QKeySequence(recorded[0]));
    }
};

void showSequence(QKeySequenceEdit* editor, const QList<QKeySequence>& sequences, int index)
{
    setSequenceQuietly(editor, index < sequences.size() ? sequences.at(index) : QKeySequence());
}

// Keeps every column at least as wide as its title needs in the header's current font, so the
// stretching action column never shrinks below its own title beside the two key columns.
void fitHeaderTitles(QHeaderView* header)
{
    int need = 0;
    for (int section = 0; section < header->count(); ++section)
        need = std::max(need, header->sectionSizeHint(section));
    if (need > 0 && need != header->minimumSectionSize())
        header->setMinimumSectionSize(need);
}

// Fits the titles again whenever the header's font or style changes (text size, skin).
class HeaderTitlesFit : public QObject {
public:
    explicit HeaderTitlesFit(QHeaderView* header) : QObject(header) { header->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::Show)
            if (auto* header = qobject_cast<QHeaderView*>(watched))
                fitHeaderTitles(header);
        return false;
    }
};

} // namespace

void ControllerSettingsDialog::buildShortcutsPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = createSettingsPage(d->pageStack, {}, {}, &d->shortcutsTitle, &d->shortcutsDescription, &layout);
    QVBoxLayout* section = addSettingsGroup(layout, "settings.category.shortcuts", true);
    QWidget* group = section->parentWidget();
    const int rows = int(S::shortcutActionDisplayOrderList().size());
    d->shortcutTable = new QTableWidget(rows, 3, group);
    d->shortcutTable->setObjectName(QStringLiteral("shortcutBindingsTable"));
    d->shortcutTable->verticalHeader()->hide();
    d->shortcutTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    d->shortcutTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    d->shortcutTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    d->shortcutTable->setSelectionMode(QAbstractItemView::NoSelection);
    new HeaderTitlesFit(d->shortcutTable->horizontalHeader());
    for (int row = 0; row < rows; ++row) {
        auto* label = new QTableWidgetItem;
        label->setFlags(Qt::ItemIsEnabled);
        d->shortcutTable->setItem(row, 0, label);
        for (int column = 1; column <= 2; ++column) {
            auto* editor = new OneCombinationEdit(d->shortcutTable);
            editor->setObjectName(QStringLiteral("shortcut_%1_%2").arg(rowAction(row)).arg(column));
            editor->setClearButtonEnabled(true);
            editor->setMinimumWidth(scaledPixels(kEditorMinimumWidth));
            d->shortcutTable->setCellWidget(row, column, editor);
        }
        d->shortcutTable->setRowHeight(row, scaledPixels(kRowHeight));
    }
    section->addWidget(d->shortcutTable, 1);
    d->shortcutsStatus = new QLabel(group);
    d->shortcutsStatus->setObjectName(QStringLiteral("shortcutsStatusLabel"));
    setSettingsRole(d->shortcutsStatus, "status");
    d->shortcutsStatus->setWordWrap(true);
    section->addWidget(d->shortcutsStatus);
    auto* buttons = new QHBoxLayout;
    d->resetShortcutsButton = namedWidget<QPushButton>(group, "resetShortcutsButton");
    d->saveShortcutsButton = namedWidget<QPushButton>(group, "saveShortcutsButton");
    setSettingsRole(d->saveShortcutsButton, "primaryButton");
    buttons->addWidget(d->resetShortcutsButton);
    buttons->addStretch();
    buttons->addWidget(d->saveShortcutsButton);
    section->addLayout(buttons);
    d->stackPages.insert("shortcuts", page);

    connect(d->resetShortcutsButton, &QPushButton::clicked, this, &ControllerSettingsDialog::restoreDefaultShortcuts);
    connect(d->saveShortcutsButton, &QPushButton::clicked, this, &ControllerSettingsDialog::saveShortcuts);
    loadShortcutsPage();
}

QKeySequenceEdit* ControllerSettingsDialog::shortcutEditor(int row, int column) const
{
    return qobject_cast<QKeySequenceEdit*>(d->shortcutTable->cellWidget(row, column));
}

void ControllerSettingsDialog::showShortcutBindings(const QJsonObject& bindings)
{
    const QList<int>& order = S::shortcutActionDisplayOrderList();
    for (int row = 0; row < order.size(); ++row) {
        const QList<QKeySequence> sequences = S::keySequencesForAction(bindings, S::Action(order.at(row)));
        showSequence(shortcutEditor(row, 1), sequences, 0);
        showSequence(shortcutEditor(row, 2), sequences, 1);
    }
}

void ControllerSettingsDialog::loadShortcutsPage()
{
    showShortcutBindings(S::loadShortcutBindings(*openSettingsFile()));
    d->shortcutsStatus->clear();
}

void ControllerSettingsDialog::restoreDefaultShortcuts()
{
    showShortcutBindings(S::defaultShortcutBindings());
    setSettingsStatus(d->shortcutsStatus, trId("settings.shortcuts.pending"), false);
}

void ControllerSettingsDialog::saveShortcuts()
{
    QJsonObject bindings;
    for (int row = 0; row < d->shortcutTable->rowCount(); ++row) {
        QJsonArray keys;
        for (int column = 1; column <= 2; ++column) {
            const QKeySequence sequence = shortcutEditor(row, column)->keySequence();
            if (!sequence.isEmpty())
                keys.append(sequence.toString(QKeySequence::PortableText));
        }
        bindings.insert(rowAction(row), keys);
    }

    // The message names the rows as the operator sees them, each name matched as a whole.
    if (const std::optional<S::ShortcutBindingFault> fault = S::findShortcutBindingFault(bindings)) {
        const auto label = [](const QString& name) {
            return S::shortcutActionByName(name) >= 0 ? S::shortcutActionLabel(name) : name;
        };
        QString text = label(fault->member);
        if (!fault->owner.isEmpty())
            text += QStringLiteral(" / ") + label(fault->owner) + QStringLiteral(" : ") + fault->key;
        setSettingsStatus(d->shortcutsStatus, fillPlaceholders(trId("settings.shortcuts.conflict"), {text}), true);
        return;
    }

    const std::unique_ptr<QSettings> settings = openSettingsFile();
    QJsonObject snapshot = captureSettingsSnapshot(*settings);
    snapshot.insert(S::shortcutBindingsSettingsKey(), bindings);
    if (!applySettingsSnapshot(*settings, snapshot)) {
        setSettingsStatus(d->shortcutsStatus, trId("settings.manage.failed"), true);
        return;
    }
    setSettingsStatus(d->shortcutsStatus, trId("settings.shortcuts.saved"), false);
    emit shortcutsChanged();
}

void ControllerSettingsDialog::retranslateShortcutsPage()
{
    d->shortcutsTitle->setText(trId("settings.category.shortcuts"));
    d->shortcutsDescription->setText(trId("settings.shortcuts.description"));
    d->shortcutTable->setHorizontalHeaderLabels(
        {trId("settings.shortcuts.action"), trId("settings.shortcuts.key1"), trId("settings.shortcuts.key2")});
    fitHeaderTitles(d->shortcutTable->horizontalHeader());
    for (int row = 0; row < d->shortcutTable->rowCount(); ++row) {
        const QString text = S::shortcutActionLabel(rowAction(row));
        d->shortcutTable->item(row, 0)->setText(text);
        for (int column = 1; column <= 2; ++column) {
            QKeySequenceEdit* editor = shortcutEditor(row, column);
            editor->setAccessibleName(text + QStringLiteral(" %1").arg(column));
            if (auto* line = editor->findChild<QLineEdit*>())
                line->setPlaceholderText(trId("settings.shortcuts.placeholder"));
        }
    }
    d->saveShortcutsButton->setText(trId("settings.shortcuts.save"));
    d->resetShortcutsButton->setText(trId("settings.shortcuts.defaults"));
}
