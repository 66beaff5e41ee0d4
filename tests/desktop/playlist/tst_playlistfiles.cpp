/*
 * Tests readPlaylistFile, preparePlaylistFile and writePlaylistFile through real files in a
 * temporary folder that is new for each test and data row. Reading yields the stored document,
 * preparing also resolves item paths, runs the model's checks and collects the IDs of missing
 * media, and writing must produce something the reader takes back unchanged. Refusals are checked
 * by exact text or by a fixed first part with the system's reason after it. Tests that change the
 * working directory, start a thread or mount a file system undo that before their checks, because
 * a failed check leaves the function at once.
 */
#include "playlistfixtures.h"

#include "playlist/playlistfiles.h"
#include "playlist/playlistjsonlimits.h"
#include "support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

using namespace kelmar;

namespace {
// QVERIFY and QCOMPARE return from this helper only: a failure marks the test as failed, but the
// calling test runs on. The file is flushed and closed when it goes out of scope, so callers can
// read the path right away.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so a comparison with non-empty content fails for a
// missing file as well.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture document padded with trailing blanks to an exact byte size.
QByteArray documentOfSize(qint64 size)
{
    // JSON allows blanks after the last brace, so the padding changes the size and nothing else.
    // The size asked for must not be below the compact length, or the result comes out longer than
    // asked.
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
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void prepareChecksThePathItStores();
    void leadingByteOrderMarksSurviveTheRoundTrip_data();
    void leadingByteOrderMarksSurviveTheRoundTrip();
    void theLargestDocumentsAreWrittenCompact();
    void aFullDiskGivesTheSystemsReason();

private:
    // Replacing the pointer deletes the previous folder with its contents, so no file carries over
    // from one test or data row to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and again before each data row. A failed check here
// keeps the test function from running.
void PlaylistFilesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes pass and one byte more is refused. An
// empty message stands for a file that must be accepted.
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
    // The old text shows that a successful read clears the error: in the accepted row it has to
    // become empty.
    QString error = QStringLiteral("stale");
    QCOMPARE(bool(readPlaylistFile(path, &error, nullptr)), message.isEmpty());
    QCOMPARE(error, message);
}

void PlaylistFilesTest::missingFileIsReported()
{
    QString error;
    QVERIFY(!readPlaylistFile(m_dir->filePath("none.json"), &error, nullptr));
    QVERIFY2(error.startsWith(QStringLiteral("Could not open the playlist file:\n")), qPrintable(error));
    // The fixed first line alone is not enough; the reason for the failure has to follow it.
    QVERIFY(error.size() > QStringLiteral("Could not open the playlist file:\n").size());

    // An empty file opens without trouble, so it has to fail in the parser instead, and that
    // message must replace the one left in error by the missing file.
    const QString empty = m_dir->filePath("empty.json");
    writeBytes(empty, {});
    QVERIFY(!preparePlaylistFile(empty, &error, nullptr));
    QVERIFY2(error.startsWith(QStringLiteral("Invalid JSON at offset ")), qPrintable(error));
}

void PlaylistFilesTest::cancellation()
{
    const QString path = m_dir->filePath("p.json");
    writeBytes(path, fixtures::withChange({}, {}));
    // The flag is set before the calls start, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    QString error;
    QVERIFY(!readPlaylistFile(path, &error, &cancel));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
    QVERIFY(!preparePlaylistFile(path, &error, &cancel));
    QCOMPARE(error, QStringLiteral("Playlist import was cancelled."));
    // The same file passes once the flag is cleared, which shows that the two refusals came from
    // the flag and not from the content.
    cancel = false;
    QVERIFY(preparePlaylistFile(path, &error, &cancel));
}

void PlaylistFilesTest::prepareResolvesAgainstThePlaylistFolder()
{
    // The playlist sits in its own folder beside its media; the process runs elsewhere.
    QDir root(m_dir->path());
    QVERIFY(root.mkpath("show/media"));
    QVERIFY(root.mkpath("elsewhere/media"));
    // The same relative path exists under both folders, so resolving against the working directory
    // would find a file too. Only the comparison of the resolved path tells the two apart.
    writeBytes(root.filePath("show/media/intro.mov"), "x");
    writeBytes(root.filePath("elsewhere/media/intro.mov"), "x");
    // A folder with the name of a media file: it exists, yet item 3 must still count as missing.
    QVERIFY(root.mkpath("show/folder.mp4"));

    QJsonArray items{fixtures::itemJson("1", "media/intro.mov"), fixtures::itemJson("2", "media/missing.mp4"),
                     fixtures::itemJson("3", "folder.mp4"),
                     fixtures::itemJson("4", root.filePath("elsewhere/media/intro.mov"))};
    // toObject() returns a copy, so the changed object has to be stored back into the array. The
    // empty display name is there to be filled in from the file name.
    QJsonObject first = items[0].toObject();
    first.insert("displayName", "");
    items[0] = first;
    QJsonObject doc = fixtures::documentJson();
    doc = fixtures::setAt(doc, {"playlists", "0", "items"}, items).toObject();
    // The second playlist is emptied so that items of the fixture cannot add to the resolved list
    // or to the missing IDs.
    doc = fixtures::setAt(doc, {"playlists", "1", "items"}, QJsonArray()).toObject();
    const QString path = root.filePath("show/show.json");
    writeBytes(path, QJsonDocument(doc).toJson());

    // The working directory belongs to the whole process. It is restored before the first check of
    // the result, since a failing check would return and leave later tests in a folder that gets
    // deleted.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath("elsewhere")));
    QString error;
    // The playlist path itself is relative to the working directory "elsewhere", while the media
    // paths inside are relative to the folder of the playlist. "media/intro.mov" must therefore
    // end up under show, not under elsewhere.
    const auto prepared = preparePlaylistFile(QStringLiteral("../show/show.json"), &error, nullptr);
    QDir::setCurrent(previous);
    QVERIFY2(prepared, qPrintable(error));
    QVERIFY(error.isEmpty());
    const auto &resolved = prepared->document.items;
    QCOMPARE(resolved.at(0).filePath, QDir::cleanPath(root.filePath("show/media/intro.mov")));
    QCOMPARE(resolved.at(0).displayName, QStringLiteral("intro.mov"));
    QCOMPARE(resolved.at(1).filePath, QDir::cleanPath(root.filePath("show/media/missing.mp4")));
    // A display name that is not empty stays as it is, although the file is called missing.mp4.
    QCOMPARE(resolved.at(1).displayName, QStringLiteral("a.mp4"));
    QCOMPARE(resolved.at(3).filePath, root.filePath("elsewhere/media/intro.mov"));
    // Item 2 has no file and item 3 is a folder. Items 1 and 4 exist, the latter through an
    // absolute path that is kept as given. A missing file is reported here and does not make the
    // preparation fail.
    QCOMPARE(prepared->missingItemIds, QSet<quint64>({2, 3}));
}

void PlaylistFilesTest::prepareKeepsLiveInputs()
{
    QJsonObject camera = fixtures::itemJson("1", "/dev/video7");
    camera.insert("sourceType", "uvc");
    QJsonObject network = fixtures::itemJson("2", "network-video://HOST (Camera 1)");
    network.insert("sourceType", "uvc");
    // This item keeps the source type of the fixture, unlike the two above, which are set to
    // "uvc".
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
    // The two "uvc" items are not looked up on disk, so neither is missing. Item 3 counts as a
    // file, and no file has that address.
    QCOMPARE(prepared->missingItemIds, QSet<quint64>({3}));
}

// Shows where the two functions part: -5000 is a well-formed integer, so reading accepts it, and
// only the model's checks during preparation refuse it. A caller that needs valid settings cannot
// stop at readPlaylistFile.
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
    // The target exists already, so the write has to replace it, and none of the old bytes may
    // remain.
    writeBytes(path, "old");
    const PlaylistDocument doc = fixtures::document(3);
    QString error = QStringLiteral("stale");
    QVERIFY(writePlaylistFile(path, doc, &error));
    QVERIFY(error.isEmpty());
    // The file must hold exactly the bytes of the serializer, with nothing added before or after.
    QCOMPARE(readBytes(path), writePlaylistDocumentJson(doc));
    const auto back = readPlaylistFile(path, &error, nullptr);
    QVERIFY(back);
    QVERIFY(*back == doc);
    // A temporary file left under a plain name would show up here as a second entry.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"out.json"}));
}

