/*
 * Checks how the application's settings are validated, captured, applied, exported and imported as
 * one JSON snapshot of the managed keys. The tests seed a temporary INI file, pass it through
 * those calls, then read it back through QSettings or compare its raw bytes. Where a change is
 * refused or fails, the old values must still be in force. Helpers in the unnamed namespace build
 * the snapshots and export files. The tests share the secret key path, which is set before the
 * first one runs and put back by the test that changes it.
 */
#include "settingsdialog/settingssnapshot.h"

#include "operations/midicontrolsettings.h"
#include "runtime/savehealth.h"
#include "runtime/settingskeys.h"
#include "secrets/secretprotection.h"
#include "support/hostilefiles.h"
#include "support/noroomtowrite.h"
#include "support/testenv.h"
#include "switchers/switchersettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

using namespace kelmar;

using kelmar::test::ScopedSettingsFile;
namespace K = kelmar::SettingsKey;

// QtTest runs the private slots in the order they are declared here. A slot named like a test with
// _data added runs before that test and supplies its rows, and the test body then runs once for
// each row.
class SettingsSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void members_data();
    void members();
    void testPatterns_data();
    void testPatterns();
    void testPatternLimit();
    void testPatternsRoundTrip_data();
    void testPatternsRoundTrip();
    void defaultTimeZoneValidates();
    void applyEmptyRemovesEveryManagedKey();
    void applyLegacyMemberOnly();
    void applyNormalisesMidiControl();
    void exportOfFreshSystem();
    void exportImportRoundTripsEveryKey();
    void importRefusals_data();
    void importRefusals();
    void importSizeLimit();
    void importRefusesWhatIsNoRegularFile_data();
    void importRefusesWhatIsNoRegularFile();
    void applyKeepsSwitcherPasswords();
    void importRefusedWhenAPasswordCannotBeProtected();
    void badStoredValueDoesNotBlockSaves();
    void failedFinalWriteRestoresBackup();
    void refusedBeforeAnyChange();
    void aRestoreThatDoesNotLandIsToldAndTakenBack_data();
    void aRestoreThatDoesNotLandIsToldAndTakenBack();
    void anUnreadableLineBlocksNothing_data();
    void anUnreadableLineBlocksNothing();
    void aLeadingByteOrderMarkSurvivesExportAndImport();
};

namespace {

// Text that is malformed or holds no object gives an empty object, so a typing slip in a literal
// shows up as missing members and not as a parse error.
QJsonObject parseObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A file that cannot be opened gives an empty array, the same answer as for an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Passwords are protected with a key of the test's own.
QTemporaryDir& keyFolder()
{
    // Created at the first call and removed when the program ends, so one key folder serves the
    // whole run and outlives each test that uses it.
    static QTemporaryDir dir;
    return dir;
}

// Reads the raw stored value and not a captured snapshot, because a capture leaves passwords out
// and the password tests need to see them. A model that is not stored gives an empty object.
QJsonObject storedProfile(const QSettings& settings, const char* model)
{
    return QJsonObject::fromVariantMap(settings.value(K::RolandProfiles).toMap()).value(model).toObject();
}

// Repeats one digit 64 times, the length the validation rows accept for a mapping key. The digit
// has to be a lower-case hex one, since the upper-case row is refused.
QString uvcKey(char digit)
{
    return QLatin1String(K::UvcMappingPrefix) + QString(64, QLatin1Char(digit));
}

// Builds the text of an export file. The format and version defaults are the accepted ones, so a
// refusal test can spoil one of them and leave the rest valid.
QByteArray exportText(const QJsonObject& settings, const QJsonValue& format = QStringLiteral("kelmar-settings"),
                      const QJsonValue& version = 1)
{
    return QJsonDocument(QJsonObject{{"format", format}, {"settings", settings}, {"version", version}}).toJson();
}

// A valid value other than the default for every key of the table.
QJsonObject nonDefaultSnapshot()
{
    QJsonObject s;
    // Starting from the defaults table means that a newly added bool, number or string key gets a
    // value here by itself. If that value breaks a rule of the key, exportImportRoundTripsEveryKey
    // fails at its first validation and an override is needed below.
    const QJsonObject& defaults = settingsDefaults();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const QString key = it.key();
        switch (it.value().type()) {
        case QJsonValue::Bool:
            s.insert(key, !it.value().toBool());
            break;
        case QJsonValue::Double:
            // One above the default is still in range for the numbers in the table, and it keeps a
            // pair of ordered values in order, such as the two timer warnings.
            s.insert(key, it.value().toInt() + 1);
            break;
        case QJsonValue::String:
            // Paths must be absolute to validate, hence the /media/ prefix. Other strings take any
            // text unless they are overridden below.
            s.insert(key, key.startsWith("files/") ? QStringLiteral("/media/") + key : QStringLiteral("x-") + key);
            break;
        default:
            // Null and object defaults have no mechanical counterpart, so those keys are filled in
            // by hand further down.
            break;
        }
    }
    // Validation refuses ATEM and V-8HD enabled together, and the loop above has flipped both
    // switches. Forcing this one to false keeps the snapshot valid, which is why the round trip
    // test exempts it from its check against the defaults.
    s.insert(K::AtemEnabled, false);
    s.insert(K::NetworkVideoOutputName, "Studio A");
    s.insert(K::NetworkVideoFillFormat, "premultiplied");
    s.insert(K::DeckLinkFillFormat, "premultiplied");
    // Modes are decimal numbers held as text, so the generated x- strings would be refused.
    for (const char* key : {K::DeckLinkOutputMode, K::DeckLinkInputMode, K::DeckLinkFillMode, K::DeckLinkKeyMode})
        s.insert(key, "1920");
    // The part after the last slash has to be 0, while the first number may be negative, so this
    // value also takes the minus sign through the round trip.
    for (const char* key : {K::DeckLinkOutputChannel, K::DeckLinkFillChannel, K::DeckLinkKeyChannel})
        s.insert(key, "decklink://-1/2/3/0");
    s.insert(K::ControllerSkin, "material-dark");
    s.insert(K::UiLanguage, "ja");
    s.insert(K::RolandModel, "vr50hd-mk2");
    s.insert(K::Vr50HdHost, "192.168.0.10");
    // Mixed case on purpose: the round trip compares exactly, so a colour folded to one case on
    // the way would show.
    s.insert(K::PlayerBackgroundColor, "#12AbEf");
    s.insert(K::OperatorTimerWarning1Color, "#010203");
    s.insert(K::OperatorTimerWarning2Color, "#040506");
    s.insert(K::TimeZone, "Europe/Berlin");
    // An action with an empty list has to survive as such and not vanish from the bindings.
    s.insert(K::ShortcutBindings, parseObject(R"({"AddFile": ["Ctrl+Shift+F12"], "Exit": []})"));
    // Applying a snapshot normalises the MIDI settings and the round trip compares exactly, so
    // this value must be one that normalising leaves as it is. A binding that gets altered or
    // dropped would make the test fail. The device holds quotes and a comma, which the INI file
    // has to escape.
    s.insert(K::MidiControl, parseObject(R"({"enabled": true, "device": "[\"Pad\",0]", "bindings": {
        "TakeOnAir": {"type": "note", "channel": 1, "number": 60},
        "SetMasterVolume": {"type": "cc", "channel": 2, "number": 7, "mode": "absolute", "pickup": true,
                            "reverse": false, "minimum": -500, "maximum": 60, "scale": "fader"}}})"));
    // No password here: a capture leaves passwords out, so one would never compare equal after the
    // round trip.
    s.insert(K::RolandProfiles, parseObject(R"({"vr50hd-mk2": {"host": "192.168.0.20", "port": 8023}})"));
    s.insert(K::TestPatternEntries, QJsonArray{"builtin:bars", "/media/pattern.png"});
    // Mappings have keys of their own outside the defaults table. This one brings the snapshot to
    // 90 members, against 89 in an export of a fresh system.
    s.insert(uvcKey('a'), "mapping-a");
    return s;
}

} // namespace


