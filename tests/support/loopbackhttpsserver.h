#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSslServer>
#include <QStringList>
#include <QUrl>

class QSslSocket;

namespace kelmar::test {

// A one-request-per-connection HTTPS server on 127.0.0.1 with a certificate that openssl makes for
// this run; the certificate is trusted by this test process only. Paths without a response get 404.
class LoopbackHttpsServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;
    };

    // The certificate and key go into `folder`.
    bool start(const QString& folder);
    QUrl url(const QString& path) const;

    QMap<QString, Response> responses;
    QStringList requested;

private:
    void onReadyRead(QSslSocket* socket);

    QSslServer m_server;
    QHash<QSslSocket*, QByteArray> m_buffers;
};

} // namespace kelmar::test
