/*
 * Checks the rules for macros: which lists are valid, how a settings patch is applied to an item,
 * which step targets are reported as missing, and how macros are read from and written to JSON.
 * Most cases are table rows that break one thing in a good value and expect an exact error text,
 * so the wording and the order of checks are part of what is fixed here. The error string is often
 * preset to a stale text to show that success clears it. The later tests cover the JSON round trip
 * and the equality that its comparison relies on.
 */
#include "playlistfixtures.h"

#include "playlist/macrodefinition.h"
#include "playlist/macrovalidation.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace kelmar;

using StepEdit = std::function<void(QList<MacroDefinition> &)>;
// Lets QTest keep a std::function in a data column. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(StepEdit)

namespace {
// Returns a list with one macro that has two steps, a Cue and a Note. The rows edit mostly the
// Note at index 1, which is why their messages speak of step 2. The ids are left to the defaults,
// which must be valid and distinct for the untouched list to pass.
QList<MacroDefinition> oneStepList()
{
    MacroDefinition macro;
    macro.name = QStringLiteral("Show");
    MacroStep first;
    first.type = MacroStepType::Cue;
    MacroStep second;
    second.type = MacroStepType::Note;
    macro.steps = {first, second};
    return {macro};
}

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

class MacrosTest : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void validationLimits();
    void patches_data();
    void patches();
    void applyNeedsAnOutput();
    void targets();
    void readerEdges();
    void roundTripKeepsOffsetsAndIsEqual();
    void equality();
};

void MacrosTest::validation_data()
{
    QTest::addColumn<StepEdit>("edit");
    QTest::addColumn<QString>("message");
    // The typed parameters turn each lambda into a StepEdit and each literal into a QString, the
    // exact types the columns were declared with.
    const auto row = [](const char *name, StepEdit edit, const QString &message) {
        QTest::newRow(name) << edit << message;
    };
    const QString p2 = QStringLiteral("Macro Show, step 2: ");
    row("valid", [](auto &) {}, QString());
    row("macro id not uuid", [](auto &l) { l[0].id = "abc"; }, "Macro ID is invalid or duplicated: abc.");
    row("macro id nil", [](auto &l) { l[0].id = "00000000-0000-0000-0000-000000000000"; },
        "Macro ID is invalid or duplicated: 00000000-0000-0000-0000-000000000000.");
    // Macro and step ids share one space, so a macro may not reuse the id of a step in an earlier
    // macro. That id is known only after the edit has run, so the message keeps a %1 that
    // validation() fills in.
    row("macro id of an earlier step", [](auto &l) {
        MacroDefinition second;
        second.id = l[0].steps[1].id;
        l.append(second);
    }, QStringLiteral("Macro ID is invalid or duplicated: %1.").arg("%1"));
    // Ids are compared as UUIDs, not as text: braces and upper case do not make a twin distinct.
    // The message still quotes the id as it was written.
    row("macro id braced twin", [](auto &l) {
        MacroDefinition second;
        second.id = "{" + l[0].id.toUpper() + "}";
        l.append(second);
    }, QStringLiteral("Macro ID is invalid or duplicated: %1.").arg("%1"));
    row("step id of its macro", [](auto &l) { l[0].steps[1].id = l[0].id; }, p2 + "Invalid or duplicate step ID.");
    row("step id twin", [](auto &l) { l[0].steps[1].id = l[0].steps[0].id.toUpper(); },
        p2 + "Invalid or duplicate step ID.");
    row("step type 9", [](auto &l) { l[0].steps[1].type = static_cast<MacroStepType>(9); },
        p2 + "Unknown step type.");
    row("document id text", [](auto &l) { l[0].steps[1].documentId = "doc"; }, p2 + "Invalid document ID.");
    // The delay range is checked on a Note too, not just on steps of type Delay.
    row("note with delay -1", [](auto &l) { l[0].steps[1].durationMs = -1; },
        p2 + "Delay must be between 0 and 7 days.");
    row("take crossfade 50", [](auto &l) {
        l[0].steps[1].type = MacroStepType::Take;
        l[0].steps[1].crossfadeDurationMs = 50;
    }, p2 + "Invalid crossfade duration.");
    row("value infinite", [](auto &l) { l[0].steps[1].value = std::numeric_limits<double>::infinity(); },
        p2 + "Value must be finite.");
    row("value nan", [](auto &l) { l[0].steps[1].value = std::nan(""); }, p2 + "Value must be finite.");
    // Builds an edit that turns step 2 into a runtime step. The lambda copies the operation
    // pointer, not its text, so callers must pass a string that outlives the row, such as a
    // literal.
    const auto runtime = [](const char *operation, double value) {
        return [=](QList<MacroDefinition> &l) {
            l[0].steps[1].type = MacroStepType::RuntimeSetting;
            l[0].steps[1].operation = QString::fromLatin1(operation);
            l[0].steps[1].value = value;
        };
    };
    // 60 is the top of the range and still allowed, while 61 is not. The 5.5 below lies within the
    // range but fails because it is not a whole number.
    row("master volume 60", runtime("masterVolume", 60), QString());
    row("master volume 61", runtime("masterVolume", 61), p2 + "masterVolume must be an integer from -960 to 60.");
    row("item volume 5.5", runtime("itemVolume", 5.5), p2 + "itemVolume must be an integer from -960 to 60.");
    row("mute 0.5", runtime("mute", 0.5), p2 + "mute must be 0 or 1.");
    // Rates are picked from a set, not a range: 1.1 is refused although the larger 3.0 passes.
    row("rate 1.1", runtime("playbackRate", 1.1), p2 + "Unsupported playback rate.");
    row("rate 3.0", runtime("playbackRate", 3.0), QString());
    row("runtime volume", runtime("volume", 1), p2 + "Unknown runtime operation: volume.");
    // Operation names are case sensitive, so a capital letter is enough to make one unknown.
    row("transport Play", [](auto &l) {
        l[0].steps[1].type = MacroStepType::Transport;
        l[0].steps[1].operation = "Play";
    }, p2 + "Unknown transport operation.");
    // A patch is checked even on a step type other than ItemSettings, so a bad one cannot hide in
    // a Delay or, as in the row after next, in a runtime step that is otherwise valid.
    row("delay with patch", [](auto &l) {
        l[0].steps[1].type = MacroStepType::Delay;
        l[0].steps[1].settingsPatch = QJsonObject{{"foo", 1}};
    }, p2 + "Unknown item setting: foo.");
    row("runtime step with patch", [](auto &l) {
        l[0].steps[1].type = MacroStepType::RuntimeSetting;
        l[0].steps[1].operation = "mute";
        l[0].steps[1].value = 1;
        l[0].steps[1].settingsPatch = QJsonObject{{"repeatCount", 0}};
    }, p2 + "repeatCount must be an integer from 1 to 9999.");
    // Only the single fields of a patch are checked here. A goto without a target passes, because
    // the item's own settings may supply one; patches_data shows the same patch failing when
    // consistency is asked for.
    row("inconsistent patch passes", [](auto &l) {
        l[0].steps[1].settingsPatch = QJsonObject{{"endMode", "goto"}};
    }, QString());
}

