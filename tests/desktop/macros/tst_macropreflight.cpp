/*
 * Checks what the macro runner reports about a macro before running it. Each table row supplies a
 * function that builds steps from a fresh Rig, and the messages expected for them. The same macro
 * then goes through resolveTarget for its last step, preflight for the whole list, and start,
 * which must agree with preflight. A separate test asks scheduledTakeTime directly which time a
 * take is bound to. The rig's injected clock decides what counts as past, so results don't depend
 * on the real time.
 */
#include "macrorig.h"

#include <QTest>

#include <functional>

using namespace kelmar;

using macrorig::Rig;
using Build = std::function<QList<MacroStep>(const Rig &)>;
// Lets QTest keep the builder in a table column and QFETCH read it back. It has to stand at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(Build)

namespace {
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

MacroStep disabled(MacroStep step)
{
    step.enabled = false;
    return step;
}

// Marks a take as one that must be ready at its time; in the rows below only such a take is bound
// to a preceding wait-until.
MacroStep ready(MacroStep take)
{
    take.requireReady = true;
    return take;
}

// Uses the same day and UTC as the rig's clock, so only the time of day decides what is past.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2030, 5, 1), QTime(hour, minute), Qt::UTC);
}

// The patches carry item ids as decimal strings; a JSON number, being a double, could not hold
// every quint64 exactly.
QString id(quint64 itemId)
{
    return QString::number(itemId);
}
} // namespace

class MacroPreflightTest : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void scheduledTakeTime();
};

