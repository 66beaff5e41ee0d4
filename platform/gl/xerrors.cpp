#include "gl/xerrors.h"

#include <gst/gl/gl.h>

#include <X11/Xlib.h>

#include <glib.h>

#include <mutex>
#include <unordered_map>

namespace kelmar::gl {
namespace {

struct ConnectionErrors {
    unsigned long count = 0;
    QString last;
};

std::mutex& errorsLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<void*, ConnectionErrors>& errorsByConnection()
{
    static std::unordered_map<void*, ConnectionErrors> errors;
    return errors;
}

int recordXError(Display* display, XErrorEvent* event)
{
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text - 1);
    const QString description = QStringLiteral("%1 (request %2.%3, resource 0x%4)")
                                    .arg(QString::fromLocal8Bit(text))
                                    .arg(event->request_code)
                                    .arg(event->minor_code)
                                    .arg(event->resourceid, 0, 16);
    bool first = false;
    {
        std::lock_guard lock(errorsLock());
        ConnectionErrors& errors = errorsByConnection()[display];
        first = errors.count == 0;
        ++errors.count;
        errors.last = description;
    }
    // A vanished window keeps failing every request on it; the first error of a connection says why.
    if (first)
        g_printerr("X error: %s\n", description.toUtf8().constData());
    return 0;
}

} // namespace

void installXErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordXError); });
}

void* contextXDisplay(GstGLContext* context)
{
    if (!context)
        return nullptr;
    GstGLWindow* window = gst_gl_context_get_window(context);
    if (!window)
        return nullptr;
    void* display = reinterpret_cast<void*>(gst_gl_window_get_display(window));
    gst_object_unref(window);
    return display;
}

unsigned long xErrorCount(void* display, bool sync)
{
    if (!display)
        return 0;
    if (sync)
        XSync(static_cast<Display*>(display), False);
    std::lock_guard lock(errorsLock());
    const auto it = errorsByConnection().find(display);
    return it == errorsByConnection().end() ? 0 : it->second.count;
}

bool xWindowExists(void* display, unsigned long window)
{
    if (!display || !window)
        return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(static_cast<Display*>(display), Window(window), &attributes) != 0;
}

QString lastXError(void* display)
{
    std::lock_guard lock(errorsLock());
    const auto it = errorsByConnection().find(display);
    return it == errorsByConnection().end() ? QString() : it->second.last;
}

} // namespace kelmar::gl
