// The real plug-in host program with plug-ins from the system's LV2 packages: a scan lists them,
// one applied on MASTER processes a tone in a real pipeline, bypass is bit-exact, what the host
// cannot run ends it with its exit code, and a host that is killed leaves the audio dry.
#include "audio/kelmaraudioeffects.h"
#include "audio/vstbridge.h"
#include "audio/vstservice.h"
#include "support/audiotestkit.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kelmar;

namespace {

// The element selects this channel as slot=master, so a plug-in applied to index 2 is the one the
// pipeline's audio meets.
constexpr int kMaster = 2;
// Each buffer holds 960 frames, 20 ms at 48 kHz, so a run is 40 * 20 = 800 ms of audio.
constexpr int kBuffers = 40;

// Runs the sine through the given element and returns the interleaved stereo samples, two floats
// per frame. The result is empty when the pipeline cannot be built or started.
std::vector<float> tone(const char* effect)
{
    // The fixed caps hand the element interleaved 32-bit float stereo at 48 kHz, and num-buffers
    // ends the stream by itself. With sync=false the sink takes buffers as they come instead of at
    // playback pace.
    const QByteArray description = QByteArray("audiotestsrc wave=sine freq=440 volume=0.5 num-buffers=")
                                   + QByteArray::number(kBuffers)
                                   + " samplesperbuffer=960 ! audio/x-raw,format=F32LE,rate=48000,channels=2,"
                                     "layout=interleaved ! "
                                   + effect + " ! appsink name=out sync=false";
    test::Pipeline pipeline(description.constData());
    if (!pipeline)
        return {};
    test::SampleCollector collected;
    collected.attach(pipeline.element("out"));
    if (!pipeline.play())
        return {};
    // Satisfied at 40 * 960 = 38400 frames, which is 76800 samples.
    test::waitUntil([&] { return collected.frames() >= std::size_t(kBuffers) * 960; }, 20000);
    return collected.samples();
}

// Returns the first entry whose name matches exactly, or an empty object, which callers test with
// isEmpty().
QJsonObject findPlugin(const QJsonArray& catalog, const QString& name)
{
    for (const QJsonValue& v : catalog)
        if (v.toObject().value("name").toString() == name)
            return v.toObject();
    return {};
}

} // namespace

class VstHostTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::ScopedSettingsFile> m_settings;
    // Borrowed from VstService::instance() and not deleted here; cleanupTestCase shuts it down.
    VstService* service = nullptr;

    // Applies a catalogue entry and waits until it, not the one before, processes the channel.
    bool applyAndWait(const QJsonObject& plugin)
    {
        // The catalogue's uid is also what selectedClassId reports back, so it tells the new
        // plug-in from the old. isActive alone is not enough, because a replaced plug-in stays
        // active while its successor starts.
        const QString uid = plugin.value("uid").toString();
        service->applyPlugin(kMaster, plugin.value("path").toString(), uid);
        return test::waitFor([&] {
            return !service->isApplying(kMaster) && service->isActive(kMaster) && service->selectedClassId(kMaster) == uid;
        });
    }

