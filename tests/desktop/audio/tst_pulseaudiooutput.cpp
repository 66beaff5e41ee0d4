#include "audio/programaudiohost.h"
#include "desktop/audio/audiotestkit.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

// The PROGRAM output on a real PulseAudio server: a private daemon with a null sink, started here.
class PulseAudioOutputTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_socket;

    QProcessEnvironment serverEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("PULSE_SERVER", "unix:" + m_socket);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }

    QString sinkInputs()
    {
        QProcess pactl;
        pactl.setProcessEnvironment(serverEnvironment());
        pactl.start("pactl", {"list", "short", "sink-inputs"});
        if (!pactl.waitForFinished(5000))
            return {};
        return QString::fromUtf8(pactl.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable("pulseaudio");
        if (daemon.isEmpty())
            QSKIP("pulseaudio is not installed: the real output device test cannot run here");
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkpath("run");
        QDir(m_dir.path()).mkpath("home");
        QFile::setPermissions(m_dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
        m_socket = m_dir.filePath("native");
        m_server.setProcessEnvironment(serverEnvironment());
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(daemon, {"--daemonize=no", "--exit-idle-time=20", // gone by itself should this test die
                                "-n", "--disallow-exit", "--use-pid-file=no",
                                "--log-target=stderr",
                                "--load=module-null-sink sink_name=kelmar_test rate=48000 channels=2",
                                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket});
        if (!m_server.waitForStarted(5000))
            QSKIP("the PulseAudio server could not be started here");
        const bool ready = waitUntil([&] { return QFile::exists(m_socket) || m_server.state() != QProcess::Running; },
                                     8000);
        if (!ready || m_server.state() != QProcess::Running) {
            const QByteArray log = m_server.readAll().right(600);
            QSKIP(qPrintable("the PulseAudio server did not come up: " + QString::fromUtf8(log)));
        }
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        initGStreamer();
        GstElementFactory* pulse = gst_element_factory_find("pulsesink");
        if (!pulse)
            QSKIP("pulsesink is not installed");
        gst_object_unref(pulse);
    }

    void cleanupTestCase()
    {
        if (m_server.state() == QProcess::Running) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    void programPlaysOnTheNullSinkAndSurvivesABadSwitch()
    {
        ProgramAudioHost host;
        QVERIFY(host.start(QStringLiteral("kelmar_test"))); // the default output sink
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return !host.output().hasPendingDeviceChange();
        }, 10000));
        QVERIFY(host.output().isRunning());
        QCOMPARE(host.output().outputStatusKey(), QStringLiteral("settings.output.applied"));
        if (!QStandardPaths::findExecutable("pactl").isEmpty())
            QVERIFY(sinkInputs().contains("protocol-native")); // the server really has our stream

        host.setOnAirDeck(0, nullptr, nullptr);
        Pipeline deck("audiotestsrc wave=sine freq=440 volume=0.5 samplesperbuffer=960 ! " KELMAR_PCM_CAPS
                      " ! kelmaraudiosink channel=deck-a-audio");
        QVERIFY(deck.play());
        QVERIFY(waitUntil([&] {
            host.poll(false);
            return std::fabs(host.takeTimedMeters().program.leftDb + 6.02) < 0.5;
        }, 5000));

        // A sink that does not exist: the switch fails and the null sink plays again.
        host.output().setOutputDeviceId(QStringLiteral("kelmar_missing_sink"));
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return !host.output().hasPendingDeviceChange();
        }, 15000));
        QCOMPARE(host.output().outputStatusKey(), QStringLiteral("settings.output.failed"));
        QCOMPARE(host.output().appliedDeviceId(), QStringLiteral("kelmar_test"));
        QVERIFY(host.output().isRunning());
        host.levels().resetDeckMeters(true); // the tone must be metered afresh: audio flows again
        QVERIFY(host.takeTimedMeters().program.leftDb <= -60.0);
        QVERIFY(waitUntil([&] {
            host.poll(false);
            return std::fabs(host.takeTimedMeters().program.leftDb + 6.02) < 0.5;
        }, 5000));
        QVERIFY(host.shutdown());
    }
};

QTEST_GUILESS_MAIN(PulseAudioOutputTest)
#include "tst_pulseaudiooutput.moc"
