#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace kelmar::test {

// A TCP peer on 127.0.0.1 that never reads and sends Telnet "IAC DO" offers without end, so each
// refusal the other side writes back piles up unread. Counts how many offers it has sent.
class TelnetFloodPeer {
public:
    TelnetFloodPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            m_socket = m_server.nextPendingConnection();
            // Small buffers and no reading: the other side's refusals stay in its own write buffer.
            m_socket->setReadBufferSize(1);
            m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] { flood(); });
            flood();
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    qint64 offersSent() const { return m_offers; }

private:
    void flood()
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesToWrite() > 0)
            return;
        QByteArray offers;
        for (int i = 0; i < 20000; ++i)
            offers.append("\xff\xfd", 2).append(char(i % 40));
        m_socket->write(offers);
        m_offers += 20000;
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    qint64 m_offers = 0;
};

} // namespace kelmar::test
