#pragma once

#include <QtGui/qwindowdefs.h>

namespace kelmar::platform {

// Whether the window manager keeps the native window above other windows (the EWMH state
// _NET_WM_STATE_ABOVE). False off X11 and for an unknown window.
bool isWindowAbove(WId window);

// Asks the window manager to keep the window above others, or to stop; waits briefly for the
// manager to confirm. False off X11, without a manager that supports the state, or when it did not
// follow the request.
bool requestWindowAbove(WId window, bool above);

} // namespace kelmar::platform
