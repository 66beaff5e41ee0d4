// The document reader's two roads side by side: whatever the text, the public reader gives the tree
// road's document or the tree road's message, and the direct road answers for the plain documents
// it is made for and declines the rest.

#include "playlistfixtures.h"

#include "playlist/playlistdocumentreaders.h"
#include "playlist/playlistjsonlimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <initializer_list>
#include <utility>

using namespace kelmar;

using namespace PlaylistJsonLimits;

namespace {
// Compact output has no blanks between tokens, which lets edited() search for exact fragments such
// as "version":1.
QByteArray compact(const QJsonObject &root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The fixture document with members set (or, with an undefined value, removed) at paths.
QByteArray changed(std::initializer_list<std::pair<const char *, QJsonValue>> changes)
{
    // The changes are applied in order, each to the result of the one before, so a whole item can
    // be replaced first and other members set after it. Numbers in a path index arrays:
    // playlists/0/items/1/id is the id of the second item in the first playlist.
    QJsonObject root = fixtures::documentJson();
    for (const auto &[path, value] : changes)
        root = fixtures::setAt(root, QString::fromLatin1(path).split(QLatin1Char('/')), value).toObject();
    return compact(root);
}

// The fixture's compact text with every `from` replaced by `to`.
QByteArray edited(const QByteArray &from, const QByteArray &to)
{
    // Works on text because a QJsonObject cannot hold what these rows need: twin keys, escapes,
    // 1.0 in place of 1, or broken syntax.
    QByteArray text = compact(fixtures::documentJson());
    // Stops the whole run if the fragment is gone, since a changed fixture would otherwise leave a
    // row testing the unedited text under a misleading name.
    if (!text.contains(from))
        qFatal("the edit finds no \"%s\"", from.constData());
    return text.replace(from, to);
}

// What the limit checks count in a tree: every value, every string and key in UTF-16 units.
void countForLimits(const QJsonValue &value, qint64 *values, qint64 *units)
{
    // A container counts as one value besides its contents, and a key adds to the units but not to
    // the values. {"a":[1,"bc"]} gives 4 values (object, array, 1, "bc") and 3 units ("a" and
    // "bc").
    ++*values;
    if (value.isString())
        *units += value.toString().size();
    // toArray() and toObject() return empty containers for values of another type, so no type
    // check is needed and the recursion ends at plain values.
    for (const QJsonValue element : value.toArray())
        countForLimits(element, values, units);
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        *units += it.key().size();
        countForLimits(it.value(), values, units);
    }
}

// Equal records, with each string as null or as empty as the other's. A fresh id is one the reader
// made up for a document without one.
void compareDocuments(const PlaylistDocument &actual, const PlaylistDocument &expected, bool freshId)
{
    // Sizes come first because a failed QCOMPARE returns from this helper, which keeps the at(i)
    // calls below in range.
    QCOMPARE(actual.items.size(), expected.items.size());
    for (qsizetype i = 0; i < expected.items.size(); ++i) {
        const PlaylistItemRecord &a = actual.items.at(i);
        const PlaylistItemRecord &e = expected.items.at(i);
        QVERIFY2(a == e, qPrintable(QStringLiteral("item %1 differs").arg(i)));
        // QString's == treats a null and an empty string as equal, so a difference between the
        // roads here needs a check of its own.
        QCOMPARE(a.filePath.isNull(), e.filePath.isNull());
        QCOMPARE(a.displayName.isNull(), e.displayName.isNull());
    }
    QCOMPARE(actual.playlists.size(), expected.playlists.size());
    for (qsizetype i = 0; i < expected.playlists.size(); ++i) {
        QVERIFY(actual.playlists.at(i) == expected.playlists.at(i));
        QCOMPARE(actual.playlists.at(i).name.isNull(), expected.playlists.at(i).name.isNull());
    }
    QVERIFY(actual.macros == expected.macros);
    // Two reads make up different ids, so a fresh one can't be compared with the other road's. It
    // is enough that it parses as a UUID that isn't nil.
    if (freshId)
        QVERIFY(!QUuid::fromString(actual.documentId).isNull());
    else
        QCOMPARE(actual.documentId, expected.documentId);
    QCOMPARE(actual.nextItemId, expected.nextItemId);
    QCOMPARE(actual.activePlaylistNumber, expected.activePlaylistNumber);
    QCOMPARE(actual.manualCrossfadeDurationMs, expected.manualCrossfadeDurationMs);
}

// Reads the text through both roads and the public reader, and checks that they agree.
void checkRoadsAgree(const QByteArray &json, bool directAnswers)
{
    // Both messages start with the same text, so the comparison below also notices when one reader
    // clears its message and the other leaves it alone.
    QString treeError = QStringLiteral("untouched");
    QString publicError = QStringLiteral("untouched");
    const auto tree = kelmar::readPlaylistDocumentJsonTree(json, &treeError, nullptr);
    // The direct road takes no message argument: an empty result may mean a refusal or merely a
    // document it leaves to the tree.
    const auto direct = kelmar::readPlaylistDocumentJsonDirect(json, nullptr);
    const auto read = readPlaylistDocumentJson(json, &publicError, nullptr);
    // Pins down which road answers. Without it, a direct road that declined everything would still
    // pass, since the public reader's result would go on matching the tree's.
    QCOMPARE(direct.has_value(), directAnswers);
    // Has to come before the dereferences below: once this holds and tree is set, read is set too.
    QCOMPARE(read.has_value(), tree.has_value());
    QCOMPARE(publicError, treeError);
    if (!tree) {
        // The direct road may decline what the tree accepts, but must not accept what the tree
        // refuses.
        QVERIFY(!direct);
        return;
    }
    // A document without an id gets a new one on every read.
    const bool freshId =
        kelmar::readPlaylistDocumentJsonTree(json, nullptr, nullptr)->documentId != tree->documentId;
    if (direct)
        compareDocuments(*direct, *tree, freshId);
    compareDocuments(*read, *tree, freshId);
}

// A document at a limit (extra 0) is the direct road's; one past it is refused with the message.
void checkAtTheLimit(const QByteArray &json, qint64 extra, const QString &message)
{
    // The callers pass 0 or 1 for extra. With 0 the direct road itself must answer, so its own
    // counting has to allow a total that exactly equals the limit.
    checkRoadsAgree(json, extra == 0);
    QString error;
    // checkRoadsAgree() compares the messages with each other but not with a known text, so the
    // document is read once more to check the wording, and that the message is empty on success.
    QCOMPARE(readPlaylistDocumentJson(json, &error, nullptr).has_value(), extra == 0);
    QCOMPARE(error, extra == 0 ? QString() : message);
}

// Items with every optional member present: 31 values each.
QJsonObject richItem(int id)
{
    QJsonObject settings = fixtures::settingsJson();
    settings.insert("endCrossfade", QJsonObject{{"enabled", true}, {"durationMs", 100}});
    // A null member is still a value to countForLimits(), so these three add to the total without
    // choosing a target or a repeat.
    settings.insert("gotoTargetItemId", QJsonValue::Null);
    settings.insert("repeatCount", QJsonValue::Null);
    settings.insert("repeatEndMode", QJsonValue::Null);
    settings.insert("nominalEqLowTenthsDb", -150);
    settings.insert("nominalEqMidTenthsDb", 0);
    settings.insert("nominalEqHighTenthsDb", 150);
    settings.insert("nominalAudioDelayFrames", 6);
    QJsonObject item = fixtures::itemJson(QString::number(id));
    // valueCountAtTheLimit() takes this member out again to lower an item's count by exactly one.
    item.insert("color", "red");
    item.insert("separatorBelow", true);
    item.insert("powerPointMode", "video");
    item.insert("settings", settings);
    return item;
}

// Puts the items in a single playlist and leaves the fixture's other members alone. Callers number
// the items from 1 without gaps, so size + 1 is the next free id: 2000 items give "2001".
QJsonObject documentWithItems(const QJsonArray &items)
{
    QJsonObject root = fixtures::documentJson();
    root.insert("nextItemId", QString::number(items.size() + 1));
    root.insert("playlists", QJsonArray{QJsonObject{{"number", 1}, {"name", "Main"}, {"items", items}}});
    return root;
}
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and a _data ending, and a
// slot without such a partner once.
class DocumentReadersTest : public QObject
{
    Q_OBJECT

private slots:
    void roadsAgree_data();
    void roadsAgree();
    void textTotalAtTheLimit_data();
    void textTotalAtTheLimit();
    void valueCountAtTheLimit_data();
    void valueCountAtTheLimit();
    void cancelledReadIsLeftToTheTree();
};

// A false in directAnswers says that the direct road declines, not whether the tree then accepts.
// checkRoadsAgree() asks for agreement rather than a given outcome, so the headings between the
// groups carry that information.
void DocumentReadersTest::roadsAgree_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("directAnswers");
    const QByteArray plain = compact(fixtures::documentJson());

