/*
 * Checks the table of default settings and the helpers around it: the test for UVC mapping keys,
 * the removal of managed keys and the reading of a path. The table and key tests only look values
 * up. The clearing and path tests write through their own QSettings to a ScopedSettingsFile and
 * then let the code under test work on that same file. Each of them makes a new scoped file, so a
 * value stored for one row or test does not reach the next.
 */
#include "runtime/settingskeys.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QSettings>
#include <QtTest>

using namespace kelmar;

class SettingsKeysTest : public QObject {
    Q_OBJECT
private slots:
    void tableShape()
    {
        const QJsonObject& table = settingsDefaults();
        // The exact size makes every added or removed key fail here, so a change to the table
        // needs a change to this number too.
        QCOMPARE(table.size(), 89);
        // Equal addresses show that the calls hand out one shared table, not a copy for each call.
        QCOMPARE(&table, &settingsDefaults());
        // value() gives Undefined for a key that is absent, and isNull() is false for that, so
        // this proves that the key is present with a null default.
        QVERIFY(table.value("testPatterns/entries").isNull());
        QCOMPARE(table.value("midi/control").toObject(),
                 (QJsonObject{{"enabled", false}, {"device", ""}, {"bindings", QJsonObject()}}));
        // Absence from the table does not decide what gets cleared: clearingKeepsUnmanagedKeys
        // expects this key to be removed and the next one to stay.
        QVERIFY(!table.contains("player/fadeToBackground"));
        QVERIFY(!table.contains("fileDialog/lastPlaylistDirectory"));
        for (auto it = table.begin(); it != table.end(); ++it) {
            // This must come before the next check, because front() needs a key that is not empty.
            QVERIFY2(it.key().contains('/'), qPrintable(it.key()));
            QVERIFY2(it.key().front().isLower(), qPrintable(it.key()));
        }
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("language") << "ui/language" << QJsonValue("en");
        QTest::newRow("lan port") << "switcher/rolandVr50Hd/port" << QJsonValue(8023);
        QTest::newRow("time zone") << "time/timeZone" << QJsonValue("Asia/Tokyo");
        QTest::newRow("skin") << "appearance/controllerSkin" << QJsonValue("hardware");
        QTest::newRow("updates") << "updates/checkAutomatically" << QJsonValue(true);
        QTest::newRow("timer") << "operatorMonitor/timerDurationSeconds" << QJsonValue(300);
        QTest::newRow("warning colour") << "operatorMonitor/timerWarning2Color" << QJsonValue("#f55700");
        QTest::newRow("decklink mode") << "deckLink/outputMode" << QJsonValue("0");
        QTest::newRow("decklink input") << "deckLink/inputEnabled" << QJsonValue(true);
        QTest::newRow("background") << "player/backgroundColor" << QJsonValue("#000000");
        QTest::newRow("roland model") << "switcher/roland/model" << QJsonValue("v8hd");
        QTest::newRow("profiles") << "switcher/roland/profiles" << QJsonValue(QJsonObject());
        QTest::newRow("4k") << "video/programOutput4k" << QJsonValue(false);
    }
    void defaults()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // QJsonValue compares the type as well as the value: the string "0" of deckLink/outputMode
        // would not equal the number 0.
        QCOMPARE(settingsDefaults().value(key), value);
    }

    void uvcMappingKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("matches");
        const QString hex64 = QString(64, 'a');
        QTest::newRow("lower 64") << "audio/uvcMappings/" + hex64 << true;
        QTest::newRow("digits") << "audio/uvcMappings/" + QString(64, '0') << true;
        QTest::newRow("upper 64") << "audio/uvcMappings/" + QString(64, 'A') << false;
        QTest::newRow("63") << "audio/uvcMappings/" + QString(63, 'a') << false;
        QTest::newRow("65") << "audio/uvcMappings/" + QString(65, 'a') << false;
        QTest::newRow("not hex") << "audio/uvcMappings/" + QString(64, 'g') << false;
        QTest::newRow("prefix only") << "audio/uvcMappings/" << false;
        // A regular expression that ends in $ also matches before a final line feed, so this row
        // demands a match up to the real end.
        QTest::newRow("trailing line feed") << "audio/uvcMappings/" + hex64 + "\n" << false;
    }
    void uvcMappingKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, matches);
        QCOMPARE(isUvcMappingSettingsKey(key), matches);
    }

    void clearingKeepsUnmanagedKeys()
    {
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        const QString mapping = "audio/uvcMappings/" + QString(64, 'b');
        settings.setValue("player/fadeToBackground", true);
        settings.setValue(mapping, "alsa:hw:1");
        settings.setValue("fileDialog/lastPlaylistDirectory", "/media/shows");
        settings.setValue("ui/language", "ja");
        settings.setValue("switcher/rolandVr50Hd/port", 9000);
        clearManagedSettingsKeys(settings);
        settings.sync();
        // Five keys went in. The two from the table, the mapping and the fade key are gone, and
        // only the playlist folder is left.
        QCOMPARE(settings.allKeys(), QStringList{"fileDialog/lastPlaylistDirectory"});
    }

    void pathSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QVariant() << "/fallback";
        QTest::newRow("spaces") << QVariant("   ") << "/fallback";
        // The ".." cancels "a" and the slash at the end goes, which leaves /media/captures.
        QTest::newRow("dotdot and trailing") << QVariant("/media/a/../captures/") << "/media/captures";
        QTest::newRow("doubled separators") << QVariant("  /media//stills ") << "/media/stills";
        QTest::newRow("relative kept") << QVariant("stills/./today") << "stills/today";
    }
    void pathSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        kelmar::test::ScopedSettingsFile file;
        {
            // The inner scope destroys this object, which writes its pending value to the file
            // before readPathSetting looks for it.
            QSettings settings(file.path(), QSettings::IniFormat);
            if (stored.isValid())
                settings.setValue(kelmar::SettingsKey::StillCaptureDirectory, stored);
        }
        QCOMPARE(readPathSetting(kelmar::SettingsKey::StillCaptureDirectory, "/fallback"), expected);
    }
};

QTEST_GUILESS_MAIN(SettingsKeysTest)
#include "tst_settingskeys.moc"
