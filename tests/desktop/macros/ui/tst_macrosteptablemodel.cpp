/*
 * Checks StepTableModel, the six-column table of macro steps, by calling its model functions
 * directly and reading back its texts, flags and step order. Tests build their own Rig and model,
 * so nothing carries over from one to the next. They set the model's public fields (language,
 * runner state, shown macro) by hand and watch edits through two callbacks. Drag and drop goes
 * through mimeData and dropMimeData, with hand-written payloads for the refusals. Only the state
 * column needs a real runner, whose result is copied into the model before the texts are read.
 */
#include "desktop/macros/macrorig.h"

#include "macros/ui/macrosteptablemodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMimeData>
#include <QTableView>
#include <QTest>

using namespace kelmar;

using macrorig::Rig;
// Lets a MacroStep travel inside a QVariant, which addColumn<MacroStep> and QFETCH in the
// cellTexts pair depend on.
Q_DECLARE_METATYPE(MacroStep)

namespace {

// Puts raw bytes under the model's own MIME type, so a test can hand dropMimeData text that
// mimeData itself would not write.
QMimeData *payload(const QByteArray &bytes)
{
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(StepTableModel::kMimeType), bytes);
    return mime;
}

// Step order is compared by label alone. A step without a label shows up as an empty string, which
// is how the Take step is recognised in modelContract.
QStringList labels(const StepTableModel &model)
{
    QStringList out;
    for (const MacroStep &step : model.steps)
        out << step.label;
    return out;
}

// The type stays at its default, which the "note" row of cellTexts_data shows to be the Note kind.
QList<MacroStep> notes(const QStringList &names)
{
    QList<MacroStep> steps;
    for (const QString &name : names) {
        MacroStep step;
        step.label = name;
        steps << step;
    }
    return steps;
}

// What the editor's run status update copies from the runner.
void copyRunner(StepTableModel &model, const MacroRunner &runner)
{
    // The state text is built in the model's current language, so japanese has to be set before
    // this call. refreshAll comes last, once the runner fields agree with one another.
    model.runnerActive = runner.isActive();
    model.runnerMacroId = runner.currentMacro().id;
    model.runnerStepIndex = runner.currentStepIndex();
    model.runnerState = runner.state();
    model.runnerStateText = macroRunStateName(runner.state(), model.japanese);
    model.refreshAll();
}

// Column 5 is the state column; the list has one entry per step, with an empty string where no
// state is shown.
QStringList stateTexts(const StepTableModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, 5).data().toString();
    return out;
}

// attach stores lambdas that capture this, so the object must stay where it is, uncopied, for as
// long as the model can still report an edit.
struct Callbacks {
    int changed = 0;
    // Receives the row where the step ended up, not the drop position: dropping row 0 at position
    // 2 reports 1.
    QList<int> moved;
    void attach(StepTableModel &model)
    {
        model.changed = [this] { ++changed; };
        model.moved = [this](int row) { moved << row; };
    }
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is not a test
// of its own; it supplies the rows for the slot with the same name.
class StepTableModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Fixing the default locale keeps text formatted through it the
    // same on machines with other regional settings, for instance the decimal point in "1.5 s".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void modelContract();
    void refusedDrops_data();
    void refusedDrops();
    void movingDrops();
    void readOnlyWhileActive();
    void cellTexts_data();
    void cellTexts();
    void targetsAndHeaders();
    void stateColumn_data();
    void stateColumn();
};

