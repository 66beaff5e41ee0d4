#pragma once

#include "runtime/uilanguage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

namespace kelmar {

enum class UserInfoSeverity { None = 0, Success = 1, Warning = 2, Error = 3 };

int userInfoSeverityPriority(UserInfoSeverity severity);
QString severityStyleName(UserInfoSeverity severity);

struct UserInfoMessage {
    UserInfoSeverity severity = UserInfoSeverity::None;
    QString source;
    TranslatableText text;
    QString detail;
    bool offersAudioSettings = false;
    bool pflQuestion = false;
    // Stays, or comes back after the messages that came meanwhile, until the operator closes it.
    bool staysUntilClosed = false;

    bool operator==(const UserInfoMessage& other) const = default;
};

// The one place every subsystem tells the operator about a condition: one message at a time,
// the others waiting by severity.
class UserInfoCenter : public QObject {
    Q_OBJECT
public:
    explicit UserInfoCenter(QObject* parent = nullptr);
    ~UserInfoCenter() override;

    void showSuccess(const QString& source, const TranslatableText& text, const QString& detail = QString());
    void showWarning(const QString& source, const TranslatableText& text, const QString& detail = QString());
    void showError(const QString& source, const TranslatableText& text, const QString& detail = QString());
    void showSuccessText(const QString& source, const QString& text, const QString& detail = QString());
    void showWarningText(const QString& source, const QString& text, const QString& detail = QString());
    void showErrorText(const QString& source, const QString& text, const QString& detail = QString());
    void showSystemWarning(const TranslatableText& text, const QString& detail = QString());
    void showSystemError(const TranslatableText& text, const QString& detail = QString());
    void postMessage(UserInfoSeverity severity, const QString& source, const TranslatableText& text,
                     const QString& detail, bool offersAudioSettings);
    // A warning the operator must not miss (the last run ended unexpectedly): it takes its turn like
    // any other, but it is never dropped and no display time ends it; only closing it does.
    void showWarningUntilClosed(const QString& source, const TranslatableText& text, const QString& detail = QString());
    // The operator's close of the message shown (the bar's link); only a message that stays until closed.
    void closeCurrentMessage();

    void askPflSameDevice();
    void answerPflQuestion(bool accepted);
    void dismissQuestion();
    void requestAudioSettings();
    void republishCurrentMessage();

    UserInfoSeverity severity() const { return m_current.severity; }
    QString source() const { return m_current.source; }
    QString text() const;
    QString detail() const { return m_current.detail; }
    bool offersAudioSettings() const { return m_current.offersAudioSettings; }
    bool hasPflQuestion() const { return m_current.pflQuestion; }
    bool currentStaysUntilClosed() const { return m_current.staysUntilClosed; }

    void setDisplayDurationMs(int ms);
    int displayDurationMs() const { return m_displayDurationMs; }
    // What waits, in showing order (for the owner's diagnostics and tests).
    const QList<UserInfoMessage>& queuedMessages() const { return m_queue; }

signals:
    void audioSettingsRequested();
    void pflSameDeviceDecision(bool accepted);
    void messageChanged(UserInfoSeverity severity, const QString& source, const QString& text,
                        const QString& detail);

private:
    void setCurrentMessage(const UserInfoMessage& message);
    void post(const UserInfoMessage& message);
    void showNextMessage();
    void insertByPriority(const UserInfoMessage& message, bool aheadOfEqual);
    void requeueInterrupted();

    UserInfoMessage m_current;
    QList<UserInfoMessage> m_queue;
    QTimer* m_displayTimer = nullptr;
    int m_displayDurationMs = 5000;
};

// A text for a tooltip that is never taken as rich text.
QString plainToolTip(const QString& text);

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::UserInfoSeverity)
