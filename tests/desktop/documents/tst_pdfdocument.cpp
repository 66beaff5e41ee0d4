// PDF documents opened and rendered through the document handle, and the document thumbnails the
// media thumbnailer gets from this library.
#include "documents/documentthumbnailrenderers.h"
#include "documents/pdfdocument.h"
#include "documents/powerpointthumbnail.h"
#include "media/mediathumbnailer.h"
#include "support/generatedpdf.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace kelmar;


namespace {

// A PDF of `pages` pages of the given point size, each a blue band across its middle.
bool writePdf(const QString& path, QSizeF points, int pages = 1)
{
    // Page size and margins are set before the painter starts, as QPdfWriter applies later changes
    // only from the next page on.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The painter already starts on the first page, so a break before it would put an empty
        // page in front.
        if (page > 0)
            writer.newPage();
        const QRect area(0, 0, writer.width(), writer.height());
        // A quarter of the height stays unpainted above and below the band. On a page 960 points
        // high the band runs from 240 to 720, so the corners come out white when rendered.
        painter.fillRect(area.adjusted(0, area.height() / 4, 0, -area.height() / 4), QColor(0x20, 0x50, 0xd0));
    }
    // QPainter::end() returns false for a painter that never became active, which is how a file
    // that cannot be written is noticed.
    return painter.end();
}

} // namespace

// Covers opening, drawing, time limits and cancelling on a single handle first, then the same work
// done through MediaThumbnailer. Most tests read the two sound files from initTestCase; the others
// write their own into m_dir. The work limits are set for the process rather than for a handle, so
// a test that tightens them would affect the next one without cleanup().
class PdfDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openFailures_data();
    void openFailures();
    void pageLimit();
    void passwordAndLabels();
    void portraitPageIsPillarboxed();
    void slidePageFillsTheCanvas();
    void canvasAndPageChecks();
    void thumbnails();
    void documentThumbnailsThroughTheThumbnailer();
    void hostileDocumentsEndWithAMessage_data();
    void hostileDocumentsEndWithAMessage();
    void aHangingDocumentLeavesOthersAndEndsWhenCancelled();
    void hangingThumbnailsLeaveTheOthersAndTheShutdown();
    // Qt Test runs this after each test function and data row, even when a check failed and left
    // the test early. The default limits are therefore back before the next test, and the
    // cancelling test depends on them being long.
    void cleanup() { setPdfWorkLimits({}); }

private:
    QTemporaryDir m_dir;
    QString m_portrait;
    QString m_slide;
};

// The portrait file has two pages in 9:16 and the slide one page in 16:9, the shape of the full
// canvas. One therefore needs bars at the sides and the other none.
void PdfDocumentTest::initTestCase()
{
    m_portrait = m_dir.filePath("portrait.pdf");
    m_slide = m_dir.filePath("slide.pdf");
    QVERIFY(writePdf(m_portrait, QSizeF(540, 960), 2));
    QVERIFY(writePdf(m_slide, QSizeF(960, 540)));
}

