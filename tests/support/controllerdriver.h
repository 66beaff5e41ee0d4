#pragma once

#include "support/kelmarprocess.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kelmar::test {

// Drives the built controller on the private X server as an operator would: xdotool finds its
// windows and types into them; the runs' logs tell what it did.

// Runs xdotool against the private display; its output, trimmed (empty on failure).
QString xdotool(const QStringList& arguments, bool* ok = nullptr);
// The first visible window whose title matches the regular expression; 0 while there is none.
quint64 findWindowTitled(const QString& pattern);
// Gives the window the keyboard and types the keys, one xdotool word each ("alt+f", "Down").
bool sendKeys(quint64 window, const QStringList& keys);
bool typeText(const QString& text);

// Every line of every log file the copy's runs wrote, oldest file first.
QByteArray allLogs(const KelmarProcess& kelmar);

// Starts the copy on the private display (extra adds to its environment) and waits until it logged
// "controller-ready" once more and both its windows are up.
bool startController(KelmarProcess& kelmar, QProcess& process, const QProcessEnvironment& extra,
                     const QStringList& arguments = {}, quint64* controller = nullptr, quint64* program = nullptr);

// File menu entries by their place below the menu's top, as the keyboard reaches them.
inline const QStringList kFileImportPlaylist{"alt+f", "Down", "Down", "Return"};
inline const QStringList kFileRestorePreviousSession{"alt+f", "Down", "Down", "Down", "Return"};
inline const QStringList kFileExit{"alt+f", "Up", "Return"};

// File > Import Playlist of path, through its file dialog.
bool importPlaylistThroughMenu(quint64 controller, const QString& path);

} // namespace kelmar::test