void MacrosTest::validation()
{
    QFETCH(StepEdit, edit);
    QFETCH(QString, message);
    QList<MacroDefinition> list = oneStepList();
    edit(list);
    // Fills in the id of the last macro, which in these rows is the one the edit appended.
    if (message.contains(QLatin1String("%1")))
        message = message.arg(list.last().id);
    QString error = QStringLiteral("stale");
    QCOMPARE(validateMacros(list, &error), message.isEmpty());
    QCOMPARE(error, message);
}

void MacrosTest::validationLimits()
{
    // Default-constructed macros must each get an id of their own, or this list would fail as
    // duplicated before the limit mattered. 1000 macros pass and the next one is too many.
    QList<MacroDefinition> many(1000);
    QString error;
    QVERIFY(validateMacros(many, &error));
    many.append(MacroDefinition());
    QVERIFY(!validateMacros(many, &error));
    QCOMPARE(error, QStringLiteral("Too many macros."));

    QList<MacroDefinition> list(3);
    // The same kind of boundary for steps: 10000 pass, 10001 fail. They sit in the middle macro,
    // between two without steps.
    list[1].steps = QList<MacroStep>(10000);
    QVERIFY(validateMacros(list, &error));
    list[1].steps.append(MacroStep());
    QVERIFY(!validateMacros(list, &error));
    QCOMPARE(error, QStringLiteral("Too many macro steps."));
}

