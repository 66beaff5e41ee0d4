#pragma once

#include "midi/midiswitcherport.h"

#include <QElapsedTimer>
#include <QHash>

#include <functional>
#include <mutex>

namespace kelmar::midi {

// An in-process MIDI system for switcher tests: ports as the script lists them, every message sent
// recorded with its time, completions given at once or held until released, and input delivered
// from whichever thread the test sends it on, as a driver thread would.
class ScriptedSwitcherBackend : public MidiSwitcherBackend {
public:
    struct Sent {
        quint32 port = 0;
        QByteArray sysEx;          // empty for a short message
        quint32 shortMessage = 0;  // status | data1 << 8 | data2 << 16
        qint64 atMs = 0;           // since the backend was made
    };

    ScriptedSwitcherBackend();

    QList<MidiSwitcherPort> outputPorts() override;
    QList<MidiSwitcherPort> inputPorts() override;
    std::unique_ptr<MidiSwitcherOutput> openOutput(quint32 number, MidiOutputCompletion completion, void* context,
                                                   int* error) override;
    std::unique_ptr<MidiInputConnection> openInput(quint32 number, const MidiSwitcherInput& input, int* error) override;
    QString errorText(int error) override;

    void setOutputPorts(const QList<MidiSwitcherPort>& ports);
    void setInputPorts(const QList<MidiSwitcherPort>& ports);
    // While held, a system-exclusive message completes only through releaseCompletion or a reset.
    void setHoldCompletions(bool hold);
    bool releaseCompletion();
    // The next sends fail with the code (0 clears it).
    void setSendError(int error);

    QList<Sent> sent() const;
    void clearSent();
    bool isOutputOpen(quint32 number) const;
    bool isInputOpen(quint32 number) const;
    int resetCount() const;

    // Deliver to the open input of that number; false when none is open.
    bool deliverShort(quint32 number, quint32 message);
    bool deliverSysEx(quint32 number, const QByteArray& bytes);

private:
    class Output;
    class Input;
    struct Completion {
        MidiOutputCompletion callback = nullptr;
        void* context = nullptr;
    };
    int send(quint32 port, const QByteArray& sysEx, quint32 shortMessage, const Completion& completion);
    void reset(quint32 port);
    void closeOutput(quint32 port);
    void closeInput(quint32 port);
    bool deliver(quint32 number, const std::function<void(const MidiSwitcherInput&)>& call);

    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QList<MidiSwitcherPort> m_outputPorts;
    QList<MidiSwitcherPort> m_inputPorts;
    QHash<quint32, Completion> m_outputs;
    QHash<quint32, MidiSwitcherInput> m_inputs;
    QList<Sent> m_sent;
    bool m_hold = false;
    QList<Completion> m_held;
    int m_sendError = 0;
    int m_resets = 0;
    // Held while input is delivered, so closing an input waits for a delivery in progress.
    std::recursive_mutex m_deliveryMutex;
};

} // namespace kelmar::midi
