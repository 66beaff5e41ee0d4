/*
 * Runs plug-in hosts for three audio channels and keeps their selection in the settings. Applying
 * a plug-in fills the channel's pending slot with a new bridge and host process; a timer watches
 * it and, once the host is ready, promotes it to the active slot, while the previous plug-in plays
 * on until that moment and is then retired. Process signals and the timer's checks both report
 * trouble through reportFailure. Plug-in scans run on a worker thread and are followed by a second
 * timer. The slots have no lock, so they belong to the service's thread; audio threads go through
 * processBlock, which uses only the published bridges.
 */
#include "audio/vstservice.h"

#include "audio/vstbridge.h"
#include "runtime/backgroundjob.h"
#include "runtime/installlayout.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <list>
#include <thread>

#include <unistd.h>

namespace kelmar {

namespace {

// Indexed by channel. The lower-case form is part of the settings keys, for example
// "audio/vst/edit/path", so renaming an entry would orphan saved selections.
const char* const kChannelNames[vst::kChannelCount] = {"EDIT", "ITEM", "MASTER"};
constexpr char kInactive[] = "vst.inactive";
constexpr char kActive[] = "vst.active";
constexpr char kBypassed[] = "vst.bypassed";
constexpr char kFailed[] = "vst.failed";
constexpr char kLoading[] = "vst.loading";
// How long shutdown waits for a cancelled scan worker: it may have a host to kill and wait 3 s for.
constexpr int kScanWorkerWaitMs = 4000;

bool validChannel(int channel)
{
    return channel >= 0 && channel < vst::kChannelCount;
}

// Indexes the name table unchecked; callers must pass a valid channel.
QString settingsKey(int channel, const char* item)
{
    return QStringLiteral("audio/vst/%1/%2").arg(QString::fromLatin1(kChannelNames[channel]).toLower(),
                                                 QLatin1String(item));
}

QString hostProgramPath()
{
    return addonFile(QStringLiteral("audio-addons/kelmar-vst3-addon"));
}

QString exitReason(int code)
{
    if (code == vstblock::kExitUnsupportedLayout)
        return QStringLiteral("This plug-in cannot process stereo 32-bit float audio at 48 kHz.");
    if (code == vstblock::kExitLoadFailed)
        return QStringLiteral("The plug-in could not be loaded or initialized. Check its installation and license.");
    return QStringLiteral("The VST add-on exited (code %1).").arg(code);
}

// The host program's output goes nowhere (it has no console to open either).
void configureProcess(QProcess& process)
{
    process.setStandardOutputFile(QProcess::nullDevice(), QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice(), QIODevice::Truncate);
}

// One plug-in instance of a channel, or just a selection without a host. Copies share the raw
// process pointer, so only one copy may go on to dispose of the process.
struct VstChannelSlot {
    QString path;
    QString classId;
    QString state = QString::fromLatin1(kInactive);
    QString message;
    QString applyError;
    QProcess* process = nullptr;
    std::shared_ptr<vst::Bridge> bridge;
    qint64 startedAt = -1;   // startedTimer
    // When lastHeartbeat last changed, in the milliseconds of Impl::now().
    qint64 heartbeatAt = -1; // heartbeatTimer
    quint32 lastHeartbeat = 0;
    qint32 lastEditorStatus = 0;
    bool bypassed = false;
};

// The scan's thread belongs to the exit reaper; this is what the service still follows of it.
struct ScanWorker {
    // Keeps the scan record reachable after the service has dropped its current scan, so that
    // shutdown can still cancel it and wait for it.
    std::shared_ptr<VstScan> scan;
};

} // namespace

QString vstChannelName(int channel)
{
    return QString::fromLatin1(channel == 0 ? "EDIT" : channel == 1 ? "ITEM" : "MASTER");
}

struct VstService::Impl {
    VstService* q;
    VstChannelSlot active[vst::kChannelCount];
    VstChannelSlot pending[vst::kChannelCount];
    // Former active slots whose bridge may still be inside an audio call; retireSlots empties the
    // list.
    QList<VstChannelSlot> retiring;
    QTimer monitorTimer;
    std::function<qint64()> clock;
    QElapsedTimer steady;
    bool destroying = false;

