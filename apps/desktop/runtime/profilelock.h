#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace kelmar {

// What a controller that cannot run its show as asked ends with.
inline constexpr int kExitCodeProfileInUse = 3;
inline constexpr int kExitCodeDisplayLost = 4;

// One controller per product profile: a lock file in the profile's data folder, held for the run.
// A lock left by a process that has ended is taken over; one held by a running process is not,
// so two controllers never write the same show and settings.
class ProfileLock {
public:
    explicit ProfileLock(const QString& folder);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    enum class Outcome { Held, InUse, Unavailable };
    // Waits up to waitMs for a holder that is ending. Unavailable: no lock could be made here (a
    // folder that cannot be written); the run goes on without one.
    Outcome acquire(int waitMs);
    QString filePath() const { return m_path; }
    // The process holding the lock after InUse ("pid 1234 on host"), else empty.
    QString holder() const;
    // Why the lock could not be made after Unavailable.
    QString failure() const { return m_failure; }

private:
    QString m_path;
    QString m_failure;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace kelmar
