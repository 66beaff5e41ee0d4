#include "processprobe.h"

#include "addon-manager/lib/addonjob.h"
#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonqueue.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonstate.h"

#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {

const QString kAtem = QStringLiteral("kelmar-atem-addon");
const QString kAtemPath = QStringLiteral("switcher-addons/kelmar-atem-addon.so");
constexpr int kStartMs = 120000;

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool copyProgram(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct RestartLogLine {
    qint64 pid = 0;
    QString text;
};

// An installation of the built controller and manager. Its job is queued while the recording
// stand-in stands in for the manager, so that only the controller's start-up starts the real one.
class ControllerInstallation {
public:
    ControllerInstallation()
    {
        m_valid = m_root.isValid() && copyProgram(QStringLiteral(KELMAR_PROGRAM), m_root.filePath("kelmar"))
            && copyProgram(QStringLiteral(FAKE_ADDON_MANAGER), managerPath());
    }
    ~ControllerInstallation()
    {
        for (QProcess* process : std::as_const(m_controllers)) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        for (qint64 pid : std::as_const(m_others))
            ::kill(pid_t(pid), SIGKILL);
        for (qint64 pid : std::as_const(m_others))
            kelmar::test::waitFor([pid] { return processprobe::hasEnded(pid); }, 5000);
    }

    bool isValid() const { return m_valid; }
    QString root() const { return QFileInfo(m_root.path()).canonicalFilePath(); }
    QString managerPath() const { return m_root.filePath("kelmar-addon-manager"); }
    QString stateFolder() const { return addonManagerStateDirectory(root()); }
    QString jobPath() const { return addonJobFilePath(root(), kAtem); }

    // Queues the add-on's install as the settings page would and puts the real manager in place.
    bool queueInstall(const QString& version)
    {
        const QString package = m_scratch.filePath("download.kelmaraddon");
        AddonPackage read;
        if (!AddonPackageLayout(kAtem, version).write(package) || !readAddonPackage(package, &read, nullptr))
            return false;
        const QString record = m_scratch.filePath("stand-in.txt");
        qputenv("FAKE_MANAGER_MODE", "exit");
        qputenv("FAKE_MANAGER_RECORD", record.toLocal8Bit());
        QString error;
        if (!queueAddonInstall(root(), package, kAtem, version, read.sha256, buildAddonConsentRecord(read), &error)) {
            qWarning().noquote() << error;
            return false;
        }
        // The stand-in writes its working folder and four arguments, then ends.
        return kelmar::test::waitFor([&] { return contentsOf(record).count('\n') == 5; }, 10000)
            && copyProgram(QStringLiteral(ADDON_MANAGER), managerPath());
    }

    // Starts the controller; what it and the processes it starts write goes to one file.
    QProcess* startController(const QStringList& arguments = {})
    {
        auto* process = new QProcess;
        m_controllers.append(process);
        process->setWorkingDirectory(m_scratch.path());
        process->setStandardOutputFile(outputPath(), QIODevice::Append);
        process->setStandardErrorFile(outputPath(), QIODevice::Append);
        process->start(m_root.filePath("kelmar"), arguments);
        return process->waitForStarted() ? process : nullptr;
    }

    // A process the test did not start itself but must end if it is still there at the end.
    void adopt(qint64 pid) { m_others.append(pid); }

    QList<RestartLogLine> restartLog() const
    {
        QList<RestartLogLine> lines;
        for (const QByteArray& line : contentsOf(stateFolder() + "/restart.log").split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 3)
                lines.append({parts[1].toLongLong(), QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2))});
        }
        return lines;
    }
    QStringList restartLogTexts() const
    {
        QStringList texts;
        for (const RestartLogLine& line : restartLog())
            texts.append(line.text);
        return texts;
    }
    // The process that wrote the first log line with text, or 0.
    qint64 restartLogPid(const QString& text) const
    {
        for (const RestartLogLine& line : restartLog()) {
            if (line.text == text)
                return line.pid;
        }
        return 0;
    }
    // The coordinator a controller handed off to, once it waits for that controller; 0 when none
    // does in time.
    qint64 waitForCoordinatorOf(qint64 controller)
    {
        const QString waiting = QStringLiteral("Waiting for parent %1").arg(controller);
        qint64 coordinator = 0;
        const bool waits = kelmar::test::waitFor([&] {
            coordinator = restartLogPid(waiting);
            return coordinator > 0 && processprobe::holdsProcessHandle(coordinator, controller);
        }, kStartMs);
        if (coordinator > 0)
            adopt(coordinator);
        return waits ? coordinator : 0;
    }

    // The controller the coordinator started, once it says so; 0 when it does not in time.
    qint64 waitForRelaunchedController()
    {
        qint64 pid = 0;
        kelmar::test::waitFor([&] {
            for (const RestartLogLine& line : restartLog()) {
                if (line.text.startsWith(QLatin1String("Launched Controller ")))
                    pid = line.text.section(u' ', 2).toLongLong();
            }
            return pid > 0;
        }, kStartMs);
        if (pid > 0)
            adopt(pid);
        return pid;
    }

    QString outputPath() const { return m_scratch.filePath("output.txt"); }
    QByteArray output() const { return contentsOf(outputPath()); }

