/*
 * Claims a folder for one process through a lock file in it. acquire tells a lock held by someone
 * else, where holder can say by whom, from a lock that could not be made at all, where m_failure
 * gets the reason. The claim lasts as long as the QLockFile object, which unlocks when it is
 * destroyed.
 */
#include "runtime/profilelock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace kelmar {

ProfileLock::ProfileLock(const QString& folder)
    : m_path(folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("kelmar.lock")))
{
}

ProfileLock::~ProfileLock() = default;

ProfileLock::Outcome ProfileLock::acquire(int waitMs)
{
    if (m_path.isEmpty()) {
        m_failure = QStringLiteral("no per-user data folder");
        return Outcome::Unavailable;
    }
    // QLockFile does not create missing folders, so this comes first; mkpath also succeeds when
    // the folder is already there.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        m_failure = QStringLiteral("the folder %1 cannot be made").arg(QFileInfo(m_path).absolutePath());
        return Outcome::Unavailable;
    }
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a holder that has ended makes a lock stale, however long a show has run.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(waitMs))
        return Outcome::Held;
    switch (m_lock->error()) {
    // m_failure is not set here, because another holder is an ordinary outcome.
    case QLockFile::LockFailedError:
        return Outcome::InUse;
    case QLockFile::PermissionError:
        m_failure = QStringLiteral("%1 cannot be written").arg(m_path);
        break;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        m_failure = QStringLiteral("%1 could not be made").arg(m_path);
        break;
    }
    return Outcome::Unavailable;
}

QString ProfileLock::holder() const
{
    qint64 pid = 0;
    QString host, application;
    // The result is empty before the first acquire that gets as far as creating the lock object,
    // and when the lock file's details cannot be read.
    if (!m_lock || !m_lock->getLockInfo(&pid, &host, &application))
        return {};
    return QStringLiteral("process %1 on %2").arg(pid).arg(host);
}

} // namespace kelmar
