/*
 * Tests that playlist documents are read from and written to JSON correctly. Most reader tests
 * take a fixture document, change one value at a slash-separated path and compare the exact error
 * text or the resulting fields. Writer tests either read the output back and compare the
 * structures, or compare its bytes with a tree that treeForm builds from the same document and Qt
 * serialises. Slots ending in _data fill the table for the slot of the same name, which Qt Test
 * runs once per row. Expected numbers such as item counts rest on the contents of the fixtures.
 */
#include "playlistfixtures.h"

#include "playlist/playlistdocument.h"
#include "playlist/playlistitemsettingsjson.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <limits>

using namespace kelmar;

using fixtures::removed;
using fixtures::withChange;

namespace {
// The place as error messages spell it, with dots and brackets; withChange takes the same place as
// "playlists/0/items/0".
const QString kItem = QStringLiteral("root.playlists[0].items[0]");
const QString kSettings = kItem + QStringLiteral(".settings");

// Reads without a cancel flag. The error text is optional, for tests that only need the document.
std::optional<PlaylistDocument> read(const QByteArray &json, QString *error = nullptr)
{
    return readPlaylistDocumentJson(json, error, nullptr);
}
} // namespace

class PlaylistDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheFixture();
    void refusals_data();
    void refusals();
    void refusalsBeforeParsing();
    void firstProblemDecides();
    void acceptedVariants_data();
    void acceptedVariants();
    void nextItemIdLiesAboveEveryReference();
    void documentIdsAreNormalised();
    void settingsDefaultsAndRoundTrip();
    void presentationModeSurvivesRoundTrip_data();
    void presentationModeSurvivesRoundTrip();
    void limitsBoundary_data();
    void limitsBoundary();
    void writerDropsItemsOfMissingPlaylists();
    void fullDocumentRoundTripsEqual();
    void writtenTextIsTheIndentedTreeForm();
};

