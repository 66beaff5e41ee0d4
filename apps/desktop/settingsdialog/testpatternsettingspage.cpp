/*
 * Edits the test pattern list as a round trip through the settings file. The buttons build a
 * changed copy of m_entries and hand it to applyEntries(), which saves it, reloads the page from
 * the file and then calls onChanged. Because m_entries changes only in load(), a failed save
 * leaves both the list and the widget as they were. Row numbers of the list widget are indexes
 * into m_entries, so the two must be filled together and in the same order.
 */
#include "settingsdialog/testpatternsettingspage.h"

#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/testpatterns.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using namespace kelmar;

namespace kelmar {

namespace {
// Indexed by Button: the constructor creates the buttons in this order, so a new key needs its
// enumerator at the same position.
constexpr const char* kButtonKeys[] = {"test_patterns.add", "test_patterns.remove", "test_patterns.up",
                                       "test_patterns.down", "test_patterns.restore"};
enum Button { Add, Remove, Up, Down, Restore };
} // namespace

TestPatternSettingsPage::TestPatternSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("testPatternSettingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(m_title, "pageTitle");
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("settingsDescription"));
    setSettingsRole(m_description, "description");
    m_description->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    QVBoxLayout* section = addSettingsGroup(layout, "menu.tools.test_pattern", true);
    QWidget* group = section->parentWidget();
    m_list = new QListWidget(group);
    m_list->setObjectName(QStringLiteral("testPatternList"));
    section->addWidget(m_list, 1);
    m_path = new QLabel(group);
    m_path->setObjectName(QStringLiteral("testPatternPath"));
    setSettingsRole(m_path, "description");
    m_path->setWordWrap(true);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addWidget(m_path);
    auto* buttons = new QHBoxLayout;
    for (const char* key : kButtonKeys) {
        auto* button = new QPushButton(group);
        button->setObjectName(QLatin1String(key));
        // The text key stays with the button so that retranslateUi() can look its label up again.
        button->setProperty("textId", QLatin1String(key));
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    section->addLayout(buttons);
    m_status = new QLabel(group);
    m_status->setObjectName(QStringLiteral("testPatternStatus"));
    setSettingsRole(m_status, "status");
    m_status->setWordWrap(true);
    section->addWidget(m_status);

    connect(m_buttons[Add], &QPushButton::clicked, this, [this] { addFiles(); });
    connect(m_buttons[Remove], &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(m_buttons[Up], &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(m_buttons[Down], &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(m_buttons[Restore], &QPushButton::clicked, this, [this] { restoreBundled(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateSelectionState(); });

    // Needs the list, the path label and the buttons, since load() ends in updateSelectionState().
    load();
    retranslateUi();
}

TestPatternSettingsPage::~TestPatternSettingsPage() = default;

void TestPatternSettingsPage::retranslateUi()
{
    retranslateSettingsGroupTitles(this);
    m_title->setText(trId("menu.tools.test_pattern"));
    m_description->setText(trId("test_patterns.description"));
    m_list->setAccessibleName(trId("menu.tools.test_pattern"));
    for (QPushButton* button : m_buttons)
        button->setText(trId(button->property("textId").toString().toLatin1().constData()));
}

void TestPatternSettingsPage::load()
{
    m_entries = readTestPatternEntries(*openSettingsFile());
    // Clearing and filling would otherwise fire currentRowChanged while the widget and m_entries
    // disagree; the state is updated once at the end instead.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const QString& entry : m_entries) {
        const QString path = resolveTestPatternEntry(entry);
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), m_list);
        item->setToolTip(QDir::toNativeSeparators(path));
    }
    updateSelectionState();
}

void TestPatternSettingsPage::updateSelectionState()
{
    const int row = m_list->currentRow();
    m_path->setText(row >= 0 && row < m_entries.size() ? QDir::toNativeSeparators(resolveTestPatternEntry(m_entries.at(row)))
                                                        : QString());
    // Row 0 cannot move up and the last row cannot move down; with no selection, row is -1 and
    // these three buttons stay off.
    m_buttons[Remove]->setEnabled(row >= 0);
    m_buttons[Up]->setEnabled(row >= 1);
    m_buttons[Down]->setEnabled(row >= 0 && row + 1 < m_list->count());
}

void TestPatternSettingsPage::applyEntries(const QStringList& entries, int row)
{
    if (!saveTestPatternEntries(*openSettingsFile(), entries)) {
        setSettingsStatus(m_status, trId("test_patterns.save_failed"), true);
        return;
    }
    load();
    // load() has cleared the selection, so it is set again here; a row outside the new list
    // becomes -1, which means none.
    m_list->setCurrentRow(row >= 0 && row < m_list->count() ? row : -1);
    updateSelectionState();
    // Also wipes an older message, so a caller with something to report sets it after this method.
    setSettingsStatus(m_status, QString(), false);
    if (onChanged)
        onChanged();
}

// Files are told apart by their canonical path as the file system spells it.
void TestPatternSettingsPage::addFiles()
{
    const QStringList chosen = askForFilesToOpen(this, trId("test_patterns.add"), QString(),
                                                             trId("test_patterns.filter"));
    if (chosen.isEmpty())
        return;
    QStringList entries = m_entries;
    QStringList rejected;
    for (const QString& file : chosen) {
        const QFileInfo info(file);
        // A refused file is noted by name and the rest of the selection still goes in.
        if (!info.isFile() || !info.isReadable() || !isTestPatternMediaFile(file)) {
            rejected << info.fileName();
            continue;
        }
        const QString canonical = info.canonicalFilePath();
        // Bundled entries are resolved as well, so choosing a listed bundled file by hand adds no
        // second row. Files added earlier in this loop are compared too, which catches two links
        // to one file in a single selection. A listed file that no longer exists has an empty
        // canonical path and matches nothing.
        const bool listed = std::any_of(entries.cbegin(), entries.cend(), [&](const QString& entry) {
            return QFileInfo(resolveTestPatternEntry(entry)).canonicalFilePath() == canonical;
        });
        if (!listed)
            entries << canonical;
    }
    // Selects the last row, where new files go; an empty list gives -1.
    applyEntries(entries, int(entries.size()) - 1);
    if (!rejected.isEmpty())
        setSettingsStatus(m_status, fillPlaceholders(trId("test_patterns.rejected"), {rejected.join(QStringLiteral(", "))}),
                          true);
}

void TestPatternSettingsPage::removeSelected()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_entries.size())
        return;
    QStringList entries = m_entries;
    entries.removeAt(row);
    // The selection stays at the same position: removing row 1 of 3 selects the new row 1,
    // removing row 2 selects row 1, and removing a sole entry gives -1.
    applyEntries(entries, std::min(row, int(entries.size()) - 1));
}

void TestPatternSettingsPage::moveSelected(int step)
{
    const int row = m_list->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= m_entries.size())
        return;
    QStringList entries = m_entries;
    entries.swapItemsAt(row, target);
    applyEntries(entries, target);
}

void TestPatternSettingsPage::restoreBundled()
{
    QStringList entries = m_entries;
    // Missing items go to the end in catalogue order, so the operator's order and the current row
    // keep their positions.
    for (const QString& entry : TestPatternCatalog::load()) {
        if (!entries.contains(entry))
            entries << entry;
    }
    applyEntries(entries, m_list->currentRow());
}

} // namespace kelmar
