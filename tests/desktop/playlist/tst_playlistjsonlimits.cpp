/*
 * Tests the building blocks that guard the playlist import: typed readers for JSON fields, the
 * walk that counts values and string characters, the quick bound taken from the raw text, the
 * cancel flag and the parsing of decimal IDs. Most tests are tables that place one row on a limit
 * and the next just past it. The text bound and the walk are run on the same JSON, because the
 * bound may only answer Within where the walk would pass too. No files are involved; the inputs
 * are built in memory.
 */
#include "playlist/playlistjsonlimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTest>

#include <limits>

using namespace kelmar;

class PlaylistJsonLimitsTest : public QObject
{
    Q_OBJECT

private slots:
    void integerReader_data();
    void integerReader();
    void stringAndBoolReaders();
    void valueCountBoundary_data();
    void valueCountBoundary();
    void stringLengthBoundary_data();
    void stringLengthBoundary();
    void cancellation();
    void textBoundAgreesWithTheWalk_data();
    void textBoundAgreesWithTheWalk();
    void decimalIds_data();
    void decimalIds();
};

// Two kinds of refusal are kept apart: a value that is no number, or is absent, gives the type
// message, while a number with a fraction or outside 1 to 100 gives the range message. Both ends
// of the range are accepted.
void PlaylistJsonLimitsTest::integerReader_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("message");
    const QString type = QStringLiteral("root.playlists[0].number must be an integer.");
    const QString range = QStringLiteral("root.playlists[0].number is outside the supported integer range.");
    QTest::newRow("3") << QJsonValue(3) << true << qint64(3) << QString();
    // JSON has a single number type, so 3.0 and 3 are the same value to the reader.
    QTest::newRow("3.0 is whole") << QJsonValue(3.0) << true << qint64(3) << QString();
    QTest::newRow("3.5 has a fraction") << QJsonValue(3.5) << false << qint64(0) << range;
    QTest::newRow("\"3\" is a string") << QJsonValue("3") << false << qint64(0) << type;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << qint64(0) << type;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << qint64(0) << type;
    QTest::newRow("bool") << QJsonValue(true) << false << qint64(0) << type;
    QTest::newRow("min") << QJsonValue(1) << true << qint64(1) << QString();
    QTest::newRow("below min") << QJsonValue(0) << false << qint64(0) << range;
    QTest::newRow("max") << QJsonValue(100) << true << qint64(100) << QString();
    QTest::newRow("above max") << QJsonValue(101) << false << qint64(0) << range;
}

void PlaylistJsonLimitsTest::integerReader()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    QFETCH(qint64, expected);
    QFETCH(QString, message);
    QJsonObject object;
    // An undefined value stands for a key that is not there, so nothing is inserted for it.
    if (!value.isUndefined())
        object.insert("number", value);
    // -7 lies outside the range 1 to 100, so a refused read that still wrote to the output would
    // show.
    qint64 out = -7;
    QString error = QStringLiteral("untouched");
    QCOMPARE(readJsonInteger(object, "number", 1, 100, &out, &error, "root.playlists[0]"), accepted);
    QCOMPARE(out, accepted ? expected : qint64(-7));
    // A successful read leaves the error text alone, so callers can pass one string through many
    // reads and find the first failure in it.
    QCOMPARE(error, accepted ? QStringLiteral("untouched") : message);

    // The int variant has to decide as the 64-bit one does, and both the accepted and the refused
    // rows run with a null error pointer.
    int small = -7;
    QCOMPARE(readJsonInt(object, "number", 1, 100, &small, nullptr, "root.playlists[0]"), accepted);
    QCOMPARE(qint64(small), accepted ? expected : qint64(-7));
}

void PlaylistJsonLimitsTest::stringAndBoolReaders()
{
    const QJsonObject object{{"s", "text"}, {"b", true}, {"n", 1}, {"z", 0}};
    QString text;
    QString error;
    QVERIFY(readJsonString(object, "s", &text, &error, "root"));
    QCOMPARE(text, QStringLiteral("text"));
    QVERIFY(!readJsonString(object, "n", &text, &error, "root"));
    QCOMPARE(error, QStringLiteral("root.n must be a string."));
    bool flag = false;
    QVERIFY(readJsonBool(object, "b", &flag, &error, "root"));
    QVERIFY(flag);
    // Numbers are not turned into booleans, not even 0 and 1, and an absent key gives the same
    // message as a wrong type.
    for (const char *key : {"n", "z", "missing", "s"}) {
        QVERIFY(!readJsonBool(object, key, &flag, &error, "root"));
        QCOMPARE(error, QStringLiteral("root.%1 must be true or false.").arg(key));
    }
}