void SettingsSnapshotTest::members_data()
{
    QTest::addColumn<QByteArray>("snapshot");
    QTest::addColumn<bool>("valid");
    // The text is copied into a QByteArray within the call, so the rows below may pass c_str() of
    // a temporary std::string.
    const auto row = [](const char* name, const char* json, bool valid) {
        QTest::newRow(name) << QByteArray(json) << valid;
    };
    // Members may be left out, so a snapshot without any is valid. Most rows rely on this and test
    // a single member on its own.
    row("empty", "{}", true);
    row("unknown key", R"({"player/unknown": true})", false);
    row("uvc mapping string", R"({"audio/uvcMappings/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef": "x"})", true);
    row("uvc mapping number", R"({"audio/uvcMappings/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef": 1})", false);
    // The same 64 digits as in the accepted row, in upper case: the key itself is checked, not
    // just its value.
    row("uvc mapping upper case", R"({"audio/uvcMappings/0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF": "x"})", false);
    row("wrong type", R"({"ui/language": 1})", false);
    row("text size 2", R"({"accessibility/textSize": 2})", true);
    row("text size 3", R"({"accessibility/textSize": 3})", false);
    row("text size 1.5", R"({"accessibility/textSize": 1.5})", false);
    row("text size as string", R"({"accessibility/textSize": "2"})", false);
    // JSON has a single number type, so 2.0 is the whole number 2 and passes, while 1.5 and the
    // string "2" are refused.
    row("text size 2.0", R"({"accessibility/textSize": 2.0})", true);
    row("timer 0 s", R"({"operatorMonitor/timerDurationSeconds": 0})", false);
    row("timer 59999 s", R"({"operatorMonitor/timerDurationSeconds": 59999})", true);
    row("font size 7", R"({"time/fontSize": 7})", false);
    row("font size 48", R"({"time/fontSize": 48})", true);
    row("playlist 2", R"({"playlist/editActivationMode": 2})", false);
    row("port 65535", R"({"switcher/rolandVr50Hd/port": 65535})", true);
    row("port 0", R"({"switcher/rolandVr50Hd/port": 0})", false);
    row("vr50 source 5", R"({"switcher/rolandVr50Hd/sourceNumber": 5})", false);
    // The highest source number depends on the switcher: 40 is accepted for ATEM, 8 for the V-8HD,
    // and 5 is already too high for the VR-50HD.
    row("atem source 40", R"({"switcher/atem/sourceNumber": 40})", true);
    row("atem source 41", R"({"switcher/atem/sourceNumber": 41})", false);
    row("v8hd source 8", R"({"switcher/rolandV8Hd/sourceNumber": 8})", true);
    row("v8hd source 9", R"({"switcher/rolandV8Hd/sourceNumber": 9})", false);
    // Warning 2 must not be larger than warning 1, and a member that is left out counts with its
    // default. Warning 2 defaults to 1, so 1 against 1 passes here. In the next row 3 against 1
    // fails, and the row after shows that the default of warning 1 is below 3.
    row("warning1 1, warning2 absent", R"({"operatorMonitor/timerWarning1Minutes": 1})", true);
    row("warning1 1, warning2 3", R"({"operatorMonitor/timerWarning1Minutes": 1, "operatorMonitor/timerWarning2Minutes": 3})", false);
    row("warning2 3, warning1 absent", R"({"operatorMonitor/timerWarning2Minutes": 3})", false);
    // Each switch is fine alone, as the next row shows for ATEM. The refusal comes from the pair,
    // so it cannot be found by checking member after member.
    row("atem and v8hd enabled", R"({"switcher/atem/enabled": true, "switcher/rolandV8Hd/enabled": true})", false);
    row("atem alone enabled", R"({"switcher/atem/enabled": true})", true);
    row("host empty", R"({"switcher/rolandVr50Hd/host": ""})", true);
    row("host valid", R"({"switcher/rolandVr50Hd/host": "192.168.0.255"})", true);
    row("host part above 255", R"({"switcher/rolandVr50Hd/host": "192.168.0.256"})", false);
    // Leading zeros are refused because some address parsers read such a part as octal.
    row("host leading zero", R"({"switcher/rolandVr50Hd/host": "192.168.01.1"})", false);
    row("host name", R"({"switcher/rolandVr50Hd/host": "switcher.local"})", false);
    row("host with space", R"({"switcher/rolandVr50Hd/host": "192.168.0.1 "})", false);
    // The raw literal keeps the backslash, so the JSON parser turns \n into a real line feed. In
    // many regular expression dialects $ also matches just before a final line feed, so a pattern
    // that ends in $ would let this value through.
    row("host with line feed", R"({"switcher/rolandVr50Hd/host": "192.168.0.1\n"})", false);
    // 4294967295 is the largest unsigned 32-bit number. One more would wrap to 0, which is itself
    // a valid mode, so the next row catches a conversion that does not look for overflow.
    row("mode max u32", R"({"deckLink/outputMode": "4294967295"})", true);
    row("mode max u32 + 1", R"({"deckLink/outputMode": "4294967296"})", false);
    row("mode leading zero", R"({"deckLink/outputMode": "01"})", false);
    row("mode zero", R"({"deckLink/keyMode": "0"})", true);
    // Wrapped to 32 bits, 10000000000 would become 1410065408 and look like an ordinary mode, so
    // the length or the overflow has to be noticed.
    row("mode eleven digits", R"({"deckLink/fillMode": "10000000000"})", false);
    row("mode with line feed", R"({"deckLink/inputMode": "7\n"})", false);
    row("colour upper", R"({"player/backgroundColor": "#ABCDEF"})", true);
    row("colour lower", R"({"player/backgroundColor": "#abcdef"})", true);
    row("colour five digits", R"({"player/backgroundColor": "#abcde"})", false);
    row("colour without #", R"({"player/backgroundColor": "abcdef"})", false);
    row("warning colour", R"({"operatorMonitor/timerWarning2Color": "#ff000"})", false);
    row("colour with line feed", R"({"player/backgroundColor": "#abcdef\n"})", false);
    row("files absolute", R"({"files/stillCaptureDirectory": "/media/stills"})", true);
    row("files empty", R"({"files/stillCaptureDirectory": ""})", true);
    row("files relative", R"({"files/stillCaptureDirectory": "stills"})", false);
    row("files NUL", R"({"files/documentConversionDirectory": "/media/a\u0000b"})", false);
    row("fill format", R"({"deckLink/fillFormat": "premultiplied"})", true);
    row("fill format case", R"({"networkVideo/fillFormat": "Straight"})", false);
    row("channel empty", R"({"deckLink/outputChannel": ""})", true);
    // Negative first numbers are allowed. The following row changes just the last part from 0 to 1
    // and is refused.
    row("channel valid", R"({"deckLink/keyChannel": "decklink://-12/0/3/0"})", true);
    row("channel last not 0", R"({"deckLink/fillChannel": "decklink://1/0/3/1"})", false);
    row("channel with line feed", R"({"deckLink/outputChannel": "decklink://1/0/3/0\n"})", false);
    // The key must match a known skin exactly as it is spelled here.
    row("skin", R"({"appearance/controllerSkin": "kelmar-clasic"})", true);
    row("skin unknown", R"({"appearance/controllerSkin": "classic"})", false);
    row("language ja", R"({"ui/language": "ja"})", true);
    row("language de", R"({"ui/language": "de"})", false);
    row("model", R"({"switcher/roland/model": "vr120hd"})", true);
    row("model case", R"({"switcher/roland/model": "V8HD"})", false);
    row("time zone", R"({"time/timeZone": "Europe/Berlin"})", true);
    row("time zone empty", R"({"time/timeZone": ""})", true);
    row("time zone unknown", R"({"time/timeZone": "Mars/Olympus"})", false);
    // The limit for the output name is 200 characters and the longer text is refused, not cut.
    // Strings without a rule of their own stop at 32768, as the two rows after next show.
    row("output name 200", (R"({"networkVideo/outputName": ")" + std::string(200, 'n') + R"("})").c_str(), true);
    row("output name 201", (R"({"networkVideo/outputName": ")" + std::string(201, 'n') + R"("})").c_str(), false);
    row("free string 32768", (R"({"time/fontFamily": ")" + std::string(32768, 'f') + R"("})").c_str(), true);
    row("free string 32769", (R"({"time/fontFamily": ")" + std::string(32769, 'f') + R"("})").c_str(), false);
    row("shortcuts valid", R"({"shortcuts/bindings": {"AddFile": ["Ctrl+Shift+F12"]}})", true);
    // Ctrl+Alt+S is well formed but reserved, so a binding can be refused for its key sequence as
    // well as for an unknown action.
    row("shortcuts reserved", R"({"shortcuts/bindings": {"AddFile": ["Ctrl+Alt+S"]}})", false);
    row("shortcuts unknown action", R"({"shortcuts/bindings": {"Nothing": []}})", false);
    row("midi default", R"({"midi/control": {"enabled": false, "device": "", "bindings": {}}})", true);
    // The MIDI object is checked for members it should not have, too: one extra member refuses it
    // although the rest equals the default.
    row("midi extra member", R"({"midi/control": {"enabled": false, "device": "", "bindings": {}, "x": 1}})", false);
    row("midi not an object", R"({"midi/control": []})", false);
    row("profiles valid", R"({"switcher/roland/profiles": {"vr50hd-mk2": {"host": "10.0.0.1", "port": 8023}}})", true);
    row("profiles unknown model", R"({"switcher/roland/profiles": {"v9hd": {}}})", false);
    row("profiles unknown field", R"({"switcher/roland/profiles": {"v8hd": {"colour": 1}}})", false);
    // Null is a real value for this key and means that no list is stored, which is different from
    // a stored empty list.
    row("test patterns null", R"({"testPatterns/entries": null})", true);
    row("test patterns object", R"({"testPatterns/entries": {}})", false);
    row("legacy member alone", R"({"player/fadeToBackground": true})", false);
}

void SettingsSnapshotTest::members()
{
    QFETCH(QByteArray, snapshot);
    QFETCH(bool, valid);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(snapshot, &error);
    // Without this check a slip in a row's JSON would go unnoticed: a failed parse yields an empty
    // object, and that counts as a valid snapshot.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(validateSettingsSnapshot(document.object()), valid);
}

void SettingsSnapshotTest::testPatterns_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<bool>("valid");
    const auto row = [](const char* name, const char* json, bool valid) {
        QTest::newRow(name) << QByteArray(json) << valid;
    };
    row("empty array", "[]", true);
    row("builtin and path", R"(["builtin:bars", "/media/a.png"])", true);
    row("builtin without id", R"(["builtin:"])", false);
    row("builtin with folder", R"(["builtin:a/b"])", false);
    row("builtin with backslash", R"(["builtin:a\\b"])", false);
    // The prefix is compared with case. Without a match the text is taken for a path, and as it
    // does not start with a slash it is refused.
    row("builtin case matters", R"(["Builtin:bars"])", false);
    row("relative path", R"(["media/a.png"])", false);
    // Entries that differ only in case count as duplicates, for paths as well as for built-in
    // patterns, even though a Linux file system can hold both files.
    row("case duplicates", R"(["/media/A.png", "/media/a.png"])", false);
    row("same builtin twice", R"(["builtin:bars", "builtin:BARS"])", false);
    row("empty string", R"([""])", false);
    row("number", "[1]", false);
    row("NUL", R"(["/media/a\u0000"])", false);
    // The slash plus 4095 letters makes exactly 4096 characters, the longest entry that is
    // accepted. One letter more is refused.
    row("4096 characters", ("[\"/" + std::string(4095, 'p') + "\"]").c_str(), true);
    row("4097 characters", ("[\"/" + std::string(4096, 'p') + "\"]").c_str(), false);
}

void SettingsSnapshotTest::testPatterns()
{
    QFETCH(QByteArray, entries);
    QFETCH(bool, valid);
    const QJsonDocument document = QJsonDocument::fromJson(entries);
    QVERIFY(document.isArray());
    QCOMPARE(validateTestPatternEntries(document.array()), valid);
    // The same verdict has to come out when the list is a member of a snapshot, so the two entry
    // points cannot drift apart.
    QCOMPARE(validateSettingsSnapshot({{K::TestPatternEntries, document.array()}}), valid);
}

void SettingsSnapshotTest::testPatternLimit()
{
    QJsonArray entries;
    // Numbers 0 to 511 give 512 distinct entries, the largest list allowed. The one appended below
    // is the 513th, and it is valid in itself, so only the count can refuse it.
    for (int i = 0; i < 512; ++i)
        entries.append(QStringLiteral("/media/pattern-%1.png").arg(i));
    QVERIFY(validateTestPatternEntries(entries));
    entries.append(QStringLiteral("/media/pattern-512.png"));
    QVERIFY(!validateTestPatternEntries(entries));
    QVERIFY(validateTestPatternEntries(QJsonValue::Null));
    // Undefined is what a lookup of a missing member returns, so it must not pass for the
    // deliberate null.
    QVERIFY(!validateTestPatternEntries(QJsonValue::Undefined));
}

void SettingsSnapshotTest::testPatternsRoundTrip_data()
{
    QTest::addColumn<QJsonValue>("entries");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("empty") << QJsonValue(QJsonArray());
    // An INI list of one item reads back as a plain string, and this item contains a comma, the
    // character that separates list items. It must come back as one entry, not as two or as bare
    // text.
    QTest::newRow("one") << QJsonValue(QJsonArray{"/media/a, b.png"});
    QTest::newRow("two") << QJsonValue(QJsonArray{"builtin:bars", "/media/\u00e9t\u00e9 \"x\".png"});
}

void SettingsSnapshotTest::testPatternsRoundTrip()
{
    QFETCH(QJsonValue, entries);
    ScopedSettingsFile file;
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        QVERIFY(applySettingsSnapshot(settings, {{K::TestPatternEntries, entries}}));
        // Null leaves no key behind while an empty array does store one. This is how the capture
        // can tell the two apart later.
        QCOMPARE(settings.contains(K::TestPatternEntries), !entries.isNull());
    }
    // The writing object has gone out of scope by now, and with it every unsaved change, so this
    // reads what was stored.
    QSettings reread(file.path(), QSettings::IniFormat);
    QCOMPARE(captureSettingsSnapshot(reread).value(K::TestPatternEntries), entries);
}

// A capture of a fresh system equals the defaults and is applied again on the next save. A default
// that failed validation would therefore make every such save fail.
void SettingsSnapshotTest::defaultTimeZoneValidates()
{
    QVERIFY(validateSettingsSnapshot({{K::TimeZone, settingsDefaults().value(K::TimeZone)}}));
    QVERIFY(validateSettingsSnapshot(settingsDefaults()));
}

void SettingsSnapshotTest::applyEmptyRemovesEveryManagedKey()
{
    ScopedSettingsFile file;
    QSettings settings(file.path(), QSettings::IniFormat);
    settings.setValue(K::UiLanguage, "ja");
    settings.setValue(K::LegacyFadeToBackground, true);
    settings.setValue(K::TestPatternEntries, QStringList{"/media/a.png"});
    settings.setValue(uvcKey('b'), "mapping");
    // Not a managed key: a snapshot never carries it, so applying one must leave it alone.
    settings.setValue("fileDialog/lastPlaylistDirectory", "/media/lists");
    settings.sync();

    // A snapshot describes the complete state. A managed key that is missing from it is removed
    // and so falls back to its default, and an empty snapshot clears them all, mappings and the
    // legacy key included.
    QVERIFY(applySettingsSnapshot(settings, {}));
    QCOMPARE(settings.allKeys(), QStringList{"fileDialog/lastPlaylistDirectory"});
    QSettings reread(file.path(), QSettings::IniFormat);
    QCOMPARE(reread.allKeys(), QStringList{"fileDialog/lastPlaylistDirectory"});
    QCOMPARE(captureSettingsSnapshot(reread), settingsDefaults());
    QVERIFY(captureSettingsSnapshot(reread).value(K::TestPatternEntries).isNull());
}

void SettingsSnapshotTest::applyLegacyMemberOnly()
{
    ScopedSettingsFile file;
    QSettings settings(file.path(), QSettings::IniFormat);
    settings.setValue(K::TextSize, 2);
    settings.setValue(K::LegacyFadeToBackground, true);
    settings.sync();
    // The legacy member is accepted but not written. Since it is the only member, the text size
    // goes as well, being absent from the snapshot, and no key is left.
    QVERIFY(applySettingsSnapshot(settings, {{K::LegacyFadeToBackground, true}}));
    QVERIFY(settings.allKeys().isEmpty());
}

void SettingsSnapshotTest::applyNormalisesMidiControl()
{
    ScopedSettingsFile file;
    QSettings settings(file.path(), QSettings::IniFormat);
    const QJsonObject midi = parseObject(R"({"enabled": false, "device": "", "bindings": {
        "ManualTransition": {"type": "note", "channel": 1, "number": 1},
        "SetItemVolume": {"type": "cc", "channel": 1, "number": 7, "minimum": -600, "maximum": 0}}})");
    QVERIFY(applySettingsSnapshot(settings, {{K::MidiControl, midi}}));
    const QJsonObject stored = QJsonObject::fromVariantMap(settings.value(K::MidiControl).toMap());
    // Comparing with the normalising function shows that the stored form is the normalised one.
    // The two checks after it pin actual results, so they still hold something if that function
    // changes: the note binding of ManualTransition is dropped and the minimum of -600 becomes
    // -960.
    QCOMPARE(stored, normalizeMidiControlSettings(midi));
    QVERIFY(!stored.value("bindings").toObject().contains("ManualTransition"));
    QCOMPARE(stored.value("bindings")["SetItemVolume"]["minimum"].toInt(), -960);
}

void SettingsSnapshotTest::exportOfFreshSystem()
{
    ScopedSettingsFile file;
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    QSettings settings(file.path(), QSettings::IniFormat);
    QVERIFY(exportSettingsFile(settings, path));

    const QByteArray bytes = readAll(path);
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(root.keys(), (QStringList{"format", "settings", "version"}));
    QCOMPARE(root.value("format").toString(), QStringLiteral("kelmar-settings"));
    QCOMPARE(root.value("version").toInt(), 1);
    const QJsonObject exported = root.value("settings").toObject();
    // Pins the number of managed keys, so adding or removing one means changing this number, and
    // the 90 in exportImportRoundTripsEveryKey with it.
    QCOMPARE(exported.size(), 89);
    QCOMPARE(exported, settingsDefaults());
    // Pins the layout people see when they open the file: four spaces of indentation and the
    // members in alphabetical order, which is how QJsonObject keeps them.
    QVERIFY(bytes.startsWith("{\n    \"format\": \"kelmar-settings\",\n"));

    QVERIFY(importSettingsFile(settings, path));
    QCOMPARE(captureSettingsSnapshot(settings), settingsDefaults());
}

void SettingsSnapshotTest::exportImportRoundTripsEveryKey()
{
    const QJsonObject wanted = nonDefaultSnapshot();
    QVERIFY(validateSettingsSnapshot(wanted));
    QCOMPARE(wanted.size(), 90);
    // Makes sure the test can notice a lost key. A member equal to its default would compare equal
    // after the import even if it had never been exported.
    for (auto it = settingsDefaults().begin(); it != settingsDefaults().end(); ++it) {
        if (it.key() != QLatin1String(K::AtemEnabled))
            QVERIFY2(wanted.value(it.key()) != it.value(), qPrintable(it.key()));
    }

    QTemporaryDir dir;
    const QString exportPath = dir.filePath("settings.json");
    {
        ScopedSettingsFile source;
        QSettings settings(source.path(), QSettings::IniFormat);
        QVERIFY(applySettingsSnapshot(settings, wanted));
        QVERIFY(exportSettingsFile(settings, exportPath));
    }
    ScopedSettingsFile target;
    QSettings settings(target.path(), QSettings::IniFormat);
    // One key that the import has to keep because it is not managed, and below it a mapping that
    // has to go because the imported file does not contain it.
    settings.setValue("fileDialog/lastPlaylistDirectory", "/media/lists");
    settings.setValue(uvcKey('c'), "old mapping");
    QVERIFY(importSettingsFile(settings, exportPath));

    QSettings reread(target.path(), QSettings::IniFormat);
    const QJsonObject captured = captureSettingsSnapshot(reread);
    // The comparison member by member comes first because it names the key that differs. The whole
    // comparison after it also catches members that should not be there.
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        QVERIFY2(captured.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(captured, wanted);
    QVERIFY(!reread.contains(uvcKey('c')));
    QCOMPARE(reread.value("fileDialog/lastPlaylistDirectory").toString(), QStringLiteral("/media/lists"));
}

void SettingsSnapshotTest::importRefusals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refused"); // what the operator is told the file holds that cannot be used
    // All other members are valid, so the message must single out the one that is not, and the
    // valid ones must not be applied either.
    QJsonObject oneBadMember = nonDefaultSnapshot();
    oneBadMember.insert(K::TextSize, 3);
    QTest::newRow("one bad member") << exportText(oneBadMember) << R"("accessibility/textSize" = 3)";
    QTest::newRow("a word for a number") << exportText({{K::TimeFontSize, "huge"}}) << R"("time/fontSize" = "huge")";
    QTest::newRow("unknown member") << exportText({{"ui/colour", "red"}}) << R"("ui/colour" = "red")";
    // Each number is fine alone and the rule concerns the pair, so the message names both keys
    // with their values.
    QTest::newRow("warnings out of order")
        << exportText({{K::OperatorTimerWarning1Minutes, 1}, {K::OperatorTimerWarning2Minutes, 2}})
        << QStringLiteral(R"("%1" = 1, "%2" = 2)").arg(K::OperatorTimerWarning1Minutes, K::OperatorTimerWarning2Minutes);
    QTest::newRow("version 2") << exportText({}, QStringLiteral("kelmar-settings"), 2) << R"("version" = 2)";
    // The quotes in the message show the operator that the file holds text where a number belongs.
    QTest::newRow("version as string") << exportText({}, QStringLiteral("kelmar-settings"), QStringLiteral("1"))
                                       << R"("version" = "1")";
    QTest::newRow("format case") << exportText({}, QStringLiteral("Kelmar-Settings")) << R"("format" = "Kelmar-Settings")";
    QTest::newRow("settings not an object")
        << QByteArray(R"({"format": "kelmar-settings", "settings": [], "version": 1})") << R"("settings" = [])";
    QTest::newRow("settings missing") << QByteArray(R"({"format": "kelmar-settings", "version": 1})")
                                      << R"("settings" = (missing))";
    QTest::newRow("not an object") << QByteArray("[]") << "the file is not JSON";
    QTest::newRow("parse error") << QByteArray(R"({"format": "kelmar-settings", )") << "the file is not JSON";
    QTest::newRow("empty file") << QByteArray() << "the file is not JSON";
}

void SettingsSnapshotTest::importRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, refused);
    ScopedSettingsFile file;
    QTemporaryDir dir;
    const QString path = dir.filePath("import.json");
    // The inner block ends before the file is read, so both values are on disk when the bytes to
    // compare with are taken.
    QVERIFY(kelmar::test::writeFile(path, content));
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(K::UiLanguage, "ja");
        settings.setValue(K::TextSize, 1);
    }
    const QByteArray before = readAll(file.path());
    QSettings settings(file.path(), QSettings::IniFormat);
    QString told;
    QVERIFY(!importSettingsFile(settings, path, &told));
    // Only the beginning is compared, so the message may go on after the part that names what was
    // refused.
    QVERIFY2(told.startsWith(refused), qPrintable(told));
    QCOMPARE(readAll(file.path()), before);
    QCOMPARE(settings.value(K::UiLanguage).toString(), QStringLiteral("ja"));
}

void SettingsSnapshotTest::importSizeLimit()
{
    ScopedSettingsFile file;
    QTemporaryDir dir;
    const QString path = dir.filePath("import.json");
    QByteArray content = exportText({{K::UiLanguage, "ja"}});
    // Spaces after the closing brace are valid JSON, so padding brings the file to exactly the
    // limit without changing what it says. One more space then makes size the only possible reason
    // for a refusal.
    content.append(QByteArray(kelmar::SettingsImportMaxBytes - content.size(), ' '));
    QVERIFY(kelmar::test::writeFile(path, content));
    QSettings settings(file.path(), QSettings::IniFormat);
    QVERIFY(importSettingsFile(settings, path));
    QCOMPARE(settings.value(K::UiLanguage).toString(), QStringLiteral("ja"));

    // Clears the language set by the first import. Otherwise the check that the oversized file was
    // not applied would find "ja" left over from it.
    QVERIFY(applySettingsSnapshot(settings, {}));
    const QByteArray before = readAll(file.path());
    content.append(' ');
    QVERIFY(kelmar::test::writeFile(path, content));
    QVERIFY(!importSettingsFile(settings, path));
    QCOMPARE(readAll(file.path()), before);
    QVERIFY(!settings.contains(K::UiLanguage));
    QVERIFY(!importSettingsFile(settings, dir.filePath("missing.json")));
}

void SettingsSnapshotTest::importRefusesWhatIsNoRegularFile_data()
{
    using kelmar::test::HostileFile;
    QTest::addColumn<int>("kind");
    // The kind travels as an int, which a test column holds without the enum being registered with
    // Qt, and is cast back in the test.
    QTest::newRow("FIFO") << int(HostileFile::Fifo);
    QTest::newRow("link to /dev/zero") << int(HostileFile::LinkToDevZero);
    QTest::newRow("link to /dev/urandom") << int(HostileFile::LinkToDevUrandom);
    QTest::newRow("folder") << int(HostileFile::Folder);
    QTest::newRow("sparse GiB") << int(HostileFile::SparseGiB);
}

void SettingsSnapshotTest::importRefusesWhatIsNoRegularFile()
{
    // Refused at once, on the thread that asks: an open of a FIFO that nothing writes to would
    // hold it until something does.
    QFETCH(int, kind);
    ScopedSettingsFile file;
    QTemporaryDir dir;
    const QString path = dir.filePath("import.json");
    QString error;
    // Not every system lets the test create each kind of file. That is reported as skipped, not as
    // a failure.
    if (!kelmar::test::makeHostileFile(path, kelmar::test::HostileFile(kind), &error))
        QSKIP(qPrintable(error));
    const QByteArray before = readAll(file.path());
    // The import runs on a thread of its own so that a hang can be measured. The settings object
    // is created there too, because a QObject belongs to the thread that makes it. The future is
    // declared after the file and the path, so its destructor, which waits for the thread, runs
    // before the two it refers to are gone.
    auto import = std::async(std::launch::async, [&file, &path] {
        QSettings settings(file.path(), QSettings::IniFormat);
        return importSettingsFile(settings, path);
    });
    const bool answered = import.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The destructor of the future waits for the import, so a reader stuck on a FIFO would hang
    // the whole run. Opening the other end releases it. O_NONBLOCK makes this open fail at once if
    // nobody is reading, so the test cannot get stuck here itself.
    if (!answered) {
        // Lets the blocked open return, so the test can end.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    QVERIFY(answered);
    QVERIFY(!import.get());
    QCOMPARE(readAll(file.path()), before);
}

// Runs once before all other slots, so no password in these tests is protected with the key of the
// user's own installation.
void SettingsSnapshotTest::initTestCase()
{
    QVERIFY(keyFolder().isValid());
    kelmar::secrets::setSecretKeyPathForTesting(keyFolder().filePath("secret.key"));
}

void SettingsSnapshotTest::cleanupTestCase()
{
    kelmar::secrets::setSecretKeyPathForTesting(QString());
}

void SettingsSnapshotTest::applyKeepsSwitcherPasswords()
{
    ScopedSettingsFile file;
    QSettings settings(file.path(), QSettings::IniFormat);
    const QJsonObject profiles = parseObject(R"({
        "vr50hd-mk2": {"host": "192.168.0.20", "port": 8023, "password": "secret"},
        "v160hd": {"host": "192.168.0.30", "password": "other"}})");
    // Written directly and in plain text, as a file may already hold it, without passing through
    // the protection that applying a snapshot adds.
    settings.setValue(K::RolandProfiles, profiles.toVariantMap());
    settings.sync();

    // A page save: capture, change one member, apply.
    QJsonObject snapshot = captureSettingsSnapshot(settings);
    // The capture leaves passwords out, so the apply below gets profiles without them and has to
    // take them from the stored ones. The comparison after it shows that they stay exactly as
    // stored, plain text included.
    QVERIFY(!QJsonDocument(snapshot).toJson().contains("secret"));
    snapshot.insert(K::MidiControl, parseObject(R"({"enabled": true, "device": "[\"Pad\",0]", "bindings": {}})"));
    QVERIFY(applySettingsSnapshot(settings, snapshot));
    QSettings reread(file.path(), QSettings::IniFormat);
    QCOMPARE(QJsonObject::fromVariantMap(reread.value(K::RolandProfiles).toMap()), profiles);

    // An incoming password wins and is stored protected; a profile left out of the snapshot goes
    // with its password.
    QJsonObject changed = parseObject(R"({"vr50hd-mk2": {"host": "192.168.0.21", "password": "n3w-pass"}})");
    QVERIFY(applySettingsSnapshot(settings, {{K::RolandProfiles, changed}}));
    const QJsonObject stored = storedProfile(settings, "vr50hd-mk2");
    QVERIFY(kelmar::secrets::isProtectedSecret(stored.value("password").toString()));
    QCOMPARE(kelmar::unprotectSwitcherPassword(stored.value("password").toString()), QStringLiteral("n3w-pass"));
    QCOMPARE(stored.value("host").toString(), QStringLiteral("192.168.0.21"));
    QVERIFY(!QJsonObject::fromVariantMap(settings.value(K::RolandProfiles).toMap()).contains("v160hd"));

    // The export carries no password, and importing it keeps the stored protected one.
    QTemporaryDir dir;
    QVERIFY(exportSettingsFile(settings, dir.filePath("settings.json")));
    QVERIFY(!readAll(dir.filePath("settings.json")).contains("password"));
    QVERIFY(importSettingsFile(settings, dir.filePath("settings.json")));
    // Compares the protected text itself: the import has to carry the stored value over, not
    // merely end up with the same password.
    QCOMPARE(storedProfile(settings, "vr50hd-mk2").value("password"), stored.value("password"));
}

void SettingsSnapshotTest::importRefusedWhenAPasswordCannotBeProtected()
{
    ScopedSettingsFile file;
    QSettings settings(file.path(), QSettings::IniFormat);
    settings.setValue(K::UiLanguage, "en");
    settings.sync();
    const QByteArray before = readAll(file.path());

    QTemporaryDir dir;
    const QString key = dir.filePath("open.key");
    kelmar::secrets::setSecretKeyPathForTesting(key);
    QString unused;
    // Protecting any text first creates the key file, which chmod needs. Mode 0644 then lets
    // everyone read the key, and protection with such a key is refused.
    QVERIFY(kelmar::secrets::protectSecret("x", &unused));
    QVERIFY(::chmod(QFile::encodeName(key).constData(), 0644) == 0);
    const QJsonObject snapshot{{K::UiLanguage, "ja"},
                               {K::RolandProfiles, parseObject(R"({"v160hd": {"password": "cl3ar-text"}})")}};
    // The language alone would be accepted. It must not be stored either, as a snapshot is applied
    // completely or not at all.
    const bool applied = applySettingsSnapshot(settings, snapshot);
    // Put back before the checks, because a failing QVERIFY leaves the function at once and the
    // tests after this one would go on with the wrong key.
    kelmar::secrets::setSecretKeyPathForTesting(keyFolder().filePath("secret.key"));
    QVERIFY(!applied);
    QCOMPARE(readAll(file.path()), before);
}

void SettingsSnapshotTest::badStoredValueDoesNotBlockSaves()
{
    ScopedSettingsFile file;
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(K::UiLanguage, "klingon");
        settings.setValue(K::TextSize, "large");
        // Valid as a number, but larger than the warning 1 that applies when none is stored, so it
        // breaks the rule between the two.
        settings.setValue(K::OperatorTimerWarning2Minutes, 5);
        settings.setValue(K::OperatorTimerDurationSeconds, 600);
        settings.setValue(K::AtemEnabled, true);
        settings.setValue(K::TestPatternEntries, QStringList{"/media/a.png", "relative.png", "/media/A.png"});
        QJsonObject profiles = parseObject(R"({"vr50hd-mk2": {"host": "10.0.0.1"}, "v8hd": {"colour": 1}})");
        settings.setValue(K::RolandProfiles, profiles.toVariantMap());
        settings.setValue(K::ShortcutBindings,
                          parseObject(R"({"AddFile": ["Ctrl+Shift+F12"], "Exit": ["Ctrl+Alt+S"]})").toVariantMap());
    }
    QSettings settings(file.path(), QSettings::IniFormat);
    // One expected warning for each key with a bad value: language, text size, warning 2, test
    // patterns, profiles and shortcuts. QtTest fails the test if one of them does not appear, so a
    // key that is corrected silently is noticed as well.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value of .*"));
    QJsonObject snapshot = captureSettingsSnapshot(settings);
    QVERIFY(validateSettingsSnapshot(snapshot));
    QCOMPARE(snapshot.value(K::UiLanguage).toString(), QStringLiteral("en"));
    QCOMPARE(snapshot.value(K::TextSize).toInt(), 0);
    // A bad single value falls back to its default. Lists and objects lose just the bad entries,
    // as the checks below show.
    QCOMPARE(snapshot.value(K::OperatorTimerWarning2Minutes).toInt(), 1);
    // Keys outside the broken rule keep their stored values.
    QCOMPARE(snapshot.value(K::AtemEnabled).toBool(), true);
    QCOMPARE(snapshot.value(K::OperatorTimerDurationSeconds).toInt(), 600);
    // Of the three stored entries the relative path goes, and so does /media/A.png, which differs
    // from the first only in case.
    QCOMPARE(snapshot.value(K::TestPatternEntries).toArray(), QJsonArray{"/media/a.png"});
    QCOMPARE(snapshot.value(K::RolandProfiles).toObject(), parseObject(R"({"vr50hd-mk2": {"host": "10.0.0.1"}})"));
    QCOMPARE(snapshot.value(K::ShortcutBindings).toObject(), parseObject(R"({"AddFile": ["Ctrl+Shift+F12"]})"));

    // Stands for a save from a settings page that has nothing to do with the bad values. It
    // succeeds, and the corrected language replaces the unreadable one in the file.
    snapshot.insert(K::PlayerBackgroundColor, "#102030");
    QVERIFY(applySettingsSnapshot(settings, snapshot));
    QCOMPARE(settings.value(K::PlayerBackgroundColor).toString(), QStringLiteral("#102030"));
    QCOMPARE(settings.value(K::UiLanguage).toString(), QStringLiteral("en"));
}

void SettingsSnapshotTest::failedFinalWriteRestoresBackup()
{
    // Just before the final write the settings folder is replaced by a plain file, which no
    // process, root included, can write through.
    QTemporaryDir dir;
    const QString folder = dir.filePath("config");
    const QString path = folder + "/user.ini";
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(K::UiLanguage, "ja");
        settings.setValue(K::TextSize, 1);
        settings.setValue(uvcKey('d'), "mapping");
        settings.setValue("fileDialog/lastPlaylistDirectory", "/media/lists");
    }
    const QByteArray before = readAll(path);
    QSettings settings(path, QSettings::IniFormat);
    const QString moved = dir.filePath("config-away");
    // Called in place of the final sync, so everything before it has already succeeded. A failing
    // QVERIFY in here leaves just the lambda, and then no sync takes place.
    const auto replaceFolderThenSync = [&](QSettings& s) {
        QVERIFY(QDir().rename(folder, moved));
        QVERIFY(kelmar::test::writeFile(folder, "not a folder"));
        s.sync();
    };
    // The snapshot changes the language, adds a folder and, by leaving them out, removes the text
    // size and the mapping. The restore therefore has to undo all three kinds of change.
    const bool applied = kelmar::applySettingsSnapshotWithFinalSync(
        settings, {{K::StillCaptureDirectory, "/media/stills"}, {K::UiLanguage, "en"}}, replaceFolderThenSync);
    QVERIFY(!applied);
    QCOMPARE(settings.status(), QSettings::AccessError);
    QCOMPARE(settings.value(K::UiLanguage).toString(), QStringLiteral("ja"));
    QCOMPARE(settings.value(K::TextSize).toInt(), 1);
    QCOMPARE(settings.value(uvcKey('d')).toString(), QStringLiteral("mapping"));
    QVERIFY(!settings.contains(K::StillCaptureDirectory));

    // Undoes the swap of folder and file, so that the original file can be read under its own path
    // again and compared.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(moved, folder));
    QCOMPARE(readAll(path), before);
    QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.value(K::UiLanguage).toString(), QStringLiteral("ja"));
    QCOMPARE(reread.value("fileDialog/lastPlaylistDirectory").toString(), QStringLiteral("/media/lists"));
    QVERIFY(!reread.contains(K::StillCaptureDirectory));
}

