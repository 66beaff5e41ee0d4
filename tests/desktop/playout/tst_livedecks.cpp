// Live inputs on the decks: audio capture devices of a private PulseAudio server (FIFO sources fed
// with tones), and the test camera of the shared capture sessions.
#include "support/playertestkit.h"

#include "audio/programaudiooutput.h"
#include "inputs/liveinputkinds.h"
#include "support/sessionkit.h"

#include "playlist/liveaudiouri.h"
#include "support/fifotone.h"
#include "support/pulseaudioserver.h"
#include "support/testcamerasource.h"
#include "support/xvfbserver.h"

#include <QApplication>

#include <QTemporaryDir>

#include <condition_variable>
#include <csignal>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Each name serves twice: as the name of the PulseAudio source and as the file name of the FIFO
// that feeds it.
constexpr char kSine[] = "kelmar_sine";
constexpr char kOtherSine[] = "kelmar_sine_b";
// The colour is the one that cameraWithoutAMappedDeviceHasNoSound() expects to find in the PROGRAM
// picture.
const QString kCamera = QStringLiteral("size=640x360;colour=2040e0");
const QString kNetworkVideo = QStringLiteral("network-video://U1RVRElP");

// A network video input as its add-on would give it: allowed, its frames pushed by a stand-in.
void useScriptedNetworkVideo()
{
    LiveInputKindServices kinds;
    kinds.checkNetworkVideoInputAllowed = [](const QString&, QString*) { return true; };
    kinds.createNetworkVideoReceiver = [](const QString&, GstElement* source) {
        return pushColourFrames(source, 0x20c060);
    };
    // Stays in place for the tests that follow, until cleanupTestCase() installs empty services.
    setLiveInputKindServices(kinds);
}

// An empty mappedAudio means that no capture device is mapped. A camera loaded that way has no
// sound, while a network video input has some anyway.
DeckSource liveSource(const QString& path, const QString& mappedAudio = QString())
{
    DeckSource source;
    source.kind = SourceDeck::LiveInput;
    source.path = path;
    source.secondText = mappedAudio;
    return source;
}

