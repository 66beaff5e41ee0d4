/*
 * Drives startAddonRestartManager and the state helpers around it against a scratch installation,
 * so a hand-off runs through a real child process. A job file in the state directory becomes a
 * pending id on the manager's command line, the child records what it received, and the call
 * returns true once readiness is confirmed. The restart lock lives in the same state directory,
 * which ties the path, job and lock tests together. The failure slots take the confirmation away:
 * the manager ends early, stays silent or is absent.
 */
#include "addonfixture.h"

#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonstate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStandardPaths>

class RestartHandOffTest : public QObject {
    Q_OBJECT
private slots:
    // The directory name is the SHA-256 of the canonical root, so the real folder and a symbolic
    // link to it must share one state directory. Without that, jobs queued through one path would
    // be invisible through the other.
    void stateDirectoryIsKeyedByTheCanonicalRoot()
    {
        AddonInstallation installation;
        QVERIFY(installation.isValid());
        const QString link = installation.scratch() + QStringLiteral("/link");
        QVERIFY(QFile::link(installation.root(), link));
        const QString canonical = QFileInfo(installation.root()).canonicalFilePath();
        // Case folding comes before hashing, so roots that differ only in letter case give the
        // same key. The hex form is 64 characters long.
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(canonical.toCaseFolded().toUtf8(), QCryptographicHash::Sha256).toHex());
        const QString expected = installation.dataHome() + QStringLiteral("/KELMAR3-Dev/addon-manager/") + key;
        QCOMPARE(addonManagerStateDirectory(installation.root()), expected);
        QCOMPARE(addonManagerStateDirectory(link), expected);
        // Asking for the path must not create the folder. Code that puts a file there has to make
        // the directory first, as the lock test below does.
        QVERIFY(!QFileInfo::exists(expected));

