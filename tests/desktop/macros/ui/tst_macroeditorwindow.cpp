// The macro editor window: the macro list, write-through, language and document changes, and the
// step list editing, on the real playlist model and runner.
#include "macroeditorrig.h"

#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QDateTimeEdit>
#include <QGroupBox>
#include <QSignalSpy>
#include <QTest>

using namespace kelmar;

using macroeditorrig::EditorRig;

namespace {
// Labels number the steps from 1, so namedMacro("A", 2) holds "A 1" and "A 2", and a test can tell
// from the labels where a step went. The step type keeps its default, which the tests expect to be
// Note. With no count the macro has no steps.
MacroDefinition namedMacro(const QString &name, int noteCount = 0)
{
    MacroDefinition macro;
    macro.name = name;
    for (int i = 0; i < noteCount; ++i) {
        MacroStep step;
        step.label = QStringLiteral("%1 %2").arg(name).arg(i + 1);
        macro.steps << step;
    }
    return macro;
}

// Reduces steps to their labels, so one comparison checks both the order and the number of steps.
QStringList stepLabels(const QList<MacroStep> &steps)
{
    QStringList labels;
    for (const MacroStep &step : steps)
        labels << step.label;
    return labels;
}

// Does the same with types, for steps the editor inserted itself and whose labels the test did not
// choose.
QList<MacroStepType> stepTypes(const QList<MacroStep> &steps)
{
    QList<MacroStepType> types;
    for (const MacroStep &step : steps)
        types << step.type;
    return types;
}
} // namespace

// Test functions build their own EditorRig, so macros, selection and messages do not carry over
// from one to the next. Expectations look at two places: rig.steps() is the working copy shown in
// the table, and rig.storedSteps() is what reached the playlist model. The two normally agree
// after an edit and differ when the model refuses it.
class MacroEditorWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyDocumentAndNew();
    void newNumbersFromTheListSize();
    void duplicate();
    void deleteMakesTheFirstCurrent();
    void rename();
    void languageSwitchKeepsTheEditingState();
    void documentResetKeepsTheMacro();
    void ownWriteThroughDoesNotReload();
    void refusedWriteThroughKeepsTheWorkingCopy();
    void sourceListAndSearch();
    void closeOnlyHides();
    void addStepDefaults_data();
    void addStepDefaults();
    void addStepPosition();
    void timedOperation_data();
    void timedOperation();
    void timedOperationWithoutSourceItem();
    void moveAndDelete();
    void duplicateStep();
    void addFilesRequest();
};

// Without a macro the name field is disabled and empty, and no message is shown. New then creates
// a macro, makes it current and enables the field.
void MacroEditorWindowTest::emptyDocumentAndNew()
{
    EditorRig rig;
    QCOMPARE(rig.window->objectName(), QStringLiteral("macroEditorWindow"));
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("KELMAR Macro Editor"));
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->count(), 0);
    QVERIFY(!rig.child<QLineEdit>("macroNameEdit")->isEnabled());
    QVERIFY(rig.child<QLineEdit>("macroNameEdit")->text().isEmpty());
    QCOMPARE(rig.steps()->rowCount(), 0);
    QVERIFY(rig.message().isEmpty());
    rig.click("macroNewButton");
    QCOMPARE(rig.macroNames(), QStringList{"Macro 1"});
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentText(), QStringLiteral("Macro 1"));
    QVERIFY(rig.child<QLineEdit>("macroNameEdit")->isEnabled());
    QCOMPARE(rig.child<QLineEdit>("macroNameEdit")->text(), QStringLiteral("Macro 1"));

    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages(qApp);
    QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
    // The first rig has no language manager and shows English. This one gets a manager already set
    // to Japanese, and the name generated for a new macro has to follow it as the title does.
    EditorRig japanese;
    japanese.window->setLanguageManager(&languages);
    QCOMPARE(japanese.window->windowTitle(), QString::fromUtf8("KELMAR マクロエディター"));
    japanese.click("macroNewButton");
    QCOMPARE(japanese.macroNames(), QStringList{QString::fromUtf8("マクロ 1")});
}

