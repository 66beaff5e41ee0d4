/*
 * Drives a MacroRunner through whole runs with a hand-moved clock and a scripted playout, so the
 * time limits can be hit to the millisecond. A test builds a Rig, starts a macro, then moves the
 * clock and polls; a poll sends a step, finishes a timed wait or notices a clock fault. Playout
 * answers, operator actions and playlist changes reach the runner between polls and take effect at
 * once. Results are read from the state, the step index, the status text and the log lines, which
 * must match word for word in both languages.
 */
#include "macrorig.h"

#include "support/logcapture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace kelmar;

using macrorig::Rig;
using Answer = kelmar::test::ScriptedPlayout::Answer;
// These two enum types are columns of the answers() table; QTest stores column values in a
// QVariant, so both must be known to the meta-type system.
Q_DECLARE_METATYPE(MacroStepType)
Q_DECLARE_METATYPE(Answer)

namespace {
// Message texts the runner must write exactly. They go through fromUtf8 because the literals hold
// Japanese text. A log line ends with its message, so these also serve as suffixes to search for.
const QString kStarted = QString::fromUtf8("開始 / Started");
const QString kDispatch = QString::fromUtf8("実行 / Dispatch");
const QString kRequest = QString::fromUtf8("再生要求 / Playout request");
const QString kCompleted = QString::fromUtf8("ステップ完了 / Step completed");
const QString kMacroCompleted = QString::fromUtf8("マクロ完了 / Macro completed");
const QString kResumed = QString::fromUtf8("再開 / Resumed");
const QString kStopped = QString::fromUtf8("停止 / Stopped");
// A prefix, not a whole message: the reason follows straight after it, so the trailing space is
// part of the match.
const QString kFailed = QString::fromUtf8("失敗 / Failed: ");
const QString kPausedByOperator = QString::fromUtf8("操作による一時停止 / Paused by operator");
const QString kManual = QString::fromUtf8("手動操作を優先して一時停止 / Paused for manual operation");
const QString kClockChange = QString::fromUtf8("時計変更または長い中断を検出 / Clock change or long suspension detected");
const QString kReferenceChanged = QString::fromUtf8("参照項目が変更されました。再開前に確認してください / Referenced item changed");

// The log without its time stamps and macro name: "#n item=i request=r message".
QStringList shortLog(const MacroRunner &runner)
{
    QStringList lines;
    // Fields 0 and 1 are the time stamp and "[Show]", so the text from field 2 on is kept with its
    // own spaces intact. This works only while the macro name has no space in it.
    for (const QString &line : runner.logLines())
        lines << line.section(QLatin1Char(' '), 2);
    return lines;
}

// Counts by line ending. A dispatch line of a scheduled step carries " scheduled=..." after the
// message, so kDispatch does not count it.
int count(const QStringList &lines, const QString &suffix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(suffix); }));
}
} // namespace

// QTest runs the private slots as tests, feeding each from the slot of the same name plus _data
// where there is one. No state passes between tests or rows: each call builds a new Rig.
class MacroRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void timedTakeRun();
    void notesAndDisabledSteps();
    void waitUntilLateness_data();
    void waitUntilLateness();
    void timedTakeWindow_data();
    void timedTakeWindow();
    void delayKeepsItsRemainderOverAPause();
    void answers_data();
    void answers();
    void staleAnswerAndTimeOut();
    void clockChecks_data();
    void clockChecks();
    void manualIntervention_data();
    void manualIntervention();
    void offlineDuringDispatch();
    void documentResetAndDestruction();
    void referenceWatch_data();
    void referenceWatch();
    void manualWait();
    void resumePastSchedule_data();
    void resumePastSchedule();
    void guards();
};

