#pragma once

#include "midi/midiinput.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace kelmar::midi {

// A port a switcher is reached through, named "client port" as the system lists it; the number is
// the backend's handle for opening it.
struct MidiSwitcherPort {
    QString name;
    quint32 number = 0;
    bool operator==(const MidiSwitcherPort&) const = default;
};

// What the switcher sends, delivered on the backend's own thread: short messages (status | data1
// << 8 | data2 << 16) and system-exclusive bytes as they arrive (a message may come in several
// chunks). Neither may block or call into the application framework.
struct MidiSwitcherInput {
    void (*shortMessage)(void* context, quint32 message) = nullptr;
    void (*sysExBytes)(void* context, const char* bytes, int size) = nullptr;
    void* context = nullptr;
};

// Called once the system has taken a system-exclusive message that sendSysEx handed over: at once
// from within sendSysEx, later from another thread, or from reset() for a message still held.
using MidiOutputCompletion = void (*)(void* context);

// An open output. Destroying it closes the port; no completion is called after the destructor.
class MidiSwitcherOutput {
public:
    virtual ~MidiSwitcherOutput() = default;
    // 0, or a negative error code for errorText().
    virtual int sendShort(quint32 message) = 0;
    // One complete message, F0 to F7. One message is sent at a time: the next only after the
    // completion of this one.
    virtual int sendSysEx(const QByteArray& message) = 0;
    // Drops what the system still holds; a held message completes.
    virtual void reset() = 0;
};

class MidiSwitcherBackend {
public:
    virtual ~MidiSwitcherBackend() = default;
    // Ports a switcher can be written to and read from, in the system's order.
    virtual QList<MidiSwitcherPort> outputPorts() = 0;
    virtual QList<MidiSwitcherPort> inputPorts() = 0;
    // Null and a negative error code on failure.
    virtual std::unique_ptr<MidiSwitcherOutput> openOutput(quint32 number, MidiOutputCompletion completion,
                                                           void* context, int* error) = 0;
    // Opens and starts one input; destroying it stops the input, after which nothing is delivered.
    virtual std::unique_ptr<MidiInputConnection> openInput(quint32 number, const MidiSwitcherInput& input,
                                                           int* error) = 0;
    virtual QString errorText(int error) = 0;
};

// The backend the switcher drivers use: the ALSA sequencer unless another one was installed.
std::shared_ptr<MidiSwitcherBackend> currentMidiSwitcherBackend();
// Installs a backend (tests install a scripted one); null restores the ALSA sequencer.
void setCurrentMidiSwitcherBackend(std::shared_ptr<MidiSwitcherBackend> backend);

} // namespace kelmar::midi
