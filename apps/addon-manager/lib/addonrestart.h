#pragma once

#include <QString>
#include <QStringList>

// The controller's side of the restart hand-off with the add-on manager, and the two pieces the
// manager's restart mode shares with it: the restart lock and the ready signal.
namespace kelmar::addons {

inline constexpr char kRestartEventPrefix[] = "Local\\KELMAR-AddonRestart-";
inline constexpr int kRestartReadyTimeoutMs = 5000;

// "restart.lock" held by the kernel (flock): it is released when its holder ends, however it ends,
// so a crashed coordinator never leaves a lock that reads as held.
class AddonRestartLock {
public:
    enum Error { NoError = 0, LockFailedError = 1, PermissionError = 2, UnknownError = 3 };

    explicit AddonRestartLock(const QString& path);
    ~AddonRestartLock();
    AddonRestartLock(const AddonRestartLock&) = delete;
    AddonRestartLock& operator=(const AddonRestartLock&) = delete;

    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    Error error() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    Error m_error = NoError;
};

// Where the ready signal of an event name is delivered (a local socket in the user's runtime folder).
QString restartEventSocketPath(const QString& eventName);

// Manager side: tells the waiting controller that the coordinator holds the lock.
bool signalAddonRestartReadyEvent(const QString& eventName);

} // namespace kelmar::addons

bool isAddonRestartLocked(const QString& root);
bool startAddonRestartManager(const QString& root, const QStringList& controllerArguments,
                              const QString& workingDirectory, QString* error);
