/*
 * Couples the playout to one switcher in both directions. The playout's ON AIR and FTB signals
 * become device commands, and a matching input change on the device becomes a TakeSelectedOnAir
 * operation; m_takingOnAir keeps the second from triggering the first again. restartDevice
 * replaces the device whenever the connection settings change, and m_generation separates reports
 * of the current device from those of earlier ones. Device reports, errors and actions also feed
 * the check recording. After shutdown no device is created again.
 */
#include "switchers/switchercontroller.h"

#include "operations/controlleroperations.h"
#include "switchers/atemaddon.h"
#include "switchers/switcherdevice.h"
#include "switchers/switcherworker.h"

#include <QDebug>

#include <algorithm>

namespace kelmar {
namespace {

// Brings settings into range, for example source 9 on the V-8HD becomes 8 and port 0 becomes 1.
// ATEM and Roland exclude each other and ATEM wins, but the add-on test comes first, so a missing
// add-on does not switch Roland off.
SwitcherControlSettings clampedSettings(SwitcherControlSettings value)
{
    value.atemEnabled = value.atemEnabled && isAtemAddonInstalled();
    value.v8HdSourceNumber = std::clamp(value.v8HdSourceNumber, 1, 8);
    value.vr50HdPort = std::clamp(value.vr50HdPort, 1, 65535);
    value.vr50HdSourceNumber = std::clamp(value.vr50HdSourceNumber, 1, 4);
    value.atemSourceNumber = std::clamp(value.atemSourceNumber, 1, 40);
    value.vr50HdHost = value.vr50HdHost.trimmed();
    if (value.atemEnabled)
        value.rolandEnabled = false;
    return value;
}

// Compares only the fields that call for a new connection. The action switches are left out: the
// handlers read them afresh through effective(), and applySettings compares the input-follow
// switch itself.
bool sameConnection(const SwitcherConnectionProfile& a, const SwitcherConnectionProfile& b)
{
    return a.sourceNumber == b.sourceNumber && a.host == b.host && a.port == b.port && a.password == b.password
           && a.serialPort == b.serialPort && a.baudRate == b.baudRate && a.midiDeviceId == b.midiDeviceId;
}

} // namespace

SwitcherController::SwitcherController(QObject* playout, QObject* parent)
    : QObject(parent), m_playout(playout), m_settings(readSwitcherControlSettings())
{
    m_settings.atemEnabled = m_settings.atemEnabled && isAtemAddonInstalled();
    if (m_playout) {
        // The playout is known only as a QObject, so the signals are matched by name at run time;
        // a missing one makes connect return false and not a build error.
        const bool onAir = connect(m_playout, SIGNAL(onAirChanged(bool)), this, SLOT(handleProgramOnAirChanged(bool)));
        const bool ftb = connect(m_playout, SIGNAL(ftbChanged(bool)), this, SLOT(handleProgramFtbChanged(bool)));
        if (!onAir || !ftb)
            qWarning() << "Switcher control: the playout has no ON AIR or FTB signal" << m_playout->metaObject()->className();
    }
    restartDevice();
}

SwitcherController::~SwitcherController()
{
    shutdown();
}

void SwitcherController::setControllerOperations(ControllerOperations* operations)
{
    m_operations = operations;
}

// The source number and action switches of whichever switcher type is enabled, with ATEM first. It
// is built anew on each call, so changed settings count from the next event on.
SwitcherController::Effective SwitcherController::effective() const
{
    if (m_settings.atemEnabled) {
        return {m_settings.atemSourceNumber, m_settings.atemTakeProgramWhenOnAir,
                m_settings.atemTakeOnAirWhenProgramSelected, m_settings.atemFtbFollowsProgram};
    }
    const SwitcherConnectionProfile profile = selectedSwitcherProfile(m_settings);
    return {profile.sourceNumber, profile.takeProgramWhenOnAir, profile.takeOnAirWhenProgramSelected,
            profile.ftbFollowsProgram};
}

void SwitcherController::recordEvent(const QString& kind, const QString& detail)
{
    appendSwitcherCheckEvent(m_checkRecording, kind, detail);
}

// Drops a report only if both state and text repeat; "Not ready" with a new text is still recorded
// and emitted.
void SwitcherController::reportConnectionState(bool ready, const QString& detail)
{
    if (ready == m_connectionReady && detail == m_connectionDetail)
        return;
    recordEvent(QStringLiteral("CONNECTION"), (ready ? QStringLiteral("Ready: ") : QStringLiteral("Not ready: ")) + detail);
    m_connectionReady = ready;
    m_connectionDetail = detail;
    emit connectionStateChanged(ready, detail);
}

void SwitcherController::reportError(const QString& detail)
{
    if (detail.isEmpty())
        return;
    recordEvent(QStringLiteral("ERROR"), detail);
    // A switcher that is away fails again at every reconnection: once a minute in the log, with the count.
    m_warnings.warn(detail);
    // If the device has already reported the same text through connectionOpened, this call changes
    // nothing and only the ERROR event and the log entry are added.
    reportConnectionState(false, detail);
}

void SwitcherController::setWarningWindowMs(int ms)
{
    m_warnings.setWindowMs(ms);
}

// Closes the current device, if any, and opens a new one from m_settings. Raising the generation
// first makes reports tied to the old device stale, even when both switcher types are disabled and
// no new device follows.
void SwitcherController::restartDevice()
{
    ++m_generation;
    if (SwitcherDevice* old = m_device) {
        // Cleared before close(), so code that runs during the closing finds no device to command.
        m_device = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->close();
        // Deletion is deferred because a restart can be asked for from a slot that the old
        // device's own signal is still running.
        old->deleteLater();
    }
    if (!m_settings.rolandEnabled && !m_settings.atemEnabled) {
        reportConnectionState(false, QStringLiteral("Disabled"));
        return;
    }
    // Created on first need, then kept and shared by later devices.
    if (!m_worker)
        m_worker = std::make_shared<SwitcherWorker>();
    // The follow switch is handed over once at creation, which is why applySettings restarts the
    // device when it changes.
    SwitcherDevice* device =
        createAsyncSwitcher(m_worker, m_settings, effective().takeOnAirWhenProgramSelected, this);
    m_device = device;

    const quint64 generation = m_generation;
    connect(device, &SwitcherDevice::diagnosticEvent, this, [this, generation](const QString& kind, const QString& detail) {
        // Each connection holds the number it was made with: a report from generation 4 is ignored
        // once a restart has moved on to 5.
        if (generation == m_generation)
            recordEvent(kind, detail);
    });
    connect(device, &SwitcherDevice::programInputChanged, this, [this, generation](qint32 sourceNumber) {
        if (generation == m_generation)
            handleSwitcherProgramInputChanged(sourceNumber);
    });
    connect(device, &SwitcherDevice::errorOccurred, this, [this, generation](const QString& detail) {
        if (generation == m_generation)
            reportError(detail);
    });
    connect(device, &SwitcherDevice::connectionOpened, this, [this, generation](bool ready, const QString& detail) {
        if (generation == m_generation)
            reportConnectionState(ready, detail);
    });

    QString error;
    // Success only means the attempt has begun; the ready state comes later through
    // connectionOpened.
    if (device->open(&error)) {
        reportConnectionState(false, QStringLiteral("Connecting"));
    } else {
        reportError(error);
        // Needed for an empty error text, which reportError ignores; otherwise it repeats the
        // state just reported and is dropped.
        reportConnectionState(false, error);
    }
}

void SwitcherController::handleProgramOnAirChanged(bool onAir)
{
    // Going off air sends nothing. While m_takingOnAir is set, the switcher itself caused the ON
    // AIR, and sending the input back would echo its own choice.
    if (!onAir || m_takingOnAir || !m_device)
        return;
    const Effective values = effective();
    if (!values.takeProgramWhenOnAir)
        return;
    recordEvent(QStringLiteral("ACTION"),
                QStringLiteral("ON AIR -> input %1 requested; device acknowledgement is recorded separately.")
                    .arg(values.sourceNumber));
    QString error;
    if (!m_device->setProgramInput(values.sourceNumber, &error)) {
        reportError(error);
        reportConnectionState(false, error);
    }
}

void SwitcherController::handleProgramFtbChanged(bool active)
{
    // An FTB change that comes with a take started by the switcher is not sent back either.
    if (m_takingOnAir || !m_device || !effective().ftbFollowsProgram)
        return;
    recordEvent(QStringLiteral("ACTION"), active ? QStringLiteral("FTB ON requested.") : QStringLiteral("FTB OFF requested."));
    QString error;
    if (!m_device->setFadeToBlack(active, &error)) {
        reportError(error);
        reportConnectionState(false, error);
    }
}

// Records each change it is given, but acts only on the configured source: with source 2 set, a
// change to 3 is noted and nothing goes ON AIR.
void SwitcherController::handleSwitcherProgramInputChanged(qint32 sourceNumber)
{
    recordEvent(QStringLiteral("INPUT"), QStringLiteral("Device input changed to %1").arg(sourceNumber));
    if (!m_device || sender() != m_device || (!m_settings.rolandEnabled && !m_settings.atemEnabled))
        return;
    const Effective values = effective();
    if (!m_playout || !values.takeOnAirWhenProgramSelected || sourceNumber != values.sourceNumber)
        return;
    // The old value is restored at the end and not simply set to false, so a nested call does not
    // lift the guard of the outer one.
    const bool wasTaking = m_takingOnAir;
    m_takingOnAir = true;
    if (m_operations) {
        ControllerOperations::Result result;
        {
            const OperationSourceScope source("Switcher");
            result = m_operations->invoke(ControllerOperations::TakeSelectedOnAir, {});
        }
        recordEvent(QStringLiteral("ON_AIR"), result.status == ControllerOperations::Invoked
                                                  ? QStringLiteral("ON AIR operation accepted.")
                                                  : QStringLiteral("ON AIR operation blocked by the current application state."));
    }
    m_takingOnAir = wasTaking;
}

// Compares the clamped settings, so a value that clamps to the present one causes no work. A
// recording describes a single configuration and ends when the model, profile or enabled type
// changes.
void SwitcherController::applySettings(const SwitcherControlSettings& settings)
{
    if (m_shutDown)
        return;
    const SwitcherControlSettings next = clampedSettings(settings);
    if (next == m_settings)
        return;
    const SwitcherConnectionProfile before = selectedSwitcherProfile(m_settings);
    const SwitcherConnectionProfile after = selectedSwitcherProfile(next);
    if (m_checkRecording.recording
        && !(next.rolandModelId == m_settings.rolandModelId && after == before
             && next.rolandEnabled == m_settings.rolandEnabled && !next.atemEnabled)) {
        stopSwitcherCheckSession(m_checkRecording,
                                 QStringLiteral("Switcher settings changed. Start a new report for the new configuration."));
    }
    // A new atemSourceNumber alone is not in this list: it applies to the next event without
    // dropping the connection.
    const bool restart =
        next.rolandEnabled != m_settings.rolandEnabled || next.atemEnabled != m_settings.atemEnabled
        || next.v8HdTakeOnAirWhenProgramSelected != m_settings.v8HdTakeOnAirWhenProgramSelected
        || next.atemTakeOnAirWhenProgramSelected != m_settings.atemTakeOnAirWhenProgramSelected
        || next.vr50HdTakeOnAirWhenProgramSelected != m_settings.vr50HdTakeOnAirWhenProgramSelected
        || after.takeOnAirWhenProgramSelected != before.takeOnAirWhenProgramSelected
        || next.rolandModelId != m_settings.rolandModelId || next.vr50HdHost != m_settings.vr50HdHost
        || next.vr50HdPort != m_settings.vr50HdPort || !sameConnection(after, before);
    // Stored before the restart, which reads m_settings.
    m_settings = next;
    if (restart)
        restartDevice();
}

// Also true if no worker was ever created, as when both switcher types stayed disabled.
bool SwitcherController::isWorkerStopped() const
{
    return !m_worker || m_worker->isThreadFinished();
}

void SwitcherController::reconnect()
{
    if (!m_shutDown)
        restartDevice();
}

// Only for the Roland side. The session starts before the device restarts, so the recording holds
// the connection attempt from its beginning.
bool SwitcherController::startCheckRecording()
{
    if (m_shutDown || !m_settings.rolandEnabled || m_settings.atemEnabled)
        return false;
    startSwitcherCheckSession(m_checkRecording, m_settings.rolandModelId, selectedSwitcherProfile(m_settings));
    restartDevice();
    return true;
}

void SwitcherController::stopCheckRecording()
{
    stopSwitcherCheckSession(m_checkRecording, QString());
}

// Runs once; the destructor's later call returns at the guard. The recording is stopped first so
// that its last event is the shutdown, and the device is closed before the worker it was created
// with is stopped.
void SwitcherController::shutdown()
{
    if (m_shutDown)
        return;
    stopSwitcherCheckSession(m_checkRecording, QStringLiteral("Application shutdown."));
    m_shutDown = true;
    ++m_generation;
    if (SwitcherDevice* device = m_device) {
        m_device = nullptr;
        disconnect(device, nullptr, this, nullptr);
        device->close();
    }
    if (m_worker)
        m_worker->stop();
}

} // namespace kelmar
