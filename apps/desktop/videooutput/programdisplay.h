#pragma once

#include <QString>
#include <QtGui/qwindowdefs.h>

namespace kelmar {

// The display of the product (full-screen) window as the compositor resolved it.
struct ProgramDisplay {
    bool monitor = false;      // a screen shows the window
    quint64 adapterLuid = 0;
    bool found = false;        // an adapter shows this screen
    bool crossAdapter = false; // the chosen adapter is not the one that drives the display
    quint32 refreshNumerator = 0;
    quint32 refreshDenominator = 0;
    QString deviceName;        // the screen's output name
};

// The window of this process with that native handle exists (main thread only).
bool nativeWindowExists(WId window);
// Its size in device pixels; empty when it does not exist.
QSize nativeWindowSize(WId window);
// Screen, its name and refresh rate; the adapter is the caller's to fill in.
ProgramDisplay resolveProgramScreen(WId window);

} // namespace kelmar
