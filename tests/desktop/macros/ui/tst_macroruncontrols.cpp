// The macro editor's run buttons, status lines, execution log and preflight, on the real runner.
#include "macroeditorrig.h"

#include "macros/ui/macrosteptablemodel.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <QTimeZone>

using namespace kelmar;

using macroeditorrig::EditorRig;

namespace {

MacroStep stepOf(MacroStepType type)
{
    MacroStep step;
    step.type = type;
    return step;
}

// An invalid QDateTime may be passed for a step whose time is not set, and enabled = false gives a
// step that the run and the schedule line should pass over.
MacroStep waitUntil(const QDateTime &at, bool enabled = true)
{
    MacroStep step = stepOf(MacroStepType::WaitUntil);
    step.scheduledAt = at;
    step.enabled = enabled;
    return step;
}

MacroStep delay(qint64 ms)
{
    MacroStep step = stepOf(MacroStepType::Delay);
    step.durationMs = ms;
    return step;
}

// Puts the given steps into one macro named "Show" and reads the editor back as plain text and
// flags, so the tests can compare what the operator would see with the state of the runner.
struct RunRig : EditorRig {
    explicit RunRig(const QList<MacroStep> &steps)
    {
        MacroDefinition macro;
        macro.name = QStringLiteral("Show");
        macro.steps = steps;
        // With no steps the model is not touched here, so RunRig({}) stands for an editor without
        // a macro, not for one with an empty macro.
        if (!steps.isEmpty())
            model->setMacros({macro});
        // The default locale belongs to the whole process and outlives this rig. Only QLocale
        // objects that are default-constructed afterwards pick it up.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Gives one digit per button in the order run, pause, resume, stop, with 1 for enabled. "0101"
    // therefore means that pause and stop can be clicked while run and resume cannot.
    QString buttons() const
    {
        QString out;
        for (const char *name : {"macroRunButton", "macroPauseButton", "macroResumeButton", "macroStopButton"})
            out += child<QAbstractButton>(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
    // Both the row that holds the macro combo and the splitter must be enabled. A negated check
    // therefore already passes when just one of the two is disabled.
    bool editingEnabled() const
    {
        return child<QComboBox>("macroDefinitionCombo")->parentWidget()->isEnabled()
            && window->findChild<QSplitter *>()->isEnabled();
    }
    QString line(const char *name) const { return child<QLabel>(name)->text(); }
    QPlainTextEdit *log() const { return child<QPlainTextEdit>("macroExecutionLog"); }
    // Sends the runner's progress signal by hand, so the window updates its lines and log although
    // nothing in the runner has changed.
    void refresh() const { emit runner->progressChanged(); }
};

} // namespace

// The slots share no members, and each one that needs an editor builds its own rig. QTRY_COMPARE
// is used where the runner needs the event loop to get further; a plain QCOMPARE after a click
// means that the effect must be there when the click returns.
class MacroRunControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonsInEachState();
    void completedRun();
    void statusAndClockLines();
    void runnerTextsInOneLanguage_data();
    void runnerTextsInOneLanguage();
    void nextScheduleLine();
    void logRewrittenOnlyOnChange();
    void preflightReport();
    void preflightIssuesStopTheRun();
    void closingDuringARun();
};

void MacroRunControlsTest::buttonsInEachState()
{
    // Without a macro nothing can be run, and a new macro does not change that as long as it has
    // no steps.
    RunRig none({});
    QCOMPARE(none.buttons(), QStringLiteral("0000"));
    none.click("macroNewButton");
    QCOMPARE(none.buttons(), QStringLiteral("0000"));

    // The delay of 60000 ms keeps the run in Waiting far longer than the test takes, so the state
    // cannot move on between two checks.
    RunRig rig({stepOf(MacroStepType::Note), delay(60000)});
    QCOMPARE(rig.buttons(), QStringLiteral("1000"));
    QVERIFY(rig.editingEnabled());
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    QCOMPARE(rig.buttons(), QStringLiteral("0101"));
    QVERIFY(!rig.editingEnabled());
    // Column 1 holds the check box that enables a step. It loses its checkable flag during a run,
    // so steps cannot be switched on or off under the runner.
    QVERIFY(!(rig.steps()->flags(rig.steps()->index(0, 1)) & Qt::ItemIsUserCheckable));
    rig.click("macroPauseButton");
    QCOMPARE(rig.runner->state(), MacroRunner::Paused);
    QCOMPARE(rig.buttons(), QStringLiteral("0011"));
    QVERIFY(!rig.editingEnabled());
    // Column 5 shows the run state per step: the note before the delay has finished, while the
    // delay carries the state of the run itself.
    QCOMPARE(rig.steps()->index(1, 5).data().toString(), QStringLiteral("Paused"));
    QCOMPARE(rig.steps()->index(0, 5).data().toString(), QStringLiteral("Done"));
    rig.click("macroResumeButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    QCOMPARE(rig.buttons(), QStringLiteral("0101"));
    // Editing calls do nothing while a macro runs.
    rig.click("macroAddStepButton");
    rig.click("macroNewButton");
    // Still one macro and two steps, so neither of the two clicks got through to the model.
    QCOMPARE(rig.model->macros().size(), 1);
    QCOMPARE(rig.storedSteps().size(), 2);
    rig.click("macroStopButton");
    QCOMPARE(rig.runner->state(), MacroRunner::Stopped);
    QCOMPARE(rig.buttons(), QStringLiteral("1000"));
    QVERIFY(rig.editingEnabled());
    QCOMPARE(rig.steps()->index(1, 5).data().toString(), QStringLiteral("Stopped"));
}

// A disabled step is passed over and keeps its own state text, and the run still counts as
// completed. Editing is open again as soon as the run has ended.
void MacroRunControlsTest::completedRun()
{
    MacroStep disabled = stepOf(MacroStepType::Note);
    disabled.enabled = false;
    RunRig rig({stepOf(MacroStepType::Note), disabled, stepOf(MacroStepType::Note)});
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Completed);
    QCOMPARE(rig.buttons(), QStringLiteral("1000"));
    QVERIFY(rig.editingEnabled());
    QStringList states;
    for (int row = 0; row < 3; ++row)
        states << rig.steps()->index(row, 5).data().toString();
    QCOMPARE(states, (QStringList{"Done", "Disabled", "Done"}));
    QVERIFY(rig.steps()->flags(rig.steps()->index(0, 1)) & Qt::ItemIsUserCheckable);
    // The number shown is one above the zero-based position, and a completed run stands behind its
    // last step: three steps end at position 3, shown as "Step 4".
    QCOMPARE(rig.line("macroExecutionStatus"), QStringLiteral("Completed / Step 4 / Completed"));
    // Another macro selected afterwards shows no run state.
    rig.click("macroNewButton");
    rig.child<QComboBox>("macroAddStepTypeCombo")->setCurrentIndex(8);
    rig.click("macroAddStepButton");
    // The expected value is an invalid variant, which means the cell has no data at all rather
    // than an empty text.
    QCOMPARE(rig.steps()->index(0, 5).data(), QVariant());
}

void MacroRunControlsTest::statusAndClockLines()
{
    RunRig rig({delay(60000)});
    // Before the first run no step is current, which shows as step 0; the first step of a run is
    // step 1.
    QCOMPARE(rig.line("macroExecutionStatus"), QStringLiteral("Stopped / Step 0 / Stopped"));
    const QString zone = QString::fromUtf8(QDateTime::currentDateTime().timeZone().id());
    QVERIFY(rig.line("macroClockStatus").startsWith(QStringLiteral("Clock: ")));
    QVERIFY(rig.line("macroClockStatus").endsWith(QStringLiteral(" / Local clock / Time zone: ") + zone));
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    QCOMPARE(rig.line("macroExecutionStatus"), QStringLiteral("Waiting / Step 1 / Waiting"));
    rig.click("macroPauseButton");
    // The runner's detail text, where there is one, follows the state after a dash. The Waiting
    // line above has none.
    QCOMPARE(rig.line("macroExecutionStatus"),
             QString::fromUtf8("Paused / Step 1 / Paused — Paused by operator"));
    QVERIFY(rig.line("macroNextSchedule").startsWith(QStringLiteral("Next schedule: None / Wait remaining: ")));
    // Pausing keeps the remaining time instead of clearing it. Of the 60 s only moments have
    // passed, so a text such as "59.8 s" matches; anything below 50 s fails.
    QVERIFY(QRegularExpression(QStringLiteral("Wait remaining: (5\\d|60)\\.\\d s$")).match(rig.line("macroNextSchedule")).hasMatch());
    rig.click("macroStopButton");

    // Declared before the language manager, so it is still in place while the manager writes its
    // choice and is destroyed after it.
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages(qApp);
    QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
    rig.window->setLanguageManager(&languages);
    // A stopped run keeps the step it had reached, so the line says step 1 here and not step 0 as
    // before the run. The remaining wait does go back to 0.0 s.
    QCOMPARE(rig.line("macroExecutionStatus"), QString::fromUtf8("停止 / ステップ 1 / 停止"));
    QVERIFY(rig.line("macroClockStatus").startsWith(QString::fromUtf8("時計: ")));
    QVERIFY(rig.line("macroClockStatus").contains(QString::fromUtf8(" / ローカル時計 / タイムゾーン: ")));
    QVERIFY(rig.line("macroNextSchedule").startsWith(QString::fromUtf8("次の予定: なし / 残り待機: 0.0 s")));
}

// The runner pairs its languages; the interface shows one, part by part, and leaves alone a " / "
// that pairs nothing.
void MacroRunControlsTest::runnerTextsInOneLanguage_data()
{
    QTest::addColumn<QString>("paired");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("japanese");
    QTest::newRow("state") << QString::fromUtf8("停止 / Stopped") << QStringLiteral("Stopped") << QString::fromUtf8("停止");
    // The dash separates two pairs, and each is reduced on its own. Splitting the whole text at
    // the first " / " would mix the state with the detail.
    QTest::newRow("state and detail")
        << QString::fromUtf8("一時停止 / Paused — 操作による一時停止 / Paused by operator")
        << QStringLiteral("Paused — Paused by operator") << QString::fromUtf8("一時停止 — 操作による一時停止");
    // Line breaks separate pairs as well: the first line holds two pairs around a dash and the
    // second line a single one.
    QTest::newRow("issue lines") << QString::fromUtf8("エラー / Error — 有効なステップがありません / No enabled steps\n"
                                                      "項目がありません / Item missing")
                                 << QStringLiteral("Error — No enabled steps\nItem missing")
                                 << QString::fromUtf8("エラー — 有効なステップがありません\n項目がありません");
    QTest::newRow("a path is no pair") << QStringLiteral("Error — media / clips / intro.mov")
                                       << QStringLiteral("Error — media / clips / intro.mov")
                                       << QStringLiteral("Error — media / clips / intro.mov");
    // Both sides of the slash in the file name contain Japanese, so it is kept whole, while the
    // state in front of the dash is still reduced to one language.
    QTest::newRow("a Japanese file name stays") << QString::fromUtf8("完了 / Completed — 素材 / 本編.mov")
                                               << QString::fromUtf8("Completed — 素材 / 本編.mov")
                                               << QString::fromUtf8("完了 — 素材 / 本編.mov");
}

void MacroRunControlsTest::runnerTextsInOneLanguage()
{
    QFETCH(QString, paired);
    QFETCH(QString, english);
    QFETCH(QString, japanese);
    QCOMPARE(macroTextInLanguage(paired, false), english);
    QCOMPARE(macroTextInLanguage(paired, true), japanese);
}

void MacroRunControlsTest::nextScheduleLine()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first = now.addSecs(3600);
    const QDateTime second = now.addSecs(7200);
    // The disabled wait has the earliest time, 60 s from now, and must be ignored. Of the two
    // enabled waits the line shows the one that comes first in the list.
    RunRig rig({stepOf(MacroStepType::Note), waitUntil(now.addSecs(60), false), waitUntil(first), waitUntil(second)});
    QCOMPARE(rig.line("macroNextSchedule"),
             QStringLiteral("Next schedule: %1 / Wait remaining: 0.0 s").arg(formatMacroDateTime(first)));
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    // Position 2 is the first enabled wait: the note at 0 is done and the disabled wait at 1 is
    // skipped.
    QTRY_COMPARE(rig.runner->currentStepIndex(), 2);
    rig.refresh();
    // Just under 3600 s are left, for example 3599.7, so only the leading 3 is compared; the later
    // digits depend on how fast the test runs.
    QVERIFY(rig.line("macroNextSchedule").startsWith(QStringLiteral("Next schedule: %1 / Wait remaining: 3").arg(formatMacroDateTime(first))));
    rig.click("macroStopButton");

