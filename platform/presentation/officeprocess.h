#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

namespace kelmar::platform {

// Starts a program with extra environment entries ("NAME=value"); its exit is collected on a
// thread of its own so it never lingers as a zombie. 0 when it could not start.
// onExit runs on that thread once it has ended, with its exit code (-1 for a signal).
pid_t spawnOfficeProcess(const QString& program, const QStringList& arguments, const QStringList& environment,
                         std::function<void(int exitCode)> onExit = {});

// Starts a private Xvfb on a free display; its display (":N") in *display, or 0 with *error set.
pid_t spawnPrivateXvfb(int width, int height, QString* display, QString* error);

bool isProcessRunning(pid_t pid);
void terminateProcess(pid_t pid);

} // namespace kelmar::platform
