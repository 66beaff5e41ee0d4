// The list view's row geometry, kept by the list itself. The stock list view lays every row out
// again on each insertion or removal, which on a long playlist costs more than painting the rows on
// screen. Here each row is measured once, when it goes in or a role that may resize it changes;
// the rows' tops are running sums of the heights, brought up to date from the first row that moved.
// The rectangles, offsets and scroll ranges are the ones the stock list view gives the same rows.
// Tiles, and any other flow, stay with the stock layout.
#include "playlistpanel/playlistlistwidget.h"

#include "playlistpanel/playlistitemdelegate.h"

#include <QCoreApplication>
#include <QHoverEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace kelmar {

namespace {
constexpr int kHiddenRow = -1;
}

bool PlaylistListWidget::keepsRowGeometry() const
{
    return model() && viewMode() == QListView::ListMode && flow() == QListView::TopToBottom && !isWrapping()
        && !gridSize().isValid();
}

// A layout the view has scheduled runs first, as the stock view does before answering.
void PlaylistListWidget::ensureRows() const
{
    auto* self = const_cast<PlaylistListWidget*>(this);
    self->executeDelayedItemsLayout();
    if (!m_rowsMeasured && keepsRowGeometry())
        self->measureAllRows();
    if (m_geometriesPending)
        self->updateGeometries();
}

// Rows going in one after another (a playlist loading) set the scroll ranges once, when the
// event loop turns or the geometry is asked for, whichever comes first.
void PlaylistListWidget::updateGeometriesSoon()
{
    if (m_geometriesPending)
        return;
    m_geometriesPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_geometriesPending)
            updateGeometries();
    });
}

void PlaylistListWidget::measureAllRows()
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    m_uniformHeight = -1;
    m_rowWidth = 0;
    m_rowHeights.assign(rows, 0);
    for (int row = 0; row < rows; ++row)
        m_rowHeights[row] = measuredRowHeight(option, row);
    m_rowTopsValid = 0;
    m_rowsMeasured = true;
}

// Rows of one size are measured once, on the last row, as the stock view does.
int PlaylistListWidget::measuredRowHeight(const QStyleOptionViewItem& option, int row)
{
    if (isRowHidden(row))
        return kHiddenRow;
    if (uniformItemSizes() && m_uniformHeight >= 0)
        return m_uniformHeight;
    const int sample = uniformItemSizes() ? model()->rowCount(rootIndex()) - 1 : row;
    const QModelIndex index = model()->index(sample, modelColumn(), rootIndex());
    const QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
    const QSize size = delegate ? delegate->sizeHint(option, index) : QSize();
    m_rowWidth = std::max(m_rowWidth, size.width());
    const int height = std::max(0, size.height());
    if (uniformItemSizes())
        m_uniformHeight = height;
    return height;
}

// Each row takes its height and the spacing above and below it.
void PlaylistListWidget::ensureRowTops() const
{
    const int rows = int(m_rowHeights.size());
    m_rowTops.resize(rows + 1);
    int row = std::clamp(m_rowTopsValid, 0, rows + 1);
    if (row == 0) {
        m_rowTops[0] = spacing();
        row = 1;
    }
    const int gap = 2 * spacing();
    for (; row <= rows; ++row) {
        const int height = m_rowHeights[row - 1];
        m_rowTops[row] = m_rowTops[row - 1] + (height == kHiddenRow ? 0 : height + gap);
    }
    m_rowTopsValid = rows + 1;
}

int PlaylistListWidget::rowTop(int row) const
{
    ensureRowTops();
    return m_rowTops[row];
}

// The last row's spacing below it is not part of the contents.
int PlaylistListWidget::contentsHeight() const
{
    ensureRowTops();
    return m_rowTops.back() - spacing();
}

