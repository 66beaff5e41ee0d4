/*
 * Simulates switcher ports in memory. Sends from an output are recorded with a time stamp, and a
 * system-exclusive one completes at once or waits in a list of held completions. Input goes the
 * other way: a deliver call looks up the open input and runs its handler on the calling thread.
 * One mutex guards all the state and is released before callbacks run; a second one spans input
 * delivery, so that closing an input can wait for it.
 */
#include "midi/scriptedswitcherport.h"

#include <cerrno>

namespace kelmar::midi {

// Forwards to the backend through a plain pointer, so the backend must outlive it. Short messages
// go with an empty completion and are therefore never held or completed.
class ScriptedSwitcherBackend::Output : public MidiSwitcherOutput {
public:
    Output(ScriptedSwitcherBackend* backend, quint32 port, Completion completion)
        : m_backend(backend), m_port(port), m_completion(completion)
    {
    }
    ~Output() override { m_backend->closeOutput(m_port); }
    int sendShort(quint32 message) override { return m_backend->send(m_port, {}, message, {}); }
    int sendSysEx(const QByteArray& message) override { return m_backend->send(m_port, message, 0, m_completion); }
    void reset() override { m_backend->reset(m_port); }

private:
    ScriptedSwitcherBackend* m_backend;
    quint32 m_port;
    Completion m_completion;
};

class ScriptedSwitcherBackend::Input : public MidiInputConnection {
public:
    Input(ScriptedSwitcherBackend* backend, quint32 port) : m_backend(backend), m_port(port) {}
    ~Input() override { m_backend->closeInput(m_port); }

private:
    ScriptedSwitcherBackend* m_backend;
    quint32 m_port;
};

ScriptedSwitcherBackend::ScriptedSwitcherBackend()
{
    m_clock.start();
}

QList<MidiSwitcherPort> ScriptedSwitcherBackend::outputPorts()
{
    std::lock_guard lock(m_mutex);
    return m_outputPorts;
}

QList<MidiSwitcherPort> ScriptedSwitcherBackend::inputPorts()
{
    std::lock_guard lock(m_mutex);
    return m_inputPorts;
}

std::unique_ptr<MidiSwitcherOutput> ScriptedSwitcherBackend::openOutput(quint32 number, MidiOutputCompletion completion,
                                                                        void* context, int* error)
{
    std::lock_guard lock(m_mutex);
    bool listed = false;
    for (const MidiSwitcherPort& port : m_outputPorts)
        listed = listed || port.number == number;
    // An unlisted number gives -ENODEV, a listed one that is already open -EBUSY. Outputs and
    // inputs are tracked apart, so one number can be open in both directions.
    if (!listed || m_outputs.contains(number)) {
        *error = listed ? -EBUSY : -ENODEV;
        return nullptr;
    }
    m_outputs.insert(number, {completion, context});
    return std::make_unique<Output>(this, number, Completion{completion, context});
}

std::unique_ptr<MidiInputConnection> ScriptedSwitcherBackend::openInput(quint32 number, const MidiSwitcherInput& input,
                                                                       int* error)
{
    std::lock_guard lock(m_mutex);
    bool listed = false;
    for (const MidiSwitcherPort& port : m_inputPorts)
        listed = listed || port.number == number;
    if (!listed || m_inputs.contains(number)) {
        *error = listed ? -EBUSY : -ENODEV;
        return nullptr;
    }
    m_inputs.insert(number, input);
    return std::make_unique<Input>(this, number);
}

QString ScriptedSwitcherBackend::errorText(int error)
{
    return QStringLiteral("scripted MIDI error %1").arg(error);
}

void ScriptedSwitcherBackend::setOutputPorts(const QList<MidiSwitcherPort>& ports)
{
    std::lock_guard lock(m_mutex);
    m_outputPorts = ports;
}

void ScriptedSwitcherBackend::setInputPorts(const QList<MidiSwitcherPort>& ports)
{
    std::lock_guard lock(m_mutex);
    m_inputPorts = ports;
}

void ScriptedSwitcherBackend::setHoldCompletions(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_hold = hold;
}

// Completes the oldest held message; false when none is held. The callback runs after the lock is
// released, so it may send the next message from inside.
bool ScriptedSwitcherBackend::releaseCompletion()
{
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        if (m_held.isEmpty())
            return false;
        completion = m_held.takeFirst();
    }
    completion.callback(completion.context);
    return true;
}

