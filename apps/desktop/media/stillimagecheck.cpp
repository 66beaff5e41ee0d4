/*
 * Tells from a file's header whether it is a still picture and whether it is small enough to show.
 * The result has three outcomes: not a still handled here, a still that can be shown, or a still
 * with the problem text that refuses it.
 */
#include "media/stillimagecheck.h"

#include <QImageReader>

namespace kelmar {

namespace {
// Formats whose reader gives the size from the header; animated ones are left to the media probe.
bool isStillFormat(const QByteArray& format)
{
    static const QList<QByteArray> formats{"png", "jpeg", "jpg", "bmp", "tif", "tiff", "webp"};
    return formats.contains(format.toLower());
}
} // namespace

StillImageCheck checkStillImage(const QString& filePath)
{
    StillImageCheck check;
    QImageReader reader(filePath);
    reader.setAutoDetectImageFormat(true);
    const QByteArray format = reader.format();
    // An animated WebP also ends here, although its format is in the list.
    if (format.isEmpty() || !isStillFormat(format) || reader.supportsAnimation())
        return check;
    check.isImage = true;
    check.format = format.toLower();
    check.size = reader.size();
    // isImage is already set, so the caller sees a broken still and not an unknown file.
    if (!check.size.isValid() || check.size.isEmpty()) {
        check.problem = QStringLiteral("The still image gives no valid picture size and cannot be shown.");
        return check;
    }
    const int width = check.size.width(), height = check.size.height();
    // Both limits are inclusive: 16384x4096 is exactly 67108864 pixels and passes, 16384x4097 does
    // not.
    if (width > kStillImageMaxSide || height > kStillImageMaxSide ||
        qint64(width) * height > kStillImageMaxPixels)
        check.problem = QStringLiteral("The still image is %1x%2 pixels, larger than can be shown (at most %3 pixels "
                                       "a side and %4 megapixels). Scale it down and add it again.")
                            .arg(width)
                            .arg(height)
                            .arg(kStillImageMaxSide)
                            .arg(kStillImageMaxPixels / 1000000);
    return check;
}

} // namespace kelmar
