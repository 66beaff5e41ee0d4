#include "gl/xerrors.h"

// Before Xlib: it defines Status, which Qt's stream header refuses to follow.
#include <QDebug>

#include <gst/gl/gl.h>

#include <X11/Xlib.h>

#include <iterator>
#include <mutex>
#include <unordered_map>

namespace kelmar::gl {
namespace {

struct ConnectionErrors {
    unsigned long count = 0;
    QString last;
};

// Never destroyed: GStreamer's GL threads can still take X errors while the process exits.
std::mutex& errorsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::unordered_map<void*, ConnectionErrors>& errorsByConnection()
{
    static auto* errors = new std::unordered_map<void*, ConnectionErrors>;
    return *errors;
}

// The core protocol's error names. XGetErrorText is not used: it reads Xlib's resource database,
// which is not safe from a handler running on a GL thread while the process exits.
QString errorName(int code)
{
    static constexpr const char* names[] = {
        nullptr,    "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",   "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor", "BadGC",      "BadIDChoice", "BadName", "BadLength", "BadImplementation"};
    if (code > 0 && code < int(std::size(names)))
        return QString::fromLatin1(names[code]);
    return QStringLiteral("X error %1").arg(code);
}

int recordXError(Display*, XErrorEvent* event)
{
    Display* display = event->display;
    const QString description = QStringLiteral("%1 (request %2.%3, resource 0x%4)")
                                    .arg(errorName(event->error_code))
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
        qWarning().noquote() << "X error:" << description;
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