private:
    QTemporaryDir m_root;
    QTemporaryDir m_scratch;
    QList<QProcess*> m_controllers;
    QList<qint64> m_others;
    bool m_valid = false;
};

// Whether the controller's run with that process id has logged that its window is up.
bool controllerIsUp(const QString& dataHome, qint64 pid)
{
    const QDir logs(dataHome + "/KELMAR3-Dev/logs");
    const QByteArray tag = "\"pid\":" + QByteArray::number(pid) + ',';
    for (const QString& name : logs.entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files)) {
        for (const QByteArray& line : contentsOf(logs.filePath(name)).split('\n')) {
            if (line.contains(tag) && line.contains("controller-ready"))
                return true;
        }
    }
    return false;
}

// Asks a process that is not the test's child to end as a logout would, and waits until it has.
bool endProcess(qint64 pid)
{
    ::kill(pid_t(pid), SIGTERM);
    return kelmar::test::waitFor([pid] { return processprobe::hasEnded(pid); }, 60000);
}

} // namespace

class ControllerHandOffTest : public QObject {
    Q_OBJECT
    // A short name: the restart handshake's socket below it must fit the 108 bytes of a socket path.
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/home-XXXXXX")};

private slots:
    // One home for the whole suite, so the controllers share GStreamer's registry once it is made.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(".config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath(".local/share").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", m_home.filePath(".cache").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    // The controller hands its queued job to the manager and ends; the manager installs the
    // add-on once it has, and starts the controller again.
    void aQueuedInstallIsAppliedBetweenTwoRuns()
    {
        ControllerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall("1.0.0"));

        QProcess* first = installation.startController();
        QVERIFY(first);
        const QString waiting = QStringLiteral("Waiting for parent %1").arg(first->processId());
        const qint64 coordinator = installation.waitForCoordinatorOf(first->processId());
        QVERIFY2(coordinator > 0, installation.output().constData());
        QVERIFY(isAddonRestartLocked(installation.root()));
        QVERIFY(QFileInfo::exists(installation.jobPath()));
        QVERIFY(!QFileInfo::exists(installation.root() + u'/' + kAtemPath));