// Each fault number selects a case of the switch in the test. The expected texts speak of
// playlists, JSON paths and string limits, so the writer has to refuse the document itself before
// it touches the target.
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
        // The second item, ID 2, now points to a playlist number that the document does not have.
        doc.items[1].playlistNumber = 5;
        break;
    case 1:
        // The cast gives a value without a name in the file format, so what would be written could
        // not be read back.
        doc.items[0].settings.endMode = PlaylistEndMode(9);
        break;
    case 2:
        // The slash and 4096 letters make 4097 characters, one above the limit.
        doc.items[0].filePath = QStringLiteral("/") + QString(4096, 'a');
        break;
    default:
        doc.macros = {MacroDefinition()};
        doc.macros[0].id = QStringLiteral("x");
    }
    const QString path = m_dir->filePath("keep.json");
    // A refused write must leave the earlier file as it was, which the last comparison checks byte
    // by byte.
    writeBytes(path, "previous");
    QString error;
    QVERIFY(!writePlaylistFile(path, doc, &error));
    QCOMPARE(error, message);
    QCOMPARE(readBytes(path), QByteArray("previous"));
}

// The writer does not create the folders on the way to its target; it reports the failed open with
// the system's reason after the first line.
void PlaylistFilesTest::writeIntoMissingFolderFails()
{
    QString error;
    QVERIFY(!writePlaylistFile(m_dir->filePath("no/such/folder/p.json"), fixtures::document(1), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Could not open the playlist file for writing:\n")), qPrintable(error));
}

// A document that fills the limits has to pass the writer, the reader and the preparation alike.
// If one of them counted more strictly than the others, a playlist could be saved and then not
// opened again.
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
    // Each file item was found in the set above, so an equal count means that the set holds
    // nothing else, such as the ID of a live input.
    QCOMPARE(prepared->missingItemIds.size(), files);
    QVERIFY(prepared->document == doc);
}

// Three things that have a path but are no regular file. The link leads to a device that delivers
// bytes without end, so reading up to the end of the file would not finish.
void PlaylistFilesTest::onlyRegularFilesAreRead_data()
{
    using kelmar::test::HostileFile;
    QTest::addColumn<int>("kind");
    QTest::newRow("FIFO") << int(HostileFile::Fifo);
    QTest::newRow("link to /dev/zero") << int(HostileFile::LinkToDevZero);
    QTest::newRow("folder") << int(HostileFile::Folder);
}

void PlaylistFilesTest::onlyRegularFilesAreRead()
{
    QFETCH(int, kind);
    const QString path = m_dir->filePath("hostile.json");
    QString error;
    QVERIFY2(kelmar::test::makeHostileFile(path, kelmar::test::HostileFile(kind), &error), qPrintable(error));
    // A FIFO without a writer blocks an ordinary open for ever: run it where a hang cannot stop the test.
    std::atomic<bool> done{false};
    // A plain bool is enough here, as it is read only after join(). The flag "done" is polled
    // while the thread runs and has to be atomic.
    bool read = true;
    std::thread reader([&] {
        read = readPlaylistFile(path, &error, nullptr).has_value();
        done = true;
    });
    // Waits up to 10 seconds and returns as soon as the reader has finished.
    const bool returned = QTest::qWaitFor([&] { return done.load(); }, 10000);
    if (!returned) {
        // Unblock the reader so the thread can be joined, then fail.
        QFile writer(path);
        // Opening the writing end lets a blocked open of a FIFO go on, and closing it gives the
        // reader the end of the file.
        writer.open(QIODevice::WriteOnly);
        writer.close();
    }
    // The join must come before the checks: a failing check returns, and destroying a thread that
    // was not joined ends the whole program. It also makes "read" and "error" ready to be looked
    // at.
    reader.join();
    QVERIFY2(returned, "the read blocked");
    QVERIFY(!read);
    // For the link the message names the path that was passed in, not the device behind it.
    QCOMPARE(error, QStringLiteral("The playlist file is not a regular file:\n%1").arg(path));
}

void PlaylistFilesTest::prepareChecksThePathItStores()
{
    // dirlink -> elsewhere/sub: "dirlink/../clip.mp4" is elsewhere/clip.mp4 to the file system but
    // show/clip.mp4 once cleaned, and the cleaned path is what the item keeps.
    QDir root(m_dir->path());
    QVERIFY(root.mkpath("show") && root.mkpath("elsewhere/sub"));
    // The clip exists only here. A check of the path as written would follow the link and find it,
    // while the cleaned path show/clip.mp4 has no file.
    writeBytes(root.filePath("elsewhere/clip.mp4"), "x");
    QVERIFY(QFile::link(root.filePath("elsewhere/sub"), root.filePath("show/dirlink")));
    QJsonObject doc = fixtures::documentJson();
    doc = fixtures::setAt(doc, {"playlists", "0", "items"}, QJsonArray{fixtures::itemJson("1", "dirlink/../clip.mp4")})
              .toObject();
    doc = fixtures::setAt(doc, {"playlists", "1", "items"}, QJsonArray()).toObject();
    writeBytes(root.filePath("show/show.json"), QJsonDocument(doc).toJson());
    QString error;
    const auto prepared = preparePlaylistFile(root.filePath("show/show.json"), &error, nullptr);
    QVERIFY2(prepared, qPrintable(error));
    QCOMPARE(prepared->document.items.at(0).filePath, root.filePath("show/clip.mp4"));
    // The item counts as missing because the path that is checked is the one that is stored;
    // otherwise it would pass as present and then fail to open.
    QCOMPARE(prepared->missingItemIds, QSet<quint64>({1}));
}

void PlaylistFilesTest::leadingByteOrderMarksSurviveTheRoundTrip_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field : {"item path", "display name", "playlist name", "macro label"})
        QTest::newRow(field) << QString::fromLatin1(field);
}