void SettingsSnapshotTest::refusedBeforeAnyChange()
{
    // A snapshot that fails validation, and a file that cannot be written, leave everything as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath("config/user.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(K::UiLanguage, "ja");
    }
    const QByteArray before = readAll(path);
    QSettings settings(path, QSettings::IniFormat);
    // An unsupported language fails validation, and that must happen before the file is touched.
    QVERIFY(!applySettingsSnapshot(settings, {{K::UiLanguage, "de"}}));
    QCOMPARE(readAll(path), before);

    const QString blocked = dir.filePath("blocked");
    QVERIFY(kelmar::test::writeFile(blocked, "a file"));
    // The parent of this path is a plain file, so it can neither be created nor written. Even an
    // empty snapshot has to report that, although there is nothing to store.
    QSettings unwritable(blocked + "/user.ini", QSettings::IniFormat);
    QVERIFY(!applySettingsSnapshot(unwritable, {}));
    QVERIFY(!exportSettingsFile(settings, blocked + "/settings.json"));
}

void SettingsSnapshotTest::aRestoreThatDoesNotLandIsToldAndTakenBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("clean file") << QByteArray("[ui]\nlanguage=ja\n[accessibility]\ntextSize=1\n");
    // The same values with a line Qt cannot parse, so a failed write must also keep the text that
    // no settings object can reproduce.
    QTest::newRow("unreadable line") << QByteArray("[ui]\nlanguage=ja\n[accessibility]\ntextSize=1\ngarbage line\n");
}

