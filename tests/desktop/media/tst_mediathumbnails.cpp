// The thumbnail renderers and the thumbnailer's pool on generated media: which frame is taken,
// how pictures are fitted, waveforms and covers, tiles for failures, and the job bookkeeping.
#include "media/audiowaveform.h"
#include "media/documentthumbnails.h"
#include "media/mediathumbnailer.h"
#include "media/ownvirtualcamera.h"
#include "media/placeholdertiles.h"
#include "media/thumbnailpipeline.h"

#include "mediafixtures.h"
#include "runtime/logger.h"
#include "support/hostilefiles.h"
#include "support/testcamerasource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/gst.h>

using namespace kelmar;

using kelmar::test::MediaFixtures;
using kelmar::test::countFor;

namespace {

// Compares channel by channel and ignores alpha. Lossy codecs and scaling shift colours a little:
// with the default of 24, an expected red of 0x20 (32) passes from 8 to 56.
bool near(QColor actual, QColor expected, int tolerance = 24)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// In the 120x68 tile this is the pixel at 60, 34.
QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Pixels of the rectangle within `tolerance` of the colour.
int countNear(const QImage& image, QRect area, QColor colour, int tolerance)
{
    int count = 0;
    // Keeps pixelColor inside the picture. A rectangle that lies wholly outside becomes empty and
    // counts 0.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, tolerance);
    return count;
}

// The colour of the waveform line. Its green stands 96 above its blue (184 against 88), far over
// the threshold of lineRowAt.
const QColor kWaveGreen(0x4d, 0xb8, 0x58);

// The row of column x where the drawn line is greenest, above the suffix letters; -1 for none.
int lineRowAt(const QImage& image, int x)
{
    int best = -1;
    // A pixel must be more than 20 greener than its other channels to count, so a black or grey
    // background gives -1. On a tie the upper row wins, because the comparison is strict.
    int bestGreen = 20;
    // The letters are looked for from row 56 down; stopping at 54 keeps them out of the search.
    // The picture must be at least 54 rows high.
    for (int y = 0; y < 54; ++y) {
        const QColor c = image.pixelColor(x, y);
        // The lead over the stronger of the other two channels, not the plain green value: white
        // or grey gives 0 however bright it is.
        const int green = c.green() - std::max(c.red(), c.blue());
        if (green > bestGreen) {
            bestGreen = green;
            best = y;
        }
    }
    return best;
}
// The background of the tile drawn for a failure. The tests look for it in a corner, away from
// whatever is drawn in the middle.
const QColor kFailedBackground(0x3d, 0x20, 0x23);

// An element whose change to NULL always fails: a pipeline holding it can never be stopped.
struct StuckElement {
    // GObject needs the parent structure as the first member, in the instance and in the class
    // alike.
    GstElement parent;
};
struct StuckElementClass {
    GstElementClass parentClass;
};
// G_DEFINE_TYPE defines this function and also the stuck_element_parent_class pointer that
// refuseNull uses, so it has to stand before refuseNull.
GType stuck_element_get_type();
G_DEFINE_TYPE(StuckElement, stuck_element, GST_TYPE_ELEMENT)

GstStateChangeReturn refuseNull(GstElement* element, GstStateChange transition)
{
    // Only the last step down is refused. The other transitions go to the parent class, so a
    // pipeline with this element can still be brought up to READY.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(stuck_element_parent_class)->change_state(element, transition);
}

void stuck_element_class_init(StuckElementClass* klass)
{
    // State changes of this type are routed through refuseNull by replacing the class's virtual
    // function.
    GST_ELEMENT_CLASS(klass)->change_state = refuseNull;
}
void stuck_element_init(StuckElement*) {}

// Waits for the thumbnailReady signal of one item, in whatever order the jobs finish, and returns
// its first result. After 60 seconds it gives back a default-constructed result, so callers check
// the content.
MediaThumbnailResult waitForResult(QSignalSpy& spy, quint64 itemId)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        // The signals recorded so far are searched before waiting, because the result may have
        // arrived during a wait for another item.
        for (const QList<QVariant>& args : std::as_const(spy))
            if (args.at(0).toULongLong() == itemId)
                return args.at(1).value<MediaThumbnailResult>();
        // Runs the event loop in short steps, which is what lets queued results be delivered to
        // this thread.
        spy.wait(50);
    }
    return {};
}


} // namespace

