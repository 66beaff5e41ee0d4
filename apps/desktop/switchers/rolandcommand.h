#pragma once

#include <QByteArray>

class QAbstractSocket;

namespace kelmar {

// Writes to a switcher's socket. False when the write fails or more than a bounded amount is still
// unsent: a peer that does not read is dropped, not buffered without end.
bool writeToPeer(QAbstractSocket* socket, const QByteArray& bytes);
// Keeps the system's send buffer of a connected switcher socket small, so that a peer that stops
// reading shows in the unsent bytes soon.
void limitSendBuffer(QAbstractSocket* socket);

// What a Roland text command waits for: nothing, an identification reply, a status reply, or the
// ACK byte (program and fade commands).
enum class RolandCommandKind { None = 0, Identify = 1, Query = 2, Acknowledge = 3 };

// One command of the Roland text protocols: the ASCII text with its final ";", and the 0-based
// input a program command selects (else -1).
struct RolandCommand {
    QByteArray payload;
    RolandCommandKind kind = RolandCommandKind::None;
    int value = -1;
};

// Takes Telnet command sequences (RFC 854) out of a byte stream and answers option offers with a
// refusal: WILL with DONT, DO with WONT. IAC IAC stands for one data byte 255.
class TelnetFilter {
public:
    // The data byte to pass on, or -1 when the byte belonged to a command; *reply receives the
    // answer to write back, if any.
    int feed(quint8 byte, QByteArray* reply);
    void reset() { m_state = Step::Data; }

private:
    enum class Step { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    Step m_state = Step::Data;
    quint8 m_verb = 0;
};

} // namespace kelmar