        // The notice that the add-ons are being updated is open; the end of the session closes it.
        first->terminate();
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);

        const qint64 relaunched = installation.waitForRelaunchedController();
        QVERIFY2(relaunched > 0, installation.output().constData());
        QCOMPARE(processprobe::commandLine(relaunched),
                 (QStringList{installation.root() + "/kelmar", "--addon-restart-complete"}));
        QCOMPARE(installation.restartLogTexts(),
                 (QStringList{waiting, "Operations finished=1: ", QStringLiteral("Launched Controller %1").arg(relaunched)}));
        QCOMPARE(contentsOf(installation.root() + u'/' + kAtemPath), QByteArray("library 1.0.0\n"));
        QVERIFY(!hasValidAddonRecord(installation.root(), kAtem).isEmpty());
        QVERIFY(!QFileInfo::exists(installation.jobPath()));
        QVERIFY(!QFileInfo::exists(addonStagedPackagePath(installation.root(), kAtem)));
        QVERIFY(endProcess(relaunched));
        QVERIFY(kelmar::test::waitFor([&] { return processprobe::hasEnded(coordinator); }));
        QVERIFY(!isAddonRestartLocked(installation.root()));
    }

    void aFailedJobComesBackWithItsError()
    {
        ControllerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall("1.0.0"));
        // The staged package is no longer the one the job was queued with.
        QFile staged(addonStagedPackagePath(installation.root(), kAtem));
        QVERIFY(staged.open(QIODevice::Append));
        staged.write("x");
        staged.close();

        QProcess* first = installation.startController();
        QVERIFY(first);
        const QString waiting = QStringLiteral("Waiting for parent %1").arg(first->processId());
        const qint64 coordinator = installation.waitForCoordinatorOf(first->processId());
        QVERIFY2(coordinator > 0, installation.output().constData());
        first->terminate();
        QVERIFY(first->waitForFinished(30000));

        const qint64 relaunched = installation.waitForRelaunchedController();
        QVERIFY2(relaunched > 0, installation.output().constData());
        const QString failure = QStringLiteral("The staged package changed or is invalid.");
        QCOMPARE(processprobe::commandLine(relaunched),
                 (QStringList{installation.root() + "/kelmar", "--addon-restart-complete", "--addon-restart-error=" + failure}));
        QCOMPARE(installation.restartLogTexts(), (QStringList{waiting, "Operations finished=0: " + failure,
                                                              QStringLiteral("Launched Controller %1").arg(relaunched)}));
        QCOMPARE(contentsOf(installation.stateFolder() + "/kelmar-atem-addon.error.txt"), failure.toUtf8());
        QVERIFY(!QFileInfo::exists(installation.jobPath()));
        QVERIFY(!QFileInfo::exists(installation.root() + u'/' + kAtemPath));
        QVERIFY(endProcess(relaunched));
    }

    // A controller started while the coordinator waits hands off to the coordinator at work: the
    // job is applied once both have ended, and one controller comes back and opens.
    void aSecondControllerHandsOffToTheSameCoordinator()
    {
        ControllerInstallation installation;
        QVERIFY(installation.isValid());
        QVERIFY(installation.queueInstall("1.0.0"));

        QProcess* first = installation.startController();
        QVERIFY(first);
        const QString waiting = QStringLiteral("Waiting for parent %1").arg(first->processId());
        const qint64 coordinator = installation.waitForCoordinatorOf(first->processId());
        QVERIFY2(coordinator > 0, installation.output().constData());

        QProcess* second = installation.startController();
        QVERIFY(second);
        const qint64 secondPid = second->processId();
        const QString busy = QStringLiteral("Coordinator already active; lock error 1");
        qint64 secondCoordinator = 0;
        QVERIFY2(kelmar::test::waitFor([&] {
                     secondCoordinator = installation.restartLogPid(busy);
                     return secondCoordinator > 0 && processprobe::hasEnded(secondCoordinator);
                 }, kStartMs),
                 installation.output().constData());
        installation.adopt(secondCoordinator);
        QVERIFY(second->state() == QProcess::Running);

        first->terminate();
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 0);
        // Still waiting: now for the second controller of the installation.
        QVERIFY(kelmar::test::waitFor([&] { return processprobe::holdsProcessHandle(coordinator, second->processId()); }));
        QVERIFY(QFileInfo::exists(installation.jobPath()));
        second->terminate();
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 0);

        const qint64 relaunched = installation.waitForRelaunchedController();
        QVERIFY2(relaunched > 0, installation.output().constData());
        QVERIFY2(kelmar::test::waitFor([&] { return controllerIsUp(qEnvironmentVariable("XDG_DATA_HOME"), relaunched); },
                                       kStartMs),
                 installation.output().constData());
        QCOMPARE(installation.restartLogTexts(),
                 (QStringList{waiting, QStringLiteral("Waiting for parent %1").arg(secondPid), busy,
                              "Operations finished=1: ", QStringLiteral("Launched Controller %1").arg(relaunched)}));
        QCOMPARE(processprobe::processesOf(installation.root() + "/kelmar"), QList<qint64>{relaunched});
        QCOMPARE(contentsOf(installation.root() + u'/' + kAtemPath), QByteArray("library 1.0.0\n"));
        QVERIFY(endProcess(relaunched));
    }
};

QTEST_GUILESS_MAIN(ControllerHandOffTest)
#include "tst_controllerhandoff.moc"
