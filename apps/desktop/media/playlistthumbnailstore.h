#pragma once

#include "media/mediathumbnailresult.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace kelmar {

class MediaThumbnailer;
class ThumbnailDiskCache;
class PlaylistModel;

// The playlist's thumbnails in memory, per item: the picture, the failure text that came with a
// failed one and the media facts the thumbnail job found. Asks the thumbnailer when an item may
// have a picture (unless a disk cache, where set, has it from an earlier run), forgets items that
// change, go offline or disappear, and announces each change.
class PlaylistThumbnailStore : public QObject {
    Q_OBJECT

public:
    PlaylistThumbnailStore(PlaylistModel* model, bool createThumbnailer, QObject* parent);
    ~PlaylistThumbnailStore() override;

    void requestThumbnail(quint64 itemId);
    // Drops the queued requests of items outside `wanted` (rows scrolled out of view).
    void keepRequestsFor(const QSet<quint64>& wanted);
    void storeThumbnail(quint64 itemId, const QImage& image, const QString& text);
    void setPreferAudioAlbumArt(bool prefer);
    // Keeps finished file pictures in `folder` as well, so a later run need not make them again;
    // an empty folder keeps them in memory only (the default).
    void setDiskCacheFolder(const QString& folder);
    ThumbnailDiskCache* diskCache() const { return m_disk.get(); }

    bool hasThumbnail(quint64 itemId) const;
    QPixmap thumbnail(quint64 itemId) const;
    QString sourceKey(quint64 itemId) const;
    QSize mediaSize(quint64 itemId) const;
    std::optional<qint64> mediaDuration(quint64 itemId) const;
    QString mediaDescription(quint64 itemId) const;

signals:
    void thumbnailChanged(qulonglong itemId);

private:
    void invalidateThumbnail(quint64 itemId);
    void onThumbnailReady(quint64 itemId, const MediaThumbnailResult& result);
    void onModelReset();
    void applyResult(quint64 itemId, const MediaThumbnailResult& result, const QPixmap& pixmap);
    void cancelInFlight(quint64 itemId);
    void forgetFile(const QString& filePath);
    void keepFilePicture(const QString& key, const MediaThumbnailResult& facts, const QPixmap& pixmap);

    PlaylistModel* m_model;
    MediaThumbnailer* m_thumbnailer = nullptr;
    QHash<quint64, QPixmap> m_pixmaps;
    QHash<quint64, QString> m_sourceKeys;
    QHash<quint64, QSize> m_mediaSizes;
    QHash<quint64, qint64> m_mediaDurations;
    QHash<quint64, QString> m_mediaDescriptions;
    bool m_preferAudioAlbumArt = false;

    // Rows of one file share one job and one picture: finished pictures by file (path, size,
    // modification time and what was asked), the items waiting on each job in flight, the item
    // whose job it is, and each waiting item's file key.
    struct FileThumbnail {
        MediaThumbnailResult facts;
        QPixmap pixmap;
    };
    QHash<QString, FileThumbnail> m_byFile;
    QList<QString> m_byFileOrder;
    QHash<QString, QList<quint64>> m_waitingByFile;
    QHash<QString, quint64> m_jobOwnerByFile;
    QHash<quint64, QString> m_inFlightKeys;
    std::unique_ptr<ThumbnailDiskCache> m_disk;
};

} // namespace kelmar
