#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

namespace kelmar {

// The file dialogs of the toolkit's static functions, with two things its own dialog shows badly
// mended: a filter shows its name without the list of its patterns (which cut off the rest), and
// the details view's column titles get the width they need (its date column is sized for digits).
QStringList askForFilesToOpen(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString askForFileToOpen(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString askForFileToSave(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);
QString askForFolder(QWidget* parent, const QString& caption, const QString& start);

// The same for a dialog the caller sets up itself; call before it is shown.
void mendFileDialog(QFileDialog& dialog);

} // namespace kelmar
