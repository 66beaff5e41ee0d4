/*
 * Runs controller actions through handlers looked up by number and logs requests with their
 * outcomes. invoke records the request, tests thread, availability, arguments and guard, announces
 * the action by a signal, tests again and then calls the handler. Successful seeks and volume
 * changes are merged in the info log: a new call replaces the pending record and restarts a timer,
 * and the last one is written when the calls pause or the object is destroyed. Handlers, context
 * and merge state are used on the object's own thread; request ids are shared by all instances.
 */
#include "operations/controlleroperations.h"

#include "operations/operationlog.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTimer>

#include <atomic>

namespace kelmar {

// Each thread has its own value, starting as "UI". The pointer itself goes into the request
// record, which may wait for a merged line, so it must point to text that lives on, such as a
// literal.
thread_local const char* currentOperationSource = "UI";

namespace {
std::atomic<quint64> s_requestCounter{0};
constexpr int kMergeIntervalMs = 250;
constexpr char kContinuousSuffix[] = " (last value in continuous operation)";
constexpr char kShutdownSuffix[] = " (last continuous value at shutdown)";
} // namespace

ControllerOperations::ControllerOperations(QObject* parent) : QObject(parent) {}

ControllerOperations::~ControllerOperations()
{
    for (auto it = m_mergeTimers.cbegin(); it != m_mergeTimers.cend(); ++it) {
        // A running timer means its record has not been written yet. Flushed records stay in the
        // map, so without this test they would be logged a second time.
        if (it.value()->isActive()) {
            it.value()->stop();
            flushMerged(it.key(), kShutdownSuffix);
        }
    }
    m_mergeTimers.clear();
}

bool ControllerOperations::isMergedAction(int action)
{
    switch (action) {
    case ProgramSeek:
    case EditSeek:
    case SetEditVolume:
    case SetItemVolume:
    case SetMasterVolume:
    case SetBgmVolume:
        return true;
    default:
        return false;
    }
}

QString ControllerOperations::actionName(int action)
{
    // Count is ruled out here because it could otherwise be looked up as if it were an action.
    if (action < 0 || action >= Count)
        return QStringLiteral("Unknown");
    const char* key = QMetaEnum::fromType<Action>().valueToKey(action);
    return key ? QString::fromLatin1(key) : QStringLiteral("Unknown");
}

QString ControllerOperations::statusName(Status status)
{
    const char* key = QMetaEnum::fromType<Status>().valueToKey(status);
    return key ? QString::fromLatin1(key) : QString::number(int(status));
}

bool ControllerOperations::canBind(int action, QObject* owner) const
{
    // The owner is tested for null before its thread is read, and the binding call, the owner and
    // this object must all share one thread.
    return QThread::currentThread() == thread() && owner && owner->thread() == thread() && action >= 0
        && action < Count;
}

void ControllerOperations::setContextProvider(std::function<QString()> provider)
{
    m_contextProvider = std::move(provider);
}

void ControllerOperations::disable()
{
    m_enabled = false;
}

ControllerOperations::Result ControllerOperations::check(int action, const QVariantList& arguments) const
{
    if (QThread::currentThread() != thread())
        return {WrongThread};
    if (!m_enabled)
        return {Unavailable};
    // The action indexes the tables directly, so it must be in range and bound; invoke tests for
    // both beforehand. The guard runs after the arguments have passed and can rely on them; having
    // no guard means permission.
    const Result checked = m_argumentChecks[action](arguments);
    if (checked.status != Invoked || !m_guards[action])
        return checked;
    return m_guards[action](arguments);
}

ControllerOperations::Result ControllerOperations::invoke(Action action, const QVariantList& arguments)
{
    RequestRecord request;
    // Adding one makes the first id 1. Relaxed ordering is enough, as the ids need to be unique
    // but order no other data.
    request.id = s_requestCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    request.action = action;
    request.requestedAtMs = QDateTime::currentMSecsSinceEpoch();
    request.source = currentOperationSource;
    request.arguments = arguments;

    // A call from another thread is logged and refused, not queued. It touches neither the context
    // provider nor the merge maps, which have no lock.
    const bool onOwnThread = QThread::currentThread() == thread();
    const bool merged = onOwnThread && isMergedAction(action);
    if (onOwnThread && m_contextProvider)
        request.context = m_contextProvider();

    // A merged request line goes out at debug level; it is only formatted when debug records are wanted.
    if (!merged)
        qInfo().noquote() << requestLine(request);
    else if (kelmar::operationDebugRecordsEnabled())
        qDebug().noquote() << requestLine(request);

    QElapsedTimer elapsed;
    elapsed.start();

    Result result;
    if (!onOwnThread) {
        result = {WrongThread};
    } else if (!m_enabled || action < 0 || action >= Count || !m_handlers[action]) {
        result = {Unavailable};
    } else {
        result = check(action, arguments);
        if (result.status == Invoked) {
            emit operationAboutToExecute(action, arguments,
                                         QString::fromUtf8(request.source ? request.source : ""));
            // Receivers of the signal may have changed the state the first check saw. If one calls
            // disable(), this second check gives Unavailable and the handler is not run.
            result = check(action, arguments);
            if (result.status == Invoked) {
                // A copy is called, so replacing the table entry during the call does not destroy
                // the handler that is running.
                const Slot handler = m_handlers[action];
                result = handler(arguments);
            }
        }
    }

    const qint64 elapsedMs = elapsed.elapsed();
    if (!merged) {
        if (result.status != Invoked)
            qWarning().noquote() << resultLine(request.id, result, elapsedMs);
        else
            qInfo().noquote() << resultLine(request.id, result, elapsedMs);
    } else if (result.status != Invoked) {
        // A merged request has reached the debug log at most, so its line is repeated at info
        // level to give the warning its arguments. An earlier pending success is left alone and
        // may be logged later, with a lower id.
        qInfo().noquote() << requestLine(request);
        qWarning().noquote() << resultLine(request.id, result, elapsedMs);
    } else {
        if (kelmar::operationDebugRecordsEnabled())
            qDebug().noquote() << resultLine(request.id, result, elapsedMs);
        startMerge(std::move(request), result, elapsedMs);
    }
    return result;
}

void ControllerOperations::startMerge(RequestRecord request, Result result, qint64 elapsedMs)
{
    const int action = request.action;
    // A reference into the map: a new action starts with null, and the timer assigned below is
    // stored for later calls.
    QTimer*& timer = m_mergeTimers[action];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, action] { flushMerged(action, kContinuousSuffix); });
    }
    // Replaces the action's earlier record, so just the last value of a run gets to the info log.
    m_pendingMerges.insert(action, PendingMerge{std::move(request), result, elapsedMs});
    // Starting a running timer begins its interval anew: calls at 0, 100 and 200 ms give one flush
    // at about 450 ms. Calls less than 250 ms apart hold the flush back until they stop.
    timer->start(kMergeIntervalMs);
}

