/*
 * Checks which profile a program folder belongs to, whether a run is portable, and which settings
 * file it then uses or refuses. Slots ending in _data supply rows to the slot of the same name,
 * and the tests build the folders they need in temporary directories. The settings tests also
 * share state that outlives a single slot: a property on the application object and, for one test,
 * XDG_DATA_HOME. They clear the property when done, because a path left in it would be returned to
 * the next test that asks.
 */
#include "runtime/productprofile.h"
#include "support/hostilefiles.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::writeFile;

class ProductProfileTest : public QObject {
    Q_OBJECT
private slots:
    void markerContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("release");
        QTest::newRow("exact") << QByteArray("KELMAR3") << true;
        QTest::newRow("line break") << QByteArray("KELMAR3\n") << true;
        QTest::newRow("crlf") << QByteArray("KELMAR3\r\n") << true;
        // Only the ends are trimmed: spaces, LF and CRLF around the word are ignored, while case
        // and any text after the word still count.
        QTest::newRow("spaces") << QByteArray("  KELMAR3  ") << true;
        QTest::newRow("lower case") << QByteArray("kelmar3") << false;
        QTest::newRow("dev word") << QByteArray("KELMAR3-Dev") << false;
        QTest::newRow("further text") << QByteArray("KELMAR3 release") << false;
        // Shows that the whole content is compared, not just its first line, which would match
        // here.
        QTest::newRow("second line") << QByteArray("KELMAR3\nextra") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void markerContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, release);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("kelmar-distribution.txt"), content));
        QCOMPARE(isReleaseDistribution(dir.path()), release);
        // The name follows from the same marker, so the two calls must agree on every row.
        QCOMPARE(productProfileName(dir.path()), release ? QString("KELMAR3") : QString("KELMAR3-Dev"));
    }

    void missingMarkerIsDevelopment()
    {
        QTemporaryDir dir;
        QVERIFY(!isReleaseDistribution(dir.path()));
        QCOMPARE(productProfileName(dir.path()), QString("KELMAR3-Dev"));
    }

    // An installation keeps its marker with its data (bin/ is the system's program folder); an
    // unpacked tree keeps it beside the program only, and a data folder alone makes no release.
    void installedMarkerLivesInTheDataFolder_data()
    {
        QTest::addColumn<bool>("installed");
        // Folder under the prefix that receives the marker; an empty string means none is written.
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("profile");
        QTest::newRow("installed, marker with the data") << true << QString("share/kelmar") << QString("KELMAR3");
        QTest::newRow("installed, no marker") << true << QString() << QString("KELMAR3-Dev");
        QTest::newRow("installed, marker beside the program") << true << QString("bin") << QString("KELMAR3");
        // Same marker folder as the first row but a different result, because without
        // libexec/kelmar the data folder does not count.
        QTest::newRow("unpacked, marker in a data folder") << false << QString("share/kelmar") << QString("KELMAR3-Dev");
    }
    void installedMarkerLivesInTheDataFolder()
    {
        QFETCH(bool, installed);
        QFETCH(QString, marker);
        QFETCH(QString, profile);
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("share/kelmar"));
        // This folder's presence is what makes the prefix count as installed; bin and share/kelmar
        // exist in every row.
        if (installed)
            QVERIFY(QDir(prefix.path()).mkpath("libexec/kelmar"));
        if (!marker.isEmpty())
            QVERIFY(writeFile(prefix.filePath(marker + "/kelmar-distribution.txt"), "KELMAR3\n"));
        QCOMPARE(productProfileName(prefix.filePath("bin")), profile);
    }

    // The folder of an installed program is the system's: portable mode is for unpacked copies.
    void anInstalledProgramIsNeverPortable()
    {
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("libexec/kelmar"));
        QVERIFY(writeFile(prefix.filePath("bin/portable_mode"), {}));
        // Marker file and option are both present, and even together they do not turn portable
        // mode on.
        QVERIFY(!kelmar::decidePortableMode({prefix.filePath("bin/kelmar"), "--portable"}, prefix.filePath("bin")));
        // With only this folder removed, the same marker file is enough, so the refusal above came
        // from the folder and not from a marker that went unnoticed.
        QVERIFY(QDir(prefix.path()).rmdir("libexec/kelmar"));
        QVERIFY(kelmar::decidePortableMode({prefix.filePath("bin/kelmar")}, prefix.filePath("bin")));
    }

    void portableDecision_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("entry"); // "", "file:<name>" or "dir:<name>"
        QTest::addColumn<bool>("portable");
        const QStringList plain{"/opt/kelmar/kelmar"};
        QTest::newRow("nothing") << plain << QString() << false;
        QTest::newRow("option") << QStringList{"/opt/kelmar/kelmar", "--portable"} << QString() << true;
        // The option is found even at index 0, where the program's own name usually stands.
        QTest::newRow("option first") << QStringList{"--portable", "x"} << QString() << true;
        QTest::newRow("capital P") << QStringList{"kelmar", "--Portable"} << QString() << false;
        QTest::newRow("single hyphen") << QStringList{"kelmar", "-portable"} << QString() << false;
        QTest::newRow("marker file") << plain << QString("file:portable_mode") << true;
        // The entry only has to exist under this name; being a folder does not matter.
        QTest::newRow("marker folder") << plain << QString("dir:portable_mode") << true;
        QTest::newRow("txt marker") << plain << QString("file:portable_mode.txt") << true;
        QTest::newRow("other name") << plain << QString("file:portable") << false;
    }
    void portableDecision()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, entry);
        QFETCH(bool, portable);
        QTemporaryDir dir;
        // The prefix is cut off to get the name: "file:portable_mode" loses 5 characters and
        // "dir:portable_mode" loses 4, both leaving "portable_mode". An empty entry leaves the
        // folder bare.
        if (entry.startsWith("file:"))
            QVERIFY(writeFile(dir.filePath(entry.mid(5)), {}));
        else if (entry.startsWith("dir:"))
            QVERIFY(QDir(dir.path()).mkdir(entry.mid(4)));
        QCOMPARE(kelmar::decidePortableMode(arguments, dir.path()), portable);
    }

    void userIniPaths()
    {
        QTemporaryDir exe;
        QCOMPARE(userIniPath("/home/u/.local/share/KELMAR3-Dev", exe.path(), false),
                 QString("/home/u/.local/share/KELMAR3-Dev/user.ini"));
        // Without a data folder and outside portable mode there is no path at all, rather than
        // "/user.ini" at the file system root.
        QCOMPARE(userIniPath(QString(), exe.path(), false), QString());
        // Portable mode builds the path from the program's folder and the profile name, so an
        // empty data folder does no harm.
        QCOMPARE(userIniPath(QString(), exe.path(), true), exe.path() + "/config/KELMAR3-Dev/user.ini");
        // A release build in the same folder never shares the development build's settings.
        QVERIFY(writeFile(exe.filePath("kelmar-distribution.txt"), "KELMAR3\n"));
        QCOMPARE(userIniPath(QString(), exe.path(), true), exe.path() + "/config/KELMAR3/user.ini");
        // Working out a path must not create anything on disk.
        QVERIFY(!QFileInfo::exists(exe.filePath("config")));
    }

    void settingsPathBeforeAndAfterConfiguration()
    {
        auto* app = QCoreApplication::instance();
        // Setting an invalid QVariant removes the dynamic property, so the next call has to find
        // the per-user path itself.
        app->setProperty(kelmar::kSettingsFileProperty, QVariant());
        const QString perUser = settingsFilePath();
        QVERIFY(perUser.endsWith("/user.ini"));
        QVERIFY(!perUser.contains("/config/"));
        app->setProperty(kelmar::kSettingsFileProperty, QString("/tmp/x/user.ini"));
        // Once set, the property is returned as it stands.
        QCOMPARE(settingsFilePath(), QString("/tmp/x/user.ini"));
        app->setProperty(kelmar::kSettingsFileProperty, QVariant());
    }

    void settingsFilesThatCannotBeReadSafelyAreRefused_data()
    {
        using kelmar::test::HostileFile;
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("FIFO") << int(HostileFile::Fifo) << "it is not a regular file";
        // Links are judged by their target. A size limit alone would not stop this one, since the
        // device reports size 0 yet never runs out of data.
        QTest::newRow("link to /dev/zero") << int(HostileFile::LinkToDevZero) << "it is not a regular file";
        QTest::newRow("link to /dev/urandom") << int(HostileFile::LinkToDevUrandom) << "it is not a regular file";
        // The limit of 4194304 bytes is 4 MiB; this file claims 256 times that while taking up
        // almost no disk space.
        QTest::newRow("sparse 1 GiB") << int(HostileFile::SparseGiB) << "it is larger than 4194304 bytes";
        // Has a refusal text of its own, because a path with nothing there at all is accepted.
        QTest::newRow("dangling link") << int(HostileFile::DanglingLink) << "it is a link to nothing";
        QTest::newRow("folder") << int(HostileFile::Folder) << "it is not a regular file";
    }
    void settingsFilesThatCannotBeReadSafelyAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(QString, refusal);
        QTemporaryDir base;
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        // Must come before writableLocation, which reads this variable, so that the per-user
        // folder lies inside the temporary directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(base.path()));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath("user.ini");
        QString error;
        QVERIFY2(kelmar::test::makeHostileFile(path, kelmar::test::HostileFile(kind), &error), qPrintable(error));
        QCOMPARE(kelmar::settingsFileRefusal(path), refusal);

        // The run then reads and writes a file of its own, empty, and leaves the refused one alone.
        QCoreApplication::instance()->setProperty(kelmar::kSettingsFileProperty, QVariant());
        // Asked while XDG_DATA_HOME still points at the temporary folder, so the refused file is
        // the one that would normally be used.
        const QString used = settingsFilePath();
        // Put back before the checks below, since a failing QVERIFY leaves the function at once.
        qputenv("XDG_DATA_HOME", previousDataHome);
        QVERIFY(used != path);
        QVERIFY(used.endsWith("/user.ini"));
        QVERIFY(!QFileInfo::exists(used) || QFileInfo(used).size() == 0);
    }

    void aSmallRegularOrMissingSettingsFileIsUsed()
    {
        QTemporaryDir base;
        // A missing file is no reason to refuse: an empty refusal means the path may be used.
        QCOMPARE(kelmar::settingsFileRefusal(base.filePath("user.ini")), QString());
        QVERIFY(kelmar::test::writeFile(base.filePath("user.ini"), "[General]\nkey=1\n"));
        QCOMPARE(kelmar::settingsFileRefusal(base.filePath("user.ini")), QString());
    }

    void configureSetsBothProperties()
    {
        auto* app = QCoreApplication::instance();
        configurePortableMode();
        QVERIFY(app->property(kelmar::kSettingsFileProperty).isValid());
        // The expected value comes from the live arguments and folder, so the test holds however
        // the binary is started.
        QCOMPARE(app->property(kelmar::kPortableModeProperty).toBool(),
                 kelmar::decidePortableMode(app->arguments(), QCoreApplication::applicationDirPath()));
        app->setProperty(kelmar::kSettingsFileProperty, QVariant());
    }
};

// Creates the QCoreApplication whose properties, arguments and folder the tests use, without
// needing a display.
QTEST_GUILESS_MAIN(ProductProfileTest)
#include "tst_productprofile.moc"
