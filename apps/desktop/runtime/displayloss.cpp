#include "runtime/displayloss.h"

#include "runtime/logger.h"
#include "runtime/profilelock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace kelmar {

namespace {

using namespace std::chrono_literals;

// How long another thread waits for the main thread to end the run before it does.
constexpr auto kMainThreadWait = 3s;

std::mutex& workMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::function<void()>& displayLossWork()
{
    // Never destroyed: read by the last thread that runs.
    static auto* work = new std::function<void()>;
    return *work;
}

std::atomic<bool> g_ending{false};
QtMessageHandler g_previousHandler = nullptr;

bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

[[noreturn]] void endNow(const QString& message, bool withWork)
{
    logRecordSynchronously(QStringLiteral("WARN"), QStringLiteral("SHUTDOWN"),
                           QStringLiteral("display lost: %1").arg(message));
    if (withWork) {
        std::function<void()> work;
        {
            std::lock_guard lock(workMutex());
            work = displayLossWork();
        }
        if (work)
            work();
    }
    logLastRecordSynchronously(QStringLiteral("INFO"), QStringLiteral("SYSTEM"),
                               QStringLiteral("Shutdown complete: the display is gone"));
    ::_exit(kExitCodeDisplayLost);
}

void displayLossMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    endRunIfDisplayLost(message);
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
        return;
    }
    // Qt's own output, as it writes it without a handler.
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

bool isDisplayLossMessage(const QString& message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"))
           || message.startsWith(QLatin1String("The Wayland connection broke"));
}

void setDisplayLossWork(std::function<void()> work)
{
    std::lock_guard lock(workMutex());
    displayLossWork() = std::move(work);
}

void endRunIfDisplayLost(const QString& message)
{
    if (!isDisplayLossMessage(message))
        return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    if (onMainThread()) {
        if (!g_ending.exchange(true))
            endNow(message, true);
    } else {
        // The show belongs to the main thread: it ends the run, unless it never gets there.
        QMetaObject::invokeMethod(application, [message] { endRunIfDisplayLost(message); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(kMainThreadWait);
        if (!g_ending.exchange(true))
            endNow(message, false);
    }
    // Another thread is ending the process: this one waits for it, never returning to exit().
    for (;;)
        std::this_thread::sleep_for(1s);
}

void surviveWritesToGoneConnections()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

void installDisplayLossMessageHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_previousHandler = qInstallMessageHandler(displayLossMessageHandler);
}

} // namespace kelmar
