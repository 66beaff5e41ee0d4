#include "runtime/runsentinel.h"

#include "process/runningprocesses.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace kelmar {

namespace {

const QString kMarkerPrefix = QStringLiteral("run-");
const QString kMarkerSuffix = QStringLiteral(".sentinel");

QString programName(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // A program rebuilt or updated while it runs: the system marks its old file.
    if (name.endsWith(QLatin1String(" (deleted)")))
        name.chop(10);
    return name;
}

// A marker's run goes on only while its process lives and runs the program that wrote the marker: a
// process id the system gave again to another program must not hide that the run died.
bool runGoesOn(qint64 pid, const QString& markerPath)
{
    if (!platform::processExists(pid))
        return false;
    QString program;
    QFile marker(markerPath);
    if (marker.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = marker.readAll().split('\n');
        if (lines.size() > 1)
            program = QString::fromUtf8(lines.at(1)).trimmed();
    }
    if (program.isEmpty())
        program = programName(QCoreApplication::applicationFilePath());
    const QString image = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !image.isEmpty() && programName(image) == program;
}

} // namespace

RunSentinel::RunSentinel(const QString& folder) : m_folder(folder) {}

RunSentinel::~RunSentinel() = default;

int RunSentinel::begin()
{
    QDir folder(m_folder);
    if (m_folder.isEmpty() || !folder.mkpath(QStringLiteral(".")))
        return 0;
    int unclean = 0;
    const QStringList markers =
        folder.entryList({kMarkerPrefix + u'*' + kMarkerSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : markers) {
        bool ok = false;
        const qint64 pid = name.mid(kMarkerPrefix.size(), name.size() - kMarkerPrefix.size() - kMarkerSuffix.size())
                               .toLongLong(&ok);
        // A marker of a running controller (two may run) stays; our own id is a reused one.
        if (ok && pid != QCoreApplication::applicationPid() && runGoesOn(pid, folder.filePath(name)))
            continue;
        if (QFile::remove(folder.filePath(name)))
            ++unclean;
    }
    m_marker = folder.filePath(kMarkerPrefix + QString::number(QCoreApplication::applicationPid()) + kMarkerSuffix);
    QSaveFile file(m_marker);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\n'
                   + programName(QCoreApplication::applicationFilePath()).toUtf8() + '\n');
        file.commit();
    }
    return unclean;
}

void RunSentinel::end()
{
    if (!m_marker.isEmpty())
        QFile::remove(m_marker);
    m_marker.clear();
}

namespace {

// Prepared before any signal: the handler only copies and writes these.
char g_crashPath[4096];
char g_crashHeader[256];
// SIGTRAP too: GLib's g_error() and its failed allocations end the process with it.
constexpr struct {
    int number;
    const char* line;
} kCrashSignals[] = {
    {SIGSEGV, "signal SIGSEGV\n"}, {SIGABRT, "signal SIGABRT\n"}, {SIGBUS, "signal SIGBUS\n"},
    {SIGILL, "signal SIGILL\n"},   {SIGFPE, "signal SIGFPE\n"},   {SIGTRAP, "signal SIGTRAP\n"},
};

void writeText(int fd, const char* text)
{
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

void recordCrash(int number)
{
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, g_crashHeader);
        for (const auto& crash : kCrashSignals) {
            if (crash.number == number)
                writeText(fd, crash.line);
        }
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The default action follows: the core dump or the end the system would give.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

} // namespace

bool installCrashRecorder(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const qint64 pid = QCoreApplication::applicationPid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString crashPath = QDir(folder).filePath(
        QStringLiteral("kelmar-crash-%1-%2.txt").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss"))).arg(pid));
    const QByteArray path = QFile::encodeName(crashPath);
    if (path.size() >= qsizetype(sizeof(g_crashPath)))
        return false;
    std::memcpy(g_crashPath, path.constData(), size_t(path.size()) + 1);
    const QByteArray header = QStringLiteral("KELMAR %1 pid %2 started %3\n")
                                  .arg(QCoreApplication::applicationVersion())
                                  .arg(pid)
                                  .arg(now.toString(Qt::ISODate))
                                  .toUtf8()
                                  .left(sizeof(g_crashHeader) - 1);
    std::memcpy(g_crashHeader, header.constData(), size_t(header.size()) + 1);

    // backtrace() loads its unwinder on the first call; that must not happen inside the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // A stack overflow leaves no stack for the handler: it runs on one of its own.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    ::sigaltstack(&stack, nullptr);

    bool ok = true;
    for (const auto& crash : kCrashSignals) {
        struct sigaction action {};
        action.sa_handler = recordCrash;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ok = ::sigaction(crash.number, &action, nullptr) == 0 && ok;
    }
    return ok;
}

} // namespace kelmar
