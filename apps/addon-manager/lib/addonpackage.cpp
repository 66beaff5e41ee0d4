#include "addon-manager/lib/addonpackage.h"

#include "addon-manager/lib/addonrules.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>

namespace kelmar::addons {
namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kEndSearchBytes = 22 + 65535;

quint16 u16(const char* p) { return quint16(uchar(p[0]) | (uchar(p[1]) << 8)); }
quint32 u32(const char* p) { return quint32(u16(p)) | (quint32(u16(p + 2)) << 16); }

// Decodes strict UTF-8: malformed and overlong sequences fail the round trip.
bool decodeUtf8(const QByteArray& bytes, QString* text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded.toUtf8() != bytes)
        return false;
    *text = decoded;
    return true;
}

bool fail(QString* error, const QString& text) { return setErrorText(error, text); }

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

bool inflateRawDeflate(const QByteArray& compressed, qint64 expectedSize, QByteArray* output)
{
    if (!output || expectedSize < 0 || expectedSize > kMaxEntryBytes)
        return false;
    output->resize(qsizetype(expectedSize));
    z_stream stream{};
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
    if (bytes.isEmpty() || bytes.size() > kMaxLicenseBytes || bytes.contains('\0'))
        return false;
    QString text;
    return decodeUtf8(bytes, &text);
}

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
            while (i < size && json.at(i) != '"')
                i += json.at(i) == '\\' ? 2 : 1;
            if (i >= size)
                return false;
            const qsizetype end = ++i;
            qsizetype next = i;
            while (next < size && (json.at(next) == ' ' || json.at(next) == '\t' || json.at(next) == '\r'
                                   || json.at(next) == '\n'))
                ++next;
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

bool readAddonPackage(const QString& packagePath, AddonPackage* out, QString* error)
{
    if (!out)
        return fail(error, QStringLiteral("No package destination."));

    const QString missingOrTooLarge = QStringLiteral("The add-on package is missing or too large.");
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPackageBytes)
        return fail(error, missingOrTooLarge);
    // Mapped, not read: the package is looked at in place instead of being copied whole first.
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !mapped)
        return fail(error, missingOrTooLarge);
    return readAddonPackageData(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size)), out,
                                error);
}

