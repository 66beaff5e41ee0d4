/*
 * Polls a helper program for the output devices and keeps the last good answer. A timer calls
 * refresh(), which starts one run under a watchdog; the end of the run arrives as a signal, and
 * its JSON output is parsed there. A failed run reports refreshed(false) and leaves the known
 * devices untouched. A good run reports devicesChanged() first, if something differs, and then
 * refreshed(true).
 */
#include "audio/audiooutputdevicemonitor.h"

#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace kelmar {

QString pflOutputProgramPath()
{
    return helperProgram(QStringLiteral("kelmar-pfl-output"));
}

AudioOutputDeviceMonitor::AudioOutputDeviceMonitor(QObject* parent, const QString& programPath)
    : QObject(parent), m_programPath(programPath.isEmpty() ? pflOutputProgramPath() : programPath)
{
    m_process = new QProcess(this);
    m_process->setStandardErrorFile(QProcess::nullDevice());

    m_watchdogTimer = new QTimer(this);
    m_watchdogTimer->setSingleShot(true);
    m_watchdogTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    m_watchdogTimer->setInterval(kWatchdogMs);
    // The kill ends the run as a crash, so onFinished reports a hanging program as a failed
    // refresh.
    connect(m_watchdogTimer, &QTimer::timeout, m_process, &QProcess::kill);

    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) { onStartFailed(error); });
    connect(m_process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status); });

    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kMinimumPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &AudioOutputDeviceMonitor::refresh);
    m_pollTimer->start();

    refresh();
}

AudioOutputDeviceMonitor::~AudioOutputDeviceMonitor()
{
    // Disconnected before the kill, so that the end of the process does not call into an object
    // being destroyed.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void AudioOutputDeviceMonitor::refresh()
{
    // A poll that falls into a running listing is dropped, not queued.
    if (m_stopped || m_process->state() != QProcess::NotRunning)
        return;
    // Armed before the start, so that a start that fails at once finds the timer running and stops
    // it.
    m_watchdogTimer->start();
    m_process->start(m_programPath, {QStringLiteral("--list")}, QIODevice::ReadWrite);
}

void AudioOutputDeviceMonitor::stop()
{
    // The killed process still reports its end later; the flag makes both handlers return without
    // a signal.
    m_stopped = true;
    m_pollTimer->stop();
    m_watchdogTimer->stop();
    if (m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void AudioOutputDeviceMonitor::setPollInterval(int ms)
{
    if (ms > 0) {
        // A value of 250 becomes 1000, and pollInterval() then returns 1000.
        m_pollTimer->setInterval(std::max(ms, kMinimumPollIntervalMs));
        m_pollTimer->start();
    } else {
        m_pollTimer->stop();
    }
}

int AudioOutputDeviceMonitor::pollInterval() const
{
    return m_pollTimer->isActive() ? m_pollTimer->interval() : 0;
}

bool AudioOutputDeviceMonitor::isIdle() const
{
    return m_process->state() == QProcess::NotRunning;
}

void AudioOutputDeviceMonitor::onStartFailed(int error)
{
    // Other errors, such as a crash, are followed by finished, so handling them here too would
    // report one run twice.
    if (error != QProcess::FailedToStart || m_stopped)
        return;
    m_watchdogTimer->stop();
    emit refreshed(false);
}

void AudioOutputDeviceMonitor::onFinished(int exitCode, int exitStatus)
{
    m_watchdogTimer->stop();
    if (m_stopped)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(m_process->readAllStandardOutput());
    const QJsonObject top = document.object();
    // A crash counts as a failure whatever its code and whatever it printed before.
    if (exitStatus != QProcess::NormalExit || exitCode != 0 || !document.isObject() ||
        !top.value(QLatin1String("devices")).isArray()) {
        emit refreshed(false);
        return;
    }
    QList<AudioOutputDevice> list;
    for (const QJsonValue& entry : top.value(QLatin1String("devices")).toArray()) {
        const QJsonObject object = entry.toObject();
        AudioOutputDevice device{object.value(QLatin1String("id")).toString(),
                                 object.value(QLatin1String("name")).toString()};
        // Entries without an id or a name are left out, which includes those that are not objects;
        // the rest of the list still counts.
        if (!device.id.isEmpty() && !device.name.isEmpty())
            list.append(device);
    }
    const QString defaultId = top.value(QLatin1String("default")).toString();
    // The flag lets the first good answer through even when it is empty and so equals the initial
    // state. The comparison includes the order of the devices.
    if (!m_hasDeviceList || list != m_devices || defaultId != m_defaultId) {
        m_hasDeviceList = true;
        m_devices = list;
        m_defaultId = defaultId;
        emit devicesChanged();
    }
    emit refreshed(true);
}

} // namespace kelmar