// The number in a new name is the list size plus one, and existing names are not consulted. With
// three macros the new one is "Macro 4" even though that name is already taken, so duplicate names
// are accepted.
void MacroEditorWindowTest::newNumbersFromTheListSize()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("Macro 4"), namedMacro("B"), namedMacro("C")}));
    rig.click("macroNewButton");
    QCOMPARE(rig.macroNames(), (QStringList{"Macro 4", "B", "C", "Macro 4"}));
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentIndex(), 3);
    // The first click removes the new macro at index 3, which makes index 0 current. The second
    // click therefore removes the older "Macro 4" and leaves B and C, so the next new macro is
    // number 3.
    rig.click("macroDeleteButton");
    rig.click("macroDeleteButton");
    QCOMPARE(rig.macroNames(), (QStringList{"B", "C"}));
    rig.click("macroNewButton");
    QCOMPARE(rig.macroNames(), (QStringList{"B", "C", "Macro 3"}));
}

// A copy gets a new macro id and new step ids, keeps the other step fields and becomes the current
// macro. Its name is built from the original name in the window's language.
void MacroEditorWindowTest::duplicate()
{
    for (const bool japanese : {false, true}) {
        EditorRig rig;
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(japanese ? kelmar::UiLanguage::Japanese : kelmar::UiLanguage::English));
        rig.window->setLanguageManager(&languages);
        // With nothing to copy, Duplicate creates a first macro with the same name New would give
        // it.
        rig.click("macroDuplicateButton");
        QCOMPARE(rig.macroNames().value(0), japanese ? QString::fromUtf8("マクロ 1") : QStringLiteral("Macro 1"));

        MacroDefinition opening = namedMacro("Opening", 2);
        // The second step gets values that differ from a plain note, so that a field lost in
        // copying would show up in the comparison below.
        opening.steps[1].enabled = false;
        opening.steps[1].type = MacroStepType::Take;
        opening.steps[1].itemId = rig.video;
        opening.steps[1].documentId = rig.model->documentId();
        opening.steps[1].crossfade = true;
        // This replaces the whole list, so the macro created above is gone and "Opening" is the
        // one that gets duplicated.
        QVERIFY(rig.model->setMacros({opening}));
        rig.click("macroDuplicateButton");
        const QList<MacroDefinition> stored = rig.model->macros();
        QCOMPARE(stored.size(), 2);
        const MacroDefinition &copy = stored.at(1);
        QCOMPARE(copy.name, japanese ? QString::fromUtf8("Opening のコピー") : QStringLiteral("Opening copy"));
        QVERIFY(copy.id != opening.id);
        QCOMPARE(copy.steps.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(copy.steps.at(i).id != opening.steps.at(i).id);
            MacroStep same = copy.steps.at(i);
            // Step equality includes the id, so the id is evened out first and the comparison then
            // covers the remaining fields.
            same.id = opening.steps.at(i).id;
            QCOMPARE(same, opening.steps.at(i));
        }
        QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentData().toString(), copy.id);
    }
}

// Deleting C at index 2 makes A current, the first macro and not the neighbour B. The step table
// has to follow, going from three rows to the single "A 1".
void MacroEditorWindowTest::deleteMakesTheFirstCurrent()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 1), namedMacro("B", 2), namedMacro("C", 3)}));
    auto *combo = rig.child<QComboBox>("macroDefinitionCombo");
    combo->setCurrentIndex(2);
    QCOMPARE(rig.steps()->rowCount(), 3);
    rig.click("macroDeleteButton");
    QCOMPARE(rig.macroNames(), (QStringList{"A", "B"}));
    QCOMPARE(combo->currentText(), QStringLiteral("A"));
    QCOMPARE(stepLabels(rig.steps()->steps), QStringList{"A 1"});
    rig.click("macroDeleteButton");
    rig.click("macroDeleteButton");
    QVERIFY(rig.macroNames().isEmpty());
    QVERIFY(!rig.child<QLineEdit>("macroNameEdit")->isEnabled());
    QCOMPARE(rig.steps()->rowCount(), 0);
    // The spy starts only once the list is empty, so its count covers just the last click, which
    // must not write to the model.
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    rig.click("macroDeleteButton");
    QCOMPARE(changes.count(), 0);
}