// Most tests call the static render functions directly and look at the returned picture, with no
// event loop involved. The last two use a MediaThumbnailer object, whose jobs run in a pool and
// deliver through the thumbnailReady signal. The document renderers, the camera source and the
// camera registry are shared by the whole process, so the tests that change them set them back.
class MediaThumbnailsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void seekPoint_data();
    void seekPoint();
    void videoWithSoundGivesItsPicture();
    void fullHdIsLetterboxedWithItsFacts();
    void fourThreeIsPillarboxed();
    void photoIsFittedOnBlack();
    void oneBitPaletteStillKeepsItsColours();
    void unreadableImage();
    void hugePictureIsRefusedFromItsHeader();
    void invalidRequestsAndUnknownTypes();
    void waveformRates_data();
    void waveformRates();
    void longAudioGetsTheAudioTile();
    void waveformShapes_data();
    void waveformShapes();
    void suffixLettersUnderTheWaveform();
    void coverArt();
    void documentBranches();
    void cameraFrame();
    void ownCameraIsRefusedBeforeAnyPipeline();
    void refusedNullRetainsThePipeline();
    void duplicatesSupersedeAndCancel();
    void idleAndShutdown();

private:
    MediaFixtures m_media;
    // Holds the log files; refusedNullRetainsThePipeline reads the logged lines back.
    QTemporaryDir m_logs;
};

void MediaThumbnailsTest::initTestCase()
{
    kelmar::test::initTestGStreamer();
    // Makes the synthetic camera element known to GStreamer before cameraFrame asks for it by
    // name.
    kelmar::test::registerTestCameraSource();
    initializeLogging(m_logs.path());
}

// The expected frame lies a tenth into the video, held between 100 and 1000 ms: 500 ms gives 50
// and is raised to 100, 5000 gives 500, and 60000 gives 6000 and is cut to 1000.
void MediaThumbnailsTest::seekPoint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("frameMs");
    QTest::addColumn<qint64>("durationMs");
    QTest::newRow("0.5 s: no earlier than 0.1 s") << "grey-0.5s.mp4" << qint64(100) << qint64(500);
    QTest::newRow("5 s: a tenth in") << "grey-5s.mp4" << qint64(500) << qint64(5000);
    QTest::newRow("60 s: no later than 1 s") << "grey-60s.mp4" << qint64(1000) << qint64(60000);
}