    std::shared_ptr<VstScan> scan;
    VstScanStatus lastStatus;
    // The catalogue as last handed out, compared with each new status to decide whether
    // catalogChanged is due.
    QJsonArray published;
    QTimer scanPollTimer;
    bool scanning = false;
    bool scanStarted = false;
    bool canceled = false;
    std::list<ScanWorker> workers;

    explicit Impl(VstService* service) : q(service) { steady.start(); }

    // The fallback timer is independent of the wall clock, so setting the system time doesn't
    // trigger the timeouts in pollSlot.
    qint64 now() const { return clock ? clock() : steady.elapsed(); }

    bool usable() const { return vst::pluginsEnabledFlag().load() && VstService::hostAvailable(); }

    void disposeHostProcess(QProcess* process)
    {
        if (!process)
            return;
        // Disconnected first, so that a deliberate kill isn't reported as a failure through
        // hostEnded.
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        // Without an event loop to rely on, the process is ended and deleted here, with a wait of
        // at most one second.
        if (destroying || !QCoreApplication::instance()) {
            process->kill();
            process->waitForFinished(1000);
            delete process;
            return;
        }
        // Owned by the application from here on, the object can outlive the service's interest in
        // it and is deleted when the process ends.
        process->setParent(QCoreApplication::instance());
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        // A process that is still starting may not be killable yet, so the kill is repeated as
        // soon as it has started.
        QObject::connect(process, &QProcess::started, process, &QProcess::kill);
        process->kill();
        // A process that isn't running sends no further finished signal, so its deletion is
        // scheduled directly.
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
    }

    // Ends the transport and the host but keeps the slot's selection, state and message for the
    // caller to deal with.
    void stopSlot(VstChannelSlot& slot)
    {
        if (slot.bridge) {
            slot.bridge->halted.store(true);
            vst::buryBridge(std::move(slot.bridge));
            slot.bridge.reset();
        }
        disposeHostProcess(slot.process);
        slot.process = nullptr;
    }

    void stopMonitorIfIdle()
    {
        // The monitor also drives retirement, so it must keep running while a slot waits there,
        // even if no channel has a bridge.
        if (!retiring.isEmpty())
            return;
        for (int c = 0; c < vst::kChannelCount; ++c)
            if (active[c].bridge || pending[c].bridge)
                return;
        monitorTimer.stop();
    }

    void clearChannel(int channel)
    {
        // Unpublished first, so that no new audio call picks the bridge up; a call already running
        // holds its own reference.
        vst::publishBridge(channel, nullptr);
        // The active slot keeps its path and class, so the selection survives and activateChannel
        // can start it again.
        stopSlot(active[channel]);
        stopSlot(pending[channel]);
        pending[channel] = VstChannelSlot();
        active[channel].applyError.clear();
        stopMonitorIfIdle();
    }

    void saveSelection(int channel)
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        // If saving fails the plug-in keeps running; only the slot's message tells of it.
        if (!writeSettingsValues(settings, {{settingsKey(channel, "path"), active[channel].path},
                                            {settingsKey(channel, "uid"), active[channel].classId}}))
            active[channel].message = QStringLiteral("Could not save the plug-in selection.");
    }

    // Ends a failed slot. A pending failure leaves the active plug-in playing and sets just
    // applyError, while an active failure takes the channel off the table and puts it in the
    // failed state. Both emit changed, so callers needn't do so.
    void reportFailure(int channel, const QString& reason, bool isPending)
    {
        VstChannelSlot& slot = isPending ? pending[channel] : active[channel];
        qWarning().noquote() << (isPending ? "VST_APPLY_FAILURE" : "VST_FAILURE") << kChannelNames[channel]
                             << "path=" << slot.path << "class=" << slot.classId << reason;
        // Logged before stopSlot, which gives the bridge away.
        if (slot.bridge)
            vst::logTiming(*slot.bridge);
        const QString name = QString::fromLatin1(kChannelNames[channel]);
        if (isPending) {
            stopSlot(slot);
            slot = VstChannelSlot();
            active[channel].applyError = reason;
            emit q->applicationFailed(name, reason);
        } else {
            vst::publishBridge(channel, nullptr);
            stopSlot(slot);
            slot.state = QString::fromLatin1(kFailed);
            slot.message = reason;
            emit q->failure(name, reason);
        }
        stopMonitorIfIdle();
        emit q->changed();
    }

