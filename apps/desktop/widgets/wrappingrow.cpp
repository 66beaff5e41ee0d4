/*
 * Breaks a row of layout items into lines, much as words wrap in a paragraph. The line breaking
 * sits in arrange, which heightForWidth runs as a measurement and setGeometry runs to place the
 * items, so the height announced and the lines drawn agree. Both take their sizes from itemSize
 * and skip items that report themselves empty, such as hidden widgets. The layout owns the items
 * in m_items until takeAt hands one out.
 */
#include "widgets/wrappingrow.h"

#include "runtime/uiscale.h"

#include <QWidget>

#include <algorithm>

namespace kelmar {

namespace {

// The maximum is applied last and wins: hint 80, minimum 100 and maximum 90 give 90.
QSize itemSize(QLayoutItem* item)
{
    return item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
}

} // namespace

WrappingRowLayout::WrappingRowLayout(Lines lines, int spacing) : m_lines(lines)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(scaledPixels(spacing));
}

WrappingRowLayout::~WrappingRowLayout()
{
    // QLayout leaves its items to the subclass. Deleting a widget's item does not delete the
    // widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRowLayout::addLayout(QLayout* layout)
{
    // Makes this layout the parent, so the group's widgets get the right parent widget; addItem
    // only stores the pointer.
    addChildLayout(layout);
    addItem(layout);
}

void WrappingRowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int WrappingRowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* WrappingRowLayout::itemAt(int index) const
{
    // Gives null beyond the end, which is how Qt's loops over a layout's items stop.
    return m_items.value(index);
}

QLayoutItem* WrappingRowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const
{
    return m_lines == Lines::Filled ? Qt::Horizontal : Qt::Orientations();
}

bool WrappingRowLayout::hasHeightForWidth() const
{
    return true;
}

int WrappingRowLayout::heightForWidth(int width) const
{
    // The rectangle's height is irrelevant, since arrange measures downwards from its top.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowLayout::minimumSize() const
{
    // The widest item sets the least width, as every item can have a line to itself. The height is
    // that of one line; the wrapped height comes from heightForWidth.
    QSize least;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            least = least.expandedTo(itemSize(item));
    const QMargins margins = contentsMargins();
    return least + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrappingRowLayout::sizeHint() const
{
    // The hint is for a single line: three items 100 wide with gaps of 6 ask for 312 plus margins.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item);
        width += size.width();
        height = std::max(height, size.height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + std::max(shown - 1, 0) * spacing() + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

void WrappingRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            shown << item;

    // As many controls as fit on a line, at least one; then as many lines as that takes, each
    // as full as the others (seven buttons go four and three, not six and one) where they fit so.
    const auto widthOf = [&](qsizetype from, qsizetype to) {
        int used = 0;
        for (qsizetype i = from; i < to; ++i)
            used += (i > from ? gap : 0) + itemSize(shown.at(i)).width();
        return used;
    };
    const auto lineEnd = [&](qsizetype from) {
        // The first item is taken without a test, so one wider than the area still gets a line and
        // the loops always advance.
        qsizetype end = from + 1;
        while (end < shown.size() && widthOf(from, end + 1) <= area.width())
            ++end;
        return end;
    };
    qsizetype lines = 0;
    for (qsizetype from = 0; from < shown.size(); from = lineEnd(from))
        ++lines;
    // Rounds up: seven items that need two lines give (7 + 1) / 2 = 4 on the first and 3 on the
    // second.
    qsizetype perLine = lines > 1 ? (shown.size() + lines - 1) / lines : shown.size();
    for (qsizetype from = 0; from < shown.size(); from += perLine)
        if (widthOf(from, std::min(from + perLine, shown.size())) > area.width()) {
            // An even share can be too wide when items differ in width. Zero then makes the loop
            // below fill each line as far as it goes.
            perLine = 0;
            break;
        }

    int y = area.y();
    qsizetype first = 0;
    while (first < shown.size()) {
        const qsizetype end = perLine > 0 ? std::min(first + perLine, shown.size()) : lineEnd(first);
        const int used = widthOf(first, end);
        int lineHeight = 0;
        for (qsizetype i = first; i < end; ++i)
            lineHeight = std::max(lineHeight, itemSize(shown.at(i)).height());
        if (apply) {
            // Never negative, even when a single item is wider than the area.
            int spare = std::max(area.width() - used, 0);
            qsizetype growing = 0;
            for (qsizetype i = first; i < end; ++i)
                if (shown.at(i)->expandingDirections() & Qt::Horizontal)
                    ++growing;
            int x = area.x();
            // A centred line starts half its spare width in, and a filled line with nothing to
            // grow starts at the left; neither widens its items.
            if (m_lines == Lines::Centred || growing == 0) {
                if (m_lines == Lines::Centred)
                    x += spare / 2;
                spare = 0;
            }
            for (qsizetype i = first; i < end; ++i) {
                QLayoutItem* item = shown.at(i);
                QSize size = itemSize(item);
                if (spare > 0 && (item->expandingDirections() & Qt::Horizontal)) {
                    // Dividing what is left by the items still to grow loses no pixel: 10 among
                    // three gives 3, 3 and 4.
                    const int extra = spare / int(growing--);
                    spare -= extra;
                    size.setWidth(size.width() + extra);
                }
                const int top = y + (lineHeight - size.height()) / 2;
                item->setGeometry(QRect(QPoint(x, top), size));
                x += size.width() + gap;
            }
        }
        y += lineHeight + gap;
        first = end;
    }
    const QMargins margins = contentsMargins();
    // The last line also added a gap, which comes off here: two lines of 30 with gap 6 give 66.
    // With no items the result would be negative, hence the floor of 0.
    return std::max(y - gap - area.y(), 0) + margins.top() + margins.bottom();
}

} // namespace kelmar
