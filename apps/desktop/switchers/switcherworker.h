#pragma once

#include "switchers/switchersettings.h"

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace kelmar {

class SwitcherDevice;

// The switcher worker thread: a plain event loop on which every driver lives. Held through shared
// pointers by the controller and by every facade; the thread and its context object delete
// themselves once the loop has ended, so nothing here waits.
class SwitcherWorker {
public:
    SwitcherWorker();
    ~SwitcherWorker();
    SwitcherWorker(const SwitcherWorker&) = delete;
    SwitcherWorker& operator=(const SwitcherWorker&) = delete;

    // Quits the loop after the events already queued; only the first call posts.
    void stop();
    bool isStopping() const { return stopping; }
    bool isThreadFinished() const { return threadFinished->load(); }

    QThread* workerThread() const { return thread; }
    // Receives the queued calls that belong to no device (destroying one, quitting).
    QObject* workerContext() const { return context; }

private:
    QThread* thread = nullptr;
    QObject* context = nullptr;
    std::shared_ptr<std::atomic<bool>> threadFinished;
    bool stopping = false;
};

// Makes the concrete driver for the settings, on the worker thread, as a child of parent.
using SwitcherDriverFactory =
    std::function<SwitcherDevice*(const SwitcherControlSettings& settings, bool followProgram, QObject* parent)>;
// The driver the settings name: ATEM, the VR-50HD MK II over LAN, a USB MIDI model, or the remote
// command set over LAN or RS-232.
SwitcherDevice* createSwitcherDriver(const SwitcherControlSettings& settings, bool followProgram, QObject* parent);
// Tests install a factory of their own; an empty one restores createSwitcherDriver.
void setSwitcherDriverFactory(SwitcherDriverFactory factory);

// A switcher device on the main thread that forwards every call to a driver owned by the worker
// thread and re-emits the driver's signals on the main thread. Its open() only posts: the outcome
// arrives as connectionOpened.
SwitcherDevice* createAsyncSwitcher(std::shared_ptr<SwitcherWorker> worker, const SwitcherControlSettings& settings,
                                    bool followProgram, QObject* parent);

} // namespace kelmar
