/*
 * Runs a PulseAudio daemon as a child process inside a temporary folder and drives it through the
 * pactl command line tool. Starting checks both tools, prepares the folder, launches the daemon
 * and polls it until pactl gets an answer. Module, default device and listing calls each run one
 * blocking pactl process. Daemon and clients share one environment, whose server address comes
 * from the socket path set during start, so start must come before the other calls.
 */
#include "support/pulseaudioserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

namespace kelmar::test {

PulseAudioServer::PulseAudioServer() = default;

// Members are destroyed after this body, so the daemon ends before its temporary folder is
// removed.
PulseAudioServer::~PulseAudioServer()
{
    stop();
}

QProcessEnvironment PulseAudioServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    // Without this, child programs would inherit the caller's session bus address.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// whyNot is written without a check on each failure path, so it must not be null.
bool PulseAudioServer::start(QString* whyNot)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty()) {
        *whyNot = QStringLiteral("pulseaudio is not installed");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        *whyNot = QStringLiteral("pactl is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    // The runtime directory convention asks for a folder that only its owner can access.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Must be set before environment() is called, because address() builds PULSE_SERVER from it.
    m_socket = m_dir.filePath(QStringLiteral("native"));
    m_process.setProcessEnvironment(environment());
    // The log goes to stderr; merging the channels lets readAll() below put it into the failure
    // text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the daemon is executed. Linux ties this signal to the thread that
    // created the child, so that thread must outlive the daemon.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Staying in the foreground keeps the daemon a direct child that state() and terminate() act
    // on. With -n the default script is skipped, leaving just the two modules named here.
    m_process.start(daemon, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("-n"), QStringLiteral("--disallow-exit"),
                             QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                             QStringLiteral("--load=module-null-sink sink_name=%1 rate=48000 channels=2")
                                 .arg(QLatin1String(kNullSinkName)),
                             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket});
    if (!m_process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("the PulseAudio server could not be started");
        return false;
    }
    // Up once pactl gets an answer; a loaded machine may take its time.
    QDeadlineTimer deadline(20000);
    // The deadline is checked between probes, so a probe begun at 19.9 s may still run for its own
    // 5 s.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (QFile::exists(m_socket) && pactl({QStringLiteral("info")}, nullptr, 5000)) {
            m_ready = true;
            return true;
        }
        m_process.waitForFinished(50); // returns at once while it runs; a cheap pause that notices an exit
    }
    *whyNot = QStringLiteral("the PulseAudio server did not come up: ") +
              QString::fromUtf8(m_process.readAll().right(600));
    stop();
    return false;
}

void PulseAudioServer::stop()
{
    // Cleared even if the daemon has already exited, so a later start is not reported as running
    // before pactl answers.
    m_ready = false;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool PulseAudioServer::pactl(const QStringList& arguments, QString* output, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("pactl"), arguments);
    // On a timeout the output argument stays untouched; a pactl that finishes with an error still
    // fills it.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int PulseAudioServer::loadModule(const QString& name, const QString& arguments) const
{
    QStringList args{QStringLiteral("load-module"), name};
    if (!arguments.isEmpty())
        args << arguments; // pactl takes the module's arguments as one string
    QString output;
    if (!pactl(args, &output))
        return -1;
    bool ok = false;
    // pactl prints the new index on a line of its own: "24\n" is trimmed and gives 24, while empty
    // or non-numeric text gives -1.
    const int index = output.trimmed().toInt(&ok);
    return ok ? index : -1;
}

bool PulseAudioServer::unloadModule(int index) const
{
    return pactl({QStringLiteral("unload-module"), QString::number(index)});
}

bool PulseAudioServer::setDefaultSink(const QString& name) const
{
    return pactl({QStringLiteral("set-default-sink"), name});
}

bool PulseAudioServer::setDefaultSource(const QString& name) const
{
    return pactl({QStringLiteral("set-default-source"), name});
}

// An empty list means either that pactl failed or that nothing of this kind exists.
QStringList PulseAudioServer::names(const QString& kind) const
{
    QString output;
    if (!pactl({QStringLiteral("list"), QStringLiteral("short"), kind}, &output))
        return {};
    QStringList result;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Columns are separated by tabs: "1\tkelmar_test\t..." yields kelmar_test. Lines with a
        // single column are skipped.
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() > 1)
            result << columns.at(1);
    }
    return result;
}

} // namespace kelmar::test
