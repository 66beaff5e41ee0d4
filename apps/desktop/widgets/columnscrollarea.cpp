#include "widgets/columnscrollarea.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace kelmar {
namespace {

// The control that takes the wheel for a value, from the widget under the pointer up to `top`.
QWidget* valueControlAt(QWidget* widget, const QWidget* top)
{
    for (; widget && widget != top; widget = widget->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget))
            return widget;
        if (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

ContentScrollArea::ContentScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    // Wheel events go to the widget under the pointer first; only the application sees them before.
    qApp->installEventFilter(this);
}

ContentScrollArea::~ContentScrollArea() = default;

QSize ContentScrollArea::sizeHint() const
{
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize wanted = content->sizeHint().expandedTo(content->minimumSizeHint());
    // Rows that wrap are as tall as they are at that width, which their own hints do not say.
    if (content->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), content->heightForWidth(wanted.width())));
    return wanted + QSize(frame, frame);
}

bool ContentScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // What it holds laid itself out again (text size, skin, language, an item loaded): the hints
    // follow, which a plain scroll area never tells the layout it sits in.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        fitContent();
    }
    const QEvent::Type type = event->type();
    if ((type == QEvent::Enter || type == QEvent::Wheel) && watched->isWidgetType() && widget()) {
        auto* target = static_cast<QWidget*>(watched);
        QWidget* control = widget()->isAncestorOf(target) ? valueControlAt(target, widget()) : nullptr;
        if (control && type == QEvent::Enter) {
            // The pointer comes before the wheel. A wheel turn would give the control focus
            // before anyone sees the event: only a click does.
            if (control->focusPolicy() == Qt::WheelFocus)
                control->setFocusPolicy(Qt::StrongFocus);
        } else if (control && !control->hasFocus() && verticalScrollBar()->maximum() > 0) {
            // Scrolling down a long window must not change a fade time or a fader on the way.
            QCoreApplication::sendEvent(verticalScrollBar(), event);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void ContentScrollArea::fitContentToView()
{
    m_fitsContent = true;
    setWidgetResizable(false);
    fitContent();
}

void ContentScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitContent();
}

void ContentScrollArea::fitContent()
{
    QWidget* content = widget();
    if (!m_fitsContent || !content)
        return;
    const QSize view = viewport()->size();
    const QSize least = content->minimumSizeHint().expandedTo(content->minimumSize());
    const int width = std::max(view.width(), least.width());
    int height = least.height();
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        height = std::max(height, layout->totalMinimumHeightForWidth(width));
    const QSize fitted = QSize(width, std::max(view.height(), height)).boundedTo(content->maximumSize());
    if (content->size() != fitted)
        content->resize(fitted);
}

ColumnScrollArea::ColumnScrollArea(QWidget* parent) : ContentScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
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
    // The whole column: the window shows it where the screen has room. In a shorter window the column
    // scrolls, while its neighbours keep their height.
    const QSize wanted = column->sizeHint().expandedTo(column->minimumSizeHint());
    return QSize(wanted.width() + scrollBarRoom(), wanted.height());
}

} // namespace kelmar
