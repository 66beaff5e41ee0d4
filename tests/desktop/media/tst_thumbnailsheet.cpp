// One sheet of every thumbnail and tile kind, saved to the build folder's screenshots/ to be looked
// at; here only that each picture was made is checked.
#include "documents/documentthumbnailrenderers.h"
#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"
#include "media/thumbnailpipeline.h"

#include "mediafixtures.h"
#include "support/testcamerasource.h"

#include <QDir>
#include <QPainter>
#include <QTest>

using namespace kelmar;

using kelmar::test::MediaFixtures;

// The single slot fills a list of titled pictures, then paints them onto one image in rows of five
// and saves it. A job that fails still passes as long as it returns a picture; only a null picture
// ends the test early.
class ThumbnailSheetTest : public QObject {
    Q_OBJECT

private slots:
    void sheet();

private:
    MediaFixtures m_media;
};

void ThumbnailSheetTest::sheet()
{
    kelmar::test::initTestGStreamer();
    kelmar::test::registerTestCameraSource();
    installDocumentThumbnailRenderers();
    // Camera pictures come from the test source registered just above, so no real device is
    // needed. The choice outlives this slot, which is why v4l2src is set again at the end.
    setUvcThumbnailSource(kelmar::test::kTestCameraSourceFactory, "device");

    struct Entry {
        QString title;
        QImage image;
    };
    QList<Entry> entries;
    // Runs each job to its end in the calling thread and notes a failure in the title instead of
    // failing the test, so unreadable files can sit on the sheet beside good ones.
    const auto file = [&](const QString& title, const QString& name, PlaylistMediaType type, bool cover = false,
                          std::optional<qint64> known = std::nullopt) {
        const MediaThumbnailResult r =
            MediaThumbnailer::generateThumbnail(m_media.path(name), type, known, kMediaThumbnailSize, cover, nullptr);
        entries.append({title + (r.succeeded ? QString() : " (failed)"), r.image});
    };
    file("video 16:9", "clip.mp4", PlaylistMediaType::Video);
    file("video 4:3", "four-three.mp4", PlaylistMediaType::Video);
    file("video 1080p", "full-hd.mp4", PlaylistMediaType::Video);
    file("frame at 1 s", "grey-60s.mp4", PlaylistMediaType::Video);
    file("still", "still.png", PlaylistMediaType::StillImage);
    file("photo 4000x3000", "photo.jpg", PlaylistMediaType::StillImage);
    file("waveform MP3", "tone.mp3", PlaylistMediaType::Audio, false, qint64(1000));
    file("waveform FLAC", "tone.flac", PlaylistMediaType::Audio);
    file("waveform +0.5", "half-up.wav", PlaylistMediaType::Audio);
    file("NaN as 0", "nan.wav", PlaylistMediaType::Audio);
    file("cover art", "cover.mp3", PlaylistMediaType::Audio, true);
    file("too wide cover", "wide-cover.mp3", PlaylistMediaType::Audio, true, qint64(1000));
    // The known length is one millisecond past two hours (7,200,000 ms), given for the same file
    // that is drawn as a waveform above.
    file("over two hours", "tone.mp3", PlaylistMediaType::Audio, false, qint64(7'200'001));
    file("PDF page", "handout.pdf", PlaylistMediaType::Pdf);
    file("PPTX", "handout.pdf", PlaylistMediaType::Presentation);
    file("unreadable", "broken.png", PlaylistMediaType::StillImage);
    file("random bytes", "random.mp4", PlaylistMediaType::Video);
    // This path is built from the folder by hand instead of being asked for as a fixture, and the
    // result's success is not looked at.
    entries.append({"clip.xyz", MediaThumbnailer::generateThumbnail(m_media.folder() + "/clip.xyz",
                                                                    PlaylistMediaType::Unknown, std::nullopt,
                                                                    kMediaThumbnailSize, false, nullptr)
                                    .image});
    entries.append({"camera 4:3",
                    MediaThumbnailer::renderUvcThumbnail("size=640x480;colour=c08020", kMediaThumbnailSize, nullptr).image});
    // The numbers are cast straight to the media type, so a type with a value above 5 gets no tile
    // until this bound is raised.
    for (int type = 0; type <= 5; ++type)
        entries.append({"tile " + placeholderTileLabel(PlaylistMediaType(type)),
                        MediaThumbnailer::renderPlaceholderTile("/media/item.mov", PlaylistMediaType(type),
                                                                kMediaThumbnailSize, false)});
    entries.append({"no suffix", MediaThumbnailer::renderPlaceholderTile("/media/item", PlaylistMediaType::Pdf,
                                                                         kMediaThumbnailSize, false)});
    entries.append({"failed MP3", failedThumbnailResult("/media/talk.mp3", PlaylistMediaType::Audio, kMediaThumbnailSize, "x").image});
    entries.append({"live audio", renderLiveAudioPlaceholder(QSize(240, 136))});

    const int columns = 5;
    const QSize cell(250, 170);
    // Rows are rounded up so that a part-filled last row has room: 28 entries give (28 + 4) / 5 =
    // 6 rows, an image of 1250x1020.
    QImage sheet(columns * cell.width(), int((entries.size() + columns - 1) / columns) * cell.height(),
                 QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the gaps between pictures need this fill.
    sheet.fill(QColor(0x40, 0x40, 0x48));
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries.at(i);
        QVERIFY2(!entry.image.isNull(), qPrintable(entry.title));
        // Entry 7 lands in column 2 of row 1, at (505, 175).
        const QPoint origin((i % columns) * cell.width() + 5, (i / columns) * cell.height() + 5);
        painter.drawText(QRect(origin, QSize(cell.width() - 10, 20)), Qt::AlignLeft | Qt::AlignVCenter, entry.title);
        // Tiles are shown at twice their size so the letters can be read.
        const QImage shown = entry.image.width() <= 120 ? entry.image.scaled(entry.image.size() * 2) : entry.image;
        // The picture starts below the 20-pixel title. A 240x136 one ends 245 across and 163 down,
        // inside the 250x170 cell.
        painter.drawImage(origin + QPoint(0, 22), shown);
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    // The environment variable wins over the folder compiled in.
    QString base = qEnvironmentVariable("KELMAR_BINARY_DIR");
    if (base.isEmpty())
        base = QStringLiteral(KELMAR_TEST_BINARY_DIR);
    QVERIFY(QDir().mkpath(base + "/screenshots"));
    QVERIFY(sheet.save(base + "/screenshots/media-thumbnails.png"));
    setUvcThumbnailSource("v4l2src", "device");
}

QTEST_MAIN(ThumbnailSheetTest)
#include "tst_thumbnailsheet.moc"
