// The playlist's thumbnail store over a real model and its real thumbnailer: when it asks, what it
// files, what it forgets and which changes it announces.
#include "media/mediathumbnailer.h"
#include "media/playlistthumbnailstore.h"

#include "mediafixtures.h"
#include "playlist/playlistmodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace kelmar;

using kelmar::test::MediaFixtures;
using kelmar::test::countFor;

namespace {

// Relies on the store keeping its thumbnailer as a QObject child. A store built without one gives
// null here, so call this only on stores made with true.
MediaThumbnailer* thumbnailerOf(PlaylistThumbnailStore& store)
{
    return store.findChild<MediaThumbnailer*>();
}


} // namespace

// Each slot builds its own model and then its store, in that order, so the store goes first and
// never outlives the model it points to. Only the media fixtures are shared. Checks that directly
// follow a call rely on the store acting at once; the rest wait for the thumbnailer.
class ThumbnailStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kelmar::test::initTestGStreamer(); }
    void convertingAndOfflineItemsAskNothing();
    void completedImportIsForgottenAndRequestedAgain();
    void liveInputs();
    void storeRefusesWhatItCannotFile();
    void resultsAndTheirFacts();
    void albumArtPreference();
    void offlineAndBack();
    void modelReset();
    void rowsOfOneFileShareOnePicture();

private:
    quint64 addFile(PlaylistModel& model, const QString& name, PlaylistMediaType type,
                    std::optional<qint64> outPointMs = std::nullopt);
    MediaFixtures m_media;
};

// Items of one file get one job and one picture; the job is handed on when the item that owned it
// goes, and a request dropped as out of view is asked again later.
void ThumbnailStoreTest::rowsOfOneFileShareOnePicture()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    const quint64 a = addFile(model, "still.png", PlaylistMediaType::StillImage);
    const quint64 b = addFile(model, "still.png", PlaylistMediaType::StillImage);
    const quint64 c = addFile(model, "still.png", PlaylistMediaType::StillImage);
    // The first request starts the job for the file; the second, for the same file, has to wait on
    // that one.
    store.requestThumbnail(a);
    store.requestThumbnail(b);
    QVERIFY(model.removeItem(a));
    // Only b counts as in view here. c has not asked yet, so this call cannot drop it, and its
    // request comes in while b still waits.
    store.keepRequestsFor({b});
    store.requestThumbnail(c);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(b) && store.hasThumbnail(c), 30000);
    // Pixmaps share a cache key only when they are copies of the same one, so equal keys prove a
    // shared picture and not two decodes that look alike.
    QCOMPARE(store.thumbnail(b).cacheKey(), store.thumbnail(c).cacheKey());
    QCOMPARE(store.mediaSize(b), store.mediaSize(c));
    // An empty source key goes with a real picture; a failure tile has text there.
    QVERIFY(store.sourceKey(b).isEmpty());

    // A later item of the same file takes the finished picture at once.
    const quint64 d = addFile(model, "still.png", PlaylistMediaType::StillImage);
    store.requestThumbnail(d);
    // No event loop runs between the request and this check, so the picture can only have come
    // from what the store already holds.
    QVERIFY(store.hasThumbnail(d));
    QCOMPARE(store.thumbnail(d).cacheKey(), store.thumbnail(b).cacheKey());

    // Dropped from view before it ran: nothing filed, and asked again it arrives.
    const quint64 e = addFile(model, "still.jpg", PlaylistMediaType::StillImage);
    // A different file from the one above, so no finished picture can answer for it.
    store.requestThumbnail(e);
    // Nothing is in view any more, and no events have run since the request, so no result can have
    // been delivered yet.
    store.keepRequestsFor({});
    QTRY_VERIFY(thumbnailerOf(store)->isIdle());
    // Idle alone is not enough: a result may still be queued as an event. Handling events first
    // gives a stray one the chance to show up before the check.
    QCoreApplication::processEvents();
    QVERIFY(!store.hasThumbnail(e));
    store.requestThumbnail(e);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(e), 30000);
}

