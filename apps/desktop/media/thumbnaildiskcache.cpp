/*
 * Stores each finished thumbnail as one file named after its key. Loading reads and checks the
 * entry on the calling thread, and anything that does not match is a plain miss. Saving only
 * queues a job; the writer then encodes the result, replaces the file in one step and trims the
 * folder when it has grown past its limit. The running byte total is touched only by that writing
 * path.
 */
#include "media/thumbnaildiskcache.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

namespace kelmar {

namespace {
constexpr quint32 kMagic = 0x4b544843;   // "KTHC"
// Decoding refuses other versions, so raise this whenever the body's fields or their order change;
// old entries then miss and are made again.
constexpr quint32 kVersion = 1;
constexpr int kHeaderBytes = 16;         // magic, version, body size, body checksum
constexpr int kMaxSide = 4096;
const QString kSuffix = QStringLiteral(".thumb");
// Trimming goes below the limit, so it does not run again on the next few writes.
constexpr double kTrimTarget = 0.9;

QByteArray header(quint32 bodySize, quint32 checksum)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version is fixed on both sides, so a build with a later Qt still reads these
    // entries.
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << kVersion << bodySize << checksum;
    return bytes;
}

quint32 checksumOf(QByteArrayView body)
{
    // The checksum has 16 bits, so the upper half of its header field stays zero. It is there to
    // notice damaged entries.
    return qChecksum(body, Qt::ChecksumItuV41);
}
} // namespace

ThumbnailDiskCache::ThumbnailDiskCache(QString folder, qint64 limitBytes)
    : m_folder(std::move(folder)), m_limitBytes(limitBytes)
{
}

ThumbnailDiskCache::~ThumbnailDiskCache()
{
    // Queued writes use this object, so they must finish before its members go.
    waitForWrites();
}

QString ThumbnailDiskCache::defaultFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // An empty folder turns the cache off: load and save both return at once.
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("thumbnails"));
}

QString ThumbnailDiskCache::filePathFor(const QString& key) const
{
    // The hash gives a name of 40 hex digits whatever characters the key holds. The key itself is
    // stored in the body and compared on reading.
    const QByteArray name = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(m_folder).filePath(QString::fromLatin1(name) + kSuffix);
}

QByteArray ThumbnailDiskCache::encode(const QString& key, const MediaThumbnailResult& result)
{
    const QImage& image = result.image;
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // decode reads these fields in the same order and with the same widths. The separate flag
    // keeps a missing duration apart from one of 0.
    out << key << playlistEnumValue(result.mediaType) << result.mediaSize << bool(result.durationMs)
        << qint64(result.durationMs.value_or(0)) << result.mediaDescription << qint32(image.width())
        << qint32(image.height()) << qint32(image.format()) << qint32(image.bytesPerLine())
        << QByteArray(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes()));
    return header(quint32(body.size()), checksumOf(body)) + body;
}