    void promotePending(int channel)
    {
        // old takes over the process pointer and bridge before the active slot is overwritten, so
        // each process still has one slot responsible for it.
        VstChannelSlot old = active[channel];
        active[channel] = pending[channel];
        pending[channel] = VstChannelSlot();
        active[channel].state = QString::fromLatin1(kActive);
        // A single atomic store switches the channel: each later audio call gets the new bridge,
        // and none finds the channel empty in between.
        vst::publishBridge(channel, active[channel].bridge);
        // stopSlot clears bridge and process together, so a slot without a bridge has no host left
        // to retire.
        if (old.bridge)
            retiring.append(old);
        // Saved only now, so a plug-in that never becomes ready doesn't replace the stored
        // selection.
        saveSelection(channel);
        qInfo().noquote() << "VST_APPLIED" << kChannelNames[channel] << "path=" << active[channel].path << "class="
                          << active[channel].classId;
    }

    // Checks one slot for failure, silence and readiness. Returns whether the caller should emit
    // changed; after a failure that is false, because reportFailure has already emitted it.
    bool pollSlot(int channel, bool isPending)
    {
        VstChannelSlot& slot = isPending ? pending[channel] : active[channel];
        if (!slot.bridge)
            return false;
        vst::Bridge& bridge = *slot.bridge;
        vstblock::Block* block = bridge.block;
        // The host's error word is read here as well, so a host failure is noticed even when no
        // audio is passing through.
        if (bridge.halted.load() || block->hostError.load() != 0) {
            // The reason is built before reportFailure gives up the bridge. The local references
            // mustn't be used afterwards, hence the immediate return.
            reportFailure(channel, vst::failureReason(bridge.failureCode.load(), bridge.budgetMs.load()), isPending);
            return false;
        }
        const qint64 t = now();
        const quint32 heartbeat = block->heartbeat.load();
        // Only a change matters, not the direction, so the counter may wrap around.
        if (heartbeat != slot.lastHeartbeat) {
            slot.lastHeartbeat = heartbeat;
            slot.heartbeatAt = t;
        }
        const bool ready = block->ready.load() != 0;
        // A ready host may stay silent for 2 s: with the last change at 5000, the check trips from
        // 7001. A loading host isn't held to the heartbeat and gets 15 s from its start.
        if ((ready && t - slot.heartbeatAt > 2000) || (!ready && t - slot.startedAt > 15000)) {
            reportFailure(channel, QStringLiteral("The plug-in stopped responding."), isPending);
            return false;
        }
        if (isPending) {
            if (!ready)
                return false;
            // The host holds every object now: their names can go.
            bridge.unlinkNames();
            promotePending(channel);
            // slot now refers to the emptied pending entry, so the checks below must not run on
            // it.
            return true;
        }
        bool changedSomething = false;
        const qint32 editorStatus = block->editorStatus.load();
        // Comparing with the last value logs each result once; requestEditor sets both back to 0
        // before a new request.
        if (editorStatus != slot.lastEditorStatus) {
            slot.lastEditorStatus = editorStatus;
            if (editorStatus != 0)
                qInfo().noquote() << "VST_EDITOR_RESULT" << kChannelNames[channel] << "status=" << editorStatus
                                  << "pid=" << (slot.process ? slot.process->processId() : 0);
            // An existing message is kept, so this one can't hide a failed save of the selection.
            if (editorStatus < 0 && slot.message.isEmpty()) {
                slot.message = QStringLiteral("This plug-in does not provide a compatible Windows editor.");
                changedSomething = true;
            }
        }
        const QString wanted = QString::fromLatin1(slot.bypassed ? kBypassed : kActive);
        if (slot.state != wanted) {
            slot.state = wanted;
            changedSomething = true;
        }
        return changedSomething;
    }

