/*
 * Runs a queued install across separate processes, from the call that queues it to the installed
 * files. A helper program queues the job and stays alive, and the manager it started has to wait
 * for it. The test steers this through the helper's pipes: the line "queued" tells that queueing
 * is done, and closing its input lets it end. Checks made before that point show a waiting job,
 * those after it an applied one.
 */
#include "managerfixture.h"
#include "processprobe.h"

#include "addon-manager/lib/addonjob.h"

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {
const QString kAtem = QStringLiteral("kelmar-atem-addon");
const QString kAtemPath = QStringLiteral("switcher-addons/kelmar-atem-addon.so");
} // namespace

class QueuedJobsTest : public QObject {
    Q_OBJECT
private slots:
    // The program that queued the job stands for the controller: the manager it started applies
    // the job only once that program has ended.
    void theManagerWaitsForTheProgramThatQueued()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QTemporaryDir downloads;
        const QString package = downloads.filePath("atem.kelmaraddon");
        QVERIFY(AddonPackageLayout(kAtem, "1.0.0").write(package));
        QVERIFY(kelmar::test::writeFile(installation.errorFilePath(kAtem), "an earlier failure"));

        QProcess program;
        program.start(QStringLiteral(QUEUE_INSTALL), {installation.root(), package});
        QVERIFY(program.waitForStarted());
        // Also stops waiting when the program ends early, so a failure shows up in the comparison
        // below.
        QVERIFY(kelmar::test::waitFor([&] { return program.canReadLine() || program.state() != QProcess::Running; }));
        QCOMPARE(program.readLine(), QByteArray("queued\n"));
        QVERIFY(!QFileInfo::exists(installation.errorFilePath(kAtem)));

        qint64 manager = 0;
        QVERIFY(kelmar::test::waitFor([&] {
            // value(0) yields 0 while no manager runs yet, so the condition can be polled from the
            // start.
            const QList<qint64> managers = processprobe::processesOf(installation.managerPath());
            manager = managers.value(0);
            return managers.size() == 1 && processprobe::holdsProcessHandle(manager, program.processId());
        }));
        QCOMPARE(processprobe::commandLine(manager),
                 (QStringList{installation.root() + "/kelmar-addon-manager", "--apply", installation.jobPath(kAtem),
                              "--parent-pid", QString::number(program.processId())}));
        QVERIFY(QFileInfo::exists(installation.jobPath(kAtem)));
        QVERIFY(!QFileInfo::exists(installation.file(kAtemPath)));

        program.closeWriteChannel();
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);
        // The manager applies the job after the program's end, so the results are settled only
        // once it has ended too.
        QVERIFY(kelmar::test::waitFor([&] { return processprobe::hasEnded(manager); }));
        QCOMPARE(contentsOf(installation.file(kAtemPath)), QByteArray("library 1.0.0\n"));
        QCOMPARE(hasValidAddonRecord(installation.root(), kAtem).value("manifest").toObject().value("version").toString(),
                 QStringLiteral("1.0.0"));
        QVERIFY(!QFileInfo::exists(installation.jobPath(kAtem)));
        QVERIFY(!QFileInfo::exists(addonStagedPackagePath(installation.root(), kAtem)));
        QVERIFY(!QFileInfo::exists(installation.errorFilePath(kAtem)));
    }
};

QTEST_GUILESS_MAIN(QueuedJobsTest)
#include "tst_queuedjobs.moc"
