/*
 * Looks up one of this process's windows by its native handle and reports whether it exists, its
 * size in device pixels, and the screen it is on. A handle without a window gives empty results
 * rather than an error.
 */
#include "videooutput/programdisplay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace kelmar {
namespace {

QWindow* findWindow(WId handle)
{
    if (!handle || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow* window : windows) {
        // handle() is tested first because winId() would create a native window for one that has
        // none yet.
        if (window->handle() && window->winId() == handle)
            return window;
    }
    return nullptr;
}

} // namespace

bool nativeWindowExists(WId window)
{
    return findWindow(window) != nullptr;
}

QSize nativeWindowSize(WId handle)
{
    const QWindow* window = findWindow(handle);
    return window ? window->size() * window->devicePixelRatio() : QSize();
}

ProgramDisplay resolveProgramScreen(WId handle)
{
    ProgramDisplay display;
    // The GL surface goes on a native X11 window; other platforms give no window to draw on.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return display;
    const QWindow* window = findWindow(handle);
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return display;
    display.monitor = true;
    display.deviceName = screen->name();
    const double rate = screen->refreshRate();
    // Kept as thousandths over 1000, so 59.94 Hz becomes 59940/1000. An unknown rate leaves both
    // parts 0, so a reader has to check the denominator before dividing.
    if (rate > 0) {
        display.refreshNumerator = quint32(std::lround(rate * 1000.0));
        display.refreshDenominator = 1000;
    }
    return display;
}

} // namespace kelmar