void StepTableModelTest::modelContract()
{
    Rig rig;
    // Declared before the model because locals are destroyed in reverse order: the model holds a
    // pointer to the view, so the view must go last.
    QTableView view;
    StepTableModel model(rig.model.get(), &view);
    // The tester listens to the model's signals from here on and fails the test when one breaks
    // the item model contract. It is attached before the first setSteps so that this reset is
    // watched as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setSteps(notes({"a", "b", "c"}));
    MacroStep take = rig.step(MacroStepType::Take, rig.items.video);
    take.enabled = false;
    model.setSteps(model.steps << take);
    QVERIFY(model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    model.refreshAll();
    // Row -1 without a parent means "below the last row", so row 0 goes to the end: a, b, c, Take
    // becomes b, c, Take, a. The Take step has no label and reads as an empty string.
    QVERIFY(model.dropMimeData(payload(model.dragSourceId.toUtf8() + ":0"), Qt::MoveAction, -1, -1,
                               QModelIndex()));
    QCOMPARE(labels(model), (QStringList{"b", "c", QString(), "a"}));
    // An empty table has no first or last row to name in a change signal, so refreshing it is an
    // edge case the tester should see too.
    model.setSteps({});
    model.refreshAll();
    QCOMPARE(model.rowCount(), 0);
    // A UUID written without braces: 32 hex digits and 4 hyphens make 36 characters; with braces
    // it would be 38.
    QCOMPARE(model.dragSourceId.size(), 36);
    QCOMPARE(model.dragSourceId, model.dragSourceId.toLower());
}

// The payload is the source id, a colon and the dragged row. '@' stands for the id, which is known
// only once the test has built its model. The drop row is an insertion position, so with three
// steps 3 means below the last one.
void StepTableModelTest::refusedDrops_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("onCell");
    QTest::addColumn<bool>("copy");
    QTest::addRow("another model's id") << QByteArray("00000000-0000-0000-0000-000000000000:0") << 3 << 0 << false << false;
    QTest::addRow("no colon") << QByteArray("@") << 3 << 0 << false << false;
    QTest::addRow("two colons") << QByteArray("@:0:1") << 3 << 0 << false << false;
    QTest::addRow("row not a number") << QByteArray("@:x") << 3 << 0 << false << false;
    QTest::addRow("empty row") << QByteArray("@:") << 3 << 0 << false << false;
    QTest::addRow("row below 0") << QByteArray("@:-1") << 3 << 0 << false << false;
    // Valid rows are 0 to 2. The drop position 0 is a good one, so only the dragged row can cause
    // the refusal.
    QTest::addRow("row past the end") << QByteArray("@:3") << 0 << 0 << false << false;
    QTest::addRow("same position") << QByteArray("@:1") << 1 << 0 << false << false;
    // Taking row 1 out moves position 2 up to 1, where the step already was. A drop that changes
    // nothing counts as refused.
    QTest::addRow("just below itself") << QByteArray("@:1") << 2 << 0 << false << false;
    // -1 means the end, position 3; without the dragged row 2 that is row 2 again, so nothing
    // would move.
    QTest::addRow("last row below the end") << QByteArray("@:2") << -1 << 0 << false << false;
    // Three steps give the insertion positions 0 to 3, so 4 is the first one out of range.
    QTest::addRow("beyond the end") << QByteArray("@:0") << 4 << 0 << false << false;
    // For a drop on a cell Qt passes that cell as the parent and -1 for row and column, unlike a
    // drop below the last row, which has no parent.
    QTest::addRow("onto a cell") << QByteArray("@:0") << -1 << -1 << true << false;
    QTest::addRow("copy") << QByteArray("@:0") << 3 << 0 << false << true;
}

void StepTableModelTest::refusedDrops()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, onCell);
    QFETCH(bool, copy);
    Rig rig;
    StepTableModel model(rig.model.get(), nullptr);
    model.setSteps(notes({"a", "b", "c"}));
    Callbacks callbacks;
    callbacks.attach(model);
    // Must come before payload() copies the bytes. The "no colon" row turns into the bare id.
    bytes.replace('@', model.dragSourceId.toUtf8());
    std::unique_ptr<QMimeData> mime(payload(bytes));
    QVERIFY(!model.dropMimeData(mime.get(), copy ? Qt::CopyAction : Qt::MoveAction, row, column,
                                onCell ? model.index(0, 0) : QModelIndex()));
    // A refusal has to leave no trace: the order is unchanged and neither callback has fired, so
    // the editor is not told of an edit that did not happen.
    QCOMPARE(labels(model), (QStringList{"a", "b", "c"}));
    QCOMPARE(callbacks.changed, 0);
    QVERIFY(callbacks.moved.isEmpty());
}

