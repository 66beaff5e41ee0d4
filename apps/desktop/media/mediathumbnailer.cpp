#include "media/mediathumbnailer.h"

#include "media/documentthumbnails.h"
#include "media/placeholdertiles.h"

namespace {
constexpr int kPoolThreads = 2;

bool isCanceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}
} // namespace

MediaThumbnailer::MediaThumbnailer(QObject* parent) : QObject(parent), jobs(kPoolThreads)
{
    qRegisterMetaType<MediaThumbnailResult>();
}

MediaThumbnailer::~MediaThumbnailer()
{
    beginShutdown();
    jobs.waitForDone();
}

void MediaThumbnailer::requestThumbnail(quint64 itemId, const QString& filePath, PlaylistMediaType mediaType,
                                        std::optional<qint64> knownDurationMs, bool preferAlbumArt)
{
    if (itemId == 0 || shuttingDown.load())
        return;
    if (const auto found = pending.constFind(itemId); found != pending.constEnd()) {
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
    pending.insert(itemId, job);
    auto result = std::make_shared<std::optional<MediaThumbnailResult>>();
    jobs.start(
        [job, result](const kelmar::BackgroundJob&) {
            if (job->canceled.load())
                return;
            *result = generateThumbnail(job->filePath, job->mediaType, job->knownDurationMs, kMediaThumbnailSize,
                                        job->preferAlbumArt, &job->canceled);
        },
        [this, itemId, job, result] {
            if (!job->canceled.load() && *result)
                deliver(itemId, job, **result);
        });
}

void MediaThumbnailer::deliver(quint64 itemId, const std::shared_ptr<PendingThumbnail>& job,
                               const MediaThumbnailResult& result)
{
    const auto found = pending.constFind(itemId);
    if (found == pending.constEnd() || *found != job)
        return;
    pending.remove(itemId);
    emit thumbnailReady(itemId, result);
}

void MediaThumbnailer::requestUvcThumbnail(quint64 itemId, const QString& devicePath)
{
    if (itemId == 0 || devicePath.isEmpty() || shuttingDown.load())
        return;
    auto result = std::make_shared<MediaThumbnailResult>();
    jobs.start(
        [this, devicePath, result](const kelmar::BackgroundJob&) {
            *result = renderUvcThumbnail(devicePath, kMediaThumbnailSize, &shuttingDown);
        },
        [this, itemId, result] {
            if (!shuttingDown.load())
                emit thumbnailReady(itemId, *result);
        });
}

void MediaThumbnailer::cancelRequest(quint64 itemId)
{
    if (const std::shared_ptr<PendingThumbnail> job = pending.take(itemId))
        job->canceled.store(true);
}

void MediaThumbnailer::cancelAll()
{
    for (const auto& job : std::as_const(pending))
        job->canceled.store(true);
    pending.clear();
}

void MediaThumbnailer::beginShutdown()
{
    shuttingDown.store(true);
    cancelAll();
    jobs.dropQueued();
}

bool MediaThumbnailer::isIdle()
{
    return jobs.isIdle();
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
