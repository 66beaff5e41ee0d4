#include "widgets/columnscrollarea.h"

#include <QEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace kelmar {

ColumnScrollArea::ColumnScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    viewport()->setAutoFillBackground(false);
}

ColumnScrollArea::~ColumnScrollArea() = default;

int ColumnScrollArea::scrollBarRoom() const
{
    const int styled = verticalScrollBar()->sizeHint().width();
    return styled > 0 ? styled : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QSize ColumnScrollArea::minimumSizeHint() const
{
    const QWidget* column = widget();
    if (!column)
        return QScrollArea::minimumSizeHint();
    const QSize least = column->minimumSizeHint().expandedTo(column->minimumSize());
    // A few lines of the column at least, the rest scrolls.
    return QSize(least.width() + scrollBarRoom(), std::min(least.height(), 4 * fontMetrics().height()));
}

QSize ColumnScrollArea::sizeHint() const
{
    const QWidget* column = widget();
    if (!column)
        return QScrollArea::sizeHint();
    // Only the width: the height is what the window gives, so the columns beside it set the height of
    // the row they share, not this one.
    const QSize wanted = column->sizeHint().expandedTo(column->minimumSizeHint());
    return QSize(wanted.width() + scrollBarRoom(), minimumSizeHint().height());
}

bool ColumnScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The column's own layout changed (text size, skin, language): this area's hints follow.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace kelmar