void ScriptedSwitcherBackend::setSendError(int error)
{
    std::lock_guard lock(m_mutex);
    m_sendError = error;
}

QList<ScriptedSwitcherBackend::Sent> ScriptedSwitcherBackend::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

void ScriptedSwitcherBackend::clearSent()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
}

bool ScriptedSwitcherBackend::isOutputOpen(quint32 number) const
{
    std::lock_guard lock(m_mutex);
    return m_outputs.contains(number);
}

bool ScriptedSwitcherBackend::isInputOpen(quint32 number) const
{
    std::lock_guard lock(m_mutex);
    return m_inputs.contains(number);
}

int ScriptedSwitcherBackend::resetCount() const
{
    std::lock_guard lock(m_mutex);
    return m_resets;
}

// Returns true when the input is open, even if it has no handler for this kind of message.
bool ScriptedSwitcherBackend::deliver(quint32 number, const std::function<void(const MidiSwitcherInput&)>& call)
{
    // Kept through the call so that closeInput on another thread waits. Being recursive, it still
    // lets a handler close its own input.
    std::lock_guard delivery(m_deliveryMutex);
    MidiSwitcherInput input;
    {
        std::lock_guard lock(m_mutex);
        if (!m_inputs.contains(number))
            return false;
        // Works on a copy, since m_mutex must be free for a handler that calls back into the
        // backend.
        input = m_inputs.value(number);
    }
    call(input);
    return true;
}

bool ScriptedSwitcherBackend::deliverShort(quint32 number, quint32 message)
{
    return deliver(number, [message](const MidiSwitcherInput& input) {
        if (input.shortMessage)
            input.shortMessage(input.context, message);
    });
}

bool ScriptedSwitcherBackend::deliverSysEx(quint32 number, const QByteArray& bytes)
{
    return deliver(number, [&bytes](const MidiSwitcherInput& input) {
        if (input.sysExBytes)
            input.sysExBytes(input.context, bytes.constData(), int(bytes.size()));
    });
}

int ScriptedSwitcherBackend::send(quint32 port, const QByteArray& sysEx, quint32 shortMessage,
                                  const Completion& completion)
{
    bool completeNow = false;
    {
        std::lock_guard lock(m_mutex);
        // A scripted failure leaves no trace: the message is neither recorded nor completed. The
        // error stays in force until it is set to 0.
        if (m_sendError != 0)
            return m_sendError;
        m_sent.append({port, sysEx, shortMessage, m_clock.elapsed()});
        if (completion.callback) {
            if (m_hold)
                m_held.append(completion);
            else
                completeNow = true;
        }
    }
    // Called outside the lock, because a completion may send again and m_mutex is not recursive.
    if (completeNow)
        completion.callback(completion.context);
    return 0;
}

void ScriptedSwitcherBackend::reset(quint32 port)
{
    QList<Completion> held;
    {
        std::lock_guard lock(m_mutex);
        ++m_resets;
        // Held completions carry no port and are matched by context, so outputs open at the same
        // time need different contexts to be told apart.
        const Completion mine = m_outputs.value(port);
        // Going backwards keeps the remaining indexes valid after takeAt, and prepend restores the
        // sending order: from A1, B1, A2, a reset of A takes A2, then A1, calls A1 before A2 and
        // leaves B1 held.
        for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
            if (m_held.at(i).context == mine.context)
                held.prepend(m_held.takeAt(i));
        }
    }
    for (const Completion& completion : held)
        completion.callback(completion.context);
}

void ScriptedSwitcherBackend::closeOutput(quint32 port)
{
    std::lock_guard lock(m_mutex);
    // Unlike reset, closing discards this output's held completions without calling them, so a
    // later releaseCompletion cannot reach a context that may be gone.
    const Completion mine = m_outputs.take(port);
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        if (m_held.at(i).context == mine.context)
            m_held.removeAt(i);
    }
}

void ScriptedSwitcherBackend::closeInput(quint32 port)
{
    // Same lock order as in deliver; taking m_mutex first could deadlock against a delivery in
    // progress.
    std::lock_guard delivery(m_deliveryMutex);
    std::lock_guard lock(m_mutex);
    m_inputs.remove(port);
}

} // namespace kelmar::midi