    // Documents the direct road reads itself.
    QTest::newRow("compact") << plain << true;
    QTest::newRow("indented") << QJsonDocument(fixtures::documentJson()).toJson() << true;
    QTest::newRow("written at the limits")
        << writePlaylistDocumentJson(fixtures::documentAtTheLimits()) << true;
    // Space, tab, carriage return and line feed are the four blanks JSON allows. They go around
    // separators and brackets here, and before and after the root object in the row itself.
    QByteArray blanks = plain;
    blanks.replace(",", " \t\r\n, ").replace(":", "\n:\t").replace("{", "{ ").replace("]", "\r\n]");
    QTest::newRow("blanks of every kind") << "\n \t" + blanks + "\r\n  " << true;
    // The raw literal passes the backslashes on to the JSON. It covers a surrogate pair, a lone
    // low surrogate, and a high one followed by a plain x. Escaped surrogates and U+FEFF are read
    // directly, while their raw bytes are declined in rows further down.
    QTest::newRow("escapes")
        << edited(R"("displayName":"a.mp4")",
                  R"("displayName":"\"q\" \\ \/ \b\f\n\r\t \u00e9\u2713 \ud83d\ude00 \udc00 \ud800x \ufeff \u0000")")
        << true;
    // An ordinary literal this time, since \x must produce bytes; the backslashes meant for JSON
    // are doubled instead.
    QTest::newRow("escapes beside raw UTF-8")
        << edited(R"("displayName":"a.mp4")",
                  "\"displayName\":\"\xc3\xa9\\n\xf0\x9f\x98\x80\\u00e9\xe2\x9c\x93\"")
        << true;
    // A C++ hex escape takes in every hex digit after it, so the literal is split before c and d.
    // Unsplit, \xaf and the c would be read as \xafc.
    QTest::newRow("raw UTF-8")
        << edited(R"("name":"Main")", "\"name\":\"\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\"")
        << true;
    QTest::newRow("empty strings and lists")
        << changed({{"playlists/0/items/0/displayName", ""},
                    {"playlists/0/name", ""},
                    {"playlists/1/items", QJsonArray()},
                    {"macros", QJsonArray()}})
        << true;
    QTest::newRow("optional members absent")
        << changed({{"nextItemId", fixtures::removed()},
                    {"macros", fixtures::removed()},
                    {"manualCrossfadeDurationMs", fixtures::removed()},
                    {"playlists/0/mode", fixtures::removed()},
                    {"playlists/0/manualCrossfadeEnabled", fixtures::removed()}})
        << true;
    // The row that reaches the freshId branch of compareDocuments(), as each read makes up an id.
    QTest::newRow("no document id") << changed({{"documentId", fixtures::removed()}}) << true;
    // Leading zeros are read in an item id and in a GOTO target, while the next id "04" is among
    // the refused documents below. 9999 and 60000 are the largest repeat count and crossfade
    // duration allowed.
    QTest::newRow("optional members present")
        << changed({{"playlists/0/items/0", richItem(1)},
                    {"playlists/0/items/1/id", "0002"},
                    {"playlists/0/items/1/settings/gotoTargetItemId", "0003"},
                    {"playlists/0/items/1/settings/endMode", "repeat"},
                    {"playlists/0/items/1/settings/repeatCount", 9999},
                    {"playlists/0/items/1/settings/repeatEndMode", "goto"},
                    {"playlists/1/mode", "bgm"},
                    {"playlists/1/manualCrossfadeEnabled", true},
                    {"manualCrossfadeDurationMs", 60000}})
        << true;
    QTest::newRow("a braced upper-case document id")
        << changed({{"documentId", "{6F1C2A4E-8D3B-4C59-9E7A-1B2C3D4E5F60}"}}) << true;
    // These volumes lie far outside the -960 to 60 that item validation allows, so the row is
    // about reading integers up to the edge of their type, not about sensible settings.
    QTest::newRow("integers at their edges")
        << changed({{"playlists/0/items/0/settings/inPointMs", qint64(MaxExactJsonInteger)},
                    {"playlists/0/items/0/settings/nominalVolumeTenthsDb", qint64(INT_MIN)},
                    {"playlists/0/items/1/settings/nominalVolumeTenthsDb", qint64(INT_MAX)},
                    {"playlists/1/number", qint64(INT_MAX)}})
        << true;
    QTest::newRow("minus zero") << edited(R"("inPointMs":0)", R"("inPointMs":-0)") << true;
    QTest::newRow("a string of 4096 characters")
        << changed({{"playlists/0/items/0/filePath", QString(4096, 'p')}}) << true;
    // Qt parses the macros, twins and all.
    QTest::newRow("twin keys in a macro step") << edited(R"("label":"")", R"("label":"x","label":"")")
                                               << true;