    void retireSlots()
    {
        for (auto it = retiring.begin(); it != retiring.end();) {
            // This extra reference keeps the mutex alive until held has released it: locals are
            // destroyed in reverse order, so the unlock comes first.
            const std::shared_ptr<vst::Bridge> bridge = it->bridge;
            std::unique_lock<std::mutex> held(bridge->lock, std::try_to_lock);
            if (!held.owns_lock()) {
                ++it; // an audio thread is inside the processing call: next tick
                continue;
            }
            // Set while the lock is held. An audio thread that fetched this bridge before the
            // switch but hasn't locked it yet will see halted in its second test and return.
            bridge->halted.store(true);
            bridge->unlinkNames();
            // The local reference still counts here, so the graveyard can't free the bridge before
            // a later tick.
            vst::buryBridge(bridge);
            disposeHostProcess(it->process);
            it = retiring.erase(it);
        }
        stopMonitorIfIdle();
    }

    void monitorTick()
    {
        bool changedSomething = false;
        for (int c = 0; c < vst::kChannelCount; ++c) {
            // The active slot is polled before the pending one, so a plug-in promoted in this tick
            // is first checked as active in the next.
            changedSomething |= pollSlot(c, false);
            changedSomething |= pollSlot(c, true);
        }
        retireSlots();
        if (changedSomething)
            emit q->changed();
    }

    // Finds the slot by process pointer, because the process may have been promoted since its
    // signals were connected. One that is in neither slot, such as a retiring host, is ignored.
    void hostEnded(int channel, QProcess* process, const QString& reason)
    {
        if (!process)
            return;
        if (pending[channel].process == process)
            reportFailure(channel, reason, true);
        else if (active[channel].process == process)
            reportFailure(channel, reason, false);
    }

    void pollScan()
    {
        if (!scan)
            return;
        const VstScanStatus status = scan->snapshot();
        // The comparison includes finished, so the end of a scan gets through even if nothing else
        // changed.
        if (status == lastStatus)
            return;
        // Compared before published is overwritten.
        const bool catalogDiffers = status.catalog != published;
        lastStatus = status;
        published = status.catalog;
        if (status.finished) {
            scan.reset();
            scanPollTimer.stop();
            scanning = false;
            if (!status.error.isEmpty())
                qWarning().noquote() << "VST_SCAN_FAILURE" << status.error;
        }
        joinFinishedWorkers();
        if (catalogDiffers)
            emit q->catalogChanged();
        emit q->scanProgressChanged();
    }

