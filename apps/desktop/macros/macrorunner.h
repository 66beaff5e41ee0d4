#pragma once

#include "operations/controlleroperations.h"
#include "playlist/macrodefinition.h"
#include "playlist/playlistmodel.h"
#include "playlist/playlisttypes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kelmar {

// Runs one macro of the playlist document step by step. Every playout step becomes a request to the
// operations dispatcher with the source word "Macro"; the ON AIR playout control answers cue, take
// and transport requests through finishRequest. Waits are timed by a 25 ms poll. Lives on the main
// thread, like the model, the dispatcher and the playout control it reaches.
class MacroRunner : public QObject
{
    Q_OBJECT

public:
    // The operation source words of the runner's requests and of the editor's "apply now".
    static constexpr char kOperationSource[] = "Macro";
    static constexpr char kEditorOperationSource[] = "MacroEditor";

    enum State : qint32 { Stopped = 0, Running = 1, Waiting = 2, Paused = 3, Completed = 4, Error = 5 };
    Q_ENUM(State)

    struct Dependencies
    {
        // The wall clock of schedules and log stamps; the local clock when empty.
        std::function<QDateTime()> clock;
        // Monotonic milliseconds of delays, time-outs and the clock check; an own timer when empty.
        std::function<qint64()> elapsedMs;
    };

    MacroRunner(PlaylistModel *model, ControllerOperations *operations, Dependencies dependencies,
                QObject *parent = nullptr);
    ~MacroRunner() override;

    bool start(const MacroDefinition &macro);
    bool isActive() const;
    QString statusText() const;
    qint64 remainingWaitMs() const;

    QStringList preflight(const MacroDefinition &macro) const;
    bool resolveTarget(const MacroStep &step, QString *error, bool checkSettings) const;
    QDateTime scheduledTakeTime(const QList<MacroStep> &steps, int index) const;

    bool applyItemSettings(qulonglong itemId, const QJsonObject &patch, QString *error);

    State state() const { return m_state; }
    int currentStepIndex() const { return m_currentStepIndex; }
    QStringList logLines() const { return m_log; }
    const MacroDefinition &currentMacro() const { return m_macro; }

public slots:
    void pause();
    void resume();
    void stop();
    void poll();
    void finishRequest(qulonglong requestId, bool success, const QString &detail);
    void interrupt(const QString &reason);
    void fail(const QString &reason);
    void selectionChanged();

signals:
    void stateChanged();
    void progressChanged();
    void logAdded(QString line);

private:
    QDateTime now() const;
    qint64 elapsed() const;
    void setState(State state);
    bool hasCurrentStep() const;
    void dispatchCurrentStep();
    void dispatchOperation(const MacroStep &step);
    void completeStep();
    void cancelRequests();
    void rebuildReferenceSnapshot();
    bool isReferenced(qulonglong itemId) const;
    void appendLog(const QString &message);
    ControllerOperations::Result invokeAs(const char *source, ControllerOperations::Action action,
                                          const QVariantList &arguments);

    void checkManualIntervention(ControllerOperations::Action action, const QString &source);
    void checkReferencedItem(qulonglong itemId);
    void checkReplacedItem(qulonglong itemId);
    void checkMediaAvailability(qulonglong itemId, bool offline);
    void checkModelReset();

    QPointer<PlaylistModel> m_model;
    QPointer<ControllerOperations> m_operations;
    std::function<QDateTime()> m_clock;
    std::function<qint64()> m_elapsedMs;
    QElapsedTimer m_monotonicTimer;
    QTimer m_pollTimer;
    MacroDefinition m_macro;
    State m_state = Stopped;
    State m_resumeState = Running;
    int m_currentStepIndex = -1;
    quint64 m_requestCounter = 0;
    quint64 m_pendingRequestId = 0;
    qint64 m_requestStartedMs = 0;
    qint64 m_delayDeadlineMs = 0;
    qint64 m_pausedRemainingMs = 0;
    bool m_stepDispatched = false;
    bool m_dispatching = false;
    bool m_suppressModelWatch = false;
    bool m_completeOnResume = false;
    QDateTime m_lastWallClock;
    qint64 m_lastElapsedMs = 0;
    QHash<qulonglong, PlaylistItemRecord> m_referenceSnapshot;
    QString m_detail;
    QStringList m_log;
};

} // namespace kelmar
