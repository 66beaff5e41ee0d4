/*
 * Carries out one queued install or uninstall of an add-on, described by a JSON job file.
 * applyAddonJob checks the job, takes the manager lock, copies the present files aside and stores
 * the old record, the backup list and the new paths in the job at stage "applying"; then it
 * changes the installation. That stored stage ties the two halves together: the failing run, or a
 * later run that finds it, passes the job to recoverAddonOperation, which undoes the change from
 * those lists. Backups and job file must therefore outlive a half-done change.
 */
#include "addon-manager/lib/addonjob.h"

#include "addon-manager/lib/addonlockfile.h"
#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonprocesses.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "addon-manager/lib/addontestpause.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>

namespace kelmar::addons {
namespace {

QByteArray indented(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Indented); }

// A path that is already gone counts as removed, so a repeated or overtaken removal does not fail
// the job. The result is false when the entry is still there after the attempt.
bool removeEntry(const QString& path)
{
    return QFile::remove(path) || !pathEntryExists(path);
}

// The VST3 add-on is a program; everything else a package installs is data or a library.
void markExecutable(const QString& id, const QString& root, const QString& relativePath)
{
    // The execute bits are added to the permissions the file has. Both the install and the restore
    // call this, because a backup holds a file's bytes and not its mode.
    if (id == QLatin1String("kelmar-vst3-addon") && relativePath == addonInstallPath(id)) {
        const QString path = addonFilesFolder(root) + u'/' + relativePath;
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
}

} // namespace

QString addonStagedPackagePath(const QString& root, const QString& id)
{
    return addonManagerStateDirectory(root) + u'/' + id + QStringLiteral(".kelmaraddon");
}

// File i belongs to element i of the job's "backups" array, so count has to be that array's size:
// 2 removes "0" and "1". Failed removals are ignored, and rmdir leaves a folder that still has
// something in it.
void removeAddonBackups(const QString& root, const QString& id, int count)
{
    const QString folder = addonBackupDirectoryPath(root, id);
    for (int i = 0; i < count; ++i)
        QFile::remove(folder + u'/' + QString::number(i));
    QDir().rmdir(folder);
}

// Undoes a half-applied job so that the work can be repeated: new files go, backups return to
// their old paths, the record is put back, and the stage changes last. If this stops midway, the
// job file still says "applying" and the backups are still there, so the next call starts over.
// applyAddonJob calls it with the manager lock held.
bool recoverAddonOperation(const QString& root, const QString& id, QJsonObject& job, QString* error)
{
    const QJsonArray newFiles = job.value(QStringLiteral("newFiles")).toArray();
    const QJsonArray backups = job.value(QStringLiteral("backups")).toArray();
    const QJsonObject oldRecord = job.value(QStringLiteral("oldRecord")).toObject();
    // Maps each old path to the SHA-256 it had before the change. A backup has to match its digest
    // here before it is written back.
    QMap<QString, QString> expected;
    for (const QJsonValue& file : oldRecord.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = file.toObject();
        expected.insert(entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("sha256")).toString());
    }
    // A manual uninstall deals with files that have no record, so the digests come from the job's
    // own list, once that is validated. A job that names this operation and also carries an old
    // record contradicts itself and is refused.
    if (job.value(QStringLiteral("operation")).toString() == QLatin1String("manual-uninstall")) {
        if (!oldRecord.isEmpty())
            return false;
        const QJsonArray manualFiles = job.value(QStringLiteral("manualFiles")).toArray();
        if (!validateManualAddonFiles(id, manualFiles, error))
            return false;
        for (const QJsonValue& file : manualFiles) {
            const QJsonObject entry = file.toObject();
            expected.insert(entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("sha256")).toString());
        }
    }
    const QString backupFolder = addonBackupDirectoryPath(root, id);
    // Backups are opened by path below this folder, so a link in its place would make the restore
    // read from somewhere else.
    if (isSymbolicLink(backupFolder))
        return setErrorText(error, QStringLiteral("Recovery directory uses a link."));

    // The paths may come from a job file left by an earlier run, so they are checked again before
    // anything is deleted. A missing target is fine, as the change may have stopped before writing
    // it. A file that an upgrade replaces is in both lists: it is deleted here and its old bytes
    // return in the next loop.
    for (const QJsonValue& value : newFiles) {
        const QString path = value.toString();
        if (!isInAddonDirectory(id, path))
            return false;
        if (!checkAddonDestination(root, path, error))
            return false;
        const QString target = addonFilesFolder(root) + u'/' + path;
        if (pathEntryExists(target) && !QFile::remove(target))
            return setErrorText(error, QStringLiteral("Could not remove a partial add-on file: %1").arg(path));
        pauseAfterInstallationChange();
    }
    // Position gives the file name: the path in backups[2] is restored from the file "2".
    for (qsizetype i = 0; i < backups.size(); ++i) {
        const QString path = backups.at(i).toString();
        if (!isInAddonDirectory(id, path))
            return false;
        if (!checkAddonDestination(root, path, error))
            return false;
        QFile backup(backupFolder + u'/' + QString::number(i));
        if (!backup.open(QIODevice::ReadOnly))
            return setErrorText(error, QStringLiteral("Could not restore add-on file: %1").arg(path));
        const QByteArray contents = backup.readAll();
        // A path without a known digest, or bytes that do not match it, end the recovery with the
        // stage still "applying", so damaged contents are not put in place.
        const auto digest = expected.constFind(path);
        if (digest == expected.cend() || sha256Hex(contents) != digest.value()
            || !writeFileAtomically(addonFilesFolder(root) + u'/' + path, contents, nullptr))
            return setErrorText(error, QStringLiteral("Recovery file is invalid: %1").arg(path));
        markExecutable(id, root, path);
        pauseAfterInstallationChange();
    }
    const QString recordPath = addonRecordFilePath(root, id);
    // An empty old record means there was no valid record before the change, so one written by the
    // failed install has to go.
    if (!oldRecord.isEmpty()) {
        if (!writeFileAtomically(recordPath, indented(oldRecord), error))
            return false;
    } else if (pathEntryExists(recordPath) && !QFile::remove(recordPath)) {
        return setErrorText(error, QStringLiteral("Could not restore installed information."));
    }
    // Written after files and record are back. From then on the job reads as not begun, and a stop
    // before this line only repeats the recovery.
    job.insert(QStringLiteral("stage"), QStringLiteral("prepared"));
    return writeFileAtomically(addonJobFilePath(root, id), indented(job), error);
}