bool readAddonPackageData(const QByteArray& data, AddonPackage* out, QString* error)
{
    if (!out)
        return fail(error, QStringLiteral("No package destination."));
    if (data.size() > kMaxPackageBytes)
        return fail(error, QStringLiteral("The add-on package is missing or too large."));

    const qint64 size = data.size();
    const char* bytes = data.constData();
    if (size < kEndRecordBytes)
        return fail(error, QStringLiteral("The ZIP is incomplete."));

    // The end record: the last signature whose comment ends exactly at the end of the file.
    qint64 endPos = -1;
    for (qint64 pos = size - kEndRecordBytes; pos >= qMax<qint64>(size - kEndSearchBytes, 0); --pos) {
        if (u32(bytes + pos) == kEndSignature && pos + kEndRecordBytes + u16(bytes + pos + 20) == size) {
            endPos = pos;
            break;
        }
    }
    const QString unsupported = QStringLiteral("Unsupported ZIP structure.");
    if (endPos < 0)
        return fail(error, unsupported);
    const char* end = bytes + endPos;
    const quint16 entryCount = u16(end + 10);
    const qint64 directorySize = u32(end + 12);
    const qint64 directoryOffset = u32(end + 16);
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != entryCount || entryCount > kMaxPackageEntries
        || directoryOffset + directorySize != endPos)
        return fail(error, unsupported);

    QMap<QString, QByteArray> files;
    QHash<QString, bool> folded; // folded path -> is a directory
    QStringList directories;
    qint64 totalSize = 0;
    qint64 p = directoryOffset;
    for (int entry = 0; entry < entryCount; ++entry) {
        if (p + 46 > endPos || u32(bytes + p) != kCentralSignature)
            return fail(error, QStringLiteral("Invalid ZIP directory."));
        const char* central = bytes + p;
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
        totalSize += uncompressedSize;
        if (next > endPos || (flags & 1) || (method != 0 && method != 8) || (attributes >> 28) == 0xA
            || compressedSize > kMaxPackageBytes || uncompressedSize > kMaxEntryBytes || totalSize > kMaxEntryBytes)
            return fail(error, QStringLiteral("Unsupported or unsafe ZIP entry."));

        const QByteArray nameBytes(central + 46, nameLength);
        QString name;
        if (!decodeUtf8(nameBytes, &name))
            return fail(error, QStringLiteral("Invalid UTF-8 ZIP path."));
        const bool isDirectory = name.endsWith(u'/');
        const QString path = isDirectory ? name.chopped(1) : name;
        if (!isSafeAddonRelativePath(path))
            return fail(error, QStringLiteral("Unsafe ZIP path: %1").arg(name));
        const QString foldedPath = path.toCaseFolded();
        if (folded.contains(foldedPath))
            return fail(error, QStringLiteral("Duplicate ZIP path: %1").arg(name));
        folded.insert(foldedPath, isDirectory);
        if (isDirectory)
            directories.append(foldedPath);

        if (localOffset + 30 > p || u32(bytes + localOffset) != kLocalSignature
            || u16(bytes + localOffset + 8) != method || u16(bytes + localOffset + 26) != nameLength
            || QByteArray::fromRawData(bytes + localOffset + 30, nameLength) != nameBytes)
            return fail(error, QStringLiteral("Invalid local ZIP entry."));
        const qint64 dataStart = localOffset + 30 + u16(bytes + localOffset + 26) + u16(bytes + localOffset + 28);
        if (dataStart + compressedSize > p)
            return fail(error, QStringLiteral("Overlapping ZIP entry."));

        QByteArray contents;
        if (method == 0) {
            contents = QByteArray(bytes + dataStart, qsizetype(compressedSize));
        } else if (!inflateRawDeflate(QByteArray::fromRawData(bytes + dataStart, qsizetype(compressedSize)),
                                      uncompressedSize, &contents)) {
            return fail(error, QStringLiteral("Could not decompress ZIP entry."));
        }
        const uLong actualCrc = crc32(0L, reinterpret_cast<const Bytef*>(contents.constData()), uInt(contents.size()));
        if (contents.size() != uncompressedSize || actualCrc != crc || (isDirectory && !contents.isEmpty()))
            return fail(error, QStringLiteral("ZIP entry checksum or size mismatch."));
        if (!isDirectory)
            files.insert(path, contents);
        p = next;
    }
    if (p != endPos)
        return fail(error, QStringLiteral("Unexpected ZIP directory data."));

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
    const QByteArray manifestBytes = files.take(manifestName);
    const QByteArray readme = files.take(readmeName);
    QJsonParseError parseError;
    const QJsonDocument manifestDocument = QJsonDocument::fromJson(manifestBytes, &parseError);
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
    package.sha256 = sha256Hex(data);
    package.readme = readme;

    for (const QString& directory : std::as_const(directories)) {
        if (!isAllowedDirectory(directory, addonFolder))
            return fail(error, QStringLiteral("Unexpected package directory: %1").arg(directory));
    }

    const QString payloadPrefix = QStringLiteral("payload/") + addonFolder + u'/';
    QList<AddonPackageFile> licenses;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString& path = it.key();
        if (path.startsWith(QLatin1String("licenses/"))) {
            if (formatTwo && (!isValidUtf8Text(it.value()) || !hasTextSuffix(path)))
                return fail(error, QStringLiteral("License documents must be UTF-8 text: %1").arg(path));
            licenses.append({path, it.value(), sha256Hex(it.value())});
        } else if (path.startsWith(payloadPrefix)) {
            package.payload.append({path.mid(8), it.value(), sha256Hex(it.value())});
        } else {
            return fail(error, QStringLiteral("Unexpected package file: %1").arg(path));
        }
    }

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
    const bool hasInstallPath = std::any_of(package.payload.cbegin(), package.payload.cend(),
                                            [&](const AddonPackageFile& file) { return file.path == installPath; });
    if (!hasInstallPath)
        return fail(error, QStringLiteral("The add-on executable is missing."));
    *out = std::move(package);
    return true;
}

} // namespace kelmar::addons
