/*
 * Reads an add-on package, a ZIP archive whose structure is checked here field by field, and later
 * copies single files out of it. readPackage gets its bytes through Source, from a file or from
 * memory; it walks the central directory, streams the entries through size and CRC checks and then
 * judges manifest, paths and agreements. For payload files it keeps a digest and a location
 * instead of the bytes. readAddonPackageFile returns to that location and checks the data again,
 * and writeAddonPackageFile puts it in place once those checks have passed.
 */
#include "addon-manager/lib/addonpackage.h"

#include "addon-manager/lib/addonrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelmar::addons {
namespace {

// ZIP stores numbers with the low byte first, so 0x06054b50 appears in the file as the bytes 50 4b
// 05 06, which begin with the letters "PK".
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
// The end record has 22 fixed bytes and a comment whose 16-bit length allows up to 65535 more. Its
// start therefore lies within the last 65557 bytes, and the search need not go further back.
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kEndSearchBytes = 22 + 65535;

// Reads little-endian numbers: the bytes 50 4b give 0x4b50. The casts to uchar keep a byte of 0x80
// or more from being sign-extended into the upper bits. The caller makes sure that 2 or 4 bytes
// are there.
quint16 u16(const char* p) { return quint16(uchar(p[0]) | (uchar(p[1]) << 8)); }
quint32 u32(const char* p) { return quint32(u16(p)) | (quint32(u16(p + 2)) << 16); }

// Decodes strict UTF-8: malformed and overlong sequences fail the round trip.
bool decodeUtf8(const QByteArray& bytes, QString* text)
{
    // Stateless makes a sequence cut off at the end an error instead of something to be completed
    // by a later call. The output is assigned on success alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded.toUtf8() != bytes)
        return false;
    *text = decoded;
    return true;
}

bool fail(QString* error, const QString& text) { return setErrorText(error, text); }

// Expects a case-folded path, as readPackage collects them, and so folds the add-on's folder as
// well. The slash added to the prefix matters: without it "payload/abcd" would pass as lying
// inside "payload/abc".
bool isAllowedDirectory(const QString& folded, const QString& addonFolder)
{
    const QString payload = QStringLiteral("payload");
    const QString addonRoot = payload + u'/' + addonFolder.toCaseFolded();
    const QString licenses = QStringLiteral("licenses");
    return folded == payload || folded == addonRoot || folded.startsWith(addonRoot + u'/') || folded == licenses
        || folded.startsWith(licenses + u'/');
}

bool manifestFollowsSchema(const QJsonObject& manifest)
{
    const QJsonValue formatValue = manifest.value(QStringLiteral("formatVersion"));
    if (!formatValue.isDouble())
        return false;
    // JSON numbers are doubles, so the comparison is exact and 1.5 is refused.
    const double format = formatValue.toDouble();
    if (format != 1.0 && format != 2.0)
        return false;
    const QString id = manifest.value(QStringLiteral("id")).toString();
    const QJsonValue idValue = manifest.value(QStringLiteral("id"));
    if (!idValue.isString() || !knownAddonIds().contains(id))
        return false;
    const QJsonValue version = manifest.value(QStringLiteral("version"));
    if (!version.isString() || !isPlainVersion(version.toString()))
        return false;
    const QJsonValue contract = manifest.value(QStringLiteral("contract"));
    if (!contract.isString() || contract.toString() != addonContractTag(id))
        return false;
    // Counts the members the manifest may have: four basic ones, one more for agreements in format
    // 2, one more for runtimeStatus. A format 2 manifest with a status needs exactly 6, so an
    // unknown member is refused by the final size comparison without being looked up by name.
    qsizetype expected = 4;
    const bool hasAgreements = manifest.contains(QStringLiteral("agreements"));
    if (format == 2.0) {
        if (!hasAgreements || !manifest.value(QStringLiteral("agreements")).isArray())
            return false;
        ++expected;
    } else if (hasAgreements) {
        return false;
    }
    if (manifest.contains(QStringLiteral("runtimeStatus"))) {
        const QJsonValue status = manifest.value(QStringLiteral("runtimeStatus"));
        if (!status.isDouble() || status.toDouble() != 1.0 || id == QLatin1String("kelmar-vst3-addon"))
            return false;
        ++expected;
    }
    return manifest.size() == expected;
}

bool hasTextSuffix(const QString& path)
{
    return path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".md"), Qt::CaseInsensitive);
}

} // namespace

