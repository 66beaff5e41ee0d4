// The shortcut keys page: two key editors per action, validated and stored on "Save and Apply".
#include "settingsdialog/settingsshortcutspage.h"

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
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmar {

namespace S = kelmar::shortcutSettings;

namespace {

// Both sizes are unscaled; scaledPixels is applied where they are used.
constexpr int kRowHeight = 36;
constexpr int kEditorMinimumWidth = 130;

// A row is a position on the screen, not an index into the action table. If the order list began
// with 3, 0, row 0 would name table entry 3 and row 1 entry 0.
QString rowAction(int row)
{
    return S::shortcutActionTable().at(S::shortcutActionDisplayOrderList().at(row)).name;
}

// Setting a sequence puts the toolkit's own placeholder back; ours follows it.
void setSequenceQuietly(QKeySequenceEdit* editor, const QKeySequence& sequence)
{
    // Without the blocker a sequence set by the program would be reported like one the operator
    // typed.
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
        // A modifier pressed alone leaves the sequence empty, so the recording goes on until a key
        // completes it. After Ctrl+K the sequence is set again with that one combination, which
        // resets the recording; a following Ctrl+L then replaces it instead of making "Ctrl+K,
        // Ctrl+L".
        if (!recorded.isEmpty())
            setSequenceQuietly(this, QKeySequence(recorded[0]));
    }
};

// An index past the end clears the editor. For an action with one key, index 0 shows it and index
// 1 empties the second editor, so a key shown earlier cannot linger there.
void showSequence(QKeySequenceEdit* editor, const QList<QKeySequence>& sequences, int index)
{
    setSequenceQuietly(editor, index < sequences.size() ? sequences.at(index) : QKeySequence());
}

// Keeps every column at least as wide as its title needs in the header's current font, so the
// stretching action column never shrinks below its own title beside the two key columns.
void fitHeaderTitles(QHeaderView* header)
{
    // One minimum holds for all sections, so the widest title decides: needs of 90, 60 and 70 give
    // 90.
    int need = 0;
    for (int section = 0; section < header->count(); ++section)
        need = std::max(need, header->sectionSizeHint(section));
    // An unchanged minimum is not set again, which spares the header a new layout on repeated
    // events.
    if (need > 0 && need != header->minimumSectionSize())
        header->setMinimumSectionSize(need);
}

// Fits the titles again whenever the header's font or style changes (text size, skin).
class HeaderTitlesFit : public QObject {
public:
    // The header is the parent and deletes the filter, so the object may be created without
    // keeping a pointer to it.
    explicit HeaderTitlesFit(QHeaderView* header) : QObject(header) { header->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::Show)
            if (auto* header = qobject_cast<QHeaderView*>(watched))
                fitHeaderTitles(header);
        // The event is only observed; returning false lets the header handle it as usual.
        return false;
    }
};

} // namespace

// Builds one row per displayed action: a text item in column 0 and a key editor as cell widget in
// columns 1 and 2. The page title, description, column titles, action names and button texts are
// left to retranslate, which is not called here. load comes last because it needs the table, its
// editors and the status label.
ShortcutsSettingsPage::ShortcutsSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* section = addSettingsGroup(layout, "settings.category.shortcuts", true);
    // The returned layout sits directly on the group box, so its parent widget is that box.
    QWidget* group = section->parentWidget();
    const int rows = int(S::shortcutActionDisplayOrderList().size());
    table = new QTableWidget(rows, 3, group);
    table->setObjectName(QStringLiteral("shortcutBindingsTable"));
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    new HeaderTitlesFit(table->horizontalHeader());
    for (int row = 0; row < rows; ++row) {
        auto* label = new QTableWidgetItem;
        // Enabled alone, without the selectable and editable flags, makes the name a plain label.
        label->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, label);
        for (int column = 1; column <= 2; ++column) {
            auto* editor = new OneCombinationEdit(table);
            editor->setObjectName(QStringLiteral("shortcut_%1_%2").arg(rowAction(row)).arg(column));
            editor->setClearButtonEnabled(true);
            editor->setMinimumWidth(scaledPixels(kEditorMinimumWidth));
            table->setCellWidget(row, column, editor);
        }
        table->setRowHeight(row, scaledPixels(kRowHeight));
    }
    section->addWidget(table, 1);
    statusLabel = new QLabel(group);
    statusLabel->setObjectName(QStringLiteral("shortcutsStatusLabel"));
    setSettingsRole(statusLabel, "status");
    statusLabel->setWordWrap(true);
    section->addWidget(statusLabel);
    auto* buttons = new QHBoxLayout;
    resetButton = namedWidget<QPushButton>(group, "resetShortcutsButton");
    saveButton = namedWidget<QPushButton>(group, "saveShortcutsButton");
    setSettingsRole(saveButton, "primaryButton");
    buttons->addWidget(resetButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    section->addLayout(buttons);

    connect(resetButton, &QPushButton::clicked, this, &ShortcutsSettingsPage::restoreDefaults);
    connect(saveButton, &QPushButton::clicked, this, &ShortcutsSettingsPage::save);
    load();
}

