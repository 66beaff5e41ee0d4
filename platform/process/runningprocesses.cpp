/*
 * Walks the numeric entries of /proc to find processes by the name of their program file, tells
 * whether a pid is alive, and blocks until one has ended. The listing goes by the exe link first
 * and uses the shorter command name only when that link may not be read, with processExists as a
 * last check. The wait uses a process handle where the kernel offers one and otherwise polls
 * processExists.
 */
#include "process/runningprocesses.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar::platform {
namespace {

constexpr int kCommandNameLength = 15;
constexpr char kDeletedMark[] = " (deleted)";

QByteArray readSmallFile(const QByteArray& path, bool* ok)
{
    QFile file(QString::fromLocal8Bit(path));
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.read(256) : QByteArray();
}

} // namespace

bool processExists(qint64 pid)
{
    // Signal 0 delivers nothing and only runs the kernel's checks; EPERM still proves that the
    // process is there. Zero and negative numbers are kept out because kill takes them as process
    // groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool listProcessesNamed(const QString& name, QList<RunningProcessImage>* processes)
{
    processes->clear();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const qint64 self = QCoreApplication::applicationPid();
    const QString shortName = name.left(kCommandNameLength);
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        // "self" converts to 0 and a name with letters after its digits leaves a rest, so only
        // entirely numeric names such as "4711" pass.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const QByteArray base = QByteArray("/proc/") + entry->d_name;
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlink((base + "/exe").constData(), target, PATH_MAX);
        if (length < 0) {
            // Ended meanwhile, or a kernel thread without a program.
            if (errno == ENOENT || errno == ESRCH)
                continue;
            bool ok = false;
            const QString command = QString::fromLocal8Bit(readSmallFile(base + "/comm", &ok)).trimmed();
            if (ok && command.compare(shortName, Qt::CaseInsensitive) == 0 && processExists(pid))
                processes->append({pid, QString()});
            continue;
        }
        // readlink writes no terminating zero, so length alone bounds the path.
        QString image = QFile::decodeName(QByteArray(target, length));
        if (image.endsWith(QLatin1String(kDeletedMark)))
            image.chop(int(qstrlen(kDeletedMark)));
        if (QFileInfo(image).fileName().compare(name, Qt::CaseInsensitive) == 0)
            processes->append({pid, image});
    }
    ::closedir(proc);
    return true;
}

void waitForProcessEnd(qint64 pid)
{
    if (pid <= 0)
        return;
#ifdef SYS_pidfd_open
    // The descriptor becomes readable when the process ends, so poll can sleep without a timeout;
    // EINTR merely restarts it. An error other than ESRCH, such as a kernel without this call,
    // leads on to the polling below.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0) {
        pollfd watched{fd, POLLIN, 0};
        while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return;
    }
    if (errno == ESRCH)
        return;
#endif
    // Without process handles the process is looked at every 100 ms.
    while (processExists(pid))
        ::usleep(100 * 1000);
}

bool isProcessElevated() { return ::geteuid() == 0; }

} // namespace kelmar::platform
