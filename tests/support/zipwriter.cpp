/*
 * Assembles ZIP archives in memory byte by byte, so that headers can state sizes, flags and counts
 * that differ from the data, and lays out add-on packages on top of that. Entries gather in a list
 * until build() turns them into local records, a central directory and an end record.
 * AddonPackageLayout holds a JSON manifest beside a list of files, and its writer() feeds both
 * into a ZipWriter.
 */
#include "support/zipwriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <zlib.h>

namespace kelmar::test {
namespace {

// Low byte first, as ZIP requires; bits above the 16th are dropped. 0x031e is stored as 1e 03.
void put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 value)
{
    // The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a local
    // header.
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits leave out the zlib header and checksum, which a ZIP member must not
    // contain. Input above 16 MiB (1 << 24) trades compression for speed.
    deflateInit2(&stream, data.size() > (1 << 24) ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for this stream's settings, so it needs the initialised
    // stream, and one Z_FINISH call has room for the whole output.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

// The reference is to the stored entry, so changes made through it reach build(). Finish them
// before adding another entry, which may move the list's elements.
ZipEntry& ZipWriter::addFile(const QByteArray& name, const QByteArray& data, bool deflate)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    entry.deflate = deflate;
    m_entries.append(entry);
    return m_entries.last();
}

ZipEntry& ZipWriter::addDirectory(const QByteArray& name)
{
    // A trailing slash is what marks a ZIP entry as a directory: "docs" becomes "docs/".
    ZipEntry& entry = addFile(name.endsWith('/') ? name : name + '/', QByteArray(), false);
    entry.externalAttributes = 0x10;
    return entry;
}

QByteArray ZipWriter::build() const
{
    QByteArray archive;
    QByteArray directory;
    for (const ZipEntry& entry : m_entries) {
        const QByteArray stored = entry.deflate ? rawDeflate(entry.data) : entry.data;
        // The checksum covers the uncompressed data, even for a deflated entry.
        const quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef*>(entry.data.constData()), uInt(entry.data.size())));
        // Declared sizes change only what the headers say; the bytes written stay the same.
        const quint32 size = entry.declaredSize.value_or(quint32(entry.data.size()));
        const quint32 compressed = entry.declaredCompressedSize.value_or(quint32(stored.size()));
        // Bit 3 tells readers that the checksum and sizes follow the data.
        const quint16 flags = entry.flags | (entry.dataDescriptor ? 0x8 : 0);
        const quint16 method = entry.deflate ? 8 : 0;
        // Taken before the local header is written, because the directory must point at its start.
        // A stored "a" with 3 bytes takes 30 + 1 + 3, so the next entry has offset 34.
        const quint32 offset = quint32(archive.size());

        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, flags);
        put16(archive, method);
        put32(archive, 0); // time and date
        put32(archive, entry.dataDescriptor ? 0 : crc);
        put32(archive, entry.dataDescriptor ? 0 : compressed);
        put32(archive, entry.dataDescriptor ? 0 : size);
        put16(archive, quint32(entry.name.size()));
        put16(archive, 0);
        archive.append(entry.name);
        archive.append(stored);
        if (entry.dataDescriptor) {
            put32(archive, 0x08074b50);
            put32(archive, crc);
            put32(archive, compressed);
            put32(archive, size);
        }

        // Unlike the local header, the directory record carries the checksum and sizes even when a
        // data descriptor is used.
        put32(directory, 0x02014b50);
        put16(directory, 0x031e); // made by Unix
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, compressed);
        put32(directory, size);
        put16(directory, quint32(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.externalAttributes);
        put32(directory, offset);
        directory.append(entry.name);
    }
    const quint32 directoryOffset = quint32(archive.size());
    archive.append(directory);
    // A declared count replaces both count fields below without adding or removing records.
    const quint16 count = declaredEntryCount.value_or(quint16(m_entries.size()));
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, count);
    put16(archive, count);
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, quint32(comment.size()));
    archive.append(comment);
    return archive;
}

// False when the file cannot be opened or takes fewer bytes than the archive has.
bool ZipWriter::write(const QString& path) const
{
    QFile file(path);
    const QByteArray bytes = build();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {

// Any id not matched here gets the DeckLink contract; installPathOf falls back the same way, so
// the two must change together.
QString contractOf(const QString& id)
{
    if (id == QLatin1String("kelmar-atem-addon"))
        return QStringLiteral("switcher-addon-abi-v1");
    if (id == QLatin1String("kelmar-network-video-addon"))
        return QStringLiteral("network-video-abi-v2");
    if (id == QLatin1String("kelmar-vst3-addon"))
        return QStringLiteral("vst-protocol-v2");
    return QStringLiteral("decklink-media-abi-v1");
}

QByteArray installPathOf(const QString& id)
{
    if (id == QLatin1String("kelmar-atem-addon"))
        return "switcher-addons/kelmar-atem-addon.so";
    if (id == QLatin1String("kelmar-network-video-addon"))
        return "network-video-addons/kelmar-network-video-addon.so";
    if (id == QLatin1String("kelmar-vst3-addon"))
        return "audio-addons/kelmar-vst3-addon";
    return "decklink-addons/kelmar-decklink-addon.so";
}

} // namespace

AddonPackageLayout::AddonPackageLayout(const QString& id, const QString& version)
{
    // Set before addAgreement runs, since this assignment would discard an agreement already
    // listed.
    manifest = {{QStringLiteral("formatVersion"), 2},
                {QStringLiteral("id"), id},
                {QStringLiteral("version"), version},
                {QStringLiteral("contract"), contractOf(id)},
                {QStringLiteral("agreements"), QJsonArray()}};
    addFile("payload/" + installPathOf(id), "library " + version.toUtf8() + "\n");
    addAgreement("EULA.txt", "Terms of use\n");
}

void AddonPackageLayout::addAgreement(const QByteArray& name, const QByteArray& text)
{
    const QByteArray path = "licenses/" + name;
    addFile(path, text);
    // toArray() returns a copy, so the extended array has to be inserted back.
    QJsonArray agreements = manifest.value(QStringLiteral("agreements")).toArray();
    agreements.append(QJsonObject{{QStringLiteral("path"), QString::fromUtf8(path)}, {QStringLiteral("sha256"), sha256Of(text)}});
    manifest.insert(QStringLiteral("agreements"), agreements);
}

// Replaces a payload file in place, keeping its position and avoiding a duplicate entry; an
// unknown path is appended.
void AddonPackageLayout::setPayload(const QByteArray& relativePath, const QByteArray& contents)
{
    const QByteArray path = "payload/" + relativePath;
    for (auto& file : files) {
        if (file.first == path) {
            file.second = contents;
            return;
        }
    }
    addFile(path, contents);
}

ZipWriter AddonPackageLayout::writer() const
{
    ZipWriter zip;
    // The manifest is serialised now, so later changes to it do not reach the returned writer.
    zip.addFile("manifest.json", QJsonDocument(manifest).toJson());
    zip.addFile("README.md", readme);
    for (const auto& file : files)
        zip.addFile(file.first, file.second);
    return zip;
}

} // namespace kelmar::test
