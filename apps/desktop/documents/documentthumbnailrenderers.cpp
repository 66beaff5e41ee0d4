/*
 * Fills a table of callbacks with the PDF and PowerPoint thumbnail functions and the test for a
 * blocked PowerPoint conversion, then passes the whole table on in one call to
 * setDocumentThumbnailRenderers().
 */
#include "documents/documentthumbnailrenderers.h"

#include "documents/pdfdocument.h"
#include "documents/powerpointthumbnail.h"
#include "media/documentthumbnails.h"

namespace kelmar {

void installDocumentThumbnailRenderers()
{
    DocumentThumbnailRenderers renderers;
    renderers.powerPoint = renderPowerPointThumbnail;
    renderers.pdf = [](const QString& path, const QSize& size, QString* error, const std::atomic<bool>* cancel) {
        return renderPdfThumbnail(path, size, error, cancel);
    };
    renderers.isPowerPointConversionBlocked = isPowerPointConversionBlockedError;
    setDocumentThumbnailRenderers(std::move(renderers));
}

} // namespace kelmar
