#include "documents/powerpointthumbnail.h"


QString powerPointConversionBlockedMessage()
{
    return QStringLiteral("PowerPoint conversion is unavailable while a native PowerPoint source is being prepared "
                          "or is ON AIR. The current ON AIR source has priority.");
}

bool isPowerPointConversionBlockedError(const QString& error)
{
    return error == powerPointConversionBlockedMessage();
}

QImage renderPowerPointThumbnail(const QString&, const QSize& size, QString* error)
{
    if (error)
        *error = size.width() < 1 || size.height() < 1 ? QStringLiteral("The PowerPoint thumbnail size is invalid.")
                                                       : QStringLiteral("PowerPoint is not available on this system.");
    return {};
}