void MacrosTest::patches_data()
{
    QTest::addColumn<QJsonObject>("patch");
    // Says whether the merged settings are also checked against each other, beyond the check of
    // each field.
    QTest::addColumn<bool>("consistency");
    QTest::addColumn<QString>("message");
    const auto row = [](const char *name, const QJsonObject &patch, bool consistency, const QString &message) {
        QTest::newRow(name) << patch << consistency << message;
    };
    row("in range", {{"inPointMs", -1}}, false, "inPointMs must be an integer from 0 to 9007199254740991.");
    row("out string", {{"outPointMs", "5"}}, false, "outPointMs must be an integer from 0 to 9007199254740991.");
    row("start mode", {{"startMode", 1}}, false, "startMode must be pause or play.");
    row("end mode", {{"endMode", "Next"}}, false, "Unsupported endMode.");
    row("end mode number", {{"endMode", 3}}, false, "Unsupported endMode.");
    row("repeat end mode", {{"repeatEndMode", "repeat"}}, false, "Unsupported repeatEndMode.");
    row("repeat count 0", {{"repeatCount", 0}}, false, "repeatCount must be an integer from 1 to 9999.");
    // Target ids are strings in plain decimal form: zero and leading zeros are both refused.
    row("goto 0", {{"gotoTargetItemId", "0"}}, false, "gotoTargetItemId must be an integer ID string.");
    row("goto 007", {{"gotoTargetItemId", "007"}}, false, "gotoTargetItemId must be an integer ID string.");
    row("fade not object", {{"fadeIn", true}}, false, "fadeIn must be an object.");
    row("fade enabled 1", {{"fadeIn", QJsonObject{{"enabled", 1}}}}, false, "fadeIn.enabled must be boolean.");
    row("fade duration 99", {{"fadeOut", QJsonObject{{"durationMs", 99}}}}, false,
        "fadeOut.durationMs must be an integer from 100 to 60000.");
    row("fade unknown", {{"endCrossfade", QJsonObject{{"curve", 1}}}}, false, "Unknown setting endCrossfade.curve.");
    row("volume", {{"nominalVolumeTenthsDb", 61}}, false, "nominalVolumeTenthsDb must be an integer from -960 to 60.");
    row("delay", {{"nominalAudioDelayFrames", 7}}, false, "nominalAudioDelayFrames must be an integer from 0 to 6.");
    row("eq", {{"nominalEqHighTenthsDb", -151}}, false, "nominalEqHighTenthsDb must be an integer from -150 to 150.");
    row("unknown", {{"volume", 1}}, false, "Unknown item setting: volume.");
    // The base in patches() has OUT at 10000, so an IN of 10000 fails: OUT must be strictly later,
    // not equal.
    row("in behind out", {{"inPointMs", 10000}}, true, "OUT must be after IN.");
    row("in behind out unchecked", {{"inPointMs", 10000}}, false, QString());
    // A null removes the OUT point, so an IN of 20000 no longer conflicts with the base value of
    // 10000.
    row("out removed", {{"outPointMs", QJsonValue::Null}, {"inPointMs", 20000}}, true, QString());
    row("goto without target", {{"endMode", "goto"}}, true, "GOTO requires a target item.");
    // After three passes the item would go to a target that does not exist, so the repeat end mode
    // counts as a GOTO here.
    row("repeat to goto", {{"endMode", "repeat"}, {"repeatCount", 3}, {"repeatEndMode", "goto"}}, true,
        "GOTO requires a target item.");
    // A null count repeats without end, so the repeat end mode is not reached and needs no target.
    // Zero is no substitute, as the row "repeat count 0" shows.
    row("endless repeat to goto", {{"endMode", "repeat"}, {"repeatCount", QJsonValue::Null}, {"repeatEndMode", "goto"}},
        true, QString());
    row("repeat to goto unchecked", {{"endMode", "repeat"}, {"repeatCount", 3}, {"repeatEndMode", "goto"}}, false,
        QString());
    row("goto with target", {{"endMode", "goto"}, {"gotoTargetItemId", "12"}}, true, QString());
}

