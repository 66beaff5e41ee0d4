// The built controller keeps the operator's show through what ends a run badly: a kill right after
// a change, a start and quit that changed nothing, the add-on manager's restart. A run that did not
// end cleanly is told of once at the next start, which also removes the shared memory the dead run
// left; while the program output shows, the X server's screen saver stays suspended.
#include "playlist/playlistmodel.h"
#include "playlist/sessionsnapshot.h"
#include "support/controllerdriver.h"
#include "support/generatedmedia.h"
#include "support/generatedpdf.h"
#include "support/generatedshow.h"
#include "support/kelmarprocess.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kelmar;

using namespace kelmar::test;

namespace {

const QByteArray kUncleanEndNotice = "The last run ended unexpectedly.";
const QByteArray kRestoredShow = "Restored 1 playlist(s) and 2 item(s) from the previous session.";

QString sessionFile(const KelmarProcess& kelmar)
{
    // The log folder sits in the product profile's data folder, beside the previous session.
    return QFileInfo(kelmar.logFolder()).dir().filePath(QStringLiteral("previous-session.json"));
}

int storedItems(const QString& path)
{
    QString error;
    const auto document = readPlaylistFile(path, &error, nullptr);
    return document ? int(document->items.size()) : -1;
}

bool createSharedObject(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0)
        return false;
    const bool sized = ftruncate(fd, 4096) == 0;
    close(fd);
    return sized;
}

bool sharedObjectExists(const std::string& name)
{
    return QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromStdString(name));
}

// The private X server's screen-saver state (ScreenSaverOff, ScreenSaverOn, ScreenSaverDisabled).
class ScreenSaverProbe {
public:
    ScreenSaverProbe() : m_display(XOpenDisplay(qPrintable(xvfbServer()->display())))
    {
        if (m_display)
            XGetScreenSaver(m_display, &m_timeout, &m_interval, &m_blanking, &m_exposures);
    }
    ~ScreenSaverProbe()
    {
        if (!m_display)
            return;
        XSetScreenSaver(m_display, m_timeout, m_interval, m_blanking, m_exposures);
        XForceScreenSaver(m_display, ScreenSaverReset);
        XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    bool hasExtension() const
    {
        int events = 0, errors = 0;
        return XScreenSaverQueryExtension(m_display, &events, &errors);
    }
    void setTimeoutSeconds(int seconds)
    {
        XSetScreenSaver(m_display, seconds, 0, DontPreferBlanking, DefaultExposures);
        XForceScreenSaver(m_display, ScreenSaverReset);
        XSync(m_display, False);
    }
    int state() const
    {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info);
        const int state = info->state;
        XFree(info);
        return state;
    }

private:
    Display* m_display = nullptr;
    int m_timeout = 0, m_interval = 0, m_blanking = 0, m_exposures = 0;
};

// The fields after a process's name in /proc/<pid>/stat (state, ppid, ...); empty once it is gone.
QList<QByteArray> processStatus(const QString& pid, QByteArray* name = nullptr)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // pid (name) state ppid ...: the name is cut to 15 characters and may hold spaces.
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    if (name)
        *name = line.mid(open + 1, close - open - 1);
    return line.mid(close + 2).split(' ');
}

// A running PDF worker started by the process; empty when there is none.
QString pdfWorkerOf(qint64 parent)
{
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        QByteArray name;
        const QList<QByteArray> fields = processStatus(pid, &name);
        if (name.startsWith("kelmar-pdf-work") && fields.size() > 1 && fields.at(1).toLongLong() == parent)
            return pid;
    }
    return {};
}

bool processGone(const QString& pid)
{
    const QList<QByteArray> fields = processStatus(pid);
    return fields.isEmpty() || fields.constFirst() == "Z";
}

} // namespace

class SessionSurvivalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KELMAR_REQUIRE_XVFB();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        initTestGStreamer();
    }

    // Killed seconds after a change, the next run says the last one ended badly, drops the dead
    // run's PFL ring and restores the change; a later start and quit leaves the show restorable.
    void aChangeSurvivesAKillAndAnIdleRun()
    {
        QTemporaryDir media;
        const QString show = media.filePath(QStringLiteral("show.json"));
        QCOMPARE(writeTwoClipShow(media, show).items.size(), 2);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const QString previous = sessionFile(kelmar);

        quint64 controller = 0;
        std::string deadRing; // the EDIT player's PFL ring, which only its creator unlinks
        {
            QProcess process;
            QVERIFY(startController(kelmar, process, {}, {}, &controller));
            QVERIFY(importPlaylistThroughMenu(controller, show));
            QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).contains("Imported 1 playlist(s) and 2 item(s)."), 30000);
            // Written within seconds, with no orderly end to write it.
            QTRY_COMPARE_WITH_TIMEOUT(storedItems(previous), 2, 15000);
            const QString ringPrefix = QStringLiteral("KELMAR-EDIT-PFL-pid%1-").arg(process.processId());
            const QStringList rings = QDir(QStringLiteral("/dev/shm")).entryList({ringPrefix + u'*'}, QDir::System | QDir::Files);
            QCOMPARE(rings.size(), 1);
            deadRing = "/" + rings.constFirst().toStdString();
            process.kill();
            QVERIFY(process.waitForFinished(20000));
        }
        QVERIFY(!allLogs(kelmar).contains(kUncleanEndNotice));

        qsizetype runStart = allLogs(kelmar).size();
        {
            QProcess process;
            QVERIFY(startController(kelmar, process, {}, {}, &controller));
            QTRY_COMPARE_WITH_TIMEOUT(allLogs(kelmar).mid(runStart).count(kUncleanEndNotice), 1, 10000);
            QVERIFY2(!sharedObjectExists(deadRing), deadRing.c_str());
            QVERIFY(sendKeys(controller, kFileRestorePreviousSession));
            QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).mid(runStart).contains(kRestoredShow), 30000);
            QVERIFY(sendKeys(controller, kFileExit));
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
        }

        // A start and quit that changes nothing: no second notice, and the show stays restorable.
        runStart = allLogs(kelmar).size();
        {
            QProcess process;
            QVERIFY(startController(kelmar, process, {}, {}, &controller));
            QVERIFY(sendKeys(controller, kFileExit));
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
        }
        QVERIFY(allLogs(kelmar).mid(runStart).contains("SHUTDOWN"));
        QVERIFY(!allLogs(kelmar).mid(runStart).contains(kUncleanEndNotice));
        QString error;
        const auto restorable = prepareSessionRestore(previous, &error, nullptr);
        QVERIFY2(restorable, qPrintable(error));
        QCOMPARE(restorable->document.items.size(), 2);
    }

    // A session this build cannot read (here a newer version's) is never written over: the first
    // change moves it aside whole, the log says where, and the new show is saved in its place.
    void aSessionOfANewerBuildIsNeverWrittenOver()
    {
        QTemporaryDir media;
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const QString previous = sessionFile(kelmar);
        // The show kept beside a newer build's session: the restart flag restores it, a change.
        QVERIFY(QDir().mkpath(QFileInfo(previous).absolutePath()));
        QCOMPARE(writeTwoClipShow(media, keptSessionFilePath(previous)).items.size(), 2);
        const QByteArray newer = "{\"format\":\"kelmar-playlist\",\"version\":2,\"playlists\":[],\"items\":[],\"macros\":[]}";
        QVERIFY(writeFile(previous, newer));

        QVERIFY2(kelmar.runUntilLogged({QStringLiteral("--addon-restart-complete")}, "It was kept as "),
                 kelmar.logContent().right(2000).constData());
        QCOMPARE(kelmar.exitCode(), 0);
        const QStringList aside = QFileInfo(previous).dir().entryList({QStringLiteral("previous-session.unreadable-*.json")},
                                                                      QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(previous).dir().filePath(aside.constFirst()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), newer);
        QVERIFY(kelmar.logContent().contains("It was kept as " + kept.fileName().toUtf8()));
        QCOMPARE(storedItems(previous), 2);
    }

    // A PDF whose page tree lists itself keeps a document reader busy until its bound; SIGTERM still
    // ends the run at once and cleanly, well before the shutdown watchdog would, and the reader with it.
    void aLoopingDocumentDoesNotHoldTheShutdown()
    {
        QTemporaryDir media;
        const QString looping = media.filePath(QStringLiteral("looping.pdf"));
        QVERIFY(writeSelfListingPageTreePdf(looping));
        PlaylistItemDraft draft;
        draft.filePath = looping;
        draft.sourceType = PlaylistSourceType::Pdf;
        draft.mediaType = PlaylistMediaType::Pdf;
        draft.settings.startMode = PlaylistStartMode::Play;
        draft.settings.endMode = PlaylistEndMode::Pause;
        PlaylistModel model;
        model.addItems({draft});
        const QString show = media.filePath(QStringLiteral("show.json"));
        QVERIFY(writePlaylistFile(show, model.document(), nullptr));

        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QProcess process;
        quint64 controller = 0;
        QVERIFY(startController(kelmar, process, {}, {}, &controller));
        QVERIFY(importPlaylistThroughMenu(controller, show));
        QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).contains("Imported 1 playlist(s) and 1 item(s)."), 30000);
        // The document's thumbnail and standby are being made: its worker is running.
        QTRY_VERIFY_WITH_TIMEOUT(!pdfWorkerOf(process.processId()).isEmpty(), 10000);
        const QString worker = pdfWorkerOf(process.processId());

        QElapsedTimer ending;
        ending.start();
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        const qint64 endedMs = ending.elapsed();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(endedMs < 10000, qPrintable(QString::number(endedMs)));
        QVERIFY(allLogs(kelmar).contains("SHUTDOWN"));
        // The worker does not spin on, orphaned.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isEmpty() || processGone(worker), 5000);
    }

    // The add-on manager relaunches the controller after its orderly end: the show comes back.
    void anAddonRestartKeepsThePlaylists()
    {
        QTemporaryDir media;
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const QString previous = sessionFile(kelmar);
        QVERIFY(QDir().mkpath(QFileInfo(previous).absolutePath()));
        QCOMPARE(writeTwoClipShow(media, previous).items.size(), 2);
        QVERIFY2(kelmar.runUntilLogged({QStringLiteral("--addon-restart-complete")}, kRestoredShow),
                 kelmar.logContent().right(2000).constData());
        // A start without the hand-off restores nothing by itself.
        QVERIFY(kelmar.runUntilLogged({}, "controller-ready"));
        QCOMPARE(kelmar.logContent().count(kRestoredShow), 1);
    }

    // A crash signal leaves a backtrace record in the log folder before the default action ends
    // the run, and the next start tells of the unclean end.
    void aCrashLeavesABacktraceRecord_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("SIGSEGV") << SIGSEGV << QByteArray("SIGSEGV");
        QTest::newRow("SIGABRT") << SIGABRT << QByteArray("SIGABRT");
        QTest::newRow("SIGBUS") << SIGBUS << QByteArray("SIGBUS");
        QTest::newRow("SIGILL") << SIGILL << QByteArray("SIGILL");
        QTest::newRow("SIGFPE") << SIGFPE << QByteArray("SIGFPE");
        QTest::newRow("SIGTRAP, as from g_error()") << SIGTRAP << QByteArray("SIGTRAP");
    }
    void aCrashLeavesABacktraceRecord()
    {
        QFETCH(int, number);
        QFETCH(QByteArray, name);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QProcess process;
        process.setProcessEnvironment(kelmar.environment());
        process.setWorkingDirectory(kelmar.home());
        // The default action is left to run, but without writing a core file.
        process.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        process.start(kelmar.executable(), {});
        QVERIFY(process.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).contains("controller-ready"), 60000);
        QVERIFY(::kill(pid_t(process.processId()), number) == 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);

        const QStringList records =
            QDir(kelmar.logFolder()).entryList({QStringLiteral("kelmar-crash-*.txt")}, QDir::Files);
        QCOMPARE(records.size(), 1);
        QFile record(QDir(kelmar.logFolder()).filePath(records.constFirst()));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray text = record.readAll();
        QVERIFY2(text.contains("signal " + name), text.constData());
        QVERIFY2(text.count('\n') >= 3, text.constData()); // the header, the signal and the frames

        QProcess next;
        next.setProcessEnvironment(kelmar.environment());
        next.setWorkingDirectory(kelmar.home());
        next.start(kelmar.executable(), {});
        QVERIFY(next.waitForStarted(20000));
        QTRY_COMPARE_WITH_TIMEOUT(allLogs(kelmar).count(kUncleanEndNotice), 1, 60000);
        next.terminate();
        QVERIFY(next.waitForFinished(60000));
    }

    // Shared memory named for a process that has ended goes at start; a running one's stays. (Any
    // controller of this user starting meanwhile, as in a parallel test, may be the one removing it.)
    void staleSharedMemoryOfADeadControllerGoes()
    {
        const std::string unique = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        const std::string dead = "/KELMAR-EDIT-PFL-pid" + std::to_string(endedProcessId()) + "-" + unique;
        const std::string live = "/KELMAR-EDIT-PFL-pid" + std::to_string(QCoreApplication::applicationPid()) + "-" + unique;
        const std::string untagged = "/KELMAR-EDIT-PFL-" + unique;
        for (const std::string& name : {dead, live, untagged})
            QVERIFY2(createSharedObject(name), name.c_str());
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const bool ready = kelmar.runUntilLogged({}, "controller-ready");
        const bool deadGone = !sharedObjectExists(dead);
        const bool liveKept = sharedObjectExists(live), untaggedKept = sharedObjectExists(untagged);
        shm_unlink(dead.c_str());
        shm_unlink(live.c_str());
        shm_unlink(untagged.c_str());
        QVERIFY(ready);
        QVERIFY(deadGone);
        QVERIFY(liveKept);
        QVERIFY(untaggedKept);
    }

    // No bus, no X server: the log warns and the operator is told that the display may blank.
    void nothingKeepingTheDisplayAwakeIsTold()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        kelmar.environment().remove(QStringLiteral("DISPLAY"));
        kelmar.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kelmar.environment().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                                    QStringLiteral("unix:path=%1/no-system-bus").arg(kelmar.home()));
        QVERIFY(kelmar.runUntilLogged({}, "The display could not be kept awake"));
        const QByteArray log = kelmar.logContent();
        QVERIFY(log.contains("DISPLAY_ACTIVITY no means kept the display awake"));
        for (const char* means : {"ScreenSaver: no session bus", "logind: no system bus", "X server: no X display"})
            QVERIFY2(log.contains(means), means);
    }

    // With a one-second screen-saver timeout the saver never starts while the program output
    // shows, and starts soon after the controller has ended.
    void theXScreenSaverIsSuspendedWhileTheProgramShows()
    {
        ScreenSaverProbe saver;
        QVERIFY(saver.isOpen());
        if (!saver.hasExtension())
            QSKIP("the X server has no screen-saver extension");
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QProcess process;
        QVERIFY(startController(kelmar, process, {}));
        QVERIFY(allLogs(kelmar).contains("DISPLAY_ACTIVITY held by"));
        saver.setTimeoutSeconds(1);
        // No state to wait for while nothing may happen: three timeouts pass without the saver.
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 3000) {
            QCOMPARE(saver.state(), int(ScreenSaverOff));
            QTest::qWait(100);
        }
        process.terminate();
        QVERIFY(process.waitForFinished(60000));
        QTRY_COMPARE_WITH_TIMEOUT(saver.state(), int(ScreenSaverOn), 10000);
    }
};

KELMAR_XVFB_TEST_MAIN(SessionSurvivalTest)
#include "tst_sessionsurvival.moc"