// Returns 0 when the model takes no item, an id the store files nothing under.
quint64 ThumbnailStoreTest::addFile(PlaylistModel& model, const QString& name, PlaylistMediaType type,
                                    std::optional<qint64> outPointMs)
{
    PlaylistItemDraft draft;
    draft.filePath = m_media.path(name);
    draft.mediaType = type;
    draft.playlistNumber = 1;
    draft.settings.outPointMs = outPointMs;
    const QList<quint64> ids = model.addItems({draft});
    return ids.isEmpty() ? 0 : ids.first();
}

void ThumbnailStoreTest::convertingAndOfflineItemsAskNothing()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);
    const quint64 pending = model.addPendingFileItem(m_media.path("still.png"), 1, PlaylistSourceType::File);
    const quint64 offline = addFile(model, "still.jpg", PlaylistMediaType::StillImage);
    model.markMediaOffline(offline);
    QVERIFY(model.isItemOffline(offline));
    // Adding items and marking one offline may announce changes of their own; clearing leaves only
    // what the three requests cause.
    changed.clear();
    store.requestThumbnail(pending);
    store.requestThumbnail(offline);
    // An id that no item in the model has.
    store.requestThumbnail(999);
    // Checked straight after the requests, before events run, so a job that had been started would
    // still be seen.
    QVERIFY(thumbnailerOf(store)->isIdle());
    QCOMPARE(changed.size(), 0);
    QVERIFY(!store.hasThumbnail(pending) && !store.hasThumbnail(offline));
}

void ThumbnailStoreTest::completedImportIsForgottenAndRequestedAgain()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);
    const quint64 id = model.addPendingFileItem(m_media.path("clip.mp4"), 1, PlaylistSourceType::File);
    // A pending item can be given a picture from outside, which sets up the case: analysis must
    // then throw away a picture it did not make.
    store.storeThumbnail(id, QImage(8, 8, QImage::Format_RGBA8888), QString());   // a picture before completion
    QVERIFY(store.hasThumbnail(id));
    changed.clear();
    QVERIFY(model.completeMediaAnalysis(id, PlaylistMediaType::Video, qint64(1000)));
    // Completion forgets the old picture with exactly one announcement, and does not ask for a new
    // one by itself.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store.hasThumbnail(id));
    store.requestThumbnail(id);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(id), 30000);
    // The request carried the completed media type: a video frame with its facts.
    QCOMPARE(store.mediaDescription(id), QString("H.264"));
    QCOMPARE(store.mediaSize(id), QSize(320, 180));
    QVERIFY(store.sourceKey(id).isEmpty());
    // A 320x180 frame at 120 wide would be 67.5 high; the thumbnail is 68.
    QCOMPARE(store.thumbnail(id).size(), QSize(120, 68));
}

void ThumbnailStoreTest::liveInputs()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    PlaylistItemDraft liveAudio;
    liveAudio.sourceType = PlaylistSourceType::Uvc;
    liveAudio.mediaType = PlaylistMediaType::Audio;
    // The URL-safe alphabet without padding keeps slashes, plus signs and equals signs out of the
    // path.
    liveAudio.filePath = "live-audio://" + QByteArray("alsa_input.usb-mic")
                                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    liveAudio.displayName = "Mic";
    PlaylistItemDraft camera;
    camera.sourceType = PlaylistSourceType::Uvc;
    camera.mediaType = PlaylistMediaType::Video;
    camera.filePath = "/dev/video0";
    camera.displayName = "Cam";
    const QList<quint64> ids = model.addItems({liveAudio, camera});
    QCOMPARE(ids.size(), 2);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);

    // Live audio needs no job: its placeholder is drawn and announced within the call, at 240x136
    // and not the 120x68 of file thumbnails.
    store.requestThumbnail(ids[0]);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(store.thumbnail(ids[0]).size(), QSize(240, 136));
    QVERIFY(store.sourceKey(ids[0]).isEmpty());
    QVERIFY(!store.mediaSize(ids[0]).isValid() && !store.mediaDuration(ids[0]));

    // A request for a camera starts no job and announces nothing, so the count stays at 1. Its
    // picture has to be handed in through storeThumbnail.
    store.requestThumbnail(ids[1]);
    QVERIFY(thumbnailerOf(store)->isIdle());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store.hasThumbnail(ids[1]));
    store.storeThumbnail(ids[1], QImage(120, 68, QImage::Format_RGBA8888), QString());
    QCOMPARE(changed.size(), 2);
    QVERIFY(store.hasThumbnail(ids[1]));
}

