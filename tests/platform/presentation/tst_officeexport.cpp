// Slide export, thumbnails and the file checks through the office, on decks it writes itself.

#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"
#include "support/generatedpresentation.h"

#include <QtTest>

using namespace kelmar::platform;
using kelmar::test::GeneratedDeck;

namespace {

// Compares red, green and blue and leaves alpha out. Each channel may be off by at most 11: a red
// of 209 still matches 220, 208 does not.
bool near(QRgb pixel, QColor expected)
{
    return std::abs(qRed(pixel) - expected.red()) < 12 && std::abs(qGreen(pixel) - expected.green()) < 12 &&
           std::abs(qBlue(pixel) - expected.blue()) < 12;
}

// One colour per slide, in order: entry i is expected on slide i + 1. The colours lie much further
// apart than the tolerance of near(), so a swapped slide can't pass.
const QList<QColor> kColours{QColor(220, 30, 30), QColor(30, 200, 60), QColor(40, 60, 210)};

} // namespace

class OfficeExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    QString wide;
    QString fourThree;
    // Empty when the office can be used. Otherwise initTestCase() returns before it sets the
    // paths, so a test that needs a deck must check this first.
    QString skip;

private slots:
    void initTestCase()
    {
        skip = kelmar::test::presentationSkipReason();
        if (!skip.isEmpty())
            return;
        // The spaces around the base name are deliberate: the exported names are expected without
        // them, as in "Q3 plan-slide-0001.png".
        wide = folder.filePath(QStringLiteral(" Q3 plan .pptx"));
        // Only the last suffix may be dropped for the image names, so "deck.final" has to survive.
        fourThree = folder.filePath(QStringLiteral("deck.final.pptx"));
        QString error;
        QVERIFY2(kelmar::test::writePresentations({GeneratedDeck{wide, kColours},
                                                   GeneratedDeck{fourThree, {kColours[1]}, 24000, 18000}},
                                                  &error),
                 qPrintable(error));
    }

    void exportsEverySlide()
    {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        const QString out = folder.filePath(QStringLiteral("wide"));
        QList<QPair<int, int>> reports;
        const PowerPointSlideExportResult result =
            exportSlidesToPng(wide, out, nullptr, [&](int done, int total) { reports.append({done, total}); });
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.slideFiles.size(), 3);
        // Three slides give four calls: the count starts at 0 and ends at the total.
        QCOMPARE(reports, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        for (int i = 0; i < 3; ++i) {
            // The slide number counts from 1 and is padded to four digits, so i = 0 gives "0001".
            const QString name = QStringLiteral("Q3 plan-slide-%1.png").arg(i + 1, 4, 10, QLatin1Char('0'));
            QCOMPARE(QFileInfo(result.slideFiles[i]).fileName(), name);
            const QImage image(result.slideFiles[i]);
            QCOMPARE(image.size(), QSize(1920, 1080));
            QVERIFY2(near(image.pixel(960, 540), kColours[i]), qPrintable(name));
            // The corner has the slide's colour too, so this deck fills the image without bars.
            QVERIFY(near(image.pixel(5, 5), kColours[i]));
        }
        // Anything left in the folder besides the three images fails here.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
        // The last release quit the office this program started.
        QTRY_VERIFY_WITH_TIMEOUT(powerPointProcessIds().empty() || ownedPowerPointProcessId() == 0, 20000);
        QCOMPARE(activePowerPointConnectionCount(), 0u);
    }

    void fourThreeIsCentred()
    {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        const PowerPointSlideExportResult result =
            exportSlidesToPng(fourThree, folder.filePath(QStringLiteral("narrow")), nullptr, {});
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(QFileInfo(result.slideFiles.value(0)).fileName(), QStringLiteral("deck.final-slide-0001.png"));
        const QImage image(result.slideFiles.value(0));
        QCOMPARE(image.size(), QSize(1920, 1080));
        // At 1080 pixels high a 4:3 slide is 1440 wide, which leaves (1920 - 1440) / 2 = 240 black
        // columns on each side. The slide covers columns 240 to 1679; the samples keep about two
        // pixels away from the edges, where colours may blend.
        for (int x : {0, 120, 238, 1682, 1800, 1919})
            QVERIFY2(near(image.pixel(x, 540), Qt::black), qPrintable(QString::number(x)));
        for (int x : {242, 960, 1677})
            QVERIFY2(near(image.pixel(x, 540), kColours[1]), qPrintable(QString::number(x)));
    }

    void thumbnailBands()
    {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QString error;
        const QImage image = renderPowerPointThumbnail(wide, QSize(160, 160), &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), QSize(160, 160));
        // A 16:9 slide 160 wide is 90 high, so the bars take (160 - 90) / 2 = 35 rows each and the
        // slide covers rows 35 to 124.
        for (int y : {0, 34, 125, 159})
            QVERIFY2(near(image.pixel(80, y), Qt::black), qPrintable(QString::number(y)));
        for (int y : {36, 80, 123})
            QVERIFY2(near(image.pixel(80, y), kColours[0]), qPrintable(QString::number(y)));
        // A zero width gives a null image and a message of its own.
        QVERIFY(renderPowerPointThumbnail(wide, QSize(0, 90), &error).isNull());
        QCOMPARE(error, QStringLiteral("The PowerPoint thumbnail size is invalid."));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The length is given by hand and must follow the literal. What comes after the first four
        // bytes is no real archive, yet the first row is accepted with it.
        const QByteArray zip("PK\x03\x04 rest", 9);
        QTest::newRow("capital suffix") << "DECK.PPTX" << zip << "";
        // These two rows carry the same bytes as the accepted one, so the suffix alone causes the
        // refusal.
        QTest::newRow("ppt") << "deck.ppt" << zip << "Only .pptx PowerPoint files are supported.";
        QTest::newRow("pptm") << "deck.pptm" << zip << "Only .pptx PowerPoint files are supported.";
        QTest::newRow("encrypted") << "locked.pptx" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 more", 13)
                                   << "Password-protected or encrypted PowerPoint files are not supported.";
        QTest::newRow("three bytes") << "short.pptx" << QByteArray("PK\x03", 3)
                                     << "The file is not a valid Office Open XML PowerPoint document or is damaged.";
        QTest::newRow("not a zip") << "text.pptx" << QByteArray("hello world")
                                   << "The file is not a valid Office Open XML PowerPoint document or is damaged.";
        // An empty name tells validation() to write no file at all.
        QTest::newRow("missing") << "" << QByteArray() << "The PowerPoint file was not found.";
        QTest::newRow("a folder named .pptx") << "folder.pptx/" << QByteArray() << "The PowerPoint file was not found.";
    }
    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(name.isEmpty() ? QStringLiteral("absent.pptx") : name);
        // A trailing slash in the name asks for a folder. The slash is cut off afterwards, so the
        // path ends in .pptx like that of a file.
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            path.chop(1);
        } else if (!name.isEmpty()) {
            // The file goes out of scope with this block, which flushes and closes it before the
            // check reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QCOMPARE(validatePowerPointFile(path), reason);
    }
};

QTEST_MAIN(OfficeExportTest)
#include "tst_officeexport.moc"