// A decoder may take U+FEFF at the start of a text for a byte order mark and drop it, which would
// silently change a name or a path. Each row puts the character into one kind of field, and the
// whole document must come back equal.
void PlaylistFilesTest::leadingByteOrderMarksSurviveTheRoundTrip()
{
    QFETCH(QString, field);
    const QString bom(QChar(0xFEFF));
    PlaylistDocument doc = fixtures::document(2);
    // This row covers two places: the start of the file name in item 1 and the very start of the
    // string in item 2.
    if (field == "item path")
        doc.items[0].filePath = QStringLiteral("/media/") + bom + QStringLiteral("x.mp4");
    if (field == "item path")
        doc.items[1].filePath = bom + QStringLiteral("/media/y.mp4");
    if (field == "display name")
        doc.items[0].displayName = bom + QStringLiteral("Opening");
    if (field == "playlist name")
        doc.playlists[0].name = bom + QStringLiteral("Main");
    if (field == "macro label") {
        MacroDefinition macro;
        macro.name = QStringLiteral("Show");
        MacroStep step;
        step.label = bom + QStringLiteral("Start");
        macro.steps.append(step);
        doc.macros.append(macro);
    }
    const QString path = m_dir->filePath("bom.json");
    QString error;
    QVERIFY2(writePlaylistFile(path, doc, &error), qPrintable(error));
    const auto back = readPlaylistFile(path, &error, nullptr);
    QVERIFY2(back, qPrintable(error));
    QVERIFY(*back == doc);
}

