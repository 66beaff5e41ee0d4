/*
 * Starts child processes with posix_spawn, tells whether they still run and asks them to end. Both
 * starters prepare file actions that silence the child and pass them to one shared helper, which
 * builds the arguments and environment, spawns, and leaves a detached thread to collect the exit.
 * The Xvfb starter also reads the display number back over a pipe before it returns, so its caller
 * gets a usable display name or an error. A process id of 0 means failure, and the later calls
 * accept it as "no process".
 */
#include "presentation/officeprocess.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelmar::platform {

namespace {

pid_t spawnWith(const QString& program, const QStringList& arguments, const QStringList& environment,
                posix_spawn_file_actions_t* actions, std::function<void(int)> onExit = {})
{
    // The byte arrays own the text and argv only points into them, so they have to stay alive
    // until posix_spawn has returned. The same holds for envStore and envp.
    std::vector<QByteArray> argStore{program.toLocal8Bit()};
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // The name keeps its '=', so an extra "HOME=/x" replaces "HOME=/y" but leaves "HOMEDIR=/z"
        // in place.
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool replaced = false;
        for (const QString& extra : environment)
            if (extra.toLocal8Bit().startsWith(name))
                replaced = true;
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const QString& extra : environment)
        envStore.push_back(extra.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a terminal's Ctrl+C to us does not reach the office first.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno, and argv[0] is taken as a path
    // without a PATH search.
    const int failed = posix_spawn(&pid, argv[0], actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return 0;
    // The thread outlives this call, so it captures by value. The wait is repeated after an
    // interrupting signal, so that status is filled in before onExit reads it.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (onExit)
            onExit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach(); // detachOnPurpose: the reaper lives until the office exits, which nobody may wait for
    return pid;
}

} // namespace

pid_t spawnOfficeProcess(const QString& program, const QStringList& arguments, const QStringList& environment,
                         std::function<void(int)> onExit)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawnWith(program, arguments, environment, &actions, std::move(onExit));
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawnPrivateXvfb(int width, int height, QString* display, QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed.");
        return 0;
    }
    int fds[2];
    // Close-on-exec keeps the pipe out of other children; a stray copy of the write end would hide
    // the end of file from the read below.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end as fd 3 in the child, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawnWith(program,
                                {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                 QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("+extension"),
                                 QStringLiteral("Composite"), QStringLiteral("-noreset")},
                                {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With our own write end still open, an Xvfb that dies early would never give an end of file
    // and the poll would sit out its timeout.
    close(fds[1]);
    if (pid == 0) {
        close(fds[0]);
        *error = QStringLiteral("Xvfb could not be started.");
        return 0;
    }
    QByteArray number;
    pollfd waitFor{fds[0], POLLIN, 0};
    // The 10 seconds apply to each wait. The number may arrive in pieces, so reading goes on until
    // the newline: "99\n" is trimmed and becomes ":99".
    while (poll(&waitFor, 1, 10000) > 0) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, int(got));
        if (number.contains('\n'))
            break;
    }
    close(fds[0]);
    number = number.trimmed();
    if (number.isEmpty()) {
        terminateProcess(pid);
        *error = QStringLiteral("Xvfb did not report its display.");
        return 0;
    }
    *display = QStringLiteral(":") + QString::fromLatin1(number);
    return pid;
}

bool isProcessRunning(pid_t pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself contain ')', so the last one counts:
    // in "42 (a) b) S 1" the state is the S two places on. Z is a process that has ended but is
    // not yet collected.
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

void terminateProcess(pid_t pid)
{
    // The guard matters because kill treats 0 and negative ids as process groups, 0 being our own.
    if (pid > 0)
        kill(pid, SIGTERM);
}

} // namespace kelmar::platform
