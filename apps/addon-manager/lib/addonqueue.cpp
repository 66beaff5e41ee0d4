/*
 * Checks an add-on install or removal against the installation, writes it down as a job file and
 * starts the manager on it. Both entry points do their checks before they write anything, and both
 * end in the same hand-over step. The job file also serves as the lock: while one exists for an
 * add-on, a further request for it is refused. An install additionally stages a copy of its
 * package, and the job carries digests of what was checked.
 */
#include "addon-manager/lib/addonqueue.h"

#include "addon-manager/lib/addonjob.h"
#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonprocesses.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kelmar::addons {
namespace {

// Writes the job and starts the manager on it; a job the manager was not started for is removed.
bool handOverJob(const QString& root, const QString& id, const QJsonObject& job, QString* error)
{
    // The file is written first because the manager is started with its path; if the write fails,
    // the start is skipped. Either failure removes the file, which would otherwise block later
    // requests for this add-on.
    const QString jobPath = addonJobFilePath(root, id);
    if (writeFileAtomically(jobPath, QJsonDocument(job).toJson(QJsonDocument::Indented), error)
        && startAddonManagerForJob(root, jobPath, error))
        return true;
    QFile::remove(jobPath);
    return false;
}

} // namespace

bool queueAddonInstall(const QString& installationFolder, const QString& packagePath, const QString& expectedId,
                       const QString& expectedVersion, const QString& expectedSha256, const QJsonObject& consent,
                       QString* error)
{
    const QString root = canonicalPath(installationFolder);
    AddonPackage package;
    if (!readAddonPackage(packagePath, &package, error))
        return false;
    const QString id = package.manifest.value(QStringLiteral("id")).toString();
    const QString version = package.manifest.value(QStringLiteral("version")).toString();
    // Each expectation is compared only when given: with an empty id, version "1.2.0" and an empty
    // digest, only the version can cause a refusal.
    if ((!expectedId.isEmpty() && expectedId != id) || (!expectedVersion.isEmpty() && expectedVersion != version)
        || (!expectedSha256.isEmpty() && expectedSha256 != package.sha256))
        return setErrorText(error, QStringLiteral("The package does not match the catalog."));
    if (!isValidAddonConsentRecord(package, consent))
        return setErrorText(error, QStringLiteral("Agreement to this package is required before installation."));
    if (pathEntryExists(addonJobFilePath(root, id)))
        return setErrorText(error, QStringLiteral("An operation is already waiting for this add-on."));

    // Despite its name, the call yields the record itself, and an empty object stands for no valid
    // record. The version check is then skipped, and no file counts as managed below.
    const QJsonObject record = hasValidAddonRecord(root, id);
    // Equal versions are refused too: 1.2.0 over 1.2.0 compares as 0, so only a newer package
    // passes.
    if (!record.isEmpty()
        && compareAddonVersions(record.value(QStringLiteral("manifest")).toObject().value(QStringLiteral("version")).toString(),
                                version) >= 0)
        return setErrorText(error, QStringLiteral("The installed version is already current or newer."));

    const QJsonArray recordFiles = record.value(QStringLiteral("files")).toArray();
    // Paths are case-folded on both sides, so a recorded "Tools/A.bin" also covers "tools/a.bin"
    // in the new payload.
    QSet<QString> managed;
    for (const QJsonValue& file : recordFiles)
        managed.insert(file.toObject().value(QStringLiteral("path")).toString().toCaseFolded());
    // A payload file may replace an existing one only if the record lists it; anything else at
    // that path belongs to someone else and would be overwritten.
    for (const AddonPackageFile& file : std::as_const(package.payload)) {
        if (!checkAddonDestination(root, file.path, error))
            return false;
        if (pathEntryExists(addonFilesFolder(root) + u'/' + file.path) && !managed.contains(file.path.toCaseFolded()))
            return setErrorText(error, QStringLiteral("An unmanaged file already exists: %1").arg(file.path));
    }
    // Files of the installed version must still lie in the add-on's directory and match their
    // recorded digests, so local changes are not lost to an update. A missing or edited file stops
    // the install. The destination check gets no error pointer because the message here replaces
    // its own.
    for (const QJsonValue& file : recordFiles) {
        const QString path = file.toObject().value(QStringLiteral("path")).toString();
        const QString digest = file.toObject().value(QStringLiteral("sha256")).toString();
        if (!isInAddonDirectory(id, path) || !checkAddonDestination(root, path, nullptr)
            || !fileMatchesSha256(addonFilesFolder(root) + u'/' + path, digest))
            return setErrorText(error, QStringLiteral("An installed file was changed: %1").arg(path));
    }

    // From here on the disk is changed; the refusals above leave it as it was.
    if (!QDir().mkpath(addonManagerStateDirectory(root)))
        return setErrorText(error, QStringLiteral("Could not create manager data."));
    const QString staged = addonStagedPackagePath(root, id);
    // A package chosen from where it is staged already is kept, not removed before its copy.
    const bool alreadyStaged = canonicalPath(packagePath) == canonicalPath(staged);
    // QFile::copy does not overwrite, so an older staged package must be removed first. With
    // nothing staged, the removal is skipped and the copy runs at once.
    if (!alreadyStaged && ((pathEntryExists(staged) && !QFile::remove(staged)) || !QFile::copy(packagePath, staged)))
        return setErrorText(error, QStringLiteral("Could not stage the package."));

    // The digest is the one computed when the package was read above, which ties the job to the
    // contents that were checked and agreed to.
    const QJsonObject job{{QStringLiteral("root"), root},
                          {QStringLiteral("id"), id},
                          {QStringLiteral("operation"), QStringLiteral("install")},
                          {QStringLiteral("package"), staged},
                          {QStringLiteral("sha256"), package.sha256},
                          {QStringLiteral("consent"), consent}};
    if (!handOverJob(root, id, job, error)) {
        // A package that was staged before this call is the caller's own source, so a failed
        // hand-over leaves it in place.
        if (!alreadyStaged)
            QFile::remove(staged);
        return false;
    }
    // The earlier error file goes only after a successful hand-over; a refused request keeps it.
    QFile::remove(addonErrorFilePath(root, id));
    return true;
}

