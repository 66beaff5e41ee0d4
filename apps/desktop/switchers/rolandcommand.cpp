/*
 * Bounds what is sent to a switcher's socket and strips Telnet commands from what it sends.
 * TelnetFilter handles one byte per call and keeps its place in m_state, so a command may be split
 * across reads.
 */
#include "switchers/rolandcommand.h"

#include <QAbstractSocket>
#include <QVariant>

namespace kelmar {

namespace {
constexpr quint8 kIac = 255;
constexpr quint8 kSb = 250;
constexpr quint8 kSe = 240;
constexpr quint8 kWill = 251;
constexpr quint8 kWont = 252;
constexpr quint8 kDo = 253;
constexpr quint8 kDont = 254;
// Commands are a few bytes each; this much unsent means the peer has stopped reading.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
} // namespace

bool writeToPeer(QAbstractSocket* socket, const QByteArray& bytes)
{
    return socket->write(bytes) == bytes.size() && socket->bytesToWrite() <= kMaxUnsentBytes;
}

void limitSendBuffer(QAbstractSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(kMaxUnsentBytes));
}

int TelnetFilter::feed(quint8 byte, QByteArray* reply)
{
    switch (m_state) {
    case Step::Data:
        if (byte == kIac) {
            m_state = Step::Command;
            return -1;
        }
        return byte;
    case Step::Command:
        // Commands without an option byte end here, so the state goes back to data first; the
        // branches below override it.
        m_state = Step::Data;
        if (byte == kIac)
            return kIac;
        if (byte >= kWill && byte <= kDont) {
            m_verb = byte;
            m_state = Step::Option;
        } else if (byte == kSb) {
            m_state = Step::Subnegotiation;
        }
        return -1;
    case Step::Option:
        // 255 251 1 is answered with 255 254 1. WONT and DONT get no reply, so two peers cannot
        // answer each other endlessly.
        if (m_verb == kWill)
            *reply = QByteArray(1, char(kIac)) + char(kDont) + char(byte);
        else if (m_verb == kDo)
            *reply = QByteArray(1, char(kIac)) + char(kWont) + char(byte);
        m_state = Step::Data;
        return -1;
    case Step::Subnegotiation:
        if (byte == kIac)
            m_state = Step::SubnegotiationCommand;
        return -1;
    case Step::SubnegotiationCommand: // IAC inside a subnegotiation
        // A doubled 255 is payload and keeps the subnegotiation open; 255 240 ends it.
        m_state = byte == kSe ? Step::Data : Step::Subnegotiation;
        return -1;
    }
    return -1;
}

} // namespace kelmar