std::optional<MediaThumbnailResult> ThumbnailDiskCache::decode(const QString& key, const QByteArray& bytes)
{
    if (bytes.size() < kHeaderBytes)
        return std::nullopt;
    QDataStream head(bytes.left(kHeaderBytes));
    head.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0, bodySize = 0, checksum = 0;
    head >> magic >> version >> bodySize >> checksum;
    const QByteArrayView body = QByteArrayView(bytes).sliced(kHeaderBytes);
    // The size must match exactly, so a cut-off or extended file is refused before its fields are
    // read: a 1000-byte body means a 1016-byte file.
    if (magic != kMagic || version != kVersion || qsizetype(bodySize) != body.size() || checksumOf(body) != checksum)
        return std::nullopt;

    QDataStream in(body.toByteArray());
    in.setVersion(QDataStream::Qt_6_4);
    QString storedKey;
    qint32 mediaType = 0, width = 0, height = 0, format = 0, bytesPerLine = 0;
    bool hasDuration = false;
    qint64 durationMs = 0;
    MediaThumbnailResult result;
    QByteArray pixels;
    in >> storedKey >> mediaType >> result.mediaSize >> hasDuration >> durationMs >> result.mediaDescription >> width
        >> height >> format >> bytesPerLine >> pixels;
    // The sides are bounded before an image is allocated from them.
    if (in.status() != QDataStream::Ok || !in.atEnd() || storedKey != key || width < 1 || height < 1
        || width > kMaxSide || height > kMaxSide || format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return std::nullopt;
    QImage image(width, height, QImage::Format(format));
    // The copy below is only valid when row length and total size equal those of the new image;
    // different row padding gives a miss instead of skewed rows.
    if (image.isNull() || image.bytesPerLine() != bytesPerLine || image.sizeInBytes() != pixels.size())
        return std::nullopt;
    std::memcpy(image.bits(), pixels.constData(), size_t(pixels.size()));
    result.image = image;
    result.mediaType = PlaylistMediaType(mediaType);
    // Not stored in the entry, because save accepts only results that succeeded.
    result.succeeded = true;
    if (hasDuration)
        result.durationMs = durationMs;
    return result;
}

std::optional<MediaThumbnailResult> ThumbnailDiskCache::load(const QString& key)
{
    if (m_folder.isEmpty())
        return std::nullopt;
    const QString path = filePathFor(key);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<MediaThumbnailResult> result = decode(key, file.readAll());
    file.close();
    if (result) {
        // A used entry counts as new, so trimming drops what nobody has looked at for longest.
        m_writer.start([path](const kelmar::BackgroundJob&) {
            QFile used(path);
            // Opened for reading and writing because write-only access would empty the entry.
            if (used.open(QIODevice::ReadWrite))
                used.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        });
    }
    return result;
}

void ThumbnailDiskCache::save(const QString& key, const MediaThumbnailResult& result)
{
    // Larger pictures are not written, since decode would refuse them.
    if (m_folder.isEmpty() || !result.succeeded || result.image.isNull() || result.image.width() > kMaxSide
        || result.image.height() > kMaxSide)
        return;
    // Key and result are captured by value, as the caller's may be gone when the job runs.
    m_writer.start([this, key, result](const kelmar::BackgroundJob&) { write(key, result); });
}

void ThumbnailDiskCache::waitForWrites()
{
    m_writer.waitForDone();
}

void ThumbnailDiskCache::write(const QString& key, const MediaThumbnailResult& result)
{
    if (!QDir().mkpath(m_folder))
        return;
    const QByteArray bytes = encode(key, result);
    // The data goes to a temporary file that takes the entry's name on commit, so a load meanwhile
    // finds the old entry or the new one, not half of one.
    QSaveFile file(filePathFor(key));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return;
    trimIfNeeded(bytes.size());
}

void ThumbnailDiskCache::trimIfNeeded(qint64 addedBytes)
{
    // The total is counted once and then kept up by what is written; an entry rewritten in place is
    // counted twice, which only brings the next count forward.
    if (m_bytesOnDisk >= 0) {
        m_bytesOnDisk += addedBytes;
        if (m_bytesOnDisk <= m_limitBytes)
            return;
    }
    // Also the half-written files of a run that ended mid-write, named after their entry.
    QFileInfoList entries = QDir(m_folder).entryInfoList({QLatin1Char('*') + kSuffix + QLatin1Char('*')},
                                                         QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    qint64 total = 0;
    for (const QFileInfo& entry : std::as_const(entries))
        total += entry.size();
    if (total > m_limitBytes) {
        // Oldest first; load renews the time of the entries it returns.
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.lastModified() < b.lastModified();
        });
        // With a limit of 100 MB and 101 MB found, entries go until at most 90 MB remain.
        const auto target = qint64(double(m_limitBytes) * kTrimTarget);
        for (const QFileInfo& entry : std::as_const(entries)) {
            if (total <= target)
                break;
            // A file that cannot be removed still counts, and the loop goes on to the next one.
            if (QFile::remove(entry.filePath()))
                total -= entry.size();
        }
    }
    // The counted total replaces the running one and with it any double counting.
    m_bytesOnDisk = total;
}

} // namespace kelmar
