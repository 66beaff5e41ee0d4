#include "media/mediathumbnailer.h"

#include "media/documentthumbnails.h"
#include "media/placeholdertiles.h"

#include <QMetaObject>
#include <QRunnable>

namespace kelmar {

namespace {
constexpr int kPoolThreads = 2;
constexpr int kPoolExpiryMs = 5000;

bool isCanceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}
} // namespace

MediaThumbnailer::MediaThumbnailer(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<MediaThumbnailResult>();
    m_pool.setMaxThreadCount(kPoolThreads);
    m_pool.setExpiryTimeout(kPoolExpiryMs);
}

MediaThumbnailer::~MediaThumbnailer()
{
    beginShutdown();
    m_pool.waitForDone();
}

void MediaThumbnailer::requestThumbnail(quint64 itemId, const QString& filePath, PlaylistMediaType mediaType,
                                        std::optional<qint64> knownDurationMs, bool preferAlbumArt)
{
    if (itemId == 0 || shuttingDown.load())
        return;
    if (const auto found = m_pending.constFind(itemId); found != m_pending.constEnd()) {
        const PendingThumbnail& old = **found;
        if (old.filePath == filePath && old.mediaType == mediaType && old.knownDurationMs == knownDurationMs &&
            old.preferAlbumArt == preferAlbumArt)
            return;
    }
    cancelRequest(itemId);
    auto job = std::make_shared<PendingThumbnail>();
    job->filePath = filePath;
    job->mediaType = mediaType;
    job->knownDurationMs = knownDurationMs;
    job->preferAlbumArt = preferAlbumArt;
    m_pending.insert(itemId, job);
    m_pool.start(QRunnable::create([this, itemId, job] {
                   if (job->canceled.load())
                       return;
                   MediaThumbnailResult result = generateThumbnail(job->filePath, job->mediaType, job->knownDurationMs,
                                                                   kMediaThumbnailSize, job->preferAlbumArt, &job->canceled);
                   if (job->canceled.load())
                       return;
                   QMetaObject::invokeMethod(
                       this, [this, itemId, job, result] { deliver(itemId, job, result); }, Qt::QueuedConnection);
               }),
               0);
}

void MediaThumbnailer::deliver(quint64 itemId, const std::shared_ptr<PendingThumbnail>& job,
                               const MediaThumbnailResult& result)
{
    const auto found = m_pending.constFind(itemId);
    if (found == m_pending.constEnd() || *found != job)
        return;
    m_pending.remove(itemId);
    emit thumbnailReady(itemId, result);
}

void MediaThumbnailer::requestUvcThumbnail(quint64 itemId, const QString& devicePath)
{
    if (itemId == 0 || devicePath.isEmpty() || shuttingDown.load())
        return;
    m_pool.start(QRunnable::create([this, itemId, devicePath] {
                   MediaThumbnailResult result = renderUvcThumbnail(devicePath, kMediaThumbnailSize, &shuttingDown);
                   if (shuttingDown.load())
                       return;
                   QMetaObject::invokeMethod(
                       this,
                       [this, itemId, result] {
                           if (!shuttingDown.load())
                               emit thumbnailReady(itemId, result);
                       },
                       Qt::QueuedConnection);
               }),
               0);
}

void MediaThumbnailer::cancelRequest(quint64 itemId)
{
    if (const std::shared_ptr<PendingThumbnail> job = m_pending.take(itemId))
        job->canceled.store(true);
}

void MediaThumbnailer::cancelAll()
{
    for (const auto& job : std::as_const(m_pending))
        job->canceled.store(true);
    m_pending.clear();
}

void MediaThumbnailer::beginShutdown()
{
    shuttingDown.store(true);
    cancelAll();
    m_pool.clear();
}

bool MediaThumbnailer::isIdle()
{
    // Qt 6.4 has no deadline overload; a zero wait never blocks.
    return m_pool.waitForDone(0);
}

MediaThumbnailResult MediaThumbnailer::generateThumbnail(const QString& filePath, PlaylistMediaType mediaType,
                                                         std::optional<qint64> knownDurationMs, QSize size,
                                                         bool preferAlbumArt, const std::atomic<bool>* cancel)
{
    if (filePath.isEmpty() || size.width() <= 0 || size.height() <= 0)
        return failedThumbnailResult(filePath, mediaType, QSize(std::max(1, size.width()), std::max(1, size.height())),
                                     QStringLiteral("The thumbnail request is invalid."));
    switch (mediaType) {
    case PlaylistMediaType::Video:
        return renderVideoThumbnail(filePath, size, cancel);
    case PlaylistMediaType::Audio:
        return renderAudioWaveform(filePath, knownDurationMs, size, preferAlbumArt, cancel);
    case PlaylistMediaType::StillImage:
        return renderStillImage(filePath, size, cancel);
    case PlaylistMediaType::Presentation:
        if (isCanceled(cancel))
            return failedThumbnailResult(filePath, mediaType, size, QStringLiteral("Thumbnail generation was canceled."));
        return renderPresentationThumbnail(filePath, size);
    case PlaylistMediaType::Pdf:
        if (isCanceled(cancel))
            return failedThumbnailResult(filePath, mediaType, size, QStringLiteral("Thumbnail generation was canceled."));
        return renderPdfDocumentThumbnail(filePath, size, cancel);
    default:
        return failedThumbnailResult(filePath, mediaType, size, QStringLiteral("Could not determine the media type."));
    }
}

} // namespace kelmar
