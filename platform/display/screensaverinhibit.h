#pragma once

#include <QString>

namespace kelmar::platform {

// Keeps the system and the display awake while it holds a request: the desktop's screen-saver
// inhibit interface (org.freedesktop.ScreenSaver) on the session bus.
class DisplayWakeRequest {
public:
    DisplayWakeRequest() = default;
    ~DisplayWakeRequest();
    DisplayWakeRequest(const DisplayWakeRequest&) = delete;
    DisplayWakeRequest& operator=(const DisplayWakeRequest&) = delete;

    // Asks for wakefulness; returns the inhibit cookie, or 0 when no session bus or no screen-saver
    // service answered (error says which).
    quint32 request(const QString& applicationName, const QString& reason, QString* error = nullptr);
    // Gives the request back; does nothing without one.
    void release();
    quint32 cookie() const { return m_cookie; }

private:
    quint32 m_cookie = 0;
};

} // namespace kelmar::platform
