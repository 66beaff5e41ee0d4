#pragma once

#include <QWidget>

#include <memory>

namespace kelmar {
class UiLanguageManager;
}

namespace kelmar {

// The composition root of the controller window: builds every controller, panel, queue and
// service, wires them, owns them for the life of the window, and shuts them down in order when
// either top-level window is asked to close.
class MainController {
public:
    MainController(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
                   kelmar::UiLanguageManager* languageManager);
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    bool isProgramPlayerAvailable() const;
    // File > Restore Previous Session, as the start after an add-on restart runs it; nothing when no
    // session was ever stored.
    void restorePreviousSession();
    // Writes the show as the previous session at once, on the calling (main) thread, when the run
    // changed it, for a run that must end now; the error, or empty when it was written or unchanged.
    QString saveShowNow();

    class Impl;
    // For tests, which reach the composed parts through the private header.
    Impl& impl() const { return *d; }

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