void PlaylistFilesTest::theLargestDocumentsAreWrittenCompact()
{
    // 10,000 items with 240-character paths pass the model's checks but pass the reader's byte
    // limit when indented.
    PlaylistDocument doc = fixtures::document(PlaylistJsonLimits::MaxItems);
    for (PlaylistItemRecord &item : doc.items) {
        // "/media/" has 7 characters and the padded number 233, which makes 240. Padding on the
        // left keeps the ID at the end, so the paths differ from item to item.
        item.filePath = QStringLiteral("/media/") + QString::number(item.id).rightJustified(233, u'x');
        item.displayName = QStringLiteral("A display name of some length for item %1").arg(item.id);
    }
    QJsonDocument indented = QJsonDocument::fromJson(writePlaylistDocumentJson(doc));
    // Guards the premise of the test: if the indented form fitted into the limit, the write below
    // would prove nothing about the compact one.
    QVERIFY(indented.toJson(QJsonDocument::Indented).size() > PlaylistJsonLimits::MaxJsonBytes);
    const QString path = m_dir->filePath("large.json");
    QString error;
    QVERIFY2(writePlaylistFile(path, doc, &error), qPrintable(error));
    QVERIFY(QFileInfo(path).size() <= PlaylistJsonLimits::MaxJsonBytes);
    const auto back = readPlaylistFile(path, &error, nullptr);
    QVERIFY2(back, qPrintable(error));
    QVERIFY(*back == doc);
}

void PlaylistFilesTest::aFullDiskGivesTheSystemsReason()
{
    // Mounting needs root, so an ordinary run skips this test instead of failing it.
    if (::geteuid() != 0)
        QSKIP("A tiny tmpfs needs root; run as root to check the message of a full disk.");
    const QString mountPoint = m_dir->filePath("tiny");
    QVERIFY(QDir().mkpath(mountPoint));
    // The file system holds 16 KiB in all. For 400 items that leaves about 41 bytes each, too
    // little for the document.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=16k") != 0)
        QSKIP("No tmpfs can be mounted here (a container without the right); the full-disk message is unchecked.");
    QString error;
    // The result is kept and checked only after the unmount, so that a failure cannot leave the
    // mount behind inside the temporary folder. MNT_DETACH detaches the mount even if something
    // still uses it.
    const bool written = writePlaylistFile(QDir(mountPoint).filePath("p.json"), fixtures::document(400), &error);
    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    QVERIFY(!written);
    QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
}

// Runs without a GUI, so no display is needed. The class with Q_OBJECT is defined in this source
// file, which is why the moc output is included below.
QTEST_GUILESS_MAIN(PlaylistFilesTest)
#include "tst_playlistfiles.moc"