// One run through a cue, a wait and a take, checked from every side: states, requests, runner log
// and application log. Ticks without an argument move the clock 25 ms, which gives the time stamps
// in the expected log.
void MacroRunnerTest::timedTakeRun()
{
    Rig rig;
    // Must exist before start(), since the first record is written there.
    kelmar::test::LogCapture capture;
    const QDateTime due = rig.clock.wall.addSecs(5);
    MacroStep take = rig.step(MacroStepType::Take, rig.items.video);
    take.requireReady = true;
    take.crossfade = true;
    take.crossfadeDurationMs = 1500;
    const MacroDefinition macro =
        Rig::macro({rig.step(MacroStepType::Cue, rig.items.video), rig.waitUntil(due), take});
    QList<MacroRunner::State> states;
    QObject context; // goes before what it writes into
    // Reading the state inside the slot shows that it is already the new one when the signal goes
    // out.
    QObject::connect(rig.runner.get(), &MacroRunner::stateChanged, &context,
                     [&] { states << rig.runner->state(); });

    QVERIFY(rig.runner->start(macro));
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    rig.tick(); // a pending request only waits
    // The answer completes the step by itself, without a poll: the completion is logged at .050,
    // the time of the tick before it. The following tick, at .075, sends the next step.
    rig.playout.answer(1, true);
    rig.tick();
    // The wait was sent at .075, so 4925 ms remain and 197 ticks of 25 ms land exactly on the due
    // time. The 6000 ms leave room, and the helper must stop as soon as the wait ends.
    rig.tickWhileWaiting(6000);
    QCOMPARE(rig.clock.wall, due); // reached on the tick at the time itself
    rig.tick();
    rig.playout.answer(2, true);
    rig.tick();

    QCOMPARE(rig.runner->state(), MacroRunner::Completed);
    // Each of the three steps gives a Waiting when sent and a Running when completed. The last
    // Running lasts until one more poll finds no step left and turns it into Completed.
    QCOMPARE(states, QList<MacroRunner::State>({MacroRunner::Running, MacroRunner::Waiting, MacroRunner::Running,
                                                 MacroRunner::Waiting, MacroRunner::Running, MacroRunner::Waiting,
                                                 MacroRunner::Running, MacroRunner::Completed}));
    const auto &requests = rig.playout.requests();
    QCOMPARE(requests.size(), 2);
    // The wait in between asks nothing of the playout, so the cue and the take are its only
    // requests and their ids follow on directly.
    QCOMPARE(requests[0].action, int(ControllerOperations::MacroCue));
    QCOMPARE(requests[0].requestId, 1ULL);
    QCOMPARE(requests[0].itemId, rig.items.video);
    QCOMPARE(requests[1].action, int(ControllerOperations::MacroTake));
    QCOMPARE(requests[1].requestId, 2ULL);
    QVERIFY(requests[1].requireReady && requests[1].crossfade);
    QCOMPARE(requests[1].crossfadeDurationMs, 1500);
    QCOMPARE(rig.playout.cancelCount(), 1); // on completion
    // Stopped or destroyed afterwards (the controller closing), it asks nothing more.
    rig.runner->stop();
    QCOMPARE(rig.playout.cancelCount(), 1);

    const QString item = QString::number(rig.items.video);
    // Numbers in the log are one-based. The request field is 0 until an id is known, so the
    // dispatch line of the cue has request=0 and the lines after it request=1. The closing line
    // has number 4, one past the three steps, and no item.
    QCOMPARE(rig.runner->logLines(),
             QStringList({
                 "2030-05-01T10:00:00.000Z [Show] #1 item=" + item + " request=0 " + kStarted,
                 "2030-05-01T10:00:00.025Z [Show] #1 item=" + item + " request=0 " + kDispatch,
                 "2030-05-01T10:00:00.025Z [Show] #1 item=" + item + " request=1 " + kRequest,
                 "2030-05-01T10:00:00.050Z [Show] #1 item=" + item + " request=1 " + kCompleted,
                 "2030-05-01T10:00:00.075Z [Show] #2 item=0 request=0 " + kDispatch
                     + " scheduled=2030-05-01T10:00:05.000Z",
                 "2030-05-01T10:00:05.000Z [Show] #2 item=0 request=0 " + kCompleted,
                 "2030-05-01T10:00:05.025Z [Show] #3 item=" + item + " request=0 " + kDispatch,
                 "2030-05-01T10:00:05.025Z [Show] #3 item=" + item + " request=2 " + kRequest,
                 "2030-05-01T10:00:05.025Z [Show] #3 item=" + item + " request=2 " + kCompleted,
                 "2030-05-01T10:00:05.050Z [Show] #4 item=0 request=0 " + kMacroCompleted,
             }));

    // One application log record per line: "MACRO <macro id> <step id> <line>".
    const QStringList records = capture.lines(QStringLiteral("MACRO "));
    QCOMPARE(records.size(), rig.runner->logLines().size());
    // Index of the step behind each of the first nine lines: four for the cue including the start
    // line, two for the wait, three for the take. The tenth line belongs to no step and is checked
    // separately below.
    const QList<int> stepOfLine = {0, 0, 0, 0, 1, 1, 2, 2, 2};
    for (int i = 0; i < stepOfLine.size(); ++i)
        QCOMPARE(records[i], QStringLiteral("MACRO %1 %2 %3")
                                 .arg(macro.id, macro.steps[stepOfLine[i]].id, rig.runner->logLines()[i]));
    // Past the last step the record names a fresh step id.
    const QStringList last = records.last().split(QLatin1Char(' '));
    QCOMPARE(last[1], macro.id);
    // 36 characters of hex digits and dashes is a UUID without braces. Splitting at spaces puts it
    // in field 2, after "MACRO" and the macro id.
    QVERIFY(QRegularExpression("^[0-9a-f-]{36}$").match(last[2]).hasMatch());
    for (const MacroStep &step : macro.steps)
        QVERIFY(last[2] != step.id);
}

