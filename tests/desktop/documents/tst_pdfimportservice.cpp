// PDF import: native items, PNG sequences and videos made from generated PDFs, with progress,
// cancellation and the failures that leave nothing behind.
#include "documents/pdfimportservice.h"
#include "support/generatedpdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

using namespace kelmar;

namespace {

// Runs PDF imports in their three methods and checks the returned playlist items, the files on
// disk and the reported progress. A Progress object records the calls of one import, settingsFor
// builds its settings and entries lists what it left in a folder. The tests share one three-page
// PDF, and init gives each test function its own media root, which is not created in advance.
// Tests can therefore tell an import that wrote nothing from one that cleaned up after itself.
struct Progress {
    QList<int> phases;
    QList<int> values;
    // The returned function writes into this object, which must therefore outlive the import. Both
    // lists grow together, so equal positions belong to the same report.
    PdfImportService::Progress callback()
    {
        return [this](PdfImportPhase phase, int value) {
            phases << int(phase);
            values << value;
        };
    }
};

// Method 0 keeps the PDF as a native item, 1 makes a video and 2 a PNG sequence. The durations are
// in seconds, while the items store milliseconds.
PdfAddSettings settingsFor(int method, double seconds = 5.0, bool dissolve = true, double dissolveSeconds = 1.0)
{
    PdfAddSettings settings;
    settings.method = method;
    settings.durationSeconds = seconds;
    settings.crossDissolve = dissolve;
    settings.crossDissolveSeconds = dissolveSeconds;
    return settings;
}

// Sorted by name so that results can be compared with fixed lists. Hidden entries are not listed,
// and a missing folder gives an empty list just like an empty one.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class PdfImportServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void native();
    void pngSequence();
    void video();
    void refusedRequests_data();
    void refusedRequests();
    void cancelWhileRendering();
    void unwritableRoot();
    void pageLimit();

private:
    QTemporaryDir m_dir;
    QString m_threePages;
    QString m_root;
};

