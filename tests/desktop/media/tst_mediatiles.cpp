// Placeholder tiles, the live-audio picture and the codec texts: checked by sampled colours and by
// where the label's pixels lie, never by exact pixels (fonts differ between machines).
#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace kelmar;

namespace {

// How much of each pixel of the area the letters of the given colour cover (0 to 1), whatever the
// background: the same text gives the same coverage on an ordinary and on a failed tile.
struct Letters {
    // One entry per pixel, row by row from the top left of the area, so equal indexes in two
    // Letters of the same area mean the same position.
    std::vector<double> coverage;

    // Equal within antialiasing's rounding.
    friend bool operator==(const Letters& a, const Letters& b)
    {
        for (std::size_t i = 0; i < a.coverage.size(); ++i)
            if (std::abs(a.coverage[i] - b.coverage[i]) > 0.1)
                return false;
        return a.coverage.size() == b.coverage.size();
    }
    bool any() const
    {
        // A pixel counts as lettered above half coverage, so rounding noise and faint antialiased
        // edges don't make an empty line look written.
        return std::any_of(coverage.begin(), coverage.end(), [](double c) { return c > 0.5; });
    }
};

// Projects each pixel's distance from the background onto the line from background to text colour.
// On black with text (212, 218, 221), a pixel of (106, 109, 110) gives about 0.5. The text colour
// must differ from the background, or length is zero.
Letters letters(const QImage& tile, QRect area, QColor text)
{
    // The corner pixel stands for the whole background, so no letter may reach it.
    const QColor background = tile.pixelColor(0, 0);
    const double dr = text.red() - background.red();
    const double dg = text.green() - background.green();
    const double db = text.blue() - background.blue();
    const double length = dr * dr + dg * dg + db * db;
    Letters result;
    // QRect's bottom() and right() are the last row and column inside, hence <=: kMainLine covers
    // rows 8 to 47.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = tile.pixelColor(x, y);
            result.coverage.push_back(((c.red() - background.red()) * dr + (c.green() - background.green()) * dg +
                                       (c.blue() - background.blue()) * db) / length);
        }
    return result;
}

// Both areas lie inside the 120x68 tile and don't overlap: rows 8 to 47 here, rows 50 to 65 for
// the second line.
const QRect kMainLine(3, 8, 114, 40);
const QRect kSecondLine(3, 50, 114, 16);

QImage tile(const QString& path, PlaylistMediaType mediaType, bool failed)
{
    return MediaThumbnailer::renderPlaceholderTile(path, mediaType, QSize(120, 68), failed);
}

Letters mainLine(const QImage& t)
{
    // The tile's kind is read from its background, so callers need not pass it; any corner that
    // isn't black selects the failed tile's text colour.
    const bool failed = t.pixelColor(0, 0) != QColor(Qt::black);
    return letters(t, kMainLine, failed ? QColor(0xff, 0xc1, 0xc4) : QColor(0xd4, 0xda, 0xdd));
}
// The second line has one colour on both kinds of tile, so only the background differs, and
// letters() cancels that out.
Letters secondLine(const QImage& t) { return letters(t, kSecondLine, QColor(0x87, 0x90, 0x95)); }

} // namespace

class MediaTilesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests; one ending in _data only supplies the rows for the slot
    // it is named after.
    void describeCodec_data();
    void describeCodec();
    void tileColours_data();
    void tileColours();
    void tileLabels();
    void failedResult();
    void liveAudioPicture();
};

void MediaTilesTest::describeCodec_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("H.264 profile") << "H.264 (High Profile)" << "H.264";
    QTest::newRow("H.265") << "H.265 (Main Profile)" << "H.265";
    QTest::newRow("AAC") << "MPEG-4 AAC audio" << "AAC";
    QTest::newRow("PCM") << "Uncompressed 16-bit PCM audio" << "PCM";
    // "Uncompressed" alone must not trigger shortening: the PCM text above is cut to its codec
    // name, this one stays whole.
    QTest::newRow("raw video") << "Uncompressed planar YUV 4:2:0" << "Uncompressed planar YUV 4:2:0";
    QTest::newRow("FLAC") << "FLAC" << "FLAC";
    QTest::newRow("lower case") << "h.264" << "h.264";
    QTest::newRow("empty") << "" << "";
}

void MediaTilesTest::describeCodec()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The qualification is needed because the slot of the same name hides the free function here.
    QCOMPARE(kelmar::describeCodec(text), shown);
}

void MediaTilesTest::tileColours_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("mainText");
    QTest::newRow("ordinary") << false << QColor(Qt::black) << QColor(0xd4, 0xda, 0xdd);
    QTest::newRow("failed") << true << QColor(0x3d, 0x20, 0x23) << QColor(0xff, 0xc1, 0xc4);
}

void MediaTilesTest::tileColours()
{
    QFETCH(bool, failed);
    QFETCH(QColor, background);
    QFETCH(QColor, mainText);
    const QImage t = tile("/media/talk.mp3", PlaylistMediaType::Audio, failed);
    QCOMPARE(t.size(), QSize(120, 68));
    QCOMPARE(t.format(), QImage::Format_RGBA8888);
    // The last pixels of a 120x68 image are x 119 and y 67.
    for (const QPoint corner : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 67), QPoint(119, 67)})
        QCOMPARE(t.pixelColor(corner), background);
    // The brightest letter pixels of each line are the line's colour.
    const auto brightest = [&t](QRect area) {
        // Starting from a pixel of the area means a line without letters yields the background,
        // which then fails the colour comparison.
        QColor best = t.pixelColor(area.topLeft());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (t.pixelColor(x, y).lightness() > best.lightness())
                    best = t.pixelColor(x, y);
        return best;
    };
    const QColor main = brightest(kMainLine);
    // The tolerance allows for thin strokes that never reach full coverage: for red 0xd4 (212),
    // 201 to 223 passes.
    QVERIFY2(std::abs(main.red() - mainText.red()) < 12 && std::abs(main.green() - mainText.green()) < 12,
             qPrintable(main.name()));
    const QColor second = brightest(kSecondLine);
    QVERIFY2(std::abs(second.red() - 0x87) < 12 && std::abs(second.blue() - 0x95) < 12, qPrintable(second.name()));
    QCOMPARE(MediaThumbnailer::renderPlaceholderTile("a.mp4", PlaylistMediaType::Video, QSize(0, 0), false).size(), QSize(0, 0));
}

