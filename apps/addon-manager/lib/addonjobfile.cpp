/*
 * Runs applyAddonJob for a job file given by path and settles what remains afterwards. It first
 * checks that the file lies in the state folder derived from its own root, then points the state
 * directory override at that folder for the length of the call. Result 0 clears the old error
 * file; 1 stores the message and drops the job, unless its stage is still "applying"; 2 leaves job
 * and backups for another attempt.
 */
#include "addon-manager/lib/addonjob.h"

#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/productprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace kelmar::addons {
namespace {

// The job file must lie, under its own id's name, in the state folder its root names, reached
// without links.
bool isInItsStateDirectory(const QString& jobFilePath, const QJsonObject& job, QString* stateFolder)
{
    // From the inside out, the path must be the id with the job suffix, a folder named by the
    // SHA-256 of the case-folded root, "addon-manager", and the product profile's name. The root
    // is made canonical first, so different spellings of it lead to the same key.
    const QString root = canonicalPath(job.value(QStringLiteral("root")).toString());
    const QString id = job.value(QStringLiteral("id")).toString();
    const QFileInfo jobFile(jobFilePath);
    const QString d = jobFile.absolutePath();
    const QString p = QFileInfo(d).absolutePath();
    const QString g = QFileInfo(p).absolutePath();
    const QString key = sha256Hex(root.toCaseFolded().toUtf8());
    if (root.isEmpty() || !knownAddonIds().contains(id) || jobFile.fileName() != id + QLatin1String(kJobFileSuffix)
        || QFileInfo(d).fileName() != key || isSymbolicLink(d) || isSymbolicLink(p)
        || QFileInfo(p).fileName() != QLatin1String("addon-manager")
        || QFileInfo(g).fileName() != kelmar::currentProductProfileName() || isSymbolicLink(jobFile.absoluteFilePath()))
        return false;
    *stateFolder = d;
    return true;
}

// Clears the thread's state folder override however the call ends.
struct OverrideScope {
    ~OverrideScope() { setAddonStateDirectoryOverride(QString()); }
};

} // namespace

int runAddonJobFile(const QString& jobFilePath, qint64 parentPid, QString* error)
{
    QJsonObject job;
    const bool readable = readJsonObjectFile(jobFilePath, &job);
    // A file that is gone counts as a finished job. One that exists but cannot be read goes on to
    // applyAddonJob, which reports it.
    if (!readable && !pathEntryExists(jobFilePath))
        return 0;
    OverrideScope scope;
    if (readable) {
        QString stateFolder;
        if (!isInItsStateDirectory(jobFilePath, job, &stateFolder)) {
            setErrorText(error, QStringLiteral("Invalid add-on manager state directory."));
            return 1;
        }
        setAddonStateDirectoryOverride(stateFolder);
    }

    bool vanished = false;
    const int result = applyAddonJob(jobFilePath, parentPid, error, &vanished);
    if (vanished || !readable)
        return result;

    const QString root = job.value(QStringLiteral("root")).toString();
    const QString id = job.value(QStringLiteral("id")).toString();
    // Result 1 can mean that exactly these values were refused, so they are checked again before
    // paths for deletion are built from them.
    if (!knownAddonIds().contains(id) || canonicalPath(root) != root || addonJobFilePath(root, id) != jobFilePath)
        return result;
    const QString errorFile = addonErrorFilePath(root, id);
    if (result == 0) {
        QFile::remove(errorFile);
        return 0;
    }
    if (result != 1)
        return result;

    // applyAddonJob may have rewritten the stage and the backup list since the first read. If the
    // stage is still "applying", the change was not undone, and deleting the job or its backups
    // would make recovery impossible.
    QJsonObject now;
    readJsonObjectFile(jobFilePath, &now);
    if (now.value(QStringLiteral("stage")).toString() == QLatin1String("applying"))
        return 1;
    writeFileAtomically(errorFile, error ? error->toUtf8() : QByteArray(), nullptr);
    removeAddonBackups(root, id, int(now.value(QStringLiteral("backups")).toArray().size()));
    QFile::remove(jobFilePath);
    // Only the package the library stages for this add-on, whatever path the job names.
    if (job.contains(QStringLiteral("package")))
        QFile::remove(addonStagedPackagePath(root, id));
    return 1;
}

} // namespace kelmar::addons