void PlaylistDocumentTest::readsTheFixture()
{
    // Preset so that the check below proves a successful read clears the text.
    QString error = QStringLiteral("stale");
    const auto doc = read(withChange({}, {}), &error);
    QVERIFY2(doc, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(doc->playlists.size(), 2);
    QCOMPARE(doc->items.size(), 3);
    // The items of all playlists lie in one flat list, while number counts within each playlist:
    // the second item has number 2, and the third starts again at 1 in playlist 2.
    QCOMPARE(doc->items.at(1).number, 2);
    QCOMPARE(doc->items.at(2).playlistNumber, 2);
    QCOMPARE(doc->items.at(2).number, 1);
    QCOMPARE(doc->macros.size(), 1);
    QCOMPARE(doc->nextItemId, quint64(4));
    QCOMPARE(doc->documentId, QString::fromLatin1(fixtures::kDocumentId));
}

// Each row breaks one place of the fixture and names the full message expected for it. Wording,
// path and punctuation are part of the contract, so a changed message in the reader needs its row
// changed too.
void PlaylistDocumentTest::refusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    // The parameters turn literals into the exact column types, which QTest's << operator demands:
    // a plain 2 or "x" would not match a QJsonValue column.
    const auto row = [](const char *name, const QString &path, const QJsonValue &value,
                        const QString &message) {
        QTest::newRow(name) << path << value << message;
    };
    const QString it = QStringLiteral("playlists/0/items/0/");
    const QString st = it + QStringLiteral("settings/");

    // Root members.
    row("format missing", "format", removed(), "This is not a KELMAR playlist document.");
    row("format wrong", "format", "kelmar-settings", "This is not a KELMAR playlist document.");
    row("version 2", "version", 2, "Playlist document version 2 is not supported.");
    // Fractions and whole numbers out of range share one message, while a string is a type error.
    // Version 2 is a valid integer and gets a message of its own.
    row("version 0", "version", 0, "root.version is outside the supported integer range.");
    row("version 1.5", "version", 1.5, "root.version is outside the supported integer range.");
    row("version string", "version", "1", "root.version must be an integer.");
    // nextItemId must be in plain decimal form: leading zeros, a sign or a blank are refused. Item
    // ids are less strict, as "007" is accepted for them in acceptedVariants.
    row("nextItemId 007", "nextItemId", "007", "root.nextItemId must be a positive integer ID string.");
    row("nextItemId 0", "nextItemId", "0", "root.nextItemId must be a positive integer ID string.");
    row("nextItemId +7", "nextItemId", "+7", "root.nextItemId must be a positive integer ID string.");
    row("nextItemId blank", "nextItemId", " 7", "root.nextItemId must be a positive integer ID string.");
    row("nextItemId null", "nextItemId", QJsonValue::Null, "root.nextItemId must be a string.");
    // Null, the nil UUID and plain text are all refused, but leaving the member out is allowed.
    row("documentId null", "documentId", QJsonValue::Null, "root.documentId must be a UUID.");
    row("documentId nil", "documentId", "00000000-0000-0000-0000-000000000000", "root.documentId must be a UUID.");
    row("documentId text", "documentId", "playlist", "root.documentId must be a UUID.");
    // Null is not the same as absent: a document without macros is accepted.
    row("macros null", "macros", QJsonValue::Null, "macros must be an array.");
    row("crossfade 99", "manualCrossfadeDurationMs", 99,
        "root.manualCrossfadeDurationMs is outside the supported integer range.");
    // A missing required member gets the message for a wrong type; there is no separate text for
    // absence.
    row("active missing", "activePlaylistNumber", removed(), "root.activePlaylistNumber must be an integer.");
    row("active unknown", "activePlaylistNumber", 3, "The active playlist number does not exist.");
    row("playlists missing", "playlists", removed(), "root.playlists must be an array.");
    row("playlists object", "playlists", QJsonObject(), "root.playlists must be an array.");
    row("no playlists", "playlists", QJsonArray(), "The playlist document contains no playlists.");

    // Playlist objects.
    row("playlist not object", "playlists/0", 5, "root.playlists[0] must be an object.");
    row("playlist crossfade null", "playlists/0/manualCrossfadeEnabled", QJsonValue::Null,
        "root.playlists[0].manualCrossfadeEnabled must be true or false.");
    row("playlist number string", "playlists/0/number", "1", "root.playlists[0].number must be an integer.");
    row("playlist number 3.5", "playlists/0/number", 3.5,
        "root.playlists[0].number is outside the supported integer range.");
    row("playlist name missing", "playlists/0/name", removed(), "root.playlists[0].name must be a string.");
    row("playlist mode", "playlists/0/mode", "Standard", "root.playlists[0].mode is not supported.");
    row("playlist mode number", "playlists/0/mode", 1, "root.playlists[0].mode is not supported.");
    // The second playlist takes the number of the first. Numbers identify playlists, since items
    // and the active playlist refer to them.
    row("playlist duplicated", "playlists/1/number", 1, "Playlist number 1 is duplicated.");
    row("items missing", "playlists/1/items", removed(), "root.playlists[1].items must be an array.");

    // Item objects.
    row("item not object", "playlists/0/items/1", "x", "root.playlists[0].items[1] must be an object.");
    row("item id number", it + "id", 1, kItem + ".id must be a string.");
    row("item id 0", it + "id", "0", kItem + ".id must be a positive integer string.");
    row("item id sign", it + "id", "+1", kItem + ".id must be a positive integer string.");
    // The clash is between items of two different playlists, so ids must be unique across the
    // document and not just within a playlist.
    row("item id duplicated", "playlists/1/items/0/id", "1", "Playlist item ID 1 is duplicated.");
    row("filePath missing", it + "filePath", removed(), kItem + ".filePath must be a string.");
    row("displayName null", it + "displayName", QJsonValue::Null, kItem + ".displayName must be a string.");
    row("sourceType missing", it + "sourceType", removed(), kItem + ".sourceType must be a string.");
    row("sourceType unknown", it + "sourceType", "File", kItem + ".sourceType is not supported.");
    row("mediaType unknown", it + "mediaType", "", kItem + ".mediaType is not supported.");
    row("powerPointMode unknown", it + "powerPointMode", "slides", kItem + ".powerPointMode is not supported.");
    // A known word, but one that does not fit the item's source and media types.
    row("powerPointMode mismatch", it + "powerPointMode", "native",
        kItem + ".powerPointMode does not match its source and media types.");
    // The same message from the other side: only the source changes, and the mode no longer fits
    // the pair.
    row("pdf source with video", it + "sourceType", "pdf",
        kItem + ".powerPointMode does not match its source and media types.");
    row("color null", it + "color", QJsonValue::Null, kItem + ".color is not supported.");
    row("separator number", it + "separatorBelow", 1, kItem + ".separatorBelow must be true or false.");

    // Item settings.
    row("settings missing", it + "settings", removed(), kSettings + " must be an object.");
    row("inPointMs negative", st + "inPointMs", -1, kSettings + ".inPointMs is outside the supported integer range.");
    // The member has to be present even when there is no out point, which is written as null.
    row("outPointMs missing", st + "outPointMs", removed(), kSettings + ".outPointMs must be an integer.");
    row("startMode number", st + "startMode", 0, kSettings + ".startMode must be a string.");
    row("startMode unknown", st + "startMode", "Play", kSettings + ".startMode is not supported.");
    row("endMode unknown", st + "endMode", "loop", kSettings + ".endMode is not supported.");
    row("fadeIn missing", st + "fadeIn", removed(), kSettings + ".fadeIn must be an object.");
    row("fadeOut enabled number", st + "fadeOut/enabled", 1,
        kSettings + ".fadeOut.enabled must be true or false.");
    row("fade without duration", st + "fadeIn/durationMs", removed(),
        kSettings + ".fadeIn.durationMs must be an integer.");
    row("endCrossfade null", st + "endCrossfade", QJsonValue::Null, kSettings + ".endCrossfade must be an object.");
    // No target is expressed by null; "0" is not an accepted way to say it.
    row("goto 0", st + "gotoTargetItemId", "0",
        kSettings + ".gotoTargetItemId must be a positive integer string or null.");
    row("goto x", st + "gotoTargetItemId", "x",
        kSettings + ".gotoTargetItemId must be a positive integer string or null.");
    row("goto number", st + "gotoTargetItemId", 12,
        kSettings + ".gotoTargetItemId must be a positive integer string or null.");
    // Both repeat members may be absent, but one without the other is refused.
    row("repeatCount alone", st + "repeatCount", 3,
        kSettings + ".repeatCount and " + kSettings + ".repeatEndMode must be provided together.");
    row("repeatEndMode alone", st + "repeatEndMode", "next",
        kSettings + ".repeatCount and " + kSettings + ".repeatEndMode must be provided together.");
    // One step past the limit: 150 is still accepted in settingsDefaultsAndRoundTrip. The same
    // holds for the delay of 7 against 6 in the next row.
    row("eq mid 151", st + "nominalEqMidTenthsDb", 151,
        kSettings + ".nominalEqMidTenthsDb is outside the supported integer range.");
    row("delay 7", st + "nominalAudioDelayFrames", 7,
        kSettings + ".nominalAudioDelayFrames is outside the supported integer range.");
    row("volume missing", st + "nominalVolumeTenthsDb", removed(),
        kSettings + ".nominalVolumeTenthsDb must be an integer.");

    // Macros, as the document carries them.
    const QString step = QStringLiteral("macros/0/steps/0/");
    // Macro messages carry no JSON path. They name the macro and count its steps from 1, so
    // steps/0 appears as "step 1 in Opening".
    row("macro version 2", "macros/0/version", 2, "Invalid or unsupported macro document format.");
    row("macro version string", "macros/0/version", "1", "Invalid or unsupported macro document format.");
    row("macro steps missing", "macros/0/steps", removed(), "Invalid or unsupported macro document format.");
    row("step type Cue", step + "type", "Cue", "Invalid macro step 1 in Opening.");
    row("step enabled missing", step + "enabled", removed(), "Invalid macro step 1 in Opening.");
    row("step without scheduledAt", step + "scheduledAt", removed(), "Invalid macro step 1 in Opening.");
    // A time without a zone or offset is refused, as it would mean a different moment on each
    // machine.
    row("step local time", step + "scheduledAt", "2026-05-01T10:00:00.000", "Invalid macro step 1 in Opening.");
    row("step itemId 007", step + "itemId", "007", "itemId must be an integer ID string.");
    row("step itemId number", step + "itemId", 7, "itemId must be an integer ID string.");
    // One above the maximum of 604800000 milliseconds, which is seven days.
    row("step duration", step + "durationMs", 604800001, "durationMs must be an integer from 0 to 604800000.");
    row("step crossfade 99", step + "crossfadeDurationMs", 99,
        "crossfadeDurationMs must be an integer from 100 to 60000.");
    row("step transport", step + "type", "transport", "Macro Opening, step 1: Unknown transport operation.");
}