    // The first enabled wait decides even when its time is not set. The valid time of the second
    // step is not used in its place, so the line says None.
    RunRig invalid({waitUntil(QDateTime()), waitUntil(first)});
    QCOMPARE(invalid.line("macroNextSchedule"), QStringLiteral("Next schedule: None / Wait remaining: 0.0 s"));
}

void MacroRunControlsTest::logRewrittenOnlyOnChange()
{
    RunRig rig({stepOf(MacroStepType::Note)});
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Completed);
    QCOMPARE(rig.log()->toPlainText(), rig.runner->logLines().join(QLatin1Char('\n')));
    QTextCursor cursor = rig.log()->textCursor();
    // The character count includes the separator that ends the last block, so the last cursor
    // position is one less: a document with the text "abc" counts 4 and ends at position 3.
    QCOMPARE(cursor.position(), rig.log()->document()->characterCount() - 1);
    // A selection over the first five characters serves as the probe. Setting the text again would
    // drop it, so its survival shows that two refreshes with unchanged log lines left the widget
    // alone.
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    rig.log()->setTextCursor(cursor);
    rig.refresh();
    rig.refresh();
    QCOMPARE(rig.log()->textCursor().selectionStart(), 0);
    QCOMPARE(rig.log()->textCursor().selectionEnd(), 5);
    // The second run does change the log lines. The text is then replaced, which clears the
    // selection and puts the cursor back at the end.
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Completed);
    QVERIFY(!rig.log()->textCursor().hasSelection());
    QCOMPARE(rig.log()->textCursor().position(), rig.log()->document()->characterCount() - 1);
}

