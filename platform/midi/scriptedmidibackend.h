#pragma once

#include "midi/midiinput.h"

#include <QHash>

#include <mutex>

namespace kelmar::midi {

// An in-process MIDI system for tests: inputs come and go as the script says, opening can be made to
// fail, and messages are delivered from whichever thread sends them, as a driver thread would.
class ScriptedMidiBackend : public MidiInputBackend {
public:
    QList<MidiInputPort> listPorts() override;
    std::unique_ptr<MidiInputConnection> open(quint32 number, ShortMessageCallback callback, void* context,
                                              QString* errorText) override;

    void setPorts(const QList<MidiInputPort>& ports);
    // The next opens of that number fail with the text until cleared with an empty text.
    void setOpenError(quint32 number, const QString& errorText);
    // Delivers to the open input of that number; false when none is open.
    bool send(quint32 number, quint32 message);
    bool isOpen(quint32 number) const;
    int openCount() const;
    int listCount() const;

private:
    class Connection;
    struct Receiver {
        ShortMessageCallback callback = nullptr;
        void* context = nullptr;
    };
    void closeConnection(quint32 number);

    mutable std::mutex m_mutex;
    QList<MidiInputPort> m_ports;
    QHash<quint32, QString> m_openErrors;
    QHash<quint32, Receiver> m_open;
    int m_openCount = 0;
    int m_listCount = 0;
    // Held while a message is delivered, so closing waits for a delivery in progress.
    std::recursive_mutex m_deliveryMutex;
};

} // namespace kelmar::midi
