#pragma once

#include "media/mediathumbnailresult.h"
#include "runtime/backgroundjob.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

namespace kelmar {

// Makes the small pictures of playlist items on two background threads at most: a video frame, a
// fitted still, a waveform or cover art, a document's first page, or a labelled tile. Each finished,
// still-wanted job comes back on the thumbnailer's thread as one thumbnailReady.
class MediaThumbnailer : public QObject {
    Q_OBJECT

public:
    struct PendingThumbnail {
        QString filePath;
        PlaylistMediaType mediaType = PlaylistMediaType::Unknown;
        std::optional<qint64> knownDurationMs;
        bool preferAlbumArt = false;
        std::atomic<bool> canceled{false};
    };

    explicit MediaThumbnailer(QObject* parent = nullptr);
    ~MediaThumbnailer() override;

    void requestThumbnail(quint64 itemId, const QString& filePath, PlaylistMediaType mediaType,
                          std::optional<qint64> knownDurationMs, bool preferAlbumArt);
    void requestUvcThumbnail(quint64 itemId, const QString& devicePath);
    void cancelRequest(quint64 itemId);
    void cancelAll();
    void beginShutdown();
    bool isIdle();
    // True from an accepted request until its result is delivered or it is cancelled; unlike
    // isIdle() a fast job cannot clear it before control returns to the caller's thread.
    bool hasPendingRequest(quint64 itemId) const { return m_pending.contains(itemId); }

    // One file thumbnail, rendered synchronously on the calling thread; `cancel` may be null.
    static MediaThumbnailResult generateThumbnail(const QString& filePath, PlaylistMediaType mediaType,
                                                  std::optional<qint64> knownDurationMs, QSize size,
                                                  bool preferAlbumArt, const std::atomic<bool>* cancel);

    // The renderers, each on a background thread.
    static MediaThumbnailResult renderVideoThumbnail(const QString& filePath, QSize size,
                                                     const std::atomic<bool>* cancel);
    static MediaThumbnailResult renderUvcThumbnail(const QString& devicePath, QSize size,
                                                   const std::atomic<bool>* cancel);
    static MediaThumbnailResult renderStillImage(const QString& filePath, QSize size,
                                                 const std::atomic<bool>* cancel);
    static MediaThumbnailResult renderAudioWaveform(const QString& filePath, std::optional<qint64> knownDurationMs,
                                                    QSize size, bool preferAlbumArt,
                                                    const std::atomic<bool>* cancel);
    static QImage renderPlaceholderTile(const QString& filePath, PlaylistMediaType mediaType, QSize size, bool failed);

signals:
    void thumbnailReady(qulonglong itemId, MediaThumbnailResult result);

private:
    void deliver(quint64 itemId, const std::shared_ptr<PendingThumbnail>& job, const MediaThumbnailResult& result);

    QHash<quint64, std::shared_ptr<PendingThumbnail>> m_pending;
    std::atomic<bool> m_shuttingDown{false};
    kelmar::BackgroundJobs m_jobs; // last: joined before what its jobs read
};

// The tile size of every playlist thumbnail.
inline constexpr QSize kMediaThumbnailSize(120, 68);

} // namespace kelmar
