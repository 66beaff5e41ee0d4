/*
 * Raises threads in falling steps: real time set directly, real time through rtkit, a raised nice
 * level set directly, the same through rtkit, and finally no change. Each refused step may add its
 * reason to a text that ends up in the log line for the level reached. The functions taking an
 * atomic id build on this for pool threads: the id records which thread is raised, and exchanging
 * it for 0 hands over the duty to put that thread back.
 */
#include "rt/threadpriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar::platform {

namespace {

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kPath[] = "/org/freedesktop/RealtimeKit1";
constexpr int kCallTimeoutMs = 500;

// Once set it stays set, so later threads don't each wait for the timeout of a service that gave
// no answer.
std::atomic<bool> g_realtimeKitGone{false};
std::atomic<bool> g_loggedRealTime{false};
std::atomic<bool> g_loggedRaised{false};
std::atomic<bool> g_loggedNormal{false};

void logOnce(std::atomic<bool>& flag, const QString& text)
{
    // exchange returns the old value, so of several threads arriving together exactly one logs.
    if (!flag.exchange(true))
        qInfo().noquote() << text;
}

pid_t threadId() { return pid_t(syscall(SYS_gettid)); }

// Through the kernel, not pthread_setschedparam: the C library remembers a policy set its way and
// gives it explicitly to every thread the raised one creates later, even once it is put back, so a
// pool thread handed on would spawn real-time threads for unrelated work.
bool setRoundRobin(pid_t thread, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

bool isRoundRobin(pid_t thread)
{
    const int policy = sched_getscheduler(thread);
    // The kernel reports the reset-on-fork flag as part of the policy, so it is masked off before
    // comparing.
    return policy != -1 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR;
}

// Direct real time: within RLIMIT_RTPRIO, or any priority with CAP_SYS_NICE.
bool directRealTime(pid_t thread, int wanted, QString* why)
{
    rlimit limit{};
    int priority = wanted;
    // With 10 wanted and a limit of 5, priority 5 is tried first and then 10, which needs the
    // capability. A limit of 0 skips the first try, since round robin starts at priority 1.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t(wanted))
        priority = int(limit.rlim_cur);
    if (priority >= 1 && setRoundRobin(thread, priority))
        return true;
    // Without the limit only a capability lets it through.
    if (priority != wanted && setRoundRobin(thread, wanted))
        return true;
    *why = QStringLiteral("RLIMIT_RTPRIO is %1").arg(limit.rlim_cur == RLIM_INFINITY ? QStringLiteral("unlimited")
                                                                                       : QString::number(limit.rlim_cur));
    return false;
}

bool directNice(pid_t thread, int wanted)
{
    // Lower numbers mean higher priority, so reading back -12 also satisfies a wish for -10.
    return setpriority(PRIO_PROCESS, id_t(thread), wanted) == 0 && getpriority(PRIO_PROCESS, id_t(thread)) <= wanted;
}

QDBusMessage callKit(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message, QDBus::Block, kCallTimeoutMs);
}

// Gives no value when the call fails or times out, when the reply is empty, or when its content is
// no number. Get wraps the property in a D-Bus variant, hence the double unwrapping.
std::optional<qlonglong> kitProperty(const char* name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({QLatin1String(kService), QLatin1String(name)});
    const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = reply.arguments().constFirst().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

bool kitReachable(QString* why)
{
    if (g_realtimeKitGone.load())
        return false;
    if (!QDBusConnection::systemBus().isConnected()) {
        g_realtimeKitGone.store(true);
        *why += QStringLiteral("; no system bus for rtkit");
        return false;
    }
    return true;
}

// rtkit hands out real time only to a process whose RLIMIT_RTTIME is within its own bound: a thread
// that spins without blocking is stopped rather than the machine.
bool boundRealTimeSlice()
{
    static std::mutex mutex;
    // Threads raised at the same time take turns here, so reading the process-wide limit and
    // changing it stay one step.
    std::lock_guard lock(mutex);
    const std::optional<qlonglong> most = kitProperty("RTTimeUSecMax");
    if (!most || *most <= 0)
        return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    // A hard limit within the bound also keeps the soft limit within it, so nothing is changed.
    // Otherwise both are lowered: with an unlimited hard limit and a bound of 200000, both become
    // 200000 microseconds. This holds for the whole process, and an unprivileged process cannot
    // raise the hard limit again.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= rlim_t(*most))
        return true;
    limit.rlim_cur = limit.rlim_max = rlim_t(*most);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool kitRealTime(pid_t thread, int wanted, QString* why)
{
    if (!kitReachable(why))
        return false;
    // This first property doubles as the test whether rtkit is there at all; no answer rules it
    // out for the rest of the run, for nice levels too.
    const std::optional<qlonglong> most = kitProperty("MaxRealtimePriority");
    if (!most) {
        g_realtimeKitGone.store(true);
        *why += QStringLiteral("; rtkit does not answer");
        return false;
    }
    if (!boundRealTimeSlice()) {
        *why += QStringLiteral("; RLIMIT_RTTIME could not be bounded for rtkit");
        return false;
    }
    // With a maximum of 20, a wish for 10 stays 10 and a wish for 50 becomes 20; a maximum of 0
    // still asks for 1 and leaves the refusal to rtkit.
    const int priority = int(std::clamp<qlonglong>(wanted, 1, std::max<qlonglong>(*most, 1)));
    // The explicit types fix the D-Bus signature, an unsigned 64-bit thread id and an unsigned
    // 32-bit priority; a plain int would be sent as a different type.
    const QDBusMessage reply = callKit(QStringLiteral("MakeThreadRealtime"),
                                       {QVariant::fromValue(qulonglong(thread)), QVariant::fromValue(uint(priority))});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *why += QStringLiteral("; rtkit refused real time: %1").arg(reply.errorMessage());
    return false;
}

bool kitNice(pid_t thread, int wanted, QString* why)
{
    if (!kitReachable(why))
        return false;
    const std::optional<qlonglong> least = kitProperty("MinNiceLevel");
    // The larger number is the weaker level: with a minimum of -15, a wish for -20 becomes -15
    // while -10 stays. Without the property the wish goes out unchanged. The level travels as a
    // signed integer, unlike the real-time priority.
    const int level = int(least ? std::max<qlonglong>(wanted, *least) : wanted);
    const QDBusMessage reply = callKit(QStringLiteral("MakeThreadHighPriority"),
                                       {QVariant::fromValue(qulonglong(thread)), QVariant::fromValue(level)});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *why += QStringLiteral("; rtkit refused a raised priority: %1").arg(reply.errorMessage());
    return false;
}

} // namespace

namespace {

ThreadPriority raise(pid_t thread, const char* role, const ThreadPriorityRequest& request)
{
    const QString who = QString::fromUtf8(role ? role : "");
    QString why = QString::fromLatin1(request.realtimePriority > 0 ? "not asked directly" : "real time not asked for");
    // Short-circuiting sets the order, so rtkit is asked only after the direct way failed or was
    // switched off. Its agreement is checked against the thread's actual policy; if that is not
    // round robin, the nice level is tried next.
    const bool realTime = request.realtimePriority > 0
                          && ((request.direct && directRealTime(thread, request.realtimePriority, &why))
                              || (request.realtimeKit && kitRealTime(thread, request.realtimePriority, &why)
                                  && isRoundRobin(thread)));
    if (realTime) {
        logOnce(g_loggedRealTime, QStringLiteral("Time-keeping threads run at real-time priority (first: %1)").arg(who));
        return ThreadPriority::RealTime;
    }
    if ((request.direct && directNice(thread, request.niceLevel))
        || (request.realtimeKit && kitNice(thread, request.niceLevel, &why))) {
        logOnce(g_loggedRaised,
                QStringLiteral("Time-keeping threads run at a raised priority, not real time (first: %1; %2)")
                    .arg(who, why));
        return ThreadPriority::Raised;
    }
    logOnce(g_loggedNormal,
            QStringLiteral("Time-keeping threads run at normal priority (first: %1; %2). See the README on granting "
                           "real-time priority.")
                .arg(who, why));
    return ThreadPriority::Normal;
}

} // namespace

ThreadPriority raiseCurrentThreadPriority(const char* role, const ThreadPriorityRequest& request)
{
    return raise(threadId(), role, request);
}

ThreadPriority raiseThreadPriority(long threadId, const char* role, const ThreadPriorityRequest& request)
{
    // The kernel takes thread id 0 as the caller, so without this check a missing id would raise
    // the wrong thread.
    return threadId > 0 ? raise(pid_t(threadId), role, request) : ThreadPriority::Normal;
}

long currentThreadId()
{
    return long(threadId());
}

void restoreThreadPriority(long thread)
{
    // 0 also arrives from restoreRaisedThread when no thread is raised, and the kernel would take
    // it as the calling thread.
    if (thread <= 0)
        return;
    const auto tid = pid_t(thread);
    sched_param param{};
    param.sched_priority = 0;
    // The reset-on-fork flag is part of the value returned, so a thread raised by setRoundRobin
    // differs from SCHED_OTHER here. A thread that was only given a nice level skips this step.
    if (sched_getscheduler(tid) != SCHED_OTHER)
        sched_setscheduler(tid, SCHED_OTHER, &param);
    // -1 is both a valid nice level and the error result, so only a cleared errno tells them
    // apart.
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, id_t(getpid()));
    // Only a thread above the process's level is changed: at process level 0, a thread at -10 goes
    // to 0 and one at 5 keeps its 5.
    if (errno == 0 && getpriority(PRIO_PROCESS, id_t(tid)) < processNice)
        setpriority(PRIO_PROCESS, id_t(tid), processNice);
}

void raiseCurrentThreadOnce(std::atomic<long>& raised, const char* role, const ThreadPriorityRequest& request)
{
    // Called for every frame or block: a system call there costs more than the check.
    thread_local const long self = currentThreadId();
    if (raised.load(std::memory_order_relaxed) == self)
        return;
    // The earlier thread is put back before its id is overwritten, as nothing else remembers it.
    // If a pool moves the work from thread 812 to 815, 812 is restored first and 815 then raised
    // and stored. The id is stored whatever the outcome, so a refused raise is not repeated for
    // each frame.
    restoreRaisedThread(raised);
    raiseCurrentThreadPriority(role, request);
    raised.store(self);
}

void restoreRaisedThread(std::atomic<long>& raised)
{
    // The exchange lets only one of several callers receive the id; the others get 0, which
    // restoreThreadPriority ignores.
    restoreThreadPriority(raised.exchange(0));
}

} // namespace kelmar::platform
