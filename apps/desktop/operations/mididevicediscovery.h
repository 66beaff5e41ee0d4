#pragma once

#include "operations/midicontrolinput.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelmar {

namespace midi {
struct MidiInputPort;
}

// Lists MIDI inputs off the main thread: one run at a time on a worker, collected by polling. Nobody
// waits for a run except the process at exit, for a bounded time.
class MidiDeviceDiscovery {
public:
    using Devices = QList<MidiControlInput::Device>;
    using Enumerator = std::function<Devices()>;

    struct State {
        std::mutex mutex;
        bool running = false;
        std::optional<Devices> result;
    };

    explicit MidiDeviceDiscovery(Enumerator enumerator);

    // Lists the current backend's inputs; synchronous, for the worker thread.
    static Devices enumerateDevices();
    // Device records with stable identifiers, in the ports' order.
    static Devices devicesFromPorts(const QList<midi::MidiInputPort>& ports);

    void start();
    std::optional<Devices> takeDevices();

private:
    std::shared_ptr<State> m_state;
    Enumerator m_enumerator;
};

} // namespace kelmar