void PlaylistDocumentTest::refusals()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!read(withChange(path, value), &error));
    QCOMPARE(error, message);
}

void PlaylistDocumentTest::refusalsBeforeParsing()
{
    QString error;
    // One byte over 16 MiB. Blanks alone are not valid JSON either, so getting the size message
    // shows that the length is checked before parsing.
    QVERIFY(!read(QByteArray(16777217, ' '), &error));
    QCOMPARE(error, QStringLiteral("Playlist JSON exceeds 16777216 bytes."));
    QVERIFY(!read(QByteArray(), &error));
    // Only the start is compared, because the reason after the colon is the parser's own text. The
    // truncated input below leaves the offset open as well.
    QVERIFY2(error.startsWith(QStringLiteral("Invalid JSON at offset 0: ")), qPrintable(error));
    QVERIFY(!read("{\"format\": ", &error));
    QVERIFY2(error.startsWith(QStringLiteral("Invalid JSON at offset ")), qPrintable(error));
    QVERIFY(!read("[1, 2]", &error));
    QCOMPARE(error, QStringLiteral("The playlist document root must be an object."));
    // Set before the call, so even a valid document has to be refused.
    std::atomic<bool> cancel{true};
    QVERIFY(!readPlaylistDocumentJson(withChange({}, {}), &error, &cancel));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
}

