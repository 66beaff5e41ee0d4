#pragma once

#include <QList>
#include <QString>

namespace kelmar::platform {

// A process whose program file has a given name, as /proc shows it.
struct RunningProcessImage {
    qint64 pid = 0;
    // The program file (without the kernel's " (deleted)" mark); empty when it cannot be read.
    QString imagePath;
};

// Every process but this one whose program file name equals name without regard to case. A
// process whose program cannot be read (another user's) is listed without a path when its
// command name, which the kernel cuts at 15 characters, can be that name. False when the process
// list cannot be read at all.
bool listProcessesNamed(const QString& name, QList<RunningProcessImage>* processes);

// Blocks without a time limit until the process has ended; returns at once when there is none.
void waitForProcessEnd(qint64 pid);

// Whether the process still exists (a process of another user counts).
bool processExists(qint64 pid);

// Whether this process runs with the effective rights of the superuser.
bool isProcessElevated();

} // namespace kelmar::platform
