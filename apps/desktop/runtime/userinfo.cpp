#include "runtime/userinfo.h"

#include "runtime/uiscale.h"

#include <QTextDocument>
#include <QTimer>

namespace kelmar {

namespace {

const int kSeverityMetaType = qRegisterMetaType<UserInfoSeverity>("UserInfoSeverity");

QString resolved(const UserInfoMessage& message) { return message.text.toString(); }

} // namespace

int userInfoSeverityPriority(UserInfoSeverity severity)
{
    switch (severity) {
    case UserInfoSeverity::Success:
    case UserInfoSeverity::Warning:
    case UserInfoSeverity::Error:
        return static_cast<int>(severity);
    default:
        return 0;
    }
}

QString severityStyleName(UserInfoSeverity severity)
{
    switch (severity) {
    case UserInfoSeverity::Success:
        return QStringLiteral("success");
    case UserInfoSeverity::Warning:
        return QStringLiteral("warning");
    case UserInfoSeverity::Error:
        return QStringLiteral("error");
    default:
        return QStringLiteral("none");
    }
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', QLatin1String("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

UserInfoCenter::UserInfoCenter(QObject* parent) : QObject(parent), m_displayTimer(new QTimer(this))
{
    Q_UNUSED(kSeverityMetaType);
    m_displayTimer->setSingleShot(true);
    connect(m_displayTimer, &QTimer::timeout, this, &UserInfoCenter::showNextMessage);
}

UserInfoCenter::~UserInfoCenter() = default;

void UserInfoCenter::showSuccess(const QString& source, const TranslatableText& text, const QString& detail)
{
    postMessage(UserInfoSeverity::Success, source, text, detail, false);
}

void UserInfoCenter::showWarning(const QString& source, const TranslatableText& text, const QString& detail)
{
    postMessage(UserInfoSeverity::Warning, source, text, detail, false);
}

void UserInfoCenter::showError(const QString& source, const TranslatableText& text, const QString& detail)
{
    postMessage(UserInfoSeverity::Error, source, text, detail, false);
}

void UserInfoCenter::showSuccessText(const QString& source, const QString& text, const QString& detail)
{
    showSuccess(source, TranslatableText::fromPlainText(text), detail);
}

void UserInfoCenter::showWarningText(const QString& source, const QString& text, const QString& detail)
{
    showWarning(source, TranslatableText::fromPlainText(text), detail);
}

void UserInfoCenter::showErrorText(const QString& source, const QString& text, const QString& detail)
{
    showError(source, TranslatableText::fromPlainText(text), detail);
}

void UserInfoCenter::showSystemWarning(const TranslatableText& text, const QString& detail)
{
    postMessage(UserInfoSeverity::Warning, QStringLiteral("SYSTEM"), text, detail, true);
}

void UserInfoCenter::showSystemError(const TranslatableText& text, const QString& detail)
{
    postMessage(UserInfoSeverity::Error, QStringLiteral("SYSTEM"), text, detail, true);
}

void UserInfoCenter::showWarningUntilClosed(const QString& source, const TranslatableText& text, const QString& detail)
{
    qWarning().noquote() << "NOTICE" << source << text.toString() << detail;
    UserInfoMessage message;
    message.severity = UserInfoSeverity::Warning;
    message.source = source.trimmed().isEmpty() ? QStringLiteral("SYSTEM") : source.trimmed();
    message.text = text;
    message.detail = detail;
    message.staysUntilClosed = true;
    post(message);
}

void UserInfoCenter::closeCurrentMessage()
{
    if (!m_current.staysUntilClosed)
        return;
    m_current.staysUntilClosed = false;
    m_current.severity = UserInfoSeverity::None;
    showNextMessage();
}

void UserInfoCenter::postMessage(UserInfoSeverity severity, const QString& source, const TranslatableText& text,
                                 const QString& detail, bool offersAudioSettings)
{
    // Logged first, so that dropped duplicates leave their record too.
    const QString logged = text.toString();
    if (severity == UserInfoSeverity::Error)
        qCritical().noquote() << "NOTICE" << source << logged << detail;
    else if (severity == UserInfoSeverity::Warning)
        qWarning().noquote() << "NOTICE" << source << logged << detail;
    else
        qInfo().noquote() << "NOTICE" << source << logged << detail;

    UserInfoMessage message;
    message.severity = severity;
    message.source = source.trimmed();
    if (message.source.isEmpty())
        message.source = QStringLiteral("SYSTEM");
    message.text = text;
    message.detail = detail;
    message.offersAudioSettings = offersAudioSettings;
    post(message);
}

void UserInfoCenter::post(const UserInfoMessage& message)
{
    const UserInfoSeverity severity = message.severity;
    if (message.text.toString().trimmed().isEmpty())
        return;
    if (message == m_current || m_queue.contains(message))
        return;

    const int priority = userInfoSeverityPriority(severity);
    if (m_current.severity != UserInfoSeverity::None && m_displayTimer->isActive()) {
        if (priority <= userInfoSeverityPriority(m_current.severity)) {
            insertByPriority(message, false);
            return;
        }
        for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
            if (userInfoSeverityPriority(m_queue.at(i).severity) < priority && !m_queue.at(i).staysUntilClosed)
                m_queue.removeAt(i);
        }
        requeueInterrupted();
        setCurrentMessage(message);
        return;
    }
    if (m_current.pflQuestion) {
        m_queue.append(message);
        return;
    }
    // Shown with no time running out: it makes room for the new message and comes after it.
    if (m_current.staysUntilClosed)
        insertByPriority(m_current, false);
    setCurrentMessage(message);
}

void UserInfoCenter::insertByPriority(const UserInfoMessage& message, bool aheadOfEqual)
{
    const int priority = userInfoSeverityPriority(message.severity);
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        const int queued = userInfoSeverityPriority(m_queue.at(i).severity);
        if (queued < priority || (aheadOfEqual && queued == priority)) {
            m_queue.insert(i, message);
            return;
        }
    }
    m_queue.append(message);
}

