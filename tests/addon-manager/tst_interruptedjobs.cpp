/*
 * Kills the add-on manager after a chosen number of file changes, runs it again and checks what is
 * left on disk. UpdateCase prepares an update from version one to version two, killAfterChange()
 * stops it part way, and resumeAll() or a direct call to recoverAddonOperation() picks up the
 * saved job. Recovery puts the old files back first; then the job either runs again from the start
 * or is rejected because its package was spoiled. The stage in the job file links the two runs:
 * "applying" calls for recovery, "prepared" for a fresh start.
 */
#include "managerfixture.h"

#include "addon-manager/lib/addonjob.h"

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {

// The id also names the files in the state folder, such as kelmar-atem-addon.kelmaraddon for the
// staged package.
const QString kAtem = QStringLiteral("kelmar-atem-addon");

// The extra file lies two folders deep where version one has nothing, so the update also has to
// create folders. It brings the update to four writes.
AddonPackageLayout versionTwo()
{
    AddonPackageLayout layout = atemVersionTwo();
    layout.setPayload("switcher-addons/sub/deeper/more.bin", "more\n");
    return layout;
}

// The record without the member that names its own installation folder.
QJsonObject portableRecord(const QString& root)
{
    QJsonObject record;
    readJsonObjectFile(addonRecordFilePath(root, kAtem), &record);
    record.remove("root");
    return record;
}

// An installation at version one, with the update to version two queued.
struct UpdateCase {
    explicit UpdateCase(const QString& manager = QStringLiteral(PAUSING_ADDON_MANAGER)) : installation(manager)
    {
        // The consent is stored in the record. With its time fixed before anything is queued,
        // records of separate cases can be equal.
        installation.fixConsentTime();
        // The test build pauses nowhere unless told to.
        qunsetenv("KELMAR_TEST_PAUSE_AFTER");
        // The order matters: version one must be applied before version two is queued, and &&
        // stops at the first step that fails. Tests check valid before they use the rest.
        valid = installation.isValid() && installation.queueInstall(atemVersionOne()) && installation.apply(kAtem) == 0
            && installation.queueInstall(versionTwo());
        // Taken with version two queued but not applied. Tests compare it with snapshots made
        // after the job and package are gone, so it tells only about the installed files.
        before = installation.snapshot();
        recordBefore = contentsOf(addonRecordFilePath(installation.root(), kAtem));
    }

    // The leading :: reaches the free function; without it the name would find this member. The
    // result is false when the program finished before its n-th change.
    bool killAfterChange(int n) { return ::killAfterChange(installation, kAtem, n); }

    ManagerInstallation installation;
    bool valid = false;
    QMap<QString, QByteArray> before;
    QByteArray recordBefore;
};

} // namespace

class InterruptedJobsTest : public QObject {
    Q_OBJECT
private slots:
    void killedAtEveryChangeThenFinished()
    {
        // What a straight update leaves behind.
        UpdateCase straight(QStringLiteral(ADDON_MANAGER));
        QVERIFY(straight.valid);
        QCOMPARE(straight.installation.apply(kAtem), 0);
        const auto expected = straight.installation.snapshot();
        const QJsonObject expectedRecord = portableRecord(straight.installation.root());
        // A record that could not be read would leave an empty object, and two empty objects would
        // compare equal later.
        QVERIFY(!expectedRecord.isEmpty());

        int n = 1;
        for (;; ++n) {
            // A new case for each n, since a killed and recovered installation is no longer at
            // version one.
            UpdateCase interrupted;
            QVERIFY(interrupted.valid);
            if (!interrupted.killAfterChange(n))
                break;
            // This holds from n = 1 on: the job is saved as "applying" before the first installed
            // file is touched, so no kill can leave changed files without a job that tells of
            // them.
            QCOMPARE(interrupted.installation.job(kAtem)["stage"].toString(), QStringLiteral("applying"));
            // The shipped program, run again, recovers and applies the job.
            QCOMPARE(interrupted.installation.resumeAll(), 0);
            QCOMPARE(interrupted.installation.snapshot(), expected);
            QCOMPARE(portableRecord(interrupted.installation.root()), expectedRecord);
            QVERIFY(!QFileInfo::exists(addonBackupDirectoryPath(interrupted.installation.root(), kAtem)));
            QVERIFY(!QFileInfo::exists(interrupted.installation.jobPath(kAtem)));
        }
        // The job file, three removals, four writes and the record: every one was a kill point.
        QCOMPARE(n, 10);
    }

