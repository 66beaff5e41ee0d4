#include "runtime/userinfo.h"

#include "runtime/uiscale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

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

namespace kelmar {
QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', QLatin1String("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}
} // namespace kelmar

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

    if (logged.trimmed().isEmpty())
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
            if (userInfoSeverityPriority(m_queue.at(i).severity) < priority)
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
    if (!m_queue.isEmpty()) {
        setCurrentMessage(m_queue.takeFirst());
        return;
    }
    m_displayTimer->stop();
    m_current = UserInfoMessage();
    emit messageChanged(UserInfoSeverity::None, QString(), QString(), QString());
}

UserInfoBar::UserInfoBar(UserInfoCenter* center, QWidget* parent) : QWidget(parent), m_center(center)
{
    setObjectName(QStringLiteral("userInfoBar"));
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumHeight(kelmar::scaledPixels(34));

    m_severityLabel = new QLabel(this);
    m_severityLabel->setObjectName(QStringLiteral("userInfoSeverityLabel"));
    m_severityLabel->setAlignment(Qt::AlignCenter);
    m_severityLabel->setMinimumWidth(kelmar::scaledPixels(58));
    m_severityLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_sourceLabel = new QLabel(this);
    m_sourceLabel->setObjectName(QStringLiteral("userInfoSourceLabel"));
    m_sourceLabel->setAlignment(Qt::AlignCenter);
    m_sourceLabel->setMinimumWidth(kelmar::scaledPixels(62));
    m_sourceLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("userInfoMessageLabel"));
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setOpenExternalLinks(false);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                            | Qt::LinksAccessibleByKeyboard);
    m_messageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kelmar::scaledPixels(6), kelmar::scaledPixels(3), kelmar::scaledPixels(8),
                               kelmar::scaledPixels(3));
    layout->setSpacing(kelmar::scaledPixels(6));
    layout->addWidget(m_severityLabel);
    layout->addWidget(m_sourceLabel);
    layout->addWidget(m_messageLabel, 1);

    if (!center)
        return;
    connect(m_messageLabel, &QLabel::linkActivated, center, [this](const QString& link) { handleLink(link); });
    connect(center, &UserInfoCenter::messageChanged, this, &UserInfoBar::updateMessage);
    updateMessage(center->severity(), center->source(), center->text(), center->detail());
}

UserInfoBar::~UserInfoBar() = default;

void UserInfoBar::handleLink(const QString& link)
{
    if (!m_center)
        return;
    if (link == QLatin1String("audio-settings"))
        m_center->requestAudioSettings();
    else if (link == QLatin1String("pfl-yes"))
        m_center->answerPflQuestion(true);
    else if (link == QLatin1String("pfl-no"))
        m_center->answerPflQuestion(false);
}

void UserInfoBar::updateMessage(UserInfoSeverity severity, const QString& source, const QString& text,
                                const QString& detail)
{
    const bool visible = severity != UserInfoSeverity::None;
    m_severityLabel->setVisible(visible);
    m_sourceLabel->setVisible(visible);
    m_messageLabel->setVisible(visible);

    QString severityText;
    if (severity == UserInfoSeverity::Success)
        severityText = kelmar::trId("info.severity.success");
    else if (severity == UserInfoSeverity::Warning)
        severityText = kelmar::trId("info.severity.warning");
    else if (severity == UserInfoSeverity::Error)
        severityText = kelmar::trId("info.severity.error");
    m_severityLabel->setText(severityText);

    static const struct {
        const char* word;
        const char* id;
    } kSources[] = {{"SYSTEM", "info.source.system"},
                    {"PLAYLIST", "info.source.playlist"},
                    {"PROGRAM", "info.source.program"},
                    {"EDIT", "info.source.edit"},
                    {"UVC", "info.source.uvc"}};
    QString sourceText = source;
    for (const auto& row : kSources) {
        if (source == QLatin1String(row.word)) {
            sourceText = kelmar::trId(row.id);
            break;
        }
    }
    m_sourceLabel->setText(sourceText);

    const bool offersAudio = m_center && m_center->offersAudioSettings();
    if (offersAudio) {
        const QString color = m_messageLabel->palette().color(QPalette::WindowText).name();
        const auto link = [&color](const char* target, const QString& label) {
            return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
                .arg(QLatin1String(target), color, label);
        };
        QString html = text.toHtmlEscaped();
        html.replace(u'\n', QLatin1String("<br>"));
        if (m_center->hasPflQuestion()) {
            html += QStringLiteral(" &nbsp; ") + link("pfl-yes", QStringLiteral("Yes"));
            html += QStringLiteral(" / ") + link("pfl-no", QStringLiteral("No"));
        }
        html += QStringLiteral(" &nbsp; ")
            + link("audio-settings", kelmar::trId("info.action.audio_settings").toHtmlEscaped());
        m_messageLabel->setTextFormat(Qt::RichText);
        m_messageLabel->setText(html);
    } else {
        m_messageLabel->setTextFormat(Qt::PlainText);
        m_messageLabel->setText(text);
    }

    if (visible) {
        setToolTip(kelmar::plainToolTip(detail));
        setAccessibleName(
            kelmar::fillPlaceholders(kelmar::trId("info.accessible.summary"), {severityText, sourceText, text}));
        setAccessibleDescription(detail);
    } else {
        setToolTip(QString());
        setAccessibleName(QString());
        setAccessibleDescription(QString());
    }

    const QString style = severityStyleName(severity);
    if (style != m_lastSeverityStyle) {
        setProperty("severity", style);
        m_lastSeverityStyle = style;
        for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_severityLabel)}) {
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
    }
}
