#pragma once

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kelmar::test {

// A stand-in for the desktop's mail helper (xdg-email, or xdg-open for a link), written into folder:
// it keeps its arguments, NUL-separated, in "<folder>/mail-args" and exits with exitCode.
inline QString writeMailStandIn(const QString& folder, int exitCode, const QString& name = QStringLiteral("xdg-email"))
{
    const QString path = QDir(folder).filePath(name);
    const QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + QFile::encodeName(QDir(folder).filePath("mail-args"))
                              + "'\nexit " + QByteArray::number(exitCode) + "\n";
    if (!writeFile(path, script))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The arguments the stand-in in folder was last run with; empty before it ran.
inline QStringList mailStandInArguments(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("mail-args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    bytes.chop(1);
    QStringList arguments;
    for (const QByteArray& part : bytes.split('\0'))
        arguments << QString::fromUtf8(part);
    return arguments;
}

} // namespace kelmar::test
