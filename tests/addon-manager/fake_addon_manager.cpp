// Answers a restart hand-off the way FAKE_MANAGER_MODE says:
//   ready   take the restart lock, signal the ready event, keep the lock for FAKE_MANAGER_HOLD_MS
//   hold    take the restart lock, write "locked" to the record file and keep it for FAKE_MANAGER_HOLD_MS
//   exit    end at once with code 1 without signalling
//   silent  signal nothing and end after FAKE_MANAGER_HOLD_MS
// Its arguments and working folder go to FAKE_MANAGER_RECORD, one per line.
#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("FAKE_MANAGER_MODE");
    const int holdMs = qEnvironmentVariableIntValue("FAKE_MANAGER_HOLD_MS");
    const QString recordPath = qEnvironmentVariable("FAKE_MANAGER_RECORD");

    QFile record(recordPath);
    const bool recording = !recordPath.isEmpty() && record.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const auto write = [&](const QString& line) {
        if (recording) {
            record.write(line.toUtf8() + '\n');
            record.flush();
        }
    };
    write(QStringLiteral("cwd=") + QDir::currentPath());
    const QStringList arguments = app.arguments().mid(1);
    for (const QString& argument : arguments)
        write(argument);

    if (mode == "exit")
        return 1;
    if (mode == "silent") {
        QThread::msleep(ulong(holdMs));
        return 0;
    }

    const QString root = QCoreApplication::applicationDirPath();
    QDir().mkpath(addonManagerStateDirectory(root));
    kelmar::addons::AddonRestartLock lock(addonManagerStateDirectory(root) + QStringLiteral("/restart.lock"));
    const bool locked = lock.tryLock();
    write(locked ? QStringLiteral("locked") : QStringLiteral("lock error %1").arg(int(lock.error())));
    if (mode == "ready") {
        QString eventName;
        for (const QString& argument : arguments) {
            if (argument.startsWith(QLatin1String("--ready-event=")))
                eventName = argument.mid(14);
        }
        if (!kelmar::addons::signalAddonRestartReadyEvent(eventName))
            return 1;
        write(QStringLiteral("signalled"));
    }
    QThread::msleep(ulong(holdMs));
    return locked ? 0 : 1;
}