void SettingsSnapshotTest::aRestoreThatDoesNotLandIsToldAndTakenBack()
{
    // A full disk refuses the restore itself, after every check before it passed: the caller
    // hears it, the operator is told, and the old values stay in force for every reader.
    QFETCH(QByteArray, content);
    ScopedSettingsFile file;
    QVERIFY(kelmar::test::writeFile(file.path(), content));
    QSettings settings(file.path(), QSettings::IniFormat);
    // Stands for the other parts of the program. Settings objects on the same file in one process
    // share their values, so changes left over from the failed apply would be visible here at
    // once.
    QSettings reader(file.path(), QSettings::IniFormat);
    QCOMPARE(reader.value(K::UiLanguage).toString(), QStringLiteral("ja"));
    const QJsonObject snapshot{{K::StillCaptureDirectory, "/media/stills"}, {K::UiLanguage, "en"}};
    bool applied = true;
    {
        // The lack of room lasts only as long as this object, so the checks and the second attempt
        // below run with a working disk again.
        const kelmar::test::NoRoomToWrite full;
        applied = applySettingsSnapshot(settings, snapshot);
    }
    QVERIFY(!applied);
    QVERIFY(kelmar::SaveHealth::instance().settingsFailing());
    QCOMPARE(readAll(file.path()), content);
    QCOMPARE(reader.value(K::UiLanguage).toString(), QStringLiteral("ja"));
    QCOMPARE(reader.value(K::TextSize).toInt(), 1);
    QVERIFY(!reader.contains(K::StillCaptureDirectory));

    // A settings object keeps the first error it met: the next restore comes with a fresh one.
    QSettings again(file.path(), QSettings::IniFormat);
    QVERIFY(applySettingsSnapshot(again, snapshot));
    // The failure shown to the operator is withdrawn by the next apply that succeeds, not by the
    // passing of time.
    QVERIFY(!kelmar::SaveHealth::instance().settingsFailing());
    QCOMPARE(reader.value(K::UiLanguage).toString(), QStringLiteral("en"));
    QCOMPARE(reader.value(K::StillCaptureDirectory).toString(), QStringLiteral("/media/stills"));
    // The snapshot has no text size, so success removes the stored one. The failed attempt above
    // had to keep it.
    QVERIFY(!reader.contains(K::TextSize));
}