    void spoiledPackageBringsTheOldStateBack()
    {
        // Counted in the order given above: 1 is the saved job, 4 the last of three removals, 6
        // the second of four writes and 9 the new record. The old state must come back even when
        // the new record is already written.
        for (int n : {1, 4, 6, 9}) {
            UpdateCase interrupted;
            QVERIFY(interrupted.valid);
            QVERIFY(interrupted.killAfterChange(n));
            // Appended bytes change the package after it was staged. Recovery does not need the
            // package, so the old files return first; the repeated update then refuses it, which
            // gives exit code 1.
            QFile package(interrupted.installation.stateFolder() + "/kelmar-atem-addon.kelmaraddon");
            QVERIFY(package.open(QIODevice::Append));
            package.write("spoiled");
            package.close();
            QCOMPARE(interrupted.installation.resumeAll(), 1);
            // Folders made for new files stay; every file is as it was.
            QCOMPARE(ManagerInstallation::withoutNewFolders(interrupted.installation.snapshot(), interrupted.before),
                     interrupted.before);
            QCOMPARE(contentsOf(addonRecordFilePath(interrupted.installation.root(), kAtem)), interrupted.recordBefore);
            QCOMPARE(interrupted.installation.readText(interrupted.installation.errorFilePath(kAtem)),
                     QStringLiteral("The staged package changed or is invalid."));
            QVERIFY(!QFileInfo::exists(addonBackupDirectoryPath(interrupted.installation.root(), kAtem)));
            QVERIFY(!QFileInfo::exists(package.fileName()));
        }
    }

    void tamperedBackupIsRefusedAndRecoveryRepeats()
    {
        UpdateCase interrupted;
        QVERIFY(interrupted.valid);
        // Change 5 is the first write, after all three old files were removed, so the old contents
        // exist only as backups.
        QVERIFY(interrupted.killAfterChange(5));
        ManagerInstallation& installation = interrupted.installation;
        const QString backups = addonBackupDirectoryPath(installation.root(), kAtem);
        const QJsonObject job = installation.job(kAtem);
        const QJsonArray backedUp = job["backups"].toArray();
        QCOMPARE(backedUp.size(), 3);
        // Backups are stored under their index in the job's "backups" array: file "1" holds the
        // old contents of the path in backedUp[1], which is the path the error message names.
        const QByteArray original = contentsOf(backups + "/1");
        QVERIFY(kelmar::test::writeFile(backups + "/1", "tampered"));
        // Exit code 2 stands for a recovery that could not be done, unlike 1 for a refused job.
        // The job stays at "applying", so a later run tries again.
        QCOMPARE(installation.resumeAll(), 2);
        QCOMPARE(installation.readText(installation.stateFolder() + "/manager-error.log"),
                 installation.jobPath(kAtem) + ": Recovery file is invalid: " + backedUp[1].toString() + "\n");
        QCOMPARE(installation.job(kAtem)["stage"].toString(), QStringLiteral("applying"));

        // With the backup as it was, recovery in the library twice in a row ends the same.
        QVERIFY(kelmar::test::writeFile(backups + "/1", original));
        // The library now runs in the test's own process and has to be pointed at this
        // installation's state folder.
        setAddonStateDirectoryOverride(installation.stateFolder());
        QJsonObject first = installation.job(kAtem);
        QString error;
        QVERIFY2(recoverAddonOperation(installation.root(), kAtem, first, &error), qPrintable(error));
        const auto once = installation.snapshot();
        const QByteArray jobOnce = contentsOf(installation.jobPath(kAtem));
        const QByteArray recordOnce = contentsOf(addonRecordFilePath(installation.root(), kAtem));
        // Read again from disk, so the second call starts from what the first one saved.
        QJsonObject second = installation.job(kAtem);
        QVERIFY2(recoverAddonOperation(installation.root(), kAtem, second, &error), qPrintable(error));
        setAddonStateDirectoryOverride(QString());
        QCOMPARE(installation.snapshot(), once);
        QCOMPARE(contentsOf(installation.jobPath(kAtem)), jobOnce);
        QCOMPARE(contentsOf(addonRecordFilePath(installation.root(), kAtem)), recordOnce);
        // Equal results alone would not do: two recoveries could agree on a wrong state, so the
        // result is also compared with the state before the update.
        QCOMPARE(once, interrupted.before);
        QCOMPARE(recordOnce, interrupted.recordBefore);
        QCOMPARE(second["stage"].toString(), QStringLiteral("prepared"));

        // A job at "prepared" runs again from the start.
        QCOMPARE(installation.resumeAll(), 0);
        QCOMPARE(portableRecord(installation.root())["manifest"].toObject()["version"].toString(), QStringLiteral("2.0.0"));
    }