// The row whose cell (the row and its spacing) holds contents y; -1 outside every row's cell.
int PlaylistListWidget::rowAtContentY(int y) const
{
    ensureRowTops();
    const int rows = int(m_rowHeights.size());
    if (rows == 0 || y < m_rowTops.front() || y >= m_rowTops.back())
        return -1;
    return int(std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), y) - m_rowTops.cbegin()) - 1;
}

QRect PlaylistListWidget::rowRect(int row) const
{
    if (row < 0 || row >= int(m_rowHeights.size()) || m_rowHeights[row] == kHiddenRow)
        return {};
    const int s = spacing();
    return QRect(s, rowTop(row), std::max(m_rowWidth, viewport()->width() - 2 * s), m_rowHeights[row]);
}

bool PlaylistListWidget::isRowSelectable(int row) const
{
    return m_rowHeights[row] != kHiddenRow
        && model()->flags(model()->index(row, modelColumn(), rootIndex())).testFlag(Qt::ItemIsEnabled);
}

int PlaylistListWidget::nextSelectableRow(int from, int step) const
{
    for (int row = from; row >= 0 && row < int(m_rowHeights.size()); row += step) {
        if (isRowSelectable(row))
            return row;
    }
    return -1;
}

// The rows from this one down moved or changed; those on screen are painted again.
void PlaylistListWidget::repaintFromRow(int row)
{
    if (!isVisible())
        return;
    const int top = (row < int(m_rowHeights.size()) ? rowTop(row) : contentsHeight()) - spacing();
    const int y = std::max(0, top - verticalOffset());
    if (y < viewport()->height())
        viewport()->update(QRect(0, y, viewport()->width(), viewport()->height() - y));
}

// Rows whose size may have changed are measured again; the rows below move only when one did.
void PlaylistListWidget::remeasureRows(int first, int last)
{
    last = std::min(last, int(m_rowHeights.size()) - 1);
    if (first < 0 || first > last)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int moved = -1;
    for (int row = first; row <= last; ++row) {
        const int height = measuredRowHeight(option, row);
        if (height != m_rowHeights[row] && moved < 0)
            moved = row;
        m_rowHeights[row] = height;
    }
    if (moved < 0)
        return;
    m_rowTopsValid = std::min(m_rowTopsValid, moved + 1);
    updateGeometries();
    repaintFromRow(moved);
}

QRect PlaylistListWidget::visualRect(const QModelIndex& index) const
{
    if (!keepsRowGeometry())
        return QListWidget::visualRect(index);
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != modelColumn())
        return {};
    ensureRows();
    const QRect rect = rowRect(index.row());
    return rect.isValid() ? rect.translated(-horizontalOffset(), -verticalOffset()) : rect;
}

QModelIndex PlaylistListWidget::indexAt(const QPoint& point) const
{
    if (!keepsRowGeometry())
        return QListWidget::indexAt(point);
    ensureRows();
    const int row = rowAtContentY(point.y() + verticalOffset());
    if (row < 0 || !rowRect(row).translated(-horizontalOffset(), -verticalOffset()).contains(point))
        return {};
    return model()->index(row, modelColumn(), rootIndex());
}

void PlaylistListWidget::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!keepsRowGeometry()) {
        QListWidget::scrollTo(index, hint);
        return;
    }
    if (index.parent() != rootIndex() || index.column() != modelColumn())
        return;
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    // A row already in view needs neither a scroll nor a repaint.
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect))
        return;
    const int s = spacing();
    const QRect cell = rect.adjusted(-s, -s, s, s);
    int value = verticalScrollBar()->value();
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < area.top()))
        value += cell.top();
    else if (hint == PositionAtBottom || (hint == EnsureVisible && rect.bottom() > area.bottom()))
        value += std::min(cell.top(), cell.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += cell.top() - (area.height() - cell.height()) / 2;
    verticalScrollBar()->setValue(value);
}