    // Plain JSON the direct road leaves to the tree, which accepts it.
    QTest::newRow("a fraction") << edited(R"("version":1)", R"("version":1.0)") << false;
    QTest::newRow("an exponent") << edited(R"("inPointMs":0)", R"("inPointMs":1e3)") << false;
    QTest::newRow("an upper-case exponent") << edited(R"("inPointMs":0)", R"("inPointMs":0E0)") << false;
    // The tree can accept this only by taking the last twin, for version 2 alone is refused
    // further down.
    QTest::newRow("twin root members") << edited(R"("version":1)", R"("version":2,"version":1)") << false;
    QTest::newRow("twin item members")
        << edited(R"("displayName":"a.mp4")", R"("displayName":"b","displayName":"a.mp4")") << false;
    QTest::newRow("an unknown member") << edited(R"("version":1)", R"("version":1,"extra":[1,{"a":2}])")
                                       << false;
    QTest::newRow("an escaped key") << edited(R"("id":"1")", R"("\u0069d":"1")") << false;
    QTest::newRow("an escaped word") << edited(R"("sourceType":"file")", R"("sourceType":"fil\u0065")")
                                     << false;
    QTest::newRow("an escape Qt takes as itself")
        << edited(R"("displayName":"a.mp4")", R"("displayName":"\q")") << false;
    QTest::newRow("a raw control") << edited(R"("displayName":"a.mp4")", "\"displayName\":\"a\tb\"")
                                   << false;
    QTest::newRow("a byte order mark before the document") << "\xef\xbb\xbf" + plain << false;
    // EF BB BF is U+FEFF in UTF-8. The literal is split because the a after it is a hex digit.
    QTest::newRow("a raw U+FEFF starting a string")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"\xef\xbb\xbf" "a\"") << false;
    QTest::newRow("a raw U+FEFF inside a string")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"a\xef\xbb\xbf" "b\"") << false;
    // EF BF BF is U+FFFF, well-formed UTF-8 for a code point that is not a character.
    QTest::newRow("a raw noncharacter")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"a\xef\xbf\xbf\"") << false;

    // Text Qt refuses.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("an array") << QByteArray("[]") << false;
    QTest::newRow("cut short") << plain.left(plain.size() - 1) << false;
    // Ends two bytes into the first "a.mp4", so the string has no closing quote.
    QTest::newRow("cut in a string") << plain.left(plain.indexOf("a.mp4") + 2) << false;
    QTest::newRow("garbage at the end") << plain + " x" << false;
    QTest::newRow("a trailing comma") << edited(R"("sourceType":"file"})", R"("sourceType":"file",})")
                                      << false;
    QTest::newRow("a leading zero") << edited(R"("inPointMs":0)", R"("inPointMs":01)") << false;
    QTest::newRow("a lone minus") << edited(R"("inPointMs":0)", R"("inPointMs":-)") << false;
    // The number still fits a signed 64-bit integer, whose maximum is about 9.22e18, so the row
    // tests the digit count and not an overflow.
    QTest::newRow("19 digits") << edited(R"("inPointMs":0)", R"("inPointMs":1000000000000000000)")
                               << false;
    // C0 AF spells "/" (U+002F) in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("an overlong sequence")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"\xc0\xaf\"") << false;
    // ED A0 80 would decode to U+D800, a surrogate, which has no valid UTF-8 form.
    QTest::newRow("an encoded surrogate")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"\xed\xa0\x80\"") << false;
    QTest::newRow("a lone continuation byte")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"\x80\"") << false;
    QTest::newRow("a sequence cut short")
        << edited(R"("displayName":"a.mp4")", "\"displayName\":\"\xe2\x9c\"") << false;
    QTest::newRow("a short \\u escape") << edited(R"("displayName":"a.mp4")", R"("displayName":"\u12")")
                                        << false;
    // The brackets balance, so depth is all that is wrong: 1100 levels pass the 1024 at which Qt's
    // JSON parser gives up.
    QTest::newRow("macros nested too deep")
        << edited(R"("macros":[)", "\"macros\":[" + QByteArray(1100, '[') + QByteArray(1100, ']') + ",")
        << false;
    QTest::newRow("true cut short") << edited(R"("enabled":false)", R"("enabled":tru)") << false;

    // Documents the tree refuses.
    QTest::newRow("another format") << changed({{"format", "other"}}) << false;
    QTest::newRow("version 2") << changed({{"version", 2}}) << false;
    QTest::newRow("no playlists member") << changed({{"playlists", fixtures::removed()}}) << false;
    QTest::newRow("no playlists") << changed({{"playlists", QJsonArray()}}) << false;
    QTest::newRow("item id 0") << changed({{"playlists/0/items/0/id", "0"}}) << false;
    QTest::newRow("item id as a number") << changed({{"playlists/0/items/0/id", 1}}) << false;
    // The second id 1 sits in another playlist: item ids are unique across the document, not
    // within one list.
    QTest::newRow("twin item ids") << changed({{"playlists/1/items/0/id", "1"}}) << false;
    QTest::newRow("twin playlist numbers") << changed({{"playlists/1/number", 1}}) << false;
    QTest::newRow("missing active playlist") << changed({{"activePlaylistNumber", 9}}) << false;
    QTest::newRow("next id with a leading zero") << changed({{"nextItemId", "04"}}) << false;
    // This is 2^64 - 1, the largest 64-bit id, after which there is no next one to hand out.
    QTest::newRow("exhausted item ids")
        << changed({{"playlists/0/items/0/id", "18446744073709551615"}}) << false;
    QTest::newRow("a mode that does not match")
        << changed({{"playlists/0/items/0/powerPointMode", "native"}}) << false;
    QTest::newRow("repeat count alone")
        << changed({{"playlists/0/items/0/settings/repeatCount", 2}}) << false;
    QTest::newRow("missing out point")
        << changed({{"playlists/0/items/0/settings/outPointMs", fixtures::removed()}}) << false;
    // The cast comes before the addition so that the sum is made in 64 bits.
    QTest::newRow("in point past the exact range")
        << changed({{"playlists/0/items/0/settings/inPointMs", qint64(MaxExactJsonInteger) + 1}})
        << false;
    QTest::newRow("an unknown macro step type")
        << edited(R"("type":"cue")", R"("type":"dance")") << false;
    QTest::newRow("a string of 4097 characters")
        << changed({{"playlists/0/items/0/filePath", QString(4097, 'p')}}) << false;
    // The padding is blanks between tokens, which are legal JSON, so size is the one thing wrong.
    // The padding alone fills the limit, and the document itself goes past it.
    QTest::newRow("text past the byte limit")
        << edited(R"("version":1)", R"("version":1)" + QByteArray(MaxJsonBytes, ' ')) << false;
}

