/*
 * Checks the reader of add-on packages: which ZIP archives, manifests and licence documents it
 * accepts, and the exact message it gives for each one it refuses. Tests start from a valid
 * AddonPackageLayout, change one thing in the layout, in the ZIP entries or in the finished bytes,
 * and send the result through a chain of helpers that writes it to a file and reads it back as
 * text. The table-driven tests build their rows in a _data slot and compare one message per row.
 * Other tests call the reader directly, to follow payload files that are read a second time from
 * the package and to damage the package between or during reads. The files lie in one temporary
 * folder shared by the whole run, so each test depends on the names it writes there itself.
 */
#include "addon-manager/lib/addonpackage.h"

#include "support/shrinkerprocess.h"
#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;
using kelmar::test::ZipWriter;

namespace {

// The folder is made on first use and removed when the static object is destroyed at program exit,
// so files left by one test are still there for the next.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Reads the archive through a file as the manager would; the error text, or "ok".
QString readBytes(const QByteArray& archive, AddonPackage* out = nullptr)
{
    // Each call overwrites the same file. A package handed out by an earlier call therefore no
    // longer matches the file at this path, and its payload cannot be read again from here.
    const QString path = scratch().filePath(QStringLiteral("package.kelmaraddon"));
    if (!kelmar::test::writeFile(path, archive))
        return QStringLiteral("fixture failed");
    // Reading goes into a local package, so the caller's object changes only after a successful
    // read.
    AddonPackage package;
    QString error;
    if (!readAddonPackage(path, &package, &error))
        return error;
    if (out)
        *out = package;
    return QStringLiteral("ok");
}

QString readZip(const ZipWriter& zip, AddonPackage* out = nullptr) { return readBytes(zip.build(), out); }

QString readLayout(const AddonPackageLayout& layout, AddonPackage* out = nullptr) { return readZip(layout.writer(), out); }

// The indented form writes a space after each colon and each key once, which the row that repeats
// a key relies on when it edits this text.
QByteArray manifestBytes(const AddonPackageLayout& layout) { return QJsonDocument(layout.manifest).toJson(); }

// The layout's archive with the manifest given as raw text.
ZipWriter withManifestText(const AddonPackageLayout& layout, const QByteArray& manifest)
{
    // Raw text is needed for manifests that a QJsonObject cannot hold, such as broken JSON or a
    // key given twice. The other entries stay those of the layout, so a refusal comes from the
    // manifest.
    ZipWriter zip;
    zip.addFile("manifest.json", manifest);
    zip.addFile("README.md", layout.readme);
    for (const auto& file : layout.files)
        zip.addFile(file.first, file.second);
    return zip;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test of its own: it fills the table for the slot of the same name, which then runs once
// per row.
class AddonPackageTest : public QObject {
    Q_OBJECT
private slots:
    // Reads an archive made by an independent program, so that the reader is not only tested
    // against the ZIP writer of these tests. The same tree is then packed again with a symbolic
    // link in it.
    void packageMadeByTheZipTool()
    {
        const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
        if (zipTool.isEmpty())
            QSKIP("the zip tool is not installed (scripts/debian-packages.txt names it)");
        QTemporaryDir tree;
        AddonPackageLayout layout;
        layout.addAgreement("PRIVACY.md", "Privacy\n");
        // NOTICE.txt is added before AAA.txt on purpose: the check further down expects AAA.txt
        // first, which tells path order from the order of adding.
        layout.addFile("licenses/NOTICE.txt", "Third party notice\n");
        layout.addFile("licenses/AAA.txt", "First notice\n");
        layout.setPayload("switcher-addons/data/table.bin", QByteArray(5000, '\x01'));
        QVERIFY(kelmar::test::writeFile(tree.filePath("manifest.json"), manifestBytes(layout)));
        QVERIFY(kelmar::test::writeFile(tree.filePath("README.md"), layout.readme));
        for (const auto& file : layout.files)
            QVERIFY(kelmar::test::writeFile(tree.filePath(QString::fromUtf8(file.first)), file.second));
        const QString archive = scratch().filePath("tool.kelmaraddon");
        QFile::remove(archive);
        QProcess zip;
        // The entry names become relative to the tree, as the package rules want them. With -r the
        // tool also stores entries for the folders themselves, so this covers directory entries
        // too.
        zip.setWorkingDirectory(tree.path());
        zip.start(zipTool, {"-q", "-r", archive, "manifest.json", "README.md", "payload", "licenses"});
        QVERIFY(zip.waitForFinished(30000));
        QCOMPARE(zip.exitCode(), 0);

        AddonPackage package;
        QString error;
        QVERIFY2(readAddonPackage(archive, &package, &error), qPrintable(error));
        QCOMPARE(package.manifest, layout.manifest);
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The package digest covers the whole archive file, not the unpacked contents.
        QCOMPARE(package.sha256, kelmar::test::sha256Of(file.readAll()));
        QCOMPARE(package.readme, layout.readme);
        // Payload paths come without their leading "payload/" and in path order, so
        // "data/table.bin" stands before the library although it was added after it.
        QCOMPARE(package.payload.size(), 2);
        QCOMPARE(package.payload[0].path, QStringLiteral("switcher-addons/data/table.bin"));
        QCOMPARE(package.payload[1].path, QStringLiteral("switcher-addons/kelmar-atem-addon.so"));
        QCOMPARE(package.payload[1].sha256, kelmar::test::sha256Of("library 1.0.0\n"));
        // Agreements in declaration order; the rest of the licences in path order.
        QCOMPARE(package.agreements.size(), 2);
        QCOMPARE(package.agreements[0].path, QStringLiteral("licenses/EULA.txt"));
        QCOMPARE(package.agreements[1].path, QStringLiteral("licenses/PRIVACY.md"));
        // Four documents lie under licenses/. The two that the manifest declares as agreements are
        // not listed a second time here, which leaves two.
        QCOMPARE(package.licenses.size(), 2);
        QCOMPARE(package.licenses[0].path, QStringLiteral("licenses/AAA.txt"));
        QCOMPARE(package.licenses[1].path, QStringLiteral("licenses/NOTICE.txt"));

        // A symbolic link stored as such is refused.
        QVERIFY(QFile::link("README.md", tree.filePath("payload/switcher-addons/link")));
        // The zip tool adds to an archive that already exists, so the old one has to go for the
        // second package to be made afresh.
        QFile::remove(archive);
        // With --symlinks the tool stores the link itself, marked as a link in the entry's
        // attributes; without it, it would try to store what the link points to.
        zip.start(zipTool, {"-q", "-r", "--symlinks", archive, "manifest.json", "README.md", "payload", "licenses"});
        QVERIFY(zip.waitForFinished(30000));
        QCOMPARE(zip.exitCode(), 0);
        QVERIFY(!readAddonPackage(archive, &package, &error));
        QCOMPARE(error, QStringLiteral("Unsupported or unsafe ZIP entry."));
    }

    // Each row is a whole archive with the message it must give. The rows change one property of a
    // valid package, so the message shows which rule refused it; a row that broke two rules would
    // depend on the order of the reader's checks.
    void containerRules_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("message");
        const AddonPackageLayout layout;

        // These names climb out of the folder or mean something special on Windows: a backslash, a
        // drive colon, a trailing dot, and the device names AUX and CON, which are reserved in
        // either case and with an extension as well.
        for (const char* name : {"../evil", "payload\\x", "c:x", "licenses/aux.txt", "payload/x.", "licenses/Con"}) {
            ZipWriter zip = layout.writer();
            zip.addFile(name, "x");
            QTest::newRow(name) << zip.build() << QStringLiteral("Unsafe ZIP path: %1").arg(QString::fromUtf8(name));
        }
        {
            ZipWriter zip = layout.writer();
            // The byte 0xFF never occurs in valid UTF-8, so the name cannot be decoded, and the
            // message does not quote it.
            zip.addFile("licenses/\xff.txt", "x");
            QTest::newRow("bad utf-8 name") << zip.build() << "Invalid UTF-8 ZIP path.";
        }
        {
            ZipWriter zip = layout.writer();
            // The layout already has a README.md. Names that differ only in case count as one,
            // because they would overwrite each other on a file system that ignores case.
            zip.addFile("readme.md", "second");
            QTest::newRow("README.md and readme.md") << zip.build() << "Duplicate ZIP path: readme.md";
        }
        {
            ZipWriter zip = layout.writer();
            // A file "a" and a directory "A" collide although one name ends in a slash and the
            // other does not, so both case and trailing slash are set aside in the comparison.
            zip.addFile("licenses/a", "x");
            zip.addDirectory("licenses/A");
            QTest::newRow("file and directory of one name") << zip.build() << "Duplicate ZIP path: licenses/A/";
        }
        {
            ZipWriter zip = layout.writer();
            // Other entries lie below payload/, so the name would have to be a file and a folder
            // at once.
            zip.addFile("payload", "x");
            QTest::newRow("file payload") << zip.build() << "ZIP file and directory collide.";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addDirectory("payload/");
            zip.addDirectory("payload/switcher-addons");
            zip.addDirectory("licenses");
            QTest::newRow("allowed directories") << zip.build() << "ok";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addDirectory("other");
            QTest::newRow("unexpected directory") << zip.build() << "Unexpected package directory: other";
        }
        {
            ZipWriter zip = layout.writer();
            // The message shows the path in lower case: the case of the directory is not what gets
            // it refused, but that it belongs to another add-on than the one in the manifest.
            zip.addDirectory("Payload/Audio-Addons");
            QTest::newRow("other add-on's directory") << zip.build() << "Unexpected package directory: payload/audio-addons";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addFile("payload/audio-addons/x", "x");
            QTest::newRow("other add-on's file") << zip.build() << "Unexpected package file: payload/audio-addons/x";
        }
        {
            ZipWriter zip = layout.writer();
            // Only the size written in the headers changes; the data stays one byte. The entry
            // must be refused for what it declares, before room is made for that much output.
            zip.addFile("licenses/big.txt", "x").declaredSize = quint32(kMaxEntryBytes + 1);
            QTest::newRow("entry past 400 MiB") << zip.build() << "Unsupported or unsafe ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            // A real 2 MiB entry, then one within the entry limit that takes the sum past it.
            zip.addFile("licenses/a.txt", QByteArray(2 << 20, '\0'));
            // The sum is 2 MiB plus 400 MiB less 1 MiB, which makes 401 MiB, while each of the two
            // entries alone stays below the limit.
            zip.addFile("licenses/b.txt", "x").declaredSize = quint32(kMaxEntryBytes - (1 << 20));
            QTest::newRow("sum past 400 MiB") << zip.build() << "Unsupported or unsafe ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addFile("licenses/a.txt", "x").declaredCompressedSize = quint32(kMaxPackageBytes + 1);
            QTest::newRow("compressed past 300 MiB") << zip.build() << "Unsupported or unsafe ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            // Bit 0 of a ZIP entry's flags marks it as encrypted.
            zip.addFile("licenses/a.txt", "x").flags = 1;
            QTest::newRow("encrypted") << zip.build() << "Unsupported or unsafe ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            // The upper 16 bits of the external attributes hold the Unix file mode. In octal,
            // 0120000 is the type of a symbolic link and 0777 its permissions.
            zip.addFile("licenses/a.txt", "x").externalAttributes = 0120777u << 16;
            QTest::newRow("symbolic link") << zip.build() << "Unsupported or unsafe ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            // The stream holds 4000 bytes but 3999 are declared. Inflating has to fail at the
            // extra byte instead of writing past the output or cutting the data short without a
            // word.
            zip.addFile("licenses/a.txt", QByteArray(4000, 'a')).declaredSize = 3999;
            QTest::newRow("deflate longer than declared") << zip.build() << "Could not decompress ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addFile("licenses/a.txt", QByteArray(4000, 'a')).declaredSize = 4001;
            QTest::newRow("deflate shorter than declared") << zip.build() << "Could not decompress ZIP entry.";
        }
        {
            // Past the first of the pieces the reader inflates in.
            ZipWriter zip = layout.writer();
            // The entry declares 3145727 bytes and holds one more. Since pieces are at most 1 MiB,
            // the surplus byte shows up no earlier than the third piece, after earlier ones came
            // out right.
            zip.addFile("payload/switcher-addons/big.bin", QByteArray(3 << 20, 'b')).declaredSize = (3 << 20) - 1;
            QTest::newRow("deflate longer than declared, in pieces")
                << zip.build() << "Could not decompress ZIP entry.";
        }
        {
            // The compressed size declared runs on past the end of the deflate stream (into the next
            // entry's header): not all of it is used. Raw deflate is zlib's stream without its 2-byte
            // header and 4-byte check, after qCompress's 4-byte length.
            const QByteArray data(4000, 'a');
            ZipWriter zip = layout.writer();
            // Taking 10 off gives the length of the entry's stream only as long as ZipWriter
            // deflates as qCompress does at its default level. The 8 on top are the bytes that
            // must be noticed as unused.
            zip.addFile("licenses/a.txt", data).declaredCompressedSize = quint32(qCompress(data).size() - 10 + 8);
            zip.addFile("licenses/b.txt", "b");
            QTest::newRow("bytes after the deflate stream") << zip.build() << "Could not decompress ZIP entry.";
        }
        {
            ZipWriter zip = layout.writer();
            // The entry is stored without compression, so its two sizes must be equal; here they
            // are 3 and 2.
            zip.addFile("licenses/a.txt", "abc", false).declaredSize = 2;
            QTest::newRow("stored sizes differ") << zip.build() << "ZIP entry checksum or size mismatch.";
        }
        {
            ZipWriter zip = layout.writer();
            zip.addDirectory("licenses").declaredSize = 1;
            QTest::newRow("directory with a size") << zip.build() << "ZIP entry checksum or size mismatch.";
        }
        {
            ZipWriter zip = layout.writer();
            ZipWriter descriptors;
            zip = ZipWriter();
            // The entries are added by hand because the descriptor is set on each one. It puts
            // checksum and sizes after the data, so the reader cannot count on the local header
            // for them. README.md is stored and the others are deflated, which covers both
            // methods.
            zip.addFile("manifest.json", manifestBytes(layout)).dataDescriptor = true;
            zip.addFile("README.md", layout.readme, false).dataDescriptor = true;
            for (const auto& file : layout.files)
                zip.addFile(file.first, file.second).dataDescriptor = true;
            QTest::newRow("data descriptors") << zip.build() << "ok";
        }
        {
            ZipWriter zip = layout.writer();
            // The comment length is a 16-bit field, so 65535 is its largest value. The 22-byte end
            // record then starts 65557 bytes before the end of the file, and the search for it
            // must reach back that far.
            zip.comment = QByteArray(65535, 'c');
            QTest::newRow("longest comment") << zip.build() << "ok";
            // With four bytes appended, the comment length no longer leads exactly to the end of
            // the file.
            QTest::newRow("bytes after the end record") << zip.build() + "tail" << "Unsupported ZIP structure.";
        }
        {
            ZipWriter zip = layout.writer();
            // The layout has four entries: manifest, README, library and agreement. Declaring
            // three leaves one directory record over.
            zip.declaredEntryCount = 3;
            QTest::newRow("fewer entries declared") << zip.build() << "Unexpected ZIP directory data.";
        }
        {
            QByteArray archive = layout.writer().build();
            // A central entry's CRC no longer matches its data.
            const qsizetype central = archive.indexOf(QByteArray("PK\x01\x02", 4));
            // The CRC-32 field starts at byte 16 of a central directory record. The exclusive-or
            // with a non-zero value changes the byte whatever it was, so the row does not depend
            // on the contents.
            archive[central + 16] = char(archive[central + 16] ^ 0x55);
            QTest::newRow("wrong checksum") << archive << "ZIP entry checksum or size mismatch.";
        }
        {
            QByteArray archive = layout.writer().build();
            const qsizetype local = archive.indexOf(QByteArray("PK\x03\x04", 4));
            // The fixed part of a local header is 30 bytes long, so this is the first letter of
            // the entry's name. The central directory keeps the old name, and the two must agree.
            archive[local + 30] = 'M';
            QTest::newRow("local name differs") << archive << "Invalid local ZIP entry.";
        }
        // An end record without a comment takes 22 bytes, so 21 can never hold an archive.
        QTest::newRow("too short") << QByteArray(21, '\0') << "The ZIP is incomplete.";
    }
    void containerRules()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, message);
        QCOMPARE(readBytes(archive), message);
    }

    // Cuts an archive at the places where the end record starts to matter: around its 22-byte
    // minimum length, in the middle of the data, and just before, at and inside the end record.
    // Either message will do, as which one comes depends on how much is left.
    void cutArchives()
    {
        AddonPackageLayout layout;
        layout.addFile("licenses/NOTICE.txt", QByteArray(2000, 'n'));
        const QByteArray archive = layout.writer().build();
        const QStringList expected = {"The ZIP is incomplete.", "Unsupported ZIP structure."};
        for (qsizetype cut : {qsizetype(0), qsizetype(21), qsizetype(22), qsizetype(100), archive.size() / 2,
                              archive.size() - 23, archive.size() - 22, archive.size() - 1}) {
            const QString error = readBytes(archive.left(cut));
            QVERIFY2(expected.contains(error), qPrintable(QString("cut at %1: %2").arg(cut).arg(error)));
        }
        // The end record moved in front of the real data: its directory no longer lines up.
        QByteArray shifted = archive;
        // The end record is still whole and at the end of the file, but the offsets counted from
        // the start are now wrong by four bytes.
        shifted.insert(0, "junk");
        QCOMPARE(readBytes(shifted), QStringLiteral("Unsupported ZIP structure."));
    }

    // Payload files are not held: each is read again from the package when it is installed, and
    // only while the package still holds what was checked.
    void payloadIsReadAgainFromThePackage()
    {
        QByteArray noise(5 << 20, Qt::Uninitialized);
        // Random bytes hardly compress, so this payload is large in the archive as well. The fixed
        // seed gives the same bytes in each run, and 5 MiB divides by 4, so the uninitialized
        // buffer is filled completely.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        // The 18-byte line repeated 200000 times makes 3600000 bytes, over three pieces of 1 MiB,
        // from a short compressed stream.
        const QByteArray text = QByteArray("a line of a table\n").repeated(200000); // several pieces inflated
        AddonPackageLayout layout;
        layout.setPayload("switcher-addons/media.bin", noise);
        layout.setPayload("switcher-addons/table.txt", text);
        layout.setPayload("switcher-addons/empty", QByteArray());
        const QString path = scratch().filePath("payload.kelmaraddon");
        QVERIFY(layout.write(path));
        AddonPackage package;
        QString error;
        QVERIFY2(readAddonPackage(path, &package, &error), qPrintable(error));
        QCOMPARE(package.payload.size(), 4);
        const QMap<QString, QByteArray> expected{{"switcher-addons/media.bin", noise},
                                                 {"switcher-addons/table.txt", text},
                                                 {"switcher-addons/empty", QByteArray()},
                                                 {"switcher-addons/kelmar-atem-addon.so", "library 1.0.0\n"}};
        QTemporaryDir installed;
        for (const AddonPackageFile& file : std::as_const(package.payload)) {
            // The entry carries path and digest but no bytes, so a large package does not have to
            // fit in memory.
            QVERIFY(file.contents.isEmpty());
            QCOMPARE(file.sha256, kelmar::test::sha256Of(expected.value(file.path)));
            QByteArray streamed;
            // The largest piece handed over shows that the data really comes in parts and not as
            // one block.
            qint64 largestPiece = 0;
            QVERIFY(readAddonPackageFile(path, file, [&](const char* bytes, qint64 length) {
                largestPiece = std::max(largestPiece, length);
                streamed.append(bytes, qsizetype(length));
                return true;
            }, &error));
            QCOMPARE(streamed, expected.value(file.path));
            QVERIFY(largestPiece <= (1 << 20));
            // The target folder starts out empty, so writing has to create the "switcher-addons"
            // folder too.
            const QString destination = installed.filePath(file.path);
            QVERIFY2(writeAddonPackageFile(path, file, destination, &error), qPrintable(error));
            QFile written(destination);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), expected.value(file.path));
        }

        // The same layout with other media: what was checked is gone, and nothing is written.
        noise[12345] = char(noise[12345] ^ 1);
        // A single bit differs and the size is the same, so a comparison of sizes would not notice
        // it. The package object still holds the digest of the old media.
        layout.setPayload("switcher-addons/media.bin", noise);
        QVERIFY(layout.write(path));
        const QString destination = installed.filePath("changed.bin");
        const auto isMedia = [](const AddonPackageFile& f) { return f.path.endsWith(QLatin1String("media.bin")); };
        const auto media = std::find_if(package.payload.cbegin(), package.payload.cend(), isMedia);
        QVERIFY(!writeAddonPackageFile(path, *media, destination, &error));
        QCOMPARE(error, QStringLiteral("The add-on package changed since it was checked: switcher-addons/media.bin"));
        QVERIFY(!QFile::exists(destination));
        // The destination is never reached here: a package that has disappeared gives the
        // container's message, not the one about a change.
        QVERIFY(!writeAddonPackageFile(scratch().filePath("gone.kelmaraddon"), *media, destination, &error));
        QCOMPARE(error, QStringLiteral("The add-on package is missing or too large."));
    }

    // A second process cuts the package to 1 MiB and gives it its size back (zero-filled), over and
    // over, while it is read: every read fails with a message and the reader lives on; once the
    // package is whole again it reads.
    void aPackageCutWhileReadIsRefused()
    {
        // At 48 MiB of data that does not compress, the media file makes up nearly all of the
        // package, so a cut at 1 MiB goes through it and a read takes long enough to overlap with
        // cuts.
        QByteArray noise(48 << 20, Qt::Uninitialized);
        QRandomGenerator(9).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        AddonPackageLayout layout;
        layout.setPayload("switcher-addons/media.bin", noise);
        const QString path = scratch().filePath("cut.kelmaraddon");
        QVERIFY(layout.write(path));
        AddonPackage package;
        QString error;
        QVERIFY(readAddonPackage(path, &package, &error));
        // The payload is in path order, and "media.bin" sorts after "kelmar-atem-addon.so". The
        // copy keeps the digest of the whole package for the reads below.
        const AddonPackageFile media = package.payload.last();
        QCOMPARE(media.path, QStringLiteral("switcher-addons/media.bin"));
        const qint64 size = QFileInfo(path).size();

        kelmar::test::ShrinkerProcess shrinker;
        QVERIFY(shrinker.start({{path, 1 << 20, size}}));
        // Once the first cut is made, the file is either 1 MiB long or zeros beyond that point.
        // The end record is gone in both states, so the reads fail whatever the timing.
        for (int i = 0; i < 4; ++i) {
            // Cleared in each round, so that a message left from the round before cannot pass for
            // a new one.
            error.clear();
            AddonPackage during;
            QVERIFY(!readAddonPackage(path, &during, &error));
            QVERIFY(!error.isEmpty());
            QVERIFY(during.manifest.isEmpty()); // untouched
            QVERIFY(!readAddonPackageFile(path, media, [](const char*, qint64) { return true; }, &error));
        }
        // Had the second process ended early, the loop would have read a file that nobody was
        // changing.
        QVERIFY(shrinker.isRunning());
        // It has to stop before the package is written again, or it would cut the new one as well.
        QVERIFY(shrinker.stop());
        QVERIFY(layout.write(path));
        QVERIFY2(readAddonPackage(path, &package, &error), qPrintable(error));
    }

    void entryCountLimit()
    {
        AddonPackageLayout layout;
        ZipWriter zip = layout.writer();
        // The layout brings four entries, so counting from 4 fills the archive to exactly the
        // limit. Three of them are not payload (manifest, README and agreement), which gives the
        // count checked below.
        for (int i = 4; i < kMaxPackageEntries; ++i)
            zip.addFile(QByteArray("payload/switcher-addons/f") + QByteArray::number(i), "", false);
        AddonPackage package;
        QCOMPARE(readZip(zip, &package), QStringLiteral("ok"));
        QCOMPARE(package.payload.size(), kMaxPackageEntries - 3);
        zip.addFile("payload/switcher-addons/one-more", "", false);
        QCOMPARE(readZip(zip), QStringLiteral("Unsupported ZIP structure."));
    }

    void packageFileSizeLimit()
    {
        const QString path = scratch().filePath("huge.kelmaraddon");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing an empty file writes no data, so on common file systems the test does not need
        // that much disk space.
        QVERIFY(file.resize(kMaxPackageBytes + 1));
        file.close();
        AddonPackage package;
        QString error;
        QVERIFY(!readAddonPackage(path, &package, &error));
        QCOMPARE(error, QStringLiteral("The add-on package is missing or too large."));
        QVERIFY(!readAddonPackage(scratch().filePath("missing"), &package, &error));
        QCOMPARE(error, QStringLiteral("The add-on package is missing or too large."));
        // The file at this path is too large as well, yet the message is about the destination:
        // the null pointer is checked before the file.
        QVERIFY(!readAddonPackage(path, nullptr, &error));
        QCOMPARE(error, QStringLiteral("No package destination."));
    }

    void manifestRules_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("message");
        const AddonPackageLayout layout;
        const QByteArray valid = manifestBytes(layout);
        // Works on a copy of the manifest, so changes do not add up from row to row.
        const auto variant = [&](const std::function<void(QJsonObject&)>& change) {
            QJsonObject manifest = layout.manifest;
            change(manifest);
            return QJsonDocument(manifest).toJson();
        };
        QTest::newRow("valid") << valid << "ok";
        QTest::newRow("not JSON") << QByteArray("{") << "Invalid manifest.json.";
        QTest::newRow("array") << QByteArray("[]") << "Invalid manifest.json.";
        QByteArray repeated = valid;
        repeated.replace("\"id\":", "\"id\": \"kelmar-atem-addon\", \"\\u0069d\":");
        QTest::newRow("key repeated through an escape") << repeated << "Invalid manifest.json.";
        QTest::newRow("extra member") << variant([](QJsonObject& m) { m["extra"] = 1; }) << "Unsupported add-on manifest.";
        QTest::newRow("format as text") << variant([](QJsonObject& m) { m["formatVersion"] = "2"; })
                                        << "Unsupported add-on manifest.";
        QTest::newRow("format 3") << variant([](QJsonObject& m) { m["formatVersion"] = 3; }) << "Unsupported add-on manifest.";
        // Only the number changes, and the layout's agreements remain. Format 1 knows no such
        // member, and unknown members are refused, not ignored.
        QTest::newRow("format 1 with agreements") << variant([](QJsonObject& m) { m["formatVersion"] = 1; })
                                                  << "Unsupported add-on manifest.";
        QTest::newRow("unknown id") << variant([](QJsonObject& m) { m["id"] = "kelmar-other-addon"; })
                                    << "Unsupported add-on manifest.";
        QTest::newRow("wrong contract") << variant([](QJsonObject& m) { m["contract"] = "vst-protocol-v2"; })
                                        << "Unsupported add-on manifest.";
        QTest::newRow("version with v") << variant([](QJsonObject& m) { m["version"] = "v1.0.0"; })
                                        << "Unsupported add-on manifest.";
        QTest::newRow("runtime status 1") << variant([](QJsonObject& m) { m["runtimeStatus"] = 1; }) << "ok";
        QTest::newRow("runtime status 2") << variant([](QJsonObject& m) { m["runtimeStatus"] = 2; })
                                          << "Unsupported add-on manifest.";
        // A missing member breaks the shape of a format 2 manifest, while the empty list in the
        // next row has the right shape and fails later, when the agreements are counted.
        QTest::newRow("no agreements in format 2") << variant([](QJsonObject& m) { m.remove("agreements"); })
                                                   << "Unsupported add-on manifest.";
        QTest::newRow("empty agreements") << variant([](QJsonObject& m) { m["agreements"] = QJsonArray(); })
                                          << "The package needs an agreement document.";
    }
    void manifestRules()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, message);
        QCOMPARE(readZip(withManifestText(AddonPackageLayout(), manifest)), message);
    }

    void runtimeStatusOnTheVst3AddonIsRefused()
    {
        AddonPackageLayout layout(QStringLiteral("kelmar-vst3-addon"));
        // Reading the package unchanged first shows that the refusal below comes from the added
        // member, which the ATEM add-on may have.
        QCOMPARE(readLayout(layout), QStringLiteral("ok"));
        layout.manifest["runtimeStatus"] = 1;
        QCOMPARE(readLayout(layout), QStringLiteral("Unsupported add-on manifest."));
    }

    // Rows carry a number instead of an archive; the test slot turns it into a change in its
    // switch. A new row needs a case of the same number there.
    void agreementRules_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("seventeen declarations") << 0 << "The package needs an agreement document.";
        QTest::newRow("sixteen declarations") << 1 << "ok";
        QTest::newRow("upper-case digest") << 2 << "Invalid agreement declaration.";
        QTest::newRow("outside licenses") << 3 << "Invalid agreement declaration.";
        QTest::newRow("declared twice in other case") << 4 << "Invalid agreement declaration.";
        QTest::newRow("third member") << 5 << "Invalid agreement declaration.";
        QTest::newRow("document changed") << 6 << "An agreement document is missing or changed: licenses/EULA.txt";
        QTest::newRow("document missing") << 7 << "An agreement document is missing or changed: licenses/GONE.txt";
        QTest::newRow("rtf licence in format 2") << 8 << "License documents must be UTF-8 text: licenses/LICENSE.rtf";
        QTest::newRow("rtf licence in format 1") << 9 << "ok";
        QTest::newRow("binary licence in format 2") << 10 << "License documents must be UTF-8 text: licenses/bin.txt";
        QTest::newRow("empty licence in format 2") << 11 << "License documents must be UTF-8 text: licenses/empty.md";
        QTest::newRow("no install path") << 12 << "The add-on executable is missing.";
        QTest::newRow("no README") << 13 << "The package needs a manifest and README.";
    }
    void agreementRules()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        AddonPackageLayout layout;
        QJsonArray agreements = layout.manifest["agreements"].toArray();
        // Qt's JSON types are values, so the changed object has to go back into the array and the
        // array back into the manifest. Leaving out either step would change a copy and leave the
        // package valid.
        auto setFirst = [&](const char* key, const QJsonValue& value) {
            QJsonObject first = agreements[0].toObject();
            first[key] = value;
            agreements[0] = first;
            layout.manifest["agreements"] = agreements;
        };
        switch (kind) {
        case 0:
        case 1:
            // The layout already declares EULA.txt. Adding 16 documents gives 17 declarations, and
            // adding 15 gives 16, the most that are allowed.
            for (int i = 1; i < (kind == 0 ? 17 : 16); ++i)
                layout.addAgreement("A" + QByteArray::number(i) + ".txt", "text " + QByteArray::number(i));
            break;
        // The digest still has the right value, so this shows that the spelling itself must be
        // lower case.
        case 2: setFirst("sha256", agreements[0].toObject()["sha256"].toString().toUpper()); break;
        case 3: setFirst("path", "payload/switcher-addons/kelmar-atem-addon.so"); break;
        case 4:
            // The second path differs only in case and carries the right digest, so nothing but
            // the repetition can be at fault.
            agreements.append(QJsonObject{{"path", "licenses/eula.TXT"}, {"sha256", agreements[0].toObject()["sha256"]}});
            layout.manifest["agreements"] = agreements;
            break;
        case 5: setFirst("title", "EULA"); break;
        // Here files[0] is the library and files[1] the agreement. The text changes while the
        // manifest keeps the digest of the old one.
        case 6: layout.files[1].second = "Other terms\n"; break;
        case 7: setFirst("path", "licenses/GONE.txt"); break;
        case 8: layout.addFile("licenses/LICENSE.rtf", "{\\rtf1}"); break;
        case 9:
            // Format 1 does not allow agreements, so the member must go along with the number. Its
            // licence documents need not be text: these two bytes are a NUL and one that UTF-8
            // never uses.
            layout.manifest["formatVersion"] = 1;
            layout.manifest.remove("agreements");
            layout.addFile("licenses/LICENSE.rtf", QByteArray("\0\xff", 2));
            break;
        // A NUL byte is valid UTF-8, but it does not count as text here.
        case 10: layout.addFile("licenses/bin.txt", QByteArray("a\0b", 3)); break;
        case 11: layout.addFile("licenses/empty.md", ""); break;
        case 12:
            layout.files[0].first = "payload/switcher-addons/other.so";
            break;
        // This archive is built without the layout's writer so that README.md can be left out. It
        // is checked here and the slot returns, because the common check at the end would read the
        // layout with its README.
        case 13: {
            ZipWriter zip;
            zip.addFile("manifest.json", manifestBytes(layout));
            for (const auto& file : layout.files)
                zip.addFile(file.first, file.second);
            QCOMPARE(readZip(zip), message);
            return;
        }
        }
        QCOMPARE(readLayout(layout), message);
    }

    void helpers()
    {
        QVERIFY(jsonHasUniqueKeys(""));
        // Keys must be unique within one object: the inner "a" does not clash with the outer one,
        // and equal strings in an array are not keys.
        QVERIFY(jsonHasUniqueKeys("{\"a\": {\"a\": 1}, \"b\": [\"a\", \"a\"]}"));
        QVERIFY(!jsonHasUniqueKeys("{\"a\": 1, \"a\" : 2}"));
        // Both keys decode to the letter a and a quotation mark, once escaped by a backslash and
        // once by its number.
        QVERIFY(!jsonHasUniqueKeys("{\"a\\\"\": 1, \"a\\u0022\": 2}"));
        // An open string or unbalanced braces count as a failure too, so a true result is not
        // given for text that breaks off.
        QVERIFY(!jsonHasUniqueKeys("{\"a"));
        QVERIFY(!jsonHasUniqueKeys("}"));
        QVERIFY(!jsonHasUniqueKeys("{"));

        QVERIFY(isValidUtf8Text("caf\xc3\xa9"));
        QVERIFY(!isValidUtf8Text("\xc0\xaf")); // overlong "/"
        // The limit is inclusive: exactly kMaxLicenseBytes pass and one more does not, although
        // all of it is plain ASCII.
        QVERIFY(!isValidUtf8Text(QByteArray(kMaxLicenseBytes + 1, 'a')));
        QVERIFY(isValidUtf8Text(QByteArray(kMaxLicenseBytes, 'a')));

        QByteArray out;
        // The first byte, the letter n, is 0x6E. Its low three bits are 110, which means block
        // type 3, a type that deflate reserves as invalid.
        QVERIFY(!inflateRawDeflate("not deflate", 4, &out));
        // A negative size is refused before it can be used as a length.
        QVERIFY(!inflateRawDeflate(QByteArray(), -1, &out));
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(AddonPackageTest)
#include "tst_addonpackage.moc"
