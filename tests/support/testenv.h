#pragma once

#include "support/waitfor.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace kelmar::test {

// A temporary settings file installed as the process's settings path for the fixture's life.
class ScopedSettingsFile {
public:
    ScopedSettingsFile();
    ~ScopedSettingsFile();
    QString path() const { return m_path; }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QVariant* m_previous = nullptr;
};

// Writes bytes to a file, creating its folder; returns false on any failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// The folder holding the built programs (kelmar and the helper programs); KELMAR_BINARY_DIR names
// another build's (a sanitizer tree's programs driven by this build's tests and tools).
QString programFolder();

// Points Qt's offscreen platform at a file of named displays side by side, each of the size given;
// call before the application object exists. The folder holds the file for the program's life.
bool useOffscreenScreens(const QStringList& names, int width, int height, const QTemporaryDir& folder);

// The id of a process that has ended (0 when none could start): names tagged with it belong to no
// running process.
qint64 endedProcessId();

// Where screenshot tests leave their pictures: build/screenshots, or a folder below it.
QString screenshotFolder(const QString& subfolder = QString());

} // namespace kelmar::test
