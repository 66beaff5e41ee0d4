/*
 * Finds plug-in bundles below a list of folders and has a host program examine each in a process
 * of its own, so a bundle that crashes or hangs costs only its own result. run walks the folders,
 * starts the processes one after another and merges the JSON they write into the status. That
 * status is shared under a mutex and read as a copy through snapshot, while cancel is an atomic
 * flag that run polls. run doesn't mark the end itself: its caller must call finish afterwards, or
 * waitFinished will time out.
 */
#include "audio/vstscan.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

#ifndef KELMAR_MULTIARCH
// Must expand to a string literal, because vstScanFolders joins it to its neighbours at compile
// time.
#define KELMAR_MULTIARCH "x86_64-linux-gnu"
#endif

namespace kelmar {

namespace {

constexpr char kBundleSuffix[] = ".lv2";

void configureScanProcess(QProcess& process)
{
    process.setStandardOutputFile(QProcess::nullDevice(), QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice(), QIODevice::Truncate);
}

// Of the uid only the length is checked, 32 characters; the name must not be empty.
bool validEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject entry = value.toObject();
    const QJsonValue uid = entry.value(QLatin1String("uid"));
    const QJsonValue name = entry.value(QLatin1String("name"));
    return uid.isString() && uid.toString().size() == 32 && name.isString() && !name.toString().isEmpty();
}

} // namespace

QStringList vstScanFolders()
{
    QStringList folders;
    // A non-empty LV2_PATH replaces the default folders instead of adding to them. Empty parts are
    // dropped, so "/a::/b" gives "/a" and "/b".
    const QString path = qEnvironmentVariable("LV2_PATH");
    if (!path.isEmpty()) {
        for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            folders << folder;
        return folders;
    }
    folders << QDir::homePath() + QStringLiteral("/.lv2") << QStringLiteral("/usr/local/lib/lv2")
            << QStringLiteral("/usr/lib/lv2") << QStringLiteral("/usr/lib/" KELMAR_MULTIARCH "/lv2");
    return folders;
}

