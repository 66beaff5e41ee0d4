#include "documents/documentsource.h"

namespace kelmar {

void DocumentErrorChannel::record(const QString& text)
{
    if (m_ignoreEmpty && text.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    if (text == m_text && m_serial != 0)
        return;
    m_text = text;
    ++m_serial;
}

bool DocumentErrorChannel::take(quint64 lastSerial, quint64* serial, QString* message) const
{
    std::lock_guard lock(m_mutex);
    if (serial)
        *serial = m_serial;
    if (m_serial <= lastSerial)
        return false;
    if (message)
        *message = m_text;
    return true;
}

QString DocumentErrorChannel::lastText() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

} // namespace kelmar
