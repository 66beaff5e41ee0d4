#pragma once

#include <QString>

#include <memory>

class QAction;
class QObject;
class QWidget;

namespace kelmar {

class ControllerOperations;

// What the keyboard layer gives the playlist panel: the key texts for its EDIT and ON AIR tooltips.
// The panel's playlist menu is found by its object name "playlistMenu".
class PlaylistPanelShortcutHints {
public:
    virtual ~PlaylistPanelShortcutHints() = default;
    virtual void setShortcutHints(const QString& editHint, const QString& onAirHint) = 0;
};

// What the keyboard layer gives the program panel: the key text of ON AIR play/pause.
class ProgramPanelShortcutHints {
public:
    virtual ~ProgramPanelShortcutHints() = default;
    virtual void setPlayPauseShortcutHint(const QString& text) = 0;
};

// The keyboard layer of the controller window: one handler per shortcut action, run through the
// dispatcher, with the bound keys on the window, in the menus and in the panels' tooltips.
class ControllerShortcuts {
public:
    // Panels that implement the hint interfaces above receive their hints; every pointer may be null.
    // The view menu controller is accepted for the caller's convenience and not used here.
    ControllerShortcuts(QWidget* window, QWidget* playlistPanel, QWidget* programPanel,
                        ControllerOperations* operations, QAction* addFilesAction, QAction* exitAction,
                        QObject* viewMenuController);
    ~ControllerShortcuts();
    ControllerShortcuts(const ControllerShortcuts&) = delete;
    ControllerShortcuts& operator=(const ControllerShortcuts&) = delete;

    void reloadBindings();
    bool triggerAction(const QString& name, const char* source);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
