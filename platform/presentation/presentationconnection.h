#pragma once

#include "presentation/automation.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <set>

namespace kelmar::platform {

// What stands behind the application object: the office this program starts and the processes it
// runs in. The process-wide backend is the office (setPresentationBackend replaces it in tests).
class PresentationBackend {
public:
    virtual ~PresentationBackend() = default;
    // The office and its UNO runtime are installed.
    virtual bool isAvailable() = 0;
    // The application of an office this program already runs, or null (never the user's own office).
    virtual AutomationPtr activeApplication() = 0;
    // Starts an office; a failure is a code below 0 with its text in *error.
    virtual HResult startApplication(AutomationPtr* application, QString* error) = 0;
    // The process the application runs in, 0 when unknown.
    virtual std::uint32_t applicationProcessId(const AutomationPtr& application) = 0;
    // Every running office process.
    virtual std::set<std::uint32_t> processIds() = 0;
};

void setPresentationBackend(std::shared_ptr<PresentationBackend> backend);
std::shared_ptr<PresentationBackend> presentationBackend();

// One thread's conversation with the office: attach or start, ownership, and the quit rule (the
// last release quits an office this program owns once nothing is open in it).
struct PowerPointConnection {
    PowerPointConnection() = default;
    ~PowerPointConnection();
    PowerPointConnection(const PowerPointConnection&) = delete;
    PowerPointConnection& operator=(const PowerPointConnection&) = delete;

    std::unique_ptr<ComApartment> apartment;
    AutomationPtr application;
    bool counted = false;
    std::uint32_t processId = 0;
    std::set<std::uint32_t> preexistingProcessIds;
    bool ownsProcess = false;
};

bool connectPowerPointApplication(PowerPointConnection& connection, QString* error);
void claimOwnedPowerPointProcess(PowerPointConnection& connection);
void forgetPowerPointApplication(PowerPointConnection& connection);
void releasePowerPointApplication(PowerPointConnection& connection);
std::set<std::uint32_t> powerPointProcessIds();
std::uint32_t findPowerPointProcessId(const AutomationPtr& application, const std::set<std::uint32_t>& preexisting,
                                      bool created);
bool waitForPowerPointExit(std::uint32_t processId, int timeoutMs);
bool isPowerPointAvailable();

// For tests: the counters behind the quit rule.
std::uint32_t activePowerPointConnectionCount();
std::uint32_t ownedPowerPointProcessId();

// Serialises every piece of office work of the process (export, thumbnail, native shows).
class PowerPointAutomationLock {
public:
    PowerPointAutomationLock();
    ~PowerPointAutomationLock();
    PowerPointAutomationLock(const PowerPointAutomationLock&) = delete;
    PowerPointAutomationLock& operator=(const PowerPointAutomationLock&) = delete;
};

} // namespace kelmar::platform