void MacroRunControlsTest::preflightReport()
{
    const QDateTime at = QDateTime::currentDateTime().addSecs(3600);
    // The disabled wait is already in the list order before the others but is not reported. The
    // remaining waits keep their row numbers, which gives steps 3 and 4 instead of 1 and 2.
    RunRig rig({stepOf(MacroStepType::Note), waitUntil(at.addSecs(-60), false), waitUntil(at), waitUntil(at.addSecs(60))});
    rig.click("macroPreflightButton");
    QCOMPARE(rig.message(), QStringLiteral("Preflight: no issues found."));
    const QString schedule = QStringLiteral("Step 3: %1\nStep 4: %2")
                                 .arg(formatMacroDateTime(at), formatMacroDateTime(at.addSecs(60)));
    // The runner has not logged anything yet, so the schedule is followed by nothing but the line
    // break that sets it apart from the log.
    QCOMPARE(rig.log()->toPlainText(), schedule + QLatin1Char('\n'));
    QCOMPARE(rig.runner->state(), MacroRunner::Stopped);
    rig.refresh();
    // A progress update must not wipe the schedule; it goes away when a run starts, after which
    // the widget holds the runner's lines alone.
    QVERIFY(rig.log()->toPlainText().startsWith(schedule));
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    QVERIFY(!rig.log()->toPlainText().contains(QStringLiteral("Step 3:")));
    QCOMPARE(rig.log()->toPlainText(), rig.runner->logLines().join(QLatin1Char('\n')));
    rig.click("macroStopButton");
}