void MediaTilesTest::tileLabels()
{
    // "Failed" over MP3 and "AUDIO" over MP3 share their second line, not their first.
    const QImage failed = tile("/media/talk.mp3", PlaylistMediaType::Audio, true);
    const QImage ordinary = tile("/media/talk.mp3", PlaylistMediaType::Audio, false);
    QVERIFY(secondLine(failed) == secondLine(ordinary));
    // Letters declares only ==; the language derives != from it, which needs C++20.
    QVERIFY(mainLine(failed) != mainLine(ordinary));
    // Different suffixes, same first line: it follows the media type, not the file name.
    QVERIFY(mainLine(ordinary) == mainLine(tile("/media/other.wav", PlaylistMediaType::Audio, false)));

    // Without a suffix the label takes the second line too: "PDF" over "PDF".
    QVERIFY(secondLine(tile("/docs/handout", PlaylistMediaType::Pdf, false))
            == secondLine(tile("/docs/handout.pdf", PlaylistMediaType::Pdf, false)));
    QVERIFY(secondLine(tile("/docs/handout", PlaylistMediaType::Pdf, false))
            != secondLine(tile("/docs/handout.png", PlaylistMediaType::Pdf, false)));

    // A type without a label: no first line, the suffix alone below.
    const QImage unlabelled = tile("/media/clip.mov", PlaylistMediaType(7), false);
    QVERIFY(!mainLine(unlabelled).any());
    QVERIFY(secondLine(unlabelled) == secondLine(tile("/media/clip.mov", PlaylistMediaType::Video, false)));

    // clip.xyz of type 0 reads "Failed" over "XYZ"; "MEDIA" shows below only without a suffix.
    const QImage xyz = tile("/media/clip.xyz", PlaylistMediaType::Unknown, true);
    // The failure text replaces the type's label, so an Unknown and an Audio tile match here.
    QVERIFY(mainLine(xyz) == mainLine(failed));
    QVERIFY(secondLine(xyz) == secondLine(tile("/media/clip.xyz", PlaylistMediaType::Video, true)));
    QVERIFY(secondLine(xyz) != secondLine(tile("/media/clip", PlaylistMediaType::Unknown, true)));
    // The inequality above would also hold for a blank line, so this checks that something is
    // drawn.
    QVERIFY(secondLine(tile("/media/clip", PlaylistMediaType::Unknown, true)).any());
}

void MediaTilesTest::failedResult()
{
    const MediaThumbnailResult result = failedThumbnailResult("/media/talk.mp3", PlaylistMediaType::Audio, QSize(120, 68), "broken");
    QVERIFY(!result.succeeded);
    QCOMPARE(result.mediaType, PlaylistMediaType::Audio);
    QCOMPARE(result.errorMessage, QString("broken"));
    // Exact comparison works here, unlike against stored pictures, because both tiles are drawn
    // with the same fonts in the same run.
    QCOMPARE(result.image, tile("/media/talk.mp3", PlaylistMediaType::Audio, true));
    // A default QSize is invalid, whereas QSize(0, 0) would count as valid.
    QVERIFY(!result.mediaSize.isValid() && !result.durationMs && result.mediaDescription.isEmpty());
}

void MediaTilesTest::liveAudioPicture()
{
    QVERIFY(renderLiveAudioPlaceholder(QSize(0, 0)).isNull());
    QVERIFY(renderLiveAudioPlaceholder(QSize(100, 0)).isNull());
    const QImage full = renderLiveAudioPlaceholder(QSize(480, 272));
    const QImage half = renderLiveAudioPlaceholder(QSize(240, 136));
    QCOMPARE(half.size(), QSize(240, 136));
    // Ties smaller sizes to the 480x272 picture: they must equal its smooth scaling, not a fresh
    // drawing with its own font size.
    QCOMPARE(half, full.scaled(240, 136, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QCOMPARE(full.pixelColor(2, 2), QColor(0x11, 0x1a, 0x13));
    // The middle bar (90 px, x 240) reaches from y 55 to 145; the outer ones are short.
    QCOMPARE(full.pixelColor(240, 60), QColor(0x55, 0xd8, 0x6b));
    QCOMPARE(full.pixelColor(240, 140), QColor(0x55, 0xd8, 0x6b));
    // At x 132 the bar covers y 100 but not y 60, which shows it is shorter than the middle one.
    QCOMPARE(full.pixelColor(132, 60), QColor(0x11, 0x1a, 0x13));
    QCOMPARE(full.pixelColor(132, 100), QColor(0x55, 0xd8, 0x6b));
    const QColor text(0xe3, 0xee, 0xe5);
    int textPixels = 0;
    for (int y = 164; y < 234; ++y)
        for (int x = 12; x < 468; ++x)
            textPixels += full.pixelColor(x, y) == text;
    QVERIFY(textPixels > 200);
}

// Creates the application object before the tests run, which drawing text with Qt's fonts
// requires.
QTEST_MAIN(MediaTilesTest)
#include "tst_mediatiles.moc"
