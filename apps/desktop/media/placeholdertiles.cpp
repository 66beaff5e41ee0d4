/*
 * Paints the pictures shown where media has none of its own, and shortens codec texts. A tile is
 * drawn directly at the requested size, with a large label in the middle and the file's suffix
 * beneath it; the failed variant changes colours and label, and is what a failed thumbnail result
 * carries. The live-audio picture is drawn on a fixed canvas instead and scaled afterwards.
 */
#include "media/placeholdertiles.h"

#include "media/mediathumbnailer.h"

#include <QFileInfo>
#include <QPainter>

#include <array>

namespace kelmar {

QString placeholderTileLabel(PlaylistMediaType mediaType)
{
    // In the order of the media types.
    static const std::array<const char*, 6> labels = {"MEDIA", "VIDEO", "AUDIO", "IMAGE", "PPTX", "PDF"};
    // The enum's number is the index, so a new media type needs its entry at the same position;
    // values outside 0 to 5 give an empty label.
    const qint32 index = playlistEnumValue(mediaType);
    if (index < 0 || index >= qint32(labels.size()))
        return {};
    return QString::fromLatin1(labels[std::size_t(index)]);
}

QImage MediaThumbnailer::renderPlaceholderTile(const QString& filePath, PlaylistMediaType mediaType, QSize size, bool failed)
{
    // An empty size makes a null image, which goes back before a painter is opened on it.
    QImage image(size, QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    image.fill(failed ? QColor(0x3d, 0x20, 0x23) : QColor(Qt::black));
    const QString label = placeholderTileLabel(mediaType);
    const QString suffix = QFileInfo(filePath).suffix().toUpper();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    font.setPointSizeF(8.0);
    painter.setFont(font);
    painter.setPen(failed ? QColor(0xff, 0xc1, 0xc4) : QColor(0xd4, 0xda, 0xdd));
    // The bottom margin of 15 against 3 at the top moves the label's centre 6 pixels above the
    // tile's, which leaves room for the small line.
    painter.drawText(image.rect().adjusted(3, 3, -3, -15), Qt::AlignCenter,
                     failed ? QStringLiteral("Failed") : label);

    font.setWeight(QFont::Normal);
    font.setPointSizeF(6.5);
    painter.setFont(font);
    painter.setPen(QColor(0x87, 0x90, 0x95));
    // Without a suffix the label stands here, so a failed tile still names its media type.
    painter.drawText(image.rect().adjusted(3, 3, -3, -3), Qt::AlignHCenter | Qt::AlignBottom,
                     suffix.isEmpty() ? label : suffix);
    return image;
}

MediaThumbnailResult failedThumbnailResult(const QString& filePath, PlaylistMediaType mediaType, QSize size,
                                           const QString& message)
{
    MediaThumbnailResult result;
    result.image = MediaThumbnailer::renderPlaceholderTile(filePath, mediaType, size, true);
    result.mediaType = mediaType;
    result.errorMessage = message;
    return result;
}

QImage renderLiveAudioPlaceholder(QSize size)
{
    if (size.isEmpty())
        return {};
    static constexpr std::array<int, 13> barHeights = {12, 24, 40, 58, 34, 70, 90, 70, 34, 58, 40, 24, 12};
    // The coordinates below hold for this canvas alone; the final scaling fits them to `size` and
    // stretches the picture when the proportions differ.
    QImage canvas(480, 272, QImage::Format_RGBA8888);
    canvas.fill(QColor(0x11, 0x1a, 0x13));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0x55, 0xd8, 0x6b), 6.0, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    for (std::size_t k = 0; k < barHeights.size(); ++k) {
        // The 13 bars run from x = 132 to 348, centred on 240, half the canvas width. The tallest,
        // 90, spans y = 55 to 145 and so ends above the text box that starts at 164.
        const qreal x = 132 + 18 * qreal(k);
        const qreal half = barHeights[k] / 2.0;
        painter.drawLine(QPointF(x, 100 - half), QPointF(x, 100 + half));
    }
    QFont font = painter.font();
    font.setPixelSize(43);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(0xe3, 0xee, 0xe5));
    painter.drawText(QRect(12, 164, 456, 70), Qt::AlignCenter, QStringLiteral("Live Audio"));
    painter.end();
    return canvas.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString describeCodec(const QString& codecText)
{
    if (codecText.startsWith(QLatin1String("H.264")))
        return QStringLiteral("H.264");
    if (codecText.startsWith(QLatin1String("H.265")))
        return QStringLiteral("H.265");
    if (codecText.startsWith(QLatin1String("MPEG-4 AAC")))
        return QStringLiteral("AAC");
    // Both words are needed: an uncompressed format that is not PCM keeps its full text.
    if (codecText.startsWith(QLatin1String("Uncompressed")) && codecText.contains(QLatin1String("PCM")))
        return QStringLiteral("PCM");
    return codecText;
}

} // namespace kelmar