void PdfDocumentTest::openFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QFile garbage(m_dir.filePath("garbage.pdf"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes without any PDF structure: the file exists and can be read, so the failure must
    // come from its content.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QTest::newRow("missing") << m_dir.filePath("none.pdf") << 1 << "The PDF file could not be found.";
    // A path that exists but is a folder is reported in the same way as a missing file.
    QTest::newRow("a folder") << m_dir.path() << 1 << "The PDF file could not be found.";
    QTest::newRow("not a PDF") << garbage.fileName() << 2 << "The selected file is not a valid PDF document.";
}

// Each row starts with a fresh handle, and after the failure it must look as if nothing had been
// opened: no path, no pages, only the code and the text.
void PdfDocumentTest::openFailures()
{
    QFETCH(QString, path);
    QFETCH(int, code);
    QFETCH(QString, text);
    PdfDocumentHandle handle;
    QVERIFY(!openPdfDocument(handle, path, QString()));
    QCOMPARE(int(handle.errorCode()), code);
    QCOMPARE(handle.errorText(), text);
    QVERIFY(!handle.isOpen());
    QVERIFY(handle.path().isEmpty());
    QCOMPARE(handle.pageCount(), 0);
}

void PdfDocumentTest::pageLimit()
{
    const QString thousand = m_dir.filePath("1000.pdf");
    const QString tooMany = m_dir.filePath("1001.pdf");
    QVERIFY(writePdf(thousand, QSizeF(200, 100), 1000));
    QVERIFY(writePdf(tooMany, QSizeF(200, 100), 1001));
    PdfDocumentHandle handle;
    QVERIFY(openPdfDocument(handle, thousand, QString()));
    QCOMPARE(handle.pageCount(), 1000);
    // The handle still holds the 1000-page file here. The refused open drops it too, so a failed
    // open never leaves the previous document in place.
    QVERIFY(!openPdfDocument(handle, tooMany, QString()));
    QCOMPARE(handle.errorCode(), PdfDocumentError::TooManyPages);
    QCOMPARE(handle.errorText(), QString("The PDF document exceeds the 1000-page limit."));
    QVERIFY(!handle.isOpen());
}

void PdfDocumentTest::passwordAndLabels()
{
    if (!kelmar::test::hasQpdf())
        QSKIP("qpdf is not installed");
    // The locked file is made from the labelled one, so both have three pages.
    const QString labelled = m_dir.filePath("labelled.pdf");
    const QString locked = m_dir.filePath("locked.pdf");
    QVERIFY(writePdf(labelled, QSizeF(960, 540), 3));
    QVERIFY(kelmar::test::addRomanPageLabels(labelled));
    QVERIFY(kelmar::test::encryptPdf(labelled, locked, "secret"));

    PdfDocumentHandle handle;
    QVERIFY(openPdfDocument(handle, labelled, QString()));
    QCOMPARE(handle.pageLabel(0), QString("i"));
    QCOMPARE(handle.pageLabel(2), QString("iii"));
    // Index 3 is one past the last page and gives an empty label, not an error.
    QVERIFY(handle.pageLabel(3).isEmpty());

    QVERIFY(!openPdfDocument(handle, locked, QString()));
    QCOMPARE(handle.errorCode(), PdfDocumentError::PasswordRequired);
    QCOMPARE(handle.errorText(), QString("The PDF document requires the correct password."));
    // The same handle is tried again with the password, so the failure before it must not stick.
    QVERIFY(openPdfDocument(handle, locked, "secret"));
    QCOMPARE(handle.pageCount(), 3);
}

void PdfDocumentTest::portraitPageIsPillarboxed()
{
    PdfDocumentHandle handle;
    QVERIFY(openPdfDocument(handle, m_portrait, QString()));
    QCOMPARE(handle.path(), m_portrait);
    QCOMPARE(handle.pageCount(), 2);
    // The scale is the smaller of 1920/540 and 1080/960, which is 1.125. The page becomes 607 wide
    // and 1080 high, and half of the remaining 1313 columns puts its left edge at 656.
    const QImage canvas = renderPdfPage(handle, 0, QSize(1920, 1080));
    QCOMPARE(canvas.size(), QSize(1920, 1080));
    QCOMPARE(canvas.format(), QImage::Format_ARGB32);
    QCOMPARE(handle.errorCode(), PdfDocumentError::None);
    // 607x1080 drawn at x 656: black outside, white page above its blue band.
    QCOMPARE(canvas.pixelColor(655, 540), QColor(Qt::black));
    // The page covers columns 656 to 1262, so 1263 is the first column of the right bar.
    QCOMPARE(canvas.pixelColor(656 + 607, 540), QColor(Qt::black));
    // The band covers rows 270 to 809 at this scale, so row 100 shows bare page. The two columns
    // lie a few pixels inside the edges to keep clear of smoothing.
    QCOMPARE(canvas.pixelColor(660, 100), QColor(Qt::white));
    QCOMPARE(canvas.pixelColor(1259, 100), QColor(Qt::white));
    const QColor band = canvas.pixelColor(960, 540);
    // The band was painted with red 32 and blue 208; the limits leave room for small colour shifts
    // in rendering.
    QVERIFY2(band.blue() > 180 && band.red() < 60, qPrintable(band.name()));
}

void PdfDocumentTest::slidePageFillsTheCanvas()
{
    PdfDocumentHandle handle;
    QVERIFY(openPdfDocument(handle, m_slide, QString()));
    const QImage canvas = renderPdfPage(handle, 0, QSize(1920, 1080));
    // The page scales by exactly 2, so opposite corners show white paper. A bar on any side would
    // turn one of them black.
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(canvas.pixelColor(1919, 1079), QColor(Qt::white));
}

void PdfDocumentTest::canvasAndPageChecks()
{
    PdfDocumentHandle handle;
    QVERIFY(openPdfDocument(handle, m_portrait, QString()));
    struct Case {
        int page;
        QSize canvas;
        PdfDocumentError code;
        const char* text;
    };
    // The canvas rows go one pixel over the height limit and down to a width of zero, which share
    // one message. The page rows lie just outside the valid indexes 0 and 1 of the two-page file.
    const Case cases[] = {
        {0, QSize(1920, 1081), PdfDocumentError::RenderFailed, "The PDF render canvas must not exceed 1920x1080."},
        {0, QSize(0, 100), PdfDocumentError::RenderFailed, "The PDF render canvas must not exceed 1920x1080."},
        {-1, QSize(320, 180), PdfDocumentError::NoSuchPage, "The requested PDF page does not exist."},
        {2, QSize(320, 180), PdfDocumentError::NoSuchPage, "The requested PDF page does not exist."},
    };
    for (const Case& c : cases) {
        QVERIFY(renderPdfPage(handle, c.page, c.canvas).isNull());
        QCOMPARE(handle.errorCode(), c.code);
        QCOMPARE(handle.errorText(), QString(c.text));
        QVERIFY(handle.isOpen());   // a failed render keeps the document
    }
    // A good render after the failures also clears the code and the text they left.
    QCOMPARE(renderPdfPage(handle, 1, QSize(320, 180)).size(), QSize(320, 180));
    QCOMPARE(handle.errorCode(), PdfDocumentError::None);
    QVERIFY(handle.errorText().isEmpty());
}

void PdfDocumentTest::thumbnails()
{
    // Starts with a leftover text, so the empty string after the successful call below proves that
    // success clears it.
    QString error = "stale";
    // An empty size is refused with the thumbnail's own message, while an oversized one gets the
    // message of the page renderer.
    QVERIFY(renderPdfThumbnail(m_slide, QSize(0, 100), &error).isNull());
    QCOMPARE(error, QString("The PDF thumbnail size is invalid."));
    QVERIFY(renderPdfThumbnail(m_slide, QSize(1920, 1081), &error).isNull());
    QCOMPARE(error, QString("The PDF render canvas must not exceed 1920x1080."));
    QVERIFY(renderPdfThumbnail(m_dir.filePath("none.pdf"), QSize(320, 180), &error).isNull());
    QCOMPARE(error, QString("The PDF file could not be found."));
    const QImage fitted = renderPdfThumbnail(m_slide, QSize(320, 180), &error);
    QCOMPARE(fitted.size(), QSize(320, 180));
    QVERIFY(error.isEmpty());
    // The 16:9 page fills the 320x180 image, so a pixel near the corner is paper and not a bar.
    QCOMPARE(fitted.pixelColor(2, 2), QColor(Qt::white));

    // A PDF handed to the presentation thumbnail is refused by the file check once the office is reached.
    QVERIFY(renderPowerPointThumbnail(m_slide, QSize(120, 68), &error).isNull());
    // Which message comes depends on whether PowerPoint is present on the machine running the
    // test, so both are accepted.
    QVERIFY2(error == QString("Only .pptx PowerPoint files are supported.") ||
                 error.startsWith("Microsoft PowerPoint is not installed or registered"),
             qPrintable(error));
    QVERIFY(isPowerPointConversionBlockedError(powerPointConversionBlockedMessage()));
    // The last character is swapped for a comma. The text must match as a whole, so one that
    // merely begins like the message is not taken for it.
    QVERIFY(!isPowerPointConversionBlockedError(powerPointConversionBlockedMessage().chopped(1) + ","));
}

void PdfDocumentTest::documentThumbnailsThroughTheThumbnailer()
{
    // The renderers have to be registered before the first request, since the thumbnailer gets its
    // document images from them.
    installDocumentThumbnailRenderers();
    const MediaThumbnailResult page =
        MediaThumbnailer::generateThumbnail(m_portrait, PlaylistMediaType::Pdf, std::nullopt, QSize(120, 68), false, nullptr);
    QVERIFY2(page.succeeded, qPrintable(page.errorMessage));
    QCOMPARE(page.mediaType, PlaylistMediaType::Pdf);
    QCOMPARE(page.image.size(), QSize(120, 68));
    // At 68 pixels high the page is only about 38 wide and sits near column 41, so column 5 falls
    // in the left bar and column 60 on the page. Row 5 lies above the band, which starts at row
    // 17.
    QCOMPARE(page.image.pixelColor(5, 34), QColor(Qt::black));   // the portrait page between bars
    QCOMPARE(page.image.pixelColor(60, 5), QColor(Qt::white));

    // talk.pptx is never written, so this fails with or without PowerPoint, only with a different
    // message.
    const MediaThumbnailResult slides =
        MediaThumbnailer::generateThumbnail(m_dir.filePath("talk.pptx"), PlaylistMediaType::Presentation, std::nullopt,
                                            QSize(120, 68), false, nullptr);
    QVERIFY(!slides.succeeded);
    QVERIFY2(slides.errorMessage == QString("The PowerPoint file was not found.") ||
                 slides.errorMessage.startsWith("Microsoft PowerPoint is not installed or registered"),
             qPrintable(slides.errorMessage));
    // A failed result still carries an image: the placeholder tile for that file, type and size.
    QCOMPARE(slides.image, MediaThumbnailer::renderPlaceholderTile(m_dir.filePath("talk.pptx"),
                                                                   PlaylistMediaType::Presentation, QSize(120, 68), true));

    // The reason given by the PDF code has to reach the result unchanged.
    const MediaThumbnailResult broken =
        MediaThumbnailer::generateThumbnail(m_dir.filePath("none.pdf"), PlaylistMediaType::Pdf, std::nullopt,
                                            QSize(120, 68), false, nullptr);
    QVERIFY(!broken.succeeded);
    QCOMPARE(broken.errorMessage, QString("The PDF file could not be found."));
}

// The two files fail at different stages. The page tree that lists itself never finishes opening,
// while the heavy page opens normally and only takes too long to draw.
void PdfDocumentTest::hostileDocumentsEndWithAMessage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("opens");
    const QString looping = m_dir.filePath("looping-page-tree.pdf");
    const QString heavy = m_dir.filePath("heavy-page.pdf");
    QVERIFY(kelmar::test::writeSelfListingPageTreePdf(looping));
    QVERIFY(kelmar::test::writeHeavyPagePdf(heavy, 200000));
    QTest::newRow("page tree listing itself") << looping << false;
    QTest::newRow("page of 200,000 paths") << heavy << true;
}

