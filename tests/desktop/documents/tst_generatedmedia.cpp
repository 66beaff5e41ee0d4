// Names and folders of converted documents: safe file names, page file names, the default media
// roots below the Documents folder, and the guarded removal of a conversion folder.
#include "documents/generatedmedia.h"
#include "documents/pdfimportservice.h"
#include "documents/powerpointimportservice.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kelmar;

// Checks how names and folders for converted documents are built, and that removing a conversion
// folder stays confined to direct children of its media root. The naming tests only compare
// strings, while the removal tests work on real folders in a temporary directory. Those share
// m_root, the Generated/PDF folder that initTestCase makes, and whatever one test leaves there
// stays for the next, so they use different folder names below it. initTestCase also redirects the
// home folder, which has to happen before a default root is asked for.
class GeneratedMediaTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void safeNames_data();
    void safeNames();
    void stemsAndPageNames();
    void defaultRootsFollowTheDocumentsFolder();
    void guard_data();
    void guard();
    void symbolicLinksAreRefused();
    void removesAFilledFolder();
    void failingRemovalGivesUpAfterItsAttempts();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_dir;
    QString m_root;
};

void GeneratedMediaTest::initTestCase()
{
    // Qt finds the Documents folder through HOME and the user-dirs file in the configuration
    // folder. Both point into the temporary home, so the settings of the account running the test
    // cannot move it.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
    m_root = m_dir.filePath("Generated/PDF");
    QVERIFY(QDir().mkpath(m_root));
}

void GeneratedMediaTest::safeNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("expected");
    QTest::newRow("forbidden and spaces") << "  a<b>  c.  " << 72 << "a_b__c";
    // A run of forbidden characters gives one underscore: three question marks become "_", and the
    // two control characters below do the same.
    QTest::newRow("only forbidden") << "???" << 72 << "_";
    QTest::newRow("only dots and spaces") << "  ...  " << 72 << "fallback";
    QTest::newRow("control characters") << QString("x\x01\x1fy") << 72 << "x_y";
    // Cutting to 4 leaves "abc.", so trailing dots have to go after the cut as well as before it.
    QTest::newRow("cut after a dot") << "abc.def" << 4 << "abc";
    // Device names get a leading underscore whatever their case, and also when an extension
    // follows, as in Com1.report. COM0 and CONSOLE only resemble them and stay unchanged.
    QTest::newRow("con") << "con" << 72 << "_con";
    QTest::newRow("Com1.report") << "Com1.report" << 72 << "_Com1.report";
    QTest::newRow("LPT9") << "LPT9" << 72 << "_LPT9";
    QTest::newRow("COM0") << "COM0" << 72 << "COM0";
    QTest::newRow("CONSOLE") << "CONSOLE" << 72 << "CONSOLE";
    QTest::newRow("empty") << "" << 72 << "fallback";
}

void GeneratedMediaTest::safeNames()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(QString, expected);
    QCOMPARE(safeGeneratedFileName(text, "fallback", maxLength), expected);
}

void GeneratedMediaTest::stemsAndPageNames()
{
    QCOMPARE(pdfDocumentStem("/x/Report.pdf"), QString("Report"));
    // With nothing left before the extension the stem falls back to "pdf", as a blank presentation
    // name does to "powerpoint".
    QCOMPARE(pdfDocumentStem("/x/.pdf"), QString("pdf"));
    QCOMPARE(pdfDocumentStem("/x/" + QString(100, 'a') + ".pdf"), QString(72, 'a'));
    QCOMPARE(powerPointDocumentStem("/x/   .pptx"), QString("powerpoint"));
    QCOMPARE(powerPointDocumentStem("/x/Q3  plan?.pptx"), QString("Q3  plan_"));

    // The page index counts from 0 and the name from 1. The number is padded to the digits of the
    // page count but to at least three: 120 pages give 007, 1000 pages give 0012 and 5 pages still
    // give 001. An empty label is replaced by the page number.
    QCOMPARE(pdfPageFileName("Report", "vii", 6, 120), QString("Report-page-007-vii.png"));
    QCOMPARE(pdfPageFileName("Report", "12", 11, 1000), QString("Report-page-0012-12.png"));
    QCOMPARE(pdfPageFileName("Report", "", 0, 5), QString("Report-page-001-1.png"));

    const QRegularExpression base("^Report-\\d{8}-\\d{9}-[0-9a-f]{8}$");
    QVERIFY(base.match(generatedConversionBaseName("Report")).hasMatch());
    QVERIFY(generatedConversionBaseName("Report") != generatedConversionBaseName("Report"));
}

