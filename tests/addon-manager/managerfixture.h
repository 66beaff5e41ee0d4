#pragma once

#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"

#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// A temporary installation with the real manager program and a stand-in "kelmar" beside it, the
// user's data folder of the test in a temporary place, and helpers that queue jobs as the
// controller would.
class ManagerInstallation {
public:
    explicit ManagerInstallation(const QString& manager = QStringLiteral(ADDON_MANAGER))
    {
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
        m_valid = QFile::copy(manager, managerPath()) && QFile::copy(QStringLiteral(KELMAR_STANDIN), controllerPath());
        QFile::setPermissions(managerPath(), QFile::ReadOwner | QFile::ExeOwner);
        QFile::setPermissions(controllerPath(), QFile::ReadOwner | QFile::ExeOwner);
        qputenv("KELMAR_STANDIN_RECORD", launchRecordPath().toLocal8Bit());
    }

    bool isValid() const { return m_valid; }
    QString root() const { return QFileInfo(m_root.path()).canonicalFilePath(); }
    QString managerPath() const { return m_root.path() + QStringLiteral("/kelmar-addon-manager"); }
    QString controllerPath() const { return m_root.path() + QStringLiteral("/kelmar"); }
    QString stateFolder() const { return addonManagerStateDirectory(root()); }
    QString jobPath(const QString& id) const { return addonJobFilePath(root(), id); }
    QString errorFilePath(const QString& id) const { return stateFolder() + u'/' + id + QStringLiteral(".error.txt"); }
    QString launchRecordPath() const { return m_data.path() + QStringLiteral("/launches.jsonl"); }
    QString file(const QString& relative) const { return root() + u'/' + relative; }

    // Stages the package and writes the install job, with a consent made for that package.
    bool queueInstall(const kelmar::test::AddonPackageLayout& layout, QJsonObject* consentOut = nullptr) const
    {
        const QString id = layout.manifest.value("id").toString();
        const QString package = stateFolder() + u'/' + id + QStringLiteral(".kelmaraddon");
        QDir().mkpath(stateFolder());
        kelmar::addons::AddonPackage read;
        if (!layout.write(package) || !kelmar::addons::readAddonPackage(package, &read, nullptr))
            return false;
        const QJsonObject consent = m_consent.isEmpty() ? kelmar::addons::buildAddonConsentRecord(read) : fixedConsent(read);
        if (consentOut)
            *consentOut = consent;
        return writeJob({{"root", root()}, {"id", id}, {"operation", "install"}, {"package", package},
                         {"sha256", read.sha256}, {"consent", consent}});
    }

    bool queueUninstall(const QString& id) const
    {
        return writeJob({{"root", root()}, {"id", id}, {"operation", "uninstall"}});
    }

    bool queueManualUninstall(const QString& id, const QStringList& paths) const
    {
        QJsonArray files;
        for (const QString& path : paths)
            files.append(QJsonObject{{"path", path}, {"sha256", kelmar::addons::fileSha256Hex(file(path))}});
        return writeJob({{"root", root()}, {"id", id}, {"operation", "manual-uninstall"}, {"manualFiles", files}});
    }

    bool writeJob(const QJsonObject& job) const
    {
        return kelmar::addons::writeFileAtomically(jobPath(job.value("id").toString()), QJsonDocument(job).toJson(), nullptr);
    }

    QJsonObject job(const QString& id) const
    {
        QJsonObject object;
        kelmar::addons::readJsonObjectFile(jobPath(id), &object);
        return object;
    }

    // Consents made while this is set carry one acceptance time, so that two installations of
    // one package end byte-identical.
    void fixConsentTime() { m_consent = QStringLiteral("2025-01-31T09:05:07.042Z"); }

