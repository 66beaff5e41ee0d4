#pragma once

#include <QString>

typedef struct _GstGLContext GstGLContext;

// Xlib ends the whole process on an X protocol error unless a handler says otherwise. The GL
// layer's connections count their errors instead, so a window that disappears under a GL surface
// fails only the code drawing on it.
namespace kelmar::gl {

// Once per process, on the main thread, before the GL display is opened.
void installXErrorHandler();

// The X connection of a context's window (each GL window opens its own), or null.
void* contextXDisplay(GstGLContext* context);

// X errors seen on a connection so far. With sync the server first answers everything sent on it,
// so errors of earlier requests are counted; call it on the thread that uses the connection.
unsigned long xErrorCount(void* display, bool sync);
// Asks the server whether a window still exists (a round trip on the connection's own thread).
// Mesa's software swap reads a vanished window's geometry unchecked, so a swap must not follow
// once the window is gone.
bool xWindowExists(void* display, unsigned long window);

// The text of the newest error on a connection (empty without one).
QString lastXError(void* display);

} // namespace kelmar::gl
