/*
 * Keeps the display awake through four independent means and gives them back together. engage()
 * drops earlier holds and then tries each means in turn; one that fails does not stop the next.
 * Each hold has its own handle: a screen-saver cookie, the path of a portal request, a descriptor
 * from logind and an X connection kept open for the purpose. The D-Bus calls block the calling
 * thread, each up to its time limit.
 */
#include "display/displaysleepguard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <optional>

namespace kelmar::platform {

namespace {

// Applies to each call: a silent portal and a silent logind together cost engage() about 4 s.
constexpr int kCallTimeoutMs = 2000;
// The portal's and logind's word for "the session must not go idle".
constexpr uint kPortalInhibitIdle = 8;

QDBusMessage call(const QDBusConnection& bus, const char* service, const char* path, const char* interface,
                  const char* method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                          QLatin1String(interface), QLatin1String(method));
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// Prefers the error's text, then its name. A reply that is no error but could not be used, such as
// one without arguments, is worded as no answer.
QString replyError(const QDBusMessage& reply, const char* what)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return QStringLiteral("%1 gave no answer").arg(QLatin1String(what));
}

} // namespace

struct DisplaySleepGuard::Impl {
    DisplayWakeRequest screenSaver;
    // Set while a portal request is held; release() closes the request object at this path.
    std::optional<QDBusObjectPath> portalRequest;
    QDBusUnixFileDescriptor logindInhibitor;
    XServerSleepSuspend xServer;

    bool inhibitThroughPortal(const QString& reason, QString* error)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("no session bus");
            return false;
        }
        const QDBusMessage reply = call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.Inhibit", "Inhibit",
                                        {QString(), kPortalInhibitIdle,
                                         QVariantMap{{QStringLiteral("reason"), reason}}});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            *error = replyError(reply, "the portal");
            return false;
        }
        portalRequest = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst());
        return true;
    }

    bool inhibitThroughLogind(const QString& applicationName, const QString& reason, QString* error)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("no system bus");
            return false;
        }
        // In block mode the inhibitor lasts until its descriptor is closed; the delay mode would
        // merely postpone the idle action.
        const QDBusMessage reply =
            call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "Inhibit", {QStringLiteral("idle"), applicationName, reason, QStringLiteral("block")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            *error = replyError(reply, "logind");
            return false;
        }
        // The member keeps the descriptor open after the reply is gone. A reply of another type
        // casts to an invalid descriptor, which the check below turns into a failure.
        logindInhibitor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
        if (!logindInhibitor.isValid()) {
            *error = QStringLiteral("logind returned no inhibitor");
            return false;
        }
        return true;
    }
};

DisplaySleepGuard::DisplaySleepGuard() : d(std::make_unique<Impl>()) {}

// The stored portal path has no destructor that would close the request, so the release is
// explicit.
DisplaySleepGuard::~DisplaySleepGuard() { release(); }

QStringList DisplaySleepGuard::engage(const QString& applicationName, const QString& reason, QStringList* failures)
{
    // Without this a second engage() would overwrite the portal path, and nothing could close the
    // first request any more.
    release();
    QStringList held;
    const auto note = [&](const char* name, bool ok, const QString& error) {
        if (ok)
            held << QLatin1String(name);
        else if (failures)
            failures->append(QStringLiteral("%1: %2").arg(QLatin1String(name), error));
    };
    QString error;
    // The error is passed on by reference, so note() reads the text this attempt wrote, whichever
    // argument is evaluated first.
    note("ScreenSaver", d->screenSaver.request(applicationName, reason, &error) != 0, error);
    // Cleared so that one means' reason cannot appear beside the next one's name.
    error.clear();
    note("portal", d->inhibitThroughPortal(reason, &error), error);
    error.clear();
    note("logind", d->inhibitThroughLogind(applicationName, reason, &error), error);
    error.clear();
    note("X server", d->xServer.suspend(&error), error);
    return held;
}

void DisplaySleepGuard::release()
{
    d->screenSaver.release();
    if (d->portalRequest) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage close = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.portal.Desktop"), d->portalRequest->path(),
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
            bus.call(close, QDBus::Block, kCallTimeoutMs);
        }
        // Forgotten even when the bus is gone or the close failed, so a repeated release() sends
        // nothing.
        d->portalRequest.reset();
    }
    // Closing the descriptor ends logind's inhibitor.
    d->logindInhibitor = QDBusUnixFileDescriptor();
    d->xServer.restore();
}

XServerSleepSuspend::~XServerSleepSuspend() { restore(); }

// The error pointer must not be null, as the failure paths write through it unchecked.
bool XServerSleepSuspend::suspend(QString* error)
{
    restore();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *error = QStringLiteral("no X display");
        return false;
    }
    int eventBase = 0, errorBase = 0;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        XScreenSaverSuspend(display, True);
        m_screenSaverSuspended = true;
    } else if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        // Switched off just when it was on, so that restore() does not enable DPMS for a user who
        // had it disabled.
        if (DPMSInfo(display, &level, &enabled) && enabled) {
            DPMSDisable(display);
            m_dpmsDisabled = true;
        }
    }
    // Xlib buffers requests; this sends them and waits until the server has handled them.
    XSync(display, False);
    if (!m_screenSaverSuspended && !m_dpmsDisabled) {
        XCloseDisplay(display);
        *error = QStringLiteral("the X server has neither the screen-saver nor the DPMS extension");
        return false;
    }
    // Stored last, as restore() and isSuspended() read a set display as an active suspension. The
    // connection stays open because the screen saver's suspension ends with it.
    m_display = display;
    return true;
}

// Undoes what the flags record and nothing else. Without a display it returns at once, so
// suspend() and the destructor can call it at any time.
void XServerSleepSuspend::restore()
{
    auto* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    if (m_screenSaverSuspended)
        XScreenSaverSuspend(display, False);
    if (m_dpmsDisabled)
        DPMSEnable(display);
    XSync(display, False);
    XCloseDisplay(display);
    m_display = nullptr;
    m_screenSaverSuspended = false;
    m_dpmsDisabled = false;
}

} // namespace kelmar::platform
