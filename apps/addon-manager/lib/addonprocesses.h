#pragma once

#include <QString>

// Starting the manager for a queued job, the elevated copy, and waiting for running copies.
namespace kelmar::addons {

// Starts kelmar-addon-manager from root, detached, on the job just queued.
bool startAddonManagerForJob(const QString& root, const QString& jobFilePath, QString* error);

// This platform offers the job no elevated copy: an installation its user cannot write to is one
// for all users, and an elevated copy would install what the user's own state folder says, which
// any program of the user can forge. Always false; the job then fails for want of write access.
bool runElevatedAddonJob(const QString& jobFilePath, int* exitCode);

bool isProcessElevated();

// Waits until no other process of executableName runs from the canonical folder root.
bool waitForRunningCopies(const QString& root, QString* error, const QString& executableName);

// Waits for the parent process when there is one (pid > 0).
void waitForParentProcess(qint64 pid);

} // namespace kelmar::addons
