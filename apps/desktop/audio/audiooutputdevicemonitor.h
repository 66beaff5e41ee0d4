#pragma once

#include "audio/audiooutputdevices.h"

#include <QObject>

class QProcess;
class QTimer;

namespace kelmar {

// The PFL output program beside the controller, which lists the output devices.
QString pflOutputProgramPath();

// The controller's picture of the output devices, read from the PFL output program's "--list":
// one run at a time, never waited for, killed by a watchdog when it hangs.
class AudioOutputDeviceMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumPollIntervalMs = 1000;
    static constexpr int kWatchdogMs = 3000;

    // Starts polling every second and the first run at once. The program path is a seam for
    // stand-in programs; empty means the PFL output program beside the controller.
    explicit AudioOutputDeviceMonitor(QObject* parent = nullptr, const QString& programPath = QString());
    ~AudioOutputDeviceMonitor() override;

    void refresh();
    // Stops for good: no further run and no further signal.
    void stop();
    // Above 0: poll every ms, never more often than every second; 0 or below: no polling.
    void setPollInterval(int ms);
    // The poll interval in force; 0 while not polling.
    int pollInterval() const;

    bool isIdle() const;
    QList<AudioOutputDevice> devices() const { return m_devices; }
    QString defaultDeviceId() const { return m_defaultId; }

signals:
    void devicesChanged();
    void refreshed(bool success);

private:
    void onFinished(int exitCode, int exitStatus);
    void onStartFailed(int error);

    QString m_programPath;
    QProcess* m_process = nullptr;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_watchdogTimer = nullptr;
    QList<AudioOutputDevice> m_devices;
    QString m_defaultId;
    bool m_hasDeviceList = false;
    bool m_stopped = false;
};

} // namespace kelmar