ShortcutsSettingsPage::~ShortcutsSettingsPage() = default;

// Column 0 holds an item and no cell widget, so it would give null; callers pass 1 or 2 and use
// the result unchecked.
QKeySequenceEdit* ShortcutsSettingsPage::editor(int row, int column) const
{
    return qobject_cast<QKeySequenceEdit*>(table->cellWidget(row, column));
}

// Writes both editors of each row, also for an action without keys, so nothing from the previous
// display remains. Rows follow the same order list the constructor used, which keeps row and
// action in step.
void ShortcutsSettingsPage::showBindings(const QJsonObject& bindings)
{
    const QList<int>& order = S::shortcutActionDisplayOrderList();
    for (int row = 0; row < order.size(); ++row) {
        const QList<QKeySequence> sequences = S::keySequencesForAction(bindings, S::Action(order.at(row)));
        showSequence(editor(row, 1), sequences, 0);
        showSequence(editor(row, 2), sequences, 1);
    }
}

void ShortcutsSettingsPage::load()
{
    // The temporary settings object lives until the end of this statement, which covers the whole
    // read.
    showBindings(S::loadShortcutBindings(*openSettingsFile()));
    statusLabel->clear();
}

// Only the editors change here. The file keeps its keys until save runs, hence the "pending"
// message, and load brings the stored keys back.
void ShortcutsSettingsPage::restoreDefaults()
{
    showBindings(S::defaultShortcutBindings());
    setSettingsStatus(statusLabel, trId("settings.shortcuts.pending"), false);
}

// Collects the editors into JSON, checks the result, and only then touches the file. Each early
// return leaves the editors as they are, so the operator can correct them and try again; onSaved
// runs only after a successful write.
void ShortcutsSettingsPage::save()
{
    QJsonObject bindings;
    for (int row = 0; row < table->rowCount(); ++row) {
        QJsonArray keys;
        for (int column = 1; column <= 2; ++column) {
            const QKeySequence sequence = editor(row, column)->keySequence();
            // Gaps are not kept: a row with only its second editor filled gives an array of one
            // key. Portable text does not depend on the language or platform of the running
            // program.
            if (!sequence.isEmpty())
                keys.append(sequence.toString(QKeySequence::PortableText));
        }
        // A row without keys is stored as an empty array, so each displayed action has an entry.
        bindings.insert(rowAction(row), keys);
    }

    // The message names the rows as the operator sees them, each name matched as a whole.
    if (const std::optional<S::ShortcutBindingFault> fault = S::findShortcutBindingFault(bindings)) {
        // The fault may name something that is not a known action; that text is then shown
        // unchanged.
        const auto label = [](const QString& name) {
            return S::shortcutActionByName(name) >= 0 ? S::shortcutActionLabel(name) : name;
        };
        // With an owner the text reads like "A / B : Ctrl+K"; without one it is the member's label
        // alone.
        QString text = label(fault->member);
        if (!fault->owner.isEmpty())
            text += QStringLiteral(" / ") + label(fault->owner) + QStringLiteral(" : ") + fault->key;
        setSettingsStatus(statusLabel, fillPlaceholders(trId("settings.shortcuts.conflict"), {text}), true);
        return;
    }

    // The bindings go into a full snapshot, because applySettingsSnapshot removes each managed key
    // that its snapshot leaves out. Passing the bindings alone would erase the other settings.
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    QJsonObject snapshot = captureSettingsSnapshot(*settings);
    snapshot.insert(S::shortcutBindingsSettingsKey(), bindings);
    if (!applySettingsSnapshot(*settings, snapshot)) {
        setSettingsStatus(statusLabel, trId("settings.manage.failed"), true);
        return;
    }
    setSettingsStatus(statusLabel, trId("settings.shortcuts.saved"), false);
    if (onSaved)
        onSaved();
}

void ShortcutsSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.category.shortcuts"));
    descriptionLabel->setText(trId("settings.shortcuts.description"));
    table->setHorizontalHeaderLabels(
        {trId("settings.shortcuts.action"), trId("settings.shortcuts.key1"), trId("settings.shortcuts.key2")});
    // The event filter reacts to font, style and show events, not to new texts, so the fit is
    // repeated here.
    fitHeaderTitles(table->horizontalHeader());
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString text = S::shortcutActionLabel(rowAction(row));
        table->item(row, 0)->setText(text);
        for (int column = 1; column <= 2; ++column) {
            QKeySequenceEdit* edit = editor(row, column);
            // The column number tells the two editors of one action apart for a screen reader.
            edit->setAccessibleName(text + QStringLiteral(" %1").arg(column));
            if (auto* line = edit->findChild<QLineEdit*>())
                line->setPlaceholderText(trId("settings.shortcuts.placeholder"));
        }
    }
    saveButton->setText(trId("settings.shortcuts.save"));
    resetButton->setText(trId("settings.shortcuts.defaults"));
}

} // namespace kelmar