void SettingsSnapshotTest::anUnreadableLineBlocksNothing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no equals sign") << QByteArray("garbage line without equals");
    QTest::newRow("unclosed section") << QByteArray("[unclosed");
}

void SettingsSnapshotTest::anUnreadableLineBlocksNothing()
{
    // A hand-edited file with one line Qt cannot read: the rest is used, exported, imported and
    // stored, and a refused import leaves the file as it was, byte for byte.
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    // The bad line sits between two good sections, so reading has to go on past it as well as keep
    // what came before.
    QVERIFY(kelmar::test::writeFile(path, "[ui]\nlanguage=ja\n" + line + "\n[time]\nfontFamily=Mono\n"));
    const QString exported = dir.filePath("settings.json");
    {
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(exportSettingsFile(settings, exported));
        // Shows that Qt did report the line. The export succeeded all the same, so a format error
        // alone must not be treated as a failure.
        QCOMPARE(settings.status(), QSettings::FormatError);
    }
    const QJsonObject written = QJsonDocument::fromJson(readAll(exported)).object().value("settings").toObject();
    QCOMPARE(written.value(K::UiLanguage).toString(), QStringLiteral("ja"));

    const QByteArray before = readAll(path);
    const QString refused = dir.filePath("refused.json");
    QVERIFY(kelmar::test::writeFile(refused, R"({"format":"kelmar-settings","version":1,"settings":{"ui/language":"de"}})"));
    {
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(!importSettingsFile(settings, refused));
    }
    QCOMPARE(readAll(path), before);

    {
        // An import that is accepted writes the file anew, so the unreadable line is gone and the
        // next object opens it without an error.
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(importSettingsFile(settings, exported));
    }
    QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.status(), QSettings::NoError);
    QCOMPARE(reread.value(K::UiLanguage).toString(), QStringLiteral("ja"));

    QVERIFY(kelmar::test::writeFile(path, "[ui]\nlanguage=ja\n" + line + "\n"));
    kelmar::test::ScopedSettingsFile scoped;
    QVERIFY(kelmar::test::writeFile(scoped.path(), "[ui]\nlanguage=ja\n" + line + "\n"));
    // This function takes no path and works on the application's settings file, which the scoped
    // object above points to a temporary one. Storing a single value has to get past the
    // unreadable line too.
    QVERIFY(kelmar::storeSettingsValue(K::TimeFontFamily, "Sans"));
    QCOMPARE(QSettings(scoped.path(), QSettings::IniFormat).value(K::TimeFontFamily).toString(), QStringLiteral("Sans"));
}

void SettingsSnapshotTest::aLeadingByteOrderMarkSurvivesExportAndImport()
{
    // Text decoders commonly drop a leading U+FEFF as a byte order mark. Here it is part of the
    // value, and it has to survive both the JSON file and the INI file.
    const QString family = QString(QChar(0xFEFF)) + QStringLiteral("Mono");
    QTemporaryDir dir;
    const QString exported = dir.filePath("settings.json");
    {
        ScopedSettingsFile source;
        QSettings settings(source.path(), QSettings::IniFormat);
        settings.setValue(K::TimeFontFamily, family);
        QVERIFY(exportSettingsFile(settings, exported));
    }
    ScopedSettingsFile target;
    QSettings settings(target.path(), QSettings::IniFormat);
    QVERIFY(importSettingsFile(settings, exported));
    QCOMPARE(captureSettingsSnapshot(settings).value(K::TimeFontFamily).toString(), family);
}

// Supplies main() with the Qt application object the tests run under. The include after it brings
// in the meta-object code for the class, which is needed because the class is declared in a source
// file and not in a header.
QTEST_MAIN(SettingsSnapshotTest)
#include "tst_settingssnapshot.moc"
