#pragma once

// A scripted office for the presentation layer: a fake object model whose members answer from
// tables and counters, fake office processes, and a virtual clock whose sleeps only advance it.

#include "presentation/memberobject.h"
#include "presentation/presentationconnection.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace kelmar::test {

// A member object whose members a test defines; every call is counted by name.
class ScriptedObject : public platform::MemberObject {
public:
    QHash<QString, int> calls;
    platform::HResult invoke(const QString& member, std::uint16_t flags, const std::vector<platform::ComVariant>& arguments,
                   platform::ComVariant* result, platform::ExceptionInfo* exception) override
    {
        calls[member] += 1;
        return MemberObject::invoke(member, flags, arguments, result, exception);
    }
};

// The virtual clock: nowMs() reads it, sleepMs() advances it and records the pause.
class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    std::atomic<std::int64_t> now{1000};
    std::mutex mutex;
    QList<int> pauses;
    int pauseCount();
};

// An office whose application has "Name", "Visible", "Presentations" and "SlideShowWindows" (with
// counts a test sets), "Quit" (ends its process) and "ProcessId".
class ScriptedOffice : public platform::PresentationBackend {
public:
    ScriptedOffice();
    ~ScriptedOffice() override;

    bool available = true;
    std::atomic<int> openPresentations{0};
    std::atomic<int> runningShows{0};
    std::atomic<int> starts{0};
    std::atomic<int> quits{0};
    // The application's process dies: every member then answers with the lost-connection code.
    void killOffice();
    // A process of an office this program does not own (the user's, or one on another pipe).
    void addForeignProcess(std::uint32_t pid);
    std::uint32_t runningPid() const;

    bool isAvailable() override { return available; }
    platform::AutomationPtr activeApplication() override;
    platform::HResult startApplication(platform::AutomationPtr* application, QString* error) override;
    std::uint32_t applicationProcessId(const platform::AutomationPtr& application) override;
    std::set<std::uint32_t> processIds() override;

    // What "Presentations" answers; a test may give it more members ("Open").
    std::shared_ptr<ScriptedObject> presentations = std::make_shared<ScriptedObject>();

private:
    platform::AutomationPtr makeApplication(std::uint32_t pid);
    mutable std::mutex m_mutex;
    std::uint32_t m_pid = 0;
    std::uint32_t m_nextPid = 4000;
    std::set<std::uint32_t> m_foreign;
};

} // namespace kelmar::test
