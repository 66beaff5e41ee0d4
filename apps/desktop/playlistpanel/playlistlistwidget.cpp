/*
 * Turns mouse, drag, drop and context menu events on a list of playlist entries, shown as rows or
 * tiles, into calls to handlers set from outside. A press on a tile records its item id, a move
 * past the drag distance cancels it, and a release over the same tile reports a click. During a
 * drag the pointer is mapped to a gap from 0 to count(), which is painted as a marker; a drop
 * computes the gap afresh and passes it on with the item id. An id of 0 means no item throughout.
 * The pressed tile and the marker gap live both in members and in dynamic properties, and the two
 * must change together.
 */
#include "playlistpanel/playlistlistwidget.h"

#include "playlistpanel/playlistitemmime.h"
#include "playlistpanel/playlistitemroles.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <optional>

namespace kelmar {

namespace {
constexpr char kItemModelDragFormat[] = "application/x-qabstractitemmodeldatalist";
constexpr char kDropMarkerGapProperty[] = "dropMarkerGap";
constexpr char kDragPixmapOpacityProperty[] = "dragPixmapOpacity";
constexpr char kPressedTileProperty[] = "pressedTileItemId";
constexpr char kSelectOnlyProperty[] = "tileSelectOnlyGesture";
const QColor kMarkerColor(QStringLiteral("#0096ff"));
// The marker's knob has a radius of 7 and a 2-pixel outline, so it reaches 8 pixels from its
// centre and is not cut off at this distance.
constexpr int kMarkerEdge = 8;

// With an extent of 400, 398 becomes 392 and 3 becomes 8. Below an extent of 16 the two limits
// cross; the upper one is tested first, and the result stays defined, which std::clamp does not
// promise for crossed limits.
int clampToEdges(int value, int extent)
{
    if (value > extent - kMarkerEdge)
        return extent - kMarkerEdge;
    if (value < kMarkerEdge)
        return kMarkerEdge;
    return value;
}

void strokeMarker(QPainter& painter, const QLine& line, const QPoint& knob)
{
    // Painted from back to front: the translucent 9-pixel stroke leaves a dark rim of 2 pixels on
    // each side of the 5-pixel coloured one, so the marker stands out on light and dark rows
    // alike.
    painter.setPen(QPen(QColor(0, 0, 0, 150), 9, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(line);
    painter.setPen(QPen(kMarkerColor, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(line);
    painter.setPen(QPen(kMarkerColor.lighter(165), 2, Qt::SolidLine, Qt::SquareCap));
    painter.setBrush(kMarkerColor);
    painter.drawEllipse(knob, 7, 7);
}

// A scroll bar that repaints when it would look different. On a long list an insertion changes
// the range by one row, which moves neither the slider nor the arrows by a pixel, and a scroll bar
// costs as much to paint as several rows.
class SteadyScrollBar : public QScrollBar {
public:
    explicit SteadyScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override
    {
        // The slider has stored its new range or value before this hook runs, so look() already
        // sees it. Returning here leaves out the repaint, not the change. Until the first paint
        // there is nothing to compare with, and the base class decides.
        if (m_paintedLook && *m_paintedLook == look())
            return;
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent* event) override
    {
        // Recorded when painting rather than on each change, so that changes too small to see are
        // compared with what is on screen and add up until the slider has moved by a pixel.
        m_paintedLook = look();
        QScrollBar::paintEvent(event);
    }

private:
    // The two end flags are kept beside the slider's rectangle because a style may draw an arrow
    // differently at the end of the range, even when the slider itself has not moved by a pixel.
    struct Look {
        QRect rect;
        QRect slider;
        QStyle::State state;
        Qt::Orientation orientation = Qt::Vertical;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {option.rect,
                style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                option.state,
                option.orientation,
                option.sliderValue <= option.minimum,
                option.sliderValue >= option.maximum};
    }

    std::optional<Look> m_paintedLook;
};
} // namespace

PlaylistListWidget::PlaylistListWidget(QWidget* parent) : QListWidget(parent)
{
    // The view takes ownership of the new bar and deletes the one it replaces.
    setVerticalScrollBar(new SteadyScrollBar(this));
    setProperty(kDropMarkerGapProperty, m_dropMarkerGap);
    setProperty(kDragPixmapOpacityProperty, 0.6);
    setProperty(kPressedTileProperty, qulonglong(0));
    setProperty(kSelectOnlyProperty, false);
}

PlaylistListWidget::~PlaylistListWidget() = default;

PlaylistListWidget* createPlaylistListWidget(QWidget* parent)
{
    return new PlaylistListWidget(parent);
}

// The handler may be empty; item drops are then ignored.
void PlaylistListWidget::setItemDropHandler(ItemDropHandler handler)
{
    m_itemDropHandler = std::move(handler);
}

void PlaylistListWidget::setFilesDropHandler(FilesDropHandler handler)
{
    m_filesDropHandler = std::move(handler);
}

void PlaylistListWidget::setContextMenuHandler(ContextMenuHandler handler)
{
    m_contextMenuHandler = std::move(handler);
}

void PlaylistListWidget::setTileClickHandler(TileClickHandler handler)
{
    m_tileClickHandler = std::move(handler);
}

// A null item and an item without a numeric id both give 0.
quint64 PlaylistListWidget::itemIdOf(const QListWidgetItem* item)
{
    return item ? item->data(ItemIdRole).toULongLong() : 0;
}

// Returns a gap, not a row: 0 is before the first entry and count() after the last, also for an
// empty list. In the row view the first row whose centre lies below the pointer wins. With two
// 20-pixel rows starting at 0, the first centre is 9, so y = 8 gives gap 0 and y = 9 gives gap 1.
int PlaylistListWidget::insertionRowAt(const QPoint& position) const
{
    const int rows = count();
    for (int row = 0; row < rows; ++row) {
        const QRect r = visualItemRect(item(row));
        if (!isTileView()) {
            if (r.center().y() > position.y())
                return row;
            continue;
        }
        // Also catches a pointer to the right of the last tile in a line. If tiles 0 to 2 fill the
        // first line, none of them matches, and tile 3, which starts lower, returns gap 3.
        if (position.y() < r.top())
            return row;
        if (position.y() <= r.bottom()) {
            if (position.x() < r.center().x())
                return row;
            if (position.x() <= r.right())
                return row + 1;
        }
    }
    return rows;
}

void PlaylistListWidget::setDropMarkerGap(int row)
{
    // A gap of -1 means that no marker is shown, so a negative row must not get through. The check
    // after this spares a repaint for drag moves that stay in the same gap.
    row = std::clamp(row, 0, count());
    if (row == m_dropMarkerGap)
        return;
    m_dropMarkerGap = row;
    setProperty(kDropMarkerGapProperty, m_dropMarkerGap);
    viewport()->update();
}

void PlaylistListWidget::clearDropMarker()
{
    if (m_dropMarkerGap < 0)
        return;
    m_dropMarkerGap = -1;
    setProperty(kDropMarkerGapProperty, m_dropMarkerGap);
    viewport()->update();
}

// Ends just the pressed look. Click tracking and the select-only property last for different
// times, so callers reset those themselves.
void PlaylistListWidget::clearPressedTile()
{
    if (m_pressedTileItemId == 0)
        return;
    m_pressedTileItemId = 0;
    setProperty(kPressedTileProperty, qulonglong(0));
    viewport()->update();
}

void PlaylistListWidget::setUniformRows(bool uniform)
{
    if (uniformItemSizes() == uniform)
        return;
    setUniformItemSizes(uniform);
    // Heights measured under the other setting would otherwise stay in use until something else
    // caused a layout.
    scheduleDelayedItemsLayout();
}

// The list view lays every row out again on any change of any row. A change that cannot change a
// row's size (a state, a level, a thumbnail, a field value) repaints that row only, so a crossfade
// stepping the ON AIR level of one row costs the same at any length of the list.
void PlaylistListWidget::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles)
{
    static const QList<int> sizeRoles = {Qt::DisplayRole,   Qt::DecorationRole,    Qt::FontRole,
                                         Qt::SizeHintRole,  Qt::TextAlignmentRole, Qt::CheckStateRole,
                                         SeparatorBelowRole};
    // An empty role list is Qt's way of saying that any role may have changed, so it has to count
    // as a possible resize.
    const bool resizes = roles.isEmpty()
        || std::any_of(roles.cbegin(), roles.cend(), [](int role) { return sizeRoles.contains(role); });
    if (keepsRowGeometry()) {
        // Heights are put right before the base class handles the change, so that it works with
        // the new rectangles. Rows not yet measured are left to the coming layout, and uniform
        // rows share one cached height.
        if (resizes && m_rowsMeasured && !uniformItemSizes() && topLeft.parent() == rootIndex())
            remeasureRows(topLeft.row(), bottomRight.row());
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (resizes || isTileView())
        QListWidget::dataChanged(topLeft, bottomRight, roles);
    else
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void PlaylistListWidget::mousePressEvent(QMouseEvent* event)
{
    clearPressedTile();
    m_pressTracking = false;
    const QPoint position = eventPoint(event->position());
    if (isTileView() && event->button() == Qt::LeftButton) {
        QListWidgetItem* entry = itemAt(position);
        if (const quint64 id = itemIdOf(entry)) {
            m_pressPosition = position;
            m_pressedTileItemId = id;
            m_pressTracking = true;
            setProperty(kPressedTileProperty, qulonglong(id));
            setProperty(kSelectOnlyProperty, event->modifiers().testFlag(Qt::ControlModifier));
            viewport()->update(visualItemRect(entry));
        }
    }
    // Runs after the pressed tile and the select-only property are set, because it can change the
    // current item and the selection, and code answering those signals may read the gesture.
    QListWidget::mousePressEvent(event);
}

void PlaylistListWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The distance is the sum of both axes: with a drag distance of 10, moving 6 right and 4 down
    // ends the click. Coming back to the tile does not revive it.
    if (m_pressTracking
        && (eventPoint(event->position()) - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // A drag, not a click: the pressed look goes; the select-only flag lives until the drag starts.
        m_pressTracking = false;
        clearPressedTile();
    }
    QListWidget::mouseMoveEvent(event);
}

void PlaylistListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button ends the whole gesture, so a left press still being held no longer
    // produces a click.
    if (event->button() != Qt::LeftButton) {
        QListWidget::mouseReleaseEvent(event);
        clearPressedTile();
        setProperty(kSelectOnlyProperty, false);
        m_pressTracking = false;
        return;
    }
    QListWidgetItem* entry = itemAt(eventPoint(event->position()));
    const quint64 id = itemIdOf(entry);
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    // Has to be worked out before clearPressedTile() zeroes the id it compares. Pressing one tile
    // and releasing over another is no click, nor is a release with Ctrl held.
    const bool click = m_pressTracking && isTileView() && id != 0 && id == m_pressedTileItemId && !ctrl;
    QListWidget::mouseReleaseEvent(event);
    // Comes after the base handler so that this selection has the last word. It applies to rows as
    // well as tiles, and looks at Ctrl at the release, not at the press.
    if (!click && ctrl && entry) {
        // Ctrl+click selects exactly this entry instead of toggling it.
        setCurrentItem(entry, QItemSelectionModel::ClearAndSelect);
    }
    clearPressedTile();
    setProperty(kSelectOnlyProperty, false);
    m_pressTracking = false;
    // Called last, with the gesture state already reset, so a handler that opens a window or
    // rebuilds the list leaves no tile looking pressed.
    if (click && m_tileClickHandler)
        m_tileClickHandler(id);
}

void PlaylistListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_contextMenuHandler) {
        QListWidget::contextMenuEvent(event);
        return;
    }
    QListWidgetItem* entry = itemAt(event->pos());
    // A menu opened from the keyboard may have no entry under its position and falls back to the
    // current one; a right click on empty space does not.
    if (!entry && event->reason() == QContextMenuEvent::Keyboard)
        entry = currentItem();
    const quint64 id = itemIdOf(entry);
    if (id == 0) {
        event->ignore();
        return;
    }
    // Made current first, so that the handler finds the list's current item and the id it receives
    // in agreement.
    setCurrentItem(entry);
    m_contextMenuHandler(id, event->globalPos());
    event->accept();
}

bool PlaylistListWidget::isAcceptedItemDrag(const QDropEvent* event) const
{
    const QMimeData* data = event->mimeData();
    return hasPlaylistItemMime(data) || event->source() == this
        || (data && data->hasFormat(QString::fromLatin1(kItemModelDragFormat)));
}

// Enter and move share this and skip the base handlers, so the answer given here is the complete
// one. Items are tested before files: data carrying both counts as an item. Modifiers are read
// again on each move, so pressing a key during the drag can change the action.
void PlaylistListWidget::followDrag(QDragMoveEvent* event)
{
    if (isAcceptedItemDrag(event)) {
        setDropMarkerGap(insertionRowAt(eventPoint(event->position())));
        event->setDropAction(dropActionFor(event->modifiers()));
        event->accept();
        return;
    }
    // Dropped files are handed on without a row, so no gap is marked for them.
    clearDropMarker();
    if (!localFilePathsFromMime(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void PlaylistListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    followDrag(event);
}

void PlaylistListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    followDrag(event);
}

void PlaylistListWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    clearDropMarker();
    QListWidget::dragLeaveEvent(event);
}

void PlaylistListWidget::dropEvent(QDropEvent* event)
{
    if (isAcceptedItemDrag(event)) {
        // The gap is counted with the dragged entry still in the list. An entry at row 1 dropped
        // in gap 4 ends up at row 3 once its old place is gone.
        const int row = insertionRowAt(eventPoint(event->position()));
        const quint64 id = playlistItemIdFromMime(event->mimeData());
        const Qt::DropAction action = dropActionFor(event->modifiers());
        // Cleared before the handler runs, as that may change the number of rows the gap was
        // counted against.
        clearDropMarker();
        // A drag from another item view, or an entry of this list without the item format, shows
        // the marker but is never dropped.
        if (id == 0 || !m_itemDropHandler) {
            event->ignore();
            return;
        }
        m_itemDropHandler(id, row, action == Qt::CopyAction);
        event->setDropAction(action);
        event->accept();
        return;
    }
    const QStringList paths = localFilePathsFromMime(event->mimeData());
    clearDropMarker();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    if (m_filesDropHandler)
        m_filesDropHandler(paths);
    event->acceptProposedAction();
}

// Replaces the stock drag, which can remove the dragged rows itself after a move; here the drop
// handler does the moving. The actions the view passes in are not used: copy and move are both
// offered.
void PlaylistListWidget::startDrag(Qt::DropActions)
{
    m_pressTracking = false;
    // Must precede the grab below, or the drag picture would show the tile pressed.
    clearPressedTile();
    setProperty(kSelectOnlyProperty, false);
    QListWidgetItem* entry = currentItem();
    const quint64 id = itemIdOf(entry);
    if (id == 0)
        return;

    const QRect r = visualItemRect(entry);
    const QPixmap grabbed = viewport()->grab(r);
    QPixmap image(grabbed.size());
    // Grabbed sizes are in device pixels: at 200% a 300 by 40 row gives 600 by 80. Without the
    // same ratio here, the row would fill just a quarter of the picture.
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&image);
        painter.setOpacity(property(kDragPixmapOpacityProperty).toDouble());
        painter.drawPixmap(0, 0, grabbed);
    }

