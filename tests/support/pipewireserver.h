#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

// A private PipeWire daemon for one test: its own runtime folder, which the test's process (and
// the programs it starts) reach through XDG_RUNTIME_DIR while it runs. Header only.
namespace kelmar::test {

class PipeWireServer {
public:
    ~PipeWireServer() { stop(); }

    // False, with the reason to skip on, when the daemon cannot run here.
    bool start(QString* whyNot)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pipewire"));
        if (program.isEmpty()) {
            *whyNot = QStringLiteral("pipewire is not installed (pipewire-bin)");
            return false;
        }
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {});
        QElapsedTimer timer;
        timer.start();
        while (!QDir(m_folder.path()).exists(QStringLiteral("pipewire-0")) && timer.elapsed() < 20000
               && m_process.state() != QProcess::NotRunning)
            QThread::msleep(20);
        if (!QDir(m_folder.path()).exists(QStringLiteral("pipewire-0"))) {
            *whyNot = QStringLiteral("the private PipeWire daemon did not start");
            stop();
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.path()));
        return true;
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
            if (m_previous.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", m_previous);
        }
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_previous;
};

} // namespace kelmar::test
