#include "playlistfixtures.h"

#include "playlist/playlistfiles.h"
#include "playlist/playlistjsonlimits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture document padded with trailing blanks to an exact byte size.
QByteArray documentOfSize(qint64 size)
{
    QByteArray bytes = QJsonDocument(fixtures::documentJson()).toJson(QJsonDocument::Compact);
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}
} // namespace

class PlaylistFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void byteLimitOfFiles_data();
    void byteLimitOfFiles();
    void missingFileIsReported();
    void cancellation();
    void prepareResolvesAgainstThePlaylistFolder();
    void prepareKeepsLiveInputs();
    void prepareRunsTheModelValidation();
    void writeReplacesAtomically();
    void writeRefusesWhatTheReaderWouldRefuse_data();
    void writeRefusesWhatTheReaderWouldRefuse();
    void writeIntoMissingFolderFails();
    void documentAtTheLimitsThroughAFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void PlaylistFilesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void PlaylistFilesTest::byteLimitOfFiles_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("16777216 bytes") << qint64(16777216) << QString();
    QTest::newRow("16777217 bytes") << qint64(16777217) << "Playlist file exceeds 16777216 bytes.";
}

void PlaylistFilesTest::byteLimitOfFiles()
{
    QFETCH(qint64, size);
    QFETCH(QString, message);
    const QString path = m_dir->filePath("big.json");
    writeBytes(path, documentOfSize(size));
    QString error = QStringLiteral("stale");
    QCOMPARE(bool(readPlaylistFile(path, &error, nullptr)), message.isEmpty());
    QCOMPARE(error, message);
}

void PlaylistFilesTest::missingFileIsReported()
{
    QString error;
    QVERIFY(!readPlaylistFile(m_dir->filePath("none.json"), &error, nullptr));
    QVERIFY2(error.startsWith(QStringLiteral("Could not open the playlist file:\n")), qPrintable(error));
    QVERIFY(error.size() > QStringLiteral("Could not open the playlist file:\n").size());

    const QString empty = m_dir->filePath("empty.json");
    writeBytes(empty, {});
    QVERIFY(!preparePlaylistFile(empty, &error, nullptr));
    QVERIFY2(error.startsWith(QStringLiteral("Invalid JSON at offset ")), qPrintable(error));
}

void PlaylistFilesTest::cancellation()
{
    const QString path = m_dir->filePath("p.json");
    writeBytes(path, fixtures::withChange({}, {}));
    std::atomic<bool> cancel{true};
    QString error;
    QVERIFY(!readPlaylistFile(path, &error, &cancel));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
    QVERIFY(!preparePlaylistFile(path, &error, &cancel));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
    cancel = false;
    QVERIFY(preparePlaylistFile(path, &error, &cancel));
}

void PlaylistFilesTest::prepareResolvesAgainstThePlaylistFolder()
{
    // The playlist sits in its own folder beside its media; the process runs elsewhere.
    QDir root(m_dir->path());
    QVERIFY(root.mkpath("show/media"));
    QVERIFY(root.mkpath("elsewhere/media"));
    writeBytes(root.filePath("show/media/intro.mov"), "x");
    writeBytes(root.filePath("elsewhere/media/intro.mov"), "x");
    QVERIFY(root.mkpath("show/folder.mp4"));

    QJsonArray items{fixtures::itemJson("1", "media/intro.mov"), fixtures::itemJson("2", "media/missing.mp4"),
                     fixtures::itemJson("3", "folder.mp4"),
                     fixtures::itemJson("4", root.filePath("elsewhere/media/intro.mov"))};
    QJsonObject first = items[0].toObject();
    first.insert("displayName", "");
    items[0] = first;
    QJsonObject doc = fixtures::documentJson();
    doc = fixtures::setAt(doc, {"playlists", "0", "items"}, items).toObject();
    doc = fixtures::setAt(doc, {"playlists", "1", "items"}, QJsonArray()).toObject();
    const QString path = root.filePath("show/show.json");
    writeBytes(path, QJsonDocument(doc).toJson());

    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath("elsewhere")));
    QString error;
    const auto prepared = preparePlaylistFile(QStringLiteral("../show/show.json"), &error, nullptr);
    QDir::setCurrent(previous);
    QVERIFY2(prepared, qPrintable(error));
    QVERIFY(error.isEmpty());
    const auto &resolved = prepared->document.items;
    QCOMPARE(resolved.at(0).filePath, QDir::cleanPath(root.filePath("show/media/intro.mov")));
    QCOMPARE(resolved.at(0).displayName, QStringLiteral("intro.mov"));
    QCOMPARE(resolved.at(1).filePath, QDir::cleanPath(root.filePath("show/media/missing.mp4")));
    QCOMPARE(resolved.at(1).displayName, QStringLiteral("a.mp4"));
    QCOMPARE(resolved.at(3).filePath, root.filePath("elsewhere/media/intro.mov"));
    QCOMPARE(prepared->missingItemIds, QSet<quint64>({2, 3}));
}