void ControllerOperations::flushMerged(int action, const char* suffix)
{
    const auto it = m_pendingMerges.constFind(action);
    if (it == m_pendingMerges.cend())
        return;
    qInfo().noquote() << requestLine(it->request) + QLatin1String(suffix);
    qInfo().noquote() << resultLine(it->request.id, it->result, it->elapsedMs);
}

QString ControllerOperations::requestLine(const RequestRecord& request)
{
    const QString requestedAt =
        QDateTime::fromMSecsSinceEpoch(request.requestedAtMs, Qt::UTC).toString(Qt::ISODateWithMs);
    QString text;
    {
        // The block ends the stream's life before `text` is returned, so everything written has
        // reached the string.
        QDebug line(&text);
        line.nospace().noquote() << "OP request id=" << request.id << " action=" << actionName(request.action)
                                 << " requestedAt=";
        // Quoting stays on until switched off, hence the switch back on the next line; the time
        // and the context are quoted because they are set apart as single values.
        line.quote() << requestedAt;
        line.noquote() << " source=" << (request.source ? request.source : "") << " args=" << request.arguments
                       << " context=";
        line.quote() << request.context;
    }
    return text;
}

QString ControllerOperations::resultLine(quint64 id, Result result, qint64 elapsedMs)
{
    // All three values go in with one arg call, so a percent sign in one of them is not taken for
    // a placeholder.
    return QStringLiteral("OP result id=%1 status=%2 elapsedMs=%3")
        .arg(QString::number(id), statusName(result.status), QString::number(elapsedMs));
}

} // namespace kelmar