// Names are trimmed before they are judged. Three spaces therefore count as empty: the field goes
// back to "Opening", a message appears and the model keeps its name. "  Closing  " is stored as
// "Closing".
void MacroEditorWindowTest::rename()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("Opening")}));
    auto *name = rig.child<QLineEdit>("macroNameEdit");
    name->setText(QStringLiteral("   "));
    // setText does not emit editingFinished, so the test emits it in place of the user leaving the
    // field.
    emit name->editingFinished();
    QCOMPARE(name->text(), QStringLiteral("Opening"));
    QCOMPARE(rig.message(), QStringLiteral("Enter a macro name."));
    QCOMPARE(rig.macroNames(), QStringList{"Opening"});
    name->setText(QStringLiteral("  Closing  "));
    emit name->editingFinished();
    QCOMPARE(rig.macroNames(), QStringList{"Closing"});
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentText(), QStringLiteral("Closing"));
}

// Switching the language replaces the texts in place. The current macro, source playlist, search
// text and selected step must come through unchanged, so each is first set to something other than
// its initial value.
void MacroEditorWindowTest::languageSwitchKeepsTheEditingState()
{
    EditorRig rig;
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages(qApp);
    QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
    rig.window->setLanguageManager(&languages);
    QVERIFY(rig.model->setMacros({namedMacro("A", 1), namedMacro("B", 4)}));
    auto *combo = rig.child<QComboBox>("macroDefinitionCombo");
    combo->setCurrentIndex(1);
    auto *playlists = rig.child<QComboBox>("macroSourcePlaylistCombo");
    playlists->setCurrentIndex(playlists->findData(rig.music));
    // The upper-case search finds music.mp3, so one list entry remains. The count after the switch
    // shows that the filter is still applied and not merely still displayed.
    rig.child<QLineEdit>("macroSourceSearch")->setText(QStringLiteral("MUSIC"));
    rig.selectRow(2);
    // The English header is kept from before the switch, so the last check can prove that the same
    // column really changed.
    const QStringList englishHeaders{rig.steps()->headerData(2, Qt::Horizontal).toString()};

    QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
    QCOMPARE(rig.window->windowTitle(), QString::fromUtf8("KELMAR マクロエディター"));
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentText(), QStringLiteral("B"));
    QCOMPARE(rig.child<QComboBox>("macroSourcePlaylistCombo")->currentData().toInt(), rig.music);
    QCOMPARE(rig.child<QLineEdit>("macroSourceSearch")->text(), QStringLiteral("MUSIC"));
    QCOMPARE(rig.child<QListWidget>("macroSourceItems")->count(), 1);
    QCOMPARE(rig.currentRow(), 2);
    QCOMPARE(rig.steps()->headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("操作"));
    QCOMPARE(rig.child<QAbstractButton>("macroNewButton")->text(), QString::fromUtf8("新規"));
    QCOMPARE(rig.child<QComboBox>("macroStepTypeCombo")->currentText(), QString::fromUtf8("メモ"));
    // A second step model would mean the switch had built another table model beside the one in
    // use.
    QCOMPARE(rig.window->findChildren<StepTableModel *>().size(), 1);
    QVERIFY(englishHeaders.first() != rig.steps()->headerData(2, Qt::Horizontal).toString());
}