// Disabled steps are passed over without a log line and without using up a poll, but they keep
// their place in the numbering.
void MacroRunnerTest::notesAndDisabledSteps()
{
    Rig rig;
    MacroStep off = rig.step(MacroStepType::Note);
    off.enabled = false;
    MacroStep offToo = off;
    // The copy would share its id with the first disabled step, so it takes one from a newly built
    // step.
    offToo.id = MacroStep().id;
    QVERIFY(rig.runner->start(
        Rig::macro({rig.step(MacroStepType::Note), off, rig.step(MacroStepType::Note), offToo})));
    // The first tick runs step 1, the second skips step 2 and runs step 3. A note completes within
    // its own dispatch, so the state stays Running throughout.
    rig.tick();
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Running);
    // This tick skips the disabled step 4, finds the end and completes. The closing line is
    // therefore #5, one past all four steps, disabled ones included.
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Completed);
    QCOMPARE(shortLog(*rig.runner), QStringList({
                                        "#1 item=0 request=0 " + kStarted,
                                        "#1 item=0 request=0 " + kDispatch,
                                        "#1 item=0 request=0 " + kCompleted,
                                        "#3 item=0 request=0 " + kDispatch,
                                        "#3 item=0 request=0 " + kCompleted,
                                        "#5 item=0 request=0 " + kMacroCompleted,
                                    }));
    QCOMPARE(rig.runner->statusText(), QString::fromUtf8("完了 / Completed"));
}

// A wait that is first polled after its time still counts up to and including 1000 ms late; beyond
// that the run fails instead of going on late.
void MacroRunnerTest::waitUntilLateness_data()
{
    QTest::addColumn<qint64>("latenessMs");
    QTest::addColumn<bool>("completes");
    QTest::newRow("on time") << qint64(0) << true;
    QTest::newRow("1000 ms late") << qint64(1000) << true;
    QTest::newRow("1001 ms late") << qint64(1001) << false;
}

void MacroRunnerTest::waitUntilLateness()
{
    QFETCH(qint64, latenessMs);
    QFETCH(bool, completes);
    Rig rig;
    QVERIFY(rig.runner->start(Rig::macro({rig.waitUntil(rig.clock.wall.addMSecs(2000))})));
    rig.tick(); // +25: dispatched
    // The way to the due time is split in two because one jump would trip the clock check: 1975 +
    // 1001 = 2976 ms between polls is over the 2000 ms allowed there.
    rig.tick(1000);
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    // 25 + 1000 + 975 = 2000, the due time, so latenessMs is exactly how late this poll is. The
    // longest jump here is 1976 ms, still under the stall limit.
    rig.tick(975 + latenessMs); // the first poll at or past the time
    if (completes) {
        QCOMPARE(rig.runner->state(), MacroRunner::Running);
        // The index has moved past the only step while the state is still Running; completion
        // would take another poll.
        QCOMPARE(rig.runner->currentStepIndex(), 1);
    } else {
        QCOMPARE(rig.runner->state(), MacroRunner::Error);
        QCOMPARE(rig.runner->statusText(),
                 QString::fromUtf8("エラー / Error — 指定時刻に間に合いませんでした / Scheduled time missed"));
    }
}

// A scheduled take is accepted from its time up to 1000 ms after it, both ends included. Coming 1
// ms early is an error too: the take does not wait for its time by itself.
void MacroRunnerTest::timedTakeWindow_data()
{
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<bool>("sent");
    QTest::newRow("1 ms early") << qint64(-1) << false;
    QTest::newRow("at the time") << qint64(0) << true;
    QTest::newRow("1000 ms after") << qint64(1000) << true;
    QTest::newRow("1001 ms after") << qint64(1001) << false;
}

void MacroRunnerTest::timedTakeWindow()
{
    QFETCH(qint64, offsetMs);
    QFETCH(bool, sent);
    Rig rig;
    MacroStep take = rig.step(MacroStepType::Take, rig.items.video);
    take.requireReady = true;
    take.scheduledAt = rig.clock.wall.addMSecs(500); // no wait-until before it: due at its own time
    QVERIFY(rig.runner->start(Rig::macro({take})));
    // The first tick sends the take at once, so its size alone sets the moment: 499, 500, 1500 or
    // 1501 ms after the start against a due time of 500.
    rig.tick(500 + offsetMs);
    // Outside the window the run must fail before anything reaches the playout.
    QCOMPARE(rig.playout.requests().size(), sent ? 1 : 0);
    if (sent) {
        QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
        QVERIFY(shortLog(*rig.runner).contains("#1 item=" + QString::number(rig.items.video) + " request=0 "
                                               + kDispatch + " scheduled=2030-05-01T10:00:00.500Z"));
    } else {
        QCOMPARE(rig.runner->state(), MacroRunner::Error);
        QCOMPARE(rig.runner->statusText(),
                 QString::fromUtf8("エラー / Error — 時刻送出の期限外です / Outside scheduled TAKE time"));
    }
}