    void joinFinishedWorkers()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            // A timeout of 0 makes this a mere query. Erasing drops the reference to the scan
            // record; it doesn't join a thread.
            if (it->scan->waitFinished(0)) {
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

VstService::VstService() : QObject(QCoreApplication::instance()), d(std::make_unique<Impl>(this))
{
    reloadSettings();
    d->scanPollTimer.setInterval(100);
    connect(&d->scanPollTimer, &QTimer::timeout, this, [this] { d->pollScan(); });
    d->monitorTimer.setObjectName(QStringLiteral("vstMonitorTimer"));
    d->monitorTimer.setInterval(100);
    d->monitorTimer.setParent(this);
    connect(&d->monitorTimer, &QTimer::timeout, this, [this] { d->monitorTick(); });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &VstService::shutdown);
}

VstService::~VstService()
{
    // Makes disposeHostProcess wait for and delete the processes at once instead of leaving that
    // to the event loop.
    d->destroying = true;
    shutdown();
    // The timer is a member of Impl, not a heap object, so it must not remain among the children
    // that QObject deletes.
    d->monitorTimer.setParent(nullptr);
}

VstService* VstService::instance()
{
    // The first call fixes the parent: if the application object exists by then, the service
    // becomes its child and shuts down on aboutToQuit.
    static VstService* service = new VstService();
    return service;
}

bool VstService::hostAvailable()
{
    // Looked up once per process, so a host program installed later is noticed only after a
    // restart.
    static const bool available = QFileInfo(hostProgramPath()).isFile();
    return available;
}

bool VstService::pluginsEnabled()
{
    return vst::pluginsEnabledFlag().load();
}

void VstService::processBlock(int channel, float* samples, unsigned frames)
{
    vst::processBlock(channel, samples, frames);
}

void VstService::reloadSettings()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const bool on = settings.value(QLatin1String(SettingsKey::UseVstPlugins), false).toBool() && hostAvailable();
    vst::pluginsEnabledFlag().store(on);
    for (int c = 0; c < vst::kChannelCount; ++c) {
        const QString path = settings.value(settingsKey(c, "path")).toString();
        const QString uid = settings.value(settingsKey(c, "uid")).toString();
        VstChannelSlot& slot = d->active[c];
        // A channel keeps running only if plug-ins are on and its stored selection is unchanged.
        // Otherwise it is stopped, and the new selection is merely recorded; activateChannel or
        // applyPlugin starts a host for it.
        if (!(on && path == slot.path && uid == slot.classId)) {
            d->clearChannel(c);
            slot.state = QString::fromLatin1(kInactive);
        }
        slot.path = path;
        slot.classId = uid;
    }
    emit changed();
}

bool VstService::setPluginsEnabled(bool enabled)
{
    if (enabled && !hostAvailable())
        return false;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // The file is written first and reloadSettings then reads it back, so a failed write leaves
    // the running state as it was.
    if (!writeSettingsValues(settings, {{QLatin1String(SettingsKey::UseVstPlugins), enabled}}))
        return false;
    reloadSettings();
    return true;
}

void VstService::applyPlugin(int channel, const QString& path, const QString& classId)
{
    if (!validChannel(channel) || !d->usable())
        return;
    const char* name = kChannelNames[channel];
    qInfo().noquote() << "VST_APPLY" << name << "path=" << path << "class=" << classId;
    VstChannelSlot& active = d->active[channel];
    VstChannelSlot& pending = d->pending[channel];
    // A new request replaces one that is still loading; the active plug-in isn't touched yet.
    d->stopSlot(pending);
    pending = VstChannelSlot();
    active.applyError.clear();

    // An empty path and class together mean "no plug-in". The active slot is reset before saving,
    // so that empty values are stored.
    if (path.isEmpty() && classId.isEmpty()) {
        d->clearChannel(channel);
        active = VstChannelSlot();
        d->saveSelection(channel);
        emit changed();
        return;
    }
    // The wanted plug-in is already running, so it is only taken out of bypass and no second host
    // is started.
    if (active.bridge && !active.bridge->halted.load() && active.path == path && active.classId == classId) {
        setBypassed(channel, false);
        d->stopMonitorIfIdle();
        return;
    }
    // Filled in before the checks, so that the failure log can name the plug-in.
    pending.path = path;
    pending.classId = classId;
    // A selection from a settings file or an import names a module the host would run: only an
    // installed bundle, inside the folders a scan walks, is ever started.
    if (!vstBundleInScanFolders(path)) {
        d->reportFailure(channel, exitReason(vstblock::kExitLoadFailed), true);
        return;
    }
    QString error;
    std::shared_ptr<vst::Bridge> bridge = vst::createBridge(&error);
    if (!bridge) {
        d->reportFailure(channel, error, true);
        return;
    }
    pending.bridge = bridge;
    // Both start now, giving the host its full loading time and a defined heartbeat age.
    pending.startedAt = pending.heartbeatAt = d->now();
    auto* process = new QProcess(this);
    configureProcess(*process);
    pending.process = process;
    // The process may be deleted before a signal is handled; the guard is then null and hostEnded
    // ignores the call.
    const QPointer<QProcess> guard(process);
    connect(process, &QProcess::finished, this, [this, channel, guard](int code, QProcess::ExitStatus) {
        d->hostEnded(channel, guard.data(), exitReason(code));
    });
    connect(process, &QProcess::errorOccurred, this, [this, channel, guard](QProcess::ProcessError error) {
        // Other errors are left to the finished signal or the monitor; after FailedToStart no
        // finished signal comes.
        if (error == QProcess::FailedToStart)
            d->hostEnded(channel, guard.data(), QStringLiteral("Could not start the VST add-on."));
    });
    d->monitorTimer.start();
    process->start(hostProgramPath(),
                   {QStringLiteral("--run"), QString::fromStdString(bridge->name), QStringLiteral("--module"), path,
                    QStringLiteral("--class"), classId, QStringLiteral("--parent"),
                    QString::number(qint64(getpid()))},
                   QIODevice::ReadWrite);
    emit changed();
}