void PdfDocumentTest::hostileDocumentsEndWithAMessage()
{
    QFETCH(QString, path);
    QFETCH(bool, opens);
    // The first limit bounds opening and the second drawing, as the 1.5 s and 0.3 s in the
    // expected messages show.
    setPdfWorkLimits({std::chrono::milliseconds(1500), std::chrono::milliseconds(300)});
    PdfDocumentHandle handle;
    QCOMPARE(openPdfDocument(handle, path, QString()), opens);
    if (opens) {
        QCOMPARE(handle.pageCount(), 1);
        QVERIFY(renderPdfPage(handle, 0, kPdfMaxCanvas).isNull());
    }
    // Both stages end with the same code, so only the text tells which limit ran out.
    QCOMPARE(handle.errorCode(), PdfDocumentError::TimedOut);
    QVERIFY2(handle.errorText().contains(opens ? "was not drawn within 0.3 s" : "did not open within 1.5 s"),
             qPrintable(handle.errorText()));

    // The handle is usable again for a sound document.
    QVERIFY(openPdfDocument(handle, m_slide, QString()));
    // The tight limits still apply here. The slide must open and draw within them, which would
    // fail if the abandoned work still held up the handle.
    QCOMPARE(renderPdfPage(handle, 0, QSize(320, 180)).size(), QSize(320, 180));
}

