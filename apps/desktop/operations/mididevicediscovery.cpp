#include "operations/mididevicediscovery.h"

#include "midi/midiinput.h"
#include "runtime/polledjob.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <thread>

namespace kelmar {

namespace {

constexpr qint64 kSlowEnumerationMs = 250;
constexpr auto kExitWait = std::chrono::seconds(3);

// Every enumeration thread of the process. Users never wait for a run, but the process does at
// exit, for a bounded time, so that no enumeration runs into static destruction. The registry is
// never destroyed: a worker that outlives the wait may still report to it.
class WorkerRegistry {
public:
    static WorkerRegistry& instance()
    {
        static WorkerRegistry* registry = new WorkerRegistry;
        static ExitWait exitWait{registry};
        return *registry;
    }

    // Runs work on a new thread; throws what thread creation throws.
    void run(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        joinFinished();
        auto done = std::make_shared<bool>(false);
        // The record exists before the thread does, so a failed allocation never drops a live thread.
        m_workers.push_back({std::thread(), done});
        try {
            m_workers.back().thread = std::thread([this, done, work = std::move(work)]() mutable {
                work();
                work = nullptr;
                std::lock_guard workerLock(m_mutex);
                *done = true;
                m_finished.notify_all();
            });
        } catch (...) {
            m_workers.pop_back();
            throw;
        }
    }

    void waitAtExit()
    {
        std::unique_lock lock(m_mutex);
        const bool allDone = m_finished.wait_for(lock, kExitWait, [this] {
            return std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& worker) { return *worker.done; });
        });
        joinFinished();
        if (!allDone) {
            qWarning().noquote() << QStringLiteral("MIDI device enumeration still running at exit count=%1")
                                        .arg(m_workers.size());
            for (Worker& worker : m_workers)
                kelmar::leakStuckThread(worker.thread);
            m_workers.clear();
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    struct ExitWait {
        WorkerRegistry* registry;
        ~ExitWait() { registry->waitAtExit(); }
    };

    // Under the mutex: a finished worker only has to return, so joining it is immediate.
    void joinFinished()
    {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::list<Worker> m_workers;
};

} // namespace

MidiDeviceDiscovery::MidiDeviceDiscovery(Enumerator enumerator)
    : m_state(std::make_shared<State>()), m_enumerator(std::move(enumerator))
{
}

MidiDeviceDiscovery::Devices MidiDeviceDiscovery::devicesFromPorts(const QList<midi::MidiInputPort>& ports)
{
    Devices devices;
    QHash<QString, int> occurrences;
    for (const midi::MidiInputPort& port : ports) {
        const int occurrence = occurrences.value(port.name, 0);
        occurrences.insert(port.name, occurrence + 1);
        const QString id = QString::fromUtf8(
            QJsonDocument(QJsonArray{port.name, occurrence}).toJson(QJsonDocument::Compact));
        devices.append({id, port.name, port.number});
    }
    return devices;
}

MidiDeviceDiscovery::Devices MidiDeviceDiscovery::enumerateDevices()
{
    QElapsedTimer elapsed;
    elapsed.start();
    const Devices devices = devicesFromPorts(midi::currentMidiBackend()->listPorts());
    if (const qint64 ms = elapsed.elapsed(); ms >= kSlowEnumerationMs)
        qInfo().noquote() << QStringLiteral("MIDI device enumeration elapsedMs=%1 count=%2").arg(ms).arg(devices.size());
    return devices;
}

void MidiDeviceDiscovery::start()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->running || m_state->result)
        return;
    m_state->running = true;
    try {
        WorkerRegistry::instance().run([state = m_state, enumerator = m_enumerator]() mutable {
            Devices devices;
            try {
                if (enumerator)
                    devices = enumerator();
            } catch (...) {
                devices.clear();
            }
            {
                std::lock_guard workerLock(state->mutex);
                state->result = std::move(devices);
                state->running = false;
            }
            enumerator = nullptr;
            state.reset();
        });
    } catch (...) {
        m_state->running = false;
        m_state->result = Devices();
    }
}

std::optional<MidiDeviceDiscovery::Devices> MidiDeviceDiscovery::takeDevices()
{
    std::lock_guard lock(m_state->mutex);
    std::optional<Devices> result = std::move(m_state->result);
    m_state->result.reset();
    return result;
}

} // namespace kelmar
