// Errors caused for real reach the operator: missing and broken files, a TAKE that cannot happen
// yet, a deck that fails ON AIR, and the deletion guard.

#include "playoutrig.h"
#include "support/hostilefiles.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Rows of a case told to the operator in each UI language: the language and the text shown.
void addLanguageRows(const char* english, const char* japanese)
{
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<QString>("told");
    QTest::newRow("English") << UiLanguage::English << QString::fromUtf8(english);
    QTest::newRow("Japanese") << UiLanguage::Japanese << QString::fromUtf8(japanese);
}

bool readyInRowLanguage(PlayoutRig& rig)
{
    QFETCH(UiLanguage, language);
    return rig.ready() && rig.language.setLanguage(language);
}

} // namespace

class OnAirErrorsTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_clip, m_notMedia, m_brokenTail;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        m_clip = m_media.clip();
        m_notMedia = m_media.path("not-media.mp4");
        QVERIFY(writeFile(m_notMedia, QByteArray("This is a text file, not a video.\n").repeated(200)));
        GeneratedClip tail;
        tail.durationMs = 3000;
        tail.fragmentMs = 1000;
        m_brokenTail = m_media.make("broken-tail.mp4", tail);
        QVERIFY(!m_clip.isEmpty() && !m_brokenTail.isEmpty());
        QVERIFY(garbleLastFragment(m_brokenTail));
    }

    void missingFileNamesTheRegisteredPath()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const QString path = m_media.path("gone.mp4");
        QVERIFY(QFile::copy(m_clip, path));
        const quint64 item = rig.add(clipDraft(path, PlaylistEndMode::Pause));
        QVERIFY(QFile::remove(path));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QVERIFY(rig.cueFailed(item));
        QVERIFY(rig.model.isItemOffline(item));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY(rig.cueFailed(item));
        QCOMPARE(rig.model.cueMessage(), QStringLiteral("The registered file could not be found.\n") + path);
        QVERIFY(rig.onAirChanges.isEmpty());
        // The TAKE of the item marked MEDIA OFFLINE says why nothing goes ON AIR.
        QVERIFY2(waitUntil([&] {
                     return rig.posted("PROGRAM", QStringLiteral("The registered file could not be found.\n") + path);
                 }),
                 qPrintable(rig.messageList()));
    }

    // A TAKE of a live input whose device is not connected says so, in the UI language.
    void offlineInputDeviceIsTold_data()
    {
        addLanguageRows("MEDIA OFFLINE\nThe item's input device is not connected.",
                        "MEDIA OFFLINE\nアイテムの入力デバイスが接続されていません。");
    }
    void offlineInputDeviceIsTold()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, told);
        PlayoutRig rig;
        QVERIFY(readyInRowLanguage(rig));
        PlaylistItemDraft live;
        live.sourceType = PlaylistSourceType::Uvc;
        live.filePath = m_media.path("no-such-camera");
        live.displayName = QStringLiteral("Cam");
        live.mediaType = PlaylistMediaType::Video;
        const quint64 item = rig.add(live);
        QVERIFY(item);
        rig.model.setDeviceSourceAvailable(live.filePath, false);
        QVERIFY(rig.model.isItemOffline(item));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", told); }), qPrintable(rig.messageList()));
        QVERIFY(rig.onAirChanges.isEmpty());
        QVERIFY(rig.language.setLanguage(UiLanguage::English));
    }

    // A TAKE of a still that is still being prepared tells the operator, and happens once it is ready.
    void aTakeWhileAStillPreparesIsTold_data()
    {
        addLanguageRows("The standby is not ready yet. The item goes ON AIR once its preparation has finished.",
                        "スタンバイの準備がまだ終わっていません。準備が終わるとアイテムは ON AIR になります。");
    }
    void aTakeWhileAStillPreparesIsTold()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, told);
        PlayoutRig rig;
        QVERIFY(readyInRowLanguage(rig));
        // Noise does not compress: a picture that takes most of a second to prepare, far longer
        // than the take after the select. A 4K one took its parser seconds, past the wait on a
        // loaded machine.
        QImage noise(1920, 1080, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
        const QString path = m_media.path("noise.png");
        QImageWriter writer(path, "png");
        writer.setCompression(0);
        QVERIFY2(writer.write(noise), qPrintable(writer.errorString()));
        const quint64 item = rig.add(stillDraft(path, 5000, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QCOMPARE(rig.model.cueItemId(), item);
        QVERIFY(rig.model.cueState() != PlaylistCueState::Ready);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", told); }), qPrintable(rig.messageList()));
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == item; }, 20000));
        QVERIFY(rig.language.setLanguage(UiLanguage::English));
    }

    // A TAKE of a still whose preparation has already failed says that it failed and why, instead
    // of promising that it goes ON AIR once ready.
    void aTakeOfAStillWhosePreparationFailedSaysSo()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        // A picture whose header is sound and whose data stops halfway.
        QImage picture(320, 180, QImage::Format_RGB32);
        QRandomGenerator random(11);
        for (int y = 0; y < picture.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(picture.scanLine(y)), picture.width());
        const QString path = m_media.path("cut-short.png");
        QVERIFY(picture.save(path, "png", 0));
        QFile file(path);
        QVERIFY(file.resize(file.size() / 2));
        const quint64 item = rig.add(stillDraft(path, 5000, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QVERIFY(rig.cueFailed(item));
        const QString reason = rig.model.cueMessage();
        QVERIFY(!reason.isEmpty());

        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        const QString failed = kelmar::fillPlaceholders(trId("program.warning.standby_failed_retrying"), {reason});
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", failed); }), qPrintable(rig.messageList()));
        QVERIFY2(!rig.posted("PROGRAM", trId("program.warning.standby_not_ready")), qPrintable(rig.messageList()));
        QVERIFY(waitUntil([&] { return rig.cueFailed(item); }, 20000));
        QVERIFY(rig.onAirChanges.isEmpty());
    }

    // A video whose frame the outputs cannot show, or a file of more streams than a playbin
    // builds in time, is refused at its preparation with the words a still gets, and nothing goes
    // ON AIR: no broken picture, no gigabytes decoded, no "too busy".
    void whatPlayoutCannotTakeIsRefusedAtItsCue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size"); // the frame; the stream count in its width for sound
        QTest::newRow("20000x1500") << "wide.mkv" << QSize(20000, 1500);
        QTest::newRow("16000x16000") << "huge.mkv" << QSize(16000, 16000);
        QTest::newRow("10,000 streams") << "streams.mkv" << QSize(10000, 0);
    }
    void whatPlayoutCannotTakeIsRefusedAtItsCue()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, name);
        QFETCH(QSize, size);
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const QString path = m_media.path(name);
        const bool sound = size.height() == 0;
        QVERIFY(sound ? writeMatroskaOfManyStreams(path, size.width()) : writeMotionJpegOfSize(path, size));
        const QString told = sound ? fillPlaceholders(trId("media.too_many_streams"), {QStringLiteral("256")})
                                   : fillPlaceholders(trId("media.video_too_large"),
                                                      {QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                                                       QStringLiteral("16384"), QStringLiteral("67")});
        PlaylistItemDraft draft = clipDraft(path, PlaylistEndMode::Pause);
        if (sound)
            draft.mediaType = PlaylistMediaType::Audio;
        const quint64 item = rig.add(draft);
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        // A busy machine takes well over the usual bound to parse a file of 10,000 streams.
        QVERIFY(rig.cueFailed(item, sound ? 60000 : 20000));
        QCOMPARE(rig.model.cueMessage(), told);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", told); }, 20000), qPrintable(rig.messageList()));
        QVERIFY(rig.onAirChanges.isEmpty());
    }

    void fileThatIsNotMediaFailsItsCueAndItsTake()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_notMedia, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QVERIFY(rig.cueFailed(item));
        const QString reason = rig.model.cueMessage();
        QVERIFY(!reason.isEmpty());
        QCOMPARE(reason, rig.player().lastError());
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // The player's text of this second attempt, as a warning.
        QVERIFY2(waitUntil([&] {
                     return rig.model.cueState() == PlaylistCueState::Failed
                         && rig.posted("PROGRAM", rig.model.cueMessage());
                 }, 20000),
                 qPrintable(rig.messageList()));
        QVERIFY(rig.cueFailed(item));
        QVERIFY(rig.onAirChanges.isEmpty());
    }

    void nextIntoAFileThatIsNotMediaFailsTheEndMode()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 first = rig.add(clipDraft(m_clip, PlaylistEndMode::Next));
        const quint64 broken = rig.add(clipDraft(m_notMedia, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(first));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // Prepared ahead of the end, where it fails.
        QVERIFY(rig.cueFailed(broken));
        const QString reason = rig.model.cueMessage();
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", "Could not execute End Mode \"Next\"."); }, 20000),
                 qPrintable(rig.messageList()));
        QCOMPARE(rig.model.onAirItemId(), first);
        QCOMPARE(rig.model.onAirMessage(), reason);
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
    }

    void deckFailingOnAirIsAPlaybackError()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_brokenTail, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(item));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", "GStreamer playback error."); }, 20000),
                 qPrintable(rig.messageList()));
        const auto error = std::find_if(rig.messages.cbegin(), rig.messages.cend(), [](const PostedMessage& m) {
            return m.text == QLatin1String("GStreamer playback error.");
        });
        QCOMPARE(error->severity, UserInfoSeverity::Error);
        QVERIFY(!error->detail.isEmpty());
        // The item stays ON AIR, stopped, with the error on it.
        QCOMPARE(rig.model.onAirItemId(), item);
        QCOMPARE(rig.model.onAirMessage(), error->detail);
        QVERIFY(!rig.player().isOnAirSourceRunning());
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
    }

    void deletionGuard()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 onAir = rig.add(clipDraft(m_clip, PlaylistEndMode::Pause));
        const quint64 bgm = rig.add(clipDraft(m_clip, PlaylistEndMode::Pause));
        const quint64 cued = rig.add(clipDraft(m_clip, PlaylistEndMode::Pause));
        const quint64 free = rig.add(clipDraft(m_clip, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(onAir), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(onAir));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QCOMPARE(rig.select(cued), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(cued));
        rig.model.setBgmItem(bgm);
        rig.messages.clear();

        struct Row {
            quint64 item;
            bool allowed;
            const char* warning;
        };
        const Row rows[] = {
            {0, false, nullptr},
            {onAir, false, "An item currently ON AIR cannot be deleted."},
            {bgm, false, "An item currently used by BGM cannot be deleted."},
            {cued, true, nullptr},
            {free, true, nullptr},
        };
        for (const Row& row : rows) {
            rig.messages.clear();
            QCOMPARE(rig.controller->canDeleteItem(row.item), row.allowed);
            QVERIFY(waitUntil([&] { return !row.warning || !rig.messages.isEmpty(); }, 2000));
            QCOMPARE(rig.messages.size(), row.warning ? 1 : 0);
            if (row.warning)
                QCOMPARE(rig.messages.first().text, QString::fromUtf8(row.warning));
        }
        // The cued item is released before it goes.
        QVERIFY(rig.controller->releaseItemForDeletion(cued));
        QCOMPARE(rig.model.cueItemId(), quint64(0));
        QCOMPARE(rig.player().state(), DeckStatus::Idle);
        QVERIFY(rig.model.removeItem(cued));
        QVERIFY(!rig.controller->releaseItemForDeletion(onAir));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirErrorsTest)

#include "tst_onairerrors.moc"
