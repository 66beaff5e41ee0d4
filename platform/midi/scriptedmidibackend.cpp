/*
 * Simulates MIDI inputs in memory. Opening a listed number stores its callback, send looks that
 * callback up and runs it on the calling thread, and destroying the connection removes it. One
 * mutex guards the data and a second one spans each delivery; where both are needed, the delivery
 * mutex is taken first.
 */
#include "midi/scriptedmidibackend.h"

namespace kelmar::midi {

// Holds a plain pointer, so the backend must outlive every connection it hands out.
class ScriptedMidiBackend::Connection : public MidiInputConnection {
public:
    Connection(ScriptedMidiBackend* backend, quint32 number) : m_backend(backend), m_number(number) {}
    ~Connection() override { m_backend->closeConnection(m_number); }

private:
    ScriptedMidiBackend* m_backend;
    quint32 m_number;
};

QList<MidiInputPort> ScriptedMidiBackend::listPorts()
{
    std::lock_guard lock(m_mutex);
    ++m_listCount;
    return m_ports;
}

std::unique_ptr<MidiInputConnection> ScriptedMidiBackend::open(quint32 number, ShortMessageCallback callback,
                                                               void* context, QString* errorText)
{
    std::lock_guard lock(m_mutex);
    const auto fail = [errorText](const QString& text) -> std::unique_ptr<MidiInputConnection> {
        if (errorText)
            *errorText = text;
        return nullptr;
    };
    bool listed = false;
    for (const MidiInputPort& port : m_ports)
        listed = listed || port.number == number;
    if (!listed)
        return fail(QStringLiteral("The device is not connected."));
    // A number with no scripted error yields an empty string, which counts as no error.
    if (const QString error = m_openErrors.value(number); !error.isEmpty())
        return fail(error);
    if (m_open.contains(number))
        return fail(QStringLiteral("The device is already in use."));
    m_open.insert(number, {callback, context});
    ++m_openCount;
    return std::make_unique<Connection>(this, number);
}

void ScriptedMidiBackend::closeConnection(quint32 number)
{
    // Waits for a delivery running on another thread. The mutex is recursive, so a callback may
    // also destroy its own connection during send.
    std::lock_guard delivery(m_deliveryMutex);
    std::lock_guard lock(m_mutex);
    m_open.remove(number);
}

void ScriptedMidiBackend::setPorts(const QList<MidiInputPort>& ports)
{
    std::lock_guard lock(m_mutex);
    m_ports = ports;
}

void ScriptedMidiBackend::setOpenError(quint32 number, const QString& errorText)
{
    std::lock_guard lock(m_mutex);
    if (errorText.isEmpty())
        m_openErrors.remove(number);
    else
        m_openErrors.insert(number, errorText);
}

bool ScriptedMidiBackend::send(quint32 number, quint32 message)
{
    std::lock_guard delivery(m_deliveryMutex);
    Receiver receiver;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_open.constFind(number);
        if (it == m_open.cend())
            return false;
        // Copied so that m_mutex is free while the callback runs; the callback can then call
        // isOpen or open without deadlock.
        receiver = *it;
    }
    receiver.callback(receiver.context, message);
    return true;
}

bool ScriptedMidiBackend::isOpen(quint32 number) const
{
    std::lock_guard lock(m_mutex);
    return m_open.contains(number);
}

int ScriptedMidiBackend::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

int ScriptedMidiBackend::listCount() const
{
    std::lock_guard lock(m_mutex);
    return m_listCount;
}

} // namespace kelmar::midi
