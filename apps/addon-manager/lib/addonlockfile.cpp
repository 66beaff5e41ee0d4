/*
 * Takes an exclusive flock on a file and keeps the open descriptor as the sign of holding it. The
 * timed tryLock repeats the single attempt, and the destructor unlocks; the file itself stays on
 * disk.
 */
#include "addon-manager/lib/addonlockfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelmar::addons {

AddonLockFile::AddonLockFile(const QString& path) : m_path(path) {}

AddonLockFile::~AddonLockFile() { unlock(); }

bool AddonLockFile::tryLock()
{
    // Asking again while holding the lock succeeds without a second open. A new descriptor would
    // be refused by the object's own lock, because flock belongs to the open file.
    if (m_fd >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = (errno == EACCES || errno == EPERM || errno == EROFS) ? PermissionError : UnknownError;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK ? LockFailedError : UnknownError;
        ::close(fd);
        return false;
    }
    // The holder's process id, for whoever looks at a lock by hand.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Emptied first, so a shorter process id does not keep digits of a longer one.
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // The content is informational only.
    }
    m_fd = fd;
    m_error = NoError;
    return true;
}

bool AddonLockFile::tryLock(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!tryLock()) {
        // One attempt is made even with a timeout of 0. Errors other than a held lock end the wait
        // at once.
        if (m_error != LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

void AddonLockFile::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace kelmar::addons