void PdfDocumentTest::aHangingDocumentLeavesOthersAndEndsWhenCancelled()
{
    const QString looping = m_dir.filePath("looping-beside.pdf");
    QVERIFY(kelmar::test::writeSelfListingPageTreePdf(looping));
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    PdfDocumentHandle hanging;
    // The flag is attached before the thread starts, so the open can see it from its beginning.
    hanging.setCancelFlag(&cancel);
    // Starts as true, so the false checked at the end must come from the open itself. It is a
    // plain bool and is read only after join(), whereas done is atomic because it is read while
    // the thread runs.
    bool opened = true;
    std::thread opener([&] {
        opened = openPdfDocument(hanging, looping, QString());
        done.store(true);
    });

    // This document is opened and drawn while the other one hangs. If the two shared one queue or
    // lock, this would wait for the hanging open to end.
    PdfDocumentHandle sound;
    QVERIFY(openPdfDocument(sound, m_portrait, QString()));
    QCOMPARE(renderPdfPage(sound, 1, QSize(320, 180)).size(), QSize(320, 180));
    QVERIFY(!done.load()); // the default bound is seconds away

    // Cancelling comes before join(), which would otherwise wait until the default limit ends the
    // open.
    cancel.store(true);
    opener.join();
    QVERIFY(!opened);
    QCOMPARE(hanging.errorCode(), PdfDocumentError::Cancelled);
}

