#pragma once

#include "runtime/backgroundjob.h"

#include <QList>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelmar {

// A device list kept current on a background thread: one worker of the exit reaper creates and
// starts a GStreamer device provider, lists it about once a second through a collector and publishes each
// result here; a front on the GUI thread looks every 50 ms and adopts what changed. The state
// lives as long as its last holder, front or worker.
template <typename T>
class AsyncDeviceMonitor {
public:
    struct Snapshot {
        QList<T> devices;
        QString errorString;
        bool available = false;
    };
    using Collector = std::function<QList<T>(GstDeviceProvider*)>;

    // A state whose worker already runs; a worker that cannot start is reported through the state.
    static std::shared_ptr<AsyncDeviceMonitor> start(const char* providerFactoryName, const QString& providerCreateError,
                                                     const QString& providerStartError, Collector collect)
    {
        auto state = std::make_shared<AsyncDeviceMonitor>();
        try {
            Launch launch{state, providerFactoryName, providerCreateError, providerStartError, std::move(collect)};
            // A device provider may block in its start or stop; the worker holds only its state.
            kelmar::startReapedThread("device monitor",
                                      [launch = std::move(launch)]() mutable { run(std::move(launch)); });
        } catch (...) {
            state->publish({{}, QStringLiteral("Could not start the device monitor worker."), false});
            state->finished.store(true, std::memory_order_release);
        }
        return state;
    }

    Snapshot snapshot() const
    {
        std::lock_guard lock(mutex);
        return latest;
    }

    void publish(Snapshot snapshot)
    {
        std::lock_guard lock(mutex);
        latest = std::move(snapshot);
    }

    void requestStop()
    {
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        wakeCondition.notify_one();
    }

    bool isStopRequested() const
    {
        std::lock_guard lock(mutex);
        return stopRequested;
    }

    bool isFinished() const { return finished.load(std::memory_order_acquire); }

private:
    struct Launch {
        std::shared_ptr<AsyncDeviceMonitor> state;
        const char* providerFactoryName;
        QString providerCreateError;
        QString providerStartError;
        Collector collect;
    };

    static void run(Launch launch)
    {
        AsyncDeviceMonitor& self = *launch.state;
        GstDeviceProvider* provider = nullptr;
        GstBus* bus = nullptr;
        bool started = false;
        try {
            if (!self.isStopRequested())
                provider = gst_device_provider_factory_get_by_name(launch.providerFactoryName);
            if (!self.isStopRequested() && !provider)
                self.publish({{}, launch.providerCreateError, false});
            if (provider) {
                bus = gst_device_provider_get_bus(provider);
                started = bus && gst_device_provider_start(provider);
                if (!started)
                    self.publish({{}, launch.providerStartError, false});
            }
            while (started && !self.isStopRequested()) {
                while (GstMessage* message = gst_bus_pop(bus))
                    gst_message_unref(message);
                QList<T> devices = launch.collect(provider);
                if (self.isStopRequested())
                    break;
                self.publish({std::move(devices), QString(), true});
                std::unique_lock lock(self.mutex);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                self.wakeCondition.wait_until(lock, deadline, [&self] { return self.stopRequested; });
            }
        } catch (...) {
            self.publish({{}, QStringLiteral("Device monitoring failed."), false});
        }
        if (started)
            gst_device_provider_stop(provider);
        if (bus)
            gst_object_unref(bus);
        if (provider)
            gst_object_unref(provider);
        self.finished.store(true, std::memory_order_release);
    }

    mutable std::mutex mutex;
    std::condition_variable wakeCondition;
    Snapshot latest;
    bool stopRequested = false;
    std::atomic<bool> finished{false};
};

} // namespace kelmar
