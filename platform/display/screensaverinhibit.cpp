/*
 * Holds one inhibit request at the desktop's screen-saver service over the session bus. The cookie
 * the service returns is the whole state: request() stores it, release() sends it back, and 0
 * means that nothing is held. Both calls block for at most the time limit.
 */
#include "display/screensaverinhibit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace kelmar::platform {
namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";
constexpr int kCallTimeoutMs = 2000;

} // namespace

DisplayWakeRequest::~DisplayWakeRequest() { release(); }

quint32 DisplayWakeRequest::request(const QString& applicationName, const QString& reason, QString* error)
{
    // One cookie fits here, so an earlier request is given back before its cookie is overwritten.
    release();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return 0;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Inhibit"));
    call << applicationName << reason;
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // An error, a timeout and a reply that carries no unsigned integer all end up here.
    if (!reply.isValid()) {
        if (error)
            *error = reply.error().message();
        return 0;
    }
    m_cookie = reply.value();
    if (m_cookie == 0 && error)
        *error = QStringLiteral("the screen-saver service returned no cookie");
    return m_cookie;
}

void DisplayWakeRequest::release()
{
    if (m_cookie == 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kInterface), QStringLiteral("UnInhibit"));
        call << m_cookie;
        bus.call(call, QDBus::Block, kCallTimeoutMs);
    }
    // Cleared whether or not the service answered, so the same cookie is not sent twice.
    m_cookie = 0;
}

} // namespace kelmar::platform
