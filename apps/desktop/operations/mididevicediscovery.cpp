/*
 * Runs a MIDI device enumeration on a worker thread and holds its result until it is collected.
 * The caller calls start and then polls takeDevices; the worker and the object share one
 * mutex-guarded state, which outlives the object if a run is still going. A failed run yields an
 * empty list, so polling always ends once the run does.
 */
#include "operations/mididevicediscovery.h"

#include "midi/midiinput.h"
#include "runtime/backgroundjob.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace kelmar {

namespace {

constexpr qint64 kSlowEnumerationMs = 250;

} // namespace

MidiDeviceDiscovery::MidiDeviceDiscovery(Enumerator enumerator)
    : m_state(std::make_shared<State>()), m_enumerator(std::move(enumerator))
{
}

// Builds each identifier from the port's name and its count among equal names, as in ["Pad",0] and
// ["Pad",1]. The port number is left out, so renumbering alone does not change an identifier.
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
    // A result not yet collected also blocks a new run.
    if (m_state->running || m_state->result)
        return;
    m_state->running = true;
    try {
        // The exit reaper: an enumeration may block in a device's open; users never wait for a run.
        startReapedThread("MIDI device enumeration", [state = m_state, enumerator = m_enumerator]() mutable {
            Devices devices;
            try {
                if (enumerator)
                    devices = enumerator();
            } catch (...) {
                devices.clear();
            }
            {
                // Result and running change under one lock, so start cannot slip in a second run
                // between them.
                std::lock_guard workerLock(state->mutex);
                state->result = std::move(devices);
                state->running = false;
            }
            enumerator = nullptr;
            state.reset();
        });
    } catch (...) {
        m_state->running = false;
        // No worker will report, so an empty result is stored here for the polling caller.
        m_state->result = Devices();
    }
}

std::optional<MidiDeviceDiscovery::Devices> MidiDeviceDiscovery::takeDevices()
{
    std::lock_guard lock(m_state->mutex);
    std::optional<Devices> result = std::move(m_state->result);
    // A moved-from optional still holds a value; without the reset start would refuse every later
    // run.
    m_state->result.reset();
    return result;
}

} // namespace kelmar