void PdfImportServiceTest::initTestCase()
{
    // GStreamer has to be initialised before the video import uses it.
    gst_init(nullptr, nullptr);
    m_threePages = m_dir.filePath("Report.pdf");
    // One solid colour for each page lets a test tell from a single pixel which page an image
    // shows.
    QVERIFY(test::writeSolidPdf(m_threePages, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
    // Without qpdf the file keeps plain page numbers, which pngSequence allows for in the names it
    // expects.
    if (test::hasQpdf())
        QVERIFY(test::addRomanPageLabels(m_threePages));
}

// Runs before each test function and also before each data row. The rows of refusedRequests share
// one root, which works because none of them may create it.
void PdfImportServiceTest::init()
{
    m_root = m_dir.filePath(QString("root-%1").arg(QTest::currentTestFunction()));
}

void PdfImportServiceTest::native()
{
    Progress progress;
    const PdfImportResult result =
        PdfImportService::importFile(m_threePages, settingsFor(0), 4, nullptr, nullptr, progress.callback(), m_root);
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(result.items.size(), 1);
    const PlaylistItemDraft& item = result.items.first();
    QCOMPARE(item.filePath, QFileInfo(m_threePages).absoluteFilePath());
    QCOMPARE(item.displayName, QString("Report"));
    QCOMPARE(item.sourceType, PlaylistSourceType::Pdf);
    QCOMPARE(item.mediaType, PlaylistMediaType::Pdf);
    QCOMPARE(item.settings.startMode, PlaylistStartMode::Play);
    QCOMPARE(item.settings.endMode, PlaylistEndMode::Pause);
    // The settings carry a page duration of 5 s, but a native item takes no out point from it.
    QVERIFY(!item.settings.outPointMs);
    QCOMPARE(item.playlistNumber, 4);
    // Nothing is converted, so there is no progress, no output folder and no media root either.
    QVERIFY(progress.values.isEmpty());
    QVERIFY(result.outputDirectory.isEmpty());
    QVERIFY(!QFileInfo::exists(m_root));
}

void PdfImportServiceTest::pngSequence()
{
    Progress progress;
    const PdfImportResult result =
        PdfImportService::importFile(m_threePages, settingsFor(2), 1, nullptr, nullptr, progress.callback(), m_root);
    QVERIFY2(result.success, qPrintable(result.error));
    // After the starting report each page adds a third of 1000, rounded down: 333, 666 and 1000.
    QCOMPARE(progress.values, QList<int>({0, 333, 666, 1000}));
    QCOMPARE(progress.phases, QList<int>({0, 1, 1, 1}));
    QCOMPARE(result.mediaRoot, m_root);
    QCOMPARE(QFileInfo(result.outputDirectory).absolutePath(), m_root);
    // The pages are prepared under a staging name. On success the root holds only the final
    // folder, with no staging folder beside it.
    QVERIFY(!result.outputDirectory.endsWith(".staging"));
    QCOMPARE(entries(m_root), QStringList({QFileInfo(result.outputDirectory).fileName()}));

    const QStringList labels = test::hasQpdf() ? QStringList{"i", "ii", "iii"} : QStringList{"1", "2", "3"};
    QStringList expected;
    // The fixed "00" matches the three-digit padding for these pages and would be wrong from page
    // 10 on.
    for (int i = 0; i < 3; ++i)
        expected << QString("Report-page-00%1-%2.png").arg(i + 1).arg(labels.at(i));
    QCOMPARE(entries(result.outputDirectory), expected);
    QCOMPARE(result.items.size(), 3);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const PlaylistItemDraft& item = result.items.at(i);
        QCOMPARE(item.filePath, QDir(result.outputDirectory).filePath(expected.at(i)));
        QCOMPARE(item.displayName, QFileInfo(expected.at(i)).completeBaseName());
        QCOMPARE(item.sourceType, PlaylistSourceType::File);
        QCOMPARE(item.mediaType, PlaylistMediaType::StillImage);
        // 5.0 s become 5000 ms. The -1 makes a missing out point fail the comparison.
        QCOMPARE(item.settings.outPointMs.value_or(-1), qint64(5000));
        const QImage page(item.filePath);
        QCOMPARE(page.size(), QSize(1920, 1080));
        // The pages are 16:9 and fill the image, and the centre pixel proves that the files are in
        // page order.
        QCOMPARE(page.pixelColor(960, 540), colours[i]);
    }
}

void PdfImportServiceTest::video()
{
    Progress progress;
    const PdfImportResult result = PdfImportService::importFile(m_threePages, settingsFor(1, 2.0, true, 1.0), 1, nullptr,
                                                                nullptr, progress.callback(), m_root);
    QVERIFY2(result.success, qPrintable(result.error));
    // Drawing the pages takes up the first 400 of 1000 steps, so the three pages end at 133, 266
    // and 400. The number of reports after that is not fixed, so only the last value, the last
    // phase and the rising order are checked.
    QCOMPARE(progress.values.mid(0, 4), QList<int>({0, 133, 266, 400}));
    QCOMPARE(progress.values.last(), 1000);
    QCOMPARE(progress.phases.last(), 2);
    QVERIFY(std::is_sorted(progress.values.begin(), progress.values.end()));
    // Only the video may remain; the page images it was made from must not be left beside it.
    QCOMPARE(entries(result.outputDirectory), QStringList({"Report-converted.mp4"}));
    QCOMPARE(result.items.size(), 1);
    const PlaylistItemDraft& item = result.items.first();
    QCOMPARE(item.displayName, QString("Report-converted"));
    QCOMPARE(item.mediaType, PlaylistMediaType::Video);
    QCOMPARE(item.sourceType, PlaylistSourceType::File);
    // Three pages of 2 s give 6000 ms. The 1 s dissolves do not shorten or lengthen the total.
    QCOMPARE(item.settings.outPointMs.value_or(-1), qint64(6000));
}

// Code 0 goes with requests refused for their settings, and the other codes come from opening the
// document. A page duration of 0 is refused by both converting methods, each with its own message.
void PdfImportServiceTest::refusedRequests_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("method");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("method 3") << "Report.pdf" << 3 << 5.0 << 0 << "The PDF add method is invalid.";
    QTest::newRow("PNG pages of 0 s") << "Report.pdf" << 2 << 0.0 << 0
                                      << "The PDF PNG-sequence page duration must be between 0.1 and 600.0 seconds.";
    QTest::newRow("video pages of 0 s") << "Report.pdf" << 1 << 0.0 << 0 << "The page duration is invalid.";
    QTest::newRow("missing file") << "none.pdf" << 2 << 5.0 << 1 << "The PDF file could not be found.";
    QTest::newRow("password") << "locked.pdf" << 2 << 5.0 << 3 << "The PDF document requires the correct password.";
}

