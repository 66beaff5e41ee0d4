/*
 * Runs the manager's half of a restart: take the lock, tell the controller to go ahead, wait for
 * it to end, apply the pending jobs and launch it again. The order carries the design, since the
 * controller closes only on the ready signal and that signal must not come before the lock is
 * settled. applyPendingAddonJobs does the waiting and the work and reports through a bool and an
 * error text. Failed jobs still lead to a launch, with the error passed as an argument.
 */
#include "addon-manager/lib/addonrestartmode.h"

#include "addon-manager/lib/addonjob.h"
#include "addon-manager/lib/addonlockfile.h"
#include "addon-manager/lib/addonprocesses.h"
#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace kelmar::addons {

// Logging is best effort: when the file cannot be opened the line is dropped and the restart goes
// on.
void appendRestartLog(const QString& root, const QString& text)
{
    QFile log(addonManagerStateDirectory(root) + u'/' + QLatin1String(kRestartLogFile));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' '
        + QString::number(QCoreApplication::applicationPid()) + u' ' + text + u'\n';
    log.write(line.toUtf8());
}

bool applyPendingAddonJobs(const QString& root, qint64 parentPid, const QStringList& ids, QString* error)
{
    const QString canonical = canonicalPath(root);
    if (canonical.isEmpty())
        return setErrorText(error, QStringLiteral("The KELMAR installation was not found."));
    // Taken before any job runs, because the job files may be gone afterwards while their error
    // files still have to be looked for.
    QStringList requested = pendingAddonJobIds(canonical);
    for (const QString& id : ids) {
        // runAddonRestartMode recognises this error by its exact text, so the two literals must
        // change together.
        if (!knownAddonIds().contains(id))
            return setErrorText(error, QStringLiteral("Invalid pending add-on ID."));
        const QString path = addonJobFilePath(canonical, id);
        if (!requested.contains(path))
            requested.append(path);
    }
    waitForParentProcess(parentPid);
    if (!waitForRunningCopies(canonical, error, QLatin1String(kControllerExecutable))
        || !waitForRunningCopies(canonicalPath(kelmar::helperFolderFor(canonical)), error, QLatin1String(kManagerExecutable)))
        return false;

    bool ok = true;
    // The list is read again after the waits, so jobs added meanwhile run too. A failed job does
    // not stop the others, and the last failure sets the message.
    for (const QString& path : pendingAddonJobIds(canonical)) {
        QString jobError;
        if (runAddonJobFile(path, 0, &jobError) != 0) {
            ok = false;
            if (error)
                *error = jobError;
        }
    }
    // For a job file "x" plus the suffix this looks for "x.error.txt". A readable one makes the
    // run fail even when no job above did, and its text replaces the earlier message.
    for (const QString& path : std::as_const(requested)) {
        QFile errorFile(path.chopped(int(qstrlen(kJobFileSuffix))) + QStringLiteral(".error.txt"));
        if (errorFile.open(QIODevice::ReadOnly)) {
            ok = false;
            if (error)
                *error = QString::fromUtf8(errorFile.readAll());
        }
    }
    // Jobs still pending also mean failure, here without an error text; runAddonRestartMode then
    // uses its general message.
    if (ok)
        return pendingAddonJobIds(canonical).isEmpty();
    return false;
}

int runAddonRestartMode(const QString& root, const RestartRequest& request)
{
    appendRestartLog(root, QStringLiteral("Waiting for parent %1").arg(request.parentPid));
    QDir().mkpath(addonManagerStateDirectory(root));
    AddonLockFile lock(addonManagerStateDirectory(root) + u'/' + QLatin1String(kRestartLockFile));
    const auto signalReady = [&] {
        return !request.hasReadyEvent || signalAddonRestartReadyEvent(request.readyEvent);
    };
    // When another coordinator holds the lock, this one still signals its own controller and
    // leaves the work to the other. Any other lock error returns 1 without a signal.
    if (!lock.tryLock()) {
        appendRestartLog(root, QStringLiteral("Coordinator already active; lock error %1").arg(int(lock.error())));
        return lock.error() == AddonLockFile::LockFailedError && signalReady() ? 0 : 1;
    }
    // Without a delivered signal the controller stays open, so no job may be touched.
    if (!signalReady())
        return 1;

    QString error;
    const bool ok = applyPendingAddonJobs(root, request.parentPid, request.pendingIds, &error);
    // A refused id ends the run before any wait; the controller that asked still ends first, so
    // that two controllers never run at once.
    if (!ok && error == QLatin1String("Invalid pending add-on ID."))
        waitForParentProcess(request.parentPid);
    appendRestartLog(root, QStringLiteral("Operations finished=%1: %2").arg(ok ? 1 : 0).arg(error));

    QStringList arguments = request.controllerArguments;
    arguments.append(QStringLiteral("--addon-restart-complete"));
    if (!ok)
        arguments.append(QStringLiteral("--addon-restart-error=")
                         + (error.isEmpty() ? QStringLiteral("An add-on operation needs recovery.") : error));
    qint64 pid = 0;
    // Exit code 3 stands for a failed launch, apart from 1 for failed jobs.
    if (!QProcess::startDetached(root + u'/' + QLatin1String(kControllerExecutable), arguments, QDir::currentPath(), &pid)) {
        appendRestartLog(root, QStringLiteral("Could not launch Controller"));
        return 3;
    }
    appendRestartLog(root, QStringLiteral("Launched Controller %1").arg(pid));
    return ok ? 0 : 1;
}

} // namespace kelmar::addons