void VstService::activateChannel(int channel)
{
    if (!validChannel(channel) || !d->usable())
        return;
    const VstChannelSlot& active = d->active[channel];
    // With a live host it is enough to lift the bypass. Otherwise the stored selection is applied,
    // unless an apply is already under way.
    if (active.process)
        setBypassed(channel, false);
    else if (!isApplying(channel) && !active.path.isEmpty() && !active.classId.isEmpty())
        applyPlugin(channel, active.path, active.classId);
    else
        emit changed();
}

void VstService::setBypassed(int channel, bool bypassed)
{
    if (!validChannel(channel))
        return;
    VstChannelSlot& slot = d->active[channel];
    slot.bypassed = bypassed;
    // The host keeps running while bypassed; processBlock just returns early, so switching back
    // needs no reload.
    if (slot.bridge)
        slot.bridge->bypass.store(bypassed);
    // Only these two states follow the bypass, so a failed or inactive channel isn't shown as
    // running.
    if (slot.state == QLatin1String(kActive) || slot.state == QLatin1String(kBypassed))
        slot.state = QString::fromLatin1(bypassed ? kBypassed : kActive);
    emit changed();
}

bool VstService::isBypassed(int channel) const
{
    return validChannel(channel) && d->active[channel].bypassed;
}

bool VstService::isActive(int channel) const
{
    return validChannel(channel) && pluginsEnabled() && d->active[channel].state == QLatin1String(kActive);
}

bool VstService::isApplying(int channel) const
{
    return validChannel(channel) && d->pending[channel].bridge != nullptr;
}

QString VstService::stateKey(int channel) const
{
    if (!validChannel(channel))
        return QString::fromLatin1(kInactive);
    // Loading is reported only if nothing is active yet. While a replacement loads, the state of
    // the plug-in still playing is returned.
    if (!d->active[channel].bridge && isApplying(channel))
        return QString::fromLatin1(kLoading);
    return d->active[channel].state;
}

QString VstService::message(int channel) const
{
    return validChannel(channel) ? d->active[channel].message : QString();
}

QString VstService::applyError(int channel) const
{
    return validChannel(channel) ? d->active[channel].applyError : QString();
}

QString VstService::selectedPath(int channel) const
{
    return validChannel(channel) ? d->active[channel].path : QString();
}

QString VstService::selectedClassId(int channel) const
{
    return validChannel(channel) ? d->active[channel].classId : QString();
}

quint32 VstService::pluginLatency(int channel) const
{
    if (!validChannel(channel) || !d->active[channel].bridge)
        return 0;
    return d->active[channel].bridge->block->latencySamples.load();
}

void VstService::requestEditor(int channel, quint64 owner, int x, int y)
{
    if (!validChannel(channel))
        return;
    VstChannelSlot& slot = d->active[channel];
    qInfo().noquote() << "VST_EDITOR_OPEN" << kChannelNames[channel] << "state=" << slot.state
                      << "pid=" << (slot.process ? slot.process->processId() : 0) << "owner=" << owner;
    if (!slot.bridge)
        return;
    vstblock::Block* block = slot.bridge->block;
    slot.lastEditorStatus = 0;
    // Back to 0, so that even the same result as last time counts as a change in pollSlot.
    block->editorStatus.store(0);
    block->editorOwner = owner;
    block->editorX = x;
    block->editorY = y;
    // Stored last: the owner and position are written before this atomic store, so a host that
    // sees the request also sees them.
    block->editorRequest.store(1);
}