void MacrosTest::patches()
{
    QFETCH(QJsonObject, patch);
    QFETCH(bool, consistency);
    QFETCH(QString, message);
    PlaylistItemSettings base;
    base.inPointMs = 5000;
    base.outPointMs = 10000;
    PlaylistItemSettings out;
    // A marker value: if a failing patch wrote to the output, the -1 would be gone. Callers can
    // thus rely on the output being untouched on failure.
    out.nominalVolumeTenthsDb = -1;
    QString error = QStringLiteral("stale");
    QCOMPARE(readItemSettingsPatch(base, patch, &out, &error, consistency), message.isEmpty());
    QCOMPARE(error, message);
    if (!message.isEmpty()) {
        QCOMPARE(out.nominalVolumeTenthsDb, -1);
        return;
    }
    // Only successful rows get this far, and the one among them that names outPointMs sets it to
    // null, so the point must be absent.
    if (patch.contains("outPointMs"))
        QVERIFY(!out.outPointMs);
    if (patch.value("gotoTargetItemId") == QJsonValue("12"))
        QCOMPARE(out.gotoTargetItemId, quint64(12));
}

void MacrosTest::applyNeedsAnOutput()
{
    QString error;
    QVERIFY(!applyItemSettingsPatch(PlaylistItemSettings(), QJsonObject(), nullptr, &error));
    QCOMPARE(error, QStringLiteral("No settings output was supplied."));
    PlaylistItemSettings out;
    // A nested fade object is merged too: only enabled is given, and the duration keeps its
    // default of 1000.
    QVERIFY(applyItemSettingsPatch(PlaylistItemSettings(), {{"fadeIn", QJsonObject{{"enabled", true}}}}, &out, &error));
    QVERIFY(out.fadeIn.enabled);
    QCOMPARE(out.fadeIn.durationMs, 1000);
}

void MacrosTest::targets()
{
    const QString doc = QString::fromLatin1(fixtures::kDocumentId);
    MacroDefinition macro;
    macro.name = QStringLiteral("Show");
    // Item 99 does not exist, but a disabled step is not checked. It still counts in the
    // numbering, so the next step is reported as step 2.
    MacroStep disabled;
    disabled.type = MacroStepType::Cue;
    disabled.enabled = false;
    disabled.documentId = doc;
    disabled.itemId = 99;
    MacroStep other;
    other.type = MacroStepType::Take;
    other.documentId = uuid();
    other.itemId = 1;
    MacroStep settings;
    // One step can raise two problems: its own item 50 is missing, and so is the GOTO target 60
    // inside its patch.
    settings.type = MacroStepType::ItemSettings;
    settings.documentId = doc;
    settings.itemId = 50;
    settings.settingsPatch = QJsonObject{{"gotoTargetItemId", "60"}};
    MacroStep fine;
    fine.type = MacroStepType::Cue;
    // The same document id in braces and upper case must still match, so this step is not
    // reported.
    fine.documentId = QStringLiteral("{%1}").arg(doc.toUpper());
    fine.itemId = 1;
    macro.steps = {disabled, other, settings, fine};
    const QStringList problems = checkMacroTargets({macro}, doc, {1, 2});
    QCOMPARE(problems, QStringList({
        "Macro Show, step 2: Target belongs to a different or unassigned document.",
        "Macro Show, step 3: Target item 50 is missing.",
        "Macro Show, step 3: GOTO target is missing or belongs to another document.",
    }));
    // With items 50 and 60 present, only the step that points to another document is left.
    QVERIFY(checkMacroTargets({macro}, doc, {1, 2, 50, 60}).size() == 1);
}

