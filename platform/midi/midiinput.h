#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace kelmar::midi {

// One MIDI input the system offers. The number is the backend's handle for opening it and may change
// when devices come and go.
struct MidiInputPort {
    QString name;
    quint32 number = 0;
    bool operator==(const MidiInputPort&) const = default;
};

// Receives short messages (status | data1 << 8 | data2 << 16) on the backend's own thread. It must
// not block and must not call into the application framework.
using ShortMessageCallback = void (*)(void* context, quint32 message);

// An open, started input. Destroying it stops the input; once the destructor has returned the
// callback never runs again.
class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

class MidiInputBackend {
public:
    virtual ~MidiInputBackend() = default;
    // Safe to call on any thread, also on several at once; an unusable system gives an empty list.
    virtual QList<MidiInputPort> listPorts() = 0;
    // Opens and starts one input; on failure gives null and the system's error text.
    virtual std::unique_ptr<MidiInputConnection> open(quint32 number, ShortMessageCallback callback, void* context,
                                                      QString* errorText) = 0;
};

// The backend the controller uses: the ALSA sequencer unless another one was installed.
std::shared_ptr<MidiInputBackend> currentMidiBackend();
// Installs a backend (tests install a scripted one); null restores the ALSA sequencer.
void setCurrentMidiBackend(std::shared_ptr<MidiInputBackend> backend);

} // namespace kelmar::midi