void PdfDocumentTest::hangingThumbnailsLeaveTheOthersAndTheShutdown()
{
    installDocumentThumbnailRenderers();
    const QString first = m_dir.filePath("looping-1.pdf");
    const QString second = m_dir.filePath("looping-2.pdf");
    QVERIFY(kelmar::test::writeSelfListingPageTreePdf(first));
    QVERIFY(kelmar::test::writeSelfListingPageTreePdf(second));
    // One second each keeps the wait short, and the message checked below names this limit.
    setPdfWorkLimits({std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    {
        // Two looping files take both threads; the third document gets its turn once they are given up.
        MediaThumbnailer thumbnailer;
        // The spy has to be connected before the first request, or an early result could be
        // missed.
        QSignalSpy ready(&thumbnailer, &MediaThumbnailer::thumbnailReady);
        thumbnailer.requestThumbnail(1, first, PlaylistMediaType::Pdf, std::nullopt, false);
        thumbnailer.requestThumbnail(2, second, PlaylistMediaType::Pdf, std::nullopt, false);
        thumbnailer.requestThumbnail(3, m_slide, PlaylistMediaType::Pdf, std::nullopt, false);
        // Waiting this way keeps the event loop running so that the signals can arrive. The third
        // result can come only after a looping file has used up its second, hence the wide margin.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 3, 15000);
        for (const QList<QVariant>& delivered : std::as_const(ready)) {
            const auto result = delivered.at(1).value<MediaThumbnailResult>();
            // The first argument of the signal is the request number and the second the result.
            // Only request 3, the sound slide, may succeed, in whatever order the results arrive.
            QCOMPARE(result.succeeded, delivered.at(0).toULongLong() == 3);
            if (!result.succeeded)
                QVERIFY2(result.errorMessage.contains("did not open within 1 s"), qPrintable(result.errorMessage));
        }
    }

    // A shutdown ends the workers under way instead of waiting out their bound.
    setPdfWorkLimits({std::chrono::minutes(5), std::chrono::minutes(5)});
    MediaThumbnailer thumbnailer;
    thumbnailer.requestThumbnail(1, first, PlaylistMediaType::Pdf, std::nullopt, false);
    thumbnailer.requestThumbnail(2, second, PlaylistMediaType::Pdf, std::nullopt, false);
    // Makes sure that work is pending; otherwise the wait below would pass without testing
    // anything.
    QVERIFY(!thumbnailer.isIdle());
    thumbnailer.beginShutdown();
    QTRY_VERIFY_WITH_TIMEOUT(thumbnailer.isIdle(), 10000);
}

QTEST_MAIN(PdfDocumentTest)
#include "tst_pdfdocument.moc"
