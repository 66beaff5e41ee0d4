/*
 * Simulates an office application and its process, together with a clock that moves only when code
 * sleeps or a test sets it. Starting the office hands out a process id and an application object
 * bound to it; quitting or killing clears the id, after which members that check it fail as
 * disconnected. Counts are read from atomics at each call, so tests can change them at any time. A
 * mutex guards the process ids.
 */
#include "support/scriptedpresentation.h"

namespace kelmar::test {

using namespace platform;

// Replaces the shared automation timing. Time starts at 1000, so a sleep of 250 returns at once,
// leaves 1250 and records one pause.
VirtualClock::VirtualClock()
{
    automationTiming().nowMs = [this] { return now.load(); };
    automationTiming().sleepMs = [this](int ms) {
        std::lock_guard lock(mutex);
        pauses.append(ms);
        now += ms;
    };
}

VirtualClock::~VirtualClock()
{
    // The installed functions capture this object, so they must be gone before it is.
    resetAutomationTiming();
}

int VirtualClock::pauseCount()
{
    std::lock_guard lock(mutex);
    return int(pauses.size());
}

ScriptedOffice::ScriptedOffice()
{
    presentations->property(QStringLiteral("Count"), [this] { return ComVariant(std::int32_t(openPresentations.load())); });
}

ScriptedOffice::~ScriptedOffice() = default;

void ScriptedOffice::killOffice()
{
    std::lock_guard lock(m_mutex);
    // Zero means no office process; foreign ids stay listed.
    m_pid = 0;
}

void ScriptedOffice::addForeignProcess(std::uint32_t pid)
{
    std::lock_guard lock(m_mutex);
    m_foreign.insert(pid);
}

std::uint32_t ScriptedOffice::runningPid() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

AutomationPtr ScriptedOffice::makeApplication(std::uint32_t pid)
{
    auto app = std::make_shared<ScriptedObject>();
    // Compares with the id given at creation. An object made for 4000 keeps failing after a
    // restart as 4001.
    const auto alive = [this, pid] {
        if (runningPid() != pid)
            throw ComFailure(hr::disconnected, QStringLiteral("office gone"));
    };
    app->property(QStringLiteral("Name"), [alive] {
        alive();
        return ComVariant(QStringLiteral("Scripted office"));
    });
    app->property(QStringLiteral("Visible"), [] { return ComVariant::ofBool(false); });
    // Answers without the alive check, so the id can be read even after the process has ended.
    app->property(QStringLiteral("ProcessId"), [pid] { return ComVariant(std::int32_t(pid)); });
    app->property(QStringLiteral("Presentations"), [this, alive] {
        alive();
        return ComVariant(AutomationPtr(presentations));
    });
    app->property(QStringLiteral("SlideShowWindows"), [this, alive] {
        alive();
        auto windows = std::make_shared<ScriptedObject>();
        windows->property(QStringLiteral("Count"), [this] { return ComVariant(std::int32_t(runningShows.load())); });
        return ComVariant(AutomationPtr(windows));
    });
    // Quit on an office already gone throws before it is counted.
    app->define(QStringLiteral("Quit"), [this, alive](std::uint16_t, const std::vector<ComVariant>&) {
        alive();
        ++quits;
        killOffice();
        return ComVariant();
    });
    return app;
}

// Foreign processes are not considered; without an own process the result is null.
AutomationPtr ScriptedOffice::activeApplication()
{
    const std::uint32_t pid = runningPid();
    return pid ? makeApplication(pid) : nullptr;
}

HResult ScriptedOffice::startApplication(AutomationPtr* application, QString* error)
{
    if (!available) {
        *error = QStringLiteral("no office");
        return hr::fail;
    }
    std::uint32_t pid = 0;
    {
        std::lock_guard lock(m_mutex);
        // A start while an office runs replaces its id, which disconnects the earlier application
        // objects.
        m_pid = pid = m_nextPid++;
    }
    ++starts;
    *application = makeApplication(pid);
    return hr::ok;
}

std::uint32_t ScriptedOffice::applicationProcessId(const AutomationPtr& application)
{
    // Failures that arrive as standard exceptions become 0, the value that stands for no process.
    try {
        return std::uint32_t(toInt32(getDispatchProperty(application, QStringLiteral("ProcessId"))));
    } catch (const std::exception&) {
        return 0;
    }
}

std::set<std::uint32_t> ScriptedOffice::processIds()
{
    std::lock_guard lock(m_mutex);
    std::set<std::uint32_t> ids = m_foreign;
    if (m_pid)
        ids.insert(m_pid);
    return ids;
}

} // namespace kelmar::test
