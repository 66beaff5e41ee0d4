/*
 * Turns the first slide or page of a document into a thumbnail result by calling render functions
 * registered from outside. The registered set sits in one mutex-guarded global; each render works
 * on its own copy of it. A missing function or a null image ends in a failure result carrying the
 * renderer's error text or a default one.
 */
#include "media/documentthumbnails.h"

#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"

#include <mutex>

namespace kelmar {

namespace {

std::mutex g_renderersMutex;
DocumentThumbnailRenderers g_renderers;

// Returns a copy so that the lock is released before a hook runs; a slow render then holds up
// neither registration nor other renders.
DocumentThumbnailRenderers renderers()
{
    std::lock_guard lock(g_renderersMutex);
    return g_renderers;
}

MediaThumbnailResult picture(const QImage& image, PlaylistMediaType mediaType)
{
    MediaThumbnailResult result;
    result.image = image;
    result.mediaType = mediaType;
    result.succeeded = true;
    return result;
}
} // namespace

// Replaces all three hooks together. A render already under way finishes with the set it copied.
void setDocumentThumbnailRenderers(DocumentThumbnailRenderers renderers)
{
    std::lock_guard lock(g_renderersMutex);
    g_renderers = std::move(renderers);
}

// The error text from the export is also what the blocked check judges, so the export has to run
// first.
MediaThumbnailResult renderPresentationThumbnail(const QString& filePath, QSize size)
{
    const DocumentThumbnailRenderers hooks = renderers();
    QString error;
    const QImage image = hooks.powerPoint ? hooks.powerPoint(filePath, size, &error) : QImage();
    if (!image.isNull())
        return picture(image, PlaylistMediaType::Presentation);
    // Slide export is refused while a PowerPoint source is prepared or ON AIR: a tile, not a failure.
    if (hooks.isPowerPointConversionBlocked && hooks.isPowerPointConversionBlocked(error))
        return picture(MediaThumbnailer::renderPlaceholderTile(filePath, PlaylistMediaType::Presentation, size, false),
                       PlaylistMediaType::Presentation);
    return failedThumbnailResult(filePath, PlaylistMediaType::Presentation, size,
                                 error.isEmpty() ? QStringLiteral("Could not export the first PowerPoint slide.") : error);
}

// The flag goes straight to the hook and is not looked at here, so a render that gives no image
// because of it is reported as a failure.
MediaThumbnailResult renderPdfDocumentThumbnail(const QString& filePath, QSize size, const std::atomic<bool>* cancel)
{
    const DocumentThumbnailRenderers hooks = renderers();
    QString error;
    const QImage image = hooks.pdf ? hooks.pdf(filePath, size, &error, cancel) : QImage();
    if (!image.isNull())
        return picture(image, PlaylistMediaType::Pdf);
    return failedThumbnailResult(filePath, PlaylistMediaType::Pdf, size,
                                 error.isEmpty() ? QStringLiteral("Could not render the first PDF page.") : error);
}

} // namespace kelmar