// These videos change their grey with time, so the colour of the thumbnail tells which frame was
// taken.
void MediaThumbnailsTest::seekPoint()
{
    QFETCH(QString, name);
    QFETCH(qint64, frameMs);
    QFETCH(qint64, durationMs);
    const MediaThumbnailResult result =
        MediaThumbnailer::renderVideoThumbnail(m_media.path(name), kMediaThumbnailSize, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    QCOMPARE(result.durationMs, std::optional<qint64>(durationMs));
    // The grey for the expected time comes from the same fixtures that generate the videos, so
    // both sides share one scale.
    const int grey = kelmar::test::greyForTimeMs(frameMs);
    const QColor seen = centre(result.image);
    // Half the usual tolerance, since here a shift in brightness means a different moment of the
    // video.
    QVERIFY2(near(seen, QColor(grey, grey, grey), 12),
             qPrintable(QString("grey %1, expected %2").arg(seen.red()).arg(grey)));
}

// The general entry point picks the renderer by media type; a file that also has sound must still
// give its picture and not a waveform.
void MediaThumbnailsTest::videoWithSoundGivesItsPicture()
{
    const MediaThumbnailResult result =
        MediaThumbnailer::generateThumbnail(m_media.path("clip.mp4"), PlaylistMediaType::Video, std::nullopt,
                                            kMediaThumbnailSize, false, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    QVERIFY(near(centre(result.image), QColor(0x20, 0x60, 0xc0)));
    QCOMPARE(result.mediaType, PlaylistMediaType::Video);
}

void MediaThumbnailsTest::fullHdIsLetterboxedWithItsFacts()
{
    const MediaThumbnailResult result =
        MediaThumbnailer::renderVideoThumbnail(m_media.path("full-hd.mp4"), kMediaThumbnailSize, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    // 1920x1080 at a width of 120 would be 67.5 rows high; the tile has 68.
    QCOMPARE(result.image.size(), QSize(120, 68));
    QCOMPARE(result.image.format(), QImage::Format_RGBA8888);
    // The facts describe the file itself, not the scaled thumbnail.
    QCOMPARE(result.mediaSize, QSize(1920, 1080));
    QCOMPARE(result.mediaDescription, QString("H.264"));
    QVERIFY(near(centre(result.image), QColor(0x20, 0xc0, 0x40)));
    QVERIFY(result.errorMessage.isEmpty());
}

// With the picture 90 wide in a tile of 120, the bars are 15 wide on each side: columns 0 to 14
// and 105 to 119.
void MediaThumbnailsTest::fourThreeIsPillarboxed()
{
    const MediaThumbnailResult result =
        MediaThumbnailer::renderVideoThumbnail(m_media.path("four-three.mp4"), kMediaThumbnailSize, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    QCOMPARE(result.mediaSize, QSize(320, 240));
    // 320x240 fits as 90x68 (or 91): black bars left and right, the picture between them.
    QVERIFY(near(result.image.pixelColor(5, 34), Qt::black, 8));
    QVERIFY(near(result.image.pixelColor(114, 34), Qt::black, 8));
    // Columns 20 and 100 lie a few pixels inside the picture, so neither a width of 90 or 91 nor
    // blending at the edge matters.
    QVERIFY(near(result.image.pixelColor(20, 34), QColor(0xc0, 0x20, 0x20)));
    QVERIFY(near(result.image.pixelColor(100, 34), QColor(0xc0, 0x20, 0x20)));
}

void MediaThumbnailsTest::photoIsFittedOnBlack()
{
    const MediaThumbnailResult result =
        MediaThumbnailer::renderStillImage(m_media.path("photo.jpg"), kMediaThumbnailSize, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    QCOMPARE(result.mediaType, PlaylistMediaType::StillImage);
    QCOMPARE(result.mediaSize, QSize(4000, 3000));
    QCOMPARE(result.image.size(), QSize(120, 68));
    // Decoded at 181x136, drawn 90x68 at x 15.
    const QColor photo(0xf0, 0xc0, 0x30);
    // The top, middle and bottom rows: the picture fills the full height, so bars may appear at
    // the sides only.
    for (int y : {0, 34, 67}) {
        // The bars are compared exactly, without tolerance: the JPEG's losses affect the photo,
        // not the black painted around it. The photo covers columns 15 to 104, which is 90 in all.
        QVERIFY(result.image.pixelColor(14, y) == QColor(Qt::black));
        QVERIFY(near(result.image.pixelColor(15, y), photo));
        QVERIFY(near(result.image.pixelColor(104, y), photo));
        QVERIFY(result.image.pixelColor(105, y) == QColor(Qt::black));
    }
    // A flag that is already set on entry must end the render without success and with the
    // cancellation text.
    std::atomic<bool> cancelled{true};
    const MediaThumbnailResult stopped =
        MediaThumbnailer::renderStillImage(m_media.path("photo.jpg"), kMediaThumbnailSize, &cancelled);
    QVERIFY(!stopped.succeeded);
    QCOMPARE(stopped.errorMessage, QString("Still-image thumbnail generation was canceled."));
}

void MediaThumbnailsTest::oneBitPaletteStillKeepsItsColours()
{
    // A 1-bit palette PNG, red on the left and blue on the right, as ON AIR shows it.
    QTemporaryDir folder;
    const QString path = folder.filePath("one-bit.png");
    QImage picture(640, 360, QImage::Format_Mono);
    const QColor red(0xd0, 0x20, 0x20), blue(0x20, 0x40, 0xd0);
    // Index 0 is red and index 1 blue. Mixed up or dropped palette entries would show as swapped
    // colours or as black and white.
    picture.setColorTable({red.rgb(), blue.rgb()});
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, x < picture.width() / 2 ? 0 : 1);
    QVERIFY(picture.save(path));
    // Confirms that the reader really delivers the file as 1 bit; otherwise the test would pass on
    // a different format and prove nothing about palettes.
    QCOMPARE(QImageReader(path).imageFormat(), QImage::Format_Mono);

    const MediaThumbnailResult result = MediaThumbnailer::renderStillImage(path, kMediaThumbnailSize, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    QCOMPARE(result.mediaSize, QSize(640, 360));
    // 16:9 fills the 120x68 tile: red up to the middle, blue after it.
    for (int y : {2, 34, 65}) {
        // The colours meet at column 60. The samples at 10, 50, 70 and 110 stay clear of it, where
        // scaling may mix red and blue.
        QVERIFY2(near(result.image.pixelColor(10, y), red), qPrintable(result.image.pixelColor(10, y).name()));
        QVERIFY2(near(result.image.pixelColor(50, y), red), qPrintable(result.image.pixelColor(50, y).name()));
        QVERIFY2(near(result.image.pixelColor(70, y), blue), qPrintable(result.image.pixelColor(70, y).name()));
        QVERIFY2(near(result.image.pixelColor(110, y), blue), qPrintable(result.image.pixelColor(110, y).name()));
    }
}

// A failure still carries a picture: the caller gets a tile to show along with the reason.
void MediaThumbnailsTest::unreadableImage()
{
    const MediaThumbnailResult result = MediaThumbnailer::generateThumbnail(
        m_media.path("broken.png"), PlaylistMediaType::StillImage, std::nullopt, kMediaThumbnailSize, false, nullptr);
    QVERIFY(!result.succeeded);
    QCOMPARE(result.mediaType, PlaylistMediaType::StillImage);
    QVERIFY(!result.errorMessage.isEmpty());
    // The general text is not enough; the message has to give the particular cause.
    QVERIFY(result.errorMessage != "Could not read the still image.");
    QVERIFY(near(result.image.pixelColor(1, 1), kFailedBackground, 2));
}

void MediaThumbnailsTest::hugePictureIsRefusedFromItsHeader()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("bomb.png");
    // 30 megapixels is within the area limit, so the width of 20000 against 16384 is what refuses
    // it.
    QVERIFY(kelmar::test::writePngBomb(path, QSize(20000, 1500)));
    const MediaThumbnailResult result =
        MediaThumbnailer::generateThumbnail(path, PlaylistMediaType::StillImage, std::nullopt, kMediaThumbnailSize, false, nullptr);
    QVERIFY(!result.succeeded);
    // The message names the declared size, although the picture was not decoded.
    QVERIFY2(result.errorMessage.startsWith("The still image is 20000x1500 pixels, larger than can be shown"),
             qPrintable(result.errorMessage));
    QVERIFY(near(result.image.pixelColor(1, 1), kFailedBackground, 2));
}

void MediaThumbnailsTest::invalidRequestsAndUnknownTypes()
{
    struct Case {
        QString path;
        QSize size;
        PlaylistMediaType mediaType;
        QString message;
        // The size expected of the failure tile, which is not always the requested one: a request
        // of 0x0 still gets a tile of 1x1.
        QSize tile;
    };
    // An empty path and an empty size are invalid requests. An Unknown type with the suffix .xyz,
    // and a number cast to the enum, leave the type undetermined.
    const QList<Case> cases = {
        {QString(), kMediaThumbnailSize, PlaylistMediaType::Video, "The thumbnail request is invalid.", QSize(120, 68)},
        {m_media.path("clip.mp4"), QSize(0, 0), PlaylistMediaType::Video, "The thumbnail request is invalid.", QSize(1, 1)},
        {m_media.folder() + "/clip.xyz", kMediaThumbnailSize, PlaylistMediaType::Unknown,
         "Could not determine the media type.", QSize(120, 68)},
        {m_media.path("clip.mp4"), kMediaThumbnailSize, PlaylistMediaType(9), "Could not determine the media type.", QSize(120, 68)},
    };
    for (const Case& c : cases) {
        const MediaThumbnailResult result =
            MediaThumbnailer::generateThumbnail(c.path, c.mediaType, std::nullopt, c.size, false, nullptr);
        QVERIFY(!result.succeeded);
        QCOMPARE(result.errorMessage, c.message);
        QCOMPARE(result.image.size(), c.tile);
        // The result repeats the type that was asked for, even one that is no known value.
        QCOMPARE(result.mediaType, c.mediaType);
        // Pixel 0, 0 is used because it exists even in the 1x1 tile.
        QVERIFY(near(result.image.pixelColor(0, 0), kFailedBackground, 2));
    }
}

// The expected rates fit 16,000,000 samples spread over the whole seconds, held between 2000 and
// 48000 Hz: 1200 s gives 13333, 7200 s gives 2222, and 36000 s would give 444 and is raised to
// 2000.
void MediaThumbnailsTest::waveformRates_data()
{
    QTest::addColumn<qint64>("knownMs");   // -1: none known
    QTest::addColumn<int>("rate");
    QTest::newRow("unknown") << qint64(-1) << 48000;
    QTest::newRow("not positive") << qint64(0) << 48000;
    QTest::newRow("60 s") << qint64(60'000) << 48000;
    // Whole seconds count: 333 s gives 48048 and is cut to 48000, while 333.999 s would give
    // 47904.
    QTest::newRow("333 s") << qint64(333'999) << 48000;
    QTest::newRow("1,200 s") << qint64(1'200'000) << 13333;
    QTest::newRow("2 h") << qint64(7'200'000) << 2222;
    QTest::newRow("10 h") << qint64(36'000'000) << 2000;
}

void MediaThumbnailsTest::waveformRates()
{
    QFETCH(qint64, knownMs);
    QFETCH(int, rate);
    // The column cannot hold an empty optional, so -1 is turned into one here. The 0 of the second
    // row is passed on as it is and treated like an unknown duration.
    QCOMPARE(waveformSampleRate(knownMs < 0 ? std::nullopt : std::optional<qint64>(knownMs)), rate);
}

// The limit goes by the duration handed in, not by one measured from the file, so a fixture can
// stand for a recording of more than two hours.
void MediaThumbnailsTest::longAudioGetsTheAudioTile()
{
    const QString path = m_media.path("tone.mp3");
    // One millisecond over two hours, which is 7,200,000 ms.
    const MediaThumbnailResult tile =
        MediaThumbnailer::renderAudioWaveform(path, qint64(7'200'001), kMediaThumbnailSize, false, nullptr);
    QVERIFY(tile.succeeded);
    QVERIFY(tile.errorMessage.isEmpty());
    // The long recording counts as a success with the ordinary audio tile, pixel for pixel.
    QCOMPARE(tile.image, MediaThumbnailer::renderPlaceholderTile(path, PlaylistMediaType::Audio, kMediaThumbnailSize, false));
    // The claimed duration is not handed back as if it had been found in the file.
    QVERIFY(!tile.durationMs);
    // Exactly two hours still gets its waveform, decoded at 2,222 Hz across the known span.
    const MediaThumbnailResult waveform =
        MediaThumbnailer::renderAudioWaveform(path, qint64(7'200'000), kMediaThumbnailSize, false, nullptr);
    QVERIFY2(waveform.succeeded, qPrintable(waveform.errorMessage));
    // Column 60 of 120 is the middle of the claimed span; the line is expected at row 33, the same
    // row that silence gets in waveformShapes.
    QVERIFY(std::abs(lineRowAt(waveform.image, 60) - 33) <= 1);
}

void MediaThumbnailsTest::waveformShapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lineRow");   // the row of the drawn line in the 68-row tile
    // NaN and infinite samples are drawn as 0, like silence: a flat line over the centre line.
    QTest::newRow("silence") << "silence.wav" << 33;
    QTest::newRow("NaN and infinity") << "nan.wav" << 33;
    // Upwards is positive. From the centre at 33, half of full scale lifts the line by 17 rows,
    // half of the 34 rows above the centre.
    QTest::newRow("constant +0.5") << "half-up.wav" << 16;
}

void MediaThumbnailsTest::waveformShapes()
{
    QFETCH(QString, name);
    QFETCH(int, lineRow);
    const MediaThumbnailResult result = MediaThumbnailer::generateThumbnail(
        m_media.path(name), PlaylistMediaType::Audio, std::nullopt, kMediaThumbnailSize, false, nullptr);
    QVERIFY2(result.succeeded, qPrintable(result.errorMessage));
    // No duration was handed in, so these 1000 ms come from the file.
    QCOMPARE(result.durationMs, std::optional<qint64>(1000));
    // Every column from left to right holds the line at its row.
    for (int x = 4; x < 116; x += 8) {
        const int row = lineRowAt(result.image, x);
        // One row either way is allowed for rounding and for the soft edge of the drawn line.
        QVERIFY2(std::abs(row - lineRow) <= 1, qPrintable(QString("x %1 row %2").arg(x).arg(row)));
    }
}

// The file's suffix is written centred along the bottom edge: its grey must show in the middle and
// be absent at the lower left.
void MediaThumbnailsTest::suffixLettersUnderTheWaveform()
{
    const MediaThumbnailResult flac = MediaThumbnailer::generateThumbnail(
        m_media.path("tone.flac"), PlaylistMediaType::Audio, std::nullopt, kMediaThumbnailSize, false, nullptr);
    QVERIFY2(flac.succeeded, qPrintable(flac.errorMessage));
    QCOMPARE(flac.mediaType, PlaylistMediaType::Audio);
    const QColor letters(0xae, 0xb6, 0xb9);
    const QRect bottomCentre(40, 56, 40, 10);
    // A few pixels are enough, since small smoothed letters have few at their full colour.
    QVERIFY(countNear(flac.image, bottomCentre, letters, 40) > 3);
    QVERIFY(countNear(flac.image, QRect(0, 56, 25, 10), letters, 40) == 0);
}

// The fifth argument is the preference for album art. With it a readable cover replaces the
// waveform; without it, or without a usable cover, the waveform is drawn.
void MediaThumbnailsTest::coverArt()
{
    const MediaThumbnailResult cover = MediaThumbnailer::generateThumbnail(
        m_media.path("cover.mp3"), PlaylistMediaType::Audio, std::nullopt, kMediaThumbnailSize, true, nullptr);
    QVERIFY2(cover.succeeded, qPrintable(cover.errorMessage));
    // The square cover fitted on black: 68x68 at x 26.
    QVERIFY(near(centre(cover.image), QColor(0xe0, 0x20, 0x20), 4));
    // Column 10 lies in the left bar, which is (120 - 68) / 2 = 26 wide.
    QVERIFY(cover.image.pixelColor(10, 34) == QColor(Qt::black));
    QVERIFY(cover.mediaDescription.contains("MP3"));
    // The facts about the sound come along even when the picture is the cover.
    QVERIFY(cover.durationMs && *cover.durationMs > 900 && *cover.durationMs < 1100);

    // Without the preference, and for a cover too wide to read, the waveform is drawn instead.
    for (const auto& [name, prefer] : {std::pair{"cover.mp3", false}, std::pair{"wide-cover.mp3", true}}) {
        const MediaThumbnailResult waveform = MediaThumbnailer::generateThumbnail(
            m_media.path(name), PlaylistMediaType::Audio, qint64(1000), kMediaThumbnailSize, prefer, nullptr);
        QVERIFY2(waveform.succeeded, qPrintable(waveform.errorMessage));
        // The cover's red must be missing entirely and the waveform's green present, so neither a
        // mixture nor an empty tile passes.
        QCOMPARE(countNear(waveform.image, waveform.image.rect(), QColor(0xe0, 0x20, 0x20), 30), 0);
        QVERIFY(countNear(waveform.image, waveform.image.rect(), kWaveGreen, 40) > 20);
    }
    // The preference is no demand: a file without a cover falls back to its waveform and still
    // succeeds.
    const MediaThumbnailResult none = MediaThumbnailer::generateThumbnail(
        m_media.path("tone.flac"), PlaylistMediaType::Audio, std::nullopt, kMediaThumbnailSize, true, nullptr);
    QVERIFY(none.succeeded);
    QVERIFY(countNear(none.image, none.image.rect(), kWaveGreen, 40) > 20);
}

void MediaThumbnailsTest::documentBranches()
{
    const QString deck = m_media.folder() + "/deck.pptx";
    const QString handout = m_media.folder() + "/handout.pdf";
    const auto render = [](const QString& path, PlaylistMediaType type, const std::atomic<bool>* cancel = nullptr) {
        return MediaThumbnailer::generateThumbnail(path, type, std::nullopt, kMediaThumbnailSize, false, cancel);
    };
    // Without renderers handed over, each kind fails with its own text.
    setDocumentThumbnailRenderers({});
    QCOMPARE(render(deck, PlaylistMediaType::Presentation).errorMessage, QString("Could not export the first PowerPoint slide."));
    QCOMPARE(render(handout, PlaylistMediaType::Pdf).errorMessage, QString("Could not render the first PDF page."));

    const QString blocked = "blocked for now";
    DocumentThumbnailRenderers hooks;
    // Fails the way a blocked conversion does: an empty image together with the error text that
    // the third hook recognises.
    hooks.powerPoint = [blocked](const QString&, const QSize&, QString* error) {
        *error = blocked;
        return QImage();
    };
    // Returns a white page in the requested size, so white in the corner shows that the hook's
    // picture was used.
    hooks.pdf = [](const QString&, const QSize& size, QString*, const std::atomic<bool>*) {
        QImage page(size, QImage::Format_ARGB32);
        page.fill(Qt::white);
        return page;
    };
    // This hook decides whether an error means "not now" or a real failure; only the former
    // becomes an ordinary tile.
    hooks.isPowerPointConversionBlocked = [blocked](const QString& error) { return error == blocked; };
    setDocumentThumbnailRenderers(hooks);
    // Refused for now while a slide show is ON AIR: the ordinary "PPTX" tile, as a success.
    const MediaThumbnailResult tile = render(deck, PlaylistMediaType::Presentation);
    QVERIFY(tile.succeeded);
    QVERIFY(tile.errorMessage.isEmpty());
    QCOMPARE(tile.mediaType, PlaylistMediaType::Presentation);
    QCOMPARE(tile.image, MediaThumbnailer::renderPlaceholderTile(deck, PlaylistMediaType::Presentation, kMediaThumbnailSize, false));
    const MediaThumbnailResult page = render(handout, PlaylistMediaType::Pdf);
    QVERIFY(page.succeeded);
    QCOMPARE(page.image.pixelColor(3, 3), QColor(Qt::white));
    // With the flag set beforehand, both kinds report the general cancellation text, not the white
    // page or the blocked tile they gave just before.
    std::atomic<bool> cancelled{true};
    QCOMPARE(render(handout, PlaylistMediaType::Pdf, &cancelled).errorMessage, QString("Thumbnail generation was canceled."));
    QCOMPARE(render(deck, PlaylistMediaType::Presentation, &cancelled).errorMessage, QString("Thumbnail generation was canceled."));
    // The renderers stay set for the process, so they are cleared again for the tests that follow.
    setDocumentThumbnailRenderers({});
}

void MediaThumbnailsTest::cameraFrame()
{
    // Names the source element and the property that takes the device, so the synthetic camera can
    // stand in for v4l2src.
    setUvcThumbnailSource(kelmar::test::kTestCameraSourceFactory, "device");
    // The device string tells the synthetic camera which size and colour to deliver.
    const MediaThumbnailResult frame =
        MediaThumbnailer::renderUvcThumbnail("size=640x480;colour=2040e0", kMediaThumbnailSize, nullptr);
    QVERIFY2(frame.succeeded, qPrintable(frame.errorMessage));
    QCOMPARE(frame.mediaType, PlaylistMediaType::Video);
    QCOMPARE(frame.image.size(), QSize(120, 68));
    QVERIFY(near(centre(frame.image), QColor(0x20, 0x40, 0xe0)));
    QVERIFY(near(frame.image.pixelColor(3, 34), Qt::black, 8));   // 4:3 in a 16:9 tile
    // A live camera has no length, and neither size nor codec is reported for it.
    QVERIFY(!frame.mediaSize.isValid() && !frame.durationMs && frame.mediaDescription.isEmpty());

    setUvcThumbnailSource("v4l2src", "device");
    // With the real source back in place, a device that does not exist must fail with a message
    // and the failure tile.
    const MediaThumbnailResult missing =
        MediaThumbnailer::renderUvcThumbnail("/nonexistent/video99", kMediaThumbnailSize, nullptr);
    QVERIFY(!missing.succeeded);
    QVERIFY(!missing.errorMessage.isEmpty());
    QVERIFY(near(missing.image.pixelColor(0, 0), kFailedBackground, 2));
}

// The check has to come before the device is opened. It covers two cases: a device known to be the
// program's own, and the time in which that is not yet known.
void MediaThumbnailsTest::ownCameraIsRefusedBeforeAnyPipeline()
{
    // A source that does not exist: had a pipeline been built, its parse error would be the message.
    setUvcThumbnailSource("nosuchcamerasource", "device");
    OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
    {
        // The lock is held for the change alone and given up before the render call, which
        // consults the same registry.
        std::lock_guard lock(registry.mutex);
        registry.devicePaths = QStringList{"/dev/video7"};
    }
    // The registry holds the path in lower case; the comparison must ignore the case.
    const MediaThumbnailResult refused = MediaThumbnailer::renderUvcThumbnail("/DEV/VIDEO7", kMediaThumbnailSize, nullptr);
    QCOMPARE(refused.errorMessage,
             QString("KELMAR cannot read its own virtual camera because this would create a video feedback loop."));
    {
        std::lock_guard lock(registry.mutex);
        // While identification is pending, even /dev/video1, which is not in the list, is refused,
        // since it might still turn out to be the own camera.
        registry.identificationPending = true;
    }
    const MediaThumbnailResult pending = MediaThumbnailer::renderUvcThumbnail("/dev/video1", kMediaThumbnailSize, nullptr);
    QCOMPARE(pending.errorMessage,
             QString("Virtual camera identification is initializing. Retry when device discovery completes."));
    {
        std::lock_guard lock(registry.mutex);
        // Both fields are put back, so later camera requests in this process are not refused.
        registry.identificationPending = false;
        registry.devicePaths.clear();
    }
    // A passed check clears the text left by an earlier failure.
    QString error = "stale";
    QVERIFY(checkNotOwnVirtualCamera("/dev/video7", &error));
    QVERIFY(error.isEmpty());
    setUvcThumbnailSource("v4l2src", "device");
}

// A pipeline that refuses NULL may still have running parts, so releaseThumbnailPipeline has to
// keep it and log an error rather than drop the last reference.
void MediaThumbnailsTest::refusedNullRetainsThePipeline()
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), GST_ELEMENT(g_object_new(stuck_element_get_type(), nullptr)));
    // READY is needed first: from NULL there would be no step down for the element to refuse.
    QCOMPARE(gst_element_set_state(pipeline, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    bool finalized = false;
    // The weak reference calls back when the pipeline is destroyed, so the flag tells without
    // touching an object that may be gone.
    g_object_weak_ref(G_OBJECT(pipeline), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
    const auto errorLines = [] {
        int n = 0;
        for (const QString& line : recentLogLines())
            n += line.contains("\"level\":\"ERROR\"") && line.contains("retaining it to avoid freeing a live GStreamer backend");
        return n;
    };
    // Counted beforehand because the log is shared with the other tests; only the increase
    // matters.
    const int before = errorLines();
    releaseThumbnailPipeline(pipeline);
    QVERIFY(!finalized);
    // The one reference from gst_pipeline_new is still there, and the pipeline is deliberately
    // left alive.
    QCOMPARE(GST_OBJECT_REFCOUNT_VALUE(pipeline), 1);
    // Retried for a while, so the line may also reach the log with some delay.
    QTRY_COMPARE(errorLines(), before + 1);
    QCOMPARE(errorLines(), before + 1);
}

// Per item the latest request counts: an identical one is folded into the pending job, a different
// one replaces it. The results are counted only at the end, after a later job has come through, so
// that extra deliveries had time to appear.
void MediaThumbnailsTest::duplicatesSupersedeAndCancel()
{
    MediaThumbnailer thumbnailer;
    QSignalSpy ready(&thumbnailer, &MediaThumbnailer::thumbnailReady);
    const QString cover = m_media.path("cover.mp3");

    // The same request twice: one job, one result.
    thumbnailer.requestThumbnail(1, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    thumbnailer.requestThumbnail(1, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    // A request differing only in the album-art flag replaces the first: only the waveform arrives.
    thumbnailer.requestThumbnail(2, cover, PlaylistMediaType::Audio, qint64(1000), true);
    thumbnailer.requestThumbnail(2, cover, PlaylistMediaType::Audio, qint64(1000), false);
    // Differing only in the known duration: the second job's own result (its duration unchanged).
    thumbnailer.requestThumbnail(3, m_media.path("tone.flac"), PlaylistMediaType::Audio, qint64(7'200'001), false);
    thumbnailer.requestThumbnail(3, m_media.path("tone.flac"), PlaylistMediaType::Audio, qint64(1000), false);
    // Item id 0 is no item: the request is ignored, as the count at the end shows.
    thumbnailer.requestThumbnail(0, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    thumbnailer.cancelRequest(42);   // nothing pending: harmless
    QVERIFY(waitForResult(ready, 1).succeeded);
    const MediaThumbnailResult waveform = waitForResult(ready, 2);
    QVERIFY(waveform.succeeded);
    // No red of the cover: the replaced request with album art has left no trace.
    QCOMPARE(countNear(waveform.image, waveform.image.rect(), QColor(0xe0, 0x20, 0x20), 30), 0);
    const MediaThumbnailResult flac = waitForResult(ready, 3);
    QCOMPARE(flac.durationMs, std::optional<qint64>(1000));   // the waveform, not the long-audio tile

    // A job whose rendering has finished but whose result is not yet delivered is still cancelled.
    thumbnailer.requestThumbnail(4, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    QElapsedTimer timer;
    timer.start();
    // Idle means that the rendering is done; the result still waits in the event queue of this
    // thread.
    while (!thumbnailer.isIdle() && timer.elapsed() < 30000)
        QThread::msleep(5);   // no event processing: the delivery stays queued
    thumbnailer.cancelRequest(4);
    // Requested after the cancellation, so by the time its result is here, a delivery for item 4
    // would have come through as well.
    thumbnailer.requestThumbnail(5, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    QVERIFY(waitForResult(ready, 5).succeeded);
    QCOMPARE(countFor(ready, 1), 1);
    QCOMPARE(countFor(ready, 2), 1);
    QCOMPARE(countFor(ready, 3), 1);
    QCOMPARE(countFor(ready, 4), 0);
    QCOMPARE(countFor(ready, 0), 0);
}

// isIdle() follows the jobs themselves. Shutdown drops work that is waiting or running, refuses
// new requests, and delivers nothing more.
void MediaThumbnailsTest::idleAndShutdown()
{
    MediaThumbnailer thumbnailer;
    QSignalSpy ready(&thumbnailer, &MediaThumbnailer::thumbnailReady);
    QVERIFY(thumbnailer.isIdle());
    thumbnailer.requestThumbnail(1, m_media.path("grey-60s.mp4"), PlaylistMediaType::Video, std::nullopt, false);
    // The job counts from the moment of the request, before a thread has taken it up.
    QVERIFY(!thumbnailer.isIdle());
    QVERIFY(waitForResult(ready, 1).succeeded);
    QTRY_VERIFY(thumbnailer.isIdle());

    // Six jobs at once, so the shutdown meets unfinished work.
    for (quint64 id = 2; id < 8; ++id)
        thumbnailer.requestThumbnail(id, m_media.path("grey-60s.mp4"), PlaylistMediaType::Video, std::nullopt, false);
    thumbnailer.beginShutdown();
    // Both kinds of request are tried after the shutdown; neither may start a job or deliver a
    // result.
    thumbnailer.requestThumbnail(9, m_media.path("still.png"), PlaylistMediaType::StillImage, std::nullopt, false);
    thumbnailer.requestUvcThumbnail(10, "size=64x48");
    QTRY_VERIFY_WITH_TIMEOUT(thumbnailer.isIdle(), 30000);
    // Gives deliveries that are still queued the chance to arrive; without this, a result that
    // should have been dropped would escape the count.
    QCoreApplication::processEvents();
    // Just the result of item 1, from before the shutdown.
    QCOMPARE(ready.size(), 1);
}

QTEST_MAIN(MediaThumbnailsTest)
#include "tst_mediathumbnails.moc"