    // Has to be on the heap, since Qt deletes the drag object once it is over.
    auto* drag = new QDrag(this);
    drag->setMimeData(createPlaylistItemMimeData(id));
    drag->setPixmap(image);
    // Keeps the picture under the pointer where it was picked up: a cursor at (50, 130) over a row
    // starting at (0, 120) gives (50, 10).
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - r.topLeft());
    // The drop side acts through its callbacks; the result of the drag itself is not needed.
    drag->exec(Qt::CopyAction | Qt::MoveAction, dropActionFor(QGuiApplication::keyboardModifiers()));
}

void PlaylistListWidget::paintEvent(QPaintEvent* event)
{
    if (keepsRowGeometry())
        paintRows(event);
    else
        QListWidget::paintEvent(event);
    // Painted after the entries so that it lies on top of them.
    paintDropMarker();
}

void PlaylistListWidget::paintDropMarker()
{
    const int rows = count();
    if (m_dropMarkerGap < 0 || rows == 0)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect first = visualItemRect(item(0));
    const QRect last = visualItemRect(item(rows - 1));
    const int gap = m_dropMarkerGap;
    if (!isTileView()) {
        int y = 0;
        if (gap <= 0)
            y = first.top();
        else if (gap >= rows)
            y = last.bottom() + 1;
        else
            y = (visualItemRect(item(gap - 1)).bottom() + visualItemRect(item(gap)).top()) / 2;
        // A gap between rows is drawn midway: a row ending at 39 and the next starting at 42 give
        // 40. The clamp keeps the line visible when the gap is at the very top or scrolled out of
        // view.
        y = clampToEdges(y, viewport()->height());
        strokeMarker(painter, QLine(12, y, viewport()->width() - kMarkerEdge, y), QPoint(9, y));
        return;
    }
    // The tile whose top and bottom set the marker's length; x is found separately.
    QRect reference;
    int x = 0;
    if (gap <= 0) {
        reference = first;
        x = first.left();
    } else if (gap >= rows) {
        reference = last;
        x = last.right() + 1;
    } else {
        const QRect previous = visualItemRect(item(gap - 1));
        reference = visualItemRect(item(gap));
        // Within one visual row the marker sits midway; at the start of a new row, at its left edge.
        if (std::abs(previous.center().y() - reference.center().y()) <= scaledPixels(2))
            x = (previous.right() + reference.left()) / 2;
        else
            x = reference.left();
    }
    x = clampToEdges(x, viewport()->width());
    // The line is a little shorter than the tile and keeps off the viewport's edges. Where
    // scaledPixels(5) is 5, a tile from 0 to 199 in a viewport 400 high gets a line from 8 to 194.
    const int top = std::max(reference.top() + scaledPixels(5), kMarkerEdge);
    const int bottom = std::min(reference.bottom() - scaledPixels(5), viewport()->height() - kMarkerEdge);
    strokeMarker(painter, QLine(x, top, x, bottom), QPoint(x, top));
}

} // namespace kelmar
