#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Opening a new mail in the operator's mail program, who reviews it and sends it; the program
// itself never sends anything.
namespace kelmar::mail {

struct MailDraft {
    QString recipient;
    QString subject;
    QString body;
    QString attachmentPath; // absolute
};

// Finished: the mail program took the draft. Cancelled: the operator gave it up (only where the
// mail program can tell). Failed: no mail program or any other outcome.
enum class MailComposeOutcome { Finished = 0, Cancelled = 1, Failed = 2 };

class MailComposer {
public:
    virtual ~MailComposer() = default;
    // Blocks until the mail program has answered; never call it on the main thread. detail says
    // why on Failed.
    virtual MailComposeOutcome compose(const MailDraft& draft, QString* detail) = 0;
};

// Runs xdg-email by absolute path with the draft as its argument vector, never through a shell.
// xdg-email cannot tell a cancelled draft: exit 0 is Finished, anything else Failed.
class XdgEmailComposer : public MailComposer {
public:
    // The program to run, by absolute path; empty: xdg-email from the system folders, looked up at
    // each draft.
    explicit XdgEmailComposer(QString program = QString());
    MailComposeOutcome compose(const MailDraft& draft, QString* detail) override;

    // "/usr/bin/xdg-email" or "/bin/xdg-email", the first that is an executable file; empty when
    // neither is.
    static QString systemXdgEmailPath();
    // --utf8 --subject <subject> --body <body> --attach <attachment> <recipient>
    static QStringList arguments(const MailDraft& draft);

private:
    QString m_program;
};

// Opening a "mailto:" link with the desktop's handler for it, where no draft could be composed.
class MailLinkOpener {
public:
    virtual ~MailLinkOpener() = default;
    // Blocks until the handler has answered; never call it on the main thread. True only when a
    // handler took the link: the desktop's own answer says nothing of the kind (it reports the
    // start of its helper, whether or not any mail program is there).
    virtual bool open(const QString& link, QString* detail) = 0;
};

// Runs xdg-open by absolute path with the link: exit 0 is a handler that took it.
class XdgOpenLinkOpener : public MailLinkOpener {
public:
    explicit XdgOpenLinkOpener(QString program = QString());
    bool open(const QString& link, QString* detail) override;
    // "/usr/bin/xdg-open" or "/bin/xdg-open", the first that is an executable file; empty when neither is.
    static QString systemXdgOpenPath();

private:
    QString m_program;
};

std::shared_ptr<MailLinkOpener> currentMailLinkOpener();
// Installs an opener (tests install one running a stand-in program); null restores xdg-open.
void setCurrentMailLinkOpener(std::shared_ptr<MailLinkOpener> opener);

// The composer the program uses: xdg-email unless another was installed.
std::shared_ptr<MailComposer> currentMailComposer();
// Installs a composer (tests install one running a stand-in program); null restores xdg-email.
void setCurrentMailComposer(std::shared_ptr<MailComposer> composer);

} // namespace kelmar::mail
