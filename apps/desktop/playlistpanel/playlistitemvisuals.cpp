/*
 * Paints the small pictures of the playlist views in code: standby marks, colour swatches, the
 * list and tile symbols, and the placeholder thumbnail with the media type on it. Swatches and
 * view symbols are drawn anew on each call, while standby icons and placeholders are kept in
 * function statics and shared. The colour lookups answer with an invalid QColor when a value has
 * no colour, which the swatch drawing relies on. Everything here works with QPixmap and so needs a
 * running GUI application.
 */
#include "playlistpanel/playlistitemvisuals.h"

#include "panelkit/playlistitemtexts.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <array>

namespace kelmar {

namespace {
QPixmap transparentPixmap(const QSize& size)
{
    QPixmap pixmap(size);
    // A new QPixmap has undefined contents, so it must be filled before anything is painted on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon drawStandbyIcon(StandbyIndicator kind)
{
    QPixmap pixmap = transparentPixmap(QSize(12, 12));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case StandbyIndicator::Preparing:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#65a7d8")));
        painter.drawEllipse(QRect(3, 3, 6, 6));
        break;
    case StandbyIndicator::Ready:
        painter.setPen(QPen(QColor(QStringLiteral("#f0b55b")), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRect(2, 2, 8, 8));
        break;
    case StandbyIndicator::Failed:
        painter.setPen(QPen(QColor(QStringLiteral("#ef7d6d")), 2));
        painter.drawLine(3, 3, 9, 9);
        painter.drawLine(9, 3, 3, 9);
        break;
    case StandbyIndicator::OnAir:
        painter.setPen(QPen(QColor(QStringLiteral("#ff6b6b")), 1));
        painter.setBrush(QColor(QStringLiteral("#d62f3a")));
        painter.drawEllipse(QRect(2, 2, 8, 8));
        break;
    // A kind without a drawing, such as Blank, leaves the pixmap fully transparent, so the caller
    // gets an icon that takes up space but shows nothing.
    default:
        break;
    }
    // Painting ends before the pixmap is copied into the icon, so no active painter still holds
    // it.
    painter.end();
    return QIcon(pixmap);
}
} // namespace

QColor powerPointModeColor(PowerPointMode mode)
{
    switch (mode) {
    case PowerPointMode::Native:
        return QColor(QStringLiteral("#5b3d9b"));
    case PowerPointMode::Video:
        return QColor(QStringLiteral("#8b3b24"));
    case PowerPointMode::PngSequence:
        return QColor(QStringLiteral("#2d6a4f"));
    default:
        return {};
    }
}

QColor playlistItemColorTint(PlaylistItemColor color)
{
    switch (color) {
    case PlaylistItemColor::Red:
        // The fourth number is the alpha: 71 of 255 covers about 28 percent and the 77 of yellow
        // about 30, so what lies beneath the tint stays visible.
        return QColor(255, 120, 120, 71);
    case PlaylistItemColor::Yellow:
        return QColor(255, 235, 120, 77);
    case PlaylistItemColor::Blue:
        return QColor(120, 180, 255, 71);
    case PlaylistItemColor::Green:
        return QColor(140, 230, 160, 71);
    default:
        return {};
    }
}

QIcon playlistItemColorIcon(PlaylistItemColor color)
{
    QPixmap pixmap = transparentPixmap(scaledSize(14, 14));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a 14 by 14 pixmap this is an 11 by 11 square starting at 1,1. Its outline reaches 12 plus
    // half the pen width, so it is not cut off at the right or bottom edge.
    const QRect swatch = pixmap.rect().adjusted(1, 1, -2, -2);
    const QColor tint = playlistItemColorTint(color);
    // No tint means no colour is set, shown as a dark swatch with a diagonal stroke.
    if (!tint.isValid()) {
        painter.setPen(QPen(QColor(QStringLiteral("#8b9499")), 1));
        painter.setBrush(QColor(QStringLiteral("#2b3033")));
        painter.drawRoundedRect(swatch, 2, 2);
        painter.drawLine(swatch.topLeft(), swatch.bottomRight());
    } else {
        // The tint is nearly see-through, so the swatch uses a copy at full alpha to be readable
        // on its own. The border is the same colour with its brightness divided by 1.5.
        QColor opaque = tint;
        opaque.setAlpha(255);
        painter.setPen(QPen(opaque.darker(150), 1));
        painter.setBrush(opaque);
        painter.drawRoundedRect(swatch, 2, 2);
    }
    painter.end();
    return QIcon(pixmap);
}

namespace {

QPixmap viewModePixmap(bool tile, const QColor& colour)
{
    QPixmap pixmap = transparentPixmap(scaledSize(16, 16));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, std::max(1, scaledPixels(2)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The symbols are laid out on a 16 by 16 grid and multiplied by the scale: at 1.5, a line from
    // 3 to 13 runs from 4.5 to 19.5.
    const double k = uiScale();
    if (!tile) {
        for (double y : {4.0, 8.0, 12.0})
            painter.drawLine(QPointF(3 * k, y * k), QPointF(13 * k, y * k));
    } else {
        painter.drawRect(QRectF(3 * k, 3 * k, 10 * k, 10 * k));
        painter.drawLine(QPointF(8 * k, 3 * k), QPointF(8 * k, 13 * k));
        painter.drawLine(QPointF(3 * k, 8 * k), QPointF(13 * k, 8 * k));
    }
    painter.end();
    return pixmap;
}

} // namespace

QIcon viewModeIcon(bool tile)
{
    return QIcon(viewModePixmap(tile, QColor(QStringLiteral("#d7dcde"))));
}

// Both colours go into one icon under its Off and On states, so a checkable button switches
// between them without a new icon being set.
QIcon viewModeIcon(bool tile, const QColor& off, const QColor& on)
{
    QIcon icon;
    icon.addPixmap(viewModePixmap(tile, off), QIcon::Normal, QIcon::Off);
    icon.addPixmap(viewModePixmap(tile, on), QIcon::Normal, QIcon::On);
    return icon;
}

// The numeric value of the kind is the index into the table, so the order of the entries must
// follow the enum, and a new kind needs its own entry here.
const QIcon& standbyIndicatorIcon(StandbyIndicator kind)
{
    // Built once on first use; a static local's initialisation is thread-safe.
    static const std::array<QIcon, 5> icons{
        drawStandbyIcon(StandbyIndicator::Blank), drawStandbyIcon(StandbyIndicator::Preparing),
        drawStandbyIcon(StandbyIndicator::Ready), drawStandbyIcon(StandbyIndicator::Failed),
        drawStandbyIcon(StandbyIndicator::OnAir)};
    // A kind outside the table gets the empty icon instead of reading past it.
    const int index = int(kind);
    if (index < 0 || index >= int(icons.size()))
        return icons[0];
    return icons[size_t(index)];
}

// The cache has no lock, so this must be called from the GUI thread only, as QPixmap expects
// anyway.
QPixmap generatingThumbnail(const PlaylistItemRecord& record)
{
    // One picture per media type, scale and language, shared by every row that shows it.
    static QHash<QString, QPixmap> cache;
    const QString label = mediaTypeText(record.mediaType);
    const QString generating = trId("media.generating");
    const QSize size = scaledSize(120, 68);
    // At scale 1 the key begins with 120x68. The two texts are filled in by a single arg call, so
    // a percent sign followed by a digit in the label is not taken for a placeholder.
    const QString key = QStringLiteral("%1x%2|%3|%4").arg(size.width()).arg(size.height()).arg(label, generating);
    if (const auto it = cache.constFind(key); it != cache.cend())
        return it.value();
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(8.0);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#d4dadd")));
    // The larger bottom margin keeps the label clear of the line below it: at 120 by 68 the label
    // is centred in an area 114 wide and 50 high.
    painter.drawText(image.rect().adjusted(3, 3, -3, -15), Qt::AlignCenter, label);
    font.setWeight(QFont::Normal);
    font.setPointSizeF(6.5);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#879095")));
    painter.drawText(image.rect().adjusted(3, 3, -3, -3), Qt::AlignHCenter | Qt::AlignBottom,
                     generating);
    painter.end();
    const QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace kelmar