// The current macro is found again by its id after the document is replaced. The first import
// still contains B, so B stays current with its two steps. The second import has no macro with
// that id, and the selection falls to D, the only one there.
void MacroEditorWindowTest::documentResetKeepsTheMacro()
{
    EditorRig rig;
    const MacroDefinition a = namedMacro("A", 1);
    const MacroDefinition b = namedMacro("B", 2);
    QVERIFY(rig.model->setMacros({a, b}));
    rig.child<QComboBox>("macroDefinitionCombo")->setCurrentIndex(1);
    // Starting from the model's own document means that only the macro list differs in the import.
    PlaylistDocument document = rig.model->document();
    document.macros = {namedMacro("C"), b};
    QVERIFY(rig.model->importDocument(document));
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->count(), 2);
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentData().toString(), b.id);
    QCOMPARE(stepLabels(rig.steps()->steps), (QStringList{"B 1", "B 2"}));
    document.macros = {namedMacro("D", 1)};
    QVERIFY(rig.model->importDocument(document));
    QCOMPARE(rig.child<QComboBox>("macroDefinitionCombo")->currentText(), QStringLiteral("D"));
    QCOMPARE(stepLabels(rig.steps()->steps), QStringList{"D 1"});
}

// The window receives macrosChanged for its own writes too and must not reload the table then, or
// each edit would reset the view. Changes made by others do have to reload it.
void MacroEditorWindowTest::ownWriteThroughDoesNotReload()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 3)}));
    rig.selectRow(1);
    QSignalSpy resets(rig.steps(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    // Unchecking the box in column 1 disables the step. It must reach the model in one write,
    // without a table reset.
    QVERIFY(rig.steps()->setData(rig.steps()->index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(changes.count(), 1);
    QVERIFY(!rig.storedSteps().at(1).enabled);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(rig.currentRow(), 1);

    // Another writer's change reloads.
    QList<MacroDefinition> macros = rig.model->macros();
    // Dropping the last of three steps leaves rows 0 and 1, so the current row 1 still exists and
    // is kept through the reload.
    macros[0].steps.removeLast();
    QVERIFY(rig.model->setMacros(macros));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(rig.steps()->rowCount(), 2);
    QCOMPARE(rig.currentRow(), 1);
}

// A macro of 10,000 steps is accepted and 10,001 are refused. After the refusal the window keeps
// its own version, so the table has 10,001 rows while the model still stores 10,000. Later edits
// collect in that working copy until a write is accepted.
void MacroEditorWindowTest::refusedWriteThroughKeepsTheWorkingCopy()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("Big", 10000), namedMacro("Small", 1)}));
    // Index 8 is the last of the nine step kinds offered.
    rig.child<QComboBox>("macroAddStepTypeCombo")->setCurrentIndex(8);
    rig.click("macroAddStepButton");
    QCOMPARE(rig.message(), QStringLiteral("Too many macro steps."));
    QCOMPARE(rig.steps()->rowCount(), 10001);
    QCOMPARE(rig.storedSteps().size(), 10000);
    // The combo was not rebuilt and the next write-through sends the working copy again.
    auto *name = rig.child<QLineEdit>("macroNameEdit");
    name->setText(QStringLiteral("Bigger"));
    // The rename is refused too, because the write carries the extra step along with the new name.
    // The model therefore still says "Big".
    emit name->editingFinished();
    QCOMPARE(rig.macroNames(), (QStringList{"Big", "Small"}));
    QCOMPARE(rig.message(), QStringLiteral("Too many macro steps."));
    // The added step is current, so this removes it. The working copy is back at 10,000 steps, and
    // the write that now succeeds also stores the pending name "Bigger".
    rig.click("macroDeleteStepButton");
    QCOMPARE(rig.steps()->rowCount(), 10000);
    QCOMPARE(rig.macroNames(), (QStringList{"Bigger", "Small"}));
}

