/*
 * Checks how switcher settings are read from and written to an INI file: clamping, trimming, model
 * keys, the choice between ATEM and Roland, and the protection of profile passwords. Before each
 * test and data row init() names a file and points an environment variable at it, so the functions
 * under test and raw() work on the same storage. A test typically plants raw values, reads them as
 * a struct, writes the struct back and looks at the file again. The password tests also depend on
 * a process-wide key path, which stays as set until a test puts it back.
 */
#include "secrets/secretprotection.h"
#include "support/testenv.h"
#include "switchers/switchersettings.h"

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kelmar;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the file holds the text in clear, also inside a binary map value, where Qt writes the
// UTF-16 text with its NUL bytes as "\0" and some letters and digits as "\xHH".
bool fileHoldsText(const QString& path, const QString& text)
{
    QString unescaped = QString::fromLatin1(readAll(path));
    // The NUL escapes must go first, as they stand between the letters: \0P\0l\0\x61\0i\0n becomes
    // Pl\x61in, and the loop below turns that into Plain, 0x61 being the letter a.
    unescaped.remove(QStringLiteral("\\0"));
    static const QRegularExpression hexEscape(QStringLiteral("\\\\x([0-9a-fA-F]{1,4})"));
    QString plain;
    qsizetype at = 0;
    for (const QRegularExpressionMatch& m : hexEscape.globalMatch(unescaped)) {
        plain += unescaped.mid(at, m.capturedStart() - at) + QChar(m.captured(1).toUShort(nullptr, 16));
        at = m.capturedEnd();
    }
    plain += unescaped.mid(at);
    return plain.contains(text);
}

QVariantMap profilesValue(const QJsonObject& profiles)
{
    return profiles.toVariantMap();
}

} // namespace

class SwitcherSettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;

    // Gives a new object for each call. Its destructor writes pending changes, so after
    // raw().setValue(...) as a statement of its own the file on disk is up to date, which the
    // tests that read it with fileHoldsText() need.
    QSettings raw() const { return QSettings(m_file, QSettings::IniFormat); }
    QJsonObject storedProfile(const char* key) const
    {
        // A missing value, a missing profile or an entry that is not an object ends as an empty
        // object, for which contains() answers false.
        return QJsonObject::fromVariantMap(raw().value("switcher/roland/profiles").toMap()).value(key).toObject();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        secrets::setSecretKeyPathForTesting(m_dir.filePath("keys/secret.key"));
    }
    void init()
    {
        // The data tag keeps rows apart: the row port 0 gives
        // valuesAreClampedOnReading-port-0.ini, and a test without rows leaves the part after the
        // dash empty.
        m_file = m_dir.filePath(QStringLiteral("%1-%2.ini")
                                    .arg(QLatin1String(QTest::currentTestFunction()), QLatin1String(QTest::currentDataTag()))
                                    .replace(u' ', u'-'));
        QFile::remove(m_file);
        // With blanks around the path, the tests that compare with m_file pass only if the reader
        // and the writer trim the variable.
        qputenv("KELMAR_SWITCHER_SETTINGS_FILE", ("  " + m_file + " \t").toUtf8());
    }
    void cleanupTestCase()
    {
        qunsetenv("KELMAR_SWITCHER_SETTINGS_FILE");
        secrets::setSecretKeyPathForTesting(QString());
    }

    void valuesAreClampedOnReading_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("port 0") << "switcher/rolandVr50Hd/port" << 0 << 1;
        QTest::newRow("port 70000") << "switcher/rolandVr50Hd/port" << 70000 << 65535;
        QTest::newRow("VR-50HD source 9") << "switcher/rolandVr50Hd/sourceNumber" << 9 << 4;
        QTest::newRow("V-8HD source 0") << "switcher/rolandV8Hd/sourceNumber" << 0 << 1;
        QTest::newRow("V-8HD source 9") << "switcher/rolandV8Hd/sourceNumber" << 9 << 8;
        QTest::newRow("ATEM source 99") << "switcher/atem/sourceNumber" << 99 << 40;
    }
    void valuesAreClampedOnReading()
    {
        QFETCH(QString, key);
        QFETCH(int, stored);
        QFETCH(int, expected);
        raw().setValue(key, stored);
        const SwitcherControlSettings settings = readSwitcherControlSettings();
        // Maps each stored key to the field it is read into. A key missing here would give 0,
        // which no row expects, so the comparison would fail.
        const QHash<QString, int> fields{{"switcher/rolandVr50Hd/port", settings.vr50HdPort},
                                         {"switcher/rolandVr50Hd/sourceNumber", settings.vr50HdSourceNumber},
                                         {"switcher/rolandV8Hd/sourceNumber", settings.v8HdSourceNumber},
                                         {"switcher/atem/sourceNumber", settings.atemSourceNumber}};
        QCOMPARE(fields.value(key), expected);
        // Writing back must store the clamped number: 70000 is read as 65535 and the file then
        // holds 65535.
        QVERIFY(writeSwitcherControlSettings(settings));
        QCOMPARE(raw().value(key).toInt(), expected);
    }

    void atemTurnsRolandOff()
    {
        {
            QSettings s = raw();
            s.setValue("switcher/atem/enabled", true);
            s.setValue("switcher/rolandV8Hd/enabled", true);
        }
        SwitcherControlSettings settings = readSwitcherControlSettings();
        QVERIFY(settings.atemEnabled);
        QVERIFY(!settings.rolandEnabled);
        // The rule holds in the writer as well: with both flags set in the struct, the Roland flag
        // reaches the file as false.
        settings.rolandEnabled = true;
        QVERIFY(writeSwitcherControlSettings(settings));
        QCOMPARE(raw().value("switcher/rolandV8Hd/enabled").toBool(), false);
    }

    void modelKeysAndProfilesOnReading()
    {
        // Of these five entries two survive. Keys are matched with their case, so V160HD is
        // dropped like the unknown model, and v80hd is dropped because 5 is not an object.
        const QJsonObject profiles{
            {"v160hd", QJsonObject{{"host", " 10.0.0.9 "}, {"sourceNumber", 40}}},
            {"V160HD", QJsonObject{{"host", "10.0.0.8"}}},
            {"no-such-model", QJsonObject{}},
            {"v80hd", 5},
            {"vr50hd-mk2", QJsonObject{{"host", "10.0.0.7"}, {"password", "unused"}}}};
        // Pairs of a stored model key and the id it must give. An unknown key, or a known one in
        // another case, falls back to 0.
        const QList<QPair<QString, int>> models{{"vr50hd-mk2", 1}, {"V8HD", 0}, {"VR50HD-MK2", 0}, {"nope", 0}, {"vr120hd", 12}};
        for (const auto& [key, id] : models) {
            {
                QSettings s = raw();
                s.setValue("switcher/roland/model", key);
                s.setValue("switcher/roland/profiles", profilesValue(profiles));
                s.setValue("switcher/rolandVr50Hd/host", "  192.168.1.5 ");
            }
            const SwitcherControlSettings settings = readSwitcherControlSettings();
            QCOMPARE(settings.rolandModelId, id);
            QCOMPARE(settings.rolandProfiles.keys(), (QStringList{"v160hd", "vr50hd-mk2"}));
            QCOMPARE(settings.rolandProfiles.value("v160hd").host, QStringLiteral("10.0.0.9"));
            QCOMPARE(settings.rolandProfiles.value("v160hd").sourceNumber, 16);
            QCOMPARE(settings.vr50HdHost, QStringLiteral("192.168.1.5"));
        }
        // The VR-50HD MK II profile comes from its own fields; its stored entry is carried but unused.
        SwitcherControlSettings settings = readSwitcherControlSettings();
        settings.rolandModelId = 1;
        QCOMPARE(selectedSwitcherProfile(settings).host, QStringLiteral("192.168.1.5"));
        QVERIFY(selectedSwitcherProfile(settings).password.isEmpty());
        QVERIFY(writeSwitcherControlSettings(settings));
        QVERIFY(storedProfile("vr50hd-mk2").contains("host"));
    }

    void selectedProfilePerModel()
    {
        SwitcherConnectionProfile edited;
        edited.host = "10.1.2.3";
        edited.port = 9000;
        edited.password = "pw";
        edited.sourceNumber = 3;
        edited.takeProgramWhenOnAir = true;
        edited.ftbFollowsProgram = true;

        SwitcherControlSettings settings;
        // Model 0 keeps its source number and FTB flag in fields of its own and has no place for a
        // host, so the host set above is gone when the profile is read back.
        settings.rolandModelId = 0;
        setSelectedSwitcherProfile(settings, edited);
        QCOMPARE(settings.v8HdSourceNumber, 3);
        QVERIFY(settings.v8HdFtbFollowsProgram);
        QCOMPARE(selectedSwitcherProfile(settings).host, QString());
        QVERIFY(settings.rolandProfiles.isEmpty());

        settings.rolandModelId = 1;
        setSelectedSwitcherProfile(settings, edited);
        QCOMPARE(settings.vr50HdHost, QStringLiteral("10.1.2.3"));
        QCOMPARE(settings.vr50HdPort, 9000);
        QCOMPARE(selectedSwitcherProfile(settings).password, QString());
        QVERIFY(settings.rolandProfiles.isEmpty());

        settings.rolandModelId = 4; // V-80HD: no fade, 8 sources
        // Above the 8 sources of this model, so storing has to cut it; the FTB flag is still set
        // from above and has to be cleared.
        edited.sourceNumber = 12;
        setSelectedSwitcherProfile(settings, edited);
        const SwitcherConnectionProfile stored = settings.rolandProfiles.value("v80hd");
        QCOMPARE(stored.sourceNumber, 8);
        QVERIFY(!stored.ftbFollowsProgram);
        QCOMPARE(stored.password, QStringLiteral("pw"));
        QCOMPARE(selectedSwitcherProfile(settings), stored);
    }

    void aBlankRedirectionFallsBackToTheApplicationFile()
    {
        test::ScopedSettingsFile application;
        // Only blanks, which trimmed leave an empty path. init() sets the variable again before
        // the next test.
        qputenv("KELMAR_SWITCHER_SETTINGS_FILE", " \t ");
        SwitcherControlSettings settings;
        settings.atemEnabled = true;
        QVERIFY(writeSwitcherControlSettings(settings));
        QVERIFY(QSettings(application.path(), QSettings::IniFormat).value("switcher/atem/enabled").toBool());
        QVERIFY(!QFile::exists(m_file));
        QVERIFY(readSwitcherControlSettings().atemEnabled);
    }

    void thePasswordIsStoredProtected()
    {
        SwitcherControlSettings settings;
        settings.rolandModelId = 3;
        SwitcherConnectionProfile profile;
        profile.host = "10.0.0.3";
        profile.password = "Hush-Quiz";
        settings.rolandProfiles.insert("v160hd", profile);
        QVERIFY(writeSwitcherControlSettings(settings));
        QVERIFY(!fileHoldsText(m_file, "Hush-Quiz"));
        // Absence of the clear text alone would also pass if the password had been dropped; this
        // shows that a protected value is there.
        QVERIFY(secrets::isProtectedSecret(storedProfile("v160hd").value("password").toString()));
        // The round trip gives the clear password back, so the protection is undone on reading.
        QCOMPARE(readSwitcherControlSettings(), settings);
    }

    void anOlderPlainPasswordIsProtectedAtTheNextWrite()
    {
        raw().setValue("switcher/roland/profiles",
                       profilesValue({{"v160hd", QJsonObject{{"host", "10.0.0.3"}, {"password", "Plain-Old"}}}}));
        QVERIFY(fileHoldsText(m_file, "Plain-Old"));
        SwitcherControlSettings settings = readSwitcherControlSettings();
        QCOMPARE(settings.rolandProfiles.value("v160hd").password, QStringLiteral("Plain-Old"));
        QVERIFY(writeSwitcherControlSettings(settings));
        QVERIFY(!fileHoldsText(m_file, "Plain-Old"));
        QCOMPARE(readSwitcherControlSettings().rolandProfiles.value("v160hd").password, QStringLiteral("Plain-Old"));
    }

    void aPasswordSealedUnderAnotherKeyReadsEmpty()
    {
        secrets::setSecretKeyPathForTesting(m_dir.filePath("other-user/secret.key"));
        QString foreign;
        QVERIFY(secrets::protectSecret("Their-Word", &foreign));
        secrets::setSecretKeyPathForTesting(m_dir.filePath("keys/secret.key"));
        raw().setValue("switcher/roland/profiles",
                       profilesValue({{"v160hd", QJsonObject{{"host", "10.0.0.3"}, {"password", foreign}}}}));
        const SwitcherConnectionProfile read = readSwitcherControlSettings().rolandProfiles.value("v160hd");
        QCOMPARE(read.password, QString());
        QCOMPARE(read.host, QStringLiteral("10.0.0.3"));
    }

    void aPasswordThatCannotBeProtectedIsNotWritten()
    {
        const QString key = m_dir.filePath("open/secret.key");
        secrets::setSecretKeyPathForTesting(key);
        QString unused;
        // This first call makes the key file, so that there is one for chmod to change.
        QVERIFY(secrets::protectSecret("x", &unused));
        // With the key file readable by group and others, protecting the next password has to
        // fail.
        QVERIFY(::chmod(QFile::encodeName(key).constData(), 0644) == 0);

        SwitcherControlSettings settings;
        SwitcherConnectionProfile profile;
        profile.host = "10.0.0.3";
        profile.password = "Never-Clear";
        settings.rolandProfiles.insert("v160hd", profile);
        settings.vr50HdSourceNumber = 3;
        const bool written = writeSwitcherControlSettings(settings);
        // Put back before the checks: a failing QVERIFY leaves the function at once, and the
        // following tests would then run with the wrong key.
        secrets::setSecretKeyPathForTesting(m_dir.filePath("keys/secret.key"));
        QVERIFY(!written);
        QVERIFY(!fileHoldsText(m_file, "Never-Clear"));
        // The return value reports the failure, yet the other values are stored: the host and the
        // VR-50HD source number are in the file, and the password key is left out altogether.
        QVERIFY(!storedProfile("v160hd").contains("password"));
        QCOMPARE(storedProfile("v160hd").value("host").toString(), QStringLiteral("10.0.0.3"));
        QCOMPARE(raw().value("switcher/rolandVr50Hd/sourceNumber").toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(SwitcherSettingsTest)
#include "tst_switchersettings.moc"
