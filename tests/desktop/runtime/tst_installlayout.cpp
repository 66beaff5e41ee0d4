/*
 * Checks how the program's folder is turned into the folders of its helpers, data, libraries,
 * licenses and add-ons. The tests build a layout in temporary folders, ask for a path and compare
 * it with the one laid out. What exists on disk decides the answer, so the order of creating files
 * and asking matters. When a document or add-on is nowhere, a path still comes back: the place
 * where it would be expected.
 */
#include "runtime/installlayout.h"
#include "support/testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::test::writeFile;

// The two layouts the programs run from: the build tree (everything in one folder) and an
// installation below a prefix.
class InstallLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void foldersOfBothLayouts()
    {
        QTemporaryDir flat;
        // An empty folder has none of the installation's folders around it, so each lookup gives
        // back the folder it was asked about.
        QCOMPARE(kelmar::helperFolderFor(flat.path()), flat.path());
        QCOMPARE(kelmar::dataFolderFor(flat.path()), flat.path());
        QCOMPARE(kelmar::libraryFolderFor(flat.path()), flat.path());
        QCOMPARE(kelmar::controllerFolderFor(flat.path()), flat.path());

        QTemporaryDir prefix;
        const QDir p(prefix.path());
        // These have to exist before the lookups: with them in place bin leads to its neighbours,
        // while the flat folder above led to itself.
        QVERIFY(p.mkpath("bin") && p.mkpath("libexec/kelmar") && p.mkpath("share/kelmar"));
        const QString bin = p.filePath("bin");
        QCOMPARE(kelmar::helperFolderFor(bin), p.filePath("libexec/kelmar"));
        QCOMPARE(kelmar::dataFolderFor(bin), p.filePath("share/kelmar"));
        // The way back only where the controller is installed.
        QCOMPARE(kelmar::controllerFolderFor(p.filePath("libexec/kelmar")), p.filePath("libexec/kelmar"));
        QVERIFY(writeFile(p.filePath("bin/kelmar"), "ELF"));
        QCOMPARE(kelmar::controllerFolderFor(p.filePath("libexec/kelmar")), bin);
    }

    // About opens its license texts from the installation and from the build tree alike.
    void licenseDocumentsOfBothLayouts()
    {
        QTemporaryDir build;
        const QString beside = QDir(build.path()).filePath("LICENSE/README.html");
        // Asked before the file is there: with no installation around the folder, the path beside
        // the program is the answer.
        QCOMPARE(kelmar::licenseDocumentFor(build.path(), "README.html"), beside);
        QVERIFY(writeFile(beside, "<html></html>"));
        QCOMPARE(kelmar::licenseDocumentFor(build.path(), "README.html"), beside);

        QTemporaryDir prefix;
        const QDir p(prefix.path());
        QVERIFY(p.mkpath("bin") && p.mkpath("share/kelmar"));
        const QString installed = p.filePath("share/kelmar/LICENSE/THIRD-PARTY-NOTICES.md");
        // Not there yet: the path told is the installation's.
        QCOMPARE(kelmar::licenseDocumentFor(p.filePath("bin"), "THIRD-PARTY-NOTICES.md"), installed);
        QVERIFY(writeFile(installed, "notices"));
        QCOMPARE(kelmar::licenseDocumentFor(p.filePath("bin"), "THIRD-PARTY-NOTICES.md"), installed);
    }

    void addonFileLookup_data()
    {
        QTest::addColumn<bool>("inHelpers");
        QTest::addColumn<bool>("inUserFolder");
        QTest::addColumn<QString>("expected"); // "helpers" or "user"
        QTest::newRow("installed with the program") << true << false << "helpers";
        QTest::newRow("installed by the user") << false << true << "user";
        QTest::newRow("both: the installation's wins") << true << true << "helpers";
        // A missing add-on gives the same path as an installed one, so the path alone does not
        // tell that the file exists.
        QTest::newRow("nowhere: the installation's path") << false << false << "helpers";
    }
    void addonFileLookup()
    {
        QFETCH(bool, inHelpers);
        QFETCH(bool, inUserFolder);
        QFETCH(QString, expected);
        QTemporaryDir helpers, user;
        const QString relative = "switcher-addons/kelmar-atem-addon.so";
        if (inHelpers)
            QVERIFY(writeFile(helpers.filePath(relative), "ELF"));
        if (inUserFolder)
            QVERIFY(writeFile(user.filePath(relative), "ELF"));
        // Both folders use the same relative path, so the expected result differs only in the
        // folder it starts from.
        QCOMPARE(kelmar::addonFileFor(helpers.path(), user.path(), relative),
                 (expected == "helpers" ? helpers : user).filePath(relative));
    }
};

QTEST_GUILESS_MAIN(InstallLayoutTest)
#include "tst_installlayout.moc"
