/*
 * Runs a copy of the program under a private environment and keeps its output and exit state. The
 * constructor prepares two temporary folders and the variables; each run method then starts a new
 * QProcess with them and differs only in how the run ends: by itself, after a set time, or once a
 * marker is logged. All of them hand the process to collect, which fills the results that the
 * getters return. Call isValid before the first run.
 */
#include "support/kelmarprocess.h"

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace kelmar::test {

KelmarProcess::KelmarProcess()
    : m_env(QProcessEnvironment::systemEnvironment())
{
    const QString source = programFolder() + QStringLiteral("/kelmar");
    // QFile::copy carries the permissions over, so the copy stays executable. The worker link made
    // next has no say in m_valid.
    m_valid = m_exeDir.isValid() && m_home.isValid() && QFile::copy(source, executable());
    // The controller opens documents through the PDF worker beside it.
    QFile::link(programFolder() + QStringLiteral("/kelmar-pdf-worker"), m_exeDir.filePath(QStringLiteral("kelmar-pdf-worker")));
    m_env.insert(QStringLiteral("HOME"), m_home.path());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
    // D-Bus clients can also find the session bus as a socket in XDG_RUNTIME_DIR, so moving this
    // folder and removing the address below belong together.
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // A platform chosen by the caller is kept; otherwise offscreen lets the run do without a
    // display.
    if (!m_env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

QString KelmarProcess::executable() const
{
    return m_exeDir.filePath(QStringLiteral("kelmar"));
}

namespace {

// Starts the copy with the fixture's environment; false when it does not start in time.
bool startProcess(QProcess& process, const QProcessEnvironment& env, const QString& folder, const QString& exe,
                  const QStringList& arguments, int timeoutMs)
{
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(exe, arguments);
    return process.waitForStarted(timeoutMs);
}

// Asks a running copy to end as a session logout would, killing it when it does not; true when it
// ended on the request.
bool endOnRequest(QProcess& process, int timeoutMs)
{
    process.terminate();
    if (process.waitForFinished(timeoutMs))
        return true;
    process.kill();
    process.waitForFinished(2000);
    return false;
}

} // namespace

void KelmarProcess::collect(QProcess& process)
{
    m_exitCode = process.exitCode();
    m_exitStatus = process.exitStatus();
    m_stdout = process.readAllStandardOutput();
    // Appends, because runUntilLogged has already drained part of the error output while polling;
    // the run methods do the clearing.
    m_stderr += process.readAllStandardError();
}

bool KelmarProcess::run(const QStringList& arguments, int timeoutMs)
{
    m_stderr.clear();
    QProcess process;
    if (!startProcess(process, m_env, m_home.path(), executable(), arguments, timeoutMs))
        return false;
    // A program that reads standard input then sees its end instead of waiting for the timeout.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    collect(process);
    return finished;
}

bool KelmarProcess::runFor(const QStringList& arguments, int runMs, int timeoutMs)
{
    m_stderr.clear();
    QProcess process;
    if (!startProcess(process, m_env, m_home.path(), executable(), arguments, timeoutMs))
        return false;
    // A process that ends by itself within runMs is not sent any signal.
    if (!process.waitForFinished(runMs) && !endOnRequest(process, timeoutMs))
        return false;
    collect(process);
    return true;
}

// The timeout applies separately to the start, the marker and the ending, so 60000 allows about
// three minutes, plus two seconds after a kill.
bool KelmarProcess::runUntilLogged(const QStringList& arguments, const QByteArray& marker, int timeoutMs)
{
    QProcess process;
    if (!startProcess(process, m_env, m_home.path(), executable(), arguments, timeoutMs))
        return false;
    // A run without its log file writes the records to the error output instead.
    m_stderr.clear();
    const bool logged = QTest::qWaitFor(
        [&] {
            // Reading empties QProcess's buffer, so the pieces are gathered for a marker that
            // arrives split over two reads.
            m_stderr += process.readAllStandardError();
            return logContent().contains(marker) || m_stderr.contains(marker);
        },
        timeoutMs);
    if (!endOnRequest(process, timeoutMs))
        return false;
    collect(process);
    return logged;
}

QString KelmarProcess::logFolder() const
{
    QFile marker(m_exeDir.filePath(QStringLiteral("kelmar-distribution.txt")));
    // Without the marker file, or with other text in it, the Dev folder is used; surrounding white
    // space does not matter.
    const bool release = marker.open(QIODevice::ReadOnly) && marker.readAll().trimmed() == "KELMAR3";
    return m_home.filePath(release ? QStringLiteral(".local/share/KELMAR3/logs")
                                   : QStringLiteral(".local/share/KELMAR3-Dev/logs"));
}

QByteArray KelmarProcess::logContent() const
{
    const QDir logs(logFolder());
    // entryList sorts by name, so this is the first name in that order; with no match the open
    // fails and the result is empty.
    QFile file(logs.filePath(logs.entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files).value(0)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kelmar::test
