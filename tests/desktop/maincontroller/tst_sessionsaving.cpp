// The show kept as the previous session while the controller runs: a stored session this build
// cannot read is moved aside before the first write and the operator told where; a show that
// cannot be saved is told once, tried again, and told once more when it is saved again.
#include "composedwindow.h"

#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "playlist/sessionsnapshot.h"
#include "runtime/uilanguage.h"
#include "support/logcapture.h"
#include "support/noroomtowrite.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using kelmar::test::NoRoomToWrite;

namespace {

int countMessages(const ComposedWindow& window, const QString& text)
{
    int count = 0;
    for (const QString& message : window.messages())
        count += message.startsWith(text + QLatin1Char('|')) ? 1 : 0;
    return count;
}

int storedItems(const QString& path)
{
    const auto document = readPlaylistFile(path, nullptr, nullptr);
    return document ? int(document->items.size()) : -1;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SessionSavingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        MainController::Impl::PlaylistFiles::sessionSnapshotDelayMs = 50;
        MainController::Impl::PlaylistFiles::sessionSaveRetryMs = 100;
    }

    void init()
    {
        const QString folder = QFileInfo(MainController::Impl::PlaylistFiles::previousSessionFilePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }

    // A session cut short or written by a newer build: the first change of the run moves it aside
    // whole and says where; the new session is written in its place.
    void anUnreadableSessionIsMovedAsideBeforeTheFirstWrite_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("cut short") << QByteArray("{\"format\":\"kelmar-playlist\",\"version\":1,\"playlists\":[{\"na");
        QTest::newRow("a newer version")
            << QByteArray("{\"format\":\"kelmar-playlist\",\"version\":2,\"playlists\":[],\"items\":[],\"macros\":[]}");
    }
    void anUnreadableSessionIsMovedAsideBeforeTheFirstWrite()
    {
        QFETCH(QByteArray, stored);
        const QString path = MainController::Impl::PlaylistFiles::previousSessionFilePath();
        QVERIFY(kelmar::test::writeFile(path, stored));
        ComposedWindow window;
        QVERIFY(window.impl().model->createPlaylist() > 0);
        QTRY_VERIFY(storedItems(path) == 0);

        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QStringLiteral("previous-session.unreadable-*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        const QString movedTo = QFileInfo(path).dir().filePath(aside.constFirst());
        QCOMPARE(contentOf(movedTo), stored);
        QTRY_COMPARE(countMessages(window, kelmar::trId("session.unreadable_set_aside").arg(movedTo)), 1);
        QVERIFY(!QFileInfo::exists(keptSessionFilePath(path)));
    }

    // No room for the session: the operator hears it once however often it is tried; it is tried
    // again without another change, and the operator hears once that it is saved again.
    void aShowThatCannotBeSavedIsToldOncePerEpisode()
    {
        const QString path = MainController::Impl::PlaylistFiles::previousSessionFilePath();
        QTemporaryDir media;
        ComposedWindow window;
        PlaylistModel* model = window.impl().model;
        QVERIFY(kelmar::test::addVideoItem(model, media.filePath(QStringLiteral("one.mp4"))) != 0);
        QTRY_COMPARE(storedItems(path), 1);

        const QString failed = kelmar::trId("session.save_failed");
        const QString restored = kelmar::trId("session.save_restored");
        kelmar::test::LogCapture log;
        {
            const NoRoomToWrite full;
            QVERIFY(kelmar::test::addVideoItem(model, media.filePath(QStringLiteral("two.mp4"))) != 0);
            QTRY_COMPARE(countMessages(window, failed), 1);
            QVERIFY(kelmar::test::addVideoItem(model, media.filePath(QStringLiteral("three.mp4"))) != 0);
            // Tried again and again while there is no room, told once.
            QTRY_VERIFY(log.lines(QStringLiteral("Could not save the previous session:")).size() >= 3);
            QCOMPARE(storedItems(path), 1);
        }
        QCOMPARE(countMessages(window, failed), 1);
        QTRY_COMPARE(storedItems(path), 3);
        QTRY_COMPARE(countMessages(window, restored), 1);
    }
};

QTEST_MAIN(SessionSavingTest)
#include "tst_sessionsaving.moc"
