#pragma once

#include "addon-manager/lib/addonrules.h"

#include <QString>
#include <QStringList>

// Where the add-on manager keeps what it knows about one installation, and the names in it.
namespace kelmar::addons {

inline constexpr char kManagerExecutable[] = "kelmar-addon-manager";
inline constexpr char kControllerExecutable[] = "kelmar";
inline constexpr char kJobFileSuffix[] = ".job.json";
inline constexpr char kRestartLockFile[] = "restart.lock";

// Replaces the state folder of every root on the calling thread while it is not empty.
void setAddonStateDirectoryOverride(const QString& folder);
QString addonStateDirectoryOverride();

} // namespace kelmar::addons

QString addonManagerStateDirectory(const QString& root);
QString addonJobFilePath(const QString& root, const QString& id);
QString addonRecordFilePath(const QString& root, const QString& id);
QString addonBackupDirectoryPath(const QString& root, const QString& id);
// The text of the last failed job of id.
QString addonErrorFilePath(const QString& root, const QString& id);
// The job file paths of the known add-ons that have one, in the table's order.
QStringList pendingAddonJobIds(const QString& root);