// Entries read "playlist / position / name", and the search runs over that whole text, trimmed and
// without regard to case. The current item is remembered by identity and not by row when the list
// is filtered.
void MacroEditorWindowTest::sourceListAndSearch()
{
    EditorRig rig;
    auto *playlists = rig.child<QComboBox>("macroSourcePlaylistCombo");
    auto *items = rig.child<QListWidget>("macroSourceItems");
    QCOMPARE(playlists->count(), 2);
    QCOMPARE(playlists->itemText(0), QStringLiteral("Show"));
    QCOMPARE(playlists->itemText(1), QStringLiteral("Playlist %1").arg(rig.music));
    QCOMPARE(items->count(), 3);
    QCOMPARE(items->item(1)->text(), QStringLiteral("Show / 2 / second.mp4"));
    QCOMPARE(items->item(1)->toolTip(), items->item(1)->text());
    QCOMPARE(items->item(1)->data(Qt::UserRole).toULongLong(), rig.second);
    QCOMPARE(items->currentRow(), 0);
    items->setCurrentRow(2);
    rig.child<QLineEdit>("macroSourceSearch")->setText(QStringLiteral("  THIRD "));
    QCOMPARE(items->count(), 1);
    QCOMPARE(items->currentItem()->data(Qt::UserRole).toULongLong(), rig.third);
    // "show" matches all three entries through the playlist name. The third item, at row 0 in the
    // filtered list, stays current and is at row 2 again.
    rig.child<QLineEdit>("macroSourceSearch")->setText(QStringLiteral("show"));
    QCOMPARE(items->count(), 3);
    QCOMPARE(items->currentRow(), 2);

    playlists->setCurrentIndex(1);
    // The search for "show" still applies, and nothing in the audio item's entry contains it, so
    // the list is empty although the playlist has an item.
    QCOMPARE(items->count(), 0);
    // Adding a playlist refreshes the combo box without moving the choice away from the music
    // playlist.
    const int added = rig.model->createPlaylist();
    QCOMPARE(playlists->currentData().toInt(), rig.music);
    QCOMPARE(playlists->count(), 3);
    playlists->setCurrentIndex(playlists->findData(added));
    // Removing the chosen playlist makes the window fall back to the main one.
    QVERIFY(rig.model->removePlaylist(added));
    QCOMPARE(playlists->currentData().toInt(), rig.main);
    QCOMPARE(playlists->count(), 2);
    // A renamed item follows in the list and in the step table.
    rig.child<QLineEdit>("macroSourceSearch")->clear();
    QVERIFY(rig.model->setItemDisplayName(rig.video, QStringLiteral("Opening")));
    QCOMPARE(items->item(0)->text(), QStringLiteral("Show / 1 / Opening"));
}

// close() returns false because the window ignores the close event and only hides. The same object
// is shown again later, so the selected step is still row 1.
void MacroEditorWindowTest::closeOnlyHides()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 2)}));
    rig.window->show();
    rig.selectRow(1);
    QVERIFY(rig.window->close() == false);
    QVERIFY(!rig.window->isVisible());
    rig.window->show();
    QCOMPARE(rig.currentRow(), 1);
}

// One row per kind in macroStepKinds(), so a kind added to that list is tested as well. Only two
// kinds start with an operation, and the others expect an empty one.
void MacroEditorWindowTest::addStepDefaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("target");
    QTest::addColumn<QString>("operation");
    for (const MacroStepType kind : macroStepKinds()) {
        const char *operation = kind == MacroStepType::RuntimeSetting ? "masterVolume"
            : kind == MacroStepType::Transport                       ? "play"
                                                                     : "";
        QTest::addRow("%d", int(kind)) << int(kind) << macroStepHasTarget(kind) << QString::fromLatin1(operation);
    }
}

