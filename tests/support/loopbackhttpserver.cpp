/*
 * Serves scripted HTTP answers and records what was asked. Bytes collect per socket in m_pending
 * until a request is complete; it is then stored, passed to the responder, and either answered or
 * parked in m_held for release. Dynamic properties on the socket (parsed, answered, stalled) carry
 * its state between the callbacks. It all runs on signals, so the event loop must turn for
 * anything to arrive.
 */
#include "support/loopbackhttpserver.h"

#include "support/testenv.h"

namespace kelmar::test {

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    // Port 0 lets the system pick a free port, which url reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QUrl LoopbackHttpServer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path)));
}

int LoopbackHttpServer::requestCount(const QByteArray& path) const
{
    int count = 0;
    for (const Request& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) const
{
    return waitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // As a child of m_server the socket would be deleted after m_pending is already destroyed,
        // and its disconnected handler would still use that map. As a child of this object it goes
        // in ~QObject, once the connections are cut.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // After a full answer the server closes, so that disconnect is not counted.
            if (socket->property("answered").toBool() == false || socket->property("stalled").toBool())
                ++m_droppedByClient;
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& data = m_pending[socket];
    data += socket->readAll();
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    // Once parsed, further bytes on the connection do not make a second request.
    if (headerEnd < 0 || socket->property("parsed").toBool())
        return;
    Request request;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    const qint64 length = request.headers.value("content-length").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and length 20, 124 bytes are
    // needed. Until then each new read parses from the start again; no Content-Length counts as 0.
    if (data.size() - headerEnd - 4 < length)
        return;
    request.body = data.mid(headerEnd + 4, length);
    socket->setProperty("parsed", true);
    m_requests.append(request);
    const Response response = m_responder ? m_responder(request) : Response{};
    if (response.hold)
        m_held.append(socket);
    else
        answer(socket, response);
}

void LoopbackHttpServer::release(const Response& response)
{
    // Emptying the list first leaves requests held from now on for the next release.
    const QList<QPointer<QTcpSocket>> held = std::exchange(m_held, {});
    for (const QPointer<QTcpSocket>& socket : held) {
        if (socket)
            answer(socket, response);
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const Response& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        hasType = hasType || name.toLower() == "content-type";
    }
    if (!hasType && response.status != 204)
        head += "Content-Type: application/json\r\n";
    // A 204 answer has no body, so it gets no length either.
    if (response.status != 204)
        head += "Content-Length: " + QByteArray::number(response.declaredLength.value_or(response.body.size())) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->setProperty("answered", true);
    socket->write(head + (response.status == 204 ? QByteArray() : response.body));
    // With 100 declared and 10 sent, the client keeps waiting for 90 bytes. The connection stays
    // open, and its later end counts as dropped by the client.
    if (response.declaredLength && *response.declaredLength > response.body.size()) {
        socket->setProperty("stalled", true);
        return;
    }
    socket->disconnectFromHost();
}

} // namespace kelmar::test
