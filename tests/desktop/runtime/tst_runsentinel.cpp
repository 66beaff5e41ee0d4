// The run marker tells the next start that a run ended without its clean end: the marker of a
// process that is gone, or whose id the system gave to another program since, counts and goes; the
// marker of a controller that still runs stays.
#include "runtime/runsentinel.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::RunSentinel;
using kelmar::test::writeFile;

namespace {

QString marker(const QTemporaryDir& folder, qint64 pid)
{
    return folder.filePath(QStringLiteral("run-%1.sentinel").arg(pid));
}

// A process that runs a copy of sleep under the given name, so its image is that program.
bool startNamed(QProcess& process, const QTemporaryDir& folder, const QString& name)
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    const QString copy = folder.filePath(name);
    if (sleep.isEmpty() || !QFile::copy(sleep, copy))
        return false;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    process.start(copy, {QStringLiteral("30")});
    return process.waitForStarted(10000);
}

} // namespace

class RunSentinelTest : public QObject {
    Q_OBJECT
private slots:
    void markersOfEndedRunsCountAndGo()
    {
        QTemporaryDir markers, programs;
        QProcess other, controller;
        QVERIFY(startNamed(other, programs, QStringLiteral("other-program")));
        QVERIFY(startNamed(controller, programs, QStringLiteral("kelmar")));
        // A run that is gone; one whose id another program has now; one of a controller that runs.
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForFinished(10000));
        QVERIFY(writeFile(marker(markers, ended.processId()), "2026-12-01T10:00:00Z\nkelmar\n"));
        QVERIFY(writeFile(marker(markers, other.processId()), "2026-12-01T10:00:00Z\nkelmar\n"));
        QVERIFY(writeFile(marker(markers, controller.processId()), "2026-12-01T10:00:00Z\nkelmar\n"));

        RunSentinel sentinel(markers.path());
        QCOMPARE(sentinel.begin(), 2);
        QVERIFY(!QFile::exists(marker(markers, ended.processId())));
        QVERIFY(!QFile::exists(marker(markers, other.processId())));
        QVERIFY(QFile::exists(marker(markers, controller.processId())));
        // This run's own marker names its program, so the next start can tell.
        QFile own(marker(markers, QCoreApplication::applicationPid()));
        QVERIFY(own.open(QIODevice::ReadOnly));
        QCOMPARE(own.readAll().split('\n').value(1), QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
        own.close();
        sentinel.end();
        QVERIFY(!QFile::exists(own.fileName()));
        other.kill();
        controller.kill();
        other.waitForFinished();
        controller.waitForFinished();
    }
};

QTEST_MAIN(RunSentinelTest)
#include "tst_runsentinel.moc"