void PlaylistDocumentTest::firstProblemDecides()
{
    QJsonObject root = fixtures::documentJson();
    // Two faults at once: the format is judged before the version, so a foreign file is not
    // reported as a wrong version.
    root.insert("format", "other");
    root.insert("version", 2);
    QString error;
    QVERIFY(!read(QJsonDocument(root).toJson(), &error));
    QCOMPARE(error, QStringLiteral("This is not a KELMAR playlist document."));

    // 600000 zeros take about 1.2 MB in compact form, well below the byte limit, so it is the
    // number of values that is refused. The wrong format is still in root, which shows that the
    // count is checked first.
    QJsonArray many;
    for (int i = 0; i < 600000; ++i)
        many.append(0);
    root.insert("padding", many);
    QVERIFY(!read(QJsonDocument(root).toJson(QJsonDocument::Compact), &error));
    QCOMPARE(error, QStringLiteral("Playlist JSON exceeds 500000 values."));

    // Within one settings object the reading order decides.
    QVERIFY(!read(withChange("playlists/0/items/0/settings",
                             QJsonObject{{"inPointMs", 0}, {"outPointMs", QJsonValue::Null},
                                         {"startMode", "x"}}),
                  &error));
    // inPointMs and a null outPointMs pass, then startMode fails. The members missing after it,
    // such as fadeIn, are never reported.
    QCOMPARE(error, kSettings + QStringLiteral(".startMode is not supported."));
}

// The counterpart to the refusals: changes that look doubtful but must still be read, so a
// stricter reader would show up here.
void PlaylistDocumentTest::acceptedVariants_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    const QString st = QStringLiteral("playlists/0/items/0/settings/");
    QTest::newRow("item id 007") << "playlists/0/items/0/id" << QJsonValue("007");
    QTest::newRow("goto 012") << st + "gotoTargetItemId" << QJsonValue("02");
    // Unlike fadeIn, whose absence is refused above, endCrossfade is optional.
    QTest::newRow("no endCrossfade") << st + "endCrossfade" << removed();
    // Far below the -960 used in the round trip test, and still no range error.
    QTest::newRow("volume -5000") << st + "nominalVolumeTenthsDb" << QJsonValue(-5000);
    QTest::newRow("fade duration 0") << st + "fadeIn/durationMs" << QJsonValue(0);
    QTest::newRow("no macros") << "macros" << removed();
    QTest::newRow("no nextItemId") << "nextItemId" << removed();
    QTest::newRow("no documentId") << "documentId" << removed();
    QTest::newRow("empty playlist name") << "playlists/0/name" << QJsonValue("");
    // A number written with a zero fraction is still an integer, while 3.5 is refused above.
    QTest::newRow("playlist number 3.0") << "playlists/1/number" << QJsonValue(3.0);
    // Valid as an end mode only; as repeatEndMode the same word is refused.
    QTest::newRow("endMode repeat") << st + "endMode" << QJsonValue("repeat");
    // Unknown members are ignored and do not fail the document.
    QTest::newRow("unknown member") << "playlists/0/items/0/extra" << QJsonValue(1);
}

void PlaylistDocumentTest::acceptedVariants()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QString error;
    QVERIFY2(read(withChange(path, value), &error), qPrintable(error));
}

// Whatever nextItemId the text gives, the value read must lie above each item id and each id that
// macros use for this document. Otherwise a new item could take an id that is already referred to.
void PlaylistDocumentTest::nextItemIdLiesAboveEveryReference()
{
    const QString items = QStringLiteral("playlists/0/items");
    QJsonObject root = fixtures::documentJson();
    // Without macros and with the second playlist emptied, only ids 5 and 9 count.
    root.remove("macros");
    root = fixtures::setAt(root, items.split('/'),
                           QJsonArray{fixtures::itemJson("5"), fixtures::itemJson("9")}).toObject();
    root = fixtures::setAt(root, {"playlists", "1", "items"}, QJsonArray()).toObject();
    root.insert("nextItemId", "3");
    auto doc = read(QJsonDocument(root).toJson());
    QVERIFY(doc);
    // The stored "3" is too low and is raised to 9 + 1 = 10; the next check gets the same without
    // any stored value.
    QCOMPARE(doc->nextItemId, quint64(10));

    root.remove("nextItemId");
    QCOMPARE(read(QJsonDocument(root).toJson())->nextItemId, quint64(10));

    // A macro step of this document lifts it above its item and its GOTO target.
    QJsonObject step = fixtures::stepJson();
    step.insert("type", "itemSettings");
    step.insert("itemId", "20");
    step.insert("settingsPatch", QJsonObject{{"gotoTargetItemId", "31"}});
    QJsonObject macro = fixtures::macroJson();
    // JSON objects are values, so a later change to step reaches root only when step is put into
    // macro and macro into root again. The blocks below repeat both inserts for that reason.
    macro.insert("steps", QJsonArray{step});
    root.insert("macros", QJsonArray{macro});
    // The step's item is 20 and the target inside its patch is 31, so the result is 31 + 1 = 32.
    QCOMPARE(read(QJsonDocument(root).toJson())->nextItemId, quint64(32));

    // Now the step belongs to another document. Its 20 and 31 no longer count, and the result
    // falls back to 10.
    step.insert("documentId", "1e2d3c4b-5a69-4788-9a6b-5c4d3e2f1a0b");
    macro.insert("steps", QJsonArray{step});
    root.insert("macros", QJsonArray{macro});
    QCOMPARE(read(QJsonDocument(root).toJson())->nextItemId, quint64(10));

    QString error;
    root.insert("macros", QJsonArray());
    // The largest 64-bit id leaves no number above it, so the read fails instead of wrapping round
    // to 0.
    root = fixtures::setAt(root, {"playlists", "0", "items", "0", "id"}, "18446744073709551615").toObject();
    QVERIFY(!read(QJsonDocument(root).toJson(), &error));
    QCOMPARE(error, QStringLiteral("The playlist item ID range is exhausted."));
}

