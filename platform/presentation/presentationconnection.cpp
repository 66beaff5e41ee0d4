/*
 * Connects callers to a presentation application, keeps count of the connections and ends the
 * application after the last one. Connecting attaches to a running application or starts one
 * through the backend, then finds its process and raises the count. Releasing lowers the count and
 * asks the application to quit only if no connection is left, this program owns the process, and
 * no presentation or show is open. The count and the owned process id are shared by all
 * connections under one recursive mutex. A lost connection is forgotten without a quit and can
 * then be made again.
 */
#include "presentation/presentationconnection.h"

#include "presentation/officebackend.h"

#include <QtDebug>

#include <mutex>

namespace kelmar::platform {

namespace {

// Recursive because connecting holds it while it calls the process search and the claim, which
// lock it again; a plain mutex would deadlock there.
std::recursive_mutex& connectionMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Held for the whole life of a PowerPointAutomationLock. It is not recursive, so a thread must not
// create a second lock object while it holds one.
std::mutex& automationMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Goes up and down together with a connection's counted flag, so that a connection is not taken
// off twice. An owned process id of 0 means that none is owned.
std::uint32_t activeCount = 0;
std::uint32_t ownedProcessId = 0;

std::mutex& backendMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PresentationBackend>& backendSlot()
{
    static std::shared_ptr<PresentationBackend> backend;
    return backend;
}

// Twenty passes with a pause between them make 19 pauses of 50 ms, so a search that finds nothing
// sleeps for about 950 ms.
constexpr int kProcessSearchPasses = 20;
constexpr int kProcessSearchPauseMs = 50;
constexpr int kIdleWaitMs = 5000;
constexpr int kIdlePollMs = 50;
constexpr int kQuitAttempts = 3;
constexpr int kQuitPauseMs = 100;
constexpr int kExitWaitMs = 10000;

} // namespace

void setPresentationBackend(std::shared_ptr<PresentationBackend> backend)
{
    std::lock_guard lock(backendMutex());
    backendSlot() = std::move(backend);
}

// The office backend is made on first use unless another was set before. Setting a null backend
// brings the office backend back on the next call.
std::shared_ptr<PresentationBackend> presentationBackend()
{
    std::lock_guard lock(backendMutex());
    if (!backendSlot())
        backendSlot() = officePresentationBackend();
    return backendSlot();
}

PowerPointConnection::~PowerPointConnection()
{
    releasePowerPointApplication(*this);
}

std::set<std::uint32_t> powerPointProcessIds()
{
    return presentationBackend()->processIds();
}

bool isPowerPointAvailable()
{
    return presentationBackend()->isAvailable();
}

std::uint32_t activePowerPointConnectionCount()
{
    std::lock_guard lock(connectionMutex());
    return activeCount;
}

std::uint32_t ownedPowerPointProcessId()
{
    std::lock_guard lock(connectionMutex());
    return ownedProcessId;
}

bool connectPowerPointApplication(PowerPointConnection& c, QString* error)
{
    try {
        // A connection that still answers is kept as it is and not counted again. Only a lost one
        // goes on to reconnect; any other failure ends the attempt with false.
        if (c.application) {
            try {
                withBusyRetry([&] { return getDispatchProperty(c.application, QStringLiteral("Name")); });
                return true;
            } catch (const ComFailure& failure) {
                if (!isComConnectionLost(failure.hr))
                    throw;
                qWarning().noquote() << "PowerPoint connection lost; reconnecting during preparation:" << failure.message;
                // Takes the dead connection off the count, so that the increment further down does
                // not count it twice.
                forgetPowerPointApplication(c);
            }
        }
        if (!c.apartment)
            c.apartment = std::make_unique<ComApartment>();
        const std::shared_ptr<PresentationBackend> backend = presentationBackend();
        if (!backend->isAvailable())
            throw ComFailure(hr::classString, QStringLiteral("Microsoft PowerPoint is not installed or registered"));
        // Held until the attempt ends, so two threads cannot both find no application and each
        // start one. The snapshot must come before the start, or the new process could not be told
        // from the older ones.
        std::lock_guard lock(connectionMutex());
        const std::set<std::uint32_t> snapshot = powerPointProcessIds();
        c.preexistingProcessIds = snapshot;
        // An id whose process has gone is dropped, as it would otherwise keep a newly started
        // process from being recorded as owned.
        if (ownedProcessId != 0 && !snapshot.count(ownedProcessId))
            ownedProcessId = 0;
        bool created = false;
        AutomationPtr application = backend->activeApplication();
        if (!application) {
            QString startError;
            const HResult code = backend->startApplication(&application, &startError);
            if (code < 0 || !application) {
                QString operation = QStringLiteral("Could not start Microsoft PowerPoint");
                if (!startError.isEmpty())
                    operation += QStringLiteral(": ") + startError;
                throw ComFailure(code < 0 ? code : hr::fail, operation);
            }
            created = true;
        }
        c.application = application;
        bool visible = true;
        try {
            visible = toBool(getDispatchProperty(c.application, QStringLiteral("Visible")));
        } catch (const std::exception&) {
        }
        c.processId = findPowerPointProcessId(c.application, snapshot, created);
        // Only an office this program started is ever owned (a hidden office of another client is not).
        c.ownsProcess = created;
        Q_UNUSED(visible);
        claimOwnedPowerPointProcess(c);
        ++activeCount;
        c.counted = true;
        return true;
    } catch (const ComFailure& failure) {
        if (error)
            *error = failure.message;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

// Asks the backend first and then tries, in order, the owned process, the only process there was
// before when attaching, and the only new one. With {10} before and {10, 12} now, a started
// application is 12; with {10, 12, 13} it is unclear and another pass follows. Returns 0 when no
// pass settles it.
std::uint32_t findPowerPointProcessId(const AutomationPtr& application, const std::set<std::uint32_t>& preexisting,
                                      bool created)
{
    if (const std::uint32_t pid = presentationBackend()->applicationProcessId(application))
        return pid;
    for (int pass = 1; pass <= kProcessSearchPasses; ++pass) {
        const std::set<std::uint32_t> snapshot = powerPointProcessIds();
        {
            std::lock_guard lock(connectionMutex());
            if (ownedProcessId != 0 && snapshot.count(ownedProcessId))
                return ownedProcessId;
        }
        if (!created && preexisting.size() == 1)
            return *preexisting.begin();
        if (created || preexisting.empty()) {
            std::set<std::uint32_t> fresh;
            for (std::uint32_t pid : snapshot)
                if (!preexisting.count(pid))
                    fresh.insert(pid);
            if (fresh.size() == 1)
                return *fresh.begin();
        }
        if (pass < kProcessSearchPasses)
            automationSleepMs(kProcessSearchPauseMs);
    }
    return 0;
}

// Records the process of an application this program started. A process that was already there
// before the connection is never claimed, and neither is one of several new candidates.
void claimOwnedPowerPointProcess(PowerPointConnection& c)
{
    std::lock_guard lock(connectionMutex());
    if (!c.ownsProcess)
        return;
    const std::set<std::uint32_t> snapshot = powerPointProcessIds();
    std::uint32_t candidate = 0;
    if (c.processId != 0 && snapshot.count(c.processId)) {
        candidate = c.processId;
    } else if (ownedProcessId != 0 && snapshot.count(ownedProcessId)) {
        candidate = ownedProcessId;
    } else {
        std::set<std::uint32_t> fresh;
        for (std::uint32_t pid : snapshot)
            if (!c.preexistingProcessIds.count(pid))
                fresh.insert(pid);
        if (fresh.size() == 1)
            candidate = *fresh.begin();
    }
    if (candidate != 0 && !c.preexistingProcessIds.count(candidate)) {
        c.processId = candidate;
        // Another process that is already owned keeps its place; only this connection's own id
        // changes then.
        if (ownedProcessId == 0 || ownedProcessId == candidate)
            ownedProcessId = candidate;
    }
}

// Gives up the connection without asking the application to quit. The apartment stays, so that
// connecting again can use it.
void forgetPowerPointApplication(PowerPointConnection& c)
{
    std::lock_guard lock(connectionMutex());
    if (c.counted) {
        --activeCount;
        c.counted = false;
    }
    if (c.processId != 0 && c.processId == ownedProcessId)
        ownedProcessId = 0;
    c.application.reset();
    c.processId = 0;
    c.preexistingProcessIds.clear();
    c.ownsProcess = false;
}

void releasePowerPointApplication(PowerPointConnection& c)
{
    try {
        // Tried once more because the process may not have been identifiable when connecting.
        // Failures are swallowed, as the destructor runs this code too.
        claimOwnedPowerPointProcess(c);
    } catch (...) {
    }
    const std::uint32_t pid = c.processId;
    // Locked only for a counted connection, then held to the end of the function, so that no other
    // thread connects to an application that is about to quit.
    std::unique_lock<std::recursive_mutex> lock(connectionMutex(), std::defer_lock);
    bool quitRequested = false;
    if (c.counted) {
        lock.lock();
        --activeCount;
        c.counted = false;
        if (activeCount == 0 && pid != 0 && pid == ownedProcessId && c.application) {
            // The value -1 means unknown. It fails the test for zero below, so an application
            // whose counts cannot be read is not asked to quit.
            int presentations = -1;
            int windows = -1;
            try {
                const AutomationPtr open = withBusyRetry(
                    [&] { return toDispatch(getDispatchProperty(c.application, QStringLiteral("Presentations"))); });
                const AutomationPtr shows = withBusyRetry(
                    [&] { return toDispatch(getDispatchProperty(c.application, QStringLiteral("SlideShowWindows"))); });
                const std::int64_t deadline = automationNowMs() + kIdleWaitMs;
                for (;;) {
                    presentations = withBusyRetry([&] { return toInt32(getDispatchProperty(open, QStringLiteral("Count"))); });
                    windows = withBusyRetry([&] { return toInt32(getDispatchProperty(shows, QStringLiteral("Count"))); });
                    if ((presentations == 0 && windows == 0) || automationNowMs() >= deadline)
                        break;
                    pumpThreadMessages();
                    automationSleepMs(kIdlePollMs);
                    // The mutex does not stop code on this same thread, so a connection made while
                    // messages are pumped shows up here and calls off the quit.
                    if (activeCount != 0)
                        break;
                }
            } catch (...) {
                presentations = -1;
            }
            if (activeCount == 0 && presentations == 0 && windows == 0) {
                try {
                    for (int attempt = 1; attempt <= kQuitAttempts; ++attempt) {
                        withBusyRetry([&] { return callDispatchMethod(c.application, QStringLiteral("Quit")); });
                        // Set after the first call that succeeds, so the wait for the exit still
                        // happens when a later attempt throws because the application has gone.
                        quitRequested = true;
                        pumpThreadMessages();
                        if (!powerPointProcessIds().count(pid))
                            break;
                        automationSleepMs(kQuitPauseMs);
                    }
                } catch (...) {
                }
            }
        }
    }
    c.application.reset();
    c.processId = 0;
    c.preexistingProcessIds.clear();
    c.ownsProcess = false;
    c.apartment.reset();
    // Uses the copied pid, as the connection's own is already cleared. If the wait times out, the
    // owned id stays, and a later connect drops it once the process has gone.
    if (quitRequested && waitForPowerPointExit(pid, kExitWaitMs) && ownedProcessId == pid)
        ownedProcessId = 0;
}

// Looks before it checks the time, so even a timeout of 0 gets one look. Process id 0 gives false,
// not "has exited".
bool waitForPowerPointExit(std::uint32_t processId, int timeoutMs)
{
    if (processId == 0)
        return false;
    const std::int64_t deadline = automationNowMs() + timeoutMs;
    for (;;) {
        if (!powerPointProcessIds().count(processId))
            return true;
        if (automationNowMs() >= deadline)
            return false;
        pumpThreadMessages();
        automationSleepMs(50);
    }
}

PowerPointAutomationLock::PowerPointAutomationLock()
{
    automationMutex().lock();
}

PowerPointAutomationLock::~PowerPointAutomationLock()
{
    automationMutex().unlock();
}

} // namespace kelmar::platform