void PlaylistFilesTest::prepareKeepsLiveInputs()
{
    QJsonObject camera = fixtures::itemJson("1", "/dev/video7");
    camera.insert("sourceType", "uvc");
    QJsonObject network = fixtures::itemJson("2", "network-video://HOST (Camera 1)");
    network.insert("sourceType", "uvc");
    QJsonObject deck = fixtures::itemJson("3", "decklink://0/1");
    QJsonObject doc = fixtures::documentJson();
    doc = fixtures::setAt(doc, {"playlists", "0", "items"}, QJsonArray{camera, network, deck}).toObject();
    doc = fixtures::setAt(doc, {"playlists", "1", "items"}, QJsonArray()).toObject();
    const QString path = m_dir->filePath("live.json");
    writeBytes(path, QJsonDocument(doc).toJson());
    QString error;
    const auto prepared = preparePlaylistFile(path, &error, nullptr);
    QVERIFY2(prepared, qPrintable(error));
    QCOMPARE(prepared->document.items.at(0).filePath, QStringLiteral("/dev/video7"));
    QCOMPARE(prepared->document.items.at(1).filePath, QStringLiteral("network-video://HOST (Camera 1)"));
    // A pseudo-URL never becomes a file path, even on an item that claims to be a file.
    QCOMPARE(prepared->document.items.at(2).filePath, QStringLiteral("decklink://0/1"));
    QCOMPARE(prepared->missingItemIds, QSet<quint64>({3}));
}

void PlaylistFilesTest::prepareRunsTheModelValidation()
{
    const QString path = m_dir->filePath("bad.json");
    writeBytes(path, fixtures::withChange("playlists/0/items/0/settings/nominalVolumeTenthsDb", -5000));
    QString error;
    QVERIFY(readPlaylistFile(path, &error, nullptr));
    QVERIFY(!preparePlaylistFile(path, &error, nullptr));
    QCOMPARE(error, QStringLiteral("Item ID 1 contains invalid settings."));
}

void PlaylistFilesTest::writeReplacesAtomically()
{
    const QString path = m_dir->filePath("out.json");
    writeBytes(path, "old");
    const PlaylistDocument doc = fixtures::document(3);
    QString error = QStringLiteral("stale");
    QVERIFY(writePlaylistFile(path, doc, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(readBytes(path), writePlaylistDocumentJson(doc));
    const auto back = readPlaylistFile(path, &error, nullptr);
    QVERIFY(back);
    QVERIFY(*back == doc);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"out.json"}));
}

void PlaylistFilesTest::writeRefusesWhatTheReaderWouldRefuse_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("item of a missing playlist") << 0 << "Item ID 2 refers to missing playlist 5.";
    QTest::newRow("end mode without a name") << 1
        << "root.playlists[0].items[0].settings.endMode is not supported.";
    QTest::newRow("path above the string limit") << 2 << "Playlist JSON string exceeds 4096 characters.";
    QTest::newRow("bad macro") << 3 << "Macro ID is invalid or duplicated: x.";
}

void PlaylistFilesTest::writeRefusesWhatTheReaderWouldRefuse()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    PlaylistDocument doc = fixtures::document(2);
    switch (fault) {
    case 0:
        doc.items[1].playlistNumber = 5;
        break;
    case 1:
        doc.items[0].settings.endMode = PlaylistEndMode(9);
        break;
    case 2:
        doc.items[0].filePath = QStringLiteral("/") + QString(4096, 'a');
        break;
    default:
        doc.macros = {MacroDefinition()};
        doc.macros[0].id = QStringLiteral("x");
    }
    const QString path = m_dir->filePath("keep.json");
    writeBytes(path, "previous");
    QString error;
    QVERIFY(!writePlaylistFile(path, doc, &error));
    QCOMPARE(error, message);
    QCOMPARE(readBytes(path), QByteArray("previous"));
}

void PlaylistFilesTest::writeIntoMissingFolderFails()
{
    QString error;
    QVERIFY(!writePlaylistFile(m_dir->filePath("no/such/folder/p.json"), fixtures::document(1), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Could not open the playlist file for writing:\n")), qPrintable(error));
}

void PlaylistFilesTest::documentAtTheLimitsThroughAFile()
{
    const PlaylistDocument doc = fixtures::documentAtTheLimits();
    const QString path = m_dir->filePath("limits.json");
    QString error;
    QVERIFY2(writePlaylistFile(path, doc, &error), qPrintable(error));
    const auto prepared = preparePlaylistFile(path, &error, nullptr);
    QVERIFY2(prepared, qPrintable(error));
    // Live inputs keep their addresses and are never missing; every absent file is.
    qsizetype files = 0;
    for (qsizetype i = 0; i < doc.items.size(); ++i) {
        const PlaylistItemRecord &item = doc.items.at(i);
        QCOMPARE(prepared->document.items.at(i).filePath, item.filePath);
        if (item.sourceType != PlaylistSourceType::Uvc) {
            ++files;
            QVERIFY(prepared->missingItemIds.contains(item.id));
        }
    }
    QCOMPARE(prepared->missingItemIds.size(), files);
    QVERIFY(prepared->document == doc);
}

QTEST_GUILESS_MAIN(PlaylistFilesTest)
#include "tst_playlistfiles.moc"