// A pause freezes what is left of a delay, and resuming continues from there instead of starting
// the delay again or counting the paused time.
void MacroRunnerTest::delayKeepsItsRemainderOverAPause()
{
    Rig rig;
    const MacroStep delay = rig.delay(5000);
    QVERIFY(rig.runner->start(Rig::macro({delay})));
    rig.tick(); // dispatched: the delay runs from here
    // Four steps of 500 ms use up 2000 of the 5000 ms. The 25 ms of the first tick do not count,
    // as they passed before the dispatch.
    for (int i = 0; i < 4; ++i)
        rig.tick(500);
    QCOMPARE(rig.runner->remainingWaitMs(), 3000);
    rig.runner->pause();
    QCOMPARE(rig.runner->state(), MacroRunner::Paused);
    QCOMPARE(rig.runner->statusText(), QString::fromUtf8("一時停止 / Paused — ") + kPausedByOperator);
    // Only the clock moves here. The remainder must not follow it while the run is paused.
    rig.clock.advance(10000);
    QCOMPARE(rig.runner->remainingWaitMs(), 3000);
    rig.runner->resume();
    // Resuming goes straight back to Waiting without a poll, because the step is already under
    // way.
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    rig.tick(1000);
    rig.tick(1000);
    // 1000 + 1000 + 999 = 2999 of the remaining 3000 ms, so 1 ms is left and the next tick of 1 ms
    // ends the delay.
    rig.tick(999);
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    QCOMPARE(rig.runner->remainingWaitMs(), 1);
    rig.tick(1);
    QCOMPARE(rig.runner->state(), MacroRunner::Running);
    const QStringList log = shortLog(*rig.runner);
    QCOMPARE(count(log, kDispatch), 1); // the wait was kept, not sent again
    // The first two lines, start and dispatch, are left out.
    QCOMPARE(log.mid(2), QStringList({"#1 item=0 request=0 " + kPausedByOperator, "#1 item=0 request=0 " + kResumed,
                                      "#1 item=0 request=0 " + kCompleted}));
}

// Ways a step can be settled: by an answer after the request call has returned, by one given while
// the call is still running, by a refusal, or, for a runtime setting, by the call alone.
void MacroRunnerTest::answers_data()
{
    QTest::addColumn<MacroStepType>("type");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("later"); // 0 none, 1 success, -1 failure, answered after the dispatch
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("detail");
    const QString rejected = QString::fromUtf8("再生操作が拒否されました / Playout request rejected");
    // Each failing row gives the exact reason expected in both the log and the status. "Deck
    // busy." is handed in by the test itself, so it shows that the text of an answer is passed
    // through unchanged.
    QTest::newRow("cue answered later") << MacroStepType::Cue << Answer::Later << 1 << true << QString();
    QTest::newRow("cue failed later") << MacroStepType::Cue << Answer::Later << -1 << false << "Deck busy.";
    QTest::newRow("cue answered inside") << MacroStepType::Cue << Answer::InsideSuccess << 0 << true << QString();
    QTest::newRow("cue failed inside") << MacroStepType::Cue << Answer::InsideFailure << 0 << false
                                       << "Preparation failed.";
    QTest::newRow("cue refused") << MacroStepType::Cue << Answer::Refuse << 0 << false << rejected;
    QTest::newRow("transport answered inside") << MacroStepType::Transport << Answer::InsideSuccess << 0 << true
                                               << QString();
    QTest::newRow("transport refused") << MacroStepType::Transport << Answer::Refuse << 0 << false << rejected;
    // No later answer is given here: an accepted setting completes its step at once.
    QTest::newRow("runtime setting") << MacroStepType::RuntimeSetting << Answer::Later << 0 << true << QString();
    QTest::newRow("runtime setting refused")
        << MacroStepType::RuntimeSetting << Answer::Refuse << 0 << false
        << QString::fromUtf8("設定・操作が拒否されました / Setting or operation rejected");
}

void MacroRunnerTest::answers()
{
    QFETCH(MacroStepType, type);
    QFETCH(Answer, answer);
    QFETCH(int, later);
    QFETCH(bool, completes);
    QFETCH(QString, detail);
    Rig rig;
    // Only the cue needs a target; the other two types run with item id 0.
    MacroStep step = rig.step(type, type == MacroStepType::Cue ? rig.items.video : 0);
    if (type == MacroStepType::Transport)
        step.operation = QStringLiteral("offAir");
    if (type == MacroStepType::RuntimeSetting) {
        step.operation = QStringLiteral("masterVolume");
        step.value = -60;
        // Settings are accepted or refused by this separate switch, so for them the answer column
        // matters only as Refuse or not.
        rig.playout.setRuntimeSettingAccepted(answer != Answer::Refuse);
    }
    rig.playout.setAnswer(answer);
    // The single tick below sends only the first step. The note shows where the run stands
    // afterwards: index 1 on success, while a failure stays at index 0.
    QVERIFY(rig.runner->start(Rig::macro({step, rig.step(MacroStepType::Note)})));
    rig.tick();
    if (later != 0)
        rig.playout.answer(1, later > 0, detail);

    const QStringList log = shortLog(*rig.runner);
    QCOMPARE(count(log, kCompleted), completes ? 1 : 0);
    // On success detail is empty, so the search is for the bare failure prefix, and it must not be
    // found.
    QCOMPARE(count(log, kFailed + detail), completes ? 0 : 1);
    QCOMPARE(rig.runner->state(), completes ? MacroRunner::Running : MacroRunner::Error);
    QCOMPARE(rig.runner->currentStepIndex(), completes ? 1 : 0);
    if (!completes)
        QCOMPARE(rig.runner->statusText(), QString::fromUtf8("エラー / Error — ") + detail);
    if (type == MacroStepType::Transport)
        QCOMPARE(rig.playout.requests().value(0).operation, QStringLiteral("offAir"));
    // The value is recorded as a double even though the step was given an integer. The list has
    // the same single entry when the setting is refused, since the attempt is made either way.
    if (type == MacroStepType::RuntimeSetting)
        QCOMPARE(rig.playout.runtimeSettings(), (QList<QPair<QString, double>>{{"masterVolume", -60.0}}));
    // A setting has no request id; only the failure cancels the reservation.
    QCOMPARE(rig.playout.cancelCount(), completes ? 0 : 1);
}

