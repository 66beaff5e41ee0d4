// The previous-session file: a session without a show never takes one away; Restore falls back to
// the kept one when the newer file holds no show or cannot be read; a stored session this build
// cannot read is moved aside under a name that says so, never written over.
#include "playlist/playlistmodel.h"
#include "playlist/sessionsnapshot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

// A document of count items on files in media (0: the model's empty session).
PlaylistDocument session(int count, const QTemporaryDir& media)
{
    PlaylistModel model;
    QList<PlaylistItemDraft> drafts;
    for (int i = 0; i < count; ++i) {
        PlaylistItemDraft draft;
        draft.filePath = media.filePath(QStringLiteral("clip-%1.mp4").arg(i));
        QFile(draft.filePath).open(QIODevice::WriteOnly);
        draft.mediaType = PlaylistMediaType::Video;
        drafts << draft;
    }
    if (model.addItems(drafts).size() != count)
        qWarning() << "not every item was added";
    return model.document();
}

int itemsIn(const QString& path)
{
    QString error;
    const auto document = readPlaylistFile(path, &error, nullptr);
    return document ? int(document->items.size()) : -1;
}

} // namespace

class SessionSnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void keptFileNameSitsBeside()
    {
        QCOMPARE(keptSessionFilePath(QStringLiteral("/data/previous-session.json")),
                 QStringLiteral("/data/previous-session.1.json"));
    }

    // Two snapshots in a row: what each file holds afterwards, and what Restore brings back.
    void storeAndRestore_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("newer");
        QTest::addColumn<int>("kept"); // -1: no kept file
        QTest::addColumn<int>("restored");
        QTest::newRow("empty after a show keeps the show") << 2 << 0 << 0 << 2 << 2;
        QTest::newRow("a show replaces a show") << 2 << 3 << 3 << -1 << 3;
        QTest::newRow("empty after empty keeps nothing") << 0 << 0 << 0 << -1 << 0;
        QTest::newRow("a new show wins over the kept one") << 0 << 1 << 1 << -1 << 1;
    }
    void storeAndRestore()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, newer);
        QFETCH(int, kept);
        QFETCH(int, restored);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("data/previous-session.json"));
        QString error;
        QVERIFY2(storeSessionSnapshot(path, session(first, folder), &error), qPrintable(error));
        QVERIFY2(storeSessionSnapshot(path, session(second, folder), &error), qPrintable(error));
        QCOMPARE(itemsIn(path), newer);
        QCOMPARE(QFile::exists(keptSessionFilePath(path)) ? itemsIn(keptSessionFilePath(path)) : -1, kept);
        const auto restore = prepareSessionRestore(path, &error, nullptr);
        QVERIFY2(restore, qPrintable(error));
        QCOMPARE(int(restore->document.items.size()), restored);
    }

    // An empty session after a kept show, then a newer show that is cut short: the kept one.
    void anUnreadableNewerFileFallsBack()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("previous-session.json"));
        QVERIFY(storeSessionSnapshot(path, session(2, folder), nullptr));
        QVERIFY(storeSessionSnapshot(path, session(0, folder), nullptr));
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{\"playlists\": [");
        broken.close();
        QString error;
        const auto restore = prepareSessionRestore(path, &error, nullptr);
        QVERIFY2(restore, qPrintable(error));
        QCOMPARE(restore->document.items.size(), 2);

        // Without a kept file the newer file's own error is the answer.
        QVERIFY(QFile::remove(keptSessionFilePath(path)));
        QVERIFY(!prepareSessionRestore(path, &error, nullptr));
        QVERIFY(!error.isEmpty());
    }

    // What a later build, a crash mid-write or a careless hand leaves there: moved aside whole, as
    // it was, so a new session can be written without losing it.
    void anUnreadableSessionIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("a newer version") << QStringLiteral("version");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void anUnreadableSessionIsMovedAside()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("previous-session.json"));
        QVERIFY(storeSessionSnapshot(path, session(3, folder), nullptr));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray stored = file.readAll();
        file.close();
        if (kind == QLatin1String("cut")) {
            stored.truncate(stored.size() / 2);
        } else if (kind == QLatin1String("version")) {
            QVERIFY(stored.contains("\"version\":1") || stored.contains("\"version\": 1"));
            stored.replace("\"version\":1", "\"version\":2").replace("\"version\": 1", "\"version\": 2");
        }
        if (kind == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(stored), stored.size());
            file.close();
        }
        QVERIFY(!prepareSessionRestore(path, nullptr, nullptr));

        QString movedTo, error;
        QVERIFY2(setAsideUnreadableSession(path, &movedTo, &error), qPrintable(error));
        static const QRegularExpression name(QStringLiteral("^previous-session\\.unreadable-\\d{8}-\\d{6}\\.json$"));
        QVERIFY2(name.match(QFileInfo(movedTo).fileName()).hasMatch(), qPrintable(movedTo));
        QCOMPARE(QFileInfo(movedTo).absolutePath(), QFileInfo(path).absolutePath());
        QVERIFY(!QFileInfo::exists(path));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QFileInfo::exists(movedTo + QStringLiteral("/inside")));
        } else {
            QFile aside(movedTo);
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), stored);
        }
        QVERIFY(storeSessionSnapshot(path, session(0, folder), &error));
        QCOMPARE(itemsIn(path), 0);
    }

    // A readable session, or none, stays where it is; a second unreadable one in the same second
    // gets a name of its own beside the first.
    void onlyWhatCannotBeReadMoves()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("previous-session.json"));
        QString movedTo, error;
        QVERIFY(setAsideUnreadableSession(path, &movedTo, &error));
        QVERIFY(movedTo.isEmpty());
        QVERIFY(storeSessionSnapshot(path, session(1, folder), nullptr));
        QVERIFY(setAsideUnreadableSession(path, &movedTo, &error));
        QVERIFY(movedTo.isEmpty());
        QCOMPARE(itemsIn(path), 1);

        QStringList moved;
        for (int i = 0; i < 2; ++i) {
            QFile broken(path);
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            broken.write("{\"format\": \"kelmar-pla");
            broken.close();
            movedTo.clear();
            QVERIFY(setAsideUnreadableSession(path, &movedTo, &error));
            moved << movedTo;
        }
        QCOMPARE(QSet<QString>(moved.begin(), moved.end()).size(), 2);
        for (const QString& aside : moved)
            QVERIFY(QFileInfo::exists(aside));
    }
};

QTEST_GUILESS_MAIN(SessionSnapshotTest)
#include "tst_sessionsnapshot.moc"