void PlaylistDocumentTest::documentIdsAreNormalised()
{
    // Spellings of one UUID name one document: the macro's references must still count.
    const QString upper = QStringLiteral("{6F1C2A4E-8D3B-4C59-9E7A-1B2C3D4E5F60}");
    QJsonObject root = fixtures::documentJson();
    root.insert("documentId", upper);
    QJsonObject step = fixtures::stepJson();
    // Higher than the fixture's own ids, so nextItemId becomes 41 only if the step is taken to
    // refer to this document.
    step.insert("itemId", "40");
    // Step ids go through the same normalisation: braces are dropped and the final A becomes lower
    // case.
    step.insert("id", QStringLiteral("{11111111-2222-4333-8444-55555555555A}"));
    QJsonObject macro = fixtures::macroJson();
    macro.insert("steps", QJsonArray{step});
    root.insert("macros", QJsonArray{macro});
    const auto doc = read(QJsonDocument(root).toJson());
    QVERIFY(doc);
    QCOMPARE(doc->documentId, QString::fromLatin1(fixtures::kDocumentId));
    QCOMPARE(doc->macros.at(0).steps.at(0).id, QStringLiteral("11111111-2222-4333-8444-55555555555a"));
    QCOMPARE(doc->nextItemId, quint64(41));

    // The step names the document braced and upper-case while the document is written plainly.
    step.insert("documentId", upper);
    macro.insert("steps", QJsonArray{step});
    root.insert("macros", QJsonArray{macro});
    root.insert("documentId", QString::fromLatin1(fixtures::kDocumentId));
    const auto again = read(QJsonDocument(root).toJson());
    QVERIFY(again);
    // Reaches 41 only if the two spellings are compared in normalised form. The step's documentId
    // is stored in that form too, as checked next.
    QCOMPARE(again->nextItemId, quint64(41));
    QCOMPARE(again->macros.at(0).steps.at(0).documentId, QString::fromLatin1(fixtures::kDocumentId));

    // A document without an id gets a new one at each read, so two reads of the same text differ.
    QVERIFY(read(withChange("documentId", removed()))->documentId
            != read(withChange("documentId", removed()))->documentId);
}

