#include "runtime/ui/windowplacement.h"

#include "runtime/uilanguage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kelmar {

void placeWindowOnScreen(QWidget* widget, QScreen* screen, const QRect& rect)
{
    if (!screen || !widget)
        return;
    widget->winId();
    if (QWindow* window = widget->windowHandle()) {
        window->setScreen(screen);
        window->setGeometry(rect);
    }
    widget->setGeometry(rect);
}

void showOnScreen(QWidget* widget, QScreen* screen)
{
    if (!screen) {
        widget->showFullScreen();
        return;
    }
    const QRect full = screen->geometry();
    placeWindowOnScreen(widget, screen, full);
    widget->show();
    placeWindowOnScreen(widget, screen, full);
    widget->raise();
}

void fitControllerWindow(QWidget* window)
{
    // Panels still to lay themselves out (a text set a moment ago) do it first: the hint is then what
    // the window needs. Each pass can ask the one around it again.
    window->ensurePolished();
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->adjustSize();
    QSize size = window->sizeHint().expandedTo(window->minimumSizeHint());
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // A desktop that does not maximize shows this: what the window asks for as far as the work
        // area reaches; its panels scroll for the rest.
        window->winId();
        const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        const QRect available = primary->availableGeometry().marginsRemoved(frame);
        size = size.boundedTo(available.size()).expandedTo(window->minimumSize());
        QRect rect(QPoint(0, 0), size);
        rect.moveCenter(available.center());
        placeWindowOnScreen(window, primary, rect);
    } else {
        window->resize(size);
    }
    window->showMaximized();
}

void updateWindowTitles(QWidget* programVideoWindow, QWidget* controllerWindow)
{
    if (programVideoWindow)
        programVideoWindow->setWindowTitle(kelmar::trId("window.player.title"));
    if (controllerWindow)
        controllerWindow->setWindowTitle(kelmar::trId("window.controller.title"));
}

} // namespace kelmar