void MacroRunControlsTest::preflightIssuesStopTheRun()
{
    // Two different problems: a time 60 s in the past, and a take step whose empty document id is
    // not that of this playlist.
    RunRig rig({waitUntil(QDateTime::currentDateTime().addSecs(-60)), stepOf(MacroStepType::Take)});
    rig.click("macroRunButton");
    // Clicking run does the preflight first and within the click, so the state can be checked at
    // once without waiting.
    QCOMPARE(rig.runner->state(), MacroRunner::Stopped);
    QCOMPARE(rig.message(), QStringLiteral("Preflight: 2 issues found. See the log below."));
    const QStringList lines = rig.log()->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QString::fromUtf8("#1: 時刻が未設定または過去です / Scheduled time is invalid or past"));
    // The log shows the runner's text with both languages, in whichever order the runner pairs
    // them; here the English comes first, in the line above the Japanese.
    QCOMPARE(lines.value(1), QString::fromUtf8("#2: Different playlist document / 別のプレイリスト文書を参照しています"));
}

void MacroRunControlsTest::closingDuringARun()
{
    RunRig rig({stepOf(MacroStepType::Note), delay(60000)});
    rig.window->show();
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Waiting);
    // Closing only hides the window. The runner goes on, and what it does meanwhile has to be
    // visible when the window is shown again.
    rig.window->close();
    QVERIFY(!rig.window->isVisible());
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    // Paused through the runner while the window is hidden, so the step state and the last log
    // line checked below stem from a change made out of sight.
    rig.runner->pause();
    rig.window->show();
    QCOMPARE(rig.steps()->index(1, 5).data().toString(), QStringLiteral("Paused"));
    QVERIFY(rig.log()->toPlainText().endsWith(rig.runner->logLines().last()));
    rig.click("macroStopButton");
}

// The include that follows brings in the moc output, which is needed because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_MAIN(MacroRunControlsTest)
#include "tst_macroruncontrols.moc"
