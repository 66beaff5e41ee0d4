/*
 * Paints a playlist item as a list row or, when the view is in icon mode, as a tile. The paint
 * method gathers the item's state and colours in a Paint structure, lets the style draw the bare
 * panel, and lays tint, glow, edge strips and finally the content over it. The content functions
 * receive that structure and read further roles through it. List rows take their geometry from one
 * function that also answers where the item number stands, and the size hint repeats the same
 * measures, so a change to one has to be carried over to the other.
 */
#include "playlistpanel/playlistitemdelegate.h"

#include "panelkit/playlistitemtexts.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "playlistpanel/playlistrowpainting.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace kelmar::playlist_view {

namespace {

// Scales a length; f below scales a font size through a separate function. Where text sits in a
// fixed space, the code therefore takes the larger of a scaled length and the font size plus
// padding.
int s(int n)
{
    return scaledPixels(n);
}
int f(int n)
{
    return scaledFontPixels(n);
}

// Bits of the number in StateFlagsRole, so states combine: 5 means on air and in edit. The values
// have to agree with whatever fills that role.
enum StateFlag { OnAirFlag = 1, DskFlag = 2, EditFlag = 4, BgmFlag = 8 };

// Letters under seven pixels lose their shapes: a row's small labels keep that size where the scale of
// a small screen would shrink them further.
constexpr int kSmallestLegiblePixels = 7;

// Takes the font by value, so the caller's font stays as it is. A request for 5 pixels gives 7.
QFont sizedFont(QFont font, int pixelSize, bool bold)
{
    font.setPixelSize(std::max(kSmallestLegiblePixels, pixelSize));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Takes alpha as 0 to 255, unlike withAlphaF, which takes 0 to 1; both clamp what lies outside.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(std::clamp(alpha, 0, 255));
    return color;
}

QColor withAlphaF(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// Everything one paint call reads and derives.
struct Paint {
    // These pointers refer to the arguments of the running paint call and must not outlive it.
    QPainter* painter = nullptr;
    const QStyleOptionViewItem* option = nullptr;
    const QModelIndex* index = nullptr;
    const QListView* view = nullptr;
    QFont itemFont;
    QIcon decoration;
    // The item's panel: the option's rectangle without the separator strip of a list row, or
    // without the margins of a tile.
    QRect r;
    int separatorHeight = 0;
    int flags = 0;
    // On-air strength from 0 to 1; it scales the red glow, the on-air strip and the ON AIR badge.
    double level = 0;
    bool tile = false;
    bool pressed = false;
    // True with the on-air flag or a level above 0, so an item whose flag is gone counts as lit
    // until its level reaches 0.
    bool onAirLit = false;
    bool converting = false;
    bool offline = false;
    // Conversion progress in tenths of a percent, 0 to 1000; -1 stands for a progress that is not
    // known.
    int progress = 0;
    int glow = 0;
    QColor primary;
    QColor value;
    QColor label;
    QColor chipFill;
    QColor chipFrame;

    QRect reach; // the part of the row being painted again; invalid for all of it

    // The parameter hides the rectangle of the same name inside this function.
    QVariant role(int r) const { return index->data(r); }
    bool has(int flag) const { return flags & flag; }
    bool reaches(const QRect& rect) const { return !reach.isValid() || reach.intersects(rect); }
    int spacing() const { return view ? view->spacing() : 0; }
};

// Builds the glow from seven strokes along the same outline, widest and faintest first. They
// overlap most near the outline, so the colour is strongest there and fades outwards.
void drawOuterGlow(const Paint& p, double inset, const QColor& colour, double strength)
{
    // The glow may run into the view's spacing around the item, but no further.
    const int grow = p.spacing();
    const QRect outerRect = p.option->rect.adjusted(-grow, -grow, grow, grow);
    const auto draw = [&](QPainter& painter) {
        painter.save();
        QPainterPath outer;
        outer.addRect(QRectF(outerRect));
        QPainterPath inner;
        inner.addRoundedRect(QRectF(p.r), 3, 3);
        // Cuts the item's own rounded area out of the drawing. Intersecting keeps a clip that is
        // already set; replacing it would paint translucent glow a second time outside the part
        // being repainted.
        painter.setClipPath(outer.subtracted(inner), Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(p.r).adjusted(inset, inset, -inset, -inset);
        static constexpr std::pair<double, double> rings[] = {{12, 0.025}, {10, 0.035}, {8, 0.05},  {6, 0.075},
                                                              {4, 0.11},   {2.5, 0.18}, {1, 0.28}};
        // With a glow of 6, the first stroke is 6 * 12 / 5 = 14.4 pixels wide, about 7 of them
        // outside the outline, and the last is 1.2 wide.
        for (const auto& [width, alpha] : rings) {
            painter.setPen(QPen(withAlphaF(colour, strength * alpha), p.glow * width / 5, Qt::SolidLine,
                                Qt::SquareCap, Qt::BevelJoin));
            painter.drawRoundedRect(ring, 3, 3);
        }
        painter.restore();
    };
    QPainter* painter = p.painter;
    // Here the strokes go straight to the painter, without a stored picture.
    if (!copiesExactly(painter) || outerRect.isEmpty()) {
        draw(*painter);
        return;
    }
    // The key holds what the drawing depends on. The panel's position is taken relative to the
    // outer rectangle, so rows of equal size share a picture wherever they stand. A new input to
    // the drawing has to be added here too.
    ShapeKey key(2);
    key.add(QRectF(p.r.translated(-outerRect.topLeft()))).add(inset).add(colour).add(strength).add(qint64(p.glow));
    const QPixmap glow = cachedShape(painter, outerRect, key, draw);
    // Only the band between the item's rounded rectangle and the outer edge holds glow: the four
    // strips around the rectangle's straight inner part are copied, not the empty middle.
    const QRect middle = p.r.adjusted(3, 3, -3, -3).intersected(outerRect);
    // A panel of six pixels or less in one direction has no straight inner part, so the picture is
    // copied whole.
    if (middle.isEmpty()) {
        painter->drawPixmap(outerRect.topLeft(), glow);
        return;
    }
    // The source rectangle counts in the picture's device pixels: at a ratio of 1.5, a part 10
    // pixels from the left is read from pixel 15.
    const qreal dpr = glow.devicePixelRatio();
    const auto copy = [&](const QRect& part) {
        if (part.isEmpty())
            return;
        const QRect source = part.translated(-outerRect.topLeft());
        painter->drawPixmap(QRectF(part), glow,
                            QRectF(source.x() * dpr, source.y() * dpr, source.width() * dpr, source.height() * dpr));
    };
    // Top and bottom strips span the full width, the side strips just the height between them.
    // They must not overlap, since translucent glow copied twice would show darker. QRect's right
    // and bottom are inclusive, hence the + 1 and the plain differences.
    copy(QRect(outerRect.left(), outerRect.top(), outerRect.width(), middle.top() - outerRect.top()));
    copy(QRect(outerRect.left(), middle.bottom() + 1, outerRect.width(), outerRect.bottom() - middle.bottom()));
    copy(QRect(outerRect.left(), middle.top(), middle.left() - outerRect.left(), middle.height()));
    copy(QRect(middle.right() + 1, middle.top(), outerRect.right() - middle.right(), middle.height()));
}

// Marks the states as thin vertical strips at the left edge. A state that is off returns before x
// moves, so it leaves no gap.
void drawStrips(const Paint& p)
{
    int x = p.r.left() + 2;
    const int top = p.r.top() + 3;
    const int height = p.r.height() - 6;
    auto strip = [&](bool show, const QColor& colour, double alpha, int width) {
        if (!show)
            return;
        fillTranslucent(p.painter, QRect(x, top, width, height), withAlphaF(colour, alpha));
        x += width + 1;
    };
    strip(p.onAirLit, QColor(QStringLiteral("#ed555c")), p.level * 0.65, 3);
    strip(p.has(DskFlag), QColor(QStringLiteral("#65a7d8")), 1.0, 3);
    // Beside a lit on-air strip the edit strip shrinks to one faint pixel. With the panel at 0, on
    // air covers 2 to 4 and edit stands at 6.
    strip(p.has(EditFlag), QColor(QStringLiteral("#65d36b")), p.onAirLit ? 0.3 : 0.65, p.onAirLit ? 1 : 3);
    strip(p.has(BgmFlag), QColor(QStringLiteral("#c99a45")), 1.0, 3);
}

// One opacity fades frame, fill and text together: a fill alpha of 190 at opacity 0.5 becomes 95.
// The lighter value is a percentage, so 150 makes the frame colour one and a half times as bright.
void drawBadgeShape(QPainter* painter, const QRect& rect, const QColor& colour, double opacity, int fillAlpha,
                    int lighter, const QFont& font, const QString& text)
{
    drawRoundedShape(painter, rect, s(2), QPen(withAlphaF(colour.lighter(lighter), opacity), 1),
                     withAlpha(colour, int(opacity * fillAlpha)));
    painter->setFont(font);
    painter->setPen(withAlphaF(Qt::white, opacity));
    drawLine(painter, rect, Qt::AlignCenter, text);
}

void drawThumbnailBox(const Paint& p, const QRect& box, const QFont& offlineFont, const QFont& overlayFont,
                      const QRect& bar)
{
    QPainter* painter = p.painter;
    // Conversion takes precedence over offline: a converting item shows its thumbnail under the
    // dark layer, not the red notice.
    if (!p.offline || p.converting) {
        const QPixmap thumbnail = p.role(ThumbnailRole).value<QPixmap>();
        // An opaque thumbnail covers the whole box, so its black would not show.
        if (thumbnail.isNull() || thumbnail.hasAlphaChannel())
            painter->fillRect(box, Qt::black);
        if (!thumbnail.isNull())
            drawThumbnail(painter, box, thumbnail);
    } else {
        painter->fillRect(box, QColor(QStringLiteral("#c62828")));
        painter->setFont(offlineFont);
        painter->setPen(Qt::white);
        drawLine(painter, box.adjusted(4, 4, -4, -4), Qt::AlignCenter, QStringLiteral("MEDIA OFFLINE"));
    }
    drawFrame(painter, box, QColor(QStringLiteral("#454b4e")));
    if (!p.converting)
        return;
    painter->fillRect(box.adjusted(1, 1, -1, -1), QColor(8, 12, 16, 218));
    const QString status = p.role(ConversionStatusRole).toString();
    // Rounds tenths to whole percent: 454 shows as 45 and 455 as 46. Passing both values to one
    // arg call keeps a percent sign in the status text from being taken for a placeholder.
    const QString text = p.progress < 0
        ? status
        : trId("playlist.conversion.item_status").arg(status, QString::number((p.progress + 5) / 10));
    painter->setFont(overlayFont);
    painter->setPen(Qt::white);
    // The larger bottom margin keeps the text clear of the progress bar.
    painter->drawText(box.adjusted(s(5), s(5), -s(5), -s(12)), Qt::AlignCenter | Qt::TextWordWrap, text);
    if (p.progress < 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(255, 255, 255, 55));
    painter->drawRoundedRect(bar, s(2), s(2));
    QRect fill = bar;
    // A bar 110 pixels wide at progress 455 is filled for 50 pixels.
    fill.setWidth(bar.width() * p.progress / 1000);
    painter->setBrush(p.option->palette.color(QPalette::Highlight));
    painter->drawRoundedRect(fill, s(2), s(2));
    painter->restore();
}

// The document-mode badge (PowerPoint native, MP4 or PNG) of a thumbnail.
void drawPowerPointBadge(const Paint& p, const QRect& box, bool tile)
{
    // A mode without a label or without a valid colour has no badge, and a conversion hides the
    // badge.
    const auto mode = PowerPointMode(p.role(PowerPointModeRole).toInt());
    const QString text = powerPointModeLabel(mode);
    const QColor colour = powerPointModeColor(mode);
    if (p.converting || text.isEmpty() || !colour.isValid())
        return;
    const QFont font = sizedFont(p.itemFont, s(tile ? 8 : 9), true);
    const int textWidth = advance(font, text);
    QRect rect;
    if (tile) {
        const int width = textWidth + s(7);
        rect = QRect(box.right() - width - s(3), box.bottom() - s(17), width, s(14));
    } else {
        // The list limits the badge to the thumbnail's width less a margin, so a long label cannot
        // spread over the text beside it.
        const int width = std::min(textWidth + s(8), box.width() - s(6));
        rect = QRect(box.right() - width - s(2), box.top() + s(2), width, s(15));
    }
    QPainter* painter = p.painter;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    drawRoundedShape(painter, rect, s(2), QPen(colour.lighter(170), 1), withAlpha(colour, 235));
    painter->setFont(font);
    painter->setPen(Qt::white);
    drawLine(painter, tile ? rect : rect.adjusted(s(3), 0, -s(3), 0), Qt::AlignCenter, text);
    painter->restore();
}

void drawBgmPlaylistBadge(const Paint& p, const QRect& box, bool tile)
{
    if (!p.role(BgmPlaylistRole).toBool())
        return;
    // Stands at the lower left, clear of the document badge, which keeps to the right side in both
    // views. The width is fixed because the text is.
    const QRect rect = tile ? QRect(box.left() + s(3), box.bottom() - s(17), s(31), s(14))
                            : QRect(box.left() + s(3), box.bottom() - s(18), s(35), s(16));
    QPainter* painter = p.painter;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    drawRoundedShape(painter, rect, s(2), QPen(QColor(QStringLiteral("#f1c875")), 1), QColor(92, 65, 24, 230));
    painter->setFont(sizedFont(p.itemFont, s(tile ? 8 : 9), true));
    painter->setPen(Qt::white);
    drawLine(painter, rect, Qt::AlignCenter, QStringLiteral("BGM"));
    painter->restore();
}

// A badge that is off stays in the list with show false, so the others keep their index.
struct Badge {
    bool show;
    QString text;
    QColor colour;
    double opacity;
};

// ON AIR, DSK, EDIT, BGM PLAY: the tiles' order from the top; the list places EDIT, DSK, ON AIR and
// BGM PLAY from the right.
QList<Badge> stateBadges(const Paint& p)
{
    // The list row picks these entries by index, so a change of order or number has to be made
    // there as well.
    return {{p.onAirLit, trId("playlist.on_air"), QColor(QStringLiteral("#a92e36")), p.level},
            {p.has(DskFlag), QStringLiteral("DSK"), QColor(QStringLiteral("#357eb5")), 1.0},
            {p.has(EditFlag), trId("info.source.edit"), QColor(QStringLiteral("#377c43")), 1.0},
            {p.has(BgmFlag), QStringLiteral("BGM PLAY"), QColor(QStringLiteral("#8a6429")), 1.0}};
}

void drawInfoField(const Paint& p, const QRect& cell, const QString& labelText, const QString& valueText,
                   bool monospace)
{
    QPainter* painter = p.painter;
    const QFont labelFont = sizedFont(p.itemFont, f(9), true);
    // Measured from one fixed word instead of the field's own label, so the values in a column
    // start at the same place.
    const int labelWidth = advance(labelFont, QStringLiteral("TYPE")) + s(5);
    painter->setFont(labelFont);
    painter->setPen(p.label);
    drawLine(painter, QRect(cell.left(), cell.top(), labelWidth, cell.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      labelText);
    // Not taken from sizedFont, which would force a weight; the value keeps the weight of the
    // item's font.
    QFont valueFont = p.itemFont;
    valueFont.setPixelSize(std::max(kSmallestLegiblePixels, f(10)));
    if (monospace) {
        valueFont.setStyleHint(QFont::Monospace);
        valueFont.setFixedPitch(true);
    }
    painter->setFont(valueFont);
    painter->setPen(p.value);
    // Stops at width 0 when the cell is narrower than the label.
    const QRect valueRect(cell.left() + labelWidth, cell.top(), std::max(0, cell.width() - labelWidth), cell.height());
    drawLine(painter, valueRect, Qt::AlignLeft | Qt::AlignVCenter,
                      elided(valueFont, valueText, Qt::ElideRight, valueRect.width()));
}

void drawModeChip(const Paint& p, const QRect& half, const QFont& labelFont, int labelWidth, const QString& labelText,
                  const QString& valueText)
{
    QPainter* painter = p.painter;
    painter->setFont(labelFont);
    painter->setPen(p.label);
    drawLine(painter, QRect(half.left(), half.top(), labelWidth, half.height()), Qt::AlignRight | Qt::AlignVCenter,
                      labelText);
    const QFont valueFont = sizedFont(p.itemFont, f(9), true);
    // At least the font height plus padding, so an enlarged font still fits inside the chip.
    const int chipHeight = std::max(s(22), f(9) + s(8));
    // The label width is shared by both chips, so they start at the same left edge.
    const int chipLeft = half.left() + s(6) + labelWidth;
    const QRect chip(chipLeft, half.top() + (half.height() - chipHeight) / 2, std::max(0, half.right() + 1 - chipLeft),
                     chipHeight);
    drawRoundedShape(painter, chip, s(2), QPen(p.chipFrame, 1), p.chipFill);
    painter->setFont(valueFont);
    // An item that is live or busy shows its mode in the dimmer label colour.
    painter->setPen(p.role(LiveOrBusyRole).toBool() ? p.label : p.primary);
    drawLine(painter, chip.adjusted(s(3), 0, -s(3), 0), Qt::AlignCenter,
                      elided(valueFont, valueText, Qt::ElideRight, std::max(0, chip.width() - s(6))));
}

// Where a list row's pieces stand in its rectangle (without the separator below it).
struct ListFrame {
    QRect inner;
    QRect box;
    QRect chips;
    QRect text;
    int titleHeight = 0;
    QRect number;
};

// Places the thumbnail at the left and the chips at the right and gives the text what remains.
// Unscaled, a row 600 wide at 0 has its thumbnail at 7 to 126, the text at 136 to 415 and the
// chips from 425.
ListFrame listFrame(const QRect& r)
{
    ListFrame frame;
    frame.inner = r.adjusted(s(7), s(4), -s(7), -s(4));
    const QRect& inner = frame.inner;
    frame.box = QRect(inner.left(), inner.top() + (inner.height() - s(68)) / 2, s(120), s(68));
    frame.chips = QRect(inner.right() + 1 - s(168), inner.top(), s(168), inner.height());
    const int textLeft = frame.box.right() + s(10);
    // In a row narrower than the size hint the text width stops at 0 instead of turning negative.
    frame.text = QRect(textLeft, inner.top(), std::max(0, frame.chips.left() - textLeft - s(9)), inner.height());
    frame.titleHeight = std::max(s(19), f(13) + s(6));
    frame.number = QRect(frame.text.left(), frame.text.top(), s(32), frame.titleHeight);
    return frame;
}

// A row painted again in part (its number, say) skips the pieces outside that part.
void paintListContent(const Paint& p)
{
    QPainter* painter = p.painter;
    const ListFrame frame = listFrame(p.r);
    const QRect& inner = frame.inner;
    const QRect& box = frame.box;
    // The margin makes sure the thumbnail is redrawn also when the repainted part just touches its
    // surroundings.
    if (p.reaches(box.adjusted(-s(8), -s(8), s(8), s(8)))) {
        drawThumbnailBox(p, box, sizedFont(painter->font(), f(12), true), sizedFont(p.itemFont, f(10), true),
                         QRect(box.left() + s(5), box.bottom() - s(9), box.width() - s(10), s(5)));
        drawPowerPointBadge(p, box, false);
        drawBgmPlaylistBadge(p, box, false);
    }

    const QRect& chips = frame.chips;
    const QRect& text = frame.text;
    if (!p.decoration.isNull())
        p.decoration.paint(painter, QRect(text.right() + 1 - s(12), text.bottom() + 1 - s(12), s(12), s(12)));

    // State badges right to left along the top; an unlit ON AIR badge still takes its room.
    int edge = text.right();
    bool anyBadge = false;
    const QFont badgeFont = sizedFont(p.itemFont, s(9), true);
    const QList<Badge> tileOrder = stateBadges(p);
    // The indices refer to the order that stateBadges returns.
    for (const Badge& badge : {tileOrder[2], tileOrder[1], tileOrder[0], tileOrder[3]}) {
        if (!badge.show)
            continue;
        const int width = advance(badgeFont, badge.text) + s(8);
        const QRect rect(edge - width + 1, inner.top(), width, s(16));
        // Skips just the drawing. The edge below moves on regardless, or the next badge and the
        // title would shift in a partial repaint.
        if (p.reaches(rect)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            drawBadgeShape(painter, rect, badge.colour, badge.opacity, 190, 150, badgeFont, badge.text);
            painter->restore();
        }
        edge = rect.left() - s(4);
        anyBadge = true;
    }

    const int titleHeight = frame.titleHeight;
    const QRect& number = frame.number;
    drawRoundedShape(painter, number, s(2), QPen(p.chipFrame, 1), p.chipFill);
    painter->setFont(sizedFont(p.itemFont, f(11), true));
    // This pen also serves the title, which sets its font but no pen.
    painter->setPen(p.primary);
    drawLine(painter, number, Qt::AlignCenter, QString::number(p.role(ItemNumberRole).toInt()));

    const int titleLeft = number.right() + s(7);
    // With badges the title ends left of the last one, otherwise at the edge of the text area.
    const int titleRight = anyBadge ? edge : text.right();
    const QRect title(titleLeft, text.top(), std::max(0, titleRight - titleLeft + 1), titleHeight);
    if (p.reaches(title)) {
        const QFont titleFont = sizedFont(p.itemFont, f(12), true);
        painter->setFont(titleFont);
        drawLine(painter, title, Qt::AlignLeft | Qt::AlignVCenter,
                 elided(titleFont, p.role(DisplayNameRole).toString(), Qt::ElideMiddle, title.width()));
    }

    const int y0 = text.top() + titleHeight + s(2);
    // Three equal field rows share the height below the title: with 80 pixels of text height and a
    // title of 19, (80 - 21) / 3 gives 19 each.
    const int rowHeight = (text.bottom() + 1 - y0) / 3;
    const int columnWidth = (text.width() - s(8)) / 2;
    const int rightColumn = text.left() + columnWidth + s(8);
    struct Field {
        int column;
        int row;
        QString label;
        int role;
        bool monospace;
    };
    const Field fields[] = {{text.left(), 0, QStringLiteral("RES"), ResolutionTextRole, false},
                            {text.left(), 1, QStringLiteral("DUR"), DurationTextRole, true},
                            {text.left(), 2, trId("playlist.item.volume_label"), VolumeTextRole, false},
                            {rightColumn, 0, trId("playlist.item.in_label"), InPointTextRole, true},
                            {rightColumn, 1, trId("playlist.item.out_label"), OutPointTextRole, true},
                            {rightColumn, 2, trId("playlist.item.type_label"), TypeTextRole, false}};
    for (const Field& field : fields) {
        const QRect place(field.column, y0 + field.row * rowHeight, columnWidth, rowHeight);
        if (p.reaches(place))
            drawInfoField(p, place, field.label, p.role(field.role).toString(), field.monospace);
    }

    const QRect area = chips.adjusted(s(9), 0, -s(2), 0);
    const QRect upper(area.left(), area.top(), area.width(), area.height() / 2);
    // The lower half takes the odd pixel: 81 splits into 40 and 41.
    const QRect lower(area.left(), upper.bottom() + 1, area.width(), area.height() - upper.height());
    const QFont modeFont = sizedFont(p.itemFont, f(9), true);
    const QString startLabel = trId("playlist.item.start_label");
    const QString endLabel = trId("playlist.item.end_label");
    const int labelWidth = std::max(advance(modeFont, startLabel), advance(modeFont, endLabel));
    if (p.reaches(upper))
        drawModeChip(p, upper, modeFont, labelWidth, startLabel, p.role(StartModeTextRole).toString());
    if (p.reaches(lower))
        drawModeChip(p, lower, modeFont, labelWidth, endLabel, p.role(EndModeTextRole).toString());

    if (p.separatorHeight > 0) {
        // Estimate for a last row or a next row without a visible rectangle: the view's spacing
        // counts once for each of two neighbouring rows.
        int nextTop = p.option->rect.bottom() + 1 + 2 * p.spacing();
        if (p.view) {
            const QModelIndex next = p.index->sibling(p.index->row() + 1, p.index->column());
            const QRect nextRect = next.isValid() ? p.view->visualRect(next) : QRect();
            if (nextRect.isValid())
                nextTop = nextRect.top();
        }
        const int gap = nextTop - (p.r.bottom() + 1);
        painter->fillRect(QRectF(p.r.left(), p.r.bottom() + 1 + (gap - s(3)) * 0.5, p.r.width(), s(3)),
                          p.option->palette.color(QPalette::Text));
    }
}

// Gives the thumbnail what the caption leaves. Unscaled, a tile of 150 by 120 has a panel of 144
// by 113, an inner area of 132 by 101 and a thumbnail 72 high.
void paintTileContent(const Paint& p)
{
    QPainter* painter = p.painter;
    const QRect inner = p.r.adjusted(s(6), s(6), -s(6), -s(6));
    const QRect box(inner.left(), inner.top(), inner.width(), std::max(0, inner.height() - s(4) - s(25)));
    const QRect caption(inner.left(), box.bottom() + s(4) + 1, inner.width(), s(25));
    drawThumbnailBox(p, box, sizedFont(painter->font(), f(11), true), sizedFont(p.itemFont, f(9), true),
                     QRect(box.left() + s(5), box.bottom() - s(8), box.width() - s(10), s(4)));

    const QFont numberFont = sizedFont(p.itemFont, f(11), true);
    const QString numberText = QString::number(p.role(ItemNumberRole).toInt());
    // At least 24 wide before scaling, and wider once the digits need it.
    const QRect number(box.left() + s(3), box.top() + s(3),
                       std::max(s(24), advance(numberFont, numberText) + s(10)), s(18));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    drawRoundedShape(painter, number, s(2), QPen(QColor(255, 255, 255, 205), 1), QColor(10, 14, 16, 205));
    painter->setFont(numberFont);
    painter->setPen(Qt::white);
    drawLine(painter, number, Qt::AlignCenter, numberText);

    int top = box.top() + s(3);
    const QFont badgeFont = sizedFont(p.itemFont, s(8), true);
    for (const Badge& badge : stateBadges(p)) {
        if (!badge.show)
            continue;
        const int width = advance(badgeFont, badge.text) + s(8);
        const QRect rect(box.right() - width - s(3), top, width, s(15));
        drawBadgeShape(painter, rect, badge.colour, badge.opacity, 220, 155, badgeFont, badge.text);
        // Badges stack downwards from the top right corner; one that is off takes no room.
        top = rect.bottom() + s(3);
    }
    painter->restore();
    drawBgmPlaylistBadge(p, box, true);
    drawPowerPointBadge(p, box, true);

    QRect title = caption;
    if (!p.decoration.isNull()) {
        p.decoration.paint(painter,
                           QRect(caption.right() + 1 - s(12), caption.top() + (caption.height() - s(12)) / 2, s(12),
                                 s(12)));
        // Ends the title before the icon, by the icon's width and a gap.
        title.setRight(title.right() - (s(4) + s(12)));
    }
    const QFont titleFont = sizedFont(p.itemFont, f(12), true);
    painter->setFont(titleFont);
    painter->setPen(p.primary);
    drawLine(painter, title, Qt::AlignLeft | Qt::AlignVCenter,
                      elided(titleFont, p.role(DisplayNameRole).toString(), Qt::ElideMiddle,
                                                         title.width()));

    // A tile gets no extra height for its separator, so the line runs along the bottom of the
    // panel itself.
    if (p.role(SeparatorBelowRole).toBool()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(withAlpha(p.primary, 190), s(2), Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter->drawLine(p.r.left() + s(6), p.r.bottom() - 1, p.r.right() - s(6), p.r.bottom() - 1);
        painter->restore();
    }
}

} // namespace

// The other methods cast the parent back to a list view to learn the view mode, so the delegate
// has to stay a child of its list.
PlaylistItemDelegate::PlaylistItemDelegate(QListView* parent) : QStyledItemDelegate(parent) {}

PlaylistItemDelegate::~PlaylistItemDelegate() = default;

// The list owns the result as its parent; setting it as the list's delegate is left to the caller.
PlaylistItemDelegate* createPlaylistItemDelegate(QListView* list)
{
    return new PlaylistItemDelegate(list);
}

QSize PlaylistItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QListView*>(parent());
    if (view && view->viewMode() == QListView::IconMode)
        return scaledSize(150, 120);
    // The list stretches every row to its own width, and with its horizontal scroll bar off a row
    // wider than the list would hide its chips and badges: the width is the narrowest row the layout
    // draws whole (margins, thumbnail and chips), and a long title is elided instead. No row's text is
    // measured, so laying out a long list reads one role per row.
    const int width = s(7) + s(120) + s(10) + s(9) + s(168) + s(7);
    // Three field rows, the title with its padding, the gap below it and the vertical margins of
    // the row, as listFrame and the list content lay them out.
    const int textHeight = (f(10) + s(3)) * 3 + f(13) + s(8) + s(6) + s(2);
    int height = std::max(s(88), textHeight);
    // The paint method takes the same strip off again, so the panel is as high with a separator as
    // without: 100 less 12 is 88.
    if (index.data(SeparatorBelowRole).toBool())
        height += s(12);
    return QSize(width, height);
}

// Lets a caller repaint the number alone. The full rectangle will do even for a row with a
// separator, because the number's place depends on the left and top edges and not on the height.
// Tiles return an empty rectangle.
QRect PlaylistItemDelegate::numberRect(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const auto* view = qobject_cast<const QListView*>(parent());
    if (view && view->viewMode() == QListView::IconMode)
        return {};
    return listFrame(option.rect).number;
}

void PlaylistItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    Paint p;
    p.painter = painter;
    p.option = &option;
    p.index = &index;
    p.view = qobject_cast<const QListView*>(parent());
    p.tile = p.view && p.view->viewMode() == QListView::IconMode;
    // An unset property reads as 0, so without the last test an item with id 0 would look pressed.
    p.pressed = p.tile
        && index.data(ItemIdRole).toULongLong() == p.view->property("pressedTileItemId").toULongLong()
        && index.data(ItemIdRole).toULongLong() != 0;
    p.glow = s(6);
    p.r = option.rect;
    // Rounded outwards, so a piece touched by a fraction of a pixel is still painted.
    if (painter->hasClipping())
        p.reach = painter->clipBoundingRect().toAlignedRect();
    if (!p.tile && index.data(SeparatorBelowRole).toBool()) {
        p.separatorHeight = s(12);
        p.r.setBottom(p.r.bottom() - p.separatorHeight);
    }
    if (p.tile) {
        // The bottom margin of 5 leaves room for the shadow, which lies 3 lower, and for a pressed
        // tile, which moves down by the same 3 onto its shadow.
        const QRect base = option.rect.adjusted(s(3), s(2), -s(3), -s(5));
        p.r = p.pressed ? base.translated(0, s(3)) : base;
        drawRoundedShape(painter, base.translated(0, s(3)), s(4), Qt::NoPen,
                         withAlpha(option.palette.color(QPalette::Shadow), p.pressed ? 45 : 120));
    }
    p.flags = index.data(StateFlagsRole).toInt();
    p.level = std::clamp(index.data(OnAirLevelRole).toDouble(), 0.0, 1.0);
    p.onAirLit = p.has(OnAirFlag) || p.level > 0;
    // Edit does not count as active: a selected item that is merely in edit still takes the
    // highlighted text colour.
    const bool active = (p.flags & (OnAirFlag | DskFlag | BgmFlag)) || p.level > 0;
    const bool selected = option.state.testFlag(QStyle::State_Selected);

    // The style draws the panel only: the selection look is the delegate's own.
    QStyleOptionViewItem panel = option;
    panel.rect = p.r;
    // Fills in icon, font and text from the model, so they are picked up after this call and
    // cleared before the style draws; otherwise the style would paint them as well.
    initStyleOption(&panel, index);
    p.decoration = panel.icon;
    p.itemFont = panel.font;
    panel.icon = QIcon();
    panel.text.clear();
    panel.state &= ~QStyle::State_Selected;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    // In this skin a selected item has white text even while it is active.
    const bool hardware = qApp->property(kControllerSkinKeyProperty).toString() == QLatin1String("hardware");
    if (selected && hardware)
        p.primary = Qt::white;
    else if (selected && !active)
        p.primary = option.palette.color(QPalette::HighlightedText);
    else
        p.primary = option.palette.color(QPalette::Text);
    // Derived from the primary colour, so values, labels and chips follow the selection and the
    // palette.
    p.value = withAlpha(p.primary, 185);
    p.label = withAlpha(p.primary, 145);
    p.chipFill = withAlpha(p.primary, 28);
    p.chipFrame = withAlpha(p.primary, 95);
    p.converting = index.data(ConversionActiveRole).toBool();
    p.offline = index.data(OfflineRole).toBool();
    p.progress = std::clamp(index.data(ConversionProgressRole).toInt(), -1, 1000);

    painter->save();
    const QColor tint = playlistItemColorTint(PlaylistItemColor(index.data(ItemColorRole).toInt()));
    if (tint.isValid())
        fillTranslucent(painter, p.r.adjusted(1, 1, -1, -1), tint);
    // The blue tint gives way as the on-air level rises: alpha 55 of 255 at level 0, half of that
    // at 0.5 and none at 1.
    if (p.has(DskFlag) && p.level < 1)
        fillTranslucent(painter, p.r.adjusted(1, 1, -1, -1),
                          withAlphaF(QColor(QStringLiteral("#357eb5")), (1 - p.level) * 55 / 255.0));
    if (p.level > 0)
        drawOuterGlow(p, 0, QColor(QStringLiteral("#ed555c")), p.level);
    drawStrips(p);
    // Selection and edit share the green mark. On a lit item it is a thin frame five pixels inside
    // the panel, which leaves the outer edge to the red glow; otherwise it is a full glow.
    if (selected || p.has(EditFlag)) {
        if (p.onAirLit) {
            drawRoundedShape(painter, QRectF(p.r).adjusted(5, 5, -5, -5), 2,
                             QPen(withAlphaF(QColor(QStringLiteral("#5fc36a")), 0.3), 1), Qt::NoBrush);
        } else {
            drawOuterGlow(p, 0, QColor(QStringLiteral("#5fc36a")), 1.0);
        }
    }
    // Comes last, so that thumbnail, badges and text lie over tint, glow and strips.
    if (p.tile)
        paintTileContent(p);
    else
        paintListContent(p);
    // The view uses one painter for its items, so pens, fonts and clips set here must not carry
    // over to the next.
    painter->restore();
}

} // namespace kelmar::playlist_view
