/*
 * Runs one macro at a time as a state machine driven by a poll timer. After a clean preflight,
 * start copies the macro; each poll then dispatches the current step, checks its wait or watches
 * for a request timeout. Playout steps are answered through finishRequest by request id, while
 * settings steps are judged by the result of the invocation. A step leaves through completeStep,
 * fail or interrupt, and whatever ends or pauses the run also cancels the controller's macro
 * requests. Wall time serves scheduled times, monotonic time serves durations.
 */
#include "macros/macrorunner.h"

#include <QTimeZone>
#include <QtDebug>

#include <utility>

namespace kelmar {

namespace {
// Also the grain of the timing: a wait ends at the first poll after its time, normally up to 25 ms
// late.
constexpr int kPollIntervalMs = 25;
constexpr qint64 kRequestTimeoutMs = 30000;
// Serves twice: as the largest accepted drift between wall and monotonic time from one poll to the
// next, and as the longest delay after a scheduled time at which a wait or TAKE still counts as on
// time.
constexpr qint64 kScheduleToleranceMs = 1000;
// Compared with the gap between two polls, which is normally about 25 ms.
constexpr qint64 kLongSuspensionMs = 2000;
constexpr qsizetype kLogLineLimit = 500;

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Step types that stay dispatched over a pause. Dispatching them again would restart a delay at
// its full length, or make a manual wait pause again at once. Other types are sent again after
// resuming.
bool keepsWaitOverPause(MacroStepType type)
{
    return type == MacroStepType::WaitUntil || type == MacroStepType::Delay
        || type == MacroStepType::ManualWait;
}
} // namespace

// Both pointers may be null; steps that need the missing part then fail when checked or
// dispatched. An empty clock or elapsedMs function falls back to the system clock or to the timer
// started here.
MacroRunner::MacroRunner(PlaylistModel *model, ControllerOperations *operations,
                         Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_model(model),
      m_operations(operations),
      m_clock(std::move(dependencies.clock)),
      m_elapsedMs(std::move(dependencies.elapsedMs))
{
    m_monotonicTimer.start();
    m_pollTimer.setInterval(kPollIntervalMs);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &MacroRunner::poll);
    if (operations)
        connect(operations, &ControllerOperations::operationAboutToExecute, this,
                [this](ControllerOperations::Action action, const QVariantList &, const QString &source) {
                    checkManualIntervention(action, source);
                });
    if (model) {
        connect(model, &PlaylistModel::itemChanged, this, &MacroRunner::checkReferencedItem);
        connect(model, &PlaylistModel::itemRemoved, this,
                [this](qulonglong itemId, int) { checkReferencedItem(itemId); });
        connect(model, &PlaylistModel::itemReplaced, this, &MacroRunner::checkReplacedItem);
        connect(model, &PlaylistModel::itemMediaAvailabilityChanged, this,
                &MacroRunner::checkMediaAvailability);
        connect(model, &PlaylistModel::modelReset, this, &MacroRunner::checkModelReset);
        // Each step is checked against the playlist before dispatch, so a run cannot go on without
        // the model.
        connect(model, &QObject::destroyed, this, &MacroRunner::stop);
    }
}

// A macro that is still active gets its requests cancelled before the members go away.
MacroRunner::~MacroRunner()
{
    stop();
}

QDateTime MacroRunner::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

qint64 MacroRunner::elapsed() const
{
    return m_elapsedMs ? m_elapsedMs() : m_monotonicTimer.elapsed();
}

// Paused counts as active: a paused macro still blocks start and applyItemSettings.
bool MacroRunner::isActive() const
{
    return m_state == Running || m_state == Waiting || m_state == Paused;
}

// False after the last step has completed, when the index equals the step count until the next
// poll ends the run.
bool MacroRunner::hasCurrentStep() const
{
    return m_currentStepIndex >= 0 && m_currentStepIndex < m_macro.steps.size();
}

// A new m_detail under an unchanged state emits nothing here, so callers emit progressChanged
// themselves.
void MacroRunner::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

QString MacroRunner::statusText() const
{
    // Indexed by the state's numeric value, so the order must follow the State enum.
    static const char *const names[] = {"停止 / Stopped", "実行中 / Running", "待機中 / Waiting",
                                        "一時停止 / Paused", "完了 / Completed", "エラー / Error"};
    const QString state = text(names[m_state]);
    return m_detail.isEmpty() ? state : state + QStringLiteral(" \u2014 ") + m_detail;
}

// A delay is frozen while paused, but a WaitUntil keeps running down because its time is fixed on
// the wall clock. A delay that is not yet dispatched has no deadline and reports 0.
qint64 MacroRunner::remainingWaitMs() const
{
    if (!isActive() || !hasCurrentStep())
        return 0;
    const MacroStep &step = m_macro.steps.at(m_currentStepIndex);
    if (step.type == MacroStepType::Delay) {
        if (!m_stepDispatched)
            return 0;
        if (m_state == Paused)
            return m_pausedRemainingMs;
        return qMax<qint64>(0, m_delayDeadlineMs - elapsed());
    }
    if (step.type == MacroStepType::WaitUntil)
        return qMax<qint64>(0, now().msecsTo(step.scheduledAt));
    return 0;
}

// Returns false without touching anything while another macro is active. When preflight finds
// issues, the macro is still stored, the issues become the status detail, one per line, and the
// state turns to Error.
bool MacroRunner::start(const MacroDefinition &macro)
{
    if (isActive())
        return false;
    const QStringList issues = preflight(macro);
    m_macro = macro;
    if (!issues.isEmpty()) {
        m_detail = issues.join(QLatin1Char('\n'));
        setState(Error);
        emit progressChanged();
        return false;
    }
    m_currentStepIndex = 0;
    m_stepDispatched = false;
    m_completeOnResume = false;
    m_detail.clear();
    m_log.clear();
    rebuildReferenceSnapshot();
    // Seeds both clocks, so the first poll does not measure from an earlier run and report a long
    // suspension.
    m_lastWallClock = now();
    m_lastElapsedMs = elapsed();
    setState(Running);
    appendLog(text("開始 / Started"));
    m_pollTimer.start();
    emit progressChanged();
    return true;
}

void MacroRunner::stop()
{
    m_pollTimer.stop();
    // Read before the state changes, since isActive is false afterwards. An inactive runner still
    // goes to Stopped, which clears a Completed or Error state.
    const bool wasActive = isActive();
    setState(Stopped);
    // A runner that does not run holds nothing of the controller's: its end, its failure or its
    // pause gave back what it held. Asking again at the controller's close is refused there.
    if (wasActive)
        cancelRequests();
    m_stepDispatched = false;
    m_completeOnResume = false;
    m_detail.clear();
    if (wasActive)
        appendLog(text("停止 / Stopped"));
    emit progressChanged();
}

void MacroRunner::pause()
{
    interrupt(text("操作による一時停止 / Paused by operator"));
}

// The order of the checks matters: a clock jump pauses the macro before any time is judged with
// the new clock, and a pending request holds back everything after it. One poll dispatches at most
// one step. The m_dispatching test keeps a timer tick out if an operation runs the event loop
// while it is being invoked.
void MacroRunner::poll()
{
    if (!isActive() || m_state == Paused || m_dispatching)
        return;
    const QDateTime wallNow = now();
    const qint64 elapsedNow = elapsed();
    bool clockChanged = false;
    // If the wall clock is set five minutes ahead between polls 25 ms apart, wallStep is 300025,
    // the difference 300000 exceeds the tolerance and the macro pauses. A changed time zone needs
    // its own test, because msecsTo compares instants and does not show it.
    if (m_lastWallClock.isValid()) {
        const qint64 monotonicStep = elapsedNow - m_lastElapsedMs;
        const qint64 wallStep = m_lastWallClock.msecsTo(wallNow);
        // A negative monotonic step wraps to a huge unsigned one and counts as a suspension.
        clockChanged = quint64(monotonicStep) > quint64(kLongSuspensionMs)
            || qAbs(wallStep - monotonicStep) > kScheduleToleranceMs
            || wallNow.timeZone().id() != m_lastWallClock.timeZone().id();
    }
    m_lastWallClock = wallNow;
    m_lastElapsedMs = elapsedNow;
    if (clockChanged) {
        interrupt(text("時計変更または長い中断を検出 / Clock change or long suspension detected"));
        return;
    }
    // The step now belongs to finishRequest; the only thing judged here is how long the answer has
    // taken.
    if (m_pendingRequestId != 0) {
        if (elapsedNow - m_requestStartedMs >= kRequestTimeoutMs)
            fail(text("準備・操作のタイムアウト / Operation timed out"));
        return;
    }
    while (m_currentStepIndex < m_macro.steps.size() && !m_macro.steps.at(m_currentStepIndex).enabled)
        ++m_currentStepIndex;
    // The end is noticed on the poll after the last step. The state changes before the cancel, so
    // an answer that arrives during the cancel is ignored.
    if (m_currentStepIndex >= m_macro.steps.size()) {
        m_pollTimer.stop();
        setState(Completed);
        cancelRequests();
        appendLog(text("マクロ完了 / Macro completed"));
        emit progressChanged();
        return;
    }
    if (!m_stepDispatched) {
        dispatchCurrentStep();
        return;
    }
    const MacroStep &step = m_macro.steps.at(m_currentStepIndex);
    if (step.type == MacroStepType::Delay) {
        if (elapsedNow >= m_delayDeadlineMs)
            completeStep();
    } else if (step.type == MacroStepType::WaitUntil && wallNow >= step.scheduledAt) {
        // A wait due at 12:00:00.000 completes when polled at 12:00:00.020, but fails when first
        // polled at 12:00:01.500, since 1500 ms exceeds the tolerance.
        if (step.scheduledAt.msecsTo(wallNow) <= kScheduleToleranceMs)
            completeStep();
        else
            fail(text("指定時刻に間に合いませんでした / Scheduled time missed"));
    }
    // Sent on every waiting poll, so a display of the remaining time can count down.
    emit progressChanged();
}

// Repeats the full target check because the playlist can have changed since preflight. The step is
// taken as a copy, so it stays intact if the invoked operation calls back into the runner.
void MacroRunner::dispatchCurrentStep()
{
    const MacroStep step = m_macro.steps.at(m_currentStepIndex);
    QString error;
    if (!resolveTarget(step, &error, true)) {
        fail(error);
        return;
    }
    if (step.type == MacroStepType::Take) {
        const QDateTime due = scheduledTakeTime(m_macro.steps, m_currentStepIndex);
        const QDateTime wallNow = now();
        // The window runs from the due time to 1000 ms after it. For 20:00:00.000, a TAKE at
        // 20:00:00.900 goes out, while 19:59:59.900 and 20:00:01.100 both fail.
        if (due.isValid() && (wallNow < due || due.msecsTo(wallNow) > kScheduleToleranceMs)) {
            fail(text("時刻送出の期限外です / Outside scheduled TAKE time"));
            return;
        }
    }
    // Set before the switch because the branches build on it: completeStep clears it, and
    // interrupt leaves it set for a manual wait.
    m_stepDispatched = true;
    const QString scheduled = step.scheduledAt.isValid()
        ? QStringLiteral(" scheduled=") + step.scheduledAt.toString(Qt::ISODateWithMs)
        : QString();
    appendLog(text("実行 / Dispatch") + scheduled);
    switch (step.type) {
    case MacroStepType::Delay:
        m_delayDeadlineMs = elapsed() + step.durationMs;
        setState(Waiting);
        return;
    case MacroStepType::WaitUntil:
        setState(Waiting);
        return;
    case MacroStepType::ManualWait:
        // Must be set before the pause: resume reads it to complete this step instead of waiting
        // on it again.
        m_completeOnResume = true;
        interrupt(text("再開ボタンで次へ / Press Resume to continue"));
        return;
    case MacroStepType::Note:
        completeStep();
        return;
    default:
        break;
    }
    if (!m_operations) {
        fail(text("操作入口がありません / Operations unavailable"));
        return;
    }
    // The previous values are restored instead of plain false, so a nested dispatch does not lift
    // the outer guard. While m_dispatching is set, poll and selectionChanged return at once.
    const bool wasDispatching = std::exchange(m_dispatching, true);
    const bool wasSuppressing = std::exchange(m_suppressModelWatch, true);
    dispatchOperation(step);
    m_dispatching = wasDispatching;
    m_suppressModelWatch = wasSuppressing;
}

// Cue, Take and Transport are requests that stay open until finishRequest gets their id. The other
// types finish within the invocation and complete or fail right here.
void MacroRunner::dispatchOperation(const MacroStep &step)
{
    const qulonglong itemId = step.itemId;
    if (step.type == MacroStepType::Cue || step.type == MacroStepType::Take
        || step.type == MacroStepType::Transport) {
        // Id, start time and Waiting state are all set before invoking, because the answer may
        // arrive inside the call. Setting Waiting afterwards would overwrite the Running state
        // that completeStep had just set.
        m_pendingRequestId = ++m_requestCounter;
        m_requestStartedMs = elapsed();
        appendLog(text("再生要求 / Playout request"));
        setState(Waiting);
        const qulonglong requestId = m_pendingRequestId;
        ControllerOperations::Result result;
        if (step.type == MacroStepType::Cue)
            result = invokeAs(kOperationSource, ControllerOperations::MacroCue,
                              {QVariant::fromValue(requestId), QVariant::fromValue(itemId)});
        else if (step.type == MacroStepType::Take)
            result = invokeAs(kOperationSource, ControllerOperations::MacroTake,
                              {QVariant::fromValue(requestId), QVariant::fromValue(itemId),
                               QVariant::fromValue(step.requireReady), QVariant::fromValue(step.crossfade),
                               QVariant::fromValue(qint64(step.crossfadeDurationMs))});
        else
            result = invokeAs(kOperationSource, ControllerOperations::MacroTransport,
                              {QVariant::fromValue(requestId), QVariant::fromValue(step.operation)});
        // The answer may have come inside the invocation; only a still running step is judged here.
        if (result.status != ControllerOperations::Invoked && isActive() && m_state != Paused)
            fail(text("再生操作が拒否されました / Playout request rejected"));
        return;
    }
    ControllerOperations::Result result;
    if (step.type == MacroStepType::ItemSettings)
        result = invokeAs(kOperationSource, ControllerOperations::MacroItemSettings,
                          {QVariant::fromValue(itemId), QVariant::fromValue(step.settingsPatch)});
    else
        result = invokeAs(kOperationSource, ControllerOperations::MacroRuntimeSetting,
                          {QVariant::fromValue(step.operation), QVariant::fromValue(step.value)});
    // The invocation itself may have stopped or paused the macro. The step must not complete then;
    // after a pause it is dispatched again on resume.
    if (!isActive() || m_state == Paused)
        return;
    if (result.status != ControllerOperations::Invoked) {
        fail(text("設定・操作が拒否されました / Setting or operation rejected"));
        return;
    }
    // The macro's own change becomes the new reference.
    if (step.type == MacroStepType::ItemSettings)
        rebuildReferenceSnapshot();
    completeStep();
}

// The scope object has to live until invoke returns, so that the operation runs under the given
// source. Callers make sure that m_operations is not null.
ControllerOperations::Result MacroRunner::invokeAs(const char *source, ControllerOperations::Action action,
                                                   const QVariantList &arguments)
{
    OperationSourceScope scope(source);
    return m_operations->invoke(action, arguments);
}

// Logs first, while the index and request id still belong to the finished step. The next step is
// dispatched by a later poll, not from here.
void MacroRunner::completeStep()
{
    appendLog(text("ステップ完了 / Step completed"));
    m_pendingRequestId = 0;
    m_stepDispatched = false;
    ++m_currentStepIndex;
    m_detail.clear();
    setState(Running);
    emit progressChanged();
}

// Callers leave the running states first, and the pending id is cleared before the controller is
// told. If request 4 was pending, the counter moves to 5 and the next request gets 6.
void MacroRunner::cancelRequests()
{
    m_pendingRequestId = 0;
    // A late answer to a cancelled request can never match a later one.
    ++m_requestCounter;
    if (m_operations)
        invokeAs(kOperationSource, ControllerOperations::CancelMacroRequests, {});
}

// Ignores answers that are late, repeated or meant for another request, so only the one open
// request can move the macro on.
void MacroRunner::finishRequest(qulonglong requestId, bool success, const QString &detail)
{
    if (!isActive() || m_state == Paused || m_pendingRequestId == 0 || requestId != m_pendingRequestId)
        return;
    if (success)
        completeStep();
    else
        fail(detail);
}

// Pauses for the operator, a clock jump, a manual wait or a selection change. Does nothing if
// already paused, so the first reason and the saved remaining time are kept.
void MacroRunner::interrupt(const QString &reason)
{
    if (!isActive() || m_state == Paused)
        return;
    m_resumeState = m_state;
    // Has to be read before the state becomes Paused, since from then on remainingWaitMs returns
    // this stored value for a delay.
    m_pausedRemainingMs = remainingWaitMs();
    const bool requestWasPending = m_pendingRequestId != 0;
    m_detail = reason;
    setState(Paused);
    m_pollTimer.stop();
    cancelRequests();
    const bool keepsWait = hasCurrentStep() && keepsWaitOverPause(m_macro.steps.at(m_currentStepIndex).type);
    // A cancelled request or an unfinished operation is dispatched afresh after resuming; a wait
    // already under way continues.
    if (requestWasPending || !keepsWait)
        m_stepDispatched = false;
    appendLog(reason);
    emit progressChanged();
}

// Checks again what may have gone stale during the pause: the times of all enabled WaitUntil steps
// from the current one on, and the current step's target. A failed check ends the macro in Error
// instead of leaving it paused.
void MacroRunner::resume()
{
    if (m_state != Paused)
        return;
    const QDateTime wallNow = now();
    for (qsizetype i = qMax(0, m_currentStepIndex); i < m_macro.steps.size(); ++i) {
        const MacroStep &step = m_macro.steps.at(i);
        if (step.enabled && step.type == MacroStepType::WaitUntil && step.scheduledAt < wallNow) {
            fail(text("予約時刻を過ぎました。日時を設定し直してください / Reschedule expired cue"));
            return;
        }
    }
    if (hasCurrentStep()) {
        QString error;
        if (!resolveTarget(m_macro.steps.at(m_currentStepIndex), &error, true)) {
            fail(error);
            return;
        }
    }
    rebuildReferenceSnapshot();
    m_detail.clear();
    // Fresh readings keep the next poll from taking the pause itself for a long suspension.
    m_lastWallClock = now();
    m_lastElapsedMs = elapsed();
    // A 10000 ms delay paused after 4000 ms has 6000 ms left; resumed at elapsed 50000, it ends at
    // 56000.
    m_delayDeadlineMs = m_lastElapsedMs + m_pausedRemainingMs;
    setState(m_resumeState == Waiting ? Waiting : Running);
    if (m_completeOnResume) {
        m_completeOnResume = false;
        completeStep();
    }
    appendLog(text("再開 / Resumed"));
    m_pollTimer.start();
    emit progressChanged();
}

// The reason is stored before the state changes, so listeners to stateChanged already see it in
// statusText. The step index stays on the failed step, and the log line names it.
void MacroRunner::fail(const QString &reason)
{
    m_pollTimer.stop();
    m_detail = reason;
    setState(Error);
    cancelRequests();
    appendLog(text("失敗 / Failed: ") + reason);
    emit progressChanged();
}

// A selection change during the runner's own invocation, or while a TAKE awaits its answer, leaves
// the macro running. Otherwise the macro pauses and its requests are cancelled.
void MacroRunner::selectionChanged()
{
    if (m_dispatching || !isActive())
        return;
    if (m_pendingRequestId != 0 && hasCurrentStep()
        && m_macro.steps.at(m_currentStepIndex).type == MacroStepType::Take)
        return;
    interrupt(text("選択に伴うスタンバイを優先して一時停止 / Paused to prepare the selected item"));
}

// Applies a patch outside a run by building a one-off settings step, so it passes the same checks
// as a macro step. It is sent under the editor's source name instead of the macro's.
bool MacroRunner::applyItemSettings(qulonglong itemId, const QJsonObject &patch, QString *error)
{
    if (isActive() || !m_model || !m_operations) {
        if (error)
            *error = text("マクロを停止してから適用してください / Stop macro before editing");
        return false;
    }
    MacroStep step;
    step.type = MacroStepType::ItemSettings;
    step.itemId = itemId;
    step.documentId = m_model->documentId();
    step.settingsPatch = patch;
    if (!resolveTarget(step, error, true))
        return false;
    const auto result = invokeAs(kEditorOperationSource, ControllerOperations::MacroItemSettings,
                                 {QVariant::fromValue(itemId), QVariant::fromValue(patch)});
    if (result.status == ControllerOperations::Invoked)
        return true;
    if (error)
        *error = text("項目設定が拒否されました / Item settings rejected");
    return false;
}

// Without a current step, a default step supplies the item id. The completion line of a three-step
// macro therefore reads #4, as the index has already moved past the end.
void MacroRunner::appendLog(const QString &message)
{
    const MacroStep step = hasCurrentStep() ? m_macro.steps.at(m_currentStepIndex) : MacroStep();
    // The multi-argument form of arg fills all places in one pass, so a macro name that contains
    // something like "%2" is printed as it stands.
    const QString line = QStringLiteral("%1 [%2] #%3 item=%4 request=%5 %6")
                             .arg(now().toString(Qt::ISODateWithMs), m_macro.name,
                                  QString::number(m_currentStepIndex + 1), QString::number(step.itemId),
                                  QString::number(m_pendingRequestId), message);
    qInfo().noquote() << QStringLiteral("MACRO %1 %2 %3").arg(m_macro.id, step.id, line);
    m_log.append(line);
    while (m_log.size() > kLogLineLimit)
        m_log.removeFirst();
    emit logAdded(line);
}

} // namespace kelmar
