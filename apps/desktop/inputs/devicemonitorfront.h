/*
 * Brings a worker's device snapshot to its owner by polling: a timer fetches the snapshot,
 * compares it with cached fields and signals a change. The getters read the cache alone and never
 * ask the worker. Shutdown has two steps, a stop request and a later check for completion; the
 * destructor makes only the request.
 */
#pragma once

#include "inputs/asyncdevicemonitor.h"

#include <QObject>
#include <QTimer>

namespace kelmar {

// The GUI side of a device list: every 50 ms it looks at what the worker published and, when that
// differs from what callers see, adopts it and emits devicesChanged.
class DeviceMonitorSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Declared in a base that is not a template, because moc does not support Q_OBJECT in class
    // templates.
    void devicesChanged();
};

template <typename T>
class DeviceMonitorFront : public DeviceMonitorSignals {
public:
    QList<T> devices() const { return m_devices; }
    QString errorString() const { return m_errorString; }
    bool isAvailable() const { return m_available; }

    void beginShutdown()
    {
        m_shuttingDown = true;
        m_pollTimer.stop();
        if (m_monitor)
            m_monitor->requestStop();
    }

    // Also true when there is no monitor to wait for.
    bool isShutdownComplete() const { return !m_monitor || m_monitor->isFinished(); }

    ~DeviceMonitorFront() override { beginShutdown(); }

protected:
    DeviceMonitorFront(QObject* parent, const char* providerFactory, const QString& createError,
                       const QString& startError, typename AsyncDeviceMonitor<T>::Collector collect)
        : DeviceMonitorSignals(parent),
          m_monitor(AsyncDeviceMonitor<T>::start(providerFactory, createError, startError, std::move(collect)))
    {
        m_pollTimer.setInterval(50);
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] { pollMonitor(); });
        m_pollTimer.start();
    }

private:
    void pollMonitor()
    {
        if (!m_monitor || m_shuttingDown)
            return;
        typename AsyncDeviceMonitor<T>::Snapshot snapshot = m_monitor->snapshot();
        // All three parts count, so a new error text alone is signalled too.
        if (snapshot.devices == m_devices && snapshot.available == m_available &&
            snapshot.errorString == m_errorString)
            return;
        // Every field is replaced before the signal, so a directly connected slot reads matching
        // values from the getters.
        m_devices = std::move(snapshot.devices);
        m_available = snapshot.available;
        m_errorString = std::move(snapshot.errorString);
        emit devicesChanged();
    }

    std::shared_ptr<AsyncDeviceMonitor<T>> m_monitor;
    bool m_shuttingDown = false;
    QTimer m_pollTimer;
    QList<T> m_devices;
    QString m_errorString;
    bool m_available = false;
};

} // namespace kelmar
