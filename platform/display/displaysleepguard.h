#pragma once

#include "display/screensaverinhibit.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kelmar::platform {

// Keeps the display from sleeping by every means this machine offers, so that a playout machine on
// a bare X server with a small window manager is covered as well as a desktop: the desktop's
// screen-saver service, the portal's Inhibit, logind's idle inhibitor, and the X server's own screen
// saver and DPMS (suspended through its extensions, restored on release).
class DisplaySleepGuard {
public:
    DisplaySleepGuard();
    ~DisplaySleepGuard();
    DisplaySleepGuard(const DisplaySleepGuard&) = delete;
    DisplaySleepGuard& operator=(const DisplaySleepGuard&) = delete;

    // Tries every means; returns the names of those that hold ("ScreenSaver", "portal", "logind",
    // "X server"). failures gets one line per means that did not, with its reason.
    QStringList engage(const QString& applicationName, const QString& reason, QStringList* failures = nullptr);
    // Gives every hold back and restores what was changed on the X server.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The X server part alone, on a connection of its own: the screen saver's suspension ends with the
// connection, so a crash cannot leave it suspended. DPMS is switched off only where the screen-saver
// extension (whose suspension covers DPMS) is missing, and switched back on at restore.
class XServerSleepSuspend {
public:
    XServerSleepSuspend() = default;
    ~XServerSleepSuspend();
    XServerSleepSuspend(const XServerSleepSuspend&) = delete;
    XServerSleepSuspend& operator=(const XServerSleepSuspend&) = delete;

    bool suspend(QString* error);
    void restore();
    bool isSuspended() const { return m_display != nullptr; }

private:
    void* m_display = nullptr;
    bool m_screenSaverSuspended = false;
    bool m_dpmsDisabled = false;
};

} // namespace kelmar::platform