    void interruptedFirstInstallAndManualUninstall()
    {
        {
            ManagerInstallation installation(QStringLiteral(PAUSING_ADDON_MANAGER));
            QVERIFY(installation.isValid());
            const auto empty = installation.snapshot();
            QVERIFY(installation.queueInstall(atemVersionOne()));
            // With no old files to remove, change 1 is the job and changes 2 and 3 are writes, so
            // two of the three files are in place at the kill.
            QVERIFY(killAfterChange(installation, kAtem, 3));
            // Spoiled, the first install is taken back to nothing: no files, no record.
            QFile package(installation.stateFolder() + "/kelmar-atem-addon.kelmaraddon");
            QVERIFY(package.open(QIODevice::Append));
            package.write("spoiled");
            package.close();
            QCOMPARE(installation.resumeAll(), 1);
            // Folders made for the new files stay; only files go.
            QCOMPARE(ManagerInstallation::withoutNewFolders(installation.snapshot(), empty), empty);
            QVERIFY(!QFileInfo::exists(addonRecordFilePath(installation.root(), kAtem)));
        }
        {
            ManagerInstallation installation(QStringLiteral(PAUSING_ADDON_MANAGER));
            QVERIFY(installation.isValid());
            const QString vst = QStringLiteral("kelmar-vst3-addon");
            // These files are put there directly, without the manager, so no record describes them
            // and the job's own list is all that recovery has to go by.
            QVERIFY(kelmar::test::writeFile(installation.file("audio-addons/kelmar-vst3-addon"), "program"));
            QVERIFY(kelmar::test::writeFile(installation.file("audio-addons/Qt6Core.dll"), "runtime"));
            const auto before = installation.snapshot();
            QVERIFY(installation.queueManualUninstall(vst, {"audio-addons/kelmar-vst3-addon", "audio-addons/Qt6Core.dll"}));
            // Killed after the first removal; the files come back, checked against the list.
            QVERIFY(killAfterChange(installation, vst, 2));
            setAddonStateDirectoryOverride(installation.stateFolder());
            QJsonObject applying = installation.job(vst);
            QString error;
            QVERIFY2(recoverAddonOperation(installation.root(), vst, applying, &error), qPrintable(error));
            setAddonStateDirectoryOverride(QString());
            QCOMPARE(installation.snapshot(), before);
            // Recovery restores what was there, and there was no record to begin with.
            QVERIFY(!QFileInfo::exists(addonRecordFilePath(installation.root(), vst)));
        }
    }
};

// The generated main() uses QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(InterruptedJobsTest)
#include "tst_interruptedjobs.moc"
