#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;

namespace kelmar {
class BackgroundIoQueue;

class UiLanguageManager;

// Adds "Show Log" and "Debug Mode" to the menu and builds the (hidden) viewer window once.
void installLogViewer(QMenu* menu, QWidget* parent, UiLanguageManager* languageManager, BackgroundIoQueue* queue);

// The lines shown for record texts under a level filter and a search: 0 all, 1 the program's own warnings
// and errors, 2 GStreamer's ("GST/" sources).
QStringList filterLogLines(const QStringList& records, int filterIndex, const QString& search);

// Asks for the file a displayed log is saved to; replaceable so the save can run without a dialog.
using LogSaveFileChooser = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& proposedName, const QString& filter)>;
void setLogSaveFileChooser(LogSaveFileChooser chooser);

} // namespace kelmar