void PlaylistJsonLimitsTest::valueCountBoundary_data()
{
    QTest::addColumn<int>("numbers");
    QTest::addColumn<bool>("accepted");
    // The root object and the array count too: 500000 values in all is the last accepted.
    QTest::newRow("500000 values") << 499998 << true;
    QTest::newRow("500001 values") << 499999 << false;
}

// The key "a" is not counted as a value: 499998 numbers, the array and the root object make
// exactly 500000.
void PlaylistJsonLimitsTest::valueCountBoundary()
{
    QFETCH(int, numbers);
    QFETCH(bool, accepted);
    QJsonArray array;
    for (int i = 0; i < numbers; ++i)
        array.append(i);
    const QJsonObject root{{"a", array}};
    QString error;
    QCOMPARE(checkPlaylistJsonValueCount(root, &error, nullptr), accepted);
    QCOMPARE(error, accepted ? QString() : QStringLiteral("Playlist JSON exceeds 500000 values."));
}

// Keys obey the same length limit as string values and count towards the total as well.
void PlaylistJsonLimitsTest::stringLengthBoundary_data()
{
    QTest::addColumn<QJsonObject>("root");
    QTest::addColumn<QString>("message");
    const QString tooLong = QStringLiteral("Playlist JSON string exceeds 4096 characters.");
    const QString total = QStringLiteral("Playlist JSON strings exceed 8388608 characters in total.");
    QTest::newRow("value 4096") << QJsonObject{{"k", QString(4096, 'x')}} << QString();
    QTest::newRow("value 4097") << QJsonObject{{"k", QString(4097, 'x')}} << tooLong;
    QTest::newRow("key 4096") << QJsonObject{{QString(4096, 'k'), 1}} << QString();
    QTest::newRow("key 4097") << QJsonObject{{QString(4097, 'k'), 1}} << tooLong;

    // 2048 strings of 4096 characters make exactly 8388608 with the keys counted in.
    const auto bigText = [](int extra) {
        QJsonArray array;
        for (int i = 0; i < 2047; ++i)
            array.append(QString(4096, 'x'));
        // The last string is one shorter to make room for the key "a": 2047 * 4096 + 4095 + 1 =
        // 8388608. With extra = 1 it has 4096 characters, still allowed for a single string, so
        // only the total is exceeded.
        array.append(QString(4096 - 1 + extra, 'x'));
        return QJsonObject{{"a", array}};
    };
    QTest::newRow("total 8388608") << bigText(0) << QString();
    QTest::newRow("total 8388609") << bigText(1) << total;
}

void PlaylistJsonLimitsTest::stringLengthBoundary()
{
    QFETCH(QJsonObject, root);
    QFETCH(QString, message);
    QString error;
    QCOMPARE(checkPlaylistJsonValueCount(root, &error, nullptr), message.isEmpty());
    QCOMPARE(error, message);
}

