#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

namespace kelmar {
class ControllerOperations;
class PlaylistModel;
}

namespace kelmar::test {

// Stands in for the ON AIR playout control behind the macro actions 87-92 of a real dispatcher:
// cue, take and transport requests are answered as scripted (later by the test, inside the
// invocation, or refused); item settings go to the real model the way the controller applies them.
class ScriptedPlayout : public QObject {
    Q_OBJECT
public:
    enum class Answer { Later, InsideSuccess, InsideFailure, Refuse };

    struct Request {
        int action = 0;
        qulonglong requestId = 0;
        qulonglong itemId = 0;
        bool requireReady = false;
        bool crossfade = false;
        qint64 crossfadeDurationMs = 0;
        QString operation;
    };

    ScriptedPlayout(ControllerOperations* operations, PlaylistModel* model, QObject* parent = nullptr);

    void setAnswer(Answer answer) { m_answer = answer; }
    void setFailureDetail(const QString& detail) { m_failureDetail = detail; }
    // Runs inside each cue, take or transport invocation, before it is answered.
    void setDuringRequest(std::function<void(const Request&)> hook) { m_duringRequest = std::move(hook); }
    void setRuntimeSettingAccepted(bool accepted) { m_runtimeAccepted = accepted; }

    // Answers a request the way macroRequestFinished does.
    void answer(qulonglong requestId, bool success, const QString& detail = QString());

    const QList<Request>& requests() const { return m_requests; }
    qulonglong lastRequestId() const { return m_requests.isEmpty() ? 0 : m_requests.last().requestId; }
    int cancelCount() const { return m_cancelCount; }
    const QList<QPair<QString, double>>& runtimeSettings() const { return m_runtimeSettings; }

signals:
    void macroRequestFinished(qulonglong requestId, bool success, QString detail);

private:
    bool request(const Request& request);

    QPointer<PlaylistModel> m_model;
    Answer m_answer = Answer::Later;
    QString m_failureDetail = QStringLiteral("Preparation failed.");
    std::function<void(const Request&)> m_duringRequest;
    bool m_runtimeAccepted = true;
    QList<Request> m_requests;
    int m_cancelCount = 0;
    QList<QPair<QString, double>> m_runtimeSettings;
};

} // namespace kelmar::test