bool vstBundleInScanFolders(const QString& bundlePath)
{
    const QFileInfo bundle(bundlePath);
    if (bundlePath.isEmpty() || !bundle.fileName().endsWith(QLatin1String(kBundleSuffix), Qt::CaseInsensitive))
        return false;
    // The folder holding the bundle is resolved, the bundle itself not: the scan records a
    // symbolic link with a bundle's name as it stands.
    const QString parent = QFileInfo(bundle.absolutePath()).canonicalFilePath();
    // canonicalFilePath returns an empty string for a path that doesn't exist.
    if (parent.isEmpty() || !bundle.exists())
        return false;
    const QString resolved = parent + QLatin1Char('/') + bundle.fileName();
    for (const QString& folder : vstScanFolders()) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        // The added slash makes the match end at a folder boundary; without it
        // "/usr/lib/lv2-old/x.lv2" would count as inside "/usr/lib/lv2".
        if (!root.isEmpty() && resolved.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool readVstScanResult(const QString& resultPath, const QString& bundlePath, QJsonArray* entries)
{
    QFile file(resultPath);
    // A missing file has size 0, passes the size test and is then refused by open.
    if (file.size() >= VstScan::kResultLimit || !file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(VstScan::kResultLimit), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return false;
    // An unusable entry is skipped without spoiling the rest, so an empty array, or one with no
    // usable entry, still counts as a valid result.
    for (const QJsonValue& value : document.array()) {
        if (!validEntry(value))
            continue;
        QJsonObject entry = value.toObject();
        // Replaces any "path" the host wrote, so the entry refers to the bundle that was actually
        // scanned.
        entry.insert(QLatin1String("path"), bundlePath);
        entries->append(entry);
    }
    return true;
}

void VstScan::run(const QString& hostPath, QStringList folders, qint64 parentPid)
{
    QStringList found;
    // folders serves as a stack of directories still to visit. The order of the walk doesn't
    // matter, since the result is sorted afterwards.
    while (!folders.isEmpty() && !cancel.load()) {
        const QDir folder(folders.takeLast());
        const QFileInfoList listing = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& entry : listing) {
            if (cancel.load())
                break;
            // A bundle is recorded and not searched further. Other symbolic links to directories
            // aren't followed, so a link that points back up the tree can't make the walk endless.
            if (entry.fileName().endsWith(QLatin1String(kBundleSuffix), Qt::CaseInsensitive))
                found << QDir::cleanPath(entry.absoluteFilePath());
            else if (entry.isDir() && !entry.isSymLink())
                folders << entry.absoluteFilePath();
        }
    }
    if (cancel.load())
        return;
    // Overlapping scan folders can yield the same bundle twice; duplicates go before total is set
    // from the list.
    found.removeDuplicates();
    std::sort(found.begin(), found.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    {
        const std::lock_guard<std::mutex> held(lock);
        status.discovering = false;
        status.total = int(found.size());
    }

    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/kelmar-plugin-scan-XXXXXX"));
    if (!temporary.isValid()) {
        setError(temporary.errorString());
        return;
    }
    const QString resultPath = temporary.filePath(QStringLiteral("scan.json"));
    for (const QString& bundle : std::as_const(found)) {
        if (cancel.load())
            return;
        {
            const std::lock_guard<std::mutex> held(lock);
            status.current = bundle;
        }
        qInfo().noquote() << "VST_SCAN_BEGIN" << bundle;
        QProcess process;
        configureScanProcess(process);
        QElapsedTimer stopwatch;
        process.start(hostPath, {QStringLiteral("--scan"), bundle, QStringLiteral("--result"), resultPath,
                                 QStringLiteral("--parent"), QString::number(parentPid)});
        stopwatch.start();
        const bool started = process.waitForStarted(5000);
        bool endedOnItsOwn = false;
        if (started) {
            // Waiting in slices of 50 ms lets a cancel take effect quickly. The 20 s limit runs
            // from the process start, so time spent in waitForStarted counts towards it.
            while (!cancel.load() && stopwatch.elapsed() < 20000) {
                if (process.waitForFinished(50)) {
                    endedOnItsOwn = true;
                    break;
                }
            }
            // Out of time or cancelled: the host is killed and given up to 3 s to end before its
            // QProcess goes out of scope.
            if (!endedOnItsOwn && process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
        if (cancel.load()) {
            QFile::remove(resultPath);
            return;
        }
        QJsonArray entries;
        // The result file is read only after the host ended by itself with exit code 0, so a file
        // half written by a crashed or killed host is ignored.
        const bool valid = started && endedOnItsOwn && process.exitStatus() == QProcess::NormalExit
                           && process.exitCode() == 0 && readVstScanResult(resultPath, bundle, &entries);
        // All bundles share one result path. Without the removal, a host that writes nothing could
        // be credited with the previous bundle's entries.
        QFile::remove(resultPath);
        qInfo().noquote() << "VST_SCAN_END" << bundle << "valid=" << (valid ? "true" : "false")
                          << "elapsedMs=" << stopwatch.elapsed();
        {
            const std::lock_guard<std::mutex> held(lock);
            if (valid)
                for (const QJsonValue& entry : std::as_const(entries))
                    status.catalog.append(entry);
            // scanned includes the failures: ten bundles of which two fail end with scanned 10 and
            // failed 2.
            ++status.scanned;
            if (!valid)
                ++status.failed;
        }
        // A host that can't be started would fail for the other bundles too, so this ends the
        // scan, whereas a bad bundle only adds to failed.
        if (!started) {
            setError(process.errorString());
            return;
        }
    }
}

VstScanStatus VstScan::snapshot() const
{
    const std::lock_guard<std::mutex> held(lock);
    return status;
}

void VstScan::setError(const QString& error)
{
    const std::lock_guard<std::mutex> held(lock);
    status.error = error;
}

void VstScan::finish(const QString& error)
{
    {
        // An empty error leaves one that run has already stored in place.
        const std::lock_guard<std::mutex> held(lock);
        if (!error.isEmpty())
            status.error = error;
        status.finished = true;
    }
    finishedChanged.notify_all();
}

bool VstScan::waitFinished(int timeoutMs) const
{
    std::unique_lock<std::mutex> held(lock);
    // The predicate covers spurious wake-ups and a finish that came before the wait. With a
    // timeout of 0 this only asks whether the scan has finished.
    return finishedChanged.wait_for(held, std::chrono::milliseconds(timeoutMs), [this] { return status.finished; });
}

} // namespace kelmar
