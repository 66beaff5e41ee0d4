#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelmar::test {

// Runs a copy of the built controller from a folder of its own, with HOME and the XDG folders in a
// temporary directory, so markers beside the executable and per-user files stay inside the test.
class KelmarProcess {
public:
    KelmarProcess();
    bool isValid() const { return m_valid; }
    QString executableFolder() const { return m_exeDir.path(); }
    QString home() const { return m_home.path(); }
    QString executable() const;

    // Runs to the end; false on a start failure or timeout.
    bool run(const QStringList& arguments, int timeoutMs = 20000);
    // Starts, lets it run for a while, then asks it to end (SIGTERM, then SIGKILL).
    bool runFor(const QStringList& arguments, int runMs, int timeoutMs = 20000);
    // Starts, waits until the run's log (or its error output, where the log went for want of a
    // file) holds the marker, however long a cold start takes, then asks it to end as a session
    // logout would; false when the marker never came or it did not end.
    bool runUntilLogged(const QStringList& arguments, const QByteArray& marker, int timeoutMs = 60000);

    // The per-user log folder of the copy's product profile, and the content of its first log file.
    QString logFolder() const;
    QByteArray logContent() const;

    int exitCode() const { return m_exitCode; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }
    QByteArray standardOutput() const { return m_stdout; }
    QByteArray standardError() const { return m_stderr; }
    QProcessEnvironment& environment() { return m_env; }

private:
    void collect(QProcess& process);

    QTemporaryDir m_exeDir;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    bool m_valid = false;
    int m_exitCode = -1;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

} // namespace kelmar::test
