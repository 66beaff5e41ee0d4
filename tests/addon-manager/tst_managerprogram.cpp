/*
 * Runs the manager program on installations made for each test and checks its exit code, the files
 * it leaves and the messages it writes. A typical test queues a job, perhaps alters the job,
 * package or folders, takes a snapshot, applies the job and compares. Exit code 0 means done or
 * nothing to do, 1 a job that was refused or failed, and 2 refused arguments or a recovery that
 * could not run. Failures are reported twice: as a plain message in the add-on's error file, and
 * in manager-error.log beside the job, prefixed with the job's path.
 */
#include "managerfixture.h"

#include "addon-manager/lib/addonjob.h"

#include <QCoreApplication>

#include <unistd.h>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {

const QString kAtem = QStringLiteral("kelmar-atem-addon");
// Relative to the installation root; installation.file() turns it into a full path.
const QString kAtemLibrary = QStringLiteral("switcher-addons/kelmar-atem-addon.so");

} // namespace

class ManagerProgramTest : public QObject {
    Q_OBJECT
private slots:
    // The arguments are matched by exact spelling, number and position. Near misses of a valid
    // form end with 2, and the valid forms end with 0 because there is nothing for them to do.
    void argumentForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // The folder does not exist, so a form that is accepted gets as far as looking for the job
        // and finds none.
        const QString job = QStringLiteral("/nonexistent/kelmar-atem-addon.job.json");
        QTest::newRow("none") << QStringList() << 2;
        QTest::newRow("apply without pid") << QStringList{"--apply", job, "--parent-pid"} << 2;
        // The parent pid must consist of digits alone: "-1" and "12a" are refused, while "0" is
        // accepted in the rows below.
        QTest::newRow("negative pid") << QStringList{"--apply", job, "--parent-pid", "-1"} << 2;
        QTest::newRow("pid with letters") << QStringList{"--apply", job, "--parent-pid", "12a"} << 2;
        // The same four arguments as in the "missing job" row, in another order.
        QTest::newRow("options reordered") << QStringList{"--parent-pid", "0", "--apply", job} << 2;
        QTest::newRow("trailing argument") << QStringList{"--apply", job, "--parent-pid", "0", "x"} << 2;
        QTest::newRow("capital Apply") << QStringList{"--Apply", job, "--parent-pid", "0"} << 2;
        QTest::newRow("missing job") << QStringList{"--apply", job, "--parent-pid", "0"} << 0;
        QTest::newRow("resume with nothing pending") << QStringList{"--resume-all", "--parent-pid", "0"} << 0;
        QTest::newRow("resume with extra") << QStringList{"--resume-all", "--parent-pid", "0", "--"} << 2;
        // Here a --ready-event argument stands where the last row has "--", and the form is
        // refused.
        QTest::newRow("restart of six with a ready event")
            << QStringList{"--restart", "--parent-pid", "0", "--pending-ids=", "--ready-event=Local\\KELMAR-AddonRestart-x"}
            << 2;
        QTest::newRow("restart without separator")
            << QStringList{"--restart", "--parent-pid", "0", "--pending-ids=", "--portable"} << 2;
        // The separator "--" must follow the pending ids even when no arguments come after it.
        QTest::newRow("restart of six") << QStringList{"--restart", "--parent-pid", "0", "--pending-ids=", "--"} << 0;
    }
    void argumentForms()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QCOMPARE(installation.run(arguments), exitCode);
        // Nothing is logged for a missing job, or when the arguments are refused.
        QVERIFY(!QFileInfo::exists(installation.stateFolder() + "/manager-error.log"));
        QVERIFY(!QFileInfo::exists("/nonexistent/manager-error.log"));
    }

    void installUpdateAndUninstall()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QJsonObject consent;
        // The consent given for the package is handed back here, to be compared with what the
        // record holds after the install.
        QVERIFY(installation.queueInstall(atemVersionOne(), &consent));
        // A message left from an earlier attempt, which a successful run must clear away; the
        // folder listing below would show it otherwise.
        QVERIFY(kelmar::test::writeFile(installation.errorFilePath(kAtem), "an earlier failure"));
        QCOMPARE(installation.apply(kAtem), 0);
        QCOMPARE(contentsOf(installation.file(kAtemLibrary)), QByteArray("library 1.0.0\n"));
        QCOMPARE(contentsOf(installation.file("switcher-addons/data/old/table.bin")), QByteArray("old table\n"));
        const QJsonObject record = hasValidAddonRecord(installation.root(), kAtem);
        QCOMPARE(record["manifest"].toObject()["version"].toString(), QStringLiteral("1.0.0"));
        QCOMPARE(record["consent"].toObject(), consent);
        // The files are recorded in path order: data/kept.bin, then data/old/table.bin, then
        // kelmar-atem-addon.so. That is why index 0 is kept.bin.
        QCOMPARE(record["files"].toArray().size(), 3);
        QCOMPARE(record["files"].toArray()[0].toObject()["path"].toString(), QStringLiteral("switcher-addons/data/kept.bin"));
        // The agreement's full text is kept in the record, as Base64, so it can still be read once
        // the staged package is deleted.
        QCOMPARE(record["agreements"].toArray()[0].toObject()["contentsBase64"].toString(),
                 QString::fromLatin1(QByteArray("Terms of use\n").toBase64()));
        // Job, staged package, backups, error file and write probe are gone.
        const QStringList left = QDir(installation.stateFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The record and the lock file are what outlasts a finished job. An entry added to the
        // state folder on purpose has to be added here too.
        QCOMPARE(left, (QStringList{"kelmar-atem-addon.json", "manager.lock"}));
        // Hidden entries are listed as well, so that a temporary file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(installation.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"kelmar", "kelmar-addon-manager", "switcher-addons"}));

        // The update drops a file: it and its emptied folder go; the add-on folder stays.
        QVERIFY(installation.queueInstall(atemVersionTwo()));
        QCOMPARE(installation.apply(kAtem), 0);
        QCOMPARE(contentsOf(installation.file(kAtemLibrary)), QByteArray("library 2.0.0\n"));
        QCOMPARE(contentsOf(installation.file("switcher-addons/data/kept.bin")), QByteArray("kept v2\n"));
        QVERIFY(!QFileInfo::exists(installation.file("switcher-addons/data/old")));
        QVERIFY(QFileInfo::exists(installation.file("switcher-addons/new.bin")));
        QCOMPARE(hasValidAddonRecord(installation.root(), kAtem)["manifest"].toObject()["version"].toString(),
                 QStringLiteral("2.0.0"));

        QVERIFY(installation.queueUninstall(kAtem));
        QCOMPARE(installation.apply(kAtem), 0);
        // Also covers new.bin, which came with version two: the uninstall goes by the updated
        // record, not by the files of the first install.
        QCOMPARE(QDir(installation.file("switcher-addons")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(addonRecordFilePath(installation.root(), kAtem)));
        QVERIFY(!QFileInfo::exists(installation.jobPath(kAtem)));
    }

    // A manual uninstall removes files that the manager did not install, going by the list of
    // paths in the job instead of a record.
    void manualUninstall()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        const QString vst = QStringLiteral("kelmar-vst3-addon");
        QVERIFY(kelmar::test::writeFile(installation.file("audio-addons/kelmar-vst3-addon"), "program"));
        QVERIFY(kelmar::test::writeFile(installation.file("audio-addons/platforms/qwindows.dll"), "plugin"));
        // Not in the list given to the job, so it must survive, and its folder with it. The
        // platforms folder holds nothing but a listed file and goes when that file does.
        QVERIFY(kelmar::test::writeFile(installation.file("audio-addons/user-preset.txt"), "mine"));
        QVERIFY(installation.queueManualUninstall(vst, {"audio-addons/kelmar-vst3-addon", "audio-addons/platforms/qwindows.dll"}));
        QCOMPARE(installation.apply(vst), 0);
        QVERIFY(!QFileInfo::exists(installation.file("audio-addons/kelmar-vst3-addon")));
        QVERIFY(!QFileInfo::exists(installation.file("audio-addons/platforms")));
        QVERIFY(QFileInfo::exists(installation.file("audio-addons/user-preset.txt")));

        // With a management record in place a manual uninstall changes nothing and says nothing.
        QVERIFY(installation.queueInstall(AddonPackageLayout(vst)));
        QCOMPARE(installation.apply(vst), 0);
        // The installed program must have its execute permission set; writing the right bytes
        // alone would leave it unable to start.
        QVERIFY(QFileInfo(installation.file("audio-addons/kelmar-vst3-addon")).isExecutable());
        const auto before = installation.snapshot();
        QVERIFY(installation.queueManualUninstall(vst, {"audio-addons/kelmar-vst3-addon"}));
        // Exit code 1 with no message: the managed files are kept although one of them is in the
        // job's list.
        QCOMPARE(installation.apply(vst), 1);
        QCOMPARE(installation.snapshot(), before);
        QCOMPARE(installation.readText(installation.errorFilePath(vst)), QString());
    }

    // Each row names a change made between queueing and applying, and the exact message that must
    // end up in the error file and in the log.
    void refusalsLeaveTheInstallationAsItWas_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("same version") << "same" << "The installed version is already current or newer.";
        QTest::newRow("installed file edited") << "edited" << "An installed file changed: switcher-addons/data/kept.bin";
        QTest::newRow("installed file deleted") << "deleted" << "An installed file changed: switcher-addons/data/kept.bin";
        QTest::newRow("unmanaged file") << "unmanaged" << "An unmanaged file appeared: switcher-addons/new.bin";
        QTest::newRow("staged package changed") << "package" << "The staged package changed or is invalid.";
        QTest::newRow("consent of another package") << "consent" << "The staged package changed or is invalid.";
        // The bytes seen through the link are the same as before, yet the file counts as changed:
        // a path that leads through a link is not accepted as the installed one. The message names
        // kept.bin, the first file in path order.
        QTest::newRow("linked add-on folder") << "link" << "An installed file changed: switcher-addons/data/kept.bin";
        QTest::newRow("linked backup folder") << "backup" << "Recovery directory uses a link.";
        QTest::newRow("uninstall without record") << "unrecorded" << "No managed installation was found.";
        QTest::newRow("unknown operation") << "operation" << "Invalid operation target.";
    }
    void refusalsLeaveTheInstallationAsItWas()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(atemVersionOne()));
        QCOMPARE(installation.apply(kAtem), 0);
        // Version 1.0.0 over 1.0.0 is the "same" case and needs no further change. The other rows
        // queue a real update and then disturb it.
        QVERIFY(installation.queueInstall(change == "same" ? atemVersionOne() : atemVersionTwo()));
        const QString state = installation.stateFolder();
        if (change == "edited") {
            QVERIFY(kelmar::test::writeFile(installation.file("switcher-addons/data/kept.bin"), "edited"));
        } else if (change == "deleted") {
            QVERIFY(QFile::remove(installation.file("switcher-addons/data/kept.bin")));
        } else if (change == "unmanaged") {
            // Version two brings new.bin and version one did not, so a file already at that path
            // belongs to the user. Writing the update would overwrite it.
            QVERIFY(kelmar::test::writeFile(installation.file("switcher-addons/new.bin"), "mine"));
        } else if (change == "package") {
            QFile package(state + "/kelmar-atem-addon.kelmaraddon");
            QVERIFY(package.open(QIODevice::Append));
            package.write("x");
        } else if (change == "consent") {
            QJsonObject job = installation.job(kAtem);
            QJsonObject consent = job["consent"].toObject();
            // The package itself stays intact; the consent in the job just no longer matches it.
            // The message is the same as for a changed package.
            consent["packageSha256"] = QString(64, u'0');
            job["consent"] = consent;
            QVERIFY(installation.writeJob(job));
        } else if (change == "link") {
            QVERIFY(QDir().rename(installation.file("switcher-addons"), installation.file("moved")));
            // The folder keeps its contents under another name and the old name becomes a link to
            // it, so each path still opens.
            QVERIFY(QFile::link(installation.file("moved"), installation.file("switcher-addons")));
        } else if (change == "backup") {
            QVERIFY(QDir().mkpath(installation.file("elsewhere")));
            // The backup path leads to a folder elsewhere in the installation. Accepting it would
            // put the backups there, and the snapshot below would show them.
            QVERIFY(QFile::link(installation.file("elsewhere"), addonBackupDirectoryPath(installation.root(), kAtem)));
        } else if (change == "unrecorded") {
            // Replaces the queued update with an uninstall under the same job name. The package
            // staged for the update stays in the state folder, and the uninstall job does not
            // refer to it.
            QVERIFY(installation.queueUninstall(kAtem));
            QVERIFY(QFile::remove(addonRecordFilePath(installation.root(), kAtem)));
        } else if (change == "operation") {
            QJsonObject job = installation.job(kAtem);
            job["operation"] = "reinstall";
            QVERIFY(installation.writeJob(job));
        }
        // Taken after the change, so the edited file, the link or the stray file is itself part of
        // what must be left alone.
        const auto before = installation.snapshot();
        const QByteArray record = contentsOf(addonRecordFilePath(installation.root(), kAtem));
        QCOMPARE(installation.apply(kAtem), 1);
        QCOMPARE(installation.snapshot(), before);
        QCOMPARE(contentsOf(addonRecordFilePath(installation.root(), kAtem)), record);
        QCOMPARE(installation.readText(installation.errorFilePath(kAtem)), message);
        // The job is dropped with its staged package (an uninstall job has none); the log names it.
        QVERIFY(!QFileInfo::exists(installation.jobPath(kAtem)));
        // Six rows with an altered file, package or job and the rest that keep the install job
        // lose the package; after the uninstall job it is still there.
        QCOMPARE(QFileInfo::exists(state + "/kelmar-atem-addon.kelmaraddon"), change == "unrecorded");
        // The whole log is compared, so this also shows that the successful install at the start
        // wrote nothing to it.
        QCOMPARE(installation.readText(state + "/manager-error.log"), installation.jobPath(kAtem) + ": " + message + "\n");
    }

    void failedWriteRestoresEverything()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(atemVersionOne()));
        QCOMPARE(installation.apply(kAtem), 0);
        const auto before = installation.snapshot();
        const QByteArray record = contentsOf(addonRecordFilePath(installation.root(), kAtem));
        // The second payload file in path order is the only one past the file size limit.
        AddonPackageLayout layout = atemVersionTwo();
        // 256 * 1024 is 262144 bytes, twice the limit of 131072 set below. The file before it in
        // path order is small and gets written, so the failure comes with the update half done.
        layout.setPayload("switcher-addons/kelmar-atem-addon.so", QByteArray(256 * 1024, 'L'));
        QVERIFY(installation.queueInstall(layout));
        // The limit is passed to this one run of the program. Queueing the package beforehand is
        // not bound by it.
        QCOMPARE(installation.run({"--apply", installation.jobPath(kAtem), "--parent-pid", "0"}, fileSizeLimit(128 * 1024)), 1);
        QCOMPARE(installation.snapshot(), before);
        QCOMPARE(contentsOf(addonRecordFilePath(installation.root(), kAtem)), record);
        QCOMPARE(installation.readText(installation.errorFilePath(kAtem)),
                 QStringLiteral("Could not write %1.").arg(installation.file("switcher-addons/kelmar-atem-addon.so")));
        // The run that failed also did the restoring, so nothing is left for a later resume: the
        // backups and the job are both gone.
        QVERIFY(!QFileInfo::exists(addonBackupDirectoryPath(installation.root(), kAtem)));
        QVERIFY(!QFileInfo::exists(installation.jobPath(kAtem)));
    }

    // Which package is deleted after a job follows from the add-on's id and the state folder, not
    // from the "package" member, which can name any file.
    void onlyTheStagedPackageIsDeleted()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        const QString staged = installation.stateFolder() + "/kelmar-atem-addon.kelmaraddon";
        QTemporaryDir elsewhere;
        // A failing job whose "package" names another file leaves that file alone.
        QVERIFY(installation.queueInstall(atemVersionOne()));
        const QString victim = elsewhere.filePath("precious.txt");
        QVERIFY(kelmar::test::writeFile(victim, "keep me"));
        QJsonObject job = installation.job(kAtem);
        job["package"] = victim;
        QVERIFY(installation.writeJob(job));
        // The text file is no add-on package, so the job fails; cleaning up after it still removes
        // the package staged under the id.
        QCOMPARE(installation.apply(kAtem), 1);
        QCOMPARE(contentsOf(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(staged));
        // So does a finished install read from a copy elsewhere.
        QVERIFY(installation.queueInstall(atemVersionOne()));
        const QString copy = elsewhere.filePath("copy.kelmaraddon");
        // A byte for byte copy still matches the consent in the job, so the install succeeds from
        // there. The copy stays and the staged package goes.
        QVERIFY(QFile::copy(staged, copy));
        job = installation.job(kAtem);
        job["package"] = copy;
        QVERIFY(installation.writeJob(job));
        QCOMPARE(installation.apply(kAtem), 0);
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(!QFileInfo::exists(staged));
    }

    // In each row a job that was valid when queued is put somewhere else or made to name another
    // root.
    void jobsOutsideTheirStateFolderAreRefused_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("copied elsewhere") << "copy";
        QTest::newRow("renamed to another id") << "rename";
        QTest::newRow("job file is a link") << "linkfile";
        QTest::newRow("state folder reached through a link") << "linkfolder";
        QTest::newRow("root of another installation") << "otherroot";
    }
    void jobsOutsideTheirStateFolderAreRefused()
    {
        QFETCH(QString, place);
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall(atemVersionOne()));
        const QString state = installation.stateFolder();
        QString job = installation.jobPath(kAtem);
        QTemporaryDir elsewhere;
        if (place == "copy") {
            // The file name stays right and only the folder is wrong, so the name alone does not
            // make a job acceptable.
            job = elsewhere.filePath("kelmar-atem-addon.job.json");
            QVERIFY(QFile::copy(installation.jobPath(kAtem), job));
        } else if (place == "rename") {
            // The opposite case: the right folder, but the file name gives another id than the one
            // the job was written for.
            job = state + "/kelmar-decklink-addon.job.json";
            QVERIFY(QFile::rename(installation.jobPath(kAtem), job));
        } else if (place == "linkfile") {
            const QString target = elsewhere.filePath("job.json");
            QVERIFY(QFile::rename(installation.jobPath(kAtem), target));
            // The link stands exactly where the job is expected, while the job itself lies outside
            // the state folder.
            QVERIFY(QFile::link(target, job));
        } else if (place == "linkfolder") {
            // The moved folder keeps its own name, so the link in the path is the one thing that
            // differs from a valid job.
            const QString real = elsewhere.filePath(QFileInfo(state).fileName());
            QVERIFY(QDir().rename(state, real));
            QVERIFY(QFile::link(real, state));
        } else if (place == "otherroot") {
            QTemporaryDir other;
            QJsonObject object = installation.job(kAtem);
            // Canonical, so that a link somewhere in the temporary path cannot be the reason for
            // the refusal; what differs is the root. This case checks the exit code and the job's
            // bytes, then returns before the shared checks.
            object["root"] = QFileInfo(other.path()).canonicalFilePath();
            QVERIFY(installation.writeJob(object));
            const QByteArray bytes = contentsOf(job);
            QCOMPARE(installation.run({"--apply", job, "--parent-pid", "0"}), 1);
            QCOMPARE(contentsOf(job), bytes);
            return;
        }
        const QByteArray bytes = contentsOf(job);
        QCOMPARE(installation.run({"--apply", job, "--parent-pid", "0"}), 1);
        // Unlike the refusals tested above, these do not delete the job: a file that is not in its
        // proper place is neither removed nor rewritten.
        QCOMPARE(contentsOf(job), bytes);
        QVERIFY(!QFileInfo::exists(installation.file(kAtemLibrary)));
        // The log lies beside the path given on the command line. For the copied job that is the
        // other folder, not the installation's state folder.
        QCOMPARE(installation.readText(QFileInfo(job).absolutePath() + "/manager-error.log"),
                 job + ": Invalid add-on manager state directory.\n");
    }

    // One failing job must not keep the others from running. The codes here are 1, 0, 1 and 2, and
    // the run ends with 2, the last failure.
    void resumeRunsEveryPendingJobAndReportsTheLastFailure()
    {
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        // Results in table order: ATEM 1 (nothing to uninstall), network video 0, VST3 1 (no JSON
        // object), DeckLink 2 (a recovery that cannot run).
        QVERIFY(installation.queueUninstall(kAtem));
        QVERIFY(installation.queueInstall(AddonPackageLayout("kelmar-network-video-addon")));
        QVERIFY(kelmar::test::writeFile(installation.jobPath("kelmar-vst3-addon"), "not json"));
        QVERIFY(installation.queueInstall(AddonPackageLayout("kelmar-decklink-addon")));
        QJsonObject stuck = installation.job("kelmar-decklink-addon");
        stuck["stage"] = "applying";
        // "kelmar" is a file of the installation itself. Recovery removes the new files of an
        // interrupted job, so accepting this entry would delete it; the check further down makes
        // sure it is still there.
        stuck["newFiles"] = QJsonArray{"kelmar"};
        stuck["backups"] = QJsonArray();
        stuck["oldRecord"] = QJsonObject();
        QVERIFY(installation.writeJob(stuck));
        QCOMPARE(installation.resumeAll(), 2);
        const QStringList lines = installation.readText(installation.stateFolder() + "/manager-error.log").split('\n', Qt::SkipEmptyParts);
        // One line for each failed job, in the order they ran; the network video add-on succeeded
        // and has none. The last line ends after the colon because this failure comes without a
        // message.
        QCOMPARE(lines, (QStringList{installation.jobPath(kAtem) + ": No managed installation was found.",
                                     installation.jobPath("kelmar-vst3-addon") + ": Invalid operation file.",
                                     installation.jobPath("kelmar-decklink-addon") + ": "}));
        QVERIFY(QFileInfo::exists(installation.file("network-video-addons/kelmar-network-video-addon.so")));
        QVERIFY(QFileInfo::exists(installation.file("kelmar")));
        // What could not be read, or not recovered, stays pending; the failed uninstall does not.
        QCOMPARE(pendingAddonJobIds(installation.root()),
                 (QStringList{installation.jobPath("kelmar-vst3-addon"), installation.jobPath("kelmar-decklink-addon")}));
        QVERIFY(QFileInfo::exists(installation.errorFilePath(kAtem)));
    }

    void readOnlyInstallationInstallsForTheUser()
    {
        // File permissions do not hold back the superuser, so the fallback to the user's folder
        // would not be taken.
        if (::geteuid() == 0)
            QSKIP("the superuser writes to read-only folders; run the suite as a user to see this case");
        ManagerInstallation installation;
        QVERIFY(installation.isValid());
        // Read and execute without write: the folder can still be entered and its files opened,
        // but nothing can be created in it.
        QVERIFY(QFile::setPermissions(installation.root(), QFile::ReadOwner | QFile::ExeOwner));
        const QString userFile = qEnvironmentVariable("XDG_DATA_HOME") + "/kelmar/addons/switcher-addons/kelmar-atem-addon.so";
        // The outcomes are kept in variables and checked after write permission is back, since a
        // failing QVERIFY leaves the function at once.
        const bool queued = installation.queueInstall(atemVersionOne());
        const int installed = installation.apply(kAtem);
        const bool inUserFolder = QFileInfo::exists(userFile);
        const bool inInstallation = QFileInfo::exists(installation.file("switcher-addons/kelmar-atem-addon.so"));
        // The folder is still read-only here, so the uninstall has to find the files where the
        // install put them.
        QVERIFY(installation.queueUninstall(kAtem));
        const int uninstalled = installation.apply(kAtem);
        QFile::setPermissions(installation.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(queued);
        QCOMPARE(installed, 0);
        QVERIFY(inUserFolder);
        QVERIFY(!inInstallation);
        // The record still belongs to the installation, and the uninstall removes the user's copy.
        QCOMPARE(uninstalled, 0);
        QVERIFY(!QFileInfo::exists(userFile));
    }
};

// Starts the tests with a QCoreApplication, which is enough for running child processes and needs
// no display.
QTEST_GUILESS_MAIN(ManagerProgramTest)
#include "tst_managerprogram.moc"
