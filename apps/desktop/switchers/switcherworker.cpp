/*
 * Runs switcher drivers on a thread of their own, so that a slow connection does not block the
 * caller. A facade on the main thread posts each call to a partner object on the worker thread;
 * the partner creates the driver in open(), passes requests to it, and its signals travel back
 * queued. Closing marks the partner first and then has it destroyed on the worker thread, after
 * the calls already posted to it. The worker ends its loop in the same posted manner, so devices
 * should be closed before stop() for their drivers to be closed in order.
 */
#include "switchers/switcherworker.h"

#include "switchers/atemaddonswitcher.h"
#include "switchers/rolandmidiswitcher.h"
#include "switchers/rolandremoteswitcher.h"
#include "switchers/rolandvr50hdlanswitcher.h"
#include "switchers/switcherdevice.h"
#include "switchers/switchermodels.h"

#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace kelmar {
namespace {


// Guards g_factory, which is set on one thread and read on the worker thread when a connection
// opens.
std::mutex g_factoryMutex;
SwitcherDriverFactory g_factory;

SwitcherDevice* makeDriver(const SwitcherControlSettings& settings, bool followProgram, QObject* parent)
{
    // The factory is copied under the lock and called outside it, so building a driver neither
    // blocks setSwitcherDriverFactory nor deadlocks if the factory calls it.
    SwitcherDriverFactory factory;
    {
        const std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    return factory ? factory(settings, followProgram, parent) : createSwitcherDriver(settings, followProgram, parent);
}

// The driver's owner on the worker thread. Requests made while the driver is not ready are
// dropped with a trace, never kept for later.
class WorkerSwitcher : public SwitcherDevice {
public:
    // Built without a parent, because an object with a parent cannot be moved to another thread.
    WorkerSwitcher(const SwitcherControlSettings& settings, bool followProgram)
        : settings(settings), followProgram(followProgram)
    {
    }

    bool open(QString* error) override
    {
        // An open() still queued when the facade closes ends here, before any driver is made.
        if (closing.load())
            return false;
        // Made here and not in the constructor, since open() runs on the worker thread and the
        // driver, as a child, has to live there too.
        device = makeDriver(settings, followProgram, this);
        if (!device) {
            const QString text = QStringLiteral("No switcher driver for this model.");
            if (error)
                *error = text;
            emit connectionOpened(false, text);
            return false;
        }
        // Connected before the driver is opened, so that signals it emits during its open() are
        // passed on.
        connect(device, &SwitcherDevice::programInputChanged, this, &SwitcherDevice::programInputChanged);
        connect(device, &SwitcherDevice::diagnosticEvent, this, &SwitcherDevice::diagnosticEvent);
        connect(device, &SwitcherDevice::errorOccurred, this, &SwitcherDevice::errorOccurred);
        connect(device, &SwitcherDevice::connectionOpened, this, [this](bool isReady, const QString& detail) {
            // Updated before the signal goes out, so a request made in answer to it already finds
            // the right state.
            ready = isReady;
            emit connectionOpened(isReady, detail);
        });
        QString text;
        const bool opened = device->open(&text);
        // Such a driver reports its outcome later through its own connectionOpened. For the
        // others, and for a failed start, the outcome is announced below.
        if (opened && device->opensAsynchronously())
            return true;
        ready = opened;
        emit connectionOpened(opened, opened ? device->statusText() : text);
        if (error && !opened)
            *error = text;
        return opened;
    }

    void close() override
    {
        if (!device)
            return;
        // Comes before close(), so signals the driver emits while closing are not passed on.
        disconnect(device, nullptr, this, nullptr);
        device->close();
        delete device;
        device = nullptr;
        ready = false;
    }

    bool setProgramInput(qint32 sourceNumber, QString*) override
    {
        return forward(QStringLiteral("Input request skipped: connection not ready."),
                       [sourceNumber](SwitcherDevice* driver, QString* text) {
                           return driver->setProgramInput(sourceNumber, text);
                       });
    }

    bool setFadeToBlack(bool active, QString*) override
    {
        return forward(QStringLiteral("FTB request skipped: connection not ready."),
                       [active](SwitcherDevice* driver, QString* text) { return driver->setFadeToBlack(active, text); });
    }

    // Set by the facade on its thread and read on the worker thread, hence atomic.
    std::atomic<bool> closing{false};

private:
    // Returns false only while closing. A skipped request and one the driver refused both return
    // true, and are told through diagnosticEvent and errorOccurred instead.
    template <typename Request>
    bool forward(const QString& skipped, Request request)
    {
        if (closing.load())
            return false;
        if (!ready) {
            emit diagnosticEvent(QStringLiteral("SKIPPED"), skipped);
            return true;
        }
        QString text;
        if (!request(device, &text))
            emit errorOccurred(text);
        return true;
    }

    // A copy, so the worker thread does not read the caller's settings.
    const SwitcherControlSettings settings;
    const bool followProgram;
    bool ready = false;
    SwitcherDevice* device = nullptr;
};

// The main thread's face of one connection: every call is posted to the worker-side object, every
// signal of it comes back queued.
class AsyncSwitcher : public SwitcherDevice {
public:
    AsyncSwitcher(std::shared_ptr<SwitcherWorker> worker, const SwitcherControlSettings& settings, bool followProgram,
                  QObject* parent)
        : SwitcherDevice(parent), worker(std::move(worker)), inner(new WorkerSwitcher(settings, followProgram))
    {
        // The parameter of the same name was moved from above and is empty now, so the member has
        // to be named through this.
        inner->moveToThread(this->worker->workerThread());
        connect(inner, &SwitcherDevice::programInputChanged, this, &SwitcherDevice::programInputChanged,
                Qt::QueuedConnection);
        connect(inner, &SwitcherDevice::diagnosticEvent, this, &SwitcherDevice::diagnosticEvent, Qt::QueuedConnection);
        connect(inner, &SwitcherDevice::errorOccurred, this, &SwitcherDevice::errorOccurred, Qt::QueuedConnection);
        connect(inner, &SwitcherDevice::connectionOpened, this, &SwitcherDevice::connectionOpened,
                Qt::QueuedConnection);
    }

    // The qualified name states that no override of a derived class runs from the destructor.
    ~AsyncSwitcher() override { AsyncSwitcher::close(); }

    bool open(QString*) override
    {
        if (!inner)
            return false;
        // The lambda captures the pointer itself, as close() sets inner to null before the posted
        // call may run.
        WorkerSwitcher* target = inner;
        QMetaObject::invokeMethod(target, [target] { target->open(nullptr); }, Qt::QueuedConnection);
        return true;
    }

    void close() override
    {
        if (!inner)
            return;
        WorkerSwitcher* target = inner;
        inner = nullptr;
        // Set before the destruction is posted, so that calls still waiting in the queue return
        // without touching the driver.
        target->closing.store(true);
        disconnect(target, nullptr, this, nullptr);
        if (!worker->isStopping()) {
            // Runs after every call posted to the object before it; those find it closing.
            QMetaObject::invokeMethod(
                worker->workerContext(),
                [target] {
                    target->close();
                    delete target;
                },
                Qt::QueuedConnection);
        } else if (worker->isThreadFinished()) {
            // No event runs on that thread any more, so deleting from here cannot collide with a
            // call on the object.
            delete target;
        } else {
            // The thread may still be working on this object, so the deletion is left to it.
            target->deleteLater();
        }
    }

    bool setProgramInput(qint32 sourceNumber, QString*) override
    {
        if (!inner)
            return false;
        WorkerSwitcher* target = inner;
        QMetaObject::invokeMethod(
            target, [target, sourceNumber] { target->setProgramInput(sourceNumber, nullptr); }, Qt::QueuedConnection);
        return true;
    }

    bool setFadeToBlack(bool active, QString*) override
    {
        if (!inner)
            return false;
        WorkerSwitcher* target = inner;
        QMetaObject::invokeMethod(target, [target, active] { target->setFadeToBlack(active, nullptr); },
                                  Qt::QueuedConnection);
        return true;
    }

private:
    std::shared_ptr<SwitcherWorker> worker;
    WorkerSwitcher* inner = nullptr;
};

} // namespace

SwitcherWorker::SwitcherWorker()
    : thread(new QThread), context(new QObject), threadFinished(std::make_shared<std::atomic<bool>>(false))
{
    thread->setObjectName(QStringLiteral("SwitcherWorker"));
    // Moved before the thread starts; calls posted to the context then run on the worker thread.
    context->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The direct connection sets the flag on the ending thread without waiting for another event
    // loop. The lambda holds its own share of the flag, which may outlive the SwitcherWorker.
    QObject::connect(
        thread, &QThread::finished, thread, [finished = threadFinished] { finished->store(true); },
        Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
}

SwitcherWorker::~SwitcherWorker()
{
    stop();
}

void SwitcherWorker::stop()
{
    if (stopping)
        return;
    // A plain bool, so stop() and the facades' close(), which reads it, belong on the same thread.
    stopping = true;
    QMetaObject::invokeMethod(context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

SwitcherDevice* createSwitcherDriver(const SwitcherControlSettings& settings, bool followProgram, QObject* parent)
{
    // The order decides: ATEM wins over whichever Roland model is selected, and the VR-50HD MK II
    // is taken out before the choice by transport.
    if (settings.atemEnabled)
        return new AtemAddonSwitcher(followProgram, parent);
    if (settings.rolandModelId == SwitcherVr50HdMk2)
        return new RolandVr50HdLanSwitcher(settings.vr50HdHost, settings.vr50HdPort, followProgram, parent);
    const SwitcherConnectionProfile profile = selectedSwitcherProfile(settings);
    if (switcherModelById(settings.rolandModelId).transport == UsbMidi)
        return new RolandV8HdMidiSwitcher(settings.rolandModelId, profile, followProgram, parent);
    return new RolandRemoteSwitcher(settings.rolandModelId, profile, followProgram, parent);
}

void setSwitcherDriverFactory(SwitcherDriverFactory factory)
{
    const std::lock_guard lock(g_factoryMutex);
    // Affects connections opened from now on; drivers already made stay as they are.
    g_factory = std::move(factory);
}

SwitcherDevice* createAsyncSwitcher(std::shared_ptr<SwitcherWorker> worker, const SwitcherControlSettings& settings,
                                    bool followProgram, QObject* parent)
{
    return new AsyncSwitcher(std::move(worker), settings, followProgram, parent);
}

} // namespace kelmar
