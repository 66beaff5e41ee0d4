/*
 * Plays a device on one TCP connection at a time. Arriving bytes go to m_received as they are and
 * to m_pending, from which complete commands are cut, recorded and answered through the responder.
 * The wait methods run the event loop until the recorded state matches or time runs out.
 */
#include "support/loopbackpeer.h"

#include <QTest>

namespace kelmar::test {

LoopbackPeer::LoopbackPeer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::onNewConnection);
}

void LoopbackPeer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The newest connection wins; the half command left by the old one is discarded below so
        // it cannot join the new stream.
        if (m_socket)
            m_socket->abort();
        m_socket = socket;
        m_pending.clear();
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackPeer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (!m_greeting.isEmpty())
            socket->write(m_greeting);
    }
}

void LoopbackPeer::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != m_socket)
        return;
    const QByteArray bytes = socket->readAll();
    m_received += bytes;
    m_pending += bytes;
    // One read may hold several commands or only part of one; the rest stays in m_pending.
    for (qsizetype end = m_pending.indexOf(';'); end >= 0; end = m_pending.indexOf(';')) {
        QByteArray command = m_pending.left(end + 1);
        m_pending.remove(0, end + 1);
        // Frame starts, line ends and Telnet answers in front of a command are not part of it.
        for (const char separator : {'\x02', '\r', '\n'}) {
            if (const qsizetype start = command.lastIndexOf(separator); start >= 0)
                command.remove(0, start + 1);
        }
        // The cast matters where char is signed: Telnet's 0xFF would otherwise compare as -1.
        while (!command.isEmpty() && (quint8(command.at(0)) < 0x20 || quint8(command.at(0)) >= 0x7F))
            command.remove(0, 1);
        m_commands.append(command);
        if (m_responder && m_socket) {
            const QByteArray reply = m_responder(command);
            if (!reply.isEmpty() && m_socket)
                m_socket->write(reply);
        }
    }
}

bool LoopbackPeer::waitForConnection(int count, int timeoutMs)
{
    // Counts from construction, and clear does not reset it, so pass 2 to wait for a second
    // connection.
    return QTest::qWaitFor([&] { return m_connections >= count; }, timeoutMs);
}

bool LoopbackPeer::waitForCommand(const QByteArray& command, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_commands.contains(command); }, timeoutMs);
}

bool LoopbackPeer::waitForBytes(const QByteArray& bytes, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.contains(bytes); }, timeoutMs);
}

void LoopbackPeer::clear()
{
    // m_pending is kept, so a command half received now is still completed later.
    m_received.clear();
    m_commands.clear();
}

void LoopbackPeer::send(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

void LoopbackPeer::dropConnection()
{
    if (m_socket)
        m_socket->abort();
}

} // namespace kelmar::test