void ThumbnailStoreTest::storeRefusesWhatItCannotFile()
{
    PlaylistModel model;
    // The false leaves the store without a thumbnailer, so pictures could only come in by hand.
    PlaylistThumbnailStore store(&model, false, nullptr);
    const quint64 id = addFile(model, "still.png", PlaylistMediaType::StillImage);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);
    const QImage picture(8, 8, QImage::Format_RGBA8888);
    // One thing is wrong in each call: id zero, then a null picture for a real item, then a good
    // picture for an id the model does not have. None may be filed or announced.
    store.storeThumbnail(0, picture, QString());
    store.storeThumbnail(id, QImage(), QString());
    store.storeThumbnail(id + 100, picture, QString());
    store.requestThumbnail(id);   // no thumbnailer: nothing asked, nothing filed
    QCOMPARE(changed.size(), 0);
    QVERIFY(!store.hasThumbnail(id) && !store.hasThumbnail(id + 100));
    QVERIFY(store.thumbnail(id).isNull());
}

void ThumbnailStoreTest::resultsAndTheirFacts()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);

    // A failed job files its failure tile with the message as the text.
    const quint64 broken = addFile(model, "random.mp4", PlaylistMediaType::Video);
    store.requestThumbnail(broken);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(broken), 30000);
    // The text under sourceKey is what tells this failure tile from a real picture, as both are
    // 120x68.
    QVERIFY(!store.sourceKey(broken).isEmpty());
    QCOMPARE(store.thumbnail(broken).size(), QSize(120, 68));

    // Facts arrive even without a picture, and a result without a duration drops the cached one.
    MediaThumbnailer* thumbnailer = thumbnailerOf(store);
    const quint64 id = addFile(model, "tone.flac", PlaylistMediaType::Audio);
    MediaThumbnailResult facts;
    facts.mediaType = PlaylistMediaType::Audio;
    facts.succeeded = true;
    facts.durationMs = 1234;
    facts.mediaDescription = "FLAC";
    facts.mediaSize = QSize(1, 1);
    // Raising the thumbnailer's signal by hand stands for a finished job. Both objects live in
    // this thread, so the store has handled it when the call returns and can be checked at once.
    // The item was never asked for, yet its facts are filed.
    emit thumbnailer->thumbnailReady(id, facts);
    QCOMPARE(store.mediaDuration(id), std::optional<qint64>(1234));
    QCOMPARE(store.mediaDescription(id), QString("FLAC"));
    QVERIFY(!store.hasThumbnail(id));
    // Only the length is taken away and a picture added, so the change in the cached length can
    // come from nothing else.
    facts.durationMs.reset();
    facts.image = QImage(120, 68, QImage::Format_RGBA8888);
    emit thumbnailer->thumbnailReady(id, facts);
    QVERIFY(!store.mediaDuration(id));
    QVERIFY(store.hasThumbnail(id));

    // A result for an item removed meanwhile changes nothing.
    const int before = changed.size();
    QVERIFY(model.removeItem(id));
    facts.durationMs = 99;
    emit thumbnailer->thumbnailReady(id, facts);
    QCOMPARE(changed.size(), before);
    QVERIFY(!store.hasThumbnail(id) && !store.mediaDuration(id) && store.mediaDescription(id).isEmpty());
}