void PlaylistListWidget::doItemsLayout()
{
    if (!keepsRowGeometry()) {
        // The stock layout sets its own scroll step again.
        m_rowsMeasured = false;
        verticalScrollBar()->setSingleStep(-1);
        QListWidget::doItemsLayout();
        return;
    }
    measureAllRows();
    ++m_fullLayouts;
    QAbstractItemView::doItemsLayout();
}

void PlaylistListWidget::reset()
{
    m_rowsMeasured = false;
    m_rowHeights.clear();
    m_rowTopsValid = 0;
    m_hoverIndex = QPersistentModelIndex();
    QListWidget::reset();
}

void PlaylistListWidget::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (!keepsRowGeometry() || parent != rootIndex()) {
        QListWidget::rowsInserted(parent, start, end);
        return;
    }
    // A layout that was still to come measures the new rows with the others.
    const int layouts = m_fullLayouts;
    executeDelayedItemsLayout();
    if (m_fullLayouts == layouts) {
        const int added = end - start + 1;
        const int measured = int(m_rowHeights.size());
        if (m_rowsMeasured && start >= 0 && start <= measured && measured + added == model()->rowCount(rootIndex())) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            m_rowHeights.insert(m_rowHeights.begin() + start, added, 0);
            for (int row = start; row <= end; ++row)
                m_rowHeights[row] = measuredRowHeight(option, row);
            m_rowTopsValid = std::min(m_rowTopsValid, start + 1);
        } else {
            measureAllRows();
        }
    }
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometriesSoon();
    if (m_fullLayouts != layouts || !shiftRowsDown(start, end))
        repaintFromRow(start);
}

// The rows below new ones keep their pixels, moved down by the new rows' height, and have only
// their numbers painted again; the new rows are painted where the move uncovered them.
bool PlaylistListWidget::shiftRowsDown(int start, int end)
{
    const auto* delegate = qobject_cast<const playlist_view::PlaylistItemDelegate*>(itemDelegate());
    if (!delegate || !isVisible() || !updatesEnabled() || end + 1 >= int(m_rowHeights.size()))
        return false;
    const int dx = horizontalOffset();
    const int dy = verticalOffset();
    const QRect area = viewport()->rect();
    const int bandTop = rowTop(start) - spacing() - dy;
    const int shift = rowTop(end + 1) - rowTop(start);
    if (bandTop >= area.height() || shift <= 0)
        return true;
    const int top = std::max(0, bandTop);
    viewport()->scroll(0, shift, QRect(0, top, area.width(), area.height() - top));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = int(m_rowHeights.size());
    int row = int(std::upper_bound(m_rowTops.cbegin() + 1, m_rowTops.cend(), dy) - m_rowTops.cbegin()) - 1;
    for (row = std::max(row, end + 1); row < rows && m_rowTops[row] - dy < area.height(); ++row) {
        const QRect rect = rowRect(row);
        if (!rect.isValid())
            continue;
        option.rect = rect.translated(-dx, -dy);
        viewport()->update(delegate->numberRect(option, model()->index(row, modelColumn(), rootIndex())));
    }
    return true;
}

void PlaylistListWidget::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    if (!keepsRowGeometry() || parent != rootIndex()) {
        QListWidget::rowsAboutToBeRemoved(parent, start, end);
        return;
    }
    ensureRows();
    // The view moves the current row off the rows going out while they still stand.
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (m_hoverIndex.isValid() && m_hoverIndex.row() >= start && m_hoverIndex.row() <= end)
        m_hoverIndex = QPersistentModelIndex();
    const int measured = int(m_rowHeights.size());
    if (start < 0 || end >= measured) {
        m_rowsMeasured = false;
        scheduleDelayedItemsLayout();
        return;
    }
    m_rowHeights.erase(m_rowHeights.begin() + start, m_rowHeights.begin() + end + 1);
    m_rowTopsValid = std::min(m_rowTopsValid, start + 1);
    if (m_rowHeights.empty())
        m_uniformHeight = -1;
    updateGeometriesSoon();
    repaintFromRow(start);
}