// Adding a step to an empty document first creates "Macro 1". Kinds with a target take the current
// source item, here the second one, along with the document id. The others must leave both unset,
// with item id 0 and an empty document id.
void MacroEditorWindowTest::addStepDefaults()
{
    QFETCH(int, kind);
    QFETCH(bool, target);
    QFETCH(QString, operation);
    EditorRig rig;
    rig.child<QListWidget>("macroSourceItems")->setCurrentRow(1);
    auto *kinds = rig.child<QComboBox>("macroAddStepTypeCombo");
    QCOMPARE(kinds->count(), 9);
    kinds->setCurrentIndex(kinds->findData(kind));
    // The exact moment the editor reads the clock is unknown, so it is enclosed between one
    // reading before the click and one after.
    const QDateTime before = QDateTime::currentDateTime();
    rig.click("macroAddStepButton");
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(rig.macroNames(), QStringList{"Macro 1"});
    QCOMPARE(rig.storedSteps().size(), 1);
    const MacroStep step = rig.storedSteps().at(0);
    QCOMPARE(int(step.type), kind);
    QCOMPARE(step.itemId, target ? rig.second : 0);
    QCOMPARE(step.documentId, target ? rig.model->documentId() : QString());
    QCOMPARE(step.operation, operation);
    QCOMPARE(step.value, 0.0);
    QCOMPARE(step.durationMs, qint64(1000));
    QVERIFY(step.enabled);
    if (kind == int(MacroStepType::WaitUntil)) {
        // The default wait ends 60 seconds after the click, with one millisecond of tolerance
        // below. If before is 12:00:00.500, the earliest time accepted is 12:01:00.499.
        QVERIFY(step.scheduledAt >= before.addSecs(60).addMSecs(-1));
        QVERIFY(step.scheduledAt <= after.addSecs(60));
    } else {
        QVERIFY(!step.scheduledAt.isValid());
    }
    QCOMPARE(rig.currentRow(), 0);
}

// A new step goes directly below the current row, or to the end when no row is current, and then
// becomes current itself.
void MacroEditorWindowTest::addStepPosition()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 4)}));
    // clear() drops the current index as well as the selection, whereas clearSelection() would
    // leave a current row behind.
    rig.child<QTableView>("macroStepTable")->selectionModel()->clear();
    QCOMPARE(rig.currentRow(), -1);
    auto *kinds = rig.child<QComboBox>("macroAddStepTypeCombo");
    kinds->setCurrentIndex(kinds->findData(int(MacroStepType::Delay)));
    rig.click("macroAddStepButton");
    QCOMPARE(stepTypes(rig.storedSteps()).last(), MacroStepType::Delay);
    // Four notes fill rows 0 to 3, so the appended delay is row 4.
    QCOMPARE(rig.currentRow(), 4);
    rig.selectRow(2);
    kinds->setCurrentIndex(kinds->findData(int(MacroStepType::ManualWait)));
    rig.click("macroAddStepButton");
    QCOMPARE(rig.storedSteps().size(), 6);
    // With row 2 current, the manual wait lands at index 3, pushing "A 4" to 4 and the delay to 5.
    QCOMPARE(rig.storedSteps().at(3).type, MacroStepType::ManualWait);
    QCOMPARE(rig.currentRow(), 3);
    QCOMPARE(stepLabels(rig.storedSteps()).mid(0, 3), (QStringList{"A 1", "A 2", "A 3"}));
}

void MacroEditorWindowTest::timedOperation_data()
{
    QTest::addColumn<bool>("onAir");
    QTest::addRow("ON AIR at this time") << true;
    QTest::addRow("Prepare for ON AIR at this time") << false;
}

