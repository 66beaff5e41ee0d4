/*
 * Starts the add-on manager as a separate process and holds the caller until that process reports
 * ready, ends, or the time runs out. startAddonRestartManager listens on a fresh local socket,
 * then passes the event name on the command line. The manager hands that name to
 * signalAddonRestartReadyEvent, which derives the same socket path through restartEventSocketPath,
 * so both sides have to run with the same runtime folder. isAddonRestartLocked stands apart from
 * this exchange and only probes whether some process holds the restart lock.
 */
#include "addon-manager/lib/addonrestart.h"

#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar::addons {
namespace {

constexpr char kReadyMessage[] = "ready\n";

// The returned descriptor becomes readable for poll when the process ends. It is -1 where the
// system call is unknown or fails, and waitForReadyOrExit then looks at the process at intervals.
int openProcessHandle(qint64 pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists but
// may not be signalled by this user.
bool processRuns(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool readReady(QLocalSocket* socket, const QDeadlineTimer& deadline)
{
    QByteArray received;
    const QByteArray expected(kReadyMessage);
    // A stream may deliver the six bytes in pieces, such as "rea" and then "dy\n", so reading goes
    // on until enough have come. A timeout or a closed connection leaves a shorter text, which
    // fails the comparison below.
    while (received.size() < expected.size()) {
        // The lower bound of 0 matters because Qt takes -1 as a wait without end.
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        received += socket->readAll();
    }
    return received.startsWith(expected);
}

// Waits for the coordinator's ready signal or the end of its process, whichever comes first.
bool waitForReadyOrExit(QLocalServer& server, qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const int processFd = pid > 0 ? openProcessHandle(pid) : -1;
    bool ready = false;
    bool ended = false;
    while (!ready && !ended && !deadline.hasExpired()) {
        pollfd fds[2] = {{int(server.socketDescriptor()), POLLIN, 0}, {processFd, POLLIN, 0}};
        const int count = processFd >= 0 ? 2 : 1;
        // Without a process handle the process is looked at every 50 ms instead.
        const qint64 remaining = deadline.remainingTime();
        // With 5000 ms left and no process handle the slice is 50 ms; with 30 ms left it is 30, so
        // the deadline is not overrun by a full slice.
        const int slice = processFd >= 0 ? int(remaining) : int(qMin<qint64>(remaining, 50));
        const int polled = ::poll(fds, nfds_t(count), slice);
        if (polled < 0 && errno != EINTR)
            break;
        // Connections are looked at before the end of the process, so a manager that signals and
        // exits at once still counts as ready.
        if (server.waitForNewConnection(0)) {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                ready = readReady(socket, deadline);
                delete socket;
                if (ready)
                    break;
            }
            continue;
        }
        // The pid > 0 test keeps kill from being called with 0 or a negative number, which would
        // address process groups.
        if (processFd >= 0 ? (count == 2 && (fds[1].revents & POLLIN)) : (pid > 0 && !processRuns(pid)))
            ended = true;
    }
    if (processFd >= 0)
        ::close(processFd);
    return ready;
}

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace

QString restartEventSocketPath(const QString& eventName)
{
    // The prefix "Local\" is six characters long and is dropped. Remaining separators become
    // underscores, so "a/b" turns into "a_b" and the socket stays directly in the runtime folder.
    QString name = eventName;
    if (name.startsWith(QLatin1String("Local\\")))
        name = name.mid(6);
    name.replace(u'/', u'_');
    name.replace(u'\\', u'_');
    return runtimeFolder() + u'/' + name;
}

bool signalAddonRestartReadyEvent(const QString& eventName)
{
    if (!eventName.startsWith(QLatin1String(kRestartEventPrefix)))
        return false;
    QLocalSocket socket;
    socket.connectToServer(restartEventSocketPath(eventName));
    if (!socket.waitForConnected(2000))
        return false;
    // The write is only buffered until waitForBytesWritten pushes it out. A true result means that
    // the bytes were sent, not that the controller has read them.
    socket.write(kReadyMessage);
    const bool written = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    // The disconnect may already be complete, and waiting is meaningful only while it is still
    // under way.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return written;
}

} // namespace kelmar::addons

bool isAddonRestartLocked(const QString& root)
{
    const QString path = addonManagerStateDirectory(root) + u'/' + QLatin1String(kelmar::addons::kRestartLockFile);
    if (!QFileInfo::exists(path))
        return false;
    // Opened without creating: only an existing lock file can be held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    // LOCK_NB makes this a probe that does not block. Getting the lock proves that nobody held it,
    // so it is given back at once. Only EWOULDBLOCK means held; other errors count as not locked.
    // errno is read before close, which may change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool startAddonRestartManager(const QString& root, const QStringList& controllerArguments,
                              const QString& workingDirectory, QString* error)
{
    using namespace kelmar::addons;
    const QString canonical = canonicalPath(root);
    const QString manager = kelmar::helperFolderFor(canonical) + u'/' + QLatin1String(kManagerExecutable);
    const QString controller = canonical + u'/' + QLatin1String(kControllerExecutable);
    if (canonical.isEmpty() || !QFileInfo::exists(manager) || !QFileInfo::exists(controller)) {
        setErrorText(error, QStringLiteral("The add-on manager executable is missing."));
        return false;
    }
    const QString stateFolder = addonManagerStateDirectory(root);
    if (!QDir().mkpath(stateFolder)) {
        setErrorText(error, QStringLiteral("Could not create manager data."));
        return false;
    }

    QStringList pendingIds;
    // The entries are used as job file paths: the file name without its suffix is the id handed to
    // the manager.
    for (const QString& path : pendingAddonJobIds(canonical)) {
        QString name = QFileInfo(path).fileName();
        name.chop(int(qstrlen(kJobFileSuffix)));
        pendingIds.append(name);
    }
    QStringList arguments = {QStringLiteral("--restart"), QStringLiteral("--parent-pid"),
                             QString::number(QCoreApplication::applicationPid()),
                             QStringLiteral("--pending-ids=") + pendingIds.join(u',')};

    // A random UUID gives each restart its own socket, so a late signal from an earlier attempt
    // cannot reach this one.
    const QString eventName =
        QLatin1String(kRestartEventPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QLocalServer server;
    // The access option has to be set before listen to take effect. Listening in turn comes before
    // the process starts, or a fast manager would find no socket to connect to.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString socketPath = restartEventSocketPath(eventName);
    // A socket file left behind under this path would make listen fail.
    QLocalServer::removeServer(socketPath);
    if (!server.listen(socketPath)) {
        setErrorText(error, QStringLiteral("Could not prepare the restart handshake."));
        return false;
    }

    arguments << QStringLiteral("--ready-event=") + eventName << QStringLiteral("--");
    for (const QString& argument : controllerArguments) {
        // The restart mode appends these two itself when it launches the controller again. Passing
        // on old ones would repeat them and could report an error from an earlier run.
        if (argument == QLatin1String("--addon-restart-complete")
            || argument.startsWith(QLatin1String("--addon-restart-error=")))
            continue;
        arguments.append(argument);
    }

    qint64 pid = 0;
    if (!QProcess::startDetached(manager, arguments, workingDirectory, &pid)) {
        server.close();
        setErrorText(error, QStringLiteral("Could not start the add-on restart manager."));
        return false;
    }
    const bool ready = waitForReadyOrExit(server, pid, kRestartReadyTimeoutMs);
    server.close();
    if (!ready) {
        setErrorText(error, QStringLiteral("The add-on restart manager did not become ready. KELMAR has been kept open."));
        return false;
    }
    if (error)
        error->clear();
    return true;
}