// Answers are matched by request id, so one that belongs to a dropped request must never complete
// a step, even when the same step has been sent again.
void MacroRunnerTest::staleAnswerAndTimeOut()
{
    Rig rig;
    QVERIFY(rig.runner->start(Rig::macro({rig.step(MacroStepType::Cue, rig.items.video)})));
    rig.tick();
    QCOMPARE(rig.playout.lastRequestId(), 1ULL);
    // Ten seconds of the time-out are used up before the pause, in steps short enough for the
    // clock check.
    for (int i = 0; i < 10; ++i)
        rig.tick(1000);
    rig.runner->pause();
    rig.playout.answer(1, true); // paused: ignored
    rig.clock.advance(60000);    // the time-out does not run while paused
    rig.runner->resume();
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    rig.playout.answer(1, true); // from before the pause: ignored
    QCOMPARE(rig.runner->currentStepIndex(), 0);
    // This poll puts the step's request to the playout a second time, under a new id.
    rig.tick();
    QCOMPARE(rig.playout.requests().size(), 2);
    QCOMPARE(rig.playout.lastRequestId(), 3ULL); // the cancel on pause used up 2
    // Id 1 is still dead while request 3 is pending.
    rig.playout.answer(1, true);
    QCOMPARE(rig.runner->currentStepIndex(), 0);
    // The new request gets its full time: 29 x 1000 + 999 = 29999 ms still waits, and 1 ms more
    // fails at 30000. The ten seconds before the pause and the 60 during it are not charged to it.
    for (int i = 0; i < 29; ++i)
        rig.tick(1000);
    rig.tick(999);
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    rig.tick(1);
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("エラー / Error — 準備・操作のタイムアウト / Operation timed out"));
    rig.playout.answer(3, true); // too late
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
}

// Between two polls the wall clock and the monotonic clock may differ by up to 1000 ms in either
// direction, and at most 2000 ms may pass. A monotonic step backwards or a new UTC offset pauses
// at once.
void MacroRunnerTest::clockChecks_data()
{
    QTest::addColumn<qint64>("wallStepMs");
    QTest::addColumn<qint64>("monotonicStepMs");
    QTest::addColumn<bool>("zoneChange");
    QTest::addColumn<bool>("pauses");
    QTest::newRow("in step") << qint64(25) << qint64(25) << false << false;
    QTest::newRow("wall 1000 ms ahead") << qint64(1025) << qint64(25) << false << false;
    QTest::newRow("wall 1001 ms ahead") << qint64(1026) << qint64(25) << false << true;
    // The difference counts, not the wall step itself: -976 - 25 = -1001 ms.
    QTest::newRow("wall 1001 ms back") << qint64(-976) << qint64(25) << false << true;
    QTest::newRow("2000 ms stall") << qint64(2000) << qint64(2000) << false << false;
    QTest::newRow("2001 ms stall") << qint64(2001) << qint64(2001) << false << true;
    // Both clocks go back together, so their difference is 0 and only the sign of the monotonic
    // step gives it away.
    QTest::newRow("monotonic backwards") << qint64(-5) << qint64(-5) << false << true;
    QTest::newRow("time zone change") << qint64(25) << qint64(25) << true << true;
}