// Until the "applying" stage is written, the add-on's files are left alone, apart from undoing an
// earlier run, and a failure simply returns. After it, a failure goes through
// recoverAddonOperation. The difference between 1 and 2 matters to runAddonJobFile: after 2 it
// keeps the job for another attempt, after 1 it deletes the job unless the stage is still
// "applying".
int applyAddonJob(const QString& jobFilePath, qint64 parentPid, QString* error, bool* vanished)
{
    // Root and id are needed to find the lock, so this first read happens without it. The job is
    // read again once the lock is held.
    QJsonObject first;
    if (!readJsonObjectFile(jobFilePath, &first)) {
        setErrorText(error, QStringLiteral("Invalid operation file."));
        return 1;
    }
    const QString root = first.value(QStringLiteral("root")).toString();
    const QString id = first.value(QStringLiteral("id")).toString();
    const QString operation = first.value(QStringLiteral("operation")).toString();
    const bool install = operation == QLatin1String("install");
    const bool uninstall = operation == QLatin1String("uninstall");
    const bool manual = operation == QLatin1String("manual-uninstall");
    // Root must already be in canonical form, and the job file must be exactly the path derived
    // from root and id. Lock, record and backups are found from the same two values, so they all
    // belong to one installation.
    if (!knownAddonIds().contains(id) || root.isEmpty() || canonicalPath(root) != root
        || addonJobFilePath(root, id) != jobFilePath || !(install || uninstall || manual)) {
        setErrorText(error, QStringLiteral("Invalid operation target."));
        return 1;
    }

    // Both waits come before the lock, so it is not held while other processes finish.
    waitForParentProcess(parentPid);
    if (!waitForRunningCopies(root, error, QLatin1String(kControllerExecutable)))
        return 1;

    {
        // Write access is tested by creating a temporary file, which disappears at the end of this
        // block. If that fails, the job goes to an elevated process and its exit code becomes the
        // result. A process that is already elevated gives up instead, which keeps elevation from
        // repeating itself.
        QTemporaryFile probe(addonFilesFolder(root) + QStringLiteral("/.kelmar-addon-write-XXXXXX"));
        if (!probe.open()) {
            int exitCode = 0;
            if (isProcessElevated() || !runElevatedAddonJob(jobFilePath, &exitCode)) {
                setErrorText(error, QStringLiteral("Write access to the KELMAR directory was denied."));
                return 1;
            }
            if (exitCode != 0) {
                // The other process cannot fill this one's error string, so its message is taken
                // from the add-on's error file, which runAddonJobFile writes after a failure.
                QFile errorFile(addonErrorFilePath(root, id));
                setErrorText(error, errorFile.open(QIODevice::ReadOnly)
                                        ? QString::fromUtf8(errorFile.readAll())
                                        : QStringLiteral("The elevated add-on operation failed."));
            }
            return exitCode;
        }
    }

    // The constructor just stores the path; tryLock creates the file, so the folder has to exist
    // by then. The object lives until the function returns, and so the lock covers everything
    // below.
    AddonLockFile lock(addonManagerStateDirectory(root) + u'/' + QLatin1String(kManagerLockFile));
    QDir().mkpath(addonManagerStateDirectory(root));
    if (!lock.tryLock(kManagerLockTimeoutMs)) {
        setErrorText(error, QStringLiteral("Another add-on operation is active."));
        return 2;
    }
    // The previous holder may have completed this very job while this process waited, and a
    // completed job has no file.
    if (!pathEntryExists(jobFilePath)) {
        *vanished = true;
        return 0;
    }
    QJsonObject job;
    // The file could have been replaced during the waits, so root, id and operation must still
    // equal the values that were checked above.
    if (!readJsonObjectFile(jobFilePath, &job) || job.value(QStringLiteral("root")).toString() != root
        || job.value(QStringLiteral("id")).toString() != id
        || job.value(QStringLiteral("operation")).toString() != operation) {
        setErrorText(error, QStringLiteral("The queued operation changed."));
        return 2;
    }
    // A run that ended in the middle left this stage. It is undone first, so that the checks below
    // see the former installation; if that fails, 2 keeps the job and its backups.
    if (job.value(QStringLiteral("stage")).toString() == QLatin1String("applying")) {
        if (!recoverAddonOperation(root, id, job, error))
            return 2;
    }

    // Read after the recovery, which may have rewritten the record. An empty object means there is
    // no valid one.
    const QJsonObject record = hasValidAddonRecord(root, id);
    QJsonArray currentFiles;
    if (install || uninstall)
        currentFiles = record.value(QStringLiteral("files")).toArray();
    if (uninstall && record.isEmpty()) {
        setErrorText(error, QStringLiteral("No managed installation was found."));
        return 1;
    }
    if (manual) {
        currentFiles = job.value(QStringLiteral("manualFiles")).toArray();
        // Even a record file that is not valid blocks a manual removal, because its presence marks
        // the add-on as managed.
        if (!record.isEmpty() || pathEntryExists(addonRecordFilePath(root, id)))
            return 1;
        if (!validateManualAddonFiles(id, currentFiles, error))
            return 1;
    }
    AddonPackage package;
    if (install) {
        // The package is checked again against the digest and the consent stored in the job, so a
        // file exchanged after queueing is refused. The order counts: package is filled by the
        // first call, and the later terms look into it.
        const bool valid = readAddonPackage(job.value(QStringLiteral("package")).toString(), &package, nullptr)
            && package.sha256 == job.value(QStringLiteral("sha256")).toString()
            && package.manifest.value(QStringLiteral("id")).toString() == id
            && isValidAddonConsentRecord(package, job.value(QStringLiteral("consent")).toObject());
        if (!valid) {
            setErrorText(error, QStringLiteral("The staged package changed or is invalid."));
            return 1;
        }
        // With 1.2.0 installed, a 1.2.0 package compares as 0 and is refused, while 1.3.0 gives a
        // negative result and goes on.
        if (!record.isEmpty()
            && compareAddonVersions(record.value(QStringLiteral("manifest")).toObject().value(QStringLiteral("version")).toString(),
                                    package.manifest.value(QStringLiteral("version")).toString())
                >= 0) {
            setErrorText(error, QStringLiteral("The installed version is already current or newer."));
            return 1;
        }
    }

    // The old bytes are held in memory, and the map's sorted order later decides the backup
    // numbers. A file whose digest differs from the recorded one stops the job before anything is
    // removed, so local edits are not lost. For a first install the list is empty.
    QMap<QString, QByteArray> oldContents;
    for (const QJsonValue& value : std::as_const(currentFiles)) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const QString digest = entry.value(QStringLiteral("sha256")).toString();
        if (!isInAddonDirectory(id, path) || !checkAddonDestination(root, path, nullptr)
            || !fileMatchesSha256(addonFilesFolder(root) + u'/' + path, digest)) {
            setErrorText(error, QStringLiteral("An installed file changed: %1").arg(path));
            return 1;
        }
        QFile file(addonFilesFolder(root) + u'/' + path);
        if (!file.open(QIODevice::ReadOnly)) {
            setErrorText(error, QStringLiteral("Could not back up %1.").arg(path));
            return 1;
        }
        oldContents.insert(path, file.readAll());
    }
    if (install) {
        for (const AddonPackageFile& file : std::as_const(package.payload)) {
            if (!checkAddonDestination(root, file.path, error))
                return 1;
            // A payload path may be occupied only by a file of the present installation. Anything
            // else found there would be overwritten without a backup.
            if (pathEntryExists(addonFilesFolder(root) + u'/' + file.path) && !oldContents.contains(file.path)) {
                setErrorText(error, QStringLiteral("An unmanaged file appeared: %1").arg(file.path));
                return 1;
            }
        }
    }

    // Stays empty for both kinds of uninstall, since package is filled by an install alone.
    QJsonArray newFiles;
    for (const AddonPackageFile& file : std::as_const(package.payload))
        newFiles.append(file.path);
    QJsonArray backups;
    const QString backupFolder = addonBackupDirectoryPath(root, id);
    if (isSymbolicLink(backupFolder)) {
        setErrorText(error, QStringLiteral("Recovery directory uses a link."));
        return 1;
    }
    if (!QDir().mkpath(backupFolder)) {
        setErrorText(error, QStringLiteral("Could not prepare recovery files."));
        return 1;
    }
    // The array's size before the append is the next file number, which keeps names and indexes
    // equal. If writing number 3 fails, the size is 3 and the clean-up removes 0 to 2.
    for (auto it = oldContents.cbegin(); it != oldContents.cend(); ++it) {
        if (!writeFileAtomically(backupFolder + u'/' + QString::number(backups.size()), it.value(), error)) {
            removeAddonBackups(root, id, int(backups.size()));
            return 1;
        }
        backups.append(it.key());
    }
    // The backups are complete before this stage is written, and the stage is written before the
    // first installed file is touched. In another order, a crash could leave a changed
    // installation with nothing on record to undo it.
    job.insert(QStringLiteral("stage"), QStringLiteral("applying"));
    job.insert(QStringLiteral("oldRecord"), record);
    job.insert(QStringLiteral("backups"), backups);
    job.insert(QStringLiteral("newFiles"), newFiles);
    if (!writeFileAtomically(jobFilePath, indented(job), error)) {
        removeAddonBackups(root, id, int(backups.size()));
        return 1;
    }
    pauseAfterInstallationChange();

    // From here on every failure is rolled back from the backups.
    QString stepError;
    bool changed = true;
    // The old files go first, even those about to be replaced, so files that the new version
    // dropped do not stay behind. The flag in the loop conditions ends the work at the first
    // failure and skips the later steps.
    for (auto it = oldContents.cbegin(); changed && it != oldContents.cend(); ++it) {
        changed = removeEntry(addonFilesFolder(root) + u'/' + it.key());
        if (changed)
            pauseAfterInstallationChange();
    }
    for (qsizetype i = 0; changed && i < package.payload.size(); ++i) {
        const AddonPackageFile& file = package.payload.at(i);
        // The data is hashed again while it is copied, so a package that changed since the checks
        // above fails here and is rolled back.
        changed = writeAddonPackageFile(job.value(QStringLiteral("package")).toString(), file,
                                        addonFilesFolder(root) + u'/' + file.path, &stepError);
        if (changed) {
            markExecutable(id, root, file.path);
            pauseAfterInstallationChange();
        }
    }
    // The record follows the files it describes. A manual uninstall had none, so neither branch
    // applies to it.
    if (changed && install) {
        const QJsonObject newRecord = buildAddonRecord(root, package, job.value(QStringLiteral("consent")));
        changed = writeFileAtomically(addonRecordFilePath(root, id), indented(newRecord), &stepError);
    } else if (changed && uninstall) {
        changed = removeEntry(addonRecordFilePath(root, id));
    }
    if (changed)
        pauseAfterInstallationChange();
    if (!changed) {
        // The message set here replaces the recovery's own. With 2 the job stays at "applying" and
        // the backups stay too, so the next run can try the recovery again.
        if (!recoverAddonOperation(root, id, job, nullptr)) {
            setErrorText(error, QStringLiteral("Recovery is required before starting KELMAR."));
            return 2;
        }
        removeAddonBackups(root, id, int(backups.size()));
        // A failed removal leaves no message of its own.
        if (error && !stepError.isEmpty())
            *error = stepError;
        return 1;
    }

    // Collects the folders of the old files below the add-on's own directory. If that is "x", the
    // file "x/a/b.txt" yields "x/a"; the next step up is "x", which does not begin with "x/", so
    // the loop ends and the directory itself is left. A path without a slash becomes empty and
    // ends it too.
    const QString addonFolder = addonDirectory(id) + u'/';
    QSet<QString> folders;
    for (auto it = oldContents.cbegin(); it != oldContents.cend(); ++it) {
        QString folder = it.key().left(std::max<qsizetype>(it.key().lastIndexOf(u'/'), 0));
        while (folder.startsWith(addonFolder)) {
            folders.insert(folder);
            folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
        }
    }
    QStringList ordered(folders.cbegin(), folders.cend());
    // A nested folder has a longer path than its parent, so sorting by length tries children
    // first. rmdir refuses a folder with contents, which spares those holding new or unrelated
    // files.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : std::as_const(ordered))
        QDir(addonFilesFolder(root)).rmdir(folder);
    // The job file goes before the backups. The other way round, a crash in between would leave an
    // "applying" job whose recovery finds no files to restore.
    QFile::remove(jobFilePath);
    if (install)
        QFile::remove(addonStagedPackagePath(root, id));
    removeAddonBackups(root, id, int(backups.size()));
    return 0;
}

} // namespace kelmar::addons
