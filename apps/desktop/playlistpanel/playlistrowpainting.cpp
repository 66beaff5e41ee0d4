/*
 * Draws row pieces from kept results where it can: pixmaps of shapes, text widths and layouts, and
 * scaled thumbnails. Where a copy could differ from direct drawing, the painter's state is checked
 * first and the painter may draw the piece itself. Shapes go through copiesExactly and then
 * cachedShape, texts through measured with a TextMeasure key. The shape and text caches are
 * function-local statics without locks, so calls belong on the GUI thread.
 */
#include "playlistpanel/playlistrowpainting.h"

#include <QFontMetrics>
#include <QPixmapCache>
#include <QStaticText>

#include <cmath>

namespace kelmar::playlist_view {

bool copiesExactly(const QPainter* painter)
{
    // The device must exist because cachedShape reads its pixel ratio without a check of its own.
    return painter->transform().type() <= QTransform::TxTranslate && qFuzzyCompare(painter->opacity(), 1.0)
        && painter->compositionMode() == QPainter::CompositionMode_SourceOver && painter->device();
}

QPixmap cachedShape(const QPainter* painter, const QRect& area, ShapeKey key,
                    const std::function<void(QPainter&)>& draw)
{
    // One cache serves all kinds of shape, so the kind number that starts a ShapeKey must differ
    // between callers whose other values could match.
    static QHash<ShapeKey, QPixmap> cache;
    const qreal dpr = painter->device()->devicePixelRatioF();
    // At a ratio of 1.5, a left edge at 3 maps to 4.5 and one at 5 to 7.5: both have the fraction
    // 0.5 and share a pixmap, while 4 maps to 6.0 and needs another. Using floor keeps the
    // fraction from 0 up to 1 for negative origins too.
    const QPointF origin = painter->transform().map(QPointF(area.topLeft())) * dpr;
    // Where the area starts within a device pixel decides how its edges are antialiased.
    key.add(area.width()).add(area.height()).add(dpr).add(origin.x() - std::floor(origin.x()))
        .add(origin.y() - std::floor(origin.y()));
    if (const auto it = cache.constFind(key); it != cache.cend())
        return it.value();
    QPixmap pixmap(area.size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        // The inner block destroys this painter, so the drawing is finished before the pixmap is
        // shared with the cache.
        QPainter shape(&pixmap);
        // Moves the area's corner to the pixmap's origin, which lets draw use the same coordinates
        // as on the row.
        shape.translate(-QPointF(area.topLeft()));
        draw(shape);
    }
    // The cache is emptied as a whole at 512 entries. Pixmaps already handed out stay valid, as
    // each holds its own reference.
    if (cache.size() >= 512)
        cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

void drawRoundedShape(QPainter* painter, const QRectF& rect, qreal radius, const QPen& pen, const QBrush& brush)
{
    const auto draw = [&](QPainter& target) {
        target.setRenderHint(QPainter::Antialiasing);
        target.setPen(pen);
        target.setBrush(brush);
        target.drawRoundedRect(rect, radius, radius);
    };
    // The key records a brush by style and colour alone, so gradients and textures are drawn
    // directly.
    if (!copiesExactly(painter) || (brush.style() != Qt::SolidPattern && brush.style() != Qt::NoBrush)) {
        painter->save();
        draw(*painter);
        painter->restore();
        return;
    }
    // Half the pen lies outside the rectangle, and one more pixel leaves room for antialiasing.
    // With a pen 2 wide the margin is 2, so a 20 by 20 rectangle at (10, 10) gets a 24 by 24 area
    // at (8, 8).
    const qreal margin = pen.style() == Qt::NoPen ? 1.0 : pen.widthF() / 2 + 1.0;
    const QRect area = rect.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    ShapeKey key(1);
    // The rectangle is keyed relative to its area, here (2, 2) for the example above, so the same
    // shape on another row finds the same pixmap. With what cachedShape adds, 18 of the key's 32
    // places are used.
    key.add(rect.translated(-QPointF(area.topLeft()))).add(radius).add(pen).add(qint64(brush.style())).add(brush.color());
    painter->drawPixmap(area.topLeft(), cachedShape(painter, area, key, draw));
}

// ---- Text measures kept for the next row ----------------------------------------------------------
//
// Rows repeat the same labels, values and titles in the same fonts: each width and elided text is
// measured once (shaping a text is the dearest part of drawing it) and looked up after.

namespace {

// Key for the three text caches. Besides the modes named below, drawLine uses -2 for its prepared
// layouts.
struct TextMeasure {
    QFont font;
    QString text;
    int mode = -1; // -1: the advance; otherwise the elide mode
    int width = 0;
    bool operator==(const TextMeasure& other) const
    {
        return mode == other.mode && width == other.width && text == other.text && font == other.font;
    }
};

// Only the font's pixel size and weight enter the hash. Fonts that differ elsewhere may share a
// hash and are told apart by operator==.
size_t qHash(const TextMeasure& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.mode, key.width, key.font.pixelSize(), key.font.weight());
}

template <typename Value, typename Measure>
Value measured(QHash<TextMeasure, Value>& cache, TextMeasure key, Measure measure)
{
    if (const auto it = cache.constFind(key); it != cache.cend())
        return it.value();
    // Clearing comes before the insertion, so the new value survives, and results are returned by
    // value, so no caller holds a reference into the cache.
    if (cache.size() >= 4096)
        cache.clear();
    const Value value = measure();
    cache.insert(std::move(key), value);
    return value;
}

} // namespace

int advance(const QFont& font, const QString& text)
{
    static QHash<TextMeasure, int> cache;
    return measured(cache, TextMeasure{font, text, -1, 0},
                    [&] { return QFontMetrics(font).horizontalAdvance(text); });
}

QString elided(const QFont& font, const QString& text, Qt::TextElideMode mode, int width)
{
    static QHash<TextMeasure, QString> cache;
    return measured(cache, TextMeasure{font, text, int(mode), width},
                    [&] { return QFontMetrics(font).elidedText(text, mode, width); });
}

void drawLine(QPainter* painter, const QRect& rect, int flags, const QString& text)
{
    struct Line {
        QStaticText layout;
        qreal width = 0;
        qreal height = 0;
    };
    static QHash<TextMeasure, Line> cache;
    // A prepared layout stands in for drawText only for one left-to-right line with no wrapping,
    // mnemonics or tabs, under a painter that at most translates.
    const bool simple = !(flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextShowMnemonic | Qt::TextExpandTabs))
        && painter->transform().type() <= QTransform::TxTranslate && painter->layoutDirection() != Qt::RightToLeft
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\t')) && !text.isRightToLeft();
    if (!simple || text.isEmpty()) {
        painter->drawText(rect, flags, text);
        return;
    }
    const QFont font = painter->font();
    const Line line = measured(cache, TextMeasure{font, text, -2, 0}, [&] {
        Line made;
        made.layout.setText(text);
        // Without this, the default format detection could read a title containing tags as rich
        // text.
        made.layout.setTextFormat(Qt::PlainText);
        made.layout.prepare(QTransform(), font);
        const QFontMetricsF metrics(font);
        made.width = metrics.horizontalAdvance(text);
        made.height = metrics.ascent() + metrics.descent();
        return made;
    });
    if (line.width > rect.width() || line.height > rect.height()) {
        painter->drawText(rect, flags, text);
        return;
    }
    // In a rectangle 100 wide starting at 10, a text 60 wide starts at 50 when right-aligned, at
    // 30 when centred and at 10 otherwise.
    qreal x = rect.x();
    qreal y = rect.y();
    if (flags & Qt::AlignRight)
        x += rect.width() - line.width;
    else if (flags & Qt::AlignHCenter)
        x += (rect.width() - line.width) / 2;
    if (flags & Qt::AlignBottom)
        y += rect.height() - line.height;
    else if (flags & Qt::AlignVCenter)
        y += (rect.height() - line.height) / 2;
    // drawStaticText takes the top left corner of the text, not its baseline, so no ascent is
    // added.
    painter->drawStaticText(QPointF(x, y), line.layout);
}