void GeneratedMediaTest::defaultRootsFollowTheDocumentsFolder()
{
    // A development build: no distribution marker beside the test program.
    const QString documents = m_home.filePath("Documents");
    QCOMPARE(defaultDocumentConversionDirectory(), documents + "/KELMAR3-Dev/Generated");
    QCOMPARE(PdfImportService::generatedMediaDirectory(), documents + "/KELMAR3-Dev/Generated/PDF");
    QCOMPARE(PowerPointImportService::generatedMediaDirectory(), documents + "/KELMAR3-Dev/Generated/PowerPoint");
    // Asking for the default folders must not create them.
    QVERIFY(!QFileInfo::exists(documents + "/KELMAR3-Dev"));
}

void GeneratedMediaTest::guard_data()
{
    QTest::addColumn<QString>("relative"); // below the test folder
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<bool>("powerPoint");
    QTest::newRow("a child") << "Generated/PDF/job" << true << true << true;
    QTest::newRow("the root itself") << "Generated/PDF" << true << false << false;
    QTest::newRow("a grandchild") << "Generated/PDF/job/inner" << true << false << false;
    QTest::newRow("differs from the root in case") << "Generated/pdf/job" << true << false << false;
    // A child that is already gone counts as removed for the PDF kind, but the PowerPoint kind
    // reports failure.
    QTest::newRow("a missing child") << "Generated/PDF/gone" << false << true << false;
    QTest::newRow("outside the root") << "elsewhere" << true << false << false;
}

void GeneratedMediaTest::guard()
{
    QFETCH(QString, relative);
    QFETCH(bool, create);
    QFETCH(bool, pdf);
    QFETCH(bool, powerPoint);
    // The folder is made anew for each kind, because an accepted removal in the first pass has
    // already deleted it.
    for (const GeneratedMediaKind kind : {GeneratedMediaKind::Pdf, GeneratedMediaKind::PowerPoint}) {
        const QString path = m_dir.filePath(relative);
        if (create) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(kelmar::test::writeFile(path + "/keep.txt", "x"));
        }
        const bool expected = kind == GeneratedMediaKind::Pdf ? pdf : powerPoint;
        QCOMPARE(removeGeneratedDirectory(kind, path, m_root), expected);
        // The folder may survive only where it was created and the removal refused; the root
        // survives in every case.
        QCOMPARE(QFileInfo::exists(path), create && !expected);
        QVERIFY(QFileInfo::exists(m_root));
    }
}

void GeneratedMediaTest::symbolicLinksAreRefused()
{
    const QString target = m_dir.filePath("precious");
    QVERIFY(kelmar::test::writeFile(target + "/data.txt", "keep"));
    // By its path the link is a direct child of the root, so only a check of the link itself can
    // refuse it. Neither the link nor the data behind it may be touched.
    const QString link = m_root + "/linked";
    QVERIFY(QFile::link(target, link));
    for (const GeneratedMediaKind kind : {GeneratedMediaKind::Pdf, GeneratedMediaKind::PowerPoint})
        QVERIFY(!removeGeneratedDirectory(kind, link, m_root));
    QVERIFY(QFileInfo::exists(target + "/data.txt"));
    QVERIFY(QFileInfo(link).isSymLink());
}

void GeneratedMediaTest::removesAFilledFolder()
{
    const QString job = m_root + "/Report-1";
    QVERIFY(kelmar::test::writeFile(job + "/a.png", "a"));
    QVERIFY(kelmar::test::writeFile(job + "/deep/b.png", "b"));
    // Without write permission on the folder an ordinary user cannot delete its entries, so the
    // removal has to cope with a read-only folder to succeed.
    QVERIFY(QFile::setPermissions(job, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(PdfImportService::removeGeneratedDirectory(job, m_root));
    QVERIFY(!QFileInfo::exists(job));
}

void GeneratedMediaTest::failingRemovalGivesUpAfterItsAttempts()
{
    const QString job = m_root + "/Report-2";
    QVERIFY(kelmar::test::writeFile(job + "/locked.png", "x"));
    int attempts = 0;
    // Stands in for the real deletion and fails each time, so the count shows how often the
    // removal tries before it returns false.
    const auto refuse = [&attempts](const QString&) {
        ++attempts;
        return false;
    };
    QVERIFY(!removeGeneratedDirectory(GeneratedMediaKind::Pdf, job, m_root, refuse));
    QCOMPARE(attempts, 40);
    QVERIFY(QFileInfo::exists(job + "/locked.png"));
}

QTEST_GUILESS_MAIN(GeneratedMediaTest)
#include "tst_generatedmedia.moc"