// Inflates in a single call into a buffer of exactly the expected size. A longer stream does not
// reach Z_STREAM_END, a shorter one fails the total_out comparison, and unused input shows up in
// avail_in. After a failure the buffer may hold partial data.
bool inflateRawDeflate(const QByteArray& compressed, qint64 expectedSize, QByteArray* output)
{
    if (!output || expectedSize < 0 || expectedSize > kMaxEntryBytes)
        return false;
    output->resize(qsizetype(expectedSize));
    z_stream stream{};
    // Negative window bits select raw deflate data without zlib's header and checksum, which is
    // how ZIP stores it; 15 allows the full 32 KiB window.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    // A zero-sized buffer still needs a valid pointer for zlib.
    Bytef spare = 0;
    stream.next_out = expectedSize > 0 ? reinterpret_cast<Bytef*>(output->data()) : &spare;
    stream.avail_out = uInt(expectedSize);
    const int result = inflate(&stream, Z_FINISH);
    const bool complete = result == Z_STREAM_END && qint64(stream.total_out) == expectedSize && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete;
}

bool isValidUtf8Text(const QByteArray& bytes)
{
    // A zero byte is valid UTF-8 but does not belong in a text document, so it is looked for
    // separately.
    if (bytes.isEmpty() || bytes.size() > kMaxLicenseBytes || bytes.contains('\0'))
        return false;
    QString text;
    return decodeUtf8(bytes, &text);
}

// Scans the raw bytes with a stack of name sets, one for each object still open, because a
// QJsonDocument no longer shows that a name was repeated. Thus {"a":{"a":1}} passes, its names
// being in different sets, and {"a":1,"a":2} fails. Braces within strings are skipped along with
// the string. Other syntax is not checked here, so the caller has to parse the JSON as well.
bool jsonHasUniqueKeys(const QByteArray& json)
{
    QList<QSet<QString>> open;
    const qsizetype size = json.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = json.at(i);
        if (c == '{') {
            open.append(QSet<QString>());
            ++i;
        } else if (c == '}') {
            if (open.isEmpty())
                return false;
            open.removeLast();
            ++i;
        } else if (c == '"') {
            const qsizetype start = i;
            ++i;
            // A backslash and the byte after it are passed together, so an escaped quote does not
            // end the string. A backslash at the very end moves i beyond size, which the next
            // check covers.
            while (i < size && json.at(i) != '"')
                i += json.at(i) == '\\' ? 2 : 1;
            if (i >= size)
                return false;
            const qsizetype end = ++i;
            qsizetype next = i;
            while (next < size && (json.at(next) == ' ' || json.at(next) == '\t' || json.at(next) == '\r'
                                   || json.at(next) == '\n'))
                ++next;
            // A string followed by a colon is a member name; other strings are values and may
            // repeat.
            if (next < size && json.at(next) == ':' && !open.isEmpty()) {
                const QByteArray wrapped = '[' + json.mid(start, end - start) + ']';
                QJsonParseError parseError;
                const QJsonDocument document = QJsonDocument::fromJson(wrapped, &parseError);
                if (parseError.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
                    return false;
                const QString key = document.array().at(0).toString();
                if (open.last().contains(key))
                    return false;
                open.last().insert(key);
            }
        } else {
            ++i;
        }
    }
    return open.isEmpty();
}

