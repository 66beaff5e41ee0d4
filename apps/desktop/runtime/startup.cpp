#include "runtime/startup.h"

#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QWindow>

#include "runtime/productprofile.h"

bool readProgramOutput4kSetting(QSettings& settings)
{
    return settings.value(QLatin1String(kelmar::SettingsKey::ProgramOutput4k), false).toBool();
}

bool resolveProgramOutput4k(bool optionSet)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QVariant decided = app->property(kelmar::kStartupProgramOutput4kProperty);
    if (decided.isValid())
        return decided.toBool();
    bool result = optionSet;
    if (!result) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        result = readProgramOutput4kSetting(settings);
    }
    app->setProperty(kelmar::kStartupProgramOutput4kProperty, result);
    return result;
}

QScreen* selectProgramOutputScreen()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen != primary)
            return screen;
    }
    return primary;
}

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
