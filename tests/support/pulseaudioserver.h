#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelmar::test {

// A private PulseAudio daemon for one test program: its own socket and runtime folder, one null
// sink to start with, ended with the test (and by the kernel should the test die). Every client
// of this process and of the programs it starts reaches it through PULSE_SERVER.
class PulseAudioServer {
public:
    static constexpr char kNullSinkName[] = "kelmar_test";

    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Starts the daemon and waits until it answers; false with the reason to skip on.
    bool start(QString* whyNot);
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running && m_ready; }

    QString address() const { return QStringLiteral("unix:") + m_socket; }
    // The environment for programs that must reach this server (and only this one).
    QProcessEnvironment environment() const;

    // pactl against this server; false when it fails or does not finish in time.
    bool pactl(const QStringList& arguments, QString* output = nullptr, int timeoutMs = 10000) const;
    // Loads a module; its index, or -1.
    int loadModule(const QString& name, const QString& arguments = QString()) const;
    bool unloadModule(int index) const;
    bool setDefaultSink(const QString& name) const;
    bool setDefaultSource(const QString& name) const;
    // The names of the server's sinks or sources ("short" listing, second column).
    QStringList names(const QString& kind) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_socket;
    bool m_ready = false;
};

} // namespace kelmar::test