void MacroRunnerTest::clockChecks()
{
    QFETCH(qint64, wallStepMs);
    QFETCH(qint64, monotonicStepMs);
    QFETCH(bool, zoneChange);
    QFETCH(bool, pauses);
    Rig rig;
    // Long enough that the delay cannot end in any row, so leaving Waiting can only come from the
    // clock check.
    const MacroStep delay = rig.delay(60000);
    QVERIFY(rig.runner->start(Rig::macro({delay})));
    rig.tick();
    // The two clocks are moved by hand and poll() is called directly, because they have to move by
    // different amounts here.
    rig.clock.wall = rig.clock.wall.addMSecs(wallStepMs);
    if (zoneChange)
        rig.clock.wall = rig.clock.wall.toOffsetFromUtc(9 * 3600);
    rig.clock.elapsed += monotonicStepMs;
    rig.runner->poll();
    QCOMPARE(rig.runner->state(), pauses ? MacroRunner::Paused : MacroRunner::Waiting);
    if (!pauses)
        return;
    QCOMPARE(rig.runner->statusText(), QString::fromUtf8("一時停止 / Paused — ") + kClockChange);
    // Resume takes the new clock as its baseline.
    rig.runner->resume();
    // If the old baseline were still in use, this poll would find the same jump again and pause
    // once more.
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
}

// Both the action and its source decide: the same take pauses the run from the keyboard but not
// when a macro sends it. Editing playback and cancelling macro requests leave the run alone
// although an operator is the source.
void MacroRunnerTest::manualIntervention_data()
{
    QTest::addColumn<ControllerOperations::Action>("action");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("pauses");
    QTest::newRow("take from the keyboard") << ControllerOperations::TakeSelectedOnAir << QByteArray("Keyboard") << true;
    QTest::newRow("take from a macro") << ControllerOperations::TakeSelectedOnAir << QByteArray("Macro") << false;
    QTest::newRow("master volume from MIDI") << ControllerOperations::SetMasterVolume << QByteArray("MIDI") << true;
    QTest::newRow("FTB from the panel") << ControllerOperations::ToggleFtb << QByteArray("UI") << true;
    QTest::newRow("EDIT play") << ControllerOperations::EditPlay << QByteArray("Keyboard") << false;
    QTest::newRow("cancel macro requests") << ControllerOperations::CancelMacroRequests << QByteArray("UI") << false;
}

void MacroRunnerTest::manualIntervention()
{
    QFETCH(ControllerOperations::Action, action);
    QFETCH(QByteArray, source);
    QFETCH(bool, pauses);
    Rig rig;
    QObject owner;
    // Empty handlers are enough: the operation only has to count as Invoked for the runner to
    // react to it.
    for (const auto bound : {ControllerOperations::TakeSelectedOnAir, ControllerOperations::SetMasterVolume,
                             ControllerOperations::ToggleFtb, ControllerOperations::EditPlay})
        rig.operations.bind(bound, &owner, [] {});
    const MacroStep delay = rig.delay(60000);
    QVERIFY(rig.runner->start(Rig::macro({delay})));
    rig.tick();
    QCOMPARE(rig.operations.invokeWithSource(source.constData(), action).status, ControllerOperations::Invoked);
    QCOMPARE(rig.runner->state(), pauses ? MacroRunner::Paused : MacroRunner::Waiting);
    if (pauses)
        QCOMPARE(rig.runner->statusText(), QString::fromUtf8("一時停止 / Paused — ") + kManual);
}

// While a macro runs, the runner watches the items its steps target, the GOTO targets in those
// items' settings, and the GOTO targets that patches in steps still to come will set.
void MacroRunnerTest::referenceWatch_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // empty: the macro keeps running
    const QString replaced = QString::fromUtf8("Referenced media was replaced / 参照素材が置換されました");
    QTest::newRow("display name") << "name" << QString();
    QTest::newRow("item the macro does not use") << "unused" << QString();
    QTest::newRow("target settings") << "target" << kReferenceChanged;
    QTest::newRow("target removed") << "removed" << kReferenceChanged;
    QTest::newRow("target replaced") << "replaced" << replaced;
    QTest::newRow("GOTO target of a target") << "goto" << kReferenceChanged;
    QTest::newRow("GOTO target named by a later patch") << "patchGoto" << kReferenceChanged;
}