// Both choices insert below the current row 0, between the two notes. For ON AIR the item is cued
// first, then comes the wait, then the take. For preparation the wait comes first and the cue
// follows it, without a take.
void MacroEditorWindowTest::timedOperation()
{
    QFETCH(bool, onAir);
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 2)}));
    rig.selectRow(0);
    rig.child<QListWidget>("macroSourceItems")->setCurrentRow(2);
    const QDateTime at = QDateTime::currentDateTime().addSecs(3600);
    rig.child<QDateTimeEdit>("macroTimeCueDateTime")->setDateTime(at);
    QGroupBox *group = nullptr;
    // The group is found by its title, so this lookup depends on the window being in English.
    for (QGroupBox *box : rig.window->findChildren<QGroupBox *>())
        if (box->title() == QLatin1String("Add timed operation"))
            group = box;
    QVERIFY(group);
    auto *choice = group->findChild<QComboBox *>();
    QCOMPARE(choice->itemText(0), QStringLiteral("ON AIR at this time"));
    choice->setCurrentIndex(choice->findData(onAir));
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    rig.click("macroAddTimeCueButton");
    // Two or three steps are inserted, yet the model must change only once, so the operation is
    // never stored half done.
    QCOMPARE(changes.count(), 1);
    const QList<MacroStep> steps = rig.storedSteps();
    const QList<MacroStepType> expected = onAir
        ? QList<MacroStepType>{MacroStepType::Note, MacroStepType::Cue, MacroStepType::WaitUntil, MacroStepType::Take,
                               MacroStepType::Note}
        : QList<MacroStepType>{MacroStepType::Note, MacroStepType::WaitUntil, MacroStepType::Cue, MacroStepType::Note};
    QCOMPARE(stepTypes(steps), expected);
    // Cue and wait trade places between the variants: the cue is at index 1 for ON AIR and at 2
    // for preparation, and the wait is at the other index.
    const MacroStep &standby = steps.at(onAir ? 1 : 2);
    const MacroStep &wait = steps.at(onAir ? 2 : 1);
    QCOMPARE(standby.itemId, rig.third);
    QCOMPARE(standby.documentId, rig.model->documentId());
    QVERIFY(!standby.requireReady);
    // Compared in whole seconds, so milliseconds dropped by the editor do not matter.
    QCOMPARE(wait.scheduledAt.toSecsSinceEpoch(), at.toSecsSinceEpoch());
    if (onAir) {
        const MacroStep &take = steps.at(3);
        QCOMPARE(take.itemId, rig.third);
        QCOMPARE(take.documentId, rig.model->documentId());
        // The take insists on a ready item while the cue before it does not.
        QVERIFY(take.requireReady);
        QVERIFY(take.id != standby.id);
        QCOMPARE(rig.steps()->index(3, 4).data().toString(), QStringLiteral("CUT / ready required"));
    }
    // The first inserted step becomes current, not the last.
    QCOMPARE(rig.currentRow(), 1);
}

// A search without matches leaves the source list with no current item. The window then shows a
// message and writes nothing, and it does not create an empty macro on the way either.
void MacroEditorWindowTest::timedOperationWithoutSourceItem()
{
    EditorRig rig;
    rig.child<QLineEdit>("macroSourceSearch")->setText(QStringLiteral("nothing matches"));
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    rig.click("macroAddTimeCueButton");
    QCOMPARE(rig.message(), QStringLiteral("Select a target item in the left list."));
    QCOMPARE(changes.count(), 0);
    QVERIFY(rig.model->macros().isEmpty());
}