    // Runs the manager with the given arguments; its exit code, or -1 when it did not end normally.
    int run(const QStringList& arguments, const std::function<void()>& childSetup = {}) const
    {
        QProcess process;
        process.setProgram(managerPath());
        process.setArguments(arguments);
        if (childSetup)
            process.setChildProcessModifier(childSetup);
        process.start();
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    int apply(const QString& id) const { return run({"--apply", jobPath(id), "--parent-pid", "0"}); }
    int resumeAll() const { return run({"--resume-all", "--parent-pid", "0"}); }

    QString readText(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }

    // Every entry below the installation folder (folders with a trailing "/") and its bytes; the
    // two programs, which no job touches, are left out.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> entries = snapshotOf(root());
        entries.remove(QStringLiteral("kelmar"));
        entries.remove(QStringLiteral("kelmar-addon-manager"));
        return entries;
    }
    static QMap<QString, QByteArray> snapshotOf(const QString& folder)
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(folder).relativeFilePath(path);
            if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
                entries.insert(relative + u'/', QByteArray());
            } else {
                QFile f(path);
                entries.insert(relative, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
            }
        }
        return entries;
    }

    // The snapshot without the folders that were not in before.
    static QMap<QString, QByteArray> withoutNewFolders(QMap<QString, QByteArray> after, const QMap<QString, QByteArray>& before)
    {
        for (auto it = after.begin(); it != after.end();)
            it = it.key().endsWith(u'/') && !before.contains(it.key()) ? after.erase(it) : std::next(it);
        return after;
    }

private:
    QJsonObject fixedConsent(const kelmar::addons::AddonPackage& package) const
    {
        QJsonObject consent = kelmar::addons::buildAddonConsentRecord(package);
        consent["acceptedAtUtc"] = m_consent;
        return consent;
    }

    QTemporaryDir m_root;
    QTemporaryDir m_data;
    QString m_consent;
    bool m_valid = false;
};

// Version one of the ATEM add-on and an update that keeps, drops and adds files, in subfolders.
inline kelmar::test::AddonPackageLayout atemVersionOne()
{
    kelmar::test::AddonPackageLayout layout(QStringLiteral("kelmar-atem-addon"), QStringLiteral("1.0.0"));
    layout.setPayload("switcher-addons/data/old/table.bin", "old table\n");
    layout.setPayload("switcher-addons/data/kept.bin", "kept v1\n");
    return layout;
}

inline kelmar::test::AddonPackageLayout atemVersionTwo()
{
    kelmar::test::AddonPackageLayout layout(QStringLiteral("kelmar-atem-addon"), QStringLiteral("2.0.0"));
    layout.setPayload("switcher-addons/data/kept.bin", "kept v2\n");
    layout.setPayload("switcher-addons/new.bin", "new\n");
    return layout;
}

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the manager's test build on the job of id until it pauses after the n-th change to the
// installation, then kills it; false when the run ended by itself first (it made fewer changes).
inline bool killAfterChange(const ManagerInstallation& installation, const QString& id, int n)
{
    const QString marker = QFileInfo(installation.launchRecordPath()).path() + QStringLiteral("/pause-") + QString::number(n);
    QFile::remove(marker);
    qputenv("KELMAR_TEST_PAUSE_AFTER", QByteArray::number(n));
    qputenv("KELMAR_TEST_PAUSE_MARKER", marker.toLocal8Bit());
    QProcess process;
    process.start(installation.managerPath(), {"--apply", installation.jobPath(id), "--parent-pid", "0"});
    const bool paused = process.waitForStarted()
        && kelmar::test::waitFor([&] { return QFileInfo::exists(marker) || process.state() == QProcess::NotRunning; }, 30000)
        && QFileInfo::exists(marker);
    qunsetenv("KELMAR_TEST_PAUSE_AFTER");
    if (process.state() != QProcess::NotRunning) {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
    }
    QFile::remove(marker);
    return paused;
}

// A limit on the size of every file the child writes: writes past it fail instead of killing it.
inline std::function<void()> fileSizeLimit(rlim_t bytes)
{
    return [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}