QModelIndex PlaylistListWidget::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (!keepsRowGeometry())
        return QListWidget::moveCursor(action, modifiers);
    ensureRows();
    const int rows = int(m_rowHeights.size());
    const auto indexOf = [this](int row) {
        return row < 0 ? QModelIndex() : model()->index(row, modelColumn(), rootIndex());
    };
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= rows)
        return indexOf(nextSelectableRow(0, 1));
    const int row = current.row();
    const int page = viewport()->height();
    int target = -1;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        target = nextSelectableRow(row - 1, -1);
        break;
    case MoveDown:
    case MoveNext:
        target = nextSelectableRow(row + 1, 1);
        break;
    case MoveHome:
        target = nextSelectableRow(0, 1);
        break;
    case MoveEnd:
        target = nextSelectableRow(rows - 1, -1);
        break;
    case MovePageUp: {
        // The highest row whose top is less than a page above the current row's bottom.
        const int limit = rowTop(row) + std::max(0, m_rowHeights[row]) - 1 - page;
        for (target = row - 1; target >= 0 && (m_rowHeights[target] == kHiddenRow || rowTop(target) > limit);)
            --target;
        target = nextSelectableRow(target + 1 < row ? target + 1 : row, 1);
        if (target >= row)
            target = -1;
        break;
    }
    case MovePageDown: {
        // The lowest row whose bottom is less than a page below the current row's top.
        const int limit = rowTop(row) + page;
        int below = row + 1;
        while (below < rows && (m_rowHeights[below] == kHiddenRow || rowTop(below) + m_rowHeights[below] <= limit))
            ++below;
        target = nextSelectableRow(below - 1, -1);
        if (target <= row)
            target = -1;
        break;
    }
    case MoveLeft:
    case MoveRight:
        break;
    }
    return target < 0 ? current : indexOf(target);
}

// A press selects the row under it; a larger rectangle the rows it reaches from top to bottom.
void PlaylistListWidget::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!keepsRowGeometry()) {
        QListWidget::setSelection(rect, command);
        return;
    }
    if (!selectionModel())
        return;
    ensureRows();
    const QRect area = rect.normalized().translated(horizontalOffset(), verticalOffset());
    QItemSelection selection;
    const int rows = int(m_rowHeights.size());
    int first = rowAtContentY(area.top());
    int last = rowAtContentY(area.bottom());
    if (area.height() > 1 && rows > 0) {
        if (first < 0 && area.top() < rowTop(0))
            first = 0;
        if (last < 0 && area.bottom() >= contentsHeight())
            last = rows - 1;
    }
    if (first >= 0 && last >= first) {
        for (int row = first; row <= last; ++row) {
            if (!isRowSelectable(row))
                continue;
            const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
            selection.merge(QItemSelection(index, index), QItemSelectionModel::Select);
        }
    }
    selectionModel()->select(selection, command);
}

QRegion PlaylistListWidget::visualRegionForSelection(const QItemSelection& selection) const
{
    if (!keepsRowGeometry())
        return QListWidget::visualRegionForSelection(selection);
    ensureRows();
    const int rows = int(m_rowHeights.size());
    const QRect area = viewport()->rect();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex() || range.left() > modelColumn()
            || range.right() < modelColumn())
            continue;
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rows - 1);
        if (top > bottom)
            continue;
        const QRect first = rowRect(top);
        const QRect last = rowRect(bottom);
        QRect span = first.isValid() && last.isValid() ? first.united(last) : first.isValid() ? first : last;
        if (!span.isValid())
            continue;
        // With the spacing around the rows, where a selected row's glow reaches.
        region += span.adjusted(-spacing(), -spacing(), spacing(), spacing())
                      .translated(-horizontalOffset(), -verticalOffset())
                      .intersected(area);
    }
    return region;
}

int PlaylistListWidget::horizontalOffset() const
{
    return keepsRowGeometry() ? horizontalScrollBar()->value() : QListWidget::horizontalOffset();
}