// The three moves build on one another: a b c, then b c a, back to a b c, and finally b a c. The
// callback lists grow along with them.
void StepTableModelTest::movingDrops()
{
    Rig rig;
    StepTableModel model(rig.model.get(), nullptr);
    model.setSteps(notes({"a", "b", "c"}));
    Callbacks callbacks;
    callbacks.attach(model);
    // The index lies in column 3, yet the payload carries only the row: dragging by one cell drags
    // the whole step.
    std::unique_ptr<QMimeData> first(model.mimeData({model.index(0, 3)}));
    QCOMPARE(first->data(QString::fromLatin1(StepTableModel::kMimeType)), model.dragSourceId.toUtf8() + ":0");
    QVERIFY(model.dropMimeData(first.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    QCOMPARE(labels(model), (QStringList{"b", "c", "a"}));
    QCOMPARE(callbacks.moved, QList<int>{2});
    std::unique_ptr<QMimeData> last(model.mimeData({model.index(2, 0)}));
    // Moving up needs no correction for the removed row: row 2 dropped at position 0 ends in row
    // 0.
    QVERIFY(model.dropMimeData(last.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    QCOMPARE(labels(model), (QStringList{"a", "b", "c"}));
    QCOMPARE(callbacks.moved, (QList<int>{2, 0}));
    QCOMPARE(callbacks.changed, 2);
    // The view gives the column under the cursor: a row let go over the text column moves too.
    std::unique_ptr<QMimeData> overText(model.mimeData({model.index(0, 5)}));
    // Position 2 is the gap above "c". With "a" taken out of row 0 that gap becomes row 1, the
    // number moved reports.
    QVERIFY(model.dropMimeData(overText.get(), Qt::MoveAction, 2, 5, QModelIndex()));
    QCOMPARE(labels(model), (QStringList{"b", "a", "c"}));
    QCOMPARE(callbacks.moved, (QList<int>{2, 0, 1}));
    QCOMPARE(callbacks.changed, 3);
    // After a Move drop the view removes the dragged rows through removeRows: it must refuse.
    QVERIFY(!model.removeRows(0, 1));
    QCOMPARE(labels(model), (QStringList{"b", "a", "c"}));
    // With nothing dragged the result is an object without formats, not a null pointer.
    std::unique_ptr<QMimeData> none(model.mimeData({}));
    QVERIFY(none->formats().isEmpty());
}

void StepTableModelTest::readOnlyWhileActive()
{
    Rig rig;
    StepTableModel model(rig.model.get(), nullptr);
    model.setSteps(notes({"a", "b", "c"}));
    Callbacks callbacks;
    callbacks.attach(model);
    // The invalid index stands for the table itself. It accepts drops while the cells do not, so a
    // view offers the gaps between rows rather than the cells as targets.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsUserCheckable));
    QVERIFY(model.flags(model.index(0, 2)) & Qt::ItemIsDragEnabled);
    QVERIFY(!(model.flags(model.index(0, 2)) & (Qt::ItemIsEditable | Qt::ItemIsDropEnabled)));

    model.runnerActive = true;
    // Without the drop flag on the root, a view offers no drop position at all during a run.
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    for (int column = 0; column < 6; ++column)
        QCOMPARE(model.flags(model.index(1, column)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Called directly, past the flags a view would respect: setData and dropMimeData each have to
    // refuse by themselves during a run.
    QVERIFY(!model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    std::unique_ptr<QMimeData> mime(model.mimeData({model.index(0, 0)}));
    // The same move to the end succeeds in movingDrops, so the running macro is what stops it
    // here.
    QVERIFY(!model.dropMimeData(mime.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    QCOMPARE(labels(model), (QStringList{"a", "b", "c"}));
    QVERIFY(model.steps.at(0).enabled);
    QCOMPARE(callbacks.changed, 0);

    model.runnerActive = false;
    // With the run over, an edit still needs both the Enabled column and the check state role;
    // these two calls each miss one of them.
    QVERIFY(!model.setData(model.index(0, 2), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(0, 1), false, Qt::EditRole));
    QVERIFY(model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model.index(0, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // One accepted edit gives one callback; the refused ones before it added none.
    QCOMPARE(callbacks.changed, 1);
}

// Rows give a step, a language and the expected Action and Details texts. Each row stores its own
// copy of the step, so one variable can be changed and reused for the next row.
void StepTableModelTest::cellTexts_data()
{
    QTest::addColumn<MacroStep>("step");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("details");
    MacroStep take;
    take.type = MacroStepType::Take;
    QTest::addRow("cut") << take << false << "ON AIR" << "CUT";
    take.crossfade = true;
    // Crossfade times drop trailing zeros, 1500 ms being "1.5 s" and 1000 ms "1 s", while a Delay
    // step keeps three decimals, "1.500 s".
    take.crossfadeDurationMs = 1500;
    take.requireReady = true;
    QTest::addRow("crossfade ready") << take << false << "ON AIR" << "Crossfade 1.5 s / ready required";
    take.crossfadeDurationMs = 1000;
    QTest::addRow("crossfade ready ja") << take << true << "ON AIR" << QString::fromUtf8("Crossfade 1 s / 準備済み必須");
    MacroStep delay;
    delay.type = MacroStepType::Delay;
    delay.durationMs = 1500;
    QTest::addRow("delay") << delay << false << "Delay" << "1.500 s";
    MacroStep wait;
    wait.type = MacroStepType::WaitUntil;
    // scheduledAt is still invalid here, which has to give empty details rather than a formatted
    // date.
    QTest::addRow("wait without time") << wait << false << "Wait until" << QString();
    wait.scheduledAt = QDateTime(QDate(2030, 5, 1), QTime(10, 0), Qt::UTC);
    // The expected text comes from formatMacroDateTime itself, so this row does not pin down the
    // date format.
    QTest::addRow("wait") << wait << true << QString::fromUtf8("時刻まで待機") << formatMacroDateTime(wait.scheduledAt);
    MacroStep settings;
    settings.type = MacroStepType::ItemSettings;
    // Details count the top-level keys: the nested fadeIn object is one setting and the null
    // outPointMs is one too, which makes 3.
    settings.settingsPatch = QJsonObject{{"startMode", "play"}, {"fadeIn", QJsonObject{{"enabled", true}}},
                                         {"outPointMs", QJsonValue::Null}};
    QTest::addRow("settings") << settings << false << "Item settings" << "3 settings to change";
    QTest::addRow("settings ja") << settings << true << QString::fromUtf8("項目設定変更") << QString::fromUtf8("3設定を変更");
    MacroStep runtime;
    runtime.type = MacroStepType::RuntimeSetting;
    runtime.operation = QStringLiteral("masterVolume");
    runtime.value = -60;
    QTest::addRow("master volume") << runtime << false << "Runtime setting" << "masterVolume = -60";
    runtime.operation = QStringLiteral("playbackRate");
    runtime.value = 1.5;
    QTest::addRow("rate") << runtime << false << "Runtime setting" << "playbackRate = 1.5";
    MacroStep transport;
    transport.type = MacroStepType::Transport;
    transport.operation = QStringLiteral("offAir");
    // A Transport step shows its operation, untranslated even in Japanese; this label must not
    // appear in the details.
    transport.label = QStringLiteral("unused");
    QTest::addRow("transport") << transport << true << QString::fromUtf8("再生操作") << "offAir";
    MacroStep note;
    note.label = QStringLiteral("Opening");
    QTest::addRow("note") << note << false << "Note" << "Opening";
    MacroStep manual = note;
    manual.type = MacroStepType::ManualWait;
    QTest::addRow("manual wait") << manual << true << QString::fromUtf8("手動再開待ち") << "Opening";
    MacroStep cue = note;
    cue.type = MacroStepType::Cue;
    QTest::addRow("cue") << cue << false << "Prepare for ON AIR" << "Opening";
    MacroStep unknown = note;
    // A value the model has no action name for: the action stays empty and the details fall back
    // to the label, instead of the cell failing.
    unknown.type = static_cast<MacroStepType>(9);
    QTest::addRow("unknown kind") << unknown << false << QString() << "Opening";
}

void StepTableModelTest::cellTexts()
{
    QFETCH(MacroStep, step);
    QFETCH(bool, japanese);
    QFETCH(QString, action);
    QFETCH(QString, details);
    Rig rig;
    StepTableModel model(rig.model.get(), nullptr);
    model.japanese = japanese;
    model.setSteps({step});
    // The first column counts from 1, so row 0 shows 1. The Enabled column has no text because its
    // value is given under the check state role.
    QCOMPARE(model.index(0, 0).data(), QVariant(1));
    QCOMPARE(model.index(0, 1).data(), QVariant());
    QCOMPARE(model.index(0, 2).data().toString(), action);
    QCOMPARE(model.index(0, 4).data().toString(), details);
    QCOMPARE(model.index(0, 4).data(Qt::ToolTipRole).toString(), details);
    QCOMPARE(model.index(0, 4).data(Qt::EditRole), QVariant());
    // There is only row 0, so asking for row 1 must yield an invalid QVariant.
    QCOMPARE(model.index(1, 4).data(), QVariant());
}

void StepTableModelTest::targetsAndHeaders()
{
    Rig rig;
    StepTableModel model(rig.model.get(), nullptr);
    const int main = rig.model->activePlaylistNumber();
    QVERIFY(rig.model->renamePlaylist(main, QStringLiteral("Show")));
    // Built while the item still exists, then the item is removed: the step keeps an id that no
    // longer leads anywhere.
    MacroStep removed = rig.step(MacroStepType::Cue, rig.items.second);
    QVERIFY(rig.model->removeItem(rig.items.second));
    // One row per case: a found item, a removed one, id 0 for no target, a kind that has no
    // target, and an item in a playlist that was not renamed.
    model.setSteps({rig.step(MacroStepType::Take, rig.items.video), removed,
                    rig.step(MacroStepType::ItemSettings, 0), rig.step(MacroStepType::Delay, rig.items.video),
                    rig.step(MacroStepType::Cue, rig.items.bgm)});
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Show / 1 / video.mp4"));
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("Missing item: %1").arg(rig.items.second));
    QCOMPARE(model.index(2, 3).data().toString(), QStringLiteral("No target"));
    // The Delay step carries a valid item id, yet the cell is empty: the kind of step decides
    // whether a target is shown.
    QCOMPARE(model.index(3, 3).data().toString(), QString());
    QCOMPARE(model.index(4, 3).data().toString(), QStringLiteral("Playlist 2 / 1 / music.mp3"));
    // No setSteps follows the switch, so the texts have to be made when they are read, not stored
    // with the steps.
    model.japanese = true;
    QCOMPARE(model.index(1, 3).data().toString(), QString::fromUtf8("参照切れ: %1").arg(rig.items.second));
    QCOMPARE(model.index(2, 3).data().toString(), QString::fromUtf8("対象未指定"));
    QCOMPARE(model.index(4, 3).data().toString(), QString::fromUtf8("プレイリスト 2 / 1 / music.mp3"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("順番"));
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QString::fromUtf8("状態"));
    model.japanese = false;
    QStringList headers;
    for (int section = 0; section < 6; ++section)
        headers << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"#", "Enabled", "Action", "Target", "Details", "State"}));
    // A section out of range gives an empty string, whereas another orientation or role gives an
    // invalid QVariant; the comparisons keep the two apart.
    QCOMPARE(model.headerData(6, Qt::Horizontal), QVariant(QString()));
    QCOMPARE(model.headerData(-1, Qt::Horizontal), QVariant(QString()));
    QCOMPARE(model.headerData(0, Qt::Vertical), QVariant());
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());
}

// "run" picks the branch in stateColumn. The expected texts belong to four steps: a note, a
// disabled note, a delay and a note. "Disabled" appears whatever the runner did.
void StepTableModelTest::stateColumn_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("never run") << "none" << false << QStringList{"", "Disabled", "", ""};
    QTest::addRow("completed") << "complete" << false << QStringList{"Done", "Disabled", "Done", "Done"};
    QTest::addRow("stopped at 2") << "stop" << false << QStringList{"Done", "Disabled", "Stopped", ""};
    QTest::addRow("stopped at 2 ja") << "stop" << true
                                     << QStringList{QString::fromUtf8("完了"), QString::fromUtf8("無効"),
                                                    QString::fromUtf8("停止"), ""};
    QTest::addRow("another macro") << "other" << false << QStringList{"", "Disabled", "", ""};
}

void StepTableModelTest::stateColumn()
{
    QFETCH(QString, run);
    QFETCH(bool, japanese);
    QFETCH(QStringList, expected);
    Rig rig;
    MacroDefinition shown = Rig::macro({rig.step(MacroStepType::Note), rig.step(MacroStepType::Note),
                                        rig.delay(5000), rig.step(MacroStepType::Note)});
    shown.steps[1].enabled = false;
    StepTableModel model(rig.model.get(), nullptr);
    model.japanese = japanese;
    // Compared with the runner's macro id, so that a run marks the rows only when its own macro is
    // the one on display.
    model.shownMacroId = shown.id;
    model.setSteps(shown.steps);
    if (run == QLatin1String("complete")) {
        // Without the wait the run can finish within a few ticks. The macro keeps its id, so the
        // model still takes the run for its own.
        shown.steps[2].durationMs = 0;
        QVERIFY(rig.runner->start(shown));
        // The limit of 10 ticks keeps a stuck run from hanging the test; the comparison below then
        // reports it.
        for (int i = 0; i < 10 && rig.runner->state() != MacroRunner::Completed; ++i)
            rig.tick();
        QCOMPARE(rig.runner->state(), MacroRunner::Completed);
    } else if (run == QLatin1String("stop")) {
        QVERIFY(rig.runner->start(shown));
        for (int i = 0; i < 5; ++i)
            rig.tick();
        // The 5000 ms delay holds the run at index 2, past the disabled step. The runner still has
        // to name this macro and step after stop(), because copyRunner reads them later.
        QCOMPARE(rig.runner->currentStepIndex(), 2);
        rig.runner->stop();
    } else if (run == QLatin1String("other")) {
        // This run completes too, but under another macro id; its result must not show on the
        // displayed steps.
        QVERIFY(rig.runner->start(Rig::macro({rig.step(MacroStepType::Note)})));
        for (int i = 0; i < 5; ++i)
            rig.tick();
        QCOMPARE(rig.runner->state(), MacroRunner::Completed);
    }
    copyRunner(model, *rig.runner);
    QCOMPARE(stateTexts(model), expected);
}

// The main function made here creates the application object that the QTableView in modelContract
// needs. The moc include is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(StepTableModelTest)
#include "tst_macrosteptablemodel.moc"