        kelmar::addons::setAddonStateDirectoryOverride(installation.scratch());
        QCOMPARE(addonManagerStateDirectory(installation.root()), installation.scratch());
        // The override stays in force across calls, so it is cleared here; the later slots expect
        // the directory derived from their own root.
        kelmar::addons::setAddonStateDirectoryOverride(QString());
    }

    void pendingJobsFollowTheTableOrder()
    {
        AddonInstallation installation;
        const QString state = addonManagerStateDirectory(installation.root());
        QVERIFY(pendingAddonJobIds(installation.root()).isEmpty());
        // The files are written in an order that is neither the expected one nor alphabetical.
        // Sorting by name would put decklink before vst3, so the expected atem, vst3, decklink can
        // only come from the table. The id outside the table is dropped although its file exists.
        for (const char* id : {"kelmar-decklink-addon", "unknown-addon", "kelmar-atem-addon", "kelmar-vst3-addon"})
            QVERIFY(kelmar::test::writeFile(state + u'/' + QLatin1String(id) + QStringLiteral(".job.json"), "{}"));
        QCOMPARE(pendingAddonJobIds(installation.root()),
                 (QStringList{state + "/kelmar-atem-addon.job.json", state + "/kelmar-vst3-addon.job.json",
                              state + "/kelmar-decklink-addon.job.json"}));
    }

    void restartLockReadsAsHeldOnlyWhileItsHolderRuns()
    {
        AddonInstallation installation;
        QVERIFY(installation.isValid());
        const QString root = installation.root();
        QVERIFY(!isAddonRestartLocked(root));
        const QString lockPath = addonManagerStateDirectory(root) + QStringLiteral("/restart.lock");
        // The lock file cannot be created in a folder that does not exist, and working out the
        // path did not create it.
        QVERIFY(QDir().mkpath(QFileInfo(lockPath).path()));
        {
            kelmar::addons::AddonRestartLock lock(lockPath);
            QVERIFY(lock.tryLock());
            QVERIFY(isAddonRestartLocked(root));
            // A second lock object on the same path is refused even within one process, and
            // reports LockFailedError rather than some other failure.
            kelmar::addons::AddonRestartLock second(lockPath);
            QVERIFY(!second.tryLock());
            QCOMPARE(second.error(), kelmar::addons::AddonRestartLock::LockFailedError);
        }
        // A file left behind without a holder is not a lock.
        QVERIFY(QFileInfo::exists(lockPath));
        QVERIFY(!isAddonRestartLocked(root));

        const qint64 holder = installation.startLockHolder();
        QVERIFY(holder > 0);
        QVERIFY(isAddonRestartLocked(root));
        // A coordinator that dies without cleaning up leaves nothing that reads as held.
        ::kill(pid_t(holder), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!isAddonRestartLocked(root), 10000);
    }

    void handOffSucceeds()
    {
        AddonInstallation installation;
        QVERIFY(installation.isValid());
        AddonInstallation::setMode("ready", 3000);
        const QString state = addonManagerStateDirectory(installation.root());
        for (const char* id : {"kelmar-decklink-addon", "kelmar-atem-addon"})
            QVERIFY(kelmar::test::writeFile(state + u'/' + QLatin1String(id) + QStringLiteral(".job.json"), "{}"));
        // Starting with a non-empty text proves that a successful start clears the error instead
        // of leaving it untouched.
        QString error = QStringLiteral("stale");
        // The two --addon-restart-* arguments belong to an earlier restart and must not be passed
        // on. Only --portable and playlist.json may appear after the separator.
        const QStringList arguments = {"--portable", "--addon-restart-complete", "--addon-restart-error=old",
                                       "playlist.json"};
        QVERIFY2(startAddonRestartManager(installation.root(), arguments, installation.scratch(), &error),
                 qPrintable(error));
        QVERIFY(error.isEmpty());
        // The record is read by position: the working folder at 0, the restart options at 1 to 4,
        // the ready event at 5, the separator and the controller's arguments at 6 to 8, and the
        // lock state at 9.
        const QStringList record = installation.record();
        QCOMPARE(record.value(0), QStringLiteral("cwd=") + installation.scratch());
        QCOMPARE(record.mid(1, 4), (QStringList{"--restart", "--parent-pid",
                                                QString::number(QCoreApplication::applicationPid()),
                                                "--pending-ids=kelmar-atem-addon,kelmar-decklink-addon"}));
        QVERIFY(record.value(5).startsWith(QLatin1String("--ready-event=Local\\KELMAR-AddonRestart-")));
        // A UUID without braces has 32 hex digits and 4 hyphens, hence 36 characters after the
        // prefix.
        QCOMPARE(record.value(5).size(), int(qstrlen("--ready-event=Local\\KELMAR-AddonRestart-")) + 36);
        QCOMPARE(record.mid(6, 3), (QStringList{"--", "--portable", "playlist.json"}));
        QCOMPARE(record.value(9), QStringLiteral("locked"));
        QVERIFY(isAddonRestartLocked(installation.root()));
    }

    // The lock is taken before the start, so the launched manager fails to get it and records lock
    // error 1. The start must still succeed: readiness means that a coordinator is at work, not
    // that this one owns the lock. With no jobs queued, the id option is passed with an empty
    // value.
    void secondCoordinatorStillConfirms()
    {
        AddonInstallation installation;
        QVERIFY(installation.startLockHolder() > 0);
        QString error;
        QVERIFY2(startAddonRestartManager(installation.root(), {}, installation.scratch(), &error), qPrintable(error));
        QVERIFY(installation.record().contains(QStringLiteral("lock error 1")));
        QVERIFY(installation.record().contains(QStringLiteral("--pending-ids=")));
    }

    void managerThatEndsWithoutSignallingIsNotReady()
    {
        AddonInstallation installation;
        AddonInstallation::setMode("exit", 0);
        QElapsedTimer elapsed;
        elapsed.start();
        QString error;
        QVERIFY(!startAddonRestartManager(installation.root(), {}, installation.scratch(), &error));
        QCOMPARE(error, QStringLiteral("The add-on restart manager did not become ready. KELMAR has been kept open."));
        // The end of the process ends the wait; it does not run into the time limit.
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void silentManagerTimesOut()
    {
        AddonInstallation installation;
        AddonInstallation::setMode("silent", 7000);
        QElapsedTimer elapsed;
        elapsed.start();
        QString error;
        QVERIFY(!startAddonRestartManager(installation.root(), {}, installation.scratch(), &error));
        QCOMPARE(error, QStringLiteral("The add-on restart manager did not become ready. KELMAR has been kept open."));
        // The lower bound shows that the full wait of about five seconds is used while the process
        // lives. The upper bound stays below the 7000 given to setMode.
        QVERIFY(elapsed.elapsed() >= 4900);
        QVERIFY(elapsed.elapsed() < 6900);
    }

    void missingExecutables()
    {
        AddonInstallation installation;
        QVERIFY(QFile::remove(installation.managerPath()));
        QString error;
        QVERIFY(!startAddonRestartManager(installation.root(), {}, installation.scratch(), &error));
        QCOMPARE(error, QStringLiteral("The add-on manager executable is missing."));
        // A root that does not exist gives the same message as an installation whose manager file
        // was removed.
        QVERIFY(!startAddonRestartManager(installation.scratch() + "/nowhere", {}, installation.scratch(), &error));
        QCOMPARE(error, QStringLiteral("The add-on manager executable is missing."));
    }

    // The name is checked before signalling: one outside the restart prefix is refused, and so is
    // an empty one.
    void readySignalNeedsTheRestartPrefix()
    {
        QVERIFY(!kelmar::addons::signalAddonRestartReadyEvent(QStringLiteral("Local\\Other-Event")));
        QVERIFY(!kelmar::addons::signalAddonRestartReadyEvent(QString()));
    }
};

QTEST_GUILESS_MAIN(RestartHandOffTest)
#include "tst_restarthandoff.moc"
