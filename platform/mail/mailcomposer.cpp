/*
 * Runs the desktop's xdg-email or xdg-open as a child process and turns its exit code into an
 * outcome. Both adapters settle on a program path and hand it with an argument list to
 * runAndWait(), which blocks the calling thread until the child ends. The composer and the opener
 * in use are process-wide, created on first request and replaceable under one mutex. Callers get a
 * shared pointer, so a replaced object lives on for as long as a caller holds it.
 */
#include "mail/mailcomposer.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelmar::mail {
namespace {

std::mutex s_mutex;
std::shared_ptr<MailComposer> s_composer;
std::shared_ptr<MailLinkOpener> s_opener;

QString firstExecutable(std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

// Runs the program (by absolute path, never through a shell or a search path) with the arguments
// and waits for it; its exit code, or -1 with detail, which speaks of the program by its name.
int runAndWait(const QString& name, const QString& path, const QStringList& arguments, QString* detail)
{
    const auto fail = [detail](const QString& text) {
        if (detail)
            *detail = text;
        return -1;
    };
    const QFileInfo program(path);
    // A failed lookup arrives here as an empty path and gets the same answer as a missing file.
    if (path.isEmpty() || !program.isAbsolute() || !program.isFile() || !program.isExecutable())
        return fail(QStringLiteral("%1 is not installed.").arg(name));

    // posix_spawn, not QProcess: this runs on worker threads that have no Qt event dispatcher.
    std::vector<QByteArray> storage{QFile::encodeName(program.absoluteFilePath())};
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    // argv only points into storage, so the pointers are taken once storage is complete, and
    // storage has to outlive the posix_spawn call.
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child finds end of file on its input and its output is discarded, so it neither waits on
    // this process's streams nor writes to them.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, while waitpid below reports through errno.
    if (spawned != 0)
        return fail(QString::fromLocal8Bit(std::strerror(spawned)));

    // The mail program decides how long the operator takes; the caller's thread is meant for that.
    int status = 0;
    // A signal can interrupt the wait while the child still runs; waiting again keeps its exit
    // code and leaves no zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!WIFEXITED(status))
        return fail(QStringLiteral("%1 ended abnormally.").arg(name));
    // Exit code 3 returns 3 with "xdg-email exited with 3." in detail; on 0 detail stays as the
    // caller passed it.
    if (WEXITSTATUS(status) != 0 && detail)
        *detail = QStringLiteral("%1 exited with %2.").arg(name).arg(WEXITSTATUS(status));
    return WEXITSTATUS(status);
}

} // namespace

XdgEmailComposer::XdgEmailComposer(QString program) : m_program(std::move(program)) {}

QString XdgEmailComposer::systemXdgEmailPath()
{
    return firstExecutable({"/usr/bin/xdg-email", "/bin/xdg-email"});
}

QStringList XdgEmailComposer::arguments(const MailDraft& draft)
{
    // Each value is an argument of its own, so spaces, quotes and line breaks in the body need no
    // escaping; the recipient comes last, as the operand without an option.
    return {QStringLiteral("--utf8"), QStringLiteral("--subject"), draft.subject, QStringLiteral("--body"),
            draft.body, QStringLiteral("--attach"), draft.attachmentPath, draft.recipient};
}

MailComposeOutcome XdgEmailComposer::compose(const MailDraft& draft, QString* detail)
{
    const QString path = m_program.isEmpty() ? systemXdgEmailPath() : m_program;
    return runAndWait(QStringLiteral("xdg-email"), path, arguments(draft), detail) == 0
        ? MailComposeOutcome::Finished
        : MailComposeOutcome::Failed;
}

XdgOpenLinkOpener::XdgOpenLinkOpener(QString program) : m_program(std::move(program)) {}

QString XdgOpenLinkOpener::systemXdgOpenPath()
{
    return firstExecutable({"/usr/bin/xdg-open", "/bin/xdg-open"});
}

bool XdgOpenLinkOpener::open(const QString& link, QString* detail)
{
    const QString path = m_program.isEmpty() ? systemXdgOpenPath() : m_program;
    return runAndWait(QStringLiteral("xdg-open"), path, {link}, detail) == 0;
}

std::shared_ptr<MailLinkOpener> currentMailLinkOpener()
{
    const std::lock_guard lock(s_mutex);
    // Also true after null was installed: the default is built at the next request, not at once.
    if (!s_opener)
        s_opener = std::make_shared<XdgOpenLinkOpener>();
    return s_opener;
}

void setCurrentMailLinkOpener(std::shared_ptr<MailLinkOpener> opener)
{
    const std::lock_guard lock(s_mutex);
    // The old opener's last reference may be dropped here with the mutex held, so its destructor
    // must not call the functions that lock it.
    s_opener = std::move(opener);
}

std::shared_ptr<MailComposer> currentMailComposer()
{
    const std::lock_guard lock(s_mutex);
    // Checked and built under the lock, so threads asking at the same moment share one composer.
    if (!s_composer)
        s_composer = std::make_shared<XdgEmailComposer>();
    return s_composer;
}

void setCurrentMailComposer(std::shared_ptr<MailComposer> composer)
{
    const std::lock_guard lock(s_mutex);
    s_composer = std::move(composer);
}

} // namespace kelmar::mail
