/*
 * Checks how the interface language is read, switched, saved and announced, and how texts get
 * their arguments. A UiLanguageManager installs catalogues on the application object, and trId and
 * Qt's own translate() look texts up there, so the current language belongs to the whole process.
 * Each manager is a local made after its ScopedSettingsFile, so it works on the settings of that
 * test and is destroyed before them. The placeholder tests use neither.
 */
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;

using kelmar::UiLanguage;
using kelmar::UiLanguageManager;

class UiLanguageTest : public QObject {
    Q_OBJECT
private slots:
    void storedLanguage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<UiLanguage>("expected");
        QTest::newRow("absent") << QVariant() << UiLanguage::English;
        QTest::newRow("ja") << QVariant("ja") << UiLanguage::Japanese;
        // The code is compared with its case: only the exact "ja" gives Japanese, and any other
        // value in these rows falls back to English.
        QTest::newRow("JA upper case") << QVariant("JA") << UiLanguage::English;
        QTest::newRow("other code") << QVariant("fr") << UiLanguage::English;
        QTest::newRow("en") << QVariant("en") << UiLanguage::English;
    }
    void storedLanguage()
    {
        QFETCH(QVariant, stored);
        QFETCH(UiLanguage, expected);
        kelmar::test::ScopedSettingsFile file;
        // The absent row writes nothing, so the key is really missing and not stored as an empty
        // value.
        if (stored.isValid())
            QSettings(file.path(), QSettings::IniFormat).setValue("ui/language", stored);
        // The stored language can be read before any manager exists; applying it is a separate
        // step.
        QCOMPARE(UiLanguageManager::storedLanguage(), expected);
        UiLanguageManager manager(QCoreApplication::instance());
        QVERIFY(manager.applyStoredLanguage());
        QCOMPARE(manager.language(), expected);
    }

    void switchingAnnouncesStoresAndTranslates()
    {
        kelmar::test::ScopedSettingsFile file;
        UiLanguageManager manager(QCoreApplication::instance());
        QSignalSpy spy(&manager, &UiLanguageManager::languageChanged);
        // Starts with a text so that the check below proves that a successful switch clears an old
        // error.
        QString error = "stale";

        QVERIFY(manager.setLanguage(UiLanguage::Japanese, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(spy.count(), 1);
        // takeFirst() also removes the signal from the spy, so the count of 1 after the switch to
        // English stands for that switch alone.
        QCOMPARE(spy.takeFirst().at(0).value<UiLanguage>(), UiLanguage::Japanese);
        QCOMPARE(QSettings(file.path(), QSettings::IniFormat).value("ui/language").toString(), QString("ja"));
        QCOMPARE(kelmar::trId("window.player.title"), QString::fromUtf8("KELMAR プレーヤー"));
        // Qt's own dialog texts follow.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("アドレス:"));

        QVERIFY(manager.setLanguage(UiLanguage::English, &error));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QSettings(file.path(), QSettings::IniFormat).value("ui/language").toString(), QString("en"));
        // Only the English catalogue is left installed.
        QCOMPARE(kelmar::trId("window.player.title"), QString("KELMAR Player"));
        // Getting the source text back shows that Qt's Japanese catalogue was removed and not just
        // covered by another one.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));

        // The same language is loaded and announced again.
        QVERIFY(manager.setLanguage(UiLanguage::English));
        // Nothing was taken from the spy since the last count, so 2 means one more signal for the
        // language that was already set.
        QCOMPARE(spy.count(), 2);
    }

    void unknownLanguageChangesNothing()
    {
        kelmar::test::ScopedSettingsFile file;
        UiLanguageManager manager(QCoreApplication::instance());
        QSignalSpy spy(&manager, &UiLanguageManager::languageChanged);
        QString error;
        // The cast makes a value that the enum does not name; the call has to refuse it without a
        // signal.
        QVERIFY(!manager.setLanguage(static_cast<UiLanguage>(7), &error));
        QCOMPARE(error, QString("settings.language.unknown")); // no catalogue installed yet
        QCOMPARE(spy.count(), 0);

        // Without an application there is nothing to install a catalogue on, so the switch has to
        // fail and say why.
        UiLanguageManager orphan(nullptr);
        QVERIFY(!orphan.setLanguage(UiLanguage::Japanese, &error));
        QVERIFY(!error.isEmpty());
    }

    void saveFailureStillSwitches()
    {
        kelmar::test::ScopedSettingsFile file;
        // A settings path below a plain file can never be written, whoever runs the test.
        QVERIFY(kelmar::test::writeFile(file.folder() + "/blocker", "x"));
        // Set after the ScopedSettingsFile and before the switch, so that saving goes to the
        // blocked path.
        qApp->setProperty("kelmar.settingsFile", file.folder() + "/blocker/user.ini");
        UiLanguageManager manager(QCoreApplication::instance());
        QString error;
        // False here means only that the choice was not saved; the next check shows that the
        // language did change. A caller must not take the result as a sign that the old language
        // is still in use.
        QVERIFY(!manager.setLanguage(UiLanguage::Japanese, &error));
        QCOMPARE(manager.language(), UiLanguage::Japanese);
        QVERIFY(!error.isEmpty());
    }

    void readOnlySettingsKeepTheStoredLanguage()
    {
        // A Japanese set-up on read-only media must not fall back to English at every start.
        kelmar::test::ScopedSettingsFile file;
        // The comment would not survive a rewrite, so the file shows whether it was written; that
        // holds also for a user who may write read-only files.
        const QByteArray stored = "; kept by hand\n[ui]\nlanguage=ja\n";
        QVERIFY(kelmar::test::writeFile(file.path(), stored));
        QFile(file.path()).setPermissions(QFileDevice::ReadOwner);
        UiLanguageManager manager(QCoreApplication::instance());
        // Succeeds on a file that must stay as it is, so applying the stored language must not
        // save it again, unlike setLanguage.
        QVERIFY(manager.applyStoredLanguage());
        QCOMPARE(manager.language(), UiLanguage::Japanese);
        QFile written(file.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), stored);
    }

    void translatableTexts()
    {
        kelmar::test::ScopedSettingsFile file;
        UiLanguageManager manager(QCoreApplication::instance());
        QVERIFY(manager.setLanguage(UiLanguage::English));
        // Keeps the ID and the argument instead of a finished text, so the same object reads
        // differently once the language changes below.
        const TranslatableText text = TranslatableText("settings.language.load_failed").arg("x.qm");
        QCOMPARE(text.toString(), QString("Could not load the language pack: x.qm"));
        QVERIFY(manager.setLanguage(UiLanguage::Japanese));
        QCOMPARE(text.toString(), QString::fromUtf8("言語パックを読み込めませんでした: x.qm"));

        // Plain text is not looked up as an ID and comes out as it went in.
        const TranslatableText plain = TranslatableText::fromPlainText("Device lost");
        QCOMPARE(plain.toString(), QString("Device lost"));
        QVERIFY(!plain.isEmpty());
        QVERIFY(TranslatableText().isEmpty());
        // An ID without a translation comes back as the text, so a gap in the catalogue stays
        // visible.
        QCOMPARE(TranslatableText("no.such.id").toString(), QString("no.such.id"));
        QCOMPARE(TranslatableText("no.such.id").argLongLong(-5).arguments(), QStringList{"-5"});
        QVERIFY(manager.setLanguage(UiLanguage::English));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two in order") << "%1 of %2" << QStringList{"a", "b"} << "a of b";
        // Arguments go in during a single pass. With one replacement after another, the %2 inside
        // the file name would be taken for a placeholder and give "file" + "x" + ".mov".
        QTest::newRow("argument holding a placeholder") << "%1 and %2" << QStringList{"file%2.mov", "x"}
                                                        << "file%2.mov and x";
        // A percent sign with no digit behind it is ordinary text and stays.
        QTest::newRow("percent behind") << "%1 %2%" << QStringList{"Converting", "40"} << "Converting 40%";
        // A placeholder without an argument is left as it stands.
        QTest::newRow("fewer arguments") << "%1 %2" << QStringList{"a"} << "a %2";
        // The numbers give the order, not the index: the lowest one, %2, takes the first argument
        // "x", and %5 takes the second, "y".
        QTest::newRow("gap numbers") << "%2 then %5" << QStringList{"x", "y"} << "x then y";
        QTest::newRow("no arguments") << "100%" << QStringList{} << "100%";
    }
    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(kelmar::fillPlaceholders(text, arguments), expected);
    }
};

QTEST_GUILESS_MAIN(UiLanguageTest)
#include "tst_uilanguage.moc"
