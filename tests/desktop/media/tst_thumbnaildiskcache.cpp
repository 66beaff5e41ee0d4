// Thumbnails kept on disk between runs: a second store takes the picture without a job, a changed
// file or a damaged entry makes a new one, and the folder stays within its size limit, dropping
// what was used longest ago.
#include "media/mediathumbnailer.h"
#include "media/playlistthumbnailstore.h"
#include "media/thumbnaildiskcache.h"

#include "mediafixtures.h"
#include "playlist/playlistmodel.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelmar;

using kelmar::test::MediaFixtures;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.thumb")}, QDir::Files, QDir::Name);
}

MediaThumbnailResult sampleResult(QRgb colour)
{
    MediaThumbnailResult result;
    result.image = QImage(120, 68, QImage::Format_ARGB32_Premultiplied);
    result.image.fill(colour);
    result.mediaType = PlaylistMediaType::Video;
    result.succeeded = true;
    result.mediaSize = QSize(1920, 1080);
    result.durationMs = 61234;
    result.mediaDescription = QStringLiteral("H.264");
    return result;
}

void setAge(const QString& path, int secondsAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
}

// One store of a run: its own model item for the file and its own thumbnailer.
struct Run {
    PlaylistModel model;
    PlaylistThumbnailStore store{&model, true, nullptr};
    quint64 id = 0;

    Run(const QString& cacheFolder, const QString& file)
    {
        store.setDiskCacheFolder(cacheFolder);
        PlaylistItemDraft draft;
        draft.filePath = file;
        draft.mediaType = PlaylistMediaType::Video;
        draft.playlistNumber = 1;
        id = model.addItems({draft}).value(0);
    }
    MediaThumbnailer* thumbnailer() { return store.findChild<MediaThumbnailer*>(); }

    enum class Source { Disk, Job, Nothing };
    // Asks for the picture: read from disk at once with no job run, or made by one job (and then
    // kept on disk before this returns).
    Source request()
    {
        QSignalSpy made(thumbnailer(), &MediaThumbnailer::thumbnailReady);
        store.requestThumbnail(id);
        if (store.hasThumbnail(id)) {
            const bool idle = thumbnailer()->isIdle();
            QCoreApplication::processEvents();
            return idle && made.isEmpty() ? Source::Disk : Source::Nothing;
        }
        const bool arrived = QTest::qWaitFor([&] { return store.hasThumbnail(id); }, 30000);
        store.diskCache()->waitForWrites();
        return arrived && made.size() == 1 ? Source::Job : Source::Nothing;
    }
};

} // namespace

class ThumbnailDiskCacheTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kelmar::test::initTestGStreamer(); }
    void defaultFolderIsUnderTheUserCache();
    void secondRunLoadsWithoutDecoding();
    void damagedEntriesReadAsMissing_data();
    void damagedEntriesReadAsMissing();
    void folderStaysWithinItsLimit();

private:
    MediaFixtures m_media;
};