void PlaylistDocumentTest::settingsDefaultsAndRoundTrip()
{
    PlaylistItemSettings settings;
    settings.endMode = PlaylistEndMode(7); // something else, to see the defaults are not kept by chance
    QString error;
    // The last argument is the prefix for error messages, which is why they begin with "s." below.
    QVERIFY(readPlaylistItemSettings(fixtures::settingsJson(), &settings, &error, "s"));
    PlaylistItemSettings expected;
    expected.endMode = PlaylistEndMode::Pause;
    QCOMPARE(settings, expected);

    QJsonObject repeat = fixtures::settingsJson();
    // Null stands for no count and becomes 0 in the structure. A literal 0 in the text is refused
    // further down, so the two are not interchangeable.
    repeat.insert("repeatCount", QJsonValue::Null);
    repeat.insert("repeatEndMode", "next");
    QVERIFY(readPlaylistItemSettings(repeat, &settings, &error, "s"));
    QCOMPARE(settings.repeatCount, 0);
    QCOMPARE(settings.repeatEndMode, PlaylistRepeatEndMode::Next);
    repeat.insert("repeatCount", 0);
    QVERIFY(!readPlaylistItemSettings(repeat, &settings, &error, "s"));
    QCOMPARE(error, QStringLiteral("s.repeatCount is outside the supported integer range."));
    // Back to a valid count, so that the error can only come from repeatEndMode.
    repeat.insert("repeatCount", 3);
    repeat.insert("repeatEndMode", "repeat");
    QVERIFY(!readPlaylistItemSettings(repeat, &settings, &error, "s"));
    QCOMPARE(error, QStringLiteral("s.repeatEndMode is not supported."));

    // Values at or near the ends of their ranges, so the round trip also shows that the reader
    // accepts the limits themselves.
    PlaylistItemSettings full;
    full.inPointMs = 9007199254740990LL;
    // This is 2^53 - 1; up to here a double holds every integer exactly.
    full.outPointMs = 9007199254740991LL;
    full.startMode = PlaylistStartMode::Play;
    full.endMode = PlaylistEndMode::Goto;
    full.fadeIn = {true, 250};
    // Switched off with a duration other than zero: the duration must survive although the fade is
    // not enabled.
    full.fadeOut = {false, 60000};
    full.endCrossfade = {true, 100};
    // This is 2^64 - 2, far beyond what a double holds exactly. It survives because ids are
    // written as strings.
    full.gotoTargetItemId = 18446744073709551614ULL;
    full.repeatCount = 9999;
    full.repeatEndMode = PlaylistRepeatEndMode::Goto;
    full.nominalVolumeTenthsDb = -960;
    full.nominalAudioDelayFrames = 6;
    full.nominalEqLowTenthsDb = -150;
    full.nominalEqMidTenthsDb = 150;
    full.nominalEqHighTenthsDb = 1;
    const QJsonObject written = writePlaylistItemSettings(full);
    // One key for each of the fifteen fields set above. A new settings field has to raise this
    // count and be given a value in full, or its round trip goes untested.
    QCOMPARE(written.size(), 15);
    PlaylistItemSettings back;
    QVERIFY(readPlaylistItemSettings(written, &back, &error, "s"));
    QCOMPARE(back, full);
    const QJsonObject defaults = writePlaylistItemSettings(PlaylistItemSettings());
    // Unset values are written as null rather than left out, since the reader insists on the
    // outPointMs key.
    QVERIFY(defaults.value("repeatCount").isNull());
    QVERIFY(defaults.value("gotoTargetItemId").isNull());
    QVERIFY(defaults.value("outPointMs").isNull());
    // A value outside the enumeration falls back to "pause" here, while endModeToJson has no such
    // fallback word.
    QCOMPARE(repeatEndModeToJson(PlaylistRepeatEndMode(9)), QStringLiteral("pause"));
    QCOMPARE(endModeToJson(PlaylistEndMode(9)), QString());
}

void PlaylistDocumentTest::presentationModeSurvivesRoundTrip_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("media");
    QTest::addColumn<int>("mode");
    // Whether the text should hold a powerPointMode key. The writer leaves it out when the mode
    // equals the one derived from the source and media types.
    QTest::addColumn<bool>("keyWritten");
    using Source = PlaylistSourceType;
    using Media = PlaylistMediaType;
    using Ppt = PowerPointMode;
    // A presentation derives the native mode, so None has to be written out, or reading would turn
    // it into Native. The next row is the reverse: Native matches and needs no key.
    QTest::newRow("presentation none") << int(Source::PowerPoint) << int(Media::Presentation)
                                       << int(Ppt::None) << true;
    QTest::newRow("presentation native") << int(Source::PowerPoint)
                                         << int(Media::Presentation) << int(Ppt::Native) << false;
    QTest::newRow("converted video") << int(Source::File) << int(Media::Video)
                                     << int(Ppt::Video) << true;
    QTest::newRow("png sequence") << int(Source::File) << int(Media::StillImage)
                                  << int(Ppt::PngSequence) << true;
    QTest::newRow("plain video") << int(Source::File) << int(Media::Video)
                                 << int(Ppt::None) << false;
    QTest::newRow("pdf") << int(Source::Pdf) << int(Media::Pdf) << int(Ppt::None) << false;
}

void PlaylistDocumentTest::presentationModeSurvivesRoundTrip()
{
    QFETCH(int, source);
    QFETCH(int, media);
    QFETCH(int, mode);
    QFETCH(bool, keyWritten);
    PlaylistDocument doc = fixtures::document(1);
    doc.items[0].sourceType = PlaylistSourceType(source);
    doc.items[0].mediaType = PlaylistMediaType(media);
    doc.items[0].powerPointMode = PowerPointMode(mode);
    const QByteArray json = writePlaylistDocumentJson(doc);
    // Looks at the raw JSON, because the document read back cannot tell a written mode from a
    // derived one.
    const QJsonObject item = QJsonDocument::fromJson(json)["playlists"][0]["items"][0].toObject();
    QCOMPARE(item.contains("powerPointMode"), keyWritten);
    const auto back = read(json);
    QVERIFY(back);
    // Holds with and without the key: in the second case the reader has to derive the same mode
    // again.
    QCOMPARE(back->items.at(0).powerPointMode, PowerPointMode(mode));
}