void VstService::shutdown()
{
    // Switched off first, so that audio calls starting from now on return before they touch a
    // bridge.
    vst::pluginsEnabledFlag().store(false);
    for (int c = 0; c < vst::kChannelCount; ++c)
        d->clearChannel(c);
    for (VstChannelSlot& slot : d->retiring) {
        // No lock is tried here, unlike in retireSlots; the graveyard keeps each bridge until a
        // call still inside it has ended.
        slot.bridge->halted.store(true);
        vst::buryBridge(slot.bridge);
        d->disposeHostProcess(slot.process);
    }
    d->retiring.clear();
    cancelScan();
    // No scan worker outlives the service: each is told to stop, and waited for a bounded time
    // (it may be killing a host).
    for (ScanWorker& worker : d->workers) {
        worker.scan->cancel.store(true);
        if (!worker.scan->waitFinished(kScanWorkerWaitMs))
            qWarning().noquote() << "VST_SCAN_FAILURE" << "the scan worker did not end in time";
    }
    d->workers.clear();
}

void VstService::startScan()
{
    if (d->scanning || !hostAvailable())
        return;
    const QStringList folders = vstScanFolders();
    d->published = QJsonArray();
    d->lastStatus = VstScanStatus();
    d->scanStarted = true;
    d->scanning = true;
    d->canceled = false;
    d->joinFinishedWorkers();
    auto scan = std::make_shared<VstScan>();
    d->scan = scan;
    // The thread gets its own copies of the path and folders and a shared reference to the scan,
    // but not this, so it can outlive the service.
    try {
        // A plugin host may hang the scan for good; the scan holds only its own record.
        kelmar::startReapedThread("VST scan", [scan, host = hostProgramPath(), folders] {
            try {
                scan->run(host, folders, qint64(getpid()));
                scan->finish();
            } catch (...) {
                // finish has to run on this path as well, or polling would never see the end; an
                // exception must not leave the thread's function either.
                scan->finish(QStringLiteral("The VST scan worker failed."));
            }
        });
        d->workers.push_back({scan});
    } catch (const std::exception&) {
        // Marks the scan as finished, so the next pollScan cleans up and logs the error in the
        // same way as after a normal end.
        scan->finish(QStringLiteral("Could not start the VST scan worker."));
    }
    d->scanPollTimer.start();
    emit catalogChanged();
    emit scanProgressChanged();
}

// Returns without waiting for the worker, which stays listed in workers until it has finished. The
// last snapshot is kept, so entries found so far remain in the catalogue.
void VstService::cancelScan()
{
    if (!d->scan)
        return;
    d->scan->cancel.store(true);
    d->lastStatus = d->scan->snapshot();
    d->published = d->lastStatus.catalog;
    d->scan.reset();
    d->scanPollTimer.stop();
    d->scanning = false;
    d->canceled = true;
    emit catalogChanged();
    emit scanProgressChanged();
}

bool VstService::isScanning() const
{
    return d->scanning;
}

bool VstService::scanStarted() const
{
    return d->scanStarted;
}

VstScanProgress VstService::scanProgress() const
{
    const VstScanStatus& s = d->lastStatus;
    // The values are matched by position, so their order must follow the fields of
    // VstScanProgress.
    return {s.current, s.error, s.scanned, s.total, s.failed, s.discovering, d->canceled};
}

QJsonArray VstService::catalog() const
{
    return d->published;
}

void VstService::setClock(std::function<qint64()> nowMs)
{
    d->clock = std::move(nowMs);
}

qint64 VstService::hostProcessId(int channel, bool pending) const
{
    if (!validChannel(channel))
        return 0;
    const QProcess* process = (pending ? d->pending : d->active)[channel].process;
    return process ? process->processId() : 0;
}

} // namespace kelmar
