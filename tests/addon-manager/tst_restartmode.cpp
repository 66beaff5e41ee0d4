/*
 * Runs the manager executable itself in its --restart and --apply modes and judges it by what it
 * leaves behind. A restart run announces itself on the ready event, waits for the parent, applies
 * the pending jobs under the restart lock and relaunches the controller with the outcome in its
 * arguments. The tests read that outcome from the exit code, the launch record, restart.log and
 * the job files. Where timing matters, they look at which processes the manager is holding before
 * they go on, rather than sleeping.
 */
#include "managerfixture.h"
#include "processprobe.h"

#include "addon-manager/lib/addonlockfile.h"
#include "addon-manager/lib/addonrestart.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;
using processprobe::holdsProcessHandle;

namespace {

const QString kAtem = QStringLiteral("kelmar-atem-addon");

// The ready event as the controller makes it: a local socket of the event's name.
class ReadyEvent {
public:
    // The random UUID keeps events of different tests apart. A leftover socket file would make
    // listen() fail, so it is removed first; the result is kept in listening for the test to
    // check.
    ReadyEvent() : name(QLatin1String(kRestartEventPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QLocalServer::removeServer(restartEventSocketPath(name));
        listening = server.listen(restartEventSocketPath(name));
    }
    // Meant to be called after the manager has ended. A connection made meanwhile waits in the
    // server's queue, so a timeout of 0 is enough to find it. The check takes that connection off
    // the queue, so a second call would need a second signal.
    bool wasSet()
    {
        if (!server.waitForNewConnection(0))
            return false;
        QLocalSocket* socket = server.nextPendingConnection();
        socket->waitForReadyRead(1000);
        return socket->readAll() == "ready\n";
    }
    QString name;
    QLocalServer server;
    bool listening = false;
};

// The parent id stays at index 2, which a later test overwrites in place. An empty event name
// leaves the option out altogether, and what follows "--" is meant for the controller.
QStringList restartArguments(const QString& ids, const QString& event, const QStringList& controller = {})
{
    QStringList arguments{"--restart", "--parent-pid", "0", "--pending-ids=" + ids};
    if (!event.isEmpty())
        arguments << "--ready-event=" + event;
    return arguments << "--" << controller;
}

// Each line of the record is one launch, written as a JSON array of its arguments. A missing file
// means that nothing was launched. A launch without arguments still adds an empty list, so the
// number of entries equals the number of launches.
QList<QStringList> launches(const ManagerInstallation& installation)
{
    QList<QStringList> result;
    QFile record(installation.launchRecordPath());
    if (!record.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : record.readAll().split('\n')) {
        // Splitting text that ends in a newline leaves an empty last piece, which is not a launch.
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).array().toVariantList().isEmpty()
                              ? QStringList()
                              : QVariant(QJsonDocument::fromJson(line).array().toVariantList()).toStringList());
    }
    return result;
}

// The texts of restart.log without their time and process id.
QStringList logTexts(const ManagerInstallation& installation)
{
    QStringList texts;
    // Drops the first two space-separated fields and keeps the rest with its spaces: "T P Waiting
    // for parent 0" becomes "Waiting for parent 0".
    for (const QString& line : installation.readText(installation.stateFolder() + "/restart.log").split('\n', Qt::SkipEmptyParts))
        texts.append(line.section(u' ', 2));
    return texts;
}

} // namespace

