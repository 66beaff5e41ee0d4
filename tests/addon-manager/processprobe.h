#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

// What /proc tells about the processes the add-on tests start and the ones those start in turn.
namespace processprobe {

// Whether process holder has a process handle (pidfd) open on process target: it waits for it.
inline bool holdsProcessHandle(qint64 holder, qint64 target)
{
    const QString base = QStringLiteral("/proc/%1/").arg(holder);
    for (const QString& fd : QDir(base + "fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        QFile info(base + "fdinfo/" + fd);
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("\nPid:\t" + QByteArray::number(target) + '\n'))
            return true;
    }
    return false;
}

// Gone, or ended and not yet reaped (a detached process's parent may never reap it).
inline bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

// The processes that run the program at path (compared by its canonical path).
inline QList<qint64> processesOf(const QString& path)
{
    const QString program = QFileInfo(path).canonicalFilePath();
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && !hasEnded(pid) && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            pids.append(pid);
    }
    return pids;
}

// The command line a process was started with, program first.
inline QStringList commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

} // namespace processprobe
