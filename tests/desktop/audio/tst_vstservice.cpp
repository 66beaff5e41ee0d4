// The plug-in service against the scripted stand-in host: applying, the swap without a gap, the
// retiring step, the start and heartbeat limits on an injected clock, the host's exits and death,
// bypass, the editor request and the settings.
#include "audio/vstbridge.h"
#include "audio/vstservice.h"
#include "support/audiotestkit.h"
#include "support/logcapture.h"
#include "runtime/settingskeys.h"
#include "support/testenv.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <csignal>
#include <thread>

using namespace kelmar;

namespace {

// Channels run from 0 to 2; signals and log lines call 1 ITEM and 2 MASTER.
constexpr int kMaster = 2;

// Other means that the samples were changed, but not to exactly half of the input.
enum class Heard { Dry, Processed, Other };

Heard listen(int channel)
{
    const std::vector<float> input = test::rampFrames(960);
    std::vector<float> samples = input;
    VstService::processBlock(channel, samples.data(), 960);
    if (samples == input)
        return Heard::Dry;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != input[i] * 0.5f)
            return Heard::Other;
    return Heard::Processed;
}

// A process counts as gone when its /proc entry is missing or its state is Z, a zombie that has
// exited but has not been reaped. The state follows the command name, which stands in parentheses,
// hence the search for ") Z ".
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    return stat.readAll().contains(") Z ");
}