namespace {

constexpr qint64 kChunkBytes = 1 << 20;

// SHA-256 through libcrypto, which uses the processor's SHA instructions where it has them: the
// package and every payload file are hashed, several times the work of the rest of the read.
class Sha256 {
public:
    // A failed set-up leaves the context null. add and hex both test for that, so the failure
    // surfaces as an empty digest and not in the constructor.
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        if (m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(m_context);
            m_context = nullptr;
        }
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* bytes, qint64 length)
    {
        if (m_context && length > 0)
            EVP_DigestUpdate(m_context, bytes, std::size_t(length));
    }
    // Empty when libcrypto failed, which no digest matches.
    QString hex()
    {
        // Finishing ends the calculation, so hex is called once, after the last add.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_context || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
            return QString();
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    EVP_MD_CTX* m_context = nullptr;
};

// Where the package's bytes come from. Reads are exact: a file that ends early (cut short by
// another process while it is read) fails them, and the read ends with a message.
class Source {
public:
    virtual ~Source() = default;
    virtual bool read(qint64 offset, qint64 length, char* out) = 0;
    // MemorySource sets this itself; for a FileSource, whoever opened the descriptor has to fill
    // it in before readPackage runs.
    qint64 size = 0;
};

class FileSource final : public Source {
public:
    // The descriptor is borrowed: the opener closes it, after the last read.
    explicit FileSource(int fd) : m_fd(fd) {}
    bool read(qint64 offset, qint64 length, char* out) override
    {
        // pread may deliver less than it was asked for, so the loop goes on until the whole length
        // is there, and an interrupted call is repeated. A result of 0 is the end of the file,
        // which counts as a failure here.
        while (length > 0) {
            const ssize_t got = ::pread(m_fd, out, std::size_t(length), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += got;
            length -= got;
        }
        return true;
    }

private:
    int m_fd;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(const QByteArray& data) : m_data(data) { size = data.size(); }
    bool read(qint64 offset, qint64 length, char* out) override
    {
        if (offset < 0 || length < 0 || offset + length > size)
            return false;
        std::memcpy(out, m_data.constData() + offset, std::size_t(length));
        return true;
    }

private:
    // A reference and not a copy, so the byte array has to outlive the source.
    const QByteArray& m_data;
};

// Cut means the source could not deliver the bytes, Undecodable that the bytes did not inflate as
// declared. readPackage reports the first as a package that changed and the second as a damaged
// entry.
enum class Streamed { Ok, Undecodable, Cut };

// One entry's data in pieces of at most kChunkBytes, inflated when it is deflated: never more than
// the declared size comes out, and all of the compressed data must be used.
Streamed streamEntryData(Source& source, qint64 dataStart, qint64 compressedSize, qint64 uncompressedSize,
                         quint16 method, const std::function<void(const char*, qint64)>& consume)
{
    QByteArray input(qsizetype(std::min(compressedSize, kChunkBytes)), Qt::Uninitialized);
    qint64 offset = 0;
    // Stored data passes through unchanged, with the compressed size as its length. The
    // uncompressed size is not compared on this path, so both callers compare the byte count
    // themselves.
    if (method == 0) {
        while (offset < compressedSize) {
            const qint64 length = std::min(kChunkBytes, compressedSize - offset);
            if (!source.read(dataStart + offset, length, input.data()))
                return Streamed::Cut;
            consume(input.constData(), length);
            offset += length;
        }
        return Streamed::Ok;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return Streamed::Undecodable;
    QByteArray output(qsizetype(kChunkBytes), Qt::Uninitialized);
    Streamed result = Streamed::Undecodable;
    qint64 produced = 0;
    for (;;) {
        // New input is read once zlib has used up the last piece. A piece may end in the middle of
        // a code, since zlib keeps the unfinished bits in its state.
        if (stream.avail_in == 0 && offset < compressedSize) {
            const qint64 length = std::min(kChunkBytes, compressedSize - offset);
            if (!source.read(dataStart + offset, length, input.data())) {
                result = Streamed::Cut;
                break;
            }
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = uInt(length);
            offset += length;
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const qint64 length = output.size() - qint64(stream.avail_out);
        produced += length;
        // Tested before the output is passed on. If 10 bytes are declared and the data inflates to
        // a full 1 MiB piece, the loop ends here and the consumer gets none of it.
        if (produced > uncompressedSize || (status != Z_OK && status != Z_STREAM_END))
            break;
        consume(output.constData(), length);
        if (status == Z_STREAM_END) {
            if (produced == uncompressedSize && stream.avail_in == 0 && offset == compressedSize)
                result = Streamed::Ok;
            break;
        }
        if (length == 0 && stream.avail_in == 0 && offset == compressedSize)
            break; // the input ended before the stream did
    }
    inflateEnd(&stream);
    return result;
}

// What the read keeps of an entry: the contents of the manifest, the README and the licence
// documents; of every other file only its digest and where it lies, so that a package is never
// held whole.
struct ReadEntry {
    QByteArray contents;
    QString sha256;
    AddonPackageEntry location;
};

// These contents are needed after the entry loop: the manifest is parsed, and README and licence
// texts are handed out with the package.
bool isHeldPath(const QString& path)
{
    return path == QLatin1String("manifest.json") || path == QLatin1String("README.md")
        || path.startsWith(QLatin1String("licenses/"));
}

// Works from the outside in: end record, directory and entries, collisions between names,
// manifest, and finally the files against the manifest. out is assigned as the last step, so a
// failure leaves it as it was. The 32-bit sizes and offsets are widened to qint64 before they are
// added, so their sums cannot wrap around.
bool readPackage(Source& source, AddonPackage* out, QString* error)
{
    const QString changed = QStringLiteral("The add-on package changed while it was read.");
    const qint64 size = source.size;
    if (size < kEndRecordBytes)
        return fail(error, QStringLiteral("The ZIP is incomplete."));

    // The end record: the last signature whose comment ends exactly at the end of the file.
    const qint64 tailStart = qMax<qint64>(size - kEndSearchBytes, 0);
    QByteArray tail(qsizetype(size - tailStart), Qt::Uninitialized);
    if (!source.read(tailStart, tail.size(), tail.data()))
        return fail(error, changed);
    qint64 endPos = -1;
    // Without a comment, the first position tried, 22 bytes before the end, matches. In a
    // 1000-byte file with a 10-byte comment the record is found at 968, since 968 + 22 + 10 is
    // 1000.
    for (qint64 pos = size - kEndRecordBytes; pos >= tailStart; --pos) {
        const char* at = tail.constData() + (pos - tailStart);
        if (u32(at) == kEndSignature && pos + kEndRecordBytes + u16(at + 20) == size) {
            endPos = pos;
            break;
        }
    }
    const QString unsupported = QStringLiteral("Unsupported ZIP structure.");
    if (endPos < 0)
        return fail(error, unsupported);
    const char* end = tail.constData() + (endPos - tailStart);
    const quint16 entryCount = u16(end + 10);
    const qint64 directorySize = u32(end + 12);
    const qint64 directoryOffset = u32(end + 16);
    // Both disk numbers must be 0 and the two entry counts equal, which means an archive in one
    // piece. The directory has to end where the end record begins; a ZIP64 archive keeps further
    // records between the two and is refused by that.
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != entryCount || entryCount > kMaxPackageEntries
        || directoryOffset + directorySize != endPos)
        return fail(error, unsupported);

    // Sorted by path, so the payload and licence lists come out in the same order however the ZIP
    // arranges its entries.
    QMap<QString, ReadEntry> files;
    QHash<QString, bool> folded; // folded path -> is a directory
    QStringList directories;
    qint64 totalSize = 0;
    qint64 p = directoryOffset;
    // The fixed parts of a central and a local header. Name and extra field follow them, and in
    // the central header a comment too.
    char central[46];
    char local[30];
    for (int entry = 0; entry < entryCount; ++entry) {
        if (p + 46 > endPos)
            return fail(error, QStringLiteral("Invalid ZIP directory."));
        if (!source.read(p, 46, central))
            return fail(error, changed);
        if (u32(central) != kCentralSignature)
            return fail(error, QStringLiteral("Invalid ZIP directory."));
        const quint16 flags = u16(central + 8);
        const quint16 method = u16(central + 10);
        const quint32 crc = u32(central + 16);
        const qint64 compressedSize = u32(central + 20);
        const qint64 uncompressedSize = u32(central + 24);
        const quint16 nameLength = u16(central + 28);
        const quint16 extraLength = u16(central + 30);
        const quint16 commentLength = u16(central + 32);
        const quint32 attributes = u32(central + 38);
        const qint64 localOffset = u32(central + 42);
        const qint64 next = p + 46 + nameLength + extraLength + commentLength;
        // The declared sizes are added up before an entry is inflated, so an archive that would
        // expand beyond the limit stops early; the sum has the same limit as a single entry. Flag
        // bit 0 marks encryption, methods 0 and 8 are stored and deflated, and a value of 0xA in
        // the top four attribute bits is the Unix type of a symbolic link.
        totalSize += uncompressedSize;
        if (next > endPos || (flags & 1) || (method != 0 && method != 8) || (attributes >> 28) == 0xA
            || compressedSize > kMaxPackageBytes || uncompressedSize > kMaxEntryBytes || totalSize > kMaxEntryBytes)
            return fail(error, QStringLiteral("Unsupported or unsafe ZIP entry."));

        QByteArray nameBytes(nameLength, Qt::Uninitialized);
        if (!source.read(p + 46, nameLength, nameBytes.data()))
            return fail(error, changed);
        QString name;
        if (!decodeUtf8(nameBytes, &name))
            return fail(error, QStringLiteral("Invalid UTF-8 ZIP path."));
        // A trailing slash is how ZIP marks a directory. It is cut off, so a directory "a/" and a
        // file "a" meet as duplicates below.
        const bool isDirectory = name.endsWith(u'/');
        const QString path = isDirectory ? name.chopped(1) : name;
        if (!isSafeAddonRelativePath(path))
            return fail(error, QStringLiteral("Unsafe ZIP path: %1").arg(name));
        // Names that differ only in case would share one file on a file system that ignores case,
        // so "README.md" and "readme.md" count as duplicates.
        const QString foldedPath = path.toCaseFolded();
        if (folded.contains(foldedPath))
            return fail(error, QStringLiteral("Duplicate ZIP path: %1").arg(name));
        folded.insert(foldedPath, isDirectory);
        if (isDirectory)
            directories.append(foldedPath);

        const QString invalidLocal = QStringLiteral("Invalid local ZIP entry.");
        if (localOffset + 30 > p)
            return fail(error, invalidLocal);
        if (!source.read(localOffset, 30, local))
            return fail(error, changed);
        // The local header repeats part of the central one. Method, name length and the name
        // itself have to agree, so that a reader going by the local headers sees the same entry.
        if (u32(local) != kLocalSignature || u16(local + 8) != method || u16(local + 26) != nameLength)
            return fail(error, invalidLocal);
        // Within the directory's start, as the local header is.
        if (localOffset + 30 + nameLength > p)
            return fail(error, invalidLocal);
        QByteArray localName(nameLength, Qt::Uninitialized);
        if (!source.read(localOffset + 30, nameLength, localName.data()))
            return fail(error, changed);
        if (localName != nameBytes)
            return fail(error, invalidLocal);
        // The local extra field may differ in length from the central one, so the local lengths
        // decide. A header at 100 with a 13-byte name and no extra field has its data at 143.
        const qint64 dataStart = localOffset + 30 + u16(local + 26) + u16(local + 28);
        if (dataStart + compressedSize > p)
            return fail(error, QStringLiteral("Overlapping ZIP entry."));

        // Held files keep their bytes and a digest, payload files a digest alone. An entry of
        // neither kind still passes through the size and CRC checks; the sorting after the
        // manifest refuses it as unexpected.
        const bool held = !isDirectory && isHeldPath(path);
        const bool digested = !isDirectory && !held && path.startsWith(QLatin1String("payload/"));
        ReadEntry read;
        Sha256 digest;
        uLong actualCrc = crc32(0L, nullptr, 0);
        qint64 actualSize = 0;
        const auto take = [&](const char* bytes, qint64 length) {
            actualCrc = crc32_z(actualCrc, reinterpret_cast<const Bytef*>(bytes), z_size_t(length));
            actualSize += length;
            if (held)
                read.contents.append(bytes, qsizetype(length));
            if (digested || held)
                digest.add(bytes, length);
        };
        const Streamed streamed = streamEntryData(source, dataStart, compressedSize, uncompressedSize, method, take);
        if (streamed == Streamed::Cut)
            return fail(error, changed);
        if (streamed == Streamed::Undecodable)
            return fail(error, QStringLiteral("Could not decompress ZIP entry."));
        // The size comparison also covers stored entries, which streamEntryData does not measure
        // against the declared size. A directory must not carry data.
        if (actualSize != uncompressedSize || actualCrc != crc || (isDirectory && actualSize != 0))
            return fail(error, QStringLiteral("ZIP entry checksum or size mismatch."));
        if (!isDirectory) {
            if (digested || held)
                read.sha256 = digest.hex();
            read.location = {dataStart, compressedSize, uncompressedSize, method, crc};
            files.insert(path, std::move(read));
        }
        p = next;
    }
    // The headers have to fill the directory exactly. Bytes left over would be entries that the
    // count in the end record does not mention.
    if (p != endPos)
        return fail(error, QStringLiteral("Unexpected ZIP directory data."));

    // Finds a path used both as a file and as a folder. Given the files "payload/a" and
    // "payload/a/b", the walk up from the second reaches the first, which is not a directory. An
    // ancestor with no entry of its own is accepted. This waits until the directory is read,
    // because the two may come in either order.
    for (auto it = folded.cbegin(); it != folded.cend(); ++it) {
        QString ancestor = it.key();
        for (qsizetype slash = ancestor.lastIndexOf(u'/'); slash > 0; slash = ancestor.lastIndexOf(u'/')) {
            ancestor.truncate(slash);
            const auto found = folded.constFind(ancestor);
            if (found != folded.cend() && !found.value())
                return fail(error, QStringLiteral("ZIP file and directory collide."));
        }
    }

    const QString manifestName = QStringLiteral("manifest.json");
    const QString readmeName = QStringLiteral("README.md");
    if (!files.contains(manifestName) || !files.contains(readmeName))
        return fail(error, QStringLiteral("The package needs a manifest and README."));
    // take also removes both from the map; left in, they would be refused as unexpected files
    // further down.
    const QByteArray manifestBytes = files.take(manifestName).contents;
    const QByteArray readme = files.take(readmeName).contents;
    QJsonParseError parseError;
    const QJsonDocument manifestDocument = QJsonDocument::fromJson(manifestBytes, &parseError);
    // The duplicate scan comes last because it relies on JSON that the parser has accepted.
    if (parseError.error != QJsonParseError::NoError || !manifestDocument.isObject()
        || !jsonHasUniqueKeys(manifestBytes))
        return fail(error, QStringLiteral("Invalid manifest.json."));
    const QJsonObject manifest = manifestDocument.object();
    if (!manifestFollowsSchema(manifest))
        return fail(error, QStringLiteral("Unsupported add-on manifest."));
    const bool formatTwo = manifest.value(QStringLiteral("formatVersion")).toDouble() == 2.0;
    const QString id = manifest.value(QStringLiteral("id")).toString();
    const QString addonFolder = addonDirectory(id);

    AddonPackage package;
    package.manifest = manifest;
    Sha256 whole;
    // The whole file is hashed in a pass of its own, since the entries were read at their own
    // offsets. The size is at least 22 here, so the piece is not empty and the loop advances; the
    // last piece is shortened to what remains.
    QByteArray chunk(qsizetype(std::min(size, kChunkBytes)), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += chunk.size()) {
        const qint64 length = std::min<qint64>(chunk.size(), size - offset);
        if (!source.read(offset, length, chunk.data()))
            return fail(error, changed);
        whole.add(chunk.constData(), length);
    }
    package.sha256 = whole.hex();
    package.readme = readme;

    // Waits for the manifest, because the permitted payload folder depends on the add-on's id.
    for (const QString& directory : std::as_const(directories)) {
        if (!isAllowedDirectory(directory, addonFolder))
            return fail(error, QStringLiteral("Unexpected package directory: %1").arg(directory));
    }

    // Payload files have to lie in the folder of this add-on. The 8 characters of "payload/" are
    // then cut off, so "payload/x/y" becomes "x/y", the path that applyAddonJob joins to the
    // installation folder.
    const QString payloadPrefix = QStringLiteral("payload/") + addonFolder + u'/';
    QList<AddonPackageFile> licenses;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString& path = it.key();
        if (path.startsWith(QLatin1String("licenses/"))) {
            if (formatTwo && (!isValidUtf8Text(it->contents) || !hasTextSuffix(path)))
                return fail(error, QStringLiteral("License documents must be UTF-8 text: %1").arg(path));
            licenses.append({path, it->contents, it->sha256, it->location});
        } else if (path.startsWith(payloadPrefix)) {
            package.payload.append({path.mid(8), QByteArray(), it->sha256, it->location});
        } else {
            return fail(error, QStringLiteral("Unexpected package file: %1").arg(path));
        }
    }

    // Each declaration consists of exactly a path and a SHA-256, and has to match a licence
    // document of the package. Matched documents are listed as agreements in the manifest's order
    // and then taken out of licenses, so the two lists do not overlap. In format 1 the agreements
    // stay empty.
    if (formatTwo) {
        const QJsonArray declarations = manifest.value(QStringLiteral("agreements")).toArray();
        if (declarations.isEmpty() || declarations.size() > kMaxAgreements)
            return fail(error, QStringLiteral("The package needs an agreement document."));
        QSet<QString> declared;
        for (const QJsonValue& value : declarations) {
            const QJsonObject declaration = value.toObject();
            const QJsonValue pathValue = declaration.value(QStringLiteral("path"));
            const QJsonValue digestValue = declaration.value(QStringLiteral("sha256"));
            const QString path = pathValue.toString();
            // The set holds folded paths, so one document cannot be declared twice, not even in a
            // different case.
            if (!value.isObject() || declaration.size() != 2 || !pathValue.isString() || !digestValue.isString()
                || !path.startsWith(QLatin1String("licenses/")) || !isSafeAddonRelativePath(path)
                || !isSha256Hex(digestValue.toString()) || declared.contains(path.toCaseFolded()))
                return fail(error, QStringLiteral("Invalid agreement declaration."));
            declared.insert(path.toCaseFolded());
            const auto document = std::find_if(licenses.cbegin(), licenses.cend(),
                                               [&](const AddonPackageFile& file) { return file.path == path; });
            if (document == licenses.cend() || document->sha256 != digestValue.toString())
                return fail(error, QStringLiteral("An agreement document is missing or changed: %1").arg(path));
            package.agreements.append(*document);
        }
        licenses.removeIf([&](const AddonPackageFile& file) { return declared.contains(file.path.toCaseFolded()); });
    }
    package.licenses = licenses;

    const QString installPath = addonInstallPath(id);
    // Compared with the shortened payload paths, so "payload/" is not part of what is searched
    // for.
    const bool hasInstallPath = std::any_of(package.payload.cbegin(), package.payload.cend(),
                                            [&](const AddonPackageFile& file) { return file.path == installPath; });
    if (!hasInstallPath)
        return fail(error, QStringLiteral("The add-on executable is missing."));
    *out = std::move(package);
    return true;
}

// The package file opened for reading without waiting (a FIFO or device named like a package
// would block), refused unless it is a regular file within the size limit.
int openPackage(const QString& packagePath, qint64* size, struct stat* before)
{
    // Returns a descriptor that the caller has to close, or -1. The file status goes back to the
    // caller too, for the later comparison in isUnchanged.
    const int fd = ::open(QFile::encodeName(packagePath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, before) != 0 || !S_ISREG(before->st_mode) || before->st_size > kMaxPackageBytes) {
        ::close(fd);
        return -1;
    }
    *size = before->st_size;
    return fd;
}

// Whether the file is still what it was when it was opened.
bool isUnchanged(int fd, const struct stat& before)
{
    // Asks the open descriptor and not the path, so the answer concerns the file that was read
    // even if another has taken its name.
    struct stat after {};
    return fstat(fd, &after) == 0 && after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

} // namespace

bool readAddonPackage(const QString& packagePath, AddonPackage* out, QString* error)
{
    if (!out)
        return fail(error, QStringLiteral("No package destination."));
    qint64 size = 0;
    struct stat before {};
    const int fd = openPackage(packagePath, &size, &before);
    if (fd < 0)
        return fail(error, QStringLiteral("The add-on package is missing or too large."));
    // Read piece by piece, never mapped: another process may cut the file short while it is read.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSource source(fd);
    source.size = size;
    // Filled locally and handed over after the change test, so out is left alone when that test
    // fails.
    AddonPackage package;
    bool read = readPackage(source, &package, error);
    // Directory, entries and overall digest come from separate reads. If size or modification time
    // moved meanwhile, they may describe different contents.
    if (read && !isUnchanged(fd, before))
        read = fail(error, QStringLiteral("The add-on package changed while it was read."));
    ::close(fd);
    if (read)
        *out = std::move(package);
    return read;
}

bool readAddonPackageData(const QByteArray& data, AddonPackage* out, QString* error)
{
    if (!out)
        return fail(error, QStringLiteral("No package destination."));
    if (data.size() > kMaxPackageBytes)
        return fail(error, QStringLiteral("The add-on package is missing or too large."));
    // The same checks as for a file, without a change test, as the bytes are already in memory and
    // are read in place.
    MemorySource source(data);
    return readPackage(source, out, error);
}

// Goes straight to the location noted by the earlier read without walking the ZIP again, and
// passes the pieces to sink as they are inflated. Size, CRC and digest can be judged only at the
// end, so sink has received the bytes before the verdict. When this returns false, the caller has
// to discard them, as writeAddonPackageFile does.
bool readAddonPackageFile(const QString& packagePath, const AddonPackageFile& file,
                          const std::function<bool(const char*, qint64)>& sink, QString* error)
{
    const QString changed = QStringLiteral("The add-on package changed since it was checked: %1").arg(file.path);
    const AddonPackageEntry& entry = file.location;
    qint64 size = 0;
    struct stat before {};
    const int fd = openPackage(packagePath, &size, &before);
    if (fd < 0)
        return fail(error, QStringLiteral("The add-on package is missing or too large."));
    FileSource source(fd);
    source.size = size;
    Sha256 digest;
    uLong crc = crc32(0L, nullptr, 0);
    qint64 written = 0;
    bool sinkFailed = false;
    // An offset below zero, or data reaching past the present size of the file, is treated like a
    // file cut short, without a read.
    const Streamed streamed = entry.dataOffset < 0 || entry.dataOffset + entry.compressedSize > size
        ? Streamed::Cut
        : streamEntryData(source, entry.dataOffset, entry.compressedSize, entry.size, entry.method,
                          [&](const char* bytes, qint64 length) {
                              crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), z_size_t(length));
                              digest.add(bytes, length);
                              written += length;
                              // After the first refusal sink is not called again. The streaming
                              // itself runs on, because its consumer has no way to stop it.
                              sinkFailed = sinkFailed || !sink(bytes, length);
                          });
    ::close(fd);
    if (sinkFailed)
        return false; // the sink has said why
    if (streamed != Streamed::Ok || written != entry.size || crc != entry.crc || digest.hex() != file.sha256)
        return fail(error, changed);
    return true;
}

// QSaveFile collects the data in a temporary file and puts it under the final name in commit. The
// digest has been checked by then, so a failed or damaged copy leaves whatever was at the
// destination.
bool writeAddonPackageFile(const QString& packagePath, const AddonPackageFile& file, const QString& destination,
                           QString* error)
{
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return fail(error, QStringLiteral("Could not create the destination directory."));
    QSaveFile out(destination);
    const QString notWritten = QStringLiteral("Could not write %1.").arg(destination);
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, notWritten);
    const bool read = readAddonPackageFile(
        packagePath, file,
        [&](const char* bytes, qint64 length) {
            // A short write sets the message here and returns false; readAddonPackageFile then
            // stops without replacing that message.
            return out.write(bytes, length) == length || fail(error, notWritten);
        },
        error);
    if (!read) {
        out.cancelWriting();
        return false;
    }
    return out.commit() || fail(error, notWritten);
}

} // namespace kelmar::addons
