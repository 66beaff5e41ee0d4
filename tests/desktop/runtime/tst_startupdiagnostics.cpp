/*
 * Runs the start-up diagnostics against a prepared settings file and checks the records they leave
 * in the log. initTestCase stores settings that include a password and an unknown key, installs
 * the password filter, starts logging and keeps the records in m_objects, which several tests then
 * search with ofKind and settingRead. A record is a JSON text inside the message field of a log
 * line that is JSON itself, so both layers are parsed. Tests that need other settings use their
 * own file and either log under a phase name of their own or ask for a single record.
 */
#include "runtime/logger.h"
#include "runtime/settingskeys.h"
#include "runtime/startupdiagnostics.h"
#include "support/testenv.h"
#include "switchers/switcherprofile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

// The STARTUP objects of the recent records, oldest first.
QList<QJsonObject> startupObjects()
{
    QList<QJsonObject> objects;
    for (const QString& line : recentLogLines()) {
        // A line that is not JSON gives an empty object here, whose source is an empty string, so
        // it is passed over.
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value("source").toString() == QLatin1String("STARTUP"))
            objects.append(QJsonDocument::fromJson(record.value("message").toString().toUtf8()).object());
    }
    return objects;
}

// Keeps the order of the list, so first() on the result is the oldest match. The result is empty
// when nothing matches, and callers check that before they use first() or read with value(0).
QList<QJsonObject> ofKind(const QList<QJsonObject>& objects, const QString& kind, const QString& phase)
{
    QList<QJsonObject> result;
    for (const QJsonObject& object : objects) {
        if (object.value("kind").toString() == kind && object.value("phase").toString() == phase)
            result.append(object);
    }
    return result;
}

// Looks at the phase before the settings only. An empty object means that no record exists for the
// key, which secretsNeverReachTheLog relies on.
QJsonObject settingRead(const QList<QJsonObject>& objects, const QString& key)
{
    for (const QJsonObject& object : ofKind(objects, "settings-read", kelmar::kStartupPhaseBeforeSettings)) {
        if (object.value("key").toString() == key)
            return object;
    }
    return {};
}

} // namespace

class StartupDiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        QSettings settings(m_settings.path(), QSettings::IniFormat);
        settings.setValue(kelmar::SettingsKey::TestPatternEntries, QStringList{"a.png", "b.png"});
        settings.setValue(kelmar::SettingsKey::TimeZone, "Europe/Berlin");
        QVariantMap v160{{"host", "192.168.0.20"}, {"port", 8023}, {"password", "s3cret-pass"}};
        // The second profile is a number instead of a map on purpose; settingsValues expects it to
        // be logged as an empty object.
        settings.setValue(kelmar::SettingsKey::RolandProfiles, QVariantMap{{"v160hd", v160}, {"v80hd", 5}});
        settings.setValue("addons/serviceToken", "token-that-must-not-leak");
        // The file has to be complete before logging starts, because the records carry its hash.
        settings.sync();
        // Must come before the logging calls: without a filter the profiles are masked as a whole,
        // and settingsValues would find no host or port.
        kelmar::setSwitcherProfilesLogFilter(&kelmar::removeSwitcherProfilePasswords);
        // This call already writes the records of the phase before the settings; only the second
        // phase is logged explicitly below.
        initializeLogging(m_logDir.path());
        logStartupDiagnostics(kelmar::kStartupPhaseControllerReady);
        m_objects = startupObjects();
    }

    // Runs while the test object, and with it the log folder, still exists.
    void cleanupTestCase() { shutdownLogging(); }

    void processRecordOnlyInTheFirstPhase()
    {
        const QList<QJsonObject> first = ofKind(m_objects, "process", kelmar::kStartupPhaseBeforeSettings);
        QCOMPARE(first.size(), 1);
        QVERIFY(ofKind(m_objects, "process", kelmar::kStartupPhaseControllerReady).isEmpty());
        const QJsonObject process = first.first();
        QCOMPARE(process.value("executable").toString(), QCoreApplication::applicationFilePath());
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        // The hash is worked out again from the program file on disk, so the record is checked
        // against the real content and not against a stored value.
        QCOMPARE(process.value("executableSha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(self.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(process.value("hashSucceeded").toBool(), true);
        QCOMPARE(process.value("logDirectory").toString(), m_logDir.path());
    }

    void settingsFileRecords()
    {
        for (const char* phase : {kelmar::kStartupPhaseBeforeSettings, kelmar::kStartupPhaseControllerReady}) {
            const QList<QJsonObject> files = ofKind(m_objects, "settings-file", phase);
            QCOMPARE(files.size(), 1);
            const QJsonObject file = files.first();
            QCOMPARE(file.value("exists").toBool(), true);
            QCOMPARE(file.value("opened").toBool(), true);
            // The file is hashed now but was logged in initTestCase, so no test may write to
            // m_settings in between.
            QFile ini(m_settings.path());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QCOMPARE(file.value("sha256").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(ini.readAll(), QCryptographicHash::Sha256).toHex()));
            // The canonical path has symbolic links resolved, so this holds also where the
            // temporary folder is reached through a link.
            QCOMPARE(file.value("openedFilePath").toString(), QFileInfo(m_settings.path()).canonicalFilePath());
            const QJsonObject source = ofKind(m_objects, "settings-source", phase).value(0);
            // These are the numbers of Qt's enums: 1 is QSettings::IniFormat, and the scope 0
            // below is QSettings::UserScope.
            QCOMPARE(source.value("format").toInt(), 1);
            QCOMPARE(source.value("scope").toInt(), 0);
            // The default of -1 keeps a missing record or status from passing as 0, which is
            // QSettings::NoError.
            QCOMPARE(ofKind(m_objects, "settings-read-complete", phase).value(0).value("status").toInt(-1), 0);
        }
    }

    void settingsValues()
    {
        QCOMPARE(settingRead(m_objects, kelmar::SettingsKey::TestPatternEntries).value("value").toArray(),
                 (QJsonArray{"a.png", "b.png"}));
        QCOMPARE(settingRead(m_objects, kelmar::SettingsKey::TimeZone).value("value").toString(),
                 QStringLiteral("Europe/Berlin"));
        const QJsonObject profiles = settingRead(m_objects, kelmar::SettingsKey::RolandProfiles).value("value").toObject();
        // Only the password is gone; host and port stay readable.
        QCOMPARE(profiles.value("v160hd").toObject(), (QJsonObject{{"host", "192.168.0.20"}, {"port", 8023}}));
        QCOMPARE(profiles.value("v80hd").toObject(), QJsonObject());
    }

    void secretsNeverReachTheLog()
    {
        // A key the table does not know is only counted and named, never read out.
        QVERIFY(settingRead(m_objects, "addons/serviceToken").isEmpty());
        const QList<QJsonObject> unknown =
            ofKind(m_objects, "settings-unknown-keys", kelmar::kStartupPhaseControllerReady);
        QCOMPARE(unknown.size(), 1);
        QCOMPARE(unknown.first().value("count").toInt(), 1);
        QCOMPARE(unknown.first().value("firstKeys").toArray(), QJsonArray{"addons/serviceToken"});
        // Searches all recent lines, whatever their source, not just the start-up records.
        const QString all = recentLogLines().join('\n');
        QVERIFY(!all.contains("token-that-must-not-leak"));
        QVERIFY(!all.contains("s3cret-pass"));
    }

    void onlyKnownKeysAreLoggedInTheClear()
    {
        const QJsonObject& table = settingsDefaults();
        for (auto it = table.begin(); it != table.end(); ++it) {
            // Every key of the table except the profiles must be logged in the clear. A new key
            // that may hold a secret therefore needs its own policy, and a case here.
            const kelmar::SettingsLogPolicy expected = it.key() == QLatin1String(kelmar::SettingsKey::RolandProfiles)
                ? kelmar::SettingsLogPolicy::WithoutSwitcherPasswords
                : kelmar::SettingsLogPolicy::Plain;
            QCOMPARE(kelmar::settingsLogPolicy(it.key()), expected);
        }
        // Mapping keys are not in the table; they count as known through their pattern.
        QCOMPARE(kelmar::settingsLogPolicy(QString("audio/uvcMappings/") + QString(64, 'a')),
                 kelmar::SettingsLogPolicy::Plain);
        QCOMPARE(kelmar::settingsLogPolicy("switcher/roland/password"), kelmar::SettingsLogPolicy::Masked);
        // Differs from the known key ui/language only in one capital letter, so the look-up has to
        // be exact.
        QCOMPARE(kelmar::settingsLogPolicy("ui/Language"), kelmar::SettingsLogPolicy::Masked);
    }

    void profilesThatAreNoMapAreMasked()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("odd.ini"), QSettings::IniFormat);
        // A plain string has no password field that could be taken out, so the whole value has to
        // be masked.
        settings.setValue(kelmar::SettingsKey::RolandProfiles, "password=plain");
        const QJsonObject record = kelmar::settingsReadRecord(settings, kelmar::SettingsKey::RolandProfiles);
        QCOMPARE(record.value("masked").toBool(), true);
        QVERIFY(!QJsonDocument(record).toJson().contains("plain"));
    }

    void manyUnknownKeysMakeOneRecord()
    {
        // A file full of foreign keys: one record counts them, and the known keys are still read.
        kelmar::test::ScopedSettingsFile file;
        {
            QSettings settings(file.path(), QSettings::IniFormat);
            settings.setValue(kelmar::SettingsKey::TimeZone, "Europe/Berlin");
            // Five digits with leading zeros make the sorted order the same as the numeric one,
            // from foreign/key00000 to foreign/key04999, so the first name is known.
            for (int i = 0; i < 5000; ++i)
                settings.setValue(QStringLiteral("foreign/key%1").arg(i, 5, 10, QLatin1Char('0')), i);
        }
        // A phase name of its own keeps these records apart from those of initTestCase.
        const QString phase = QStringLiteral("many-unknown-keys");
        logStartupDiagnostics(phase);
        // The records need not be there as soon as the call returns, so this waits for the one
        // that closes the reading and only then takes the list.
        QTRY_VERIFY(!ofKind(startupObjects(), "settings-read-complete", phase).isEmpty());
        const QList<QJsonObject> objects = startupObjects();
        const QList<QJsonObject> unknown = ofKind(objects, "settings-unknown-keys", phase);
        QCOMPARE(unknown.size(), 1);
        QCOMPARE(unknown.first().value("count").toInt(), 5000);
        const QJsonArray named = unknown.first().value("firstKeys").toArray();
        // All 5000 keys are counted, but only the first ten are named, which keeps the record
        // small.
        QCOMPARE(named.size(), 10);
        QCOMPARE(named.first().toString(), QStringLiteral("foreign/key00000"));
        // The time zone is the only known key in this file, so keys that are not stored get no
        // record.
        QCOMPARE(ofKind(objects, "settings-read", phase).size(), 1);
    }

    void profilesAreMaskedWholeWithoutTheSwitcherRule()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("profiles.ini"), QSettings::IniFormat);
        settings.setValue(kelmar::SettingsKey::RolandProfiles,
                          QVariantMap{{"v160hd", QVariantMap{{"host", "h"}, {"password", "s3cret"}}}});
        kelmar::setSwitcherProfilesLogFilter(nullptr);
        const QJsonObject record = kelmar::settingsReadRecord(settings, kelmar::SettingsKey::RolandProfiles);
        // Put back before the checks: a failing QCOMPARE returns at once and would leave the later
        // tests without the filter.
        kelmar::setSwitcherProfilesLogFilter(&kelmar::removeSwitcherProfilePasswords);
        QCOMPARE(record.value("masked").toBool(), true);
        QVERIFY(!QJsonDocument(record).toJson().contains("s3cret"));
    }

    void loadedModules()
    {
        const QList<QJsonObject> modules = ofKind(m_objects, "loaded-module", kelmar::kStartupPhaseBeforeSettings);
        QVERIFY(modules.size() > 3);
        QCOMPARE(modules.first().value("path").toString(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        bool core = false;
        // Compares the start of the name only, since a version number follows the .so.
        for (const QJsonObject& module : modules)
            core = core || module.value("name").toString().startsWith("libQt6Core.so");
        QVERIFY(core);
        // Holds as long as no library is loaded or unloaded between the two phases.
        QCOMPARE(ofKind(m_objects, "loaded-module", kelmar::kStartupPhaseControllerReady).size(), modules.size());
    }

private:
    // Being a member, it is set up before initTestCase and stays in force for the whole class.
    kelmar::test::ScopedSettingsFile m_settings;
    QTemporaryDir m_logDir;
    // Filled once in initTestCase and only read after that, so the tests that use it do not depend
    // on their order.
    QList<QJsonObject> m_objects;
};

QTEST_GUILESS_MAIN(StartupDiagnosticsTest)
#include "tst_startupdiagnostics.moc"
