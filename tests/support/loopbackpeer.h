#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace kelmar::test {

// A TCP peer on 127.0.0.1 (a port of its own from port 0) that plays a device: it keeps every byte
// it receives, splits the commands out of them (text up to and including ";", without what comes
// before it that is no printable text: a frame start, line ends, Telnet answers), answers each
// through the responder, and can write to and drop the connection.
class LoopbackPeer : public QObject {
    Q_OBJECT

public:
    using Responder = std::function<QByteArray(const QByteArray& command)>;

    LoopbackPeer();
    quint16 port() const { return m_server.serverPort(); }

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Written to each new connection as soon as it is accepted.
    void setGreeting(const QByteArray& bytes) { m_greeting = bytes; }

    // Waits (bounded) until a connection beyond the ones seen so far has come.
    bool waitForConnection(int count = 1, int timeoutMs = 10000);
    bool waitForCommand(const QByteArray& command, int timeoutMs = 10000);
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 10000);
    int connectionCount() const { return m_connections; }
    QByteArray received() const { return m_received; }
    QList<QByteArray> commands() const { return m_commands; }
    void clear();
    void send(const QByteArray& bytes);
    void dropConnection();

private:
    void onNewConnection();
    void onReadyRead();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    Responder m_responder;
    QByteArray m_greeting;
    QByteArray m_received;
    QByteArray m_pending;
    QList<QByteArray> m_commands;
    int m_connections = 0;
};

} // namespace kelmar::test