// Each limit is tried at its last accepted value and one above it. An empty message marks a row
// that must be read.
void PlaylistDocumentTest::limitsBoundary_data()
{
    QTest::addColumn<int>("playlists");
    QTest::addColumn<QList<int>>("itemsPerPlaylist");
    QTest::addColumn<QString>("message");
    QTest::newRow("128 playlists") << 128 << QList<int>{} << QString();
    QTest::newRow("129 playlists") << 129 << QList<int>{} << "Playlist document exceeds 128 playlists.";
    QTest::newRow("10000 items in one") << 1 << QList<int>{10000} << QString();
    QTest::newRow("10000 items spread") << 3 << QList<int>{3333, 3333, 3334} << QString();
    QTest::newRow("10001 items in one") << 1 << QList<int>{10001} << "Playlist document exceeds 10000 items.";
    // 5000 + 5001 = 10001: neither playlist is over the limit, so the count has to run across the
    // document.
    QTest::newRow("10001 items spread") << 2 << QList<int>{5000, 5001} << "Playlist document exceeds 10000 items.";
}

void PlaylistDocumentTest::limitsBoundary()
{
    QFETCH(int, playlists);
    QFETCH(QList<int>, itemsPerPlaylist);
    QFETCH(QString, message);
    QJsonArray array;
    int id = 0;
    for (int p = 0; p < playlists; ++p) {
        QJsonArray items;
        // value(p) gives 0 past the end of the list, so the 128 and 129 playlist rows have no
        // items at all.
        for (int i = 0; i < itemsPerPlaylist.value(p); ++i)
            items.append(fixtures::itemJson(QString::number(++id)));
        // Only number, name and items are given; mode and the crossfade flag may be absent.
        array.append(QJsonObject{{"number", p + 1}, {"name", ""}, {"items", items}});
    }
    QJsonObject root = fixtures::documentJson();
    root.insert("playlists", array);
    root.remove("macros");
    QString error;
    QCOMPARE(bool(read(QJsonDocument(root).toJson(QJsonDocument::Compact), &error)), message.isEmpty());
    QCOMPARE(error, message);
}

void PlaylistDocumentTest::writerDropsItemsOfMissingPlaylists()
{
    PlaylistDocument doc = fixtures::document(2);
    // No playlist has number 9. The item is dropped without an error and the rest stays readable.
    doc.items[1].playlistNumber = 9;
    const auto back = read(writePlaylistDocumentJson(doc));
    QVERIFY(back);
    QCOMPARE(back->items.size(), 1);
}

