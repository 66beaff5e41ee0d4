/*
 * Serves canned HTTPS answers by path, using a certificate made on the spot. start must succeed
 * before url is used, since it creates the certificate, makes the process trust it and opens the
 * port. After that, onReadyRead gathers each socket's bytes, notes the path in requested and looks
 * the answer up in responses.
 */
#include "support/loopbackhttpsserver.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace kelmar::test {

bool LoopbackHttpsServer::start(const QString& folder)
{
    const QString key = folder + "/key.pem";
    const QString cert = folder + "/cert.pem";
    // Blocks until openssl ends. -nodes leaves the key without a passphrase, so it loads
    // unattended, and the IP entry lets the host check accept 127.0.0.1.
    const int rc = QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                                 "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                                 "subjectAltName=IP:127.0.0.1"});
    QFile certFile(cert), keyFile(key);
    if (rc != 0 || !certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    m_server.setSslConfiguration(config);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(certificate);
    // Changes the default for the whole process; configurations copied from the default earlier do
    // not gain the certificate.
    QSslConfiguration::setDefaultConfiguration(client);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection()))
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    });
    return m_server.listen(QHostAddress::LocalHost);
}

QUrl LoopbackHttpsServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme("https");
    url.setHost("127.0.0.1");
    url.setPort(m_server.serverPort());
    url.setPath(path);
    return url;
}

void LoopbackHttpsServer::onReadyRead(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n"))
        return;
    // "GET /a HTTP/1.1" split at spaces gives "/a" as its second piece.
    const QByteArray path = buffer.split(' ').value(1);
    requested << QString::fromLatin1(path);
    const Response response = responses.value(QString::fromLatin1(path), Response{404, "missing", {}});
    // Each line in extraHeaders must bring its own "\r\n", because the blank line that ends the
    // headers follows directly.
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Length: "
                  + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n" + response.extraHeaders
                  + "\r\n" + response.body);
    socket->disconnectFromHost();
}

} // namespace kelmar::test
