#pragma once

#include <QString>
#include <QStringList>

// The manager's side of the restart hand-off: its log, the pending jobs, the whole restart mode.
namespace kelmar::addons {

inline constexpr char kRestartLogFile[] = "restart.log";

void appendRestartLog(const QString& root, const QString& text);
bool applyPendingAddonJobs(const QString& root, qint64 parentPid, const QStringList& ids, QString* error);

struct RestartRequest {
    qint64 parentPid = 0;
    QStringList pendingIds;
    // Empty when the command line carries none.
    QString readyEvent;
    bool hasReadyEvent = false;
    QStringList controllerArguments;
};

// Runs the coordinator for root and returns its exit code.
int runAddonRestartMode(const QString& root, const RestartRequest& request);

} // namespace kelmar::addons