void MacrosTest::readerEdges()
{
    QString error = QStringLiteral("stale");
    // A missing macros value is no error: it reads as an empty list, which differs from the empty
    // optional returned on failure.
    const auto none = readMacroDocument(QJsonValue(QJsonValue::Undefined), &error);
    QVERIFY(none && none->isEmpty());
    QVERIFY(error.isEmpty());

    QJsonObject macro = fixtures::macroJson();
    macro.insert("version", 1.0);
    macro.insert("unknown", 5);
    QJsonObject step = fixtures::stepJson();
    step.insert("itemId", "0");
    step.insert("extra", "x");
    QJsonObject second = fixtures::stepJson();
    // A fresh id rules out a duplicate, so the capital letter in the type "Cue" is what makes this
    // step fail.
    second.insert("id", uuid());
    second.insert("type", "Cue");
    macro.insert("steps", QJsonArray{step, second});
    QVERIFY(!readMacroDocument(QJsonArray{macro}, &error));
    QCOMPARE(error, QStringLiteral("Invalid macro step 2 in Opening."));

    macro.insert("steps", QJsonArray{step});
    const auto read = readMacroDocument(QJsonArray{macro}, &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->at(0).steps.at(0).itemId, quint64(0));
    const QJsonObject written = writeMacroDocument(*read).at(0).toObject();
    QVERIFY(!written.contains("unknown"));
    QVERIFY(!written["steps"][0].toObject().contains("extra"));
    QCOMPARE(written["steps"][0]["itemId"].toString(), QStringLiteral("0"));
    QVERIFY(written["steps"][0]["scheduledAt"].isNull());
    QCOMPARE(written["version"].toInt(), 1);
    // QJsonObject returns its keys sorted, so this alphabetical list fixes the exact set that is
    // written, including fields that hold defaults or null.
    QCOMPARE(written["steps"][0].toObject().keys(),
             QStringList({"crossfade", "crossfadeDurationMs", "documentId", "durationMs", "enabled", "id",
                          "itemId", "label", "operation", "requireReady", "scheduledAt", "settingsPatch",
                          "type", "value"}));

    // A failure in the last macro discards the earlier ones.
    QJsonObject bad = fixtures::macroJson();
    // New ids for the macro and its step leave the fractional duration of 1.5 as the reason for
    // the failure.
    bad.insert("id", uuid());
    QJsonObject badStep = fixtures::stepJson();
    badStep.insert("id", uuid());
    badStep.insert("durationMs", 1.5);
    bad.insert("steps", QJsonArray{badStep});
    QVERIFY(!readMacroDocument(QJsonArray{macro, bad}, &error));
    QCOMPARE(error, QStringLiteral("durationMs must be an integer from 0 to 604800000."));
}

void MacrosTest::roundTripKeepsOffsetsAndIsEqual()
{
    QList<MacroDefinition> list = oneStepList();
    // The three steps cover an offset east of UTC, UTC itself, and one to the west with half an
    // hour: -(5 * 3600 + 30 * 60) is -19800 seconds, written as -05:30. Milliseconds are written
    // even when they are zero.
    list[0].steps[0].scheduledAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0, 5), Qt::OffsetFromUTC, 9 * 3600);
    list[0].steps[1].scheduledAt = QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59, 999), Qt::UTC);
    MacroStep west;
    west.scheduledAt = QDateTime(QDate(2026, 3, 1), QTime(1, 2, 3), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60));
    list[0].steps.append(west);
    const QJsonArray json = writeMacroDocument(list);
    QCOMPARE(json[0]["steps"][0]["scheduledAt"].toString(), QStringLiteral("2026-03-01T08:00:00.005+09:00"));
    QCOMPARE(json[0]["steps"][1]["scheduledAt"].toString(), QStringLiteral("2026-03-01T23:59:59.999Z"));
    QCOMPARE(json[0]["steps"][2]["scheduledAt"].toString(), QStringLiteral("2026-03-01T01:02:03.000-05:30"));
    QString error;
    const auto back = readMacroDocument(json, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, list);
    // Equality compares instants and would miss a changed offset, so comparing the JSON text as
    // well is what proves that offsets survive.
    QCOMPARE(writeMacroDocument(*back), json);
}

void MacrosTest::equality()
{
    const QList<MacroDefinition> list = oneStepList();
    QList<MacroDefinition> swapped = list;
    swapped[0].steps.swapItemsAt(0, 1);
    QVERIFY(swapped != list);
    QList<MacroDefinition> sameInstant = list;
    // 09:00 at +09:00 is 00:00 UTC, the same instant as in otherOffset, so the two lists count as
    // equal despite their offsets.
    sameInstant[0].steps[0].scheduledAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::OffsetFromUTC, 9 * 3600);
    QList<MacroDefinition> otherOffset = list;
    otherOffset[0].steps[0].scheduledAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QVERIFY(sameInstant == otherOffset);
    QVERIFY(sameInstant != list);
    // NaN does not equal itself, so a step holding one differs even from its own copy. Code that
    // looks for changes by comparing would see one each time, but validateMacros refuses such
    // values.
    MacroStep nan = list[0].steps[0];
    nan.value = std::nan("");
    const MacroStep copy = nan;
    QVERIFY(nan != copy);
    QList<MacroDefinition> patched = list;
    patched[0].steps[1].settingsPatch = QJsonObject{{"inPointMs", 1}};
    QVERIFY(patched != list);
}

QTEST_GUILESS_MAIN(MacrosTest)
#include "tst_macros.moc"
