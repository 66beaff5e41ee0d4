/*
 * Passes three calls unchanged to functions of the same names in kelmar::platform, so callers need
 * not include the slide export header and its types themselves.
 */
#include "documents/powerpointthumbnail.h"

#include "presentation/slideexport.h"

namespace kelmar {

QString powerPointConversionBlockedMessage()
{
    return kelmar::platform::powerPointConversionBlockedMessage();
}

bool isPowerPointConversionBlockedError(const QString& error)
{
    return kelmar::platform::isPowerPointConversionBlockedError(error);
}

QImage renderPowerPointThumbnail(const QString& path, const QSize& size, QString* error)
{
    return kelmar::platform::renderPowerPointThumbnail(path, size, error);
}

} // namespace kelmar
