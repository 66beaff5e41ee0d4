#pragma once

#include <QString>

namespace kelmar::addons {

// A lock file held by the kernel (flock): it is released when its holder ends, however it ends,
// so a crashed holder never leaves a lock that reads as held.
class AddonLockFile {
public:
    enum Error { NoError = 0, LockFailedError = 1, PermissionError = 2, UnknownError = 3 };

    explicit AddonLockFile(const QString& path);
    ~AddonLockFile();
    AddonLockFile(const AddonLockFile&) = delete;
    AddonLockFile& operator=(const AddonLockFile&) = delete;

    bool tryLock();
    // Tries again until timeoutMs have passed while another process holds the lock.
    bool tryLock(int timeoutMs);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    Error error() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    Error m_error = NoError;
};

} // namespace kelmar::addons
