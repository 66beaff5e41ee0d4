#pragma once

#include <QJsonObject>
#include <QString>

// Carrying out one job file: checks, backups and the recovery record, the change itself, rollback.
namespace kelmar::addons {

inline constexpr char kManagerLockFile[] = "manager.lock";
inline constexpr int kManagerLockTimeoutMs = 30000;

// 0 done (or the job file vanished, then *vanished is set), 1 failed, 2 cannot run now.
int applyAddonJob(const QString& jobFilePath, qint64 parentPid, QString* error, bool* vanished);
// Puts the files and the record back from the job's recovery record; the job ends at "prepared".
bool recoverAddonOperation(const QString& root, const QString& id, QJsonObject& job, QString* error);
// Removes the backup files 0 .. count - 1 and then their folder when it is empty.
void removeAddonBackups(const QString& root, const QString& id, int count);
// Checks where the job file lies, applies it and keeps the add-on's error file and leftovers.
int runAddonJobFile(const QString& jobFilePath, qint64 parentPid, QString* error);

// The package a queued install of id stages: the only one the manager ever deletes.
QString addonStagedPackagePath(const QString& root, const QString& id);

} // namespace kelmar::addons
