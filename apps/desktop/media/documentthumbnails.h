#pragma once

#include "media/mediathumbnailresult.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

namespace kelmar {

// The document renderers live in a higher library, which hands them over at start-up; until then
// document thumbnails fail with their own texts.
struct DocumentThumbnailRenderers {
    std::function<QImage(const QString& path, const QSize& size, QString* error)> powerPoint;
    // Raised, `cancel` ends the render under way.
    std::function<QImage(const QString& path, const QSize& size, QString* error, const std::atomic<bool>* cancel)> pdf;
    std::function<bool(const QString& error)> isPowerPointConversionBlocked;
};

void setDocumentThumbnailRenderers(DocumentThumbnailRenderers renderers);

// The first slide (media type 4) and the first page (media type 5) as thumbnail results.
MediaThumbnailResult renderPresentationThumbnail(const QString& filePath, QSize size);
MediaThumbnailResult renderPdfDocumentThumbnail(const QString& filePath, QSize size,
                                                const std::atomic<bool>* cancel = nullptr);

} // namespace kelmar