void PdfImportServiceTest::refusedRequests()
{
    QFETCH(QString, file);
    QFETCH(int, method);
    QFETCH(double, seconds);
    QFETCH(int, code);
    QFETCH(QString, error);
    // The locked copy is made only for its own row, so the other rows run without qpdf as well.
    if (file == "locked.pdf") {
        if (!test::hasQpdf())
            QSKIP("qpdf is not installed");
        QVERIFY(test::encryptPdf(m_threePages, m_dir.filePath(file), "secret"));
    }
    const PdfImportResult result = PdfImportService::importFile(m_dir.filePath(file), settingsFor(method, seconds), 1,
                                                                nullptr, nullptr, {}, m_root);
    QVERIFY(!result.success);
    // A refusal must not be reported as a cancellation.
    QVERIFY(!result.cancelled);
    QCOMPARE(result.error, error);
    QCOMPARE(result.errorCode, code);
    QVERIFY(result.outputDirectory.isEmpty());
    // The refusal has to come before anything is written, so not even the root may exist.
    QVERIFY(!QFileInfo::exists(m_root));
}

void PdfImportServiceTest::cancelWhileRendering()
{
    std::atomic<bool> cancel{false};
    const PdfImportResult result = PdfImportService::importFile(
        m_threePages, settingsFor(2), 1, nullptr, &cancel,
        [&cancel](PdfImportPhase phase, int) {
            // Cancels from within the progress call, at the first report of the drawing phase,
            // when the import is already under way.
            if (phase == PdfImportPhase::RenderingPages)
                cancel = true;
        },
        m_root);
    QVERIFY(!result.success);
    QVERIFY(result.cancelled);
    QVERIFY(result.outputDirectory.isEmpty());
    // The root itself may remain, but the staging folder with the pages drawn so far must be gone.
    QVERIFY(entries(m_root).isEmpty());
}

void PdfImportServiceTest::unwritableRoot()
{
    // For the root user the write protection below has no effect and the import would succeed.
    if (::geteuid() == 0)
        QSKIP("permissions do not bind root");
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(QFile::setPermissions(m_root, QFile::ReadOwner | QFile::ExeOwner));
    const PdfImportResult result =
        PdfImportService::importFile(m_threePages, settingsFor(2), 1, nullptr, nullptr, {}, m_root);
    // Write access is restored before the check, because a failing QCOMPARE returns at once and
    // would leave the folder protected.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result.error, QString("Could not create the PDF staging directory."));
}

void PdfImportServiceTest::pageLimit()
{
    const QString thousand = m_dir.filePath("thousand.pdf");
    const QString tooMany = m_dir.filePath("tooMany.pdf");
    QVERIFY(test::writeSolidPdf(thousand, QSizeF(160, 90), 1000));
    QVERIFY(test::writeSolidPdf(tooMany, QSizeF(160, 90), 1001));
    // The native method draws no pages, yet the limit holds for it too, so the document is
    // examined in this case as well. Exactly 1000 pages are still accepted.
    const PdfImportResult many = PdfImportService::importFile(tooMany, settingsFor(0), 1, nullptr, nullptr, {}, m_root);
    QCOMPARE(many.errorCode, 5);
    QCOMPARE(many.error, QString("The PDF document exceeds the 1000-page limit."));
    const PdfImportResult fine = PdfImportService::importFile(thousand, settingsFor(0), 1, nullptr, nullptr, {}, m_root);
    QVERIFY2(fine.success, qPrintable(fine.error));
}

QTEST_MAIN(PdfImportServiceTest)
#include "tst_pdfimportservice.moc"
