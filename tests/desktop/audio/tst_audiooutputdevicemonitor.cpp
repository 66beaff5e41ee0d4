/*
 * Checks which signals AudioOutputDeviceMonitor sends, in what order, and which list it holds
 * after good, failed, hanging and stopped runs. The programs it starts are either the real list
 * program, talking to a sound server, or small shell scripts that print a prepared JSON list. A
 * MonitorLog turns each signal into a word, so a test waits for a run's end and then compares the
 * whole sequence. Where the poll interval is set to 0, further runs start only through refresh().
 * The id rules and the settings accessors are tested by direct calls, without any process.
 */
#include "audio/audiooutputdevicemonitor.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;
using kelmar::test::PulseAudioServer;

namespace {

// Every signal of a monitor, in the order it came.
class MonitorLog : public QObject {
public:
    // Create the log before control returns to the event loop: the monitor has a run in progress
    // as soon as it is built, and that run's signals would otherwise be missed.
    explicit MonitorLog(AudioOutputDeviceMonitor* monitor)
    {
        // The log is the context object, so the connections end with it. Tests declare it after
        // the monitor, so it is destroyed first and hears nothing of the monitor's teardown.
        connect(monitor, &AudioOutputDeviceMonitor::devicesChanged, this, [this] { events << "changed"; });
        connect(monitor, &AudioOutputDeviceMonitor::refreshed, this,
                [this](bool ok) { events << (ok ? "ok" : "failed"); });
    }
    // Counts finished runs, not signals: "changed" is left out because it comes in addition to a
    // run's "ok". The events changed, ok, failed make 2.
    int refreshes() const { return int(events.count("ok") + events.count("failed")); }
    bool waitForRefreshes(int count, int timeoutMs = 20000) const
    {
        // The count is a total since the log was made, not a number of further runs. Waiting spins
        // the event loop, which the monitor needs to make progress.
        return QTest::qWaitFor([&] { return refreshes() >= count; }, timeoutMs);
    }
    QStringList events;
};

// Keeps the order of the list, so comparisons also pin the order in which devices are reported.
QStringList ids(const QList<AudioOutputDevice>& devices)
{
    QStringList result;
    for (const AudioOutputDevice& device : devices)
        result << device.id;
    return result;
}

QString realProgram()
{
    return kelmar::test::programFolder() + QStringLiteral("/kelmar-pfl-output");
}

} // namespace

class AudioOutputDeviceMonitorTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    // Filled when the server does not start, and shown as the reason when the test that needs it
    // is skipped.
    QString m_skip;
    QTemporaryDir m_scripts;

    // A stand-in for the device list program.
    QString script(const QString& name, const QByteArray& body)
    {
        // Opening for writing truncates, so a name can be used again by a later test or data row.
        // An empty path comes back if the file cannot be opened.
        const QString path = m_scripts.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the body to disk before anything runs it; the system may also refuse to
        // execute a file that is still open for writing.
        file.close();
        // Without the execute bit the script could not be started, and a test would see a start
        // failure instead of the case it means to check.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        // A server that does not start is no failure here; only the test that needs it is skipped.
        // The variable goes into this process's environment because the programs the monitor
        // starts inherit it.
        if (m_server.start(&m_skip))
            qputenv("PULSE_SERVER", m_server.address().toUtf8());
    }

    // One monitor goes through four runs: one sink, a second sink made default, no change, second
    // sink gone. They log 2, 2, 1 and 2 events, which is why the later comparisons start at
    // offsets 2, 4 and 5.
    void theRealProgramFollowsTheServersSinks()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
        AudioOutputDeviceMonitor monitor(nullptr, realProgram());
        // A timed run in between would add an "ok" and shift these offsets.
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        QVERIFY(log.waitForRefreshes(1));
        QCOMPARE(log.events, (QStringList{"changed", "ok"}));
        QCOMPARE(ids(monitor.devices()), QStringList{PulseAudioServer::kNullSinkName});
        QCOMPARE(monitor.defaultDeviceId(), QString(PulseAudioServer::kNullSinkName));

        const int module = m_server.loadModule(
            "module-null-sink", "sink_name=kelmar_extra sink_properties=device.description=Extra_Output");
        QVERIFY(module >= 0);
        // The sink has to exist before it can become the default. Both changes are made before the
        // one refresh, so they must arrive as a single "changed".
        QVERIFY(m_server.setDefaultSink("kelmar_extra"));
        monitor.refresh();
        QVERIFY(log.waitForRefreshes(2));
        QCOMPARE(log.events.mid(2), (QStringList{"changed", "ok"}));
        QCOMPARE(ids(monitor.devices()), (QStringList{PulseAudioServer::kNullSinkName, "kelmar_extra"}));
        // The id is the sink's name, while the name shown to people comes from its description
        // property.
        QCOMPARE(monitor.devices().at(1).name, QStringLiteral("Extra_Output"));
        QCOMPARE(monitor.defaultDeviceId(), QStringLiteral("kelmar_extra"));

        monitor.refresh(); // nothing changed: only the run's end
        QVERIFY(log.waitForRefreshes(3));
        QCOMPARE(log.events.mid(4), QStringList{"ok"});

        // With the default sink gone, the server falls back to the one that is left, so both the
        // list and the default change again.
        QVERIFY(m_server.unloadModule(module));
        monitor.refresh();
        QVERIFY(log.waitForRefreshes(4));
        QCOMPARE(log.events.mid(5), (QStringList{"changed", "ok"}));
        QCOMPARE(ids(monitor.devices()), QStringList{PulseAudioServer::kNullSinkName});
        QCOMPARE(monitor.defaultDeviceId(), QString(PulseAudioServer::kNullSinkName));
    }

    void theProgramWithoutAServerPrintsEmptyLists()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's copy of the environment is altered; this process keeps pointing at the
        // test server for the other tests.
        env.insert("PULSE_SERVER", "unix:" + m_scripts.filePath("no-such-socket"));
        program.setProcessEnvironment(env);
        program.start(realProgram(), {"--list"});
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
        // An unreachable server is still a normal exit with well-formed output. The comparison is
        // byte for byte, so spacing and key order are pinned too.
        QCOMPARE(program.readAllStandardOutput(), QByteArray(R"({"default":"","devices":[]})"));
    }

    void failedRunsKeepTheList_data()
    {
        QTest::addColumn<QByteArray>("body");
        // This list is valid and differs from the one held before, so the exit code alone must
        // make the run fail. If it were accepted, the test would find "b" instead of "a".
        QTest::newRow("exit 1 with a valid list")
            << QByteArray(R"(printf '{"default":"b","devices":[{"id":"b","name":"B"}]}'; exit 1)");
        QTest::newRow("garbage") << QByteArray("printf 'not json'");
        // Valid JSON with the right keys, but "devices" is an object where an array is required.
        QTest::newRow("no devices array") << QByteArray(R"(printf '{"default":"a","devices":{}}')");
        // $$ is the shell's own process id, so the program ends by a signal after its output is
        // complete.
        QTest::newRow("a crash after a valid list")
            << QByteArray(R"(printf '{"default":"b","devices":[{"id":"b","name":"B"}]}'; kill -SEGV $$)");
    }

    // The first run gives device "a", the second fails in the way the row says. The failure must
    // add just "failed", without a "changed", and leave both the list and the default as they
    // were.
    void failedRunsKeepTheList()
    {
        QFETCH(QByteArray, body);
        const QString good = script("good", R"(printf '{"default":"a","devices":[{"id":"a","name":"A"}]}')");
        // The row's name becomes the file name, spaces included, so the flip script has to quote
        // it. That script hands over with exec, so the exit code or signal of this one is what the
        // monitor sees.
        const QString bad = script(QTest::currentDataTag(), body);
        // A stand-in that answers well once, then as the case says.
        const QString flip = script("flip", QByteArray("if [ -e \"$0.done\" ]; then exec \"") + bad.toUtf8() +
                                                "\"; fi; touch \"$0.done\"; exec \"" + good.toUtf8() + "\"");
        // The rows share one folder. A marker left by the row before would send the first run
        // straight to the failing script.
        QFile::remove(flip + ".done");
        AudioOutputDeviceMonitor monitor(nullptr, flip);
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        QVERIFY(log.waitForRefreshes(1));
        monitor.refresh();
        QVERIFY(log.waitForRefreshes(2));
        QCOMPARE(log.events, (QStringList{"changed", "ok", "failed"}));
        QCOMPARE(ids(monitor.devices()), QStringList{"a"});
        QCOMPARE(monitor.defaultDeviceId(), QStringLiteral("a"));
    }

    void entriesWithoutIdOrNameAreSkipped()
    {
        // A bad entry costs only itself: the bare number 3 and the entries lacking an id or a name
        // are dropped, z stays, and the run still counts as good. The missing "default" key does
        // not fail it either.
        const QString path = script("partial", R"(printf '{"devices":[{"id":"x","name":""},{"name":"Y"},3,)"
                                               R"({"id":"z","name":"Z"}]}')");
        AudioOutputDeviceMonitor monitor(nullptr, path);
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        QVERIFY(log.waitForRefreshes(1));
        QCOMPARE(log.events, (QStringList{"changed", "ok"}));
        QCOMPARE(ids(monitor.devices()), QStringList{"z"});
        QCOMPARE(monitor.defaultDeviceId(), QString());
    }

    void aMissingProgramFailsAtOnce()
    {
        AudioOutputDeviceMonitor monitor(nullptr, m_scripts.filePath("no-such-program"));
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        // The log is connected after the constructor has returned and still sees the failure, so
        // the monitor must not report it from inside the constructor.
        QVERIFY(log.waitForRefreshes(1));
        QCOMPARE(log.events, QStringList{"failed"});
        QVERIFY(monitor.isIdle());
    }

    void theWatchdogEndsAHangingRun()
    {
        // exec puts sleep in the place of the shell, so ending the started process ends the sleep
        // itself and leaves no child holding the output open.
        const QString path = script("hang", "exec sleep 30");
        QElapsedTimer clock;
        // Started before the monitor, so the measured time covers the whole run and cannot come
        // out shorter than it.
        clock.start();
        AudioOutputDeviceMonitor monitor(nullptr, path);
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        monitor.refresh(); // dropped: the run in progress serves it
        QVERIFY(log.waitForRefreshes(1, 30000));
        // The 50 ms allow for a timer that fires slightly early.
        QVERIFY2(clock.elapsed() >= AudioOutputDeviceMonitor::kWatchdogMs - 50, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(log.events, QStringList{"failed"});
        // The failure may be reported before the killed process is gone, so idleness is waited for
        // rather than checked once.
        QTRY_VERIFY(monitor.isIdle());
        // One run has one end: neither the dropped refresh nor the exit of the killed process may
        // add a second.
        QCOMPARE(log.refreshes(), 1);
    }

    void stopDuringARunEmitsNothing()
    {
        const QString path = script("slow", R"(sleep 1; printf '{"default":"","devices":[]}')");
        AudioOutputDeviceMonitor monitor(nullptr, path);
        monitor.setPollInterval(0);
        MonitorLog log(&monitor);
        // Shows that a run is really under way, since stopping an idle monitor would prove
        // nothing. The script's one-second sleep leaves time for this.
        QVERIFY(!monitor.isIdle());
        monitor.stop();
        QTRY_VERIFY(monitor.isIdle());
        monitor.refresh();
        QVERIFY(monitor.isIdle()); // no run after a stop
        QVERIFY(log.events.isEmpty()); // the killed run's end has been seen and said nothing
    }

    void pollIntervals_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("inForce");
        QTest::newRow("0 stops") << 0 << 0;
        // A request of 1 is raised to 1000, while 2500 is kept as it is; zero and negative
        // requests both read back as 0.
        QTest::newRow("1 is a second") << 1 << 1000;
        QTest::newRow("2500") << 2500 << 2500;
        QTest::newRow("-5 stops") << -5 << 0;
    }

    void pollIntervals()
    {
        QFETCH(int, requested);
        QFETCH(int, inForce);
        const QString path = script("empty", R"(printf '{"default":"","devices":[]}')");
        AudioOutputDeviceMonitor monitor(nullptr, path);
        // The interval in force before anyone sets one.
        QCOMPARE(monitor.pollInterval(), 1000);
        monitor.setPollInterval(requested);
        QCOMPARE(monitor.pollInterval(), inForce);
    }

    void pollingRunsByItself()
    {
        const QString path = script("empty", R"(printf '{"default":"","devices":[]}')");
        AudioOutputDeviceMonitor monitor(nullptr, path);
        MonitorLog log(&monitor);
        QVERIFY(log.waitForRefreshes(3, 30000));
        // The first answer counts as a change even with no devices in it; equal answers after it
        // do not. Three runs make four events, and mid() cuts off what further polling may have
        // added.
        QCOMPARE(log.events.mid(0, 4), (QStringList{"changed", "ok", "ok", "ok"}));
    }

    void idRules_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("programId");
        QTest::addColumn<QString>("pflId");
        QTest::addColumn<bool>("programMissing");
        QTest::addColumn<bool>("pflMissing");
        QTest::addColumn<bool>("same");
        // The mixed case is deliberate: it lets the rows tell a comparison that ignores case from
        // an exact one.
        const QStringList ab{"Sink_A", "sink_b"};
        QTest::newRow("default ON AIR, no PFL") << ab << "Sink_A" << "" << "" << false << false << false;
        QTest::newRow("no default at all") << ab << "" << "" << "" << true << false << false;
        QTest::newRow("letter case is ignored") << ab << "" << "SINK_B" << "sink_a" << false << false << false;
        QTest::newRow("unlisted ids") << ab << "Sink_A" << "gone" << "gone2" << true << true << false;
        // The alias stands for the server's default device, so without a default there is nothing
        // behind it and PFL counts as missing.
        QTest::newRow("PFL on the default, no default") << ab << "" << "sink_b" << "@system-default" << false << true
                                                        << false;
        QTest::newRow("PFL on the default ON AIR") << ab << "Sink_A" << "" << "@system-default" << false << false
                                                   << true;
        // Written in another case it is an ordinary id, and since no listed device has it, PFL is
        // missing and not the same device.
        QTest::newRow("the alias only as written") << ab << "Sink_A" << "" << "@System-Default" << false << true
                                                   << false;
        QTest::newRow("the same device by id") << ab << "Sink_A" << "sink_b" << "SINK_B" << false << false << true;
        QTest::newRow("ON AIR default is the PFL device") << ab << "sink_b" << "" << "Sink_B" << false << false
                                                         << true;
        QTest::newRow("empty PFL is never the same") << ab << "Sink_A" << "Sink_A" << "" << false << false << false;
        QTest::newRow("no ON AIR device to be the same") << QStringList{} << "" << "" << "@system-default" << true
                                                         << true << false;
    }

    void idRules()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultId);
        QFETCH(QString, programId);
        QFETCH(QString, pflId);
        QList<AudioOutputDevice> devices;
        for (const QString& id : listed)
            devices.append({id, id + " name"});
        const MissingAudioOutputs missing = findMissingAudioOutputs(devices, defaultId, programId, pflId);
        QTEST(missing.programMissing, "programMissing");
        QTEST(missing.pflMissing, "pflMissing");
        // This check gets no device list: whether two outputs are the same follows from the ids
        // and the default alone.
        QTEST(isSameAudioOutputDevice(programId, pflId, defaultId), "same");
    }

    void settingsAccessors()
    {
        // Has to come before the first accessor, because the defaults checked next hold only while
        // none of the three keys is stored.
        kelmar::test::ScopedSettingsFile file;
        QCOMPARE(programOutputDeviceId(), QString());
        QCOMPARE(editPflOutputDeviceId(), QString());
        QCOMPARE(useDefaultWhenMissing(), false);
        QVERIFY(setProgramOutputDeviceId("sink_a"));
        QVERIFY(setEditPflOutputDeviceId("@system-default"));
        QVERIFY(setUseDefaultWhenMissing(true));
        // Reading through a separate QSettings pins the key names. A setter and getter that shared
        // a wrong key would still agree with each other.
        QSettings stored(file.path(), QSettings::IniFormat);
        QCOMPARE(stored.value("audio/programOutputDeviceId").toString(), QStringLiteral("sink_a"));
        QCOMPARE(stored.value("audio/editPflOutputDeviceId").toString(), QStringLiteral("@system-default"));
        QCOMPARE(stored.value("audio/useDefaultWhenMissing").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(AudioOutputDeviceMonitorTest)
#include "tst_audiooutputdevicemonitor.moc"