void DocumentReadersTest::roadsAgree()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, directAnswers);
    checkRoadsAgree(json, directAnswers);
}

void DocumentReadersTest::textTotalAtTheLimit_data()
{
    QTest::addColumn<qint64>("extra");
    QTest::newRow("at the limit") << qint64(0);
    QTest::newRow("one unit more") << qint64(1);
}

void DocumentReadersTest::textTotalAtTheLimit()
{
    QFETCH(qint64, extra);
    // Paths of 4000 characters, then lengthened up to 4096 until the total meets the limit.
    QJsonArray items;
    // 2000 paths of 4000 characters make 8000000 units. The 388608 left below the limit hold the
    // keys and other strings, and the rest is filled by lengthening paths.
    for (int i = 0; i < 2000; ++i)
        items.append(fixtures::itemJson(QString::number(i + 1), QString(4000, 'p')));
    qint64 values = 0;
    qint64 units = 0;
    countForLimits(documentWithItems(items), &values, &units);
    // How many units the paths still need to reach the limit, or one past it. A negative number
    // would mean the fixture had outgrown this setup, and the next line fails.
    qint64 missing = MaxTotalStringLength - units + extra;
    QVERIFY(missing >= 0);
    for (qsizetype i = 0; i < items.size() && missing > 0; ++i) {
        // 4000 + 96 is 4096, the longest single string accepted, so the total stays the only limit
        // in play. If 100 units are missing, the first path takes 96 and the second 4.
        const qint64 add = qMin<qint64>(missing, 96);
        items[i] = fixtures::itemJson(QString::number(i + 1), QString(4000 + add, 'p'));
        missing -= add;
    }
    // If every path is full and units are still missing, the test stops here instead of checking a
    // document below the limit.
    QCOMPARE(missing, qint64(0));
    checkAtTheLimit(compact(documentWithItems(items)), extra,
                    QStringLiteral("Playlist JSON strings exceed 8388608 characters in total."));
}