void MacroRunnerTest::referenceWatch()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    Rig rig;
    PlaylistModel &model = *rig.model;
    // Returns a copy, so later changes to the model do not alter it. The item must exist, as the
    // pointer is not checked.
    const auto settingsOf = [&](quint64 id) { return model.item(id)->settings; };
    PlaylistItemSettings withGoto = settingsOf(rig.items.video);
    withGoto.endMode = PlaylistEndMode::Goto;
    withGoto.gotoTargetItemId = rig.items.second;
    // Set before start(), so the link from video to second is part of what the macro refers to
    // from the beginning.
    QVERIFY(model.setItemSettings(rig.items.video, withGoto));
    const MacroStep delay = rig.delay(60000);
    // The item id is written as a string because a JSON number is a double and cannot hold every
    // 64-bit id exactly.
    const QJsonObject laterPatch{{"endMode", "goto"}, {"gotoTargetItemId", QString::number(rig.items.timed)}};
    QVERIFY(rig.runner->start(Rig::macro({rig.itemSettings(rig.items.video, {{"nominalVolumeTenthsDb", -60}}),
                                           delay, rig.itemSettings(rig.items.bgm, laterPatch)})));
    rig.tick();
    // The macro's own change of its target is no intervention.
    QCOMPARE(settingsOf(rig.items.video).nominalVolumeTenthsDb, -60);
    QCOMPARE(rig.runner->state(), MacroRunner::Running);
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);

    // Default settings apart from the fade. They serve for items whose other settings do not
    // matter here.
    PlaylistItemSettings faded;
    faded.fadeIn.enabled = true;
    if (change == "name") {
        QVERIFY(model.setItemDisplayName(rig.items.video, QStringLiteral("Renamed")));
    } else if (change == "unused") {
        QVERIFY(model.setItemSettings(rig.items.unknownMedia, faded));
    } else if (change == "target") {
        // Starts from the current settings so that the fade is the only difference and the GOTO
        // link stays in place.
        PlaylistItemSettings s = settingsOf(rig.items.video);
        s.fadeIn.enabled = true;
        QVERIFY(model.setItemSettings(rig.items.video, s));
    } else if (change == "removed") {
        QVERIFY(model.removeItem(rig.items.video));
    } else if (change == "replaced") {
        PlaylistItemDraft draft;
        // The same file is used again: a replacement pauses the run even when the path does not
        // change, and with a reason of its own.
        draft.filePath = model.item(rig.items.video)->filePath;
        draft.mediaType = PlaylistMediaType::Video;
        QVERIFY(!model.replaceItem(rig.items.video, {draft}).isEmpty());
    } else if (change == "goto") {
        QVERIFY(model.setItemSettings(rig.items.second, faded));
    } else if (change == "patchGoto") {
        QVERIFY(model.setItemSettings(rig.items.timed, faded));
    }
    // No poll comes in between, so the pause must follow from the model's change itself.
    QCOMPARE(rig.runner->state(), reason.isEmpty() ? MacroRunner::Waiting : MacroRunner::Paused);
    if (!reason.isEmpty())
        QCOMPARE(rig.runner->statusText(), QString::fromUtf8("一時停止 / Paused — ") + reason);
}

// The target goes offline while the runner is still inside its own request call. The pause set in
// that moment must hold when the call returns, and not be overwritten by Waiting.
void MacroRunnerTest::offlineDuringDispatch()
{
    Rig rig;
    rig.playout.setDuringRequest([&](const auto &) { rig.model->markMediaOffline(rig.items.video); });
    QVERIFY(rig.runner->start(Rig::macro({rig.step(MacroStepType::Cue, rig.items.video)})));
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Paused);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("一時停止 / Paused — Referenced media is offline / 参照素材がオフラインです"));
    // The pause dropped the request; resuming checks the target again.
    rig.runner->resume();
    // The check happens within resume(), so the run fails without another tick.
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("エラー / Error — Target is offline or importing / 対象がオフラインまたは読込中です"));
}

// Losing the playlist ends a run in two different ways: importing a document is an error, while
// destroying the model stops the run.
void MacroRunnerTest::documentResetAndDestruction()
{
    Rig rig;
    const MacroStep delay = rig.delay(60000);
    const MacroDefinition macro = Rig::macro({delay});
    QVERIFY(rig.runner->start(macro));
    rig.tick();
    rig.model->clearOnAirItem(); // a document is imported only with playback released
    rig.model->setItemSettingsLocked(rig.items.locked, false);
    rig.model->removeItem(rig.items.importing);
    QString error;
    // The model gets its own document back. Even with equal content, an import ends the run.
    QVERIFY2(rig.model->importDocument(rig.model->document(), &error), qPrintable(error));
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("エラー / Error — Playlist document changed / プレイリスト文書が変更されました"));

    // A run that ended in Error can be started again without calling stop() first.
    QVERIFY(rig.runner->start(macro));
    rig.tick();
    rig.model.reset();
    QCOMPARE(rig.runner->state(), MacroRunner::Stopped);
    QVERIFY(rig.runner->logLines().last().endsWith(kStopped));
    // The runner outlives the model, so a lookup has to report the missing playlist instead of
    // reaching into it.
    QVERIFY(!rig.runner->resolveTarget(MacroStep(), &error, false));
    QCOMPARE(error, QString::fromUtf8("Playlist unavailable / プレイリストを利用できません"));
}

void MacroRunnerTest::manualWait()
{
    Rig rig;
    QVERIFY(rig.runner->start(Rig::macro({rig.step(MacroStepType::ManualWait), rig.step(MacroStepType::Note)})));
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Paused);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("一時停止 / Paused — 再開ボタンで次へ / Press Resume to continue"));
    rig.tick(); // paused: the poll does nothing
    // Resuming is what completes a manual wait: the step is closed first and the run moves on, so
    // the Resumed line already carries #2.
    rig.runner->resume();
    QCOMPARE(rig.runner->state(), MacroRunner::Running);
    QCOMPARE(rig.runner->currentStepIndex(), 1);
    QCOMPARE(shortLog(*rig.runner).mid(3),
             QStringList({"#1 item=0 request=0 " + kCompleted, "#2 item=0 request=0 " + kResumed}));
}

