#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace kelmar {

// The one text by which a PowerPoint conversion refused for now is told from a real failure.
QString powerPointConversionBlockedMessage();
bool isPowerPointConversionBlockedError(const QString& error);

// The first slide at `size`, through the office; null with the reason when it cannot be made.
QImage renderPowerPointThumbnail(const QString& path, const QSize& size, QString* error);

} // namespace kelmar