// One row per message the checks give, and the cases where the order of steps decides.
// "resolved" is what resolveTarget with the settings checks says of the last step.
void MacroPreflightTest::checks_data()
{
    // The order and types of these columns must match what the row lambda streams in and what
    // checks() fetches.
    QTest::addColumn<Build>("build");
    QTest::addColumn<bool>("modelGone");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QStringList>("issues");
    using T = MacroStepType;
    // Stores a builder instead of finished steps, because item and document ids exist only once
    // checks() has made its Rig.
    const auto row = [](const char *name, Build build, const QString &resolved, const QStringList &issues,
                        bool modelGone = false) {
        QTest::newRow(name) << build << modelGone << resolved << issues;
    };
    const QString unavailable = u("Playlist unavailable / プレイリストを利用できません");
    const QString otherDocument = u("Different playlist document / 別のプレイリスト文書を参照しています");
    const QString missing = u("Missing target item / 対象項目がありません");
    const QString offline = u("Target is offline or importing / 対象がオフラインまたは読込中です");
    const QString unsupported = u("Unsupported source / この素材形式はマクロ未対応です");
    const QString notStandard = u("Select a standard video, audio or still item / 通常の動画・音声・静止画を選択してください");
    const QString locked = u("Item settings are locked / 項目設定がロックされています");
    const QString pastWait = u("#1: 時刻が未設定または過去です / Scheduled time is invalid or past");

    row("model gone", [](const Rig &r) { return QList{r.step(T::Note)}; }, unavailable, {"#1: " + unavailable},
        true);
    // The item id is valid here, so the foreign document id alone causes the refusal.
    row("another document", [](const Rig &r) {
        MacroStep cue = r.step(T::Cue, r.items.video);
        cue.documentId = u("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
        return QList{cue};
    }, otherDocument, {"#1: " + otherDocument});
    row("no document", [](const Rig &r) {
        MacroStep cue = r.step(T::Cue, r.items.video);
        cue.documentId.clear();
        return QList{cue};
    }, otherDocument, {"#1: " + otherDocument});
    row("missing item", [](const Rig &r) { return QList{r.step(T::Take, 999)}; }, missing, {"#1: " + missing});
    row("offline", [](const Rig &r) { return QList{r.step(T::Cue, r.items.offline)}; }, offline,
        {"#1: " + offline});
    // The empty patch changes nothing, which leaves the state of the target as the only possible
    // complaint.
    row("importing", [](const Rig &r) { return QList{r.itemSettings(r.items.importing, {})}; }, offline,
        {"#1: " + offline});
    row("camera", [](const Rig &r) { return QList{r.step(T::Cue, r.items.camera)}; }, unsupported,
        {"#1: " + unsupported});
    row("cue of a BGM item", [](const Rig &r) { return QList{r.step(T::Cue, r.items.bgm)}; }, notStandard,
        {"#1: " + notStandard});
    // The same item that a cue refuses is accepted for settings: the standard-playlist rule does
    // not apply to this step type.
    row("settings of a BGM item", [](const Rig &r) { return QList{r.itemSettings(r.items.bgm, {})}; }, QString(),
        {});
    row("take of unknown media", [](const Rig &r) { return QList{r.step(T::Take, r.items.unknownMedia)}; },
        notStandard, {"#1: " + notStandard});
    row("settings locked", [](const Rig &r) { return QList{r.itemSettings(r.items.locked, {})}; }, locked,
        {"#1: " + locked});
    // resolveTarget and preflight word this refusal differently, so the two expected texts are
    // separate literals. The same holds for the next two rows.
    row("points locked ON AIR", [](const Rig &r) {
        return QList{r.itemSettings(r.items.onAir, {{"inPointMs", 500}})};
    }, u("In/Out are locked during playout / 送出中のIn/Outは変更できません"),
        {u("#1: 送出中のIn/Outは変更できません / In/Out are locked")});
    row("GOTO target missing", [](const Rig &r) {
        return QList{r.itemSettings(r.items.video, {{"gotoTargetItemId", "999"}})};
    }, u("GOTO target is missing / GOTO先がありません"), {u("#1: GOTO先がありません / GOTO target missing")});
    row("beyond the media duration", [](const Rig &r) {
        return QList{r.itemSettings(r.items.timed, {{"inPointMs", 20000}})};
    }, u("In/Out exceeds the known media duration / In/Outが素材尺を超えています"),
        {u("#1: In/Outが素材尺を超えています / In/Out exceeds the known media duration")});
    // The refusal is listed twice: once with the macro name that Rig::macro sets and the step
    // number, and once in the short "#1" form.
    row("patch refused", [](const Rig &r) { return QList{r.itemSettings(r.items.video, {{"bogus", 1}})}; },
        "Unknown item setting: bogus.",
        {"Macro Show, step 1: Unknown item setting: bogus.", "#1: Unknown item setting: bogus."});
    // resolveTarget judges the second step against the model, where no GOTO target is set, and
    // refuses it. preflight carries the first patch's target forward and finds no issue.
    row("second patch judged after the first", [](const Rig &r) {
        return QList{r.itemSettings(r.items.video, {{"endMode", "goto"}, {"gotoTargetItemId", id(r.items.second)}}),
                     r.itemSettings(r.items.video, {{"endMode", "goto"}})};
    }, "GOTO requires a target item.", {});
    // The first patch is refused for target 999, so its target is not carried forward and the
    // second step fails too.
    row("failed patch leaves the projection", [](const Rig &r) {
        return QList{r.itemSettings(r.items.video, {{"endMode", "goto"}, {"gotoTargetItemId", "999"}}),
                     r.itemSettings(r.items.video, {{"endMode", "goto"}})};
    }, "GOTO requires a target item.",
        {u("#1: GOTO先がありません / GOTO target missing"), "#2: GOTO requires a target item."});
    // With the clock at 9:30, the take inherits the wait's 9:00 and gets a complaint of its own
    // beside the wait's.
    row("timed take past its time", [](const Rig &r) {
        return QList{r.waitUntil(at(9, 0)), ready(r.step(T::Take, r.items.video))};
    }, QString(), {pastWait, u("#2: 送出時刻が過去です / TAKE time is in the past")});
    row("take without ready is not timed", [](const Rig &r) {
        return QList{r.waitUntil(at(9, 0)), r.step(T::Take, r.items.video)};
    }, QString(), {pastWait});
    // The plain take in between uses up the wait, so the last take has no time to miss although it
    // requires readiness.
    row("another take ends the segment", [](const Rig &r) {
        return QList{r.waitUntil(at(9, 0)), r.step(T::Take, r.items.video), ready(r.step(T::Take, r.items.video))};
    }, QString(), {pastWait});
    row("wait without a time", [](const Rig &r) { return QList{r.waitUntil(QDateTime())}; }, QString(),
        {pastWait});
    // Both times lie after 9:30, so only their order can be at fault.
    row("schedule runs backwards", [](const Rig &r) {
        return QList{r.waitUntil(at(10, 5)), r.waitUntil(at(10, 0))};
    }, QString(), {u("#2: 予約時刻の順序が逆です / Schedule runs backwards")});
    // preflight skips the disabled cue and its missing item, while resolveTarget, asked directly,
    // ignores the enabled flag and still reports it.
    row("only disabled steps", [](const Rig &r) {
        return QList{disabled(r.step(T::Note)), disabled(r.step(T::Cue, 999))};
    }, missing, {u("有効なステップがありません / No enabled steps")});
    row("steps without a target ignore their item", [](const Rig &r) {
        return QList{r.step(T::Note, 999), r.step(T::Delay, 999), r.step(T::ManualWait, 999)};
    }, QString(), {});
    row("timed operation", [](const Rig &r) {
        return QList{r.step(T::Cue, r.items.video), r.waitUntil(at(10, 0)), ready(r.step(T::Take, r.items.video))};
    }, QString(), {});
}

void MacroPreflightTest::checks()
{
    QFETCH(Build, build);
    QFETCH(bool, modelGone);
    QFETCH(QString, resolved);
    QFETCH(QStringList, issues);
    Rig rig;
    // Moves the rig from its initial 10:00 to 9:30, which puts the 9:00 waits in the past and
    // those from 10:00 on in the future.
    rig.clock.wall = at(9, 30);
    // Must be built before the model is reset, since Rig::step reads the document id from it.
    const MacroDefinition macro = Rig::macro(build(rig));
    if (modelGone)
        rig.model.reset();
    QString error;
    QCOMPARE(rig.runner->resolveTarget(macro.steps.last(), &error, true), resolved.isEmpty());
    if (!resolved.isEmpty())
        QCOMPARE(error, resolved);
    QCOMPARE(rig.runner->preflight(macro), issues);
    // A start with issues refuses with exactly these lines.
    QCOMPARE(rig.runner->start(macro), issues.isEmpty());
    if (!issues.isEmpty())
        QCOMPARE(rig.runner->statusText(), u("エラー / Error — ") + issues.join(QLatin1Char('\n')));
}

void MacroPreflightTest::scheduledTakeTime()
{
    Rig rig;
    MacroStep take = ready(rig.step(MacroStepType::Take, rig.items.video));
    take.scheduledAt = at(11, 0);
    // Placed between the 10:00 wait and the take, so counting it by mistake would give 10:30.
    const MacroStep offWait = disabled(rig.waitUntil(at(10, 30)));
    const MacroRunner &runner = *rig.runner;
    // Disabled steps are passed over; without a wait-until the take's own time counts.
    QCOMPARE(runner.scheduledTakeTime({rig.waitUntil(at(10, 0)), offWait, rig.step(MacroStepType::Delay), take}, 3),
             at(10, 0));
    QCOMPARE(runner.scheduledTakeTime({offWait, take}, 1), at(11, 0));
    // Without requireReady the result is invalid, even though both an enabled wait and the take's
    // own 11:00 are there to choose from.
    take.requireReady = false;
    QVERIFY(!runner.scheduledTakeTime({rig.waitUntil(at(10, 0)), take}, 1).isValid());
}

// Creates a QCoreApplication only, so the suite needs no display. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MacroPreflightTest)
#include "tst_macropreflight.moc"