// Feeds a channel from its own thread, as a streaming thread does, and counts what it heard.
struct AudioThread {
    std::atomic<bool> stop{false};
    std::atomic<int> dry{0};
    std::atomic<int> processed{0};
    // Declared last on purpose: members are initialised in order of declaration, so the flag and
    // the counters exist before the thread starts to use them.
    std::thread thread;
    explicit AudioThread(int channel)
        : thread([this, channel] {
              // Whatever is not Dry is counted as processed, Other included, so a plug-in that
              // delays its output still counts.
              while (!stop.load()) {
                  (listen(channel) == Heard::Dry ? dry : processed).fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~AudioThread()
    {
        // The flag has to be set before the join, or the loop would never end. Tests put the
        // object in a block of its own, so that the thread is gone when the block closes.
        stop.store(true);
        thread.join();
    }
};

} // namespace

class VstServiceTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::ScopedSettingsFile> m_settings;
    QString m_bundle;
    // The time the service sees, in milliseconds. It moves only when a test adds to it and is not
    // set back between tests, so it never runs backwards.
    qint64 m_now = 1000000;
    VstService* service = nullptr;

    // Waits for further timeouts of the service's monitor timer, which gives it the chance to act
    // on what a test has changed. Returns false at once when the timer is not running, as no tick
    // would come.
    bool ticks(int count)
    {
        auto* timer = service->findChild<QTimer*>("vstMonitorTimer");
        if (!timer || !timer->isActive())
            return false;
        QSignalSpy spy(timer, &QTimer::timeout);
        return test::waitFor([&] { return spy.count() >= count; }, 10000);
    }
    bool applyAndWait(int channel, const QString& behaviour)
    {
        service->applyPlugin(channel, m_bundle, behaviour);
        return test::waitFor([&] {
            return service->isActive(channel) && service->selectedClassId(channel) == behaviour;
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VstService::hostAvailable());
        m_settings = std::make_unique<test::ScopedSettingsFile>();
        QDir(m_dir.path()).mkpath("lv2/fake.lv2");
        m_bundle = m_dir.filePath("lv2/fake.lv2");
        // The service starts only bundles inside these folders, so the variable has to be set
        // before the first apply.
        qputenv("LV2_PATH", m_dir.filePath("lv2").toUtf8());
        service = VstService::instance();
        // The lambda refers to this object, so the service must not call it after the test object
        // is gone; cleanupTestCase shuts the service down before that.
        service->setClock([this] { return m_now; });
        QVERIFY(service->setPluginsEnabled(true));
        QVERIFY(VstService::pluginsEnabled());
    }
    // Runs after every test. An empty path clears the channel, and the monitor timer stops when no
    // host is left to watch, so the next test starts with dry channels and without a retiring
    // host.
    void cleanup()
    {
        for (int c = 0; c < 3; ++c)
            service->applyPlugin(c, QString(), QString());
        QVERIFY(test::waitFor([&] { return !service->findChild<QTimer*>("vstMonitorTimer")->isActive(); }));
    }
    void cleanupTestCase() { service->shutdown(); }

    void appliesSavesAndProcesses()
    {
        QCOMPARE(listen(kMaster), Heard::Dry);
        test::LogCapture log;
        service->applyPlugin(kMaster, m_bundle, "gain");
        // applyPlugin returns while the host is still starting, so the loading state can be seen
        // here and the audio is still dry.
        QVERIFY(service->isApplying(kMaster));
        QCOMPARE(service->stateKey(kMaster), QString("vst.loading"));
        QCOMPARE(listen(kMaster), Heard::Dry);
        QVERIFY(test::waitFor([&] { return service->isActive(kMaster); }));
        QCOMPARE(service->stateKey(kMaster), QString("vst.active"));
        QCOMPARE(listen(kMaster), Heard::Processed);
        QCOMPARE(listen(1), Heard::Dry); // the other channels have nothing
        // Reads the file through a separate QSettings object, which shows that the selection was
        // saved and is not just held by the service.
        QSettings saved(m_settings->path(), QSettings::IniFormat);
        QCOMPARE(saved.value("audio/vst/master/path").toString(), m_bundle);
        QCOMPARE(saved.value("audio/vst/master/uid").toString(), QString("gain"));
        // The trailing space keeps VST_APPLIED and VST_APPLY_FAILURE lines out of the count.
        QCOMPARE(log.lines("VST_APPLY ").size(), 1);
        QCOMPARE(log.lines("VST_APPLIED MASTER path= " + m_bundle + " class= gain").size(), 1);
        QCOMPARE(service->pluginLatency(kMaster), 0u);
        // The names are gone once the host holds the objects.
        const QString name = QString::fromStdString(vst::publishedBridge(kMaster)->name);
        // On Linux shared memory "/n" appears as /dev/shm/n and a semaphore "/n" as
        // /dev/shm/sem.n, so mid(1) drops the leading slash for the second form. Each suffix is
        // checked in both forms.
        for (const char* suffix : {"", "-request", "-response"})
            QVERIFY(!QFile::exists("/dev/shm" + name + suffix) && !QFile::exists("/dev/shm/sem." + name.mid(1) + suffix));

        // The same plug-in again starts nothing and only clears the bypass.
        service->setBypassed(kMaster, true);
        // An unchanged process id is the proof that applying the same plug-in again did not start
        // a new host.
        const qint64 pid = service->hostProcessId(kMaster, false);
        service->applyPlugin(kMaster, m_bundle, "gain");
        QVERIFY(!service->isApplying(kMaster));
        QVERIFY(!service->isBypassed(kMaster));
        QCOMPARE(service->hostProcessId(kMaster, false), pid);
    }

    void newPluginTakesOverWithoutAGap()
    {
        QVERIFY(applyAndWait(kMaster, "gain"));
        // Taken now, because after the swap the service reports the new host's id.
        const qint64 oldPid = service->hostProcessId(kMaster, false);
        {
            AudioThread audio(kMaster);
            QVERIFY(test::waitFor([&] { return audio.processed.load() > 5; }));
            service->applyPlugin(kMaster, m_bundle, "gain+latency64");
            QVERIFY(service->isApplying(kMaster));
            QVERIFY(service->isActive(kMaster)); // the old one keeps processing meanwhile
            // The old plug-in reports no latency, so a value of 64 shows that the new one has
            // taken over.
            QVERIFY(test::waitFor([&] { return service->pluginLatency(kMaster) == 64; }));
            const int heard = audio.processed.load();
            QVERIFY(test::waitFor([&] { return audio.processed.load() > heard + 5; }));
            // The old plug-in was active before the thread started, so a single dry block would
            // mean a gap around the swap.
            QCOMPARE(audio.dry.load(), 0);
        }
        // The old host ends some time after the swap, so its end is waited for.
        QVERIFY(test::waitFor([&] { return processGone(oldPid); }));
        QVERIFY(!processGone(service->hostProcessId(kMaster, false)));
    }

    void retiringWaitsWhileAnAudioThreadIsInside()
    {
        QVERIFY(applyAndWait(kMaster, "gain"));
        // This shared pointer keeps the old bridge alive after the service lets go of it, so its
        // halted flag can still be read.
        const std::shared_ptr<vst::Bridge> old = vst::publishedBridge(kMaster);
        const qint64 oldPid = service->hostProcessId(kMaster, false);
        std::unique_lock<std::mutex> inside(old->lock); // as a streaming thread inside the call
        // Succeeds while the old bridge's lock is held: the new plug-in takes over without waiting
        // for threads still inside the old one.
        QVERIFY(applyAndWait(kMaster, "gain+slow"));
        // Three monitor rounds pass in which the old host could be stopped. It must not be, since
        // a streaming thread could still be waiting for its answer.
        QVERIFY(ticks(3));
        QVERIFY(!old->halted.load());
        QVERIFY(!processGone(oldPid));
        inside.unlock();
        QVERIFY(test::waitFor([&] { return old->halted.load() && processGone(oldPid); }));
    }

    void startAndHeartbeatLimits_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<qint64>("quietMs");
        QTest::addColumn<bool>("fails");
        // Both limits are exclusive: exactly 15000 ms to start, or 2000 ms without a heartbeat, is
        // still accepted, and one millisecond more fails.
        QTest::newRow("never ready for 15000 ms") << "neverready" << qint64(15000) << false;
        QTest::newRow("never ready for 15001 ms") << "neverready" << qint64(15001) << true;
        QTest::newRow("heartbeat still for 2000 ms") << "silent" << qint64(2000) << false;
        QTest::newRow("heartbeat still for 2001 ms") << "silent" << qint64(2001) << true;
    }
    void startAndHeartbeatLimits()
    {
        QFETCH(QString, behaviour);
        QFETCH(qint64, quietMs);
        QFETCH(bool, fails);
        // The "neverready" rows test a plug-in still being applied over a running one; the
        // "silent" rows test one that became active and then stopped beating.
        const bool pending = behaviour == "neverready";
        if (pending)
            QVERIFY(applyAndWait(kMaster, "gain"));
        QSignalSpy applyFailures(service, &VstService::applicationFailed);
        QSignalSpy failures(service, &VstService::failure);
        if (pending) {
            const std::shared_ptr<vst::Bridge> running = vst::publishedBridge(kMaster);
            QVERIFY(running);
            service->applyPlugin(kMaster, m_bundle, behaviour);
            // The running plug-in beats on through the wait: the clock moves in steps under its
            // limit, each once the service has seen a new beat, so only the new one's start counts.
            for (qint64 left = quietMs; left > 0; left -= 1000) {
                const quint32 beat = running->block->heartbeat.load();
                QVERIFY(test::waitFor([&] { return running->block->heartbeat.load() != beat; }));
                // One monitor round after the new beat lets the service record it at the present
                // time, before the clock moves on.
                QVERIFY(ticks(1));
                // For 15001 ms this makes fifteen steps of 1000 and a last one of 1. A single jump
                // would also exceed the running plug-in's 2000 ms heartbeat limit and fail the
                // wrong one.
                m_now += std::min<qint64>(left, 1000);
            }
        } else {
            QVERIFY(applyAndWait(kMaster, behaviour));
            // One jump is enough here, as no other plug-in on the channel has to be kept alive.
            m_now += quietMs;
        }
        // A plug-in that fails while being applied is reported by applicationFailed, one that was
        // already running by failure.
        QSignalSpy& spy = pending ? applyFailures : failures;
        if (fails)
            QVERIFY(test::waitFor([&] { return spy.count() == 1; }));
        else
            QVERIFY(ticks(3));
        // In the accepted rows the three ticks above ran at the moved clock, so a count of 0 means
        // that the service looked and left the plug-in alone.
        QCOMPARE(spy.count(), fails ? 1 : 0);
        if (!fails) {
            QCOMPARE(service->isApplying(kMaster), pending);
            QVERIFY(service->isActive(kMaster));
            return;
        }
        QCOMPARE(spy.at(0).at(0).toString(), QString("MASTER"));
        QCOMPARE(spy.at(0).at(1).toString(), QString("The plug-in stopped responding."));
        if (pending) {
            // The previous plug-in never stopped.
            QVERIFY(service->isActive(kMaster));
            QCOMPARE(service->selectedClassId(kMaster), QString("gain"));
            QCOMPARE(service->applyError(kMaster), QString("The plug-in stopped responding."));
            QCOMPARE(listen(kMaster), Heard::Processed);
        } else {
            QCOMPARE(service->stateKey(kMaster), QString("vst.failed"));
            // A running plug-in's failure is read from message, whereas one that failed to start
            // leaves its reason in applyError.
            QCOMPARE(service->message(kMaster), QString("The plug-in stopped responding."));
            QCOMPARE(listen(kMaster), Heard::Dry);
        }
    }

    void hostExitsAreReported_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("reason");
        // Codes 5 and 6 have texts of their own; 7 stands for the rest, which get the general text
        // with the number in it.
        QTest::newRow("5") << "exit5" << "The plug-in could not be loaded or initialized. Check its installation and license.";
        QTest::newRow("6") << "exit6" << "This plug-in cannot process stereo 32-bit float audio at 48 kHz.";
        QTest::newRow("7") << "exit7" << "The VST add-on exited (code 7).";
    }
    void hostExitsAreReported()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, reason);
        test::LogCapture log;
        QSignalSpy applyFailures(service, &VstService::applicationFailed);
        service->applyPlugin(1, m_bundle, behaviour);
        QVERIFY(test::waitFor([&] { return applyFailures.count() == 1; }));
        QCOMPARE(applyFailures.at(0), (QVariantList{"ITEM", reason}));
        QCOMPARE(service->applyError(1), reason);
        // The channel is inactive, not failed: nothing was running on it, and the failed state
        // belongs to a plug-in that dies after it became active.
        QCOMPARE(service->stateKey(1), QString("vst.inactive"));
        QCOMPARE(log.lines("VST_APPLY_FAILURE ITEM path= " + m_bundle + " class= " + behaviour + " " + reason).size(), 1);
        QCOMPARE(log.lines("VST_TIMING warmupMaxUs=").size(), 1);
    }

    void aKilledHostLeavesTheAudioDry()
    {
        QVERIFY(applyAndWait(kMaster, "gain"));
        QSignalSpy failures(service, &VstService::failure);
        {
            AudioThread audio(kMaster);
            // Makes sure that audio is really going through the host before it is killed.
            QVERIFY(test::waitFor([&] { return audio.processed.load() > 5; }));
            ::kill(pid_t(service->hostProcessId(kMaster, false)), SIGKILL);
            QVERIFY(test::waitFor([&] { return failures.count() == 1; }));
            const QString reason = failures.at(0).at(1).toString();
            QVERIFY2(reason.startsWith("The VST add-on exited (code ")
                         || reason == "Audio processing exceeded its 50 ms deadline.",
                     qPrintable(reason));
            // The counters are compared in two stages. With 3 dry blocks here, the test waits for
            // 9, notes the processed count, waits for 14 and expects that count unchanged, so
            // nothing is processed after the failure.
            const int dryBefore = audio.dry.load();
            QVERIFY(test::waitFor([&] { return audio.dry.load() > dryBefore + 5; }));
            const int processedAfter = audio.processed.load();
            QVERIFY(test::waitFor([&] { return audio.dry.load() > dryBefore + 10; }));
            QCOMPARE(audio.processed.load(), processedAfter);
        }
        QCOMPARE(failures.count(), 1); // the other of the two events finds nothing left
        QCOMPARE(service->stateKey(kMaster), QString("vst.failed"));
        // Pressing VST retries the same plug-in.
        service->activateChannel(kMaster);
        QVERIFY(test::waitFor([&] { return service->isActive(kMaster); }));
        QCOMPARE(listen(kMaster), Heard::Processed);
    }

    void aReplacedHostsEndIsIgnored()
    {
        QSignalSpy applyFailures(service, &VstService::applicationFailed);
        QSignalSpy failures(service, &VstService::failure);
        service->applyPlugin(kMaster, m_bundle, "neverready");
        // True asks for the host still being applied, false for the one in use.
        const qint64 first = service->hostProcessId(kMaster, true);
        QVERIFY(test::waitFor([&] { return first > 0; }));
        QVERIFY(applyAndWait(kMaster, "gain"));
        QVERIFY(test::waitFor([&] { return processGone(first); }));
        // Two more monitor rounds, in which the end of the replaced host would be reported if the
        // service still listened to it.
        QVERIFY(ticks(2));
        QCOMPARE(applyFailures.count(), 0);
        QCOMPARE(failures.count(), 0);
    }

    void aBundleOutsideTheFoldersIsNeverStarted_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("elsewhere") << "elsewhere/evil.lv2";
        // The text begins with the allowed folder, but the ".." leads out of it, so comparing the
        // start of the raw path would not be enough.
        QTest::newRow("climbing out") << "lv2/../elsewhere/evil.lv2";
        // Resolves to lv2/plain, which is inside the folder but lacks the bundle suffix.
        QTest::newRow("not a bundle") << "lv2/fake.lv2/../plain";
    }
    void aBundleOutsideTheFoldersIsNeverStarted()
    {
        QFETCH(QString, where);
        // Both targets are created, so a refusal cannot come from a missing folder.
        QDir(m_dir.path()).mkpath("elsewhere/evil.lv2");
        QDir(m_dir.path()).mkpath("lv2/plain");
        QSignalSpy applyFailures(service, &VstService::applicationFailed);
        service->applyPlugin(kMaster, m_dir.filePath(where), "gain");
        // Checked without waiting: the refusal is signalled before applyPlugin returns, and no
        // host is started for it.
        QCOMPARE(applyFailures.count(), 1);
        QCOMPARE(applyFailures.at(0).at(1).toString(),
                 QString("The plug-in could not be loaded or initialized. Check its installation and license."));
        QVERIFY(!service->isApplying(kMaster));
        QCOMPARE(service->hostProcessId(kMaster, true), 0);
    }

    void switchingOffStopsEveryHost()
    {
        QVERIFY(applyAndWait(0, "gain"));
        QVERIFY(applyAndWait(kMaster, "gain"));
        // Noted before switching off, because afterwards the service reports 0 for both channels.
        const qint64 pids[2] = {service->hostProcessId(0, false), service->hostProcessId(kMaster, false)};
        QVERIFY(service->setPluginsEnabled(false));
        for (int c : {0, kMaster}) {
            QCOMPARE(service->stateKey(c), QString("vst.inactive"));
            QCOMPARE(service->hostProcessId(c, false), 0);
        }
        QCOMPARE(listen(kMaster), Heard::Dry);
        QVERIFY(test::waitFor([&] { return processGone(pids[0]) && processGone(pids[1]); }));
        QVERIFY(service->setPluginsEnabled(true));
        QCOMPARE(service->stateKey(kMaster), QString("vst.inactive"));
        // Switching off stops the hosts but keeps the saved selection, and switching on again does
        // not start it by itself.
        QCOMPARE(service->selectedClassId(kMaster), QString("gain"));
        // Pressing VST starts the saved selection.
        service->activateChannel(kMaster);
        QVERIFY(test::waitFor([&] { return service->isActive(kMaster); }));

        // A selection changed from outside stops that channel only.
        QSettings(m_settings->path(), QSettings::IniFormat).setValue("audio/vst/master/uid", "gain+latency64");
        // The temporary QSettings above is destroyed at the end of its statement, which writes the
        // change to the file before the service reads it again.
        service->reloadSettings();
        QCOMPARE(service->stateKey(kMaster), QString("vst.inactive"));
        QCOMPARE(service->selectedClassId(kMaster), QString("gain+latency64"));
    }

    void bypassAndEditor()
    {
        QVERIFY(applyAndWait(kMaster, "gain+editor-none"));
        service->setBypassed(kMaster, true);
        QCOMPARE(service->stateKey(kMaster), QString("vst.bypassed"));
        // A bypassed plug-in does not count as active, so code that waits for isActive has to
        // clear the bypass first.
        QVERIFY(!service->isActive(kMaster));
        QCOMPARE(listen(kMaster), Heard::Dry);
        // On a bypassed channel activateChannel lifts the bypass; on a failed or stopped one it
        // starts the selected plug-in, as other tests show.
        service->activateChannel(kMaster);
        QCOMPARE(service->stateKey(kMaster), QString("vst.active"));
        QCOMPARE(listen(kMaster), Heard::Processed);

        test::LogCapture log;
        service->requestEditor(kMaster, 77, 10, 20);
        QVERIFY(test::waitFor([&] { return !service->message(kMaster).isEmpty(); }));
        QCOMPARE(service->message(kMaster), QString("This plug-in does not provide a compatible Windows editor."));
        // The text searched for ends at "pid= " because the number differs from run to run; the
        // owner passed in as 77 is checked at the end of the line instead.
        QCOMPARE(log.lines("VST_EDITOR_OPEN MASTER state= vst.active pid= ").size(), 1);
        QVERIFY(log.lines("VST_EDITOR_OPEN").at(0).endsWith(" owner= 77"));
        QCOMPARE(log.lines("VST_EDITOR_RESULT MASTER status= -1 pid= ").size(), 1);
    }
};

QTEST_MAIN(VstServiceTest)
#include "tst_vstservice.moc"