void ThumbnailStoreTest::albumArtPreference()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    const quint64 audio = addFile(model, "cover.mp3", PlaylistMediaType::Audio, qint64(1000));
    const quint64 video = addFile(model, "clip.mp4", PlaylistMediaType::Video, qint64(1000));
    const quint64 still = addFile(model, "still.png", PlaylistMediaType::StillImage);
    // Each announcement is answered by a request, as the panel's row refresh does.
    connect(&store, &PlaylistThumbnailStore::thumbnailChanged, &store,
            [&store](qulonglong itemId) { store.requestThumbnail(itemId); });
    // The connection above asks for a picture from inside the announcement, so the store is called
    // again before its own call has ended. Announcements raised in there are counted too.
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);
    for (const quint64 id : {audio, video, still})
        store.requestThumbnail(id);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(audio) && store.hasThumbnail(video) && store.hasThumbnail(still), 30000);
    // The waveform is kept as an image to compare pixels with the cover; the video stays a pixmap
    // so its cache key can be compared.
    const QImage waveform = store.thumbnail(audio).toImage();
    const QPixmap videoPicture = store.thumbnail(video);
    changed.clear();

    store.setPreferAudioAlbumArt(true);
    store.setPreferAudioAlbumArt(true);
    // Two calls with the same value give one announcement: the second changes nothing.
    QCOMPARE(countFor(changed, audio), 1);
    QCOMPARE(countFor(changed, video), 0);
    QCOMPARE(countFor(changed, still), 0);
    // The same key shows the video's pixmap was kept, not dropped and made again.
    QCOMPARE(store.thumbnail(video).cacheKey(), videoPicture.cacheKey());
    // Nothing here asks for the cover; the request comes from the connection above when the store
    // announces that the waveform is gone.
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(audio), 30000);
    const QImage cover = store.thumbnail(audio).toImage();
    QVERIFY(cover != waveform);
    // The centre of the 120x68 picture, where this cover is red.
    const QColor middle = cover.pixelColor(60, 34);
    QVERIFY2(middle.red() > 200 && middle.green() < 60, qPrintable(middle.name()));
}

void ThumbnailStoreTest::offlineAndBack()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    const quint64 id = addFile(model, "still.png", PlaylistMediaType::StillImage);
    store.requestThumbnail(id);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(id), 30000);
    QVERIFY(store.mediaSize(id).isValid());
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);

    model.markMediaOffline(id);
    // Going offline drops the picture and its facts together, in one announcement.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store.hasThumbnail(id) && !store.mediaSize(id).isValid());

    // Back online: the request is on its way before the change is announced.
    QVERIFY(!thumbnailerOf(store)->hasPendingRequest(id));
    // Holds what the first announcement saw. Later ones may come when the job is already done, so
    // they must not overwrite it.
    std::optional<bool> requestedFirst;
    connect(&store, &PlaylistThumbnailStore::thumbnailChanged, &store, [&] {
        if (!requestedFirst)
            requestedFirst = thumbnailerOf(store)->hasPendingRequest(id);
    });
    model.requestMediaAvailabilityScan();
    // The scan answers later, so the state is waited for and not read at once.
    QTRY_VERIFY_WITH_TIMEOUT(!model.isItemOffline(id), 30000);
    // One for going offline and at least one for coming back.
    QVERIFY(changed.size() >= 2);
    QCOMPARE(requestedFirst, std::optional<bool>(true));
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(id), 30000);
}

void ThumbnailStoreTest::modelReset()
{
    PlaylistModel model;
    PlaylistThumbnailStore store(&model, true, nullptr);
    const quint64 id = addFile(model, "still.png", PlaylistMediaType::StillImage);
    const quint64 slow = addFile(model, "grey-60s.mp4", PlaylistMediaType::Video);
    store.requestThumbnail(id);
    QTRY_VERIFY_WITH_TIMEOUT(store.hasThumbnail(id), 30000);
    // Left unfinished on purpose, so that the reset meets a request still under way.
    store.requestThumbnail(slow);
    QSignalSpy changed(&store, &PlaylistThumbnailStore::thumbnailChanged);
    PlaylistModel empty;
    // Importing the document of an empty model clears this one and resets it.
    QVERIFY(model.importDocument(empty.document()));
    QVERIFY(!store.hasThumbnail(id) && !store.mediaSize(id).isValid());
    // New items take the old ids; the cancelled job's result must not land on them.
    QCOMPARE(addFile(model, "still.jpg", PlaylistMediaType::StillImage), id);
    // That ids are handed out again is the condition for this case: with fresh ids, a late result
    // would have no item to land on and the checks below would prove nothing.
    QCOMPARE(addFile(model, "still.jpg", PlaylistMediaType::StillImage), slow);
    QTRY_VERIFY_WITH_TIMEOUT(thumbnailerOf(store)->isIdle(), 30000);
    // Delivers any result still queued when the thumbnailer went idle.
    QCoreApplication::processEvents();
    // The spy was set before the import, so this also covers the reset itself, which does not
    // announce the pictures it drops through this signal.
    QCOMPARE(changed.size(), 0);
    QVERIFY(!store.hasThumbnail(slow));
}

// This main makes the GUI application object that pixmaps need.
QTEST_MAIN(ThumbnailStoreTest)
#include "tst_thumbnailstore.moc"
