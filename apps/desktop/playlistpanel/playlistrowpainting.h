#pragma once

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <array>
#include <cstring>
#include <functional>

// The drawing pieces of a playlist row, kept apart from what a row shows.
namespace kelmar::playlist_view {

// ---- Shapes drawn once and copied ----------------------------------------------------------------
//
// The antialiased shapes of a row (glows, the tile shadow, chips, badges) cost far more to draw than
// to copy, and every row repeats them: each is drawn once into a pixmap, keyed by everything it
// depends on, and copied after. A copy lands on the same pixels as the drawing would (the pixmap keeps
// the shape's offset within its pixel), so rows look the same either way. A painter that scales,
// blends other than source-over or paints translucent draws directly.

class ShapeKey {
public:
    explicit ShapeKey(int kind) { add(qint64(kind)); }
    ShapeKey& add(int value) { return add(qint64(value)); }
    ShapeKey& add(qint64 value)
    {
        Q_ASSERT(m_count < m_values.size());
        m_values[m_count++] = value;
        return *this;
    }
    ShapeKey& add(double value)
    {
        qint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return add(bits);
    }
    ShapeKey& add(const QRectF& rect) { return add(rect.x()).add(rect.y()).add(rect.width()).add(rect.height()); }
    ShapeKey& add(const QColor& colour) { return add(qint64(colour.rgba64())); }
    ShapeKey& add(const QPen& pen)
    {
        return add(pen.color()).add(pen.widthF()).add(qint64(pen.style())).add(qint64(pen.capStyle())).add(qint64(pen.joinStyle()));
    }
    bool operator==(const ShapeKey& other) const
    {
        return m_count == other.m_count && std::equal(m_values.cbegin(), m_values.cbegin() + m_count, other.m_values.cbegin());
    }
    friend size_t qHash(const ShapeKey& key, size_t seed = 0)
    {
        return qHashBits(key.m_values.data(), key.m_count * sizeof(qint64), seed);
    }

private:
    std::array<qint64, 32> m_values{};
    int m_count = 0;
};
bool copiesExactly(const QPainter* painter);

// The pixmap of a shape over `area` (device-independent pixels, whole), drawn by `draw` in the
// painter's own coordinates on a first use.
QPixmap cachedShape(const QPainter* painter, const QRect& area, ShapeKey key,
                    const std::function<void(QPainter&)>& draw);

// An antialiased rounded rectangle with a pen and a solid brush, as QPainter::drawRoundedRect draws it.
void drawRoundedShape(QPainter* painter, const QRectF& rect, qreal radius, const QPen& pen, const QBrush& brush);

// Widths and elided texts, each measured once per font and text.
int advance(const QFont& font, const QString& text);
QString elided(const QFont& font, const QString& text, Qt::TextElideMode mode, int width);

// A one-line text where QPainter::drawText(rect, flags, text) puts it, from a layout made once per
// font and text. A text that would not fit (drawText would clip it), a text of more lines, a
// right-to-left one or a painter that scales is left to drawText.
void drawLine(QPainter* painter, const QRect& rect, int flags, const QString& text);

// A 1-pixel frame on the border pixels of `rect`, as a non-antialiased cosmetic pen draws
// rect.adjusted(0, 0, -1, -1): four fills instead of a stroked path.
void drawFrame(QPainter* painter, const QRect& rect, const QColor& colour);

// A thumbnail stretched over `box`: a thumbnail of another size is scaled once per size (as the
// painter would scale it) and the scaled copy kept in the pixmap cache.
void drawThumbnail(QPainter* painter, const QRect& box, const QPixmap& thumbnail);

// A translucent fill of a whole-pixel rectangle. The raster engine fills a translucent rectangle of
// a hundred lines or more on its worker threads, which costs more than the fill: a filled pixmap of
// that size, copied, lands the same colour on the same pixels without them.
void fillTranslucent(QPainter* painter, const QRect& rect, const QColor& colour);

} // namespace kelmar::playlist_view
