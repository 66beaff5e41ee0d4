// Where the ATEM add-on is looked for; the answer is kept for the life of the process.
#include "support/testenv.h"
#include "switchers/atemaddon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

class AtemAddonTest : public QObject {
    Q_OBJECT
private slots:
    void pathAndPresence()
    {
        // Cleared first, since a value inherited from the caller would hide the default folder
        // below the application directory.
        qunsetenv("KELMAR_SWITCHER_ADDON_DIR");
        QCOMPARE(kelmar::atemAddonLibraryPath(),
                 QDir(QCoreApplication::applicationDirPath()).filePath("switcher-addons/kelmar-atem-addon.so"));
        QTemporaryDir dir;
        // The blanks around the folder have to be trimmed, or the path compared below would not
        // match.
        qputenv("KELMAR_SWITCHER_ADDON_DIR", ("  " + dir.path() + "  ").toUtf8());
        const QString library = dir.filePath("kelmar-atem-addon.so");
        QCOMPARE(kelmar::atemAddonLibraryPath(), library);
        QVERIFY(kelmar::test::writeFile(library, "library"));
        QVERIFY(kelmar::isAtemAddonInstalled());
        QVERIFY(QFile::remove(library));
        // Still true with the file gone: the call before the removal settled the answer, so these
        // steps cannot be swapped.
        QVERIFY(kelmar::isAtemAddonInstalled());
        qunsetenv("KELMAR_SWITCHER_ADDON_DIR");
    }
};

QTEST_GUILESS_MAIN(AtemAddonTest)
#include "tst_atemaddon.moc"
