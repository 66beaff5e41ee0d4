/*
 * Gives a widget a native child window for a compositor to draw into, and turns Qt events on both
 * into notices that a frame is needed or the output has a new size. The window has to be created
 * before it can be raised or measured; until then raising does nothing and the size is empty. One
 * event filter serves the widget and its output, and tells them apart only to report the size.
 */
#include "playout/widgethost/widgetoutputhost.h"

#include <QEvent>
#include <QStackedLayout>
#include <QWidget>

namespace kelmar {

namespace {

// Scales the logical size by the screen's ratio and rounds: 640 x 360 at 1.5 gives 960 x 540.
QSize devicePixels(const QWidget* widget)
{
    return (QSizeF(widget->size()) * widget->devicePixelRatioF()).toSize();
}

// Owned by the widget, so the host goes with it.
class HostHolder : public QObject {
public:
    explicit HostHolder(QWidget* widget) : QObject(widget), host(widget) {}
    WidgetOutputHost host;
};

} // namespace

// Shown, uncovered or resized, the host or its output needs a frame; the output's new size goes first.
class WidgetOutputHost::EventWatch : public QObject {
public:
    explicit EventWatch(WidgetOutputHost* owner) : m_owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
            if (watched == m_owner->m_output.data())
                emit m_owner->m_notices.outputResized(devicePixels(m_owner->m_output));
            emit m_owner->m_notices.frameNeeded();
            break;
        case QEvent::Paint:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
            emit m_owner->m_notices.frameNeeded();
            break;
        default:
            break;
        }
        // The filter only watches; the event still goes on to the widget.
        return QObject::eventFilter(watched, event);
    }

private:
    WidgetOutputHost* m_owner;
};

WidgetOutputHost::WidgetOutputHost(QWidget* host) : m_host(host), m_watch(std::make_unique<EventWatch>(this)) {}

WidgetOutputHost::~WidgetOutputHost() = default;

ProgramOutputHost* WidgetOutputHost::of(QWidget* widget)
{
    // Each call makes a new host. Once one of them has created its output, the widget has a layout
    // and the others can hold none.
    return widget ? &(new HostHolder(widget))->host : nullptr;
}

bool WidgetOutputHost::canHoldOutput() const
{
    // A widget that already has a layout is refused, which also makes a second
    // createOutputWindow() return 0.
    return m_host && !m_host->layout();
}

WId WidgetOutputHost::createOutputWindow(const QString& name)
{
    if (!canHoldOutput())
        return 0;
    m_layout = new QStackedLayout(m_host);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // All stacked widgets stay visible, so raising the output covers the others without hiding
    // them.
    m_layout->setStackingMode(QStackedLayout::StackAll);
    m_output = new QWidget(m_host);
    m_output->setObjectName(name);
    m_output->setFocusPolicy(Qt::NoFocus);
    m_output->setAttribute(Qt::WA_NativeWindow);
    m_output->setAttribute(Qt::WA_OpaquePaintEvent);
    m_output->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_output->setAutoFillBackground(true);
    QPalette palette = m_output->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black));
    m_output->setPalette(palette);
    m_layout->addWidget(m_output);
    const WId id = m_output->winId(); // the compositor renders into its native window from the start
    m_output->installEventFilter(m_watch.get());
    m_host->installEventFilter(m_watch.get());
    return id;
}

void WidgetOutputHost::raiseOutputWindow()
{
    if (!m_layout || !m_output)
        return;
    m_layout->setCurrentWidget(m_output);
    m_output->raise();
}

QSize WidgetOutputHost::outputPixels() const
{
    return m_output ? devicePixels(m_output) : QSize();
}

OutputHostNotices* WidgetOutputHost::notices()
{
    return &m_notices;
}

} // namespace kelmar