void DocumentReadersTest::valueCountAtTheLimit_data()
{
    QTest::addColumn<qint64>("extra");
    QTest::newRow("at the limit") << qint64(0);
    QTest::newRow("one value more") << qint64(1);
}

void DocumentReadersTest::valueCountAtTheLimit()
{
    QFETCH(qint64, extra);
    // 10000 items of 31 values and macro steps with full patches make somewhat more than the limit;
    // items without a colour take it down value by value.
    QJsonArray items;
    // 10000 items of 31 values make 310000. The 6200 steps must bring the other 190000, a little
    // under 31 each.
    for (int i = 0; i < MaxItems; ++i)
        items.append(richItem(i + 1));
    QJsonObject patch = fixtures::settingsJson();
    patch.remove("nominalVolumeTenthsDb");
    for (const char *fade : {"fadeIn", "fadeOut", "endCrossfade"})
        patch.insert(fade, QJsonObject{{"enabled", true}, {"durationMs", 100}});
    for (const char *key : {"nominalEqLowTenthsDb", "nominalEqMidTenthsDb", "nominalEqHighTenthsDb",
                            "nominalAudioDelayFrames"})
        patch.insert(key, 0);
    QJsonArray steps;
    for (int i = 0; i < 6200; ++i) {
        QJsonObject step = fixtures::stepJson();
        step.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        step.insert("type", "note");
        step.insert("documentId", "");
        step.insert("settingsPatch", patch);
        steps.append(step);
    }
    QJsonObject macro = fixtures::macroJson();
    macro.insert("steps", steps);
    QJsonObject root = documentWithItems(items);
    root.insert("macros", QJsonArray{macro});

    qint64 values = 0;
    qint64 units = 0;
    countForLimits(root, &values, &units);
    // With 503000 values counted, extra 0 gives a surplus of 3000 and leaves exactly 500000, while
    // extra 1 gives 2999 and leaves 500001.
    const qint64 surplus = values - MaxValues - extra;
    // One value can be taken from each item, so a surplus above MaxItems could not be removed. A
    // failure here means the counts above no longer suit the fixture.
    QVERIFY(surplus >= 0 && surplus <= MaxItems);
    for (qsizetype i = 0; i < surplus; ++i) {
        // at() hands out a copy, so the changed item has to be written back into the array.
        QJsonObject item = items.at(i).toObject();
        item.remove("color");
        items[i] = item;
    }
    // Only the playlists are replaced, which keeps the macros put into root above. The number of
    // items is unchanged, so nextItemId still fits.
    root.insert("playlists", documentWithItems(items).value("playlists"));
    const QByteArray json = compact(root);
    // Makes sure that the byte limit isn't what refuses the document in the row with one value
    // more.
    QVERIFY(json.size() <= MaxJsonBytes);
    checkAtTheLimit(json, extra, QStringLiteral("Playlist JSON exceeds 500000 values."));
}

// The flag is set before the read starts. The direct road stops with an empty result, just as when
// it declines, and has no way to say why, so the public reader's message has to be the tree
// road's.
void DocumentReadersTest::cancelledReadIsLeftToTheTree()
{
    const QByteArray json = compact(fixtures::documentJson());
    std::atomic<bool> cancelled{true};
    QVERIFY(!kelmar::readPlaylistDocumentJsonDirect(json, &cancelled));
    QString error;
    QVERIFY(!readPlaylistDocumentJson(json, &error, &cancelled));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
}

// Runs with a QCoreApplication, so no display is needed. The .moc include after it is required
// because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DocumentReadersTest)
#include "tst_documentreaders.moc"