// A null flag means that the import cannot be cancelled, and a flag that is not set leaves the
// error empty.
void PlaylistJsonLimitsTest::cancellation()
{
    std::atomic<bool> flag{false};
    QString error;
    QVERIFY(!isPlaylistImportCancelled(nullptr, &error));
    QVERIFY(!isPlaylistImportCancelled(&flag, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(checkPlaylistJsonValueCount(QJsonObject{{"a", 1}}, &error, nullptr));
    flag = true;
    QVERIFY(isPlaylistImportCancelled(&flag, &error));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
    error.clear();
    // The string of 5000 characters would be refused for its length as well; the message shows
    // that the flag is looked at before that.
    QVERIFY(!checkPlaylistJsonValueCount(QJsonObject{{"a", QString(5000, 'x')}}, &error, &flag));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
}

// A row may have the text unsure and the walk passing, but not the reverse: Within lets a caller
// skip the walk, so it must not be given to a document that the walk refuses.
void PlaylistJsonLimitsTest::textBoundAgreesWithTheWalk_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("within"); // the text alone settles it
    QTest::addColumn<bool>("walkPasses");
    // The first number is a plain 0 and the others carry a line break, blanks, a sign, a fraction
    // and an exponent. For a count of 2 the array reads 0, then -1.5e3, and each must count as one
    // value however many bytes it takes.
    const auto numbers = [](qsizetype count) {
        QByteArray json = "{\"a\": [";
        for (qsizetype i = 0; i < count; ++i)
            json += i ? ",\n    -1.5e3" : "0";
        return json + "]}";
    };
    using namespace PlaylistJsonLimits;
    // The root object and the array take two of the allowed values, which leaves MaxValues - 2 for
    // the numbers.
    QTest::newRow("values at the limit") << numbers(MaxValues - 2) << true << true;
    QTest::newRow("one value more") << numbers(MaxValues - 1) << false << false;
    const QByteArray longest(MaxStringLength, 'x');
    QTest::newRow("longest string") << "{\"k\": \"" + longest + "\"}" << true << true;
    QTest::newRow("longest key") << "{\"" + longest + "\": true}" << true << true;
    QTest::newRow("string too long") << "{\"k\": \"x" + longest + "\"}" << false << false;
    // Escapes take more bytes than characters: the text is unsure, the walk accepts.
    QByteArray escaped;
    // Each escape is six bytes of text but one character once parsed, so the raw string is six
    // times as long as the limit while the parsed one just meets it.
    for (int i = 0; i < MaxStringLength; ++i)
        escaped += "\\u00e9";
    QTest::newRow("escaped longest string") << "{\"k\": \"" + escaped + "\"}" << false << true;
    // Quotes and backslashes inside strings end no string early; keys are no values.
    QTest::newRow("escaped quotes") << QByteArray("{\"a\\\"\": \"b\\\\\", \"c\" : [\"\\\\\\\"\", null, false]}")
                                    << true << true;
}

void PlaylistJsonLimitsTest::textBoundAgreesWithTheWalk()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, within);
    QFETCH(bool, walkPasses);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Makes sure the row itself is valid JSON, so that the two checks below judge the same
    // document.
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QString error = QStringLiteral("untouched");
    const PlaylistJsonTextBound bound = boundPlaylistJsonText(json, &error, nullptr);
    QCOMPARE(bound, within ? PlaylistJsonTextBound::Within : PlaylistJsonTextBound::Unsure);
    // Unsure is no refusal, so it must not leave a message; the walk has the last word.
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(checkPlaylistJsonValueCount(doc.object(), nullptr, nullptr), walkPasses);

    std::atomic<bool> cancel{true};
    // Cancelling wins over both other answers, and only then is the error set.
    QCOMPARE(boundPlaylistJsonText(json, &error, &cancel), PlaylistJsonTextBound::Cancelled);
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
}

// The lenient parser takes digits with leading zeros; the canonical one takes only the form in
// which the number would be printed. Signs, blanks and an empty text are refused by both, with no
// trimming.
void PlaylistJsonLimitsTest::decimalIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lenient");
    QTest::addColumn<bool>("canonical");
    QTest::newRow("7") << "7" << true << true;
    QTest::newRow("007") << "007" << true << false;
    QTest::newRow("0") << "0" << true << true;
    QTest::newRow("+7") << "+7" << false << false;
    QTest::newRow("-1") << "-1" << false << false;
    QTest::newRow(" 7") << " 7" << false << false;
    QTest::newRow("7 ") << "7 " << false << false;
    QTest::newRow("empty") << "" << false << false;
    // This is 2^64 - 1, the largest 64-bit ID. The next number must be refused rather than wrap
    // around to 0.
    QTest::newRow("max") << "18446744073709551615" << true << true;
    QTest::newRow("overflow") << "18446744073709551616" << false << false;
    QTest::newRow("hex") << "0x10" << false << false;
}

void PlaylistJsonLimitsTest::decimalIds()
{
    QFETCH(QString, text);
    QFETCH(bool, lenient);
    QFETCH(bool, canonical);
    QCOMPARE(parseDecimalId(text).has_value(), lenient);
    QCOMPARE(parseCanonicalDecimalId(text).has_value(), canonical);
    // Canonical means that the number prints back as the same text, which "007" would not. The
    // value is present here, because the comparison above would have left the function otherwise.
    if (canonical)
        QCOMPARE(QString::number(*parseCanonicalDecimalId(text)), text);
}

QTEST_GUILESS_MAIN(PlaylistJsonLimitsTest)
#include "tst_playlistjsonlimits.moc"
