// libFuzzer entry: the time clock on loopback takes arbitrary datagrams as its server's reply without
// crashing; the input's bytes 24-31 are replaced by the request's own stamp so that the checks past
// the originate match are reached as well.
#include "fuzzapplication.h"
#include "services/networktimeclock.h"

#include <QByteArray>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelmar::fuzz::application();
    static QUdpSocket* server = [] {
        auto* socket = new QUdpSocket;
        socket->bind(QHostAddress::LocalHost, 0);
        return socket;
    }();
    QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
    kelmar::NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server->localPort());
    if (!kelmar::fuzz::pumpUntil([] { return server->hasPendingDatagrams(); }, 1000))
        return 0;
    const QNetworkDatagram request = server->receiveDatagram();
    if (reply.size() >= 32 && request.data().size() >= 48)
        reply.replace(24, 8, request.data().mid(40, 8));
    server->writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
    kelmar::fuzz::pumpUntil([&] { return false; }, 2);
    while (server->hasPendingDatagrams())
        server->receiveDatagram();
    return 0;
}
