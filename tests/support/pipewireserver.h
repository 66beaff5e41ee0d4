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

    // False, with the reason to skip on, when the daemon cannot run here. With a session manager
    // (WirePlumber) streams that name a target are linked to it, as on a desktop.
    bool start(QString* whyNot, bool sessionManager = false)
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
        if (sessionManager && !startSessionManager(environment, whyNot)) {
            stop();
            return false;
        }
        return true;
    }
    void stop()
    {
        for (QProcess* helper : {&m_manager, &m_bus}) {
            if (helper->state() != QProcess::NotRunning) {
                helper->terminate();
                if (!helper->waitForFinished(5000))
                    helper->kill();
                helper->waitForFinished(5000);
            }
        }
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
    // WirePlumber on a session bus of its own (without one it leaves at once), both ended by stop().
    bool startSessionManager(QProcessEnvironment environment, QString* whyNot)
    {
        const QString manager = QStandardPaths::findExecutable(QStringLiteral("wireplumber"));
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (manager.isEmpty() || bus.isEmpty()) {
            *whyNot = QStringLiteral("wireplumber or dbus-daemon is not installed");
            return false;
        }
        m_bus.setProcessEnvironment(environment);
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.start(bus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        while (m_bus.waitForReadyRead(10000) && !m_bus.canReadLine()) {
        }
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (address.isEmpty()) {
            *whyNot = QStringLiteral("the session bus for the session manager did not start");
            return false;
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_manager.setProcessEnvironment(environment);
        m_manager.setStandardOutputFile(QProcess::nullDevice());
        m_manager.setStandardErrorFile(QProcess::nullDevice());
        m_manager.start(manager, {});
        if (!m_manager.waitForStarted(10000)) {
            *whyNot = QStringLiteral("the session manager did not start");
            return false;
        }
        return true;
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QProcess m_manager;
    QProcess m_bus;
    QByteArray m_previous;
};

} // namespace kelmar::test