// The current row follows a moved step. After a deletion the row number stays the same if a step
// is still there, and otherwise moves to the new last row.
void MacroEditorWindowTest::moveAndDelete()
{
    EditorRig rig;
    QVERIFY(rig.model->setMacros({namedMacro("A", 3)}));
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    rig.selectRow(0);
    rig.click("macroMoveStepUpButton");
    rig.selectRow(2);
    rig.click("macroMoveStepDownButton");
    // Moving the first step up or the last step down must not write to the model at all.
    QCOMPARE(changes.count(), 0);
    // Row 2 is still current after the refused move, so this swaps "A 3" with "A 2" and the
    // current row becomes 1.
    rig.click("macroMoveStepUpButton");
    QCOMPARE(stepLabels(rig.storedSteps()), (QStringList{"A 1", "A 3", "A 2"}));
    QCOMPARE(rig.currentRow(), 1);
    rig.selectRow(0);
    rig.click("macroMoveStepDownButton");
    QCOMPARE(stepLabels(rig.storedSteps()), (QStringList{"A 3", "A 1", "A 2"}));
    QCOMPARE(rig.currentRow(), 1);

    rig.selectRow(2);
    rig.click("macroDeleteStepButton");
    QCOMPARE(stepLabels(rig.storedSteps()), (QStringList{"A 3", "A 1"}));
    // Deleting row 2 of three leaves no row 2, so row 1 becomes current. Deleting row 0 below
    // keeps row 0, which now holds "A 1".
    QCOMPARE(rig.currentRow(), 1);
    rig.selectRow(0);
    rig.click("macroDeleteStepButton");
    QCOMPARE(stepLabels(rig.storedSteps()), QStringList{"A 1"});
    QCOMPARE(rig.currentRow(), 0);
    rig.click("macroDeleteStepButton");
    QVERIFY(rig.storedSteps().isEmpty());
    QCOMPARE(rig.currentRow(), -1);
    auto *body = rig.child<QWidget>("macroStepDetailsBody");
    QStringList texts;
    for (const QLabel *label : body->findChildren<QLabel *>())
        texts << label->text();
    // The full list of labels is compared, so a label left over from the deleted step's details
    // would fail the test.
    QCOMPARE(texts, (QStringList{"Step details", "Add or select a step."}));
    // The spy has been counting since the start of the test, so the number reached so far is the
    // baseline for the two clicks on an empty macro.
    const int before = int(changes.count());
    rig.click("macroDeleteStepButton");
    rig.click("macroDuplicateStepButton");
    QCOMPARE(changes.count(), before);
}

// The copy goes directly below its source and becomes current, with a new id. The source is a
// disabled settings step with a patch, so a copy that fell back to default values would not
// compare equal.
void MacroEditorWindowTest::duplicateStep()
{
    EditorRig rig;
    MacroDefinition macro = namedMacro("A", 2);
    macro.steps[0].enabled = false;
    macro.steps[0].type = MacroStepType::ItemSettings;
    macro.steps[0].itemId = rig.second;
    macro.steps[0].documentId = rig.model->documentId();
    macro.steps[0].settingsPatch = QJsonObject{{"startMode", "play"}};
    QVERIFY(rig.model->setMacros({macro}));
    rig.selectRow(0);
    rig.click("macroDuplicateStepButton");
    const QList<MacroStep> steps = rig.storedSteps();
    QCOMPARE(steps.size(), 3);
    QVERIFY(steps.at(1).id != steps.at(0).id);
    MacroStep same = steps.at(1);
    same.id = steps.at(0).id;
    QCOMPARE(same, steps.at(0));
    QCOMPARE(rig.currentRow(), 1);
}

// The window only asks for files to be added or the document to be saved, by emitting a signal.
// The add request carries the number of the playlist chosen in the source combo, here the music
// one at index 1.
void MacroEditorWindowTest::addFilesRequest()
{
    EditorRig rig;
    QSignalSpy requests(rig.window.get(), &MacroEditorWindow::addFilesRequested);
    auto *playlists = rig.child<QComboBox>("macroSourcePlaylistCombo");
    playlists->setCurrentIndex(1);
    rig.click("macroAddFilesButton");
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.at(0).at(0).toInt(), rig.music);
    QSignalSpy saves(rig.window.get(), &MacroEditorWindow::saveRequested);
    rig.click("macroSaveButton");
    QCOMPARE(saves.count(), 1);
}

// The test class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the class.
QTEST_MAIN(MacroEditorWindowTest)
#include "tst_macroeditorwindow.moc"
