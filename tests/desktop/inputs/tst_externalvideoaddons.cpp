// Where the DeckLink and network video add-ons are looked for, and when.
#include "inputs/externalvideoaddons.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace kelmar;

// Checks how the paths of two add-on libraries are chosen and when a library counts as installed.
// KELMAR_DECKLINK_ADDON_FILE is the state the tests share: it belongs to the whole process, so a
// test sets it before asking and unsets it at its end.
class ExternalVideoAddonsTest : public QObject {
    Q_OBJECT
private slots:
    void deckLinkPath_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("path");
        const QString beside = QDir(QCoreApplication::applicationDirPath())
                                   .filePath("decklink-addons/kelmar-decklink-addon.so");
        QTest::newRow("unset") << QString() << beside;
        QTest::newRow("absolute") << QString("/opt/cards/decklink.so") << QString("/opt/cards/decklink.so");
        // A relative path is not joined to any folder; the answer is the same default beside the
        // test executable.
        QTest::newRow("relative is ignored") << QString("cards/decklink.so") << beside;
    }
    void deckLinkPath()
    {
        QFETCH(QString, variable);
        QFETCH(QString, path);
        qputenv("KELMAR_DECKLINK_ADDON_FILE", variable.toUtf8());
        QCOMPARE(deckLinkAddonPath(), path);
        qunsetenv("KELMAR_DECKLINK_ADDON_FILE");
    }

    // The DeckLink add-on is looked for anew each time; the network video add-on once.
    void presence()
    {
        QTemporaryDir dir;
        const QString library = dir.filePath("kelmar-decklink-addon.so");
        qputenv("KELMAR_DECKLINK_ADDON_FILE", library.toUtf8());
        QVERIFY(!isDeckLinkAddonInstalled());
        QVERIFY(kelmar::test::writeFile(library, "library"));
        QVERIFY(isDeckLinkAddonInstalled());
        QVERIFY(QFile::remove(library));
        // A folder now stands under the library's own name, so a check for mere existence would
        // pass; only a file counts.
        QVERIFY(QDir().mkpath(library));
        QVERIFY(!isDeckLinkAddonInstalled());
        qunsetenv("KELMAR_DECKLINK_ADDON_FILE");

        QCOMPARE(networkVideoAddonPath(), QDir(QCoreApplication::applicationDirPath())
                                              .filePath("network-video-addons/kelmar-network-video-addon.so"));
        // Holds only while no such file lies beside the test executable.
        QVERIFY(!isNetworkVideoAddonInstalled());
    }
};

QTEST_GUILESS_MAIN(ExternalVideoAddonsTest)
#include "tst_externalvideoaddons.moc"