// A warning or error that the operator may not have read yet comes back at the head of its priority
// instead of vanishing; successes are not worth the wait.
void UserInfoCenter::requeueInterrupted()
{
    if (m_current.pflQuestion)
        return;
    if (m_current.severity != UserInfoSeverity::Warning && m_current.severity != UserInfoSeverity::Error)
        return;
    if (m_queue.contains(m_current))
        return;
    insertByPriority(m_current, true);
}

void UserInfoCenter::askPflSameDevice()
{
    UserInfoMessage question;
    question.severity = UserInfoSeverity::Warning;
    question.source = QStringLiteral("EDIT");
    question.text = TranslatableText("edit.pfl.same_device_confirm");
    question.offersAudioSettings = true;
    question.pflQuestion = true;
    requeueInterrupted();
    setCurrentMessage(question);
}

void UserInfoCenter::answerPflQuestion(bool accepted)
{
    if (!m_current.pflQuestion)
        return;
    showNextMessage();
    emit pflSameDeviceDecision(accepted);
}

void UserInfoCenter::dismissQuestion()
{
    if (!m_current.pflQuestion)
        return;
    showNextMessage();
}

void UserInfoCenter::requestAudioSettings()
{
    if (!m_current.offersAudioSettings)
        return;
    if (m_current.pflQuestion)
        answerPflQuestion(false);
    emit audioSettingsRequested();
}

void UserInfoCenter::republishCurrentMessage()
{
    emit messageChanged(m_current.severity, m_current.source, text(), m_current.detail);
}

QString UserInfoCenter::text() const
{
    return m_current.severity == UserInfoSeverity::None && m_current.text.isEmpty() ? QString() : resolved(m_current);
}

void UserInfoCenter::setDisplayDurationMs(int ms) { m_displayDurationMs = ms < 0 ? 0 : ms; }

void UserInfoCenter::setCurrentMessage(const UserInfoMessage& message)
{
    m_current = message;
    emit messageChanged(m_current.severity, m_current.source, resolved(m_current), m_current.detail);
    if (!m_current.pflQuestion && m_displayDurationMs > 0)
        m_displayTimer->start(m_displayDurationMs);
    else
        m_displayTimer->stop();
}

void UserInfoCenter::showNextMessage()
{
    // Its time is up, not the message: it waits behind the others, or stays when none waits.
    if (m_current.staysUntilClosed) {
        if (m_queue.isEmpty()) {
            m_displayTimer->stop();
            return;
        }
        m_queue.append(m_current);
    }
    if (!m_queue.isEmpty()) {
        setCurrentMessage(m_queue.takeFirst());
        return;
    }
    m_displayTimer->stop();
    m_current = UserInfoMessage();
    emit messageChanged(UserInfoSeverity::None, QString(), QString(), QString());
}

} // namespace kelmar