private slots:
    void initTestCase()
    {
        test::initGStreamer();
        QVERIFY(registerAudioEffectsElement());
        QVERIFY(VstService::hostAvailable());
        // Three installed bundles, reached through links in a folder of the test's own.
        QVERIFY(QDir(m_dir.path()).mkpath("lv2"));
        // QFile::link takes the target first and the link's name second. It also succeeds for a
        // target that does not exist, so this step does not prove that the packages are installed.
        for (const char* bundle : {"mda.lv2", "fil4.lv2", "dpl.lv2"})
            QVERIFY(QFile::link(QStringLiteral("/usr/lib/lv2/") + bundle, m_dir.filePath("lv2/") + bundle));
        // Set before the service is created and before a host starts, since child processes
        // inherit the environment as it is at their start.
        qputenv("LV2_PATH", m_dir.filePath("lv2").toUtf8());
        // In place before the service exists, so that enabling and applying plug-ins writes to the
        // test's own settings.
        m_settings = std::make_unique<test::ScopedSettingsFile>();
        service = VstService::instance();
        QVERIFY(service->setPluginsEnabled(true));
    }
    void cleanupTestCase() { service->shutdown(); }

    // Has to stay the first test: Qt Test runs the slots in order of declaration, and the later
    // ones look their plug-ins up in the catalogue this scan leaves in the service.
    void scanListsTheInstalledPlugins()
    {
        QSignalSpy catalogChanged(service, &VstService::catalogChanged);
        service->startScan();
        QVERIFY(test::waitFor([&] { return !service->isScanning(); }));
        const VstScanProgress progress = service->scanProgress();
        // The total counts bundles, not plug-ins: three links make 3, although mda.lv2 alone holds
        // several plug-ins.
        QCOMPARE(progress.total, 3);
        QCOMPARE(progress.failed, 0);
        QVERIFY(progress.error.isEmpty());
        const QJsonObject ringMod = findPlugin(service->catalog(), "MDA RingMod");
        // The uid is the MD5 of the plug-in's URI in hex, always 32 characters.
        // theHostRefusesWhatItCannotRun builds its uids in the same way.
        QCOMPARE(ringMod.value("uid").toString(),
                 QString(QCryptographicHash::hash("http://drobilla.net/plugins/mda/RingMod", QCryptographicHash::Md5)
                             .toHex()));
        // The path keeps the link's own location and is not resolved to the folder under
        // /usr/lib/lv2.
        QCOMPARE(ringMod.value("path").toString(), m_dir.filePath("lv2/mda.lv2"));
        QCOMPARE(ringMod.value("vendor").toString(), QString("David Robillard"));
        QVERIFY(!findPlugin(service->catalog(), "x42-eq - Parametric Equalizer Mono").isEmpty());
        QVERIFY(findPlugin(service->catalog(), "MDA DX10").isEmpty()); // an instrument has no stereo input
        // The catalogue is announced more than once during a scan, so listeners can show results
        // before it ends.
        QVERIFY(catalogChanged.count() >= 2);
    }

    void masterProcessesAToneThroughThePlugin_data()
    {
        // A row with changesTheTone false leaves out just the difference check. The finite
        // samples, the failure code and the block count are still checked.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("changesTheTone");
        QTest::addColumn<bool>("reportsLatency");
        QTest::newRow("2 in, 2 out") << "MDA RingMod" << true << false;
        // The equaliser's defaults are flat: the tone comes back, through the plug-in.
        QTest::newRow("1 in, 1 out as two") << "x42-eq - Parametric Equalizer Mono" << false << false;
        QTest::newRow("with latency") << "x42-dpl - Digital Peak Limiter Stereo" << true << true;
    }
    void masterProcessesAToneThroughThePlugin()
    {
        QFETCH(QString, name);
        QFETCH(bool, changesTheTone);
        QFETCH(bool, reportsLatency);
        const QJsonObject plugin = findPlugin(service->catalog(), name);
        QVERIFY(!plugin.isEmpty());
        QVERIFY2(applyAndWait(plugin), qPrintable(service->applyError(kMaster)));
        // The latency is polled because it may arrive after the plug-in has become active; a
        // plug-in without latency has to report 0.
        if (reportsLatency)
            QVERIFY(test::waitFor([&] { return service->pluginLatency(kMaster) > 0; }));
        else
            QCOMPARE(service->pluginLatency(kMaster), 0u);

        // identity passes buffers through unchanged, so this run differs from the wet one in
        // nothing but the element under test.
        const std::vector<float> dry = tone("identity");
        const std::vector<float> wet = tone("kelmaraudioeffects slot=master");
        // The loop below indexes dry by the size of wet, so the sizes have to match first.
        QCOMPARE(wet.size(), dry.size());
        double difference = 0;
        for (std::size_t i = 0; i < wet.size(); ++i) {
            QVERIFY(std::isfinite(wet[i]));
            // Summed over all samples and divided by their number below. A sine of amplitude 0.5
            // has a mean magnitude of about 0.32, so the limit of 0.01 asks for a change of
            // roughly 3 percent.
            difference += std::abs(double(wet[i]) - dry[i]);
        }
        QVERIFY(vst::publishedBridge(kMaster)->failureCode.load() == 0);
        // At least one processed block per pipeline buffer. This is what shows that the flat
        // equaliser really ran, since its output alone could not.
        QVERIFY(vst::publishedBridge(kMaster)->block->processedBlocks.load() >= std::uint32_t(kBuffers));
        if (changesTheTone)
            QVERIFY2(difference / double(wet.size()) > 0.01, qPrintable(QString::number(difference)));

        service->setBypassed(kMaster, true);
        // Vector equality compares sample by sample without a tolerance, so one changed sample
        // fails the test.
        QVERIFY(tone("kelmaraudioeffects slot=master") == dry);
        service->setBypassed(kMaster, false);
    }

    void theHostRefusesWhatItCannotRun_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such plug-in in the bundle")
            << "http://drobilla.net/plugins/mda/Nothing"
            << "The plug-in could not be loaded or initialized. Check its installation and license.";
        QTest::newRow("an instrument: no audio input")
            << "http://drobilla.net/plugins/mda/DX10" << "This plug-in cannot process stereo 32-bit float audio at 48 kHz.";
    }
    // Both rows use the real mda.lv2 bundle, so the uid alone decides the outcome. Channel 1 is
    // used, which leaves the plug-in on MASTER alone.
    void theHostRefusesWhatItCannotRun()
    {
        QFETCH(QString, uri);
        QFETCH(QString, reason);
        QSignalSpy applyFailures(service, &VstService::applicationFailed);
        service->applyPlugin(1, m_dir.filePath("lv2/mda.lv2"),
                             QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex());
        QVERIFY(test::waitFor([&] { return applyFailures.count() == 1; }));
        QCOMPARE(applyFailures.at(0).at(1).toString(), reason);
        QVERIFY(!service->isApplying(1));
    }

    void aKilledHostLeavesTheAudioDry()
    {
        const QJsonObject plugin = findPlugin(service->catalog(), "MDA RingMod");
        QVERIFY(applyAndWait(plugin));
        QSignalSpy failures(service, &VstService::failure);
        ::kill(pid_t(service->hostProcessId(kMaster, false)), SIGKILL);
        // The audio keeps coming meanwhile; whichever event the service sees first is reported.
        std::vector<float> samples(1920, 0.25f);
        // The condition itself feeds the audio: every poll sends one block of 960 stereo frames,
        // 1920 floats. That way a missed processing deadline can be noticed as well as the exit of
        // the process.
        QVERIFY(test::waitFor([&] {
            // processBlock works in place, so the block is refilled before each call.
            std::fill(samples.begin(), samples.end(), 0.25f);
            VstService::processBlock(kMaster, samples.data(), 960);
            return failures.count() == 1;
        }));
        const QString reason = failures.at(0).at(1).toString();
        QVERIFY2(reason.startsWith("The VST add-on exited (code ") || reason == "Audio processing exceeded its 50 ms deadline.",
                 qPrintable(reason));
        QVERIFY(tone("kelmaraudioeffects slot=master") == tone("identity"));
    }
};

QTEST_MAIN(VstHostTest)
#include "tst_vsthost.moc"
