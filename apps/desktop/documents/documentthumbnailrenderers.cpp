#include "documents/documentthumbnailrenderers.h"

#include "documents/pdfdocument.h"
#include "documents/powerpointthumbnail.h"
#include "media/documentthumbnails.h"

void installDocumentThumbnailRenderers()
{
    DocumentThumbnailRenderers renderers;
    renderers.powerPoint = renderPowerPointThumbnail;
    renderers.pdf = renderPdfThumbnail;
    renderers.isPowerPointConversionBlocked = isPowerPointConversionBlockedError;
    setDocumentThumbnailRenderers(std::move(renderers));
}
