#include "runtime/startup.h"

#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"

#include <QApplication>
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
    window->adjustSize();
    window->resize(window->sizeHint().expandedTo(window->minimumSizeHint()));
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        QRect rect(QPoint(0, 0), window->size());
        rect.moveCenter(primary->availableGeometry().center());
        placeWindowOnScreen(window, primary, rect);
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