// Holds the stops that pass through it until opened.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    // Goes from closed to open once and is not closed again, so a test that needs a closed gate
    // makes a new one.
    bool open = false;
    void pass()
    {
        std::unique_lock guard(lock);
        // The predicate lets a stop through at once if it arrives after release(). There is no
        // time limit: a gate that nobody opens blocks for good.
        opened.wait(guard, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

class LiveDecksTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    QTemporaryDir m_fifos;
    // The writers of the FIFOs, in the order of the sources: 440 Hz for kSine and 1000 Hz for
    // kOtherSine.
    std::vector<std::unique_ptr<FifoTone>> m_tones;
    std::unique_ptr<PlayerHosts> m_hosts;
    std::unique_ptr<UvcSourceSessionManager> m_uvc;
    Player m_player;
    // Shared with the hook installed in the deck, so the gate still exists for a stop passing
    // through it after the test has let go of its own pointer.
    std::shared_ptr<Gate> m_gate;

    // The sound the PROGRAM output mixes, collected at its sink.
    SampleCollector m_program;

    DeckSourceSession& deck(int index) { return *m_player->deckForTesting(index); }

    // Looks only at the newest 4800 stereo frames, the last 9600 interleaved samples, so a tone
    // from earlier fades out of the answer. The size is checked first because the pointer would
    // otherwise start before the buffer.
    bool programHearsTone(double hz)
    {
        return waitUntil([&] {
            m_player->poll();
            const std::vector<float> samples = m_program.samples();
            const std::size_t frames = 4800;
            return samples.size() >= 2 * frames
                   && toneAmplitude(samples.data() + samples.size() - 2 * frames, frames, 0, hz) > 0.05;
        }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        registerTestCameraSource();
        // Skipping here skips the whole class, which is right because its tests all use the player
        // built below.
        if (!xvfbServer() || !xvfbServer()->isRunning())
            QSKIP(qPrintable(xvfbSkipReason()));
        QString why;
        if (!m_server.start(&why))
            QSKIP(qPrintable("the private PulseAudio server cannot start here: " + why));
        // Set before the player exists, so the capture elements it creates connect to the private
        // server and not to the user's.
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        std::signal(SIGPIPE, SIG_IGN); // a FIFO whose source went away
        for (const auto& [name, hz] : {std::pair{kSine, 440.0}, std::pair{kOtherSine, 1000.0}}) {
            const QString fifo = m_fifos.filePath(QString::fromLatin1(name));
            // The module creates the FIFO, so it has to be loaded before the tone that writes to
            // it starts.
            QVERIFY(m_server.loadModule("module-pipe-source",
                                        QStringLiteral("source_name=%1 file=%2 format=s16le rate=48000 channels=2")
                                            .arg(QString::fromLatin1(name), fifo))
                    >= 0);
            m_tones.push_back(std::make_unique<FifoTone>(fifo, 48000, hz));
            m_tones.back()->start();
        }

        m_hosts = std::make_unique<PlayerHosts>();
        QVERIFY(m_hosts->exposed());
        m_uvc = std::make_unique<UvcSourceSessionManager>(false);
        m_uvc->setCameraSource(kTestCameraSourceFactory, "device");
        DualDeckPlayer::Options options;
        // With drop=true a full queue loses its oldest buffer instead of blocking, so the pipeline
        // keeps running at times when nobody reads the samples.
        options.audioSinkFactory = "appsink sync=false async=false max-buffers=50 drop=true";
        options.outputSize = QSize(480, 270); // the picture's size is not the point here
        m_player.reset(new DualDeckPlayer(&m_hosts->program, &m_hosts->monitor, false, m_uvc.get(), std::move(options)));
        QVERIFY(m_player->isAvailable());
        // The lookup returns a reference of its own, which is given back below. The pipeline keeps
        // the sink alive for the collector.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(m_player->programAudioOutput().pipeline()), "program-audio-output");
        QVERIFY(sink);
        m_program.attach(sink);
        gst_object_unref(sink);
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->programAudioOutput().isRunning();
        }, 20000));
    }

    void init()
    {
        if (m_player)
            m_player->offAir();
    }

    void cleanup()
    {
        // A test that fails early may leave its gate closed, and the stop waiting there would
        // block without end.
        if (m_gate)
            m_gate->release();
        m_gate.reset();
    }

    void liveAudioDeckPlaysOnAirIntoItsChannel()
    {
        QCOMPARE(loadStandby(*m_player, liveSource(liveAudioUriFromDeviceId(kSine))), DeckStatus::Ready);
        QVERIFY(deck(0).hasAudio());
        QVERIFY(!deck(0).hasVideo());
        // The captured sound runs in a separate mapped pipeline beside the deck's playbin.
        QVERIFY(deck(0).mappedPipeline());
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->playOnAir());
        QVERIFY(m_player->isOnAirSourceRunning());
        QVERIFY(programHearsTone(440.0));

        // The ON AIR volume goes to the mapped pipeline, not to the deck's playbin.
        m_player->setItemVolume(0.5);
        QCOMPARE(elementVolume(deck(0).mappedPipeline(), "deck-a-uvc-item-audio-volume"), 0.5);
        QCOMPARE(audioSinkVolume(deck(0).playbin(), "deck-a-item-audio-volume"), 1.0);
        m_player->setItemVolume(1.0);
    }

    void secondLiveAudioLoadWaitsForTheFirstStop()
    {
        QCOMPARE(loadStandby(*m_player, liveSource(liveAudioUriFromDeviceId(kSine))), DeckStatus::Ready);
        m_gate = std::make_shared<Gate>();
        // Installed once the first input is ready, so the stop it catches is that of the first
        // input's pipeline. The hook holds its own copy of the pointer.
        deck(0).setMappedAudioStopGateForTesting([gate = m_gate] { gate->pass(); });

        QVERIFY(m_player->loadStandby(liveSource(liveAudioUriFromDeviceId(kOtherSine))));
        QCOMPARE(m_player->state(), DeckStatus::Preparing);
        QVERIFY(deck(0).isMappedAudioStopPending());
        QCOMPARE(deck(0).mappedPipeline(), nullptr); // deferred: nothing started beside the old one
        // Repeated polls must not start the second input while the first one's stop is still
        // waiting at the gate.
        for (int i = 0; i < 20; ++i)
            m_player->poll();
        QCOMPARE(m_player->state(), DeckStatus::Preparing);
        QCOMPARE(deck(0).mappedPipeline(), nullptr);

        m_gate->release();
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->state() == DeckStatus::Ready;
        }, 20000));
        QVERIFY(deck(0).mappedPipeline());
        // Reading the device from the new pipeline shows that it captures the second source and is
        // not the old one kept on.
        GstElement* source = gst_bin_get_by_name(GST_BIN(deck(0).mappedPipeline()), "deck-a-uvc-audio-source");
        gchar* device = nullptr;
        g_object_get(source, "device", &device, nullptr);
        QCOMPARE(QString::fromUtf8(device), QString::fromLatin1(kOtherSine));
        g_free(device);
        gst_object_unref(source);
        deck(0).setMappedAudioStopGateForTesting({});
        QVERIFY(m_player->takeStandby(false, 1.f));
        // There is no playOnAir() before this: the TAKE alone is enough for the live input to be
        // heard.
        QVERIFY(programHearsTone(1000.0));
    }

    void refusedCaptureDevices_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("no such source") << "kelmar_no_such_source";
        // This source does exist on the server, unlike the one in the row above, and must be
        // refused all the same.
        QTest::newRow("a sink's monitor") << QString::fromLatin1(PulseAudioServer::kNullSinkName) + ".monitor";
    }

    void refusedCaptureDevices()
    {
        QFETCH(QString, device);
        // The capture source reports on its bus: the standby fails with its text, no event is raised.
        QCOMPARE(loadStandby(*m_player, liveSource(liveAudioUriFromDeviceId(device))), DeckStatus::Failed);
        QVERIFY2(m_player->lastError().startsWith("Could not capture the selected audio input"),
                 qPrintable(m_player->lastError()));
        QString message;
        QCOMPARE(m_player->takeProgramEvent(message), ProgramEvent::NoEvent);
    }

    void cameraWithoutAMappedDeviceHasNoSound()
    {
        QCOMPARE(loadStandby(*m_player, liveSource(kCamera)), DeckStatus::Ready);
        QVERIFY(deck(0).hasVideo());
        QVERIFY(!deck(0).hasAudio());
        QCOMPARE(deck(0).mappedPipeline(), nullptr);
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->playOnAir());
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, qRgb(0x20, 0x40, 0xe0), &seen), qPrintable(describe(seen)));
        // OFF AIR hands the layer back and lets the capture session go.
        QCOMPARE(m_player->offAir(), 2);
        QCOMPARE(deck(0).kind(), DeckSourceSession::Idle);
    }

    void cameraWithAMappedDeviceCarriesItsSound()
    {
        // The mapped device is given by its bare name here, whereas an input that is audio alone
        // is given as a URI.
        QCOMPARE(loadStandby(*m_player, liveSource(kCamera, QString::fromLatin1(kSine))), DeckStatus::Ready);
        QVERIFY(deck(0).hasVideo());
        QVERIFY(deck(0).hasAudio());
        QVERIFY(deck(0).mappedPipeline());
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->playOnAir());
        QVERIFY(programHearsTone(440.0));
    }

    void networkVideoAlwaysStartsItsMappedAudio()
    {
        useScriptedNetworkVideo();
        QCOMPARE(loadStandby(*m_player, liveSource(kNetworkVideo)), DeckStatus::Ready);
        QVERIFY(deck(0).hasVideo());
        QVERIFY(deck(0).hasAudio()); // its sound comes with the input, whatever the mapping says
        QVERIFY(deck(0).mappedPipeline());
        GstElement* source = gst_bin_get_by_name(GST_BIN(deck(0).mappedPipeline()), "deck-a-uvc-audio-source");
        // An appsrc is fed by the application, so the sound comes from the network input and not
        // from a capture device.
        QVERIFY(source && QByteArray(GST_OBJECT_NAME(gst_element_get_factory(source))) == "appsrc");
        gst_object_unref(source);
        QCOMPARE(m_player->offAir(), 2);
    }

    // Last: the registry loses "level", so every mapped audio pipeline fails to parse from here on.
    void networkVideoWhoseAudioFailsIsDisconnected()
    {
        useScriptedNetworkVideo();
        QVERIFY(removeFromRegistry("level"));
        QCOMPARE(loadStandby(*m_player, liveSource(kNetworkVideo)), DeckStatus::Failed);
        QVERIFY2(m_player->lastError().contains("level"), qPrintable(m_player->lastError()));
        QCOMPARE(deck(0).mappedPipeline(), nullptr);
        // The layer is back on the deck's own (idle) playbin: the input's frames no longer reach it.
        for (int i = 0; i < 20; ++i) {
            // Checked for about 20 x 5 = 100 ms, so a frame that arrives late would be caught too.
            QVERIFY(!m_player->gpuOutputForTesting()->deckLayerHasFrame(0));
            QTest::qWait(5);
        }
    }

    void cleanupTestCase()
    {
        setLiveInputKindServices({});
        // A stop still waiting at a closed gate could not end, so it is opened before the player
        // goes.
        if (m_gate)
            m_gate->release();
        // The player uses the capture sessions of m_uvc and is therefore destroyed before their
        // shutdown begins.
        m_player.reset();
        m_tones.clear();
        // Null when initTestCase() skipped before creating it.
        if (m_uvc) {
            m_uvc->beginShutdown();
            waitUntil([&] { return m_uvc->isShutdownComplete(); }, 10000);
        }
    }
};

KELMAR_XVFB_TEST_MAIN(LiveDecksTest)
#include "tst_livedecks.moc"
