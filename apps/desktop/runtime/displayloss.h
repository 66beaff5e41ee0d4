#pragma once

#include <QString>

#include <functional>

namespace kelmar {

// The display connection going away under a running controller (the X server ended, the session
// closed). Qt says so in a warning and then calls exit() at once, from the main thread or from
// whichever thread used Xlib last; exit() then runs every exit handler and static destructor while
// playout, GL and GStreamer threads still run in them. Instead, the run ends here in order: the
// show is saved, the log written out, and the process ends with kExitCodeDisplayLost without the
// exit handlers.

// Whether a Qt message tells that the display connection broke.
bool isDisplayLossMessage(const QString& message);

// What the main thread does before the end: save the show, mark the run ended. Empty: nothing.
// Set and cleared on the main thread.
void setDisplayLossWork(std::function<void()> work);

// Called with every Qt message, on the thread that wrote it; returns only when the message tells
// of no display loss. The main thread does the work and ends the process; another thread hands
// the end to the main thread and waits, and ends the process itself (without the work) when the
// main thread does not come.
void endRunIfDisplayLost(const QString& message);

// Lets a message say so also after the log bridge is gone (the last steps of a run).
void installDisplayLossMessageHandler();

// A thread that writes to the X server after it went, before the connection saw the end by
// reading, gets SIGPIPE, whose default action ends the process at once. With this the write fails
// instead, the connection reports itself broken, and the run ends as above. A handler that does
// nothing rather than SIG_IGN: child processes start with the default action again.
void surviveWritesToGoneConnections();

} // namespace kelmar
