/*
 * Starts the add-on manager as a detached process on a queued job, and lets a process wait until
 * its parent, or other copies running from one installation folder, have ended. Listing, probing
 * and waiting for processes are left to the platform layer; the choice of which processes count is
 * made here.
 */
#include "addon-manager/lib/addonprocesses.h"

#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "process/runningprocesses.h"
#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace kelmar::addons {

bool startAddonManagerForJob(const QString& root, const QString& jobFilePath, QString* error)
{
    const QString manager = helperFolderFor(root) + u'/' + QLatin1String(kManagerExecutable);
    if (!pathEntryExists(manager))
        return setErrorText(error, QStringLiteral("The add-on manager executable is missing."));
    // The manager gets this process's id because it runs detached and must be told whose end to
    // wait for.
    const QStringList arguments{QStringLiteral("--apply"), jobFilePath, QStringLiteral("--parent-pid"),
                                QString::number(QCoreApplication::applicationPid())};
    if (!QProcess::startDetached(manager, arguments, root))
        return setErrorText(error, QStringLiteral("Could not start the add-on manager."));
    return true;
}

bool runElevatedAddonJob(const QString& jobFilePath, int* exitCode)
{
    Q_UNUSED(jobFilePath);
    Q_UNUSED(exitCode);
    return false;
}

bool isProcessElevated() { return platform::isProcessElevated(); }

void waitForParentProcess(qint64 pid) { platform::waitForProcessEnd(pid); }

// Scans and waits in turn until a scan finds no match, with no time limit. The root must already
// be canonical, since it is compared as text.
bool waitForRunningCopies(const QString& root, QString* error, const QString& executableName)
{
    for (;;) {
        QList<platform::RunningProcessImage> processes;
        if (!platform::listProcessesNamed(executableName, &processes))
            return setErrorText(error, QStringLiteral("Could not check running KELMAR copies."));
        qint64 waitFor = 0;
        for (const platform::RunningProcessImage& process : std::as_const(processes)) {
            // An unreadable image path is harmless if the process has ended since the listing. If
            // it still exists it might run from root, so the wait fails rather than guess.
            if (process.imagePath.isEmpty()) {
                if (platform::processExists(process.pid))
                    return setErrorText(error, QStringLiteral("Could not inspect a running KELMAR path."));
                continue;
            }
            // Only executables lying directly in root count: for /opt/k, /opt/k/app matches and
            // /opt/k/bin/app does not.
            if (canonicalPath(QFileInfo(process.imagePath).path()) == root) {
                waitFor = process.pid;
                break;
            }
        }
        if (waitFor == 0)
            return true;
        // Another copy may start while this one is waited for, so the scan starts again.
        platform::waitForProcessEnd(waitFor);
    }
}

} // namespace kelmar::addons
