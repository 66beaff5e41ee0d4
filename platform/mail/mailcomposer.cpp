#include "mail/mailcomposer.h"

#include <QFileInfo>
#include <QProcess>

#include <mutex>

namespace kelmar::mail {
namespace {

std::mutex s_mutex;
std::shared_ptr<MailComposer> s_composer;

constexpr int kStartTimeoutMs = 10000;

} // namespace

XdgEmailComposer::XdgEmailComposer(QString program) : m_program(std::move(program)) {}

QString XdgEmailComposer::systemXdgEmailPath()
{
    for (const char* candidate : {"/usr/bin/xdg-email", "/bin/xdg-email"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QStringList XdgEmailComposer::arguments(const MailDraft& draft)
{
    return {QStringLiteral("--utf8"), QStringLiteral("--subject"), draft.subject, QStringLiteral("--body"),
            draft.body, QStringLiteral("--attach"), draft.attachmentPath, draft.recipient};
}

MailComposeOutcome XdgEmailComposer::compose(const MailDraft& draft, QString* detail)
{
    const auto fail = [detail](const QString& text) {
        if (detail)
            *detail = text;
        return MailComposeOutcome::Failed;
    };
    // Only a program named by absolute path: a search path could hand the draft to anything.
    const QString path = m_program.isEmpty() ? systemXdgEmailPath() : m_program;
    const QFileInfo program(path);
    if (path.isEmpty() || !program.isAbsolute() || !program.isFile() || !program.isExecutable())
        return fail(QStringLiteral("xdg-email is not installed."));

    QProcess process;
    process.setProgram(program.absoluteFilePath());
    process.setArguments(arguments(draft));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(kStartTimeoutMs))
        return fail(process.errorString());
    // The mail program decides how long the operator takes; the caller's thread is meant for that.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return fail(QStringLiteral("xdg-email ended abnormally."));
    if (process.exitCode() != 0)
        return fail(QStringLiteral("xdg-email exited with %1.").arg(process.exitCode()));
    return MailComposeOutcome::Finished;
}

std::shared_ptr<MailComposer> currentMailComposer()
{
    const std::lock_guard lock(s_mutex);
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