class RestartModeTest : public QObject {
    Q_OBJECT
private slots:
    // Set before the first slot so that this process and the managers it starts, which inherit the
    // environment, work out the same socket path for an event name.
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit()); }

    void appliesPendingJobsAndRelaunches()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(AddonPackageLayout(kAtem)));
        ReadyEvent event;
        QVERIFY(event.listening);
        QCOMPARE(installation.run(restartArguments(kAtem, event.name, {"--portable", "two words"})), 0);
        QVERIFY(event.wasSet());
        QVERIFY(QFileInfo::exists(installation.file("switcher-addons/kelmar-atem-addon.so")));
        // The controller runs as a process of its own, so its record may appear only after the
        // manager has already returned.
        QVERIFY(kelmar::test::waitFor([&] { return !launches(installation).isEmpty(); }));
        // "two words" must arrive as one argument, and the completion flag is added after the
        // controller's own arguments.
        QCOMPARE(launches(installation), (QList<QStringList>{{"--portable", "two words", "--addon-restart-complete"}}));
        const QStringList log = logTexts(installation);
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0], QStringLiteral("Waiting for parent 0"));
        // The text after the colon is the error, empty here because the job succeeded; a failed
        // run logs finished=0 followed by the message.
        QCOMPARE(log[1], QStringLiteral("Operations finished=1: "));
        QVERIFY(log[2].startsWith(QLatin1String("Launched Controller ")));
        QVERIFY(!isAddonRestartLocked(installation.root()));
    }

    // With the lock held by the test itself, the manager still signals ready and exits with 0, so
    // the controller that started it can close. It launches nothing and leaves the work to the
    // holder.
    void anotherCoordinatorHoldsTheLock()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        // The lock file needs its folder, and no job has been queued here to create it.
        QVERIFY(QDir().mkpath(installation.stateFolder()));
        AddonLockFile lock(installation.stateFolder() + "/restart.lock");
        QVERIFY(lock.tryLock());
        ReadyEvent event;
        QCOMPARE(installation.run(restartArguments(QString(), event.name)), 0);
        QVERIFY(event.wasSet());
        QCOMPARE(logTexts(installation),
                 (QStringList{"Waiting for parent 0", "Coordinator already active; lock error 1"}));
        QVERIFY(launches(installation).isEmpty());
    }

    void badEventNameIsNeverOpened()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(AddonPackageLayout(kAtem)));
        // "Global\" in place of "Local\" breaks the required prefix. The run ends with 1 before it
        // touches the job or launches the controller.
        QCOMPARE(installation.run(restartArguments(kAtem, "Global\\KELMAR-AddonRestart-x")), 1);
        QVERIFY(QFileInfo::exists(installation.jobPath(kAtem)));
        QVERIFY(launches(installation).isEmpty());
        // Getting the lock here shows that the refused run did not leave it held.
        AddonLockFile lock(installation.stateFolder() + "/restart.lock");
        QVERIFY(lock.tryLock());
    }

    // The bad id is an error, but the controller must come back all the same and be told why. The
    // relaunch still has to wait for the parent, or two controllers would overlap.
    void unknownIdRelaunchesOnceTheParentHasEnded()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        // The parent is a stand-in run from elsewhere, so that only the parent wait holds the run.
        QTemporaryDir elsewhere;
        QVERIFY(QFile::copy(KELMAR_STANDIN, elsewhere.filePath("kelmar")));
        QProcess parent;
        parent.start(elsewhere.filePath("kelmar"), {"--hold"});
        QVERIFY(parent.waitForStarted());
        QProcess coordinator;
        QStringList arguments = restartArguments("kelmar-other-addon", QString());
        arguments[2] = QString::number(parent.processId());
        coordinator.start(installation.managerPath(), arguments);
        // Once the coordinator holds a handle to the parent it has reached the wait. Only then
        // does an empty launch record prove that it is waiting rather than not yet started.
        QVERIFY(kelmar::test::waitFor([&] { return holdsProcessHandle(coordinator.processId(), parent.processId()); }));
        QVERIFY(launches(installation).isEmpty());
        parent.kill();
        QVERIFY(coordinator.waitForFinished(30000));
        QCOMPARE(coordinator.exitCode(), 1);
        QVERIFY(kelmar::test::waitFor([&] { return !launches(installation).isEmpty(); }));
        QCOMPARE(launches(installation),
                 (QList<QStringList>{{"--addon-restart-complete", "--addon-restart-error=Invalid pending add-on ID."}}));
    }

    // Builds the state of an update that was cut off halfway: version 1 is installed, 2.0.0 is
    // queued, and the job is rewritten to the applying stage with one backup listed. The run has
    // to recover the old file first and cannot.
    void jobLeftApplyingIsReported()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(AddonPackageLayout(kAtem)));
        QCOMPARE(installation.apply(kAtem), 0);
        QVERIFY(installation.queueInstall(AddonPackageLayout(kAtem, "2.0.0")));
        QJsonObject job = installation.job(kAtem);
        job["stage"] = "applying";
        job["oldRecord"] = hasValidAddonRecord(installation.root(), kAtem);
        job["backups"] = QJsonArray{"switcher-addons/kelmar-atem-addon.so"};
        job["newFiles"] = QJsonArray();
        QVERIFY(installation.writeJob(job));
        // Backup files are named by their index in the job's backups list, so "0" stands for the
        // .so above. Its content differs from the installed file, which makes the recovery refuse
        // it.
        QVERIFY(kelmar::test::writeFile(addonBackupDirectoryPath(installation.root(), kAtem) + "/0", "not the old file"));
        // No ids are passed, yet the interrupted job is found and reported. It also stays in place
        // afterwards, so the failure is not forgotten.
        QCOMPARE(installation.run(restartArguments(QString(), QString())), 1);
        QVERIFY(kelmar::test::waitFor([&] { return !launches(installation).isEmpty(); }));
        const QString error = "Recovery file is invalid: switcher-addons/kelmar-atem-addon.so";
        QCOMPARE(launches(installation), (QList<QStringList>{{"--addon-restart-complete", "--addon-restart-error=" + error}}));
        QCOMPARE(logTexts(installation)[1], "Operations finished=0: " + error);
        QCOMPARE(pendingAddonJobIds(installation.root()), QStringList{installation.jobPath(kAtem)});
    }

    void controllerThatCannotStart()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(QFile::remove(installation.controllerPath()));
        // Exit code 3 is kept for a controller that could not be launched, apart from the 1 of a
        // failed operation. No job is queued, so the launch is the only thing that can fail.
        QCOMPARE(installation.run(restartArguments(QString(), QString())), 3);
        QCOMPARE(logTexts(installation).last(), QStringLiteral("Could not launch Controller"));
    }

    void waitsForEveryControllerOfTheInstallation()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(AddonPackageLayout(kAtem)));
        QProcess first;
        first.start(installation.controllerPath(), {"--hold"});
        QVERIFY(first.waitForStarted());
        QProcess manager;
        manager.start(installation.managerPath(), {"--apply", installation.jobPath(kAtem), "--parent-pid", "0"});
        // The handle shows that the manager is waiting for the first copy. Starting the second
        // copy earlier would let a single scan find both, and the test would no longer show that
        // the manager looks again.
        QVERIFY(kelmar::test::waitFor([&] { return holdsProcessHandle(manager.processId(), first.processId()); }));
        // A second copy started during the wait is waited for as well.
        QProcess second;
        second.start(installation.controllerPath(), {"--hold"});
        QVERIFY(second.waitForStarted());
        first.kill();
        QVERIFY(kelmar::test::waitFor([&] { return holdsProcessHandle(manager.processId(), second.processId()); }));
        // The job must still be untouched after the first copy has gone, because the second one
        // still runs from the installation.
        QVERIFY(QFileInfo::exists(installation.jobPath(kAtem)));
        second.kill();
        QVERIFY(manager.waitForFinished(30000));
        QCOMPARE(manager.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(installation.jobPath(kAtem)));

        // A "kelmar" of another folder is not waited for.
        QTemporaryDir elsewhere;
        QVERIFY(QFile::copy(KELMAR_STANDIN, elsewhere.filePath("kelmar")));
        QProcess other;
        other.start(elsewhere.filePath("kelmar"), {"--hold"});
        QVERIFY(other.waitForStarted());
        QVERIFY(installation.queueUninstall(kAtem));
        // The apply returns while the other process is still running, so the executable's location
        // decides who is waited for, not its name.
        QCOMPARE(installation.apply(kAtem), 0);
        QCOMPARE(other.state(), QProcess::Running);
        other.kill();
        other.waitForFinished();
    }

private:
    // A short name: the restart handshake's socket below it must fit the 108 bytes of a socket path.
    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/run-XXXXXX")};
};

QTEST_GUILESS_MAIN(RestartModeTest)
#include "tst_restartmode.moc"