void ThumbnailDiskCacheTest::defaultFolderIsUnderTheUserCache()
{
    const QString folder = ThumbnailDiskCache::defaultFolder();
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("thumbnails"));
    QCOMPARE(QFileInfo(folder).path(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

void ThumbnailDiskCacheTest::secondRunLoadsWithoutDecoding()
{
    QTemporaryDir cache;
    QTemporaryDir media;
    const QString file = media.filePath("clip.mp4");
    QVERIFY(QFile::copy(m_media.path("clip.mp4"), file));

    QImage picture;
    {
        Run first(cache.path(), file);
        QCOMPARE(first.request(), Run::Source::Job);
        picture = first.store.thumbnail(first.id).toImage();
    }
    QCOMPARE(entries(cache.path()).size(), 1);

    {
        // The picture and its facts are there as soon as they are asked for; no job runs.
        Run second(cache.path(), file);
        QCOMPARE(second.request(), Run::Source::Disk);
        QCOMPARE(second.store.thumbnail(second.id).toImage(), picture);
        QCOMPARE(second.store.mediaSize(second.id), QSize(320, 180));
        QVERIFY(second.store.mediaDuration(second.id));
        QVERIFY(!second.store.mediaDescription(second.id).isEmpty());
        QVERIFY(second.store.sourceKey(second.id).isEmpty());
    }

    // A file changed since is made again, under a key of its own.
    setAge(file, 3600);
    QCOMPARE(Run(cache.path(), file).request(), Run::Source::Job);
    const QStringList both = entries(cache.path());
    QCOMPARE(both.size(), 2);

    // A damaged entry is passed over, made again and replaced, so the next run reads it.
    for (const QString& name : both) {
        QFile entry(QDir(cache.path()).filePath(name));
        QVERIFY(entry.open(QIODevice::ReadWrite));
        QVERIFY(entry.resize(entry.size() / 2));
    }
    QCOMPARE(Run(cache.path(), file).request(), Run::Source::Job);
    QCOMPARE(Run(cache.path(), file).request(), Run::Source::Disk);
    QCOMPARE(entries(cache.path()).size(), 2);
}

void ThumbnailDiskCacheTest::damagedEntriesReadAsMissing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("intact") << "";
    QTest::newRow("empty") << "empty";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("one byte longer") << "longer";
    QTest::newRow("a pixel flipped") << "flip";
    QTest::newRow("another magic") << "magic";
    QTest::newRow("another key") << "key";
}

void ThumbnailDiskCacheTest::damagedEntriesReadAsMissing()
{
    QFETCH(QString, damage);
    const QString key = QStringLiteral("/media/a.mp4|100|5|1||0|120x68");
    const MediaThumbnailResult stored = sampleResult(qRgb(10, 200, 30));
    QByteArray bytes = ThumbnailDiskCache::encode(key, stored);
    QString readAs = key;
    if (damage == "empty")
        bytes.clear();
    else if (damage == "cut")
        bytes.chop(1);
    else if (damage == "longer")
        bytes.append('\0');
    else if (damage == "flip")
        bytes[bytes.size() - 100] = char(bytes.at(bytes.size() - 100) ^ 0x01);
    else if (damage == "magic")
        bytes[0] = 'X';
    else if (damage == "key")
        readAs = key + QStringLiteral("x");

    const std::optional<MediaThumbnailResult> read = ThumbnailDiskCache::decode(readAs, bytes);
    if (!damage.isEmpty()) {
        QVERIFY(!read);
        return;
    }
    QVERIFY(read);
    QVERIFY(read->succeeded);
    QCOMPARE(read->image, stored.image);
    QCOMPARE(read->image.format(), stored.image.format());
    QCOMPARE(read->mediaType, stored.mediaType);
    QCOMPARE(read->mediaSize, stored.mediaSize);
    QCOMPARE(read->durationMs, stored.durationMs);
    QCOMPARE(read->mediaDescription, stored.mediaDescription);
    QVERIFY(read->errorMessage.isEmpty());
}

void ThumbnailDiskCacheTest::folderStaysWithinItsLimit()
{
    QTemporaryDir folder;
    const qint64 entryBytes = ThumbnailDiskCache::encode(QStringLiteral("k0"), sampleResult(0)).size();
    // Room for four and a half entries: a fifth trims the folder to 90 %, dropping one.
    ThumbnailDiskCache cache(folder.path(), entryBytes * 4 + entryBytes / 2);
    const QStringList keys{"k0", "k1", "k2", "k3"};
    for (int i = 0; i < keys.size(); ++i) {
        cache.save(keys.at(i), sampleResult(qRgb(i * 40, 0, 0)));
        cache.waitForWrites();
        setAge(cache.filePathFor(keys.at(i)), 1000 - i * 100);   // k0 the oldest
    }
    QCOMPARE(entries(folder.path()).size(), 4);
    // Failed results and results without a picture are not kept.
    MediaThumbnailResult failed = sampleResult(0);
    failed.succeeded = false;
    cache.save(QStringLiteral("failed"), failed);
    MediaThumbnailResult blank = sampleResult(0);
    blank.image = QImage();
    cache.save(QStringLiteral("blank"), blank);
    cache.waitForWrites();
    QCOMPARE(entries(folder.path()).size(), 4);

    // Reading k0 makes it the newest; the fifth entry then drops k1 in its place.
    QVERIFY(cache.load(QStringLiteral("k0")));
    cache.waitForWrites();
    cache.save(QStringLiteral("k4"), sampleResult(qRgb(0, 0, 200)));
    cache.waitForWrites();
    QVERIFY(QFileInfo::exists(cache.filePathFor("k0")));
    QVERIFY(!QFileInfo::exists(cache.filePathFor("k1")));
    QVERIFY(QFileInfo::exists(cache.filePathFor("k2")));
    QVERIFY(QFileInfo::exists(cache.filePathFor("k3")));
    QVERIFY(QFileInfo::exists(cache.filePathFor("k4")));
    QCOMPARE(cache.load(QStringLiteral("k4"))->image.pixel(0, 0), qRgb(0, 0, 200));
    QVERIFY(!cache.load(QStringLiteral("k1")));

    // A cache in a folder it cannot make keeps nothing and reads nothing.
    QFile blocker(folder.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ThumbnailDiskCache blocked(folder.filePath("blocker/thumbnails"));
    blocked.save(QStringLiteral("k5"), sampleResult(0));
    blocked.waitForWrites();
    QVERIFY(!blocked.load(QStringLiteral("k5")));
}

QTEST_MAIN(ThumbnailDiskCacheTest)
#include "tst_thumbnaildiskcache.moc"
