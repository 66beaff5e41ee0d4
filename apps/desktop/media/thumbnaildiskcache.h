#pragma once

#include "media/mediathumbnailresult.h"
#include "runtime/backgroundjob.h"

#include <QString>

#include <optional>

namespace kelmar {

// Finished thumbnails kept on disk between runs, one small file per key (the caller's key names
// the file, its size, modification time and the thumbnail settings). Reads are synchronous and
// cheap (raw pixels, no decoding); writes, the refresh of a used entry's age and the trimming to
// the size limit run on a thread of the cache's own, so the caller never waits on the disk. A file
// that fails its header, size or checksum test reads as missing and is written anew.
class ThumbnailDiskCache {
public:
    static constexpr qint64 kDefaultLimitBytes = 200LL * 1024 * 1024;

    explicit ThumbnailDiskCache(QString folder, qint64 limitBytes = kDefaultLimitBytes);
    ~ThumbnailDiskCache();   // waits for the writes in flight

    // The "thumbnails" folder under the user's cache folder; empty when there is none.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    QString filePathFor(const QString& key) const;

    // The stored result of `key` (succeeded, with its picture), or nothing.
    std::optional<MediaThumbnailResult> load(const QString& key);
    // Files a succeeded result with a picture; anything else is ignored.
    void save(const QString& key, const MediaThumbnailResult& result);
    void waitForWrites();

    // The file's bytes for `key` and `result`, and the reverse (nothing when damaged or another key's).
    static QByteArray encode(const QString& key, const MediaThumbnailResult& result);
    static std::optional<MediaThumbnailResult> decode(const QString& key, const QByteArray& bytes);

private:
    void write(const QString& key, const MediaThumbnailResult& result);
    void trimIfNeeded(qint64 addedBytes);

    QString m_folder;
    qint64 m_limitBytes;
    // Only the writer thread touches the running total (-1: not counted yet).
    qint64 m_bytesOnDisk = -1;
    kelmar::BackgroundJobs m_writer{1}; // last: joined before what its jobs touch
};

} // namespace kelmar
