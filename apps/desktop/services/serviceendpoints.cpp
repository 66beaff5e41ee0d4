/*
 * Turns built-in host names and paths into the web and time server addresses the program uses,
 * letting an environment variable replace each host. An override that fails its checks is dropped
 * without notice, and the built-in address is returned.
 */
#include "services/serviceendpoints.h"

#include <QHostAddress>

namespace kelmar {

namespace {
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literals and looks nothing up, so a name other than "localhost" gives a
    // null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

// Both hosts are also named in catalogue texts; the catalogue test keeps them in step.
QString defaultTimeServerHost()
{
    return QStringLiteral("pool.ntp.org");
}

QString makerWebHost()
{
    return QStringLiteral("kelmar.example");
}

QUrl makerWebUrl(const char* path)
{
    const QUrl override(qEnvironmentVariable(kWebBaseUrlOverrideVariable).trimmed());
    QUrl url;
    if (override.isValid() && isLoopbackHost(override.host())
        && (override.scheme() == QLatin1String("http") || override.scheme() == QLatin1String("https"))) {
        url = override;
    } else {
        url.setScheme(QStringLiteral("https"));
        url.setHost(makerWebHost());
    }
    url.setPath(QString::fromLatin1(path));
    return url;
}

TimeServerEndpoint defaultTimeServer()
{
    const QString override = qEnvironmentVariable(kTimeServerOverrideVariable).trimmed();
    // Split at the last colon, as an IPv6 host has its own: "[::1]:12345" gives "[::1]" and 12345,
    // and the brackets come off before the loopback check.
    const int colon = override.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        QString host = override.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const uint port = override.mid(colon + 1).toUInt(&ok);
        if (ok && port > 0 && port <= 65535 && isLoopbackHost(host))
            return {host, static_cast<quint16>(port)};
    }
    return {defaultTimeServerHost(), 123};
}

} // namespace kelmar