int PlaylistListWidget::verticalOffset() const
{
    return keepsRowGeometry() ? verticalScrollBar()->value() : QListWidget::verticalOffset();
}

void PlaylistListWidget::updateGeometries()
{
    m_geometriesPending = false;
    if (!keepsRowGeometry()) {
        QListWidget::updateGeometries();
        return;
    }
    ensureRows();
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const auto first = std::find_if(m_rowHeights.cbegin(), m_rowHeights.cend(),
                                    [](int height) { return height != kHiddenRow; });
    const bool scrolled = vertical->maximum() > vertical->minimum();
    if (geometry().isEmpty() || first == m_rowHeights.cend()) {
        horizontal->setRange(0, 0);
        vertical->setRange(0, 0);
    } else {
        const QSize area = viewport()->size();
        vertical->setSingleStep(*first + spacing());
        vertical->setPageStep(area.height());
        vertical->setRange(0, std::max(0, contentsHeight() - area.height()));
        horizontal->setSingleStep(m_rowWidth + spacing());
        horizontal->setPageStep(area.width());
        horizontal->setRange(0, horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                                    ? 0
                                    : std::max(0, m_rowWidth + 2 * spacing() - area.width()));
    }
    // A scroll bar that comes or goes does so at once, as with the stock layout.
    if ((vertical->maximum() > vertical->minimum()) != scrolled) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(this, &request);
    }
    QAbstractItemView::updateGeometries();
}

void PlaylistListWidget::scrollContentsBy(int dx, int dy)
{
    if (keepsRowGeometry())
        QAbstractItemView::scrollContentsBy(dx, dy);
    else
        QListWidget::scrollContentsBy(dx, dy);
}

// A row's height does not depend on the viewport's: a resize only changes the scroll ranges.
void PlaylistListWidget::resizeEvent(QResizeEvent* event)
{
    if (keepsRowGeometry())
        QAbstractItemView::resizeEvent(event);
    else
        QListWidget::resizeEvent(event);
}

bool PlaylistListWidget::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        m_hoverIndex = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        m_hoverIndex = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QListWidget::viewportEvent(event);
}

// The rows the event reaches, with the states the stock list view gives its delegate.
void PlaylistListWidget::paintRows(QPaintEvent* event)
{
    ensureRows();
    const int rows = int(m_rowHeights.size());
    if (rows == 0 || !itemDelegate())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int dx = horizontalOffset();
    const int dy = verticalOffset();
    ensureRowTops();
    // The first row whose cell ends below the area's top.
    int row = int(std::upper_bound(m_rowTops.cbegin() + 1, m_rowTops.cend(), area.top() + dy) - m_rowTops.cbegin()) - 1;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state.testFlag(QStyle::State_Enabled);
    const QItemSelectionModel* selections = selectionModel();
    for (; row < rows && m_rowTops[row] <= area.bottom() + dy; ++row) {
        const QRect rect = rowRect(row).translated(-dx, -dy);
        if (!rect.isValid() || !event->region().intersects(rect))
            continue;
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        // A part well inside the row (its number, say) is painted clipped, which lets the delegate
        // skip the rest; a part that reaches the row's edges is painted unclipped, as a clip would
        // change how the edges' shapes and glows are smoothed.
        const QRegion dirty = event->region() & rect;
        if (!dirty.isEmpty() && rect.adjusted(4, 4, -4, -4).contains(dirty.boundingRect()))
            painter.setClipRegion(dirty);
        else
            painter.setClipping(false);
        option.rect = rect;
        option.state = state;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            const bool rowEnabled = model()->flags(index).testFlag(Qt::ItemIsEnabled);
            option.state.setFlag(QStyle::State_Enabled, rowEnabled);
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == m_hoverIndex);
        if (alternatingRowColors())
            option.features.setFlag(QStyleOptionViewItem::Alternate, (row & 1) != 0);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

} // namespace kelmar