void drawFrame(QPainter* painter, const QRect& rect, const QColor& colour)
{
    if (painter->testRenderHint(QPainter::Antialiasing) || rect.width() < 2 || rect.height() < 2) {
        painter->setPen(colour);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        return;
    }
    painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), colour);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
    // The sides skip the top and bottom rows, since painting a corner twice would show with a
    // translucent colour. A frame 5 high has sides of 3 pixels.
    painter->fillRect(QRect(rect.left(), rect.top() + 1, 1, rect.height() - 2), colour);
    painter->fillRect(QRect(rect.right(), rect.top() + 1, 1, rect.height() - 2), colour);
}

void drawThumbnail(QPainter* painter, const QRect& box, const QPixmap& thumbnail)
{
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The target is in device pixels: a 40 by 30 box at a ratio of 1.5 needs 60 by 45.
    const QSize target = box.size() * dpr;
    if (thumbnail.size() == target || !copiesExactly(painter)) {
        painter->drawPixmap(box, thumbnail);
        return;
    }
    const bool smooth = painter->testRenderHint(QPainter::SmoothPixmapTransform);
    // The pixmap's cacheKey changes with its contents, so an altered thumbnail gets a new scaled
    // copy. The smoothing flag is included because it changes the pixels.
    const QString key = QStringLiteral("kelmar-row-thumbnail:%1:%2x%3:%4:%5")
                            .arg(thumbnail.cacheKey())
                            .arg(target.width())
                            .arg(target.height())
                            .arg(dpr)
                            .arg(smooth);
    QPixmap scaled;
    if (!QPixmapCache::find(key, &scaled)) {
        scaled = QPixmap(target);
        scaled.fill(Qt::transparent);
        QPainter scaler(&scaled);
        scaler.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        scaler.drawPixmap(QRect(QPoint(), target), thumbnail);
        scaler.end();
        QPixmapCache::insert(key, scaled);
    }
    // The ratio is set only after scaling, which works in device pixels. It makes the copy cover
    // exactly the box when drawn at its corner.
    scaled.setDevicePixelRatio(dpr);
    painter->drawPixmap(box.topLeft(), scaled);
}

void fillTranslucent(QPainter* painter, const QRect& rect, const QColor& colour)
{
    // Opaque and fully transparent colours gain nothing from a copy, and an empty rectangle would
    // give a null pixmap.
    if (colour.alpha() == 255 || colour.alpha() == 0 || rect.isEmpty() || !copiesExactly(painter)) {
        painter->fillRect(rect, colour);
        return;
    }
    // The rectangle's size is added by cachedShape, and its position is left out so that equal
    // fills share one pixmap.
    ShapeKey key(3);
    key.add(colour);
    const auto draw = [&](QPainter& target) { target.fillRect(rect, colour); };
    painter->drawPixmap(rect.topLeft(), cachedShape(painter, rect, key, draw));
}

} // namespace kelmar::playlist_view
