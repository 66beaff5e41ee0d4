#pragma once

#include <QString>
#include <QStringList>

namespace kelmar {

// Marks a run of the controller while it lasts: a marker per process in folder, removed at a
// clean end. A marker whose process is gone tells the next start that a run ended unexpectedly.
class RunSentinel {
public:
    explicit RunSentinel(const QString& folder);
    ~RunSentinel();
    RunSentinel(const RunSentinel&) = delete;
    RunSentinel& operator=(const RunSentinel&) = delete;

    // Removes the markers of runs that no longer exist and writes this one's; returns how many
    // earlier runs ended without their clean end.
    int begin();
    // The clean end: this run's marker goes.
    void end();

private:
    QString m_folder;
    QString m_marker;
};

// SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGTRAP write a short backtrace record into folder ("kelmar-crash-<time>-<pid>.txt") before the default action ends the process. Only async-signal-safe calls
// run in the handler; everything it needs is prepared here.
bool installCrashRecorder(const QString& folder);

} // namespace kelmar