void MacroRunnerTest::resumePastSchedule_data()
{
    QTest::addColumn<bool>("pausedInTheWait");
    QTest::newRow("the wait-until step itself") << true;
    QTest::newRow("a later wait-until step") << false;
}

void MacroRunnerTest::resumePastSchedule()
{
    QFETCH(bool, pausedInTheWait);
    Rig rig;
    const QDateTime at = rig.clock.wall.addSecs(10);
    // Due 10 s after the start, while the pause below lasts 20 s, so the time has passed by the
    // time of resuming.
    QList<MacroStep> steps = {rig.waitUntil(at)};
    if (!pausedInTheWait)
        steps.prepend(rig.step(MacroStepType::ManualWait));
    QVERIFY(rig.runner->start(Rig::macro(steps)));
    rig.tick();
    rig.runner->pause(); // ignored when the manual wait paused already
    QCOMPARE(rig.runner->state(), MacroRunner::Paused);
    rig.clock.advance(20000);
    // The steps ahead are checked as well: with the manual wait in front, the run fails here
    // although the expired step has not been reached. The manual wait is not completed either, so
    // the index is 0 in both rows.
    rig.runner->resume();
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
    QCOMPARE(rig.runner->statusText(),
             QString::fromUtf8("エラー / Error — 予約時刻を過ぎました。日時を設定し直してください / Reschedule expired cue"));
    QCOMPARE(rig.runner->currentStepIndex(), 0); // the run's place survives the failure
}

// Calls made in the wrong state: stopping a finished run, starting an invalid macro, starting over
// a running one, and editing an item while a macro runs. A refused call must leave the log, the
// current macro and the item as they were.
void MacroRunnerTest::guards()
{
    Rig rig;
    const MacroDefinition notes = Rig::macro({rig.step(MacroStepType::Note)});
    QVERIFY(rig.runner->start(notes));
    rig.tick();
    rig.tick();
    QCOMPARE(rig.runner->state(), MacroRunner::Completed);
    const QStringList completedLog = rig.runner->logLines();
    rig.runner->stop();
    QCOMPARE(rig.runner->state(), MacroRunner::Stopped);
    QCOMPARE(rig.runner->logLines(), completedLog); // nothing was running

    // A failed start reports its issues through the status and keeps the last log.
    QVERIFY(!rig.runner->start(Rig::macro({rig.waitUntil(QDateTime())})));
    QCOMPARE(rig.runner->state(), MacroRunner::Error);
    QCOMPARE(rig.runner->statusText(), QString::fromUtf8("エラー / Error — #1: 時刻が未設定または過去です / "
                                                         "Scheduled time is invalid or past"));
    QCOMPARE(rig.runner->logLines(), completedLog);

    const MacroStep delay = rig.delay(60000);
    const MacroDefinition waiting = Rig::macro({delay});
    QVERIFY(rig.runner->start(waiting));
    rig.tick();
    // Refused without touching the run: the current macro and its Waiting state stay, unlike the
    // failed start above, which leaves Error.
    QVERIFY(!rig.runner->start(notes));
    QCOMPARE(rig.runner->currentMacro().id, waiting.id);
    QCOMPARE(rig.runner->state(), MacroRunner::Waiting);
    QString error;
    QVERIFY(!rig.runner->applyItemSettings(rig.items.video, {{"nominalVolumeTenthsDb", -60}}, &error));
    QCOMPARE(error, QString::fromUtf8("マクロを停止してから適用してください / Stop macro before editing"));
    QCOMPARE(rig.model->item(rig.items.video)->settings.nominalVolumeTenthsDb, 0);
    rig.runner->stop();
    QVERIFY(rig.runner->logLines().last().endsWith(kStopped));

    // Stopped, the editor's patch goes through the dispatcher under its own source word.
    QStringList sources;
    // Declared after the list, so it is destroyed first and the connection is gone before the list
    // is.
    QObject context;
    QObject::connect(&rig.operations, &ControllerOperations::operationAboutToExecute, &context,
                     [&](ControllerOperations::Action action, const QVariantList &, const QString &source) {
                         if (action == ControllerOperations::MacroItemSettings)
                             sources << source;
                     });
    QVERIFY(rig.runner->applyItemSettings(rig.items.video, {{"nominalVolumeTenthsDb", -60}}, &error));
    QCOMPARE(rig.model->item(rig.items.video)->settings.nominalVolumeTenthsDb, -60);
    QCOMPARE(sources, QStringList({"MacroEditor"}));
    QVERIFY(!rig.runner->applyItemSettings(rig.items.locked, {{"nominalVolumeTenthsDb", -60}}, &error));
    QCOMPARE(error, QString::fromUtf8("Item settings are locked / 項目設定がロックされています"));
    // Still 1: the locked item was turned down before the operation reached the dispatcher.
    QCOMPARE(sources.size(), 1);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(MacroRunnerTest)
#include "tst_macrorunner.moc"
