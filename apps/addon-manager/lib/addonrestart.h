#pragma once

#include "addon-manager/lib/addonlockfile.h"

#include <QString>
#include <QStringList>

// The controller's side of the restart hand-off with the add-on manager, and the two pieces the
// manager's restart mode shares with it: the restart lock and the ready signal.
namespace kelmar::addons {

inline constexpr char kRestartEventPrefix[] = "Local\\KELMAR-AddonRestart-";
inline constexpr int kRestartReadyTimeoutMs = 5000;

// "restart.lock" is held by the kernel like every lock file of the manager.
using AddonRestartLock = AddonLockFile;

// Where the ready signal of an event name is delivered (a local socket in the user's runtime folder).
QString restartEventSocketPath(const QString& eventName);

// Manager side: tells the waiting controller that the coordinator holds the lock.
bool signalAddonRestartReadyEvent(const QString& eventName);

} // namespace kelmar::addons

bool isAddonRestartLocked(const QString& root);
bool startAddonRestartManager(const QString& root, const QStringList& controllerArguments,
                              const QString& workingDirectory, QString* error);
