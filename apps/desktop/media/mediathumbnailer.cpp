/*
 * Runs thumbnail rendering as background jobs and emits each outcome as thumbnailReady. A file
 * request leaves a PendingThumbnail in m_pending; the job's first callback renders into a shared
 * result, and its second delivers it only if that record is still the item's current one. The map
 * has no lock because the rendering callbacks never touch it: they see only their own record and
 * the atomic flags. Camera requests leave no record, so cancelling an item does not reach them and
 * only shutdown does.
 */
#include "media/mediathumbnailer.h"

#include "media/documentthumbnails.h"
#include "media/placeholdertiles.h"

namespace kelmar {

namespace {
constexpr int kPoolThreads = 2;

// A null flag means the caller offers no way to cancel.
bool isCanceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}
} // namespace

MediaThumbnailer::MediaThumbnailer(QObject* parent) : QObject(parent), m_jobs(kPoolThreads)
{
    // Queued signal connections can carry the result only once its type is registered.
    qRegisterMetaType<MediaThumbnailResult>();
}

MediaThumbnailer::~MediaThumbnailer()
{
    // Shutdown comes first, so the wait covers only jobs already running, which can see their
    // cancel flags set.
    beginShutdown();
    m_jobs.waitForDone();
}

void MediaThumbnailer::requestThumbnail(quint64 itemId, const QString& filePath, PlaylistMediaType mediaType,
                                        std::optional<qint64> knownDurationMs, bool preferAlbumArt)
{
    if (itemId == 0 || m_shuttingDown.load())
        return;
    // An identical request still pending is left to run; any difference replaces it. The same file
    // asked for first without a duration and then with 5000 ms is rendered anew.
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
    // Stays empty when the job was cancelled before rendering began, which the second callback
    // checks.
    auto result = std::make_shared<std::optional<MediaThumbnailResult>>();
    m_jobs.start(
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
    const auto found = m_pending.constFind(itemId);
    // The id alone is not enough: if item 7 was requested again with other settings, the older job
    // finds the newer record here and is dropped.
    if (found == m_pending.constEnd() || *found != job)
        return;
    // Removed before the signal, so a slot that requests the same item again is not mistaken for a
    // duplicate.
    m_pending.remove(itemId);
    emit thumbnailReady(itemId, result);
}

void MediaThumbnailer::requestUvcThumbnail(quint64 itemId, const QString& devicePath)
{
    if (itemId == 0 || devicePath.isEmpty() || m_shuttingDown.load())
        return;
    auto result = std::make_shared<MediaThumbnailResult>();
    m_jobs.start(
        [this, devicePath, result](const kelmar::BackgroundJob&) {
            *result = renderUvcThumbnail(devicePath, kMediaThumbnailSize, &m_shuttingDown);
        },
        [this, itemId, result] {
            if (!m_shuttingDown.load())
                emit thumbnailReady(itemId, *result);
        });
}

void MediaThumbnailer::cancelRequest(quint64 itemId)
{
    // An unknown id yields a null pointer, so cancelling it does nothing.
    if (const std::shared_ptr<PendingThumbnail> job = m_pending.take(itemId))
        job->canceled.store(true);
}

void MediaThumbnailer::cancelAll()
{
    // Flags are set before the map lets go; the job's callbacks hold their own reference to the
    // record.
    for (const auto& job : std::as_const(m_pending))
        job->canceled.store(true);
    m_pending.clear();
}

void MediaThumbnailer::beginShutdown()
{
    // Set first, so no new request is accepted while the pending ones are cancelled. Camera
    // renderers get this flag as their cancel flag.
    m_shuttingDown.store(true);
    cancelAll();
    m_jobs.dropQueued();
}

bool MediaThumbnailer::isIdle()
{
    return m_jobs.isIdle();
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
        // This renderer takes no cancel flag, so a cancellation can only be noticed before it
        // starts.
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
