#pragma once

#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

// An installation folder with the fake manager as "kelmar-addon-manager" beside a "kelmar", and the
// per-user data and runtime folders of the test in temporary places.
class AddonInstallation {
public:
    AddonInstallation()
    {
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        m_valid = QFile::copy(QStringLiteral(FAKE_ADDON_MANAGER), managerPath())
            && kelmar::test::writeFile(root() + QStringLiteral("/kelmar"), "#!/bin/sh\nexit 0\n")
            && QFile::setPermissions(root() + QStringLiteral("/kelmar"), QFile::ReadOwner | QFile::ExeOwner);
        recordPath = m_scratch.filePath(QStringLiteral("record.txt"));
        qputenv("FAKE_MANAGER_RECORD", recordPath.toLocal8Bit());
        setMode("ready", 300);
    }
    ~AddonInstallation()
    {
        for (qint64 pid : std::as_const(m_holders))
            ::kill(pid_t(pid), SIGKILL);
        // Let a coordinator that still holds the lock end before its folders go.
        QThread::msleep(50);
    }

    bool isValid() const { return m_valid; }
    QString root() const { return m_root.path(); }
    QString managerPath() const { return root() + QStringLiteral("/kelmar-addon-manager"); }
    QString dataHome() const { return m_data.path(); }
    QString scratch() const { return m_scratch.path(); }

    static void setMode(const char* mode, int holdMs)
    {
        qputenv("FAKE_MANAGER_MODE", mode);
        qputenv("FAKE_MANAGER_HOLD_MS", QByteArray::number(holdMs));
    }

    QStringList record() const
    {
        QFile file(recordPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Starts a fake coordinator that holds the restart lock until it is killed.
    qint64 startLockHolder()
    {
        setMode("hold", 60000);
        qint64 pid = 0;
        if (!QProcess::startDetached(managerPath(), {}, root(), &pid))
            return 0;
        m_holders.append(pid);
        QElapsedTimer waited;
        waited.start();
        while (!record().contains(QStringLiteral("locked")) && waited.elapsed() < 10000)
            QThread::msleep(20);
        setMode("ready", 300);
        return record().contains(QStringLiteral("locked")) ? pid : 0;
    }

    QString recordPath;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_data;
    // A short name: the restart handshake's socket below it must fit the 108 bytes of a socket path.
    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/run-XXXXXX")};
    QTemporaryDir m_scratch;
    QList<qint64> m_holders;
    bool m_valid = false;
};