bool queueAddonUninstall(const QString& installationFolder, const QString& id, QString* error)
{
    const QString root = canonicalPath(installationFolder);
    // The id is checked against the known list before it is used to build any path.
    if (!knownAddonIds().contains(id) || root.isEmpty())
        return setErrorText(error, QStringLiteral("Invalid add-on target."));
    if (pathEntryExists(addonJobFilePath(root, id)))
        return setErrorText(error, QStringLiteral("An operation is already waiting for this add-on."));

    // A valid record selects "uninstall", which needs no file list in the job. Without one, the
    // files present are collected and the job becomes "manual-uninstall".
    const bool managed = !hasValidAddonRecord(root, id).isEmpty();
    QJsonObject job{{QStringLiteral("root"), root},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("operation"), managed ? QStringLiteral("uninstall") : QStringLiteral("manual-uninstall")}};
    if (!managed) {
        // A damaged or foreign record is never bypassed by a removal by hand.
        if (pathEntryExists(addonRecordFilePath(root, id)))
            return setErrorText(error, QStringLiteral("The add-on management record is invalid."));
        QJsonArray files;
        // Candidates come from the fixed list of files the add-on owns, not from a directory scan,
        // so other files beside them are not picked up. Absent ones are skipped: with two of three
        // present, the job lists two.
        for (const QString& path : addonOwnedFiles(id)) {
            if (!checkAddonDestination(root, path, error))
                return false;
            const QString target = addonFilesFolder(root) + u'/' + path;
            if (!pathEntryExists(target))
                continue;
            if (!QFileInfo(target).isFile())
                return setErrorText(error, QStringLiteral("An add-on path is not a file: %1").arg(path));
            // Each digest records the contents seen now, giving the job something to compare the
            // file with later. A result that is not a SHA-256 digest means the file could not be
            // read, and the whole request fails.
            const QString digest = fileSha256Hex(target);
            if (!isSha256Hex(digest))
                return setErrorText(error, QStringLiteral("Could not inspect add-on file: %1").arg(path));
            files.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("sha256"), digest}});
        }
        // The finished list is checked as a whole, also when no file was found and it is empty.
        if (!validateManualAddonFiles(id, files, error))
            return false;
        job.insert(QStringLiteral("manualFiles"), files);
    }
    if (!handOverJob(root, id, job, error))
        return false;
    QFile::remove(addonErrorFilePath(root, id));
    return true;
}

} // namespace kelmar::addons
