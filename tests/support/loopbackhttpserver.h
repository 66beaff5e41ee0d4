#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelmar::test {

// An HTTP/1.1 server on 127.0.0.1 (a port of its own) for the suites that fetch or post: it keeps
// every request, answers each through the responder, or holds it until told. One request per
// connection; the connection closes after the answer.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // A larger Content-Length than the body sent: the server stalls after the body.
        std::optional<qint64> declaredLength;
        // No answer at all until released.
        bool hold = false;
    };
    using Responder = std::function<Response(const Request& request)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    QUrl url(const QByteArray& path) const;
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    QList<Request> requests() const { return m_requests; }
    int requestCount(const QByteArray& path) const;
    bool waitForRequests(int count, int timeoutMs = 10000) const;
    // Answers every held request.
    void release(const Response& response);
    // Connections the client closed before the server did.
    int droppedByClient() const { return m_droppedByClient; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);

    QTcpServer m_server;
    Responder m_responder;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    QMap<QTcpSocket*, QByteArray> m_pending;
    int m_droppedByClient = 0;
};

} // namespace kelmar::test