void PlaylistDocumentTest::fullDocumentRoundTripsEqual()
{
    const PlaylistDocument doc = fixtures::documentAtTheLimits();
    QElapsedTimer timer;
    timer.start();
    const QByteArray json = writePlaylistDocumentJson(doc);
    QString error;
    const auto back = read(json, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->items.size(), 10000);
    QCOMPARE(back->playlists.size(), 128);
    // Parts are compared before the whole, so a failure names the playlist list or the item that
    // differs and not merely that the documents are unequal.
    QCOMPARE(back->playlists, doc.playlists);
    for (qsizetype i = 0; i < doc.items.size(); ++i)
        QCOMPARE(back->items.at(i), doc.items.at(i));
    QCOMPARE(back->macros, doc.macros);
    // Covers the remaining fields, such as the document id and the active playlist.
    QVERIFY(*back == doc);
    // Writing what was read gives the same bytes, so saving an unchanged document leaves its text
    // as it was.
    QCOMPARE(writePlaylistDocumentJson(*back), json);
    // Only a guard against a runaway cost: a loaded two-core machine takes several seconds here.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

namespace {
// The document laid out as the JSON tree it stands for, serialised by Qt: the text the writer's
// output must equal byte for byte.
QByteArray treeForm(const PlaylistDocument &doc)
{
    // Collected by playlist number in document order. Items whose number has no playlist are never
    // fetched below, which matches how the writer drops them.
    QHash<int, QJsonArray> items;
    for (const PlaylistItemRecord &item : doc.items) {
        // The order of keys here does not matter: QJsonObject keeps them sorted, so the writer has
        // to emit its members in sorted order to match.
        QJsonObject o{{"id", QString::number(item.id)},
                      {"filePath", item.filePath},
                      {"displayName", item.displayName},
                      {"sourceType", sourceTypeToJson(item.sourceType)},
                      {"mediaType", mediaTypeToJson(item.mediaType)},
                      {"color", itemColorToJson(item.color)},
                      {"separatorBelow", item.separatorBelow},
                      {"settings", writePlaylistItemSettings(item.settings)}};
        // The same rule as in the writer: the key appears only when the mode differs from the
        // derived one.
        if (item.powerPointMode != derivedPowerPointMode(item.sourceType, item.mediaType))
            o.insert("powerPointMode", powerPointModeToJson(item.powerPointMode));
        items[item.playlistNumber].append(o);
    }
    QJsonArray playlists;
    for (const PlaylistRecord &p : doc.playlists)
        playlists.append(QJsonObject{{"number", p.number},
                                     {"name", p.name},
                                     {"mode", playlistModeToJson(p.mode)},
                                     {"manualCrossfadeEnabled", p.manualCrossfadeEnabled},
                                     {"items", items.value(p.number)}});
    const QJsonObject root{{"format", "kelmar-playlist"},
                           {"version", 1},
                           {"documentId", doc.documentId},
                           {"nextItemId", QString::number(doc.nextItemId)},
                           {"macros", writeMacroDocument(doc.macros)},
                           {"activePlaylistNumber", doc.activePlaylistNumber},
                           {"playlists", playlists},
                           {"manualCrossfadeDurationMs", doc.manualCrossfadeDurationMs}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
}
} // namespace

void PlaylistDocumentTest::writtenTextIsTheIndentedTreeForm()
{
    // Every enumeration word, optional member and number form of the large fixture.
    PlaylistDocument doc = fixtures::documentAtTheLimits();
    QCOMPARE(writePlaylistDocumentJson(doc), treeForm(doc));

    // Texts that need escaping, words outside the tables, extreme numbers and macros.
    const char16_t lone[] = {u'a', 0xd800, u'b', 0xdc00, 0xd83d, 0xde00, 0xd800};
    // Besides control characters these are the edges of the UTF-8 lengths: 007f is the last
    // one-byte character, 0080 and 07ff bound the two-byte ones, and 0800 is the first with three
    // bytes. The array above mixes unpaired surrogates, one of them at the very end, with the
    // valid pair d83d de00.
    const char16_t controls[] = {0x0001, 0x001f, 0x007f, 0x0080, 0x07ff, 0x0800, 0xffff, 0xfffe};
    const QStringList texts = {
        QString(),
        QStringLiteral("quote \" back \\ slash / tab\t nl\n cr\r ff\f bs\b"),
        QString::fromUtf16(controls, std::size(controls)),
        QString::fromUtf16(u"\ufeffbom at start and \ufeff inside"),
        QString::fromUtf16(lone, std::size(lone)),
        QString(4096, QChar(0x00e9)),
    };
    doc = fixtures::document(2);
    // Each text is used twice, as the path of one item and as the name of the item before it; the
    // modulo gives the last item the first text as its name.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        PlaylistItemRecord item = doc.items.first();
        item.id = 100 + quint64(i);
        item.number = int(doc.items.size()) + 1;
        item.filePath = texts.at(i);
        item.displayName = texts.at((i + 1) % texts.size());
        // 9223372036854775807 has no exact double, so the digits agree only if the value is
        // written as an integer.
        item.settings.outPointMs = std::numeric_limits<qint64>::max();
        item.settings.inPointMs = std::numeric_limits<qint64>::min();
        // Odd and even items take turns, so both the null form and the number form of the optional
        // members occur.
        item.settings.repeatCount = i % 2 ? 9999 : 0;
        item.settings.gotoTargetItemId = i % 2 ? std::numeric_limits<quint64>::max() : 0;
        item.settings.nominalVolumeTenthsDb = std::numeric_limits<qint32>::min();
        // Odd items carry values outside the enumerations here and in the two lines below. The
        // writer must then give the same words as the conversion functions used in treeForm.
        item.color = PlaylistItemColor(i % 2 ? 77 : 4);
        item.sourceType = PlaylistSourceType(i % 2 ? 99 : 1);
        item.mediaType = PlaylistMediaType(i % 2 ? -3 : 2);
        // Items 0 and 3 get mode 0 and the others 42. Item 0 has source 1 and item 3 has source
        // 99, so the derived mode is compared for both known and unknown types.
        item.powerPointMode = PowerPointMode(i % 3 ? 42 : 0);
        doc.items.append(item);
    }
    doc.playlists.first().name = texts.at(1);
    doc.playlists.first().mode = PlaylistMode(5);
    // Not a UUID, which is fine here because this text is only written and never read back.
    doc.documentId = texts.at(3);
    doc.nextItemId = std::numeric_limits<quint64>::max();
    doc.manualCrossfadeDurationMs = std::numeric_limits<qint64>::min();
    doc.activePlaylistNumber = -1;
    MacroDefinition macro;
    macro.name = texts.at(3);
    MacroStep step;
    step.label = texts.at(4);
    // 0.1 has no exact binary form, so the writer must choose the same shortest digits as Qt.
    step.value = 0.1;
    macro.steps = {step, step};
    // A macro with two steps beside a default one, to compare the separators between entries as
    // well as the default values.
    doc.macros = {macro, MacroDefinition()};
    QCOMPARE(writePlaylistDocumentJson(doc), treeForm(doc));

    // Empty containers at several depths.
    doc.items.clear();
    doc.macros.clear();
    QCOMPARE(writePlaylistDocumentJson(doc), treeForm(doc));
}

// Runs on a core application and needs no display. The include below supplies moc's code, required
// because the Q_OBJECT class sits in a .cpp file.
QTEST_GUILESS_MAIN(PlaylistDocumentTest)
#include "tst_playlistdocument.moc"
