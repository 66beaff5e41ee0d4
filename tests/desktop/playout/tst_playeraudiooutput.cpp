// The player's PROGRAM sound on a real output device: a private PulseAudio server with null sinks.
#include "support/playertestkit.h"

#include "audio/programaudiooutput.h"
#include "runtime/settingskeys.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QSettings>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Loaded as a second sink in initTestCase, so that a change of device has a real target.
constexpr char kOtherSink[] = "kelmar_other";

} // namespace

// The server, its sinks, the generated media and the settings file are shared by the tests, while
// each test builds its own hosts and player. initTestCase sets the server address and the stored
// device before a player exists, so makePlayer starts on the kNullSinkName sink. Tests drive the
// player by calling poll() inside their waits.
class PlayerAudioOutputTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    QString m_skip;
    GeneratedMediaFolder m_media;
    UvcSourceSessionManager m_uvc{false};
    std::unique_ptr<ScopedSettingsFile> m_settings;
    // Elements handed to releaseStalls after each test, including one that a failed check ended
    // early.
    QList<GstElement*> m_stalls;

    // Polls until the PROGRAM output runs, for at most 20 s. The outcome of the wait is dropped,
    // so a test that depends on a running output checks isRunning() itself. The player keeps
    // pointers to the hosts, which must therefore be declared before it and outlive it.
    Player makePlayer(PlayerHosts& hosts, const char* sinkFactory = nullptr)
    {
        DualDeckPlayer::Options options;
        options.audioSinkFactory = sinkFactory;
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &m_uvc, std::move(options)));
        waitUntil([&] {
            player->poll();
            return player->programAudioOutput().isRunning();
        }, 20000);
        return player;
    }

    // Intermediate keys such as pending or applying only prolong the wait; false means the wanted
    // key did not appear within 20 s.
    bool settled(DualDeckPlayer& player, const QString& key)
    {
        return waitUntil([&] {
            player.poll();
            return player.programAudioOutput().outputStatusKey() == key;
        }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        if (!xvfbServer() || !xvfbServer()->isRunning())
            QSKIP(qPrintable(xvfbSkipReason()));
        // A skip raised in initTestCase skips every test of the class, so none of them has to
        // check for the server again.
        if (!m_server.start(&m_skip))
            QSKIP(qPrintable("the private PulseAudio server cannot start here: " + m_skip));
        // PulseAudio clients take their server from this variable, so it must be set before the
        // first pipeline connects; otherwise the sound would go to the server of the desktop
        // session.
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        QVERIFY(m_server.loadModule("module-null-sink", QStringLiteral("sink_name=%1 rate=48000 channels=2").arg(kOtherSink)) >= 0);
        m_settings = std::make_unique<ScopedSettingsFile>();
        // The temporary QSettings writes the file when it is destroyed at the end of this
        // statement, so the device is stored before any player is made.
        QSettings(m_settings->path(), QSettings::IniFormat)
            .setValue(SettingsKey::ProgramOutputDeviceId, QString::fromLatin1(PulseAudioServer::kNullSinkName));
        QVERIFY(!m_media.clip().isEmpty());
    }

    void cleanup() { releaseStalls(m_stalls); }

    void toneOfTheTakenClipPlaysOnTheProgramDevice()
    {
        // PulseAudio offers what a sink plays as a source named after it with ".monitor". The caps
        // fix interleaved stereo floats at 48 kHz, which the sample arithmetic below counts on.
        Pipeline monitor("pulsesrc device=kelmar_test.monitor ! audioconvert ! audioresample ! "
                         "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! appsink name=out "
                         "sync=false");
        SampleCollector heard;
        heard.attach(monitor.element("out"));
        // Recording starts before the player exists, so the beginning of the sound is not missed.
        QVERIFY(monitor.play(10 * GST_SECOND));

        PlayerHosts hosts;
        QVERIFY(hosts.exposed());
        Player player = makePlayer(hosts);
        QVERIFY(player->programAudioOutput().isRunning());
        QCOMPARE(player->programAudioOutput().appliedDeviceId(), QString::fromLatin1(PulseAudioServer::kNullSinkName));
        QCOMPARE(loadStandby(*player, fileSource(m_media.clip())), DeckStatus::Ready);
        QVERIFY(player->takeStandby(false, 1.f));
        QVERIFY(player->playOnAir());

        // The tone shows in the last 100 ms of what the sink's monitor heard.
        QVERIFY(waitUntil([&] {
            player->poll();
            const std::vector<float> samples = heard.samples();
            // 100 ms at 48000 Hz is 4800 frames, or 9600 floats in stereo. With 20000 floats
            // collected, the window starts at float 10400; the size check keeps it from starting
            // before the buffer. Early windows may hold silence, so the wait looks at the newest
            // one each time.
            const std::size_t frames = 4800;
            return samples.size() >= 2 * frames
                   && toneAmplitude(samples.data() + samples.size() - 2 * frames, frames, 0, 440.0) > 0.1;
        }, 20000));
    }

    // The ON AIR picture waits as long as the clip's sound takes from the deck through the PROGRAM
    // pipeline to the device, so the two come out together; a deck without sound does not wait.
    void onAirPictureWaitsAsLongAsTheSoundTakesToTheDevice_data()
    {
        // Qt Test runs the function of the same name without _data once for each row; "kind" picks
        // the media and "sound" the expected wait.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sound");
        QTest::newRow("clip with sound") << QStringLiteral("clip") << true;
        QTest::newRow("clip without sound") << QStringLiteral("video") << false;
        QTest::newRow("still") << QStringLiteral("still") << false;
    }

    void onAirPictureWaitsAsLongAsTheSoundTakesToTheDevice()
    {
        QFETCH(QString, kind);
        QFETCH(bool, sound);
        const QString path = kind == QLatin1String("clip")    ? m_media.clip()
                             : kind == QLatin1String("video") ? m_media.videoOnlyClip()
                                                              : m_media.still();
        QVERIFY(!path.isEmpty());
        PlayerHosts hosts;
        QVERIFY(hosts.exposed());
        Player player = makePlayer(hosts);
        QCOMPARE(loadStandby(*player, fileSource(path)), DeckStatus::Ready);
        QVERIFY(player->takeStandby(false, 1.f));
        QVERIFY(player->playOnAir());
        // Returns only the minimum latency. If the query fails, the value stays
        // GST_CLOCK_TIME_NONE, which the validity check below turns into a test failure instead of
        // a huge number.
        auto latencyOf = [](GstElement* element) {
            GstQuery* q = gst_query_new_latency();
            GstClockTime min = GST_CLOCK_TIME_NONE, max = 0;
            gboolean live = FALSE;
            if (gst_element_query(element, q))
                gst_query_parse_latency(q, &live, &min, &max);
            gst_query_unref(q);
            return min;
        };
        const GstClockTime program = latencyOf(player->programAudioOutput().pipeline());
        // The mix and the device sink: tens of milliseconds at the least.
        QVERIFY2(GST_CLOCK_TIME_IS_VALID(program) && program >= 40 * GST_MSECOND, qPrintable(QString::number(program)));
        DeckSourceSession* deck = player->deckForTesting(player->onAirDeckIndex());
        QVERIFY(deck && deck->videoAppSink());
        GstBaseSink* picture = GST_BASE_SINK(deck->videoAppSink());
        // The sink hands a frame over its latency less its render delay (the way to the screen)
        // after the frame's time: with sound, the frame shows as the sound is heard; without, at once.
        const GstClockTime wanted = sound ? program : gst_base_sink_get_render_delay(picture);
        // The latency may reach its value only some polls after the start, hence the wait; the
        // comparison is exact, to the nanosecond.
        const bool waits = waitUntil([&] {
            player->poll();
            return gst_base_sink_get_latency(picture) == wanted;
        }, 10000);
        QVERIFY2(waits, qPrintable(QStringLiteral("picture waits %1 ns, the sound's way takes %2 ns")
                                       .arg(gst_base_sink_get_latency(picture))
                                       .arg(program)));
    }

    void newDeviceWaitsWhileADeckPlaysOnAir()
    {
        PlayerHosts hosts;
        QVERIFY(hosts.exposed());
        Player player = makePlayer(hosts);
        QCOMPARE(loadStandby(*player, fileSource(m_media.clip())), DeckStatus::Ready);
        QVERIFY(player->takeStandby(false, 1.f));
        QVERIFY(player->playOnAir());
        player->setProgramAudioDeviceId(QString::fromLatin1(kOtherSink));
        // Several polls give the player ample chance to switch too early; a single one could miss
        // that.
        for (int i = 0; i < 20; ++i)
            player->poll();
        QCOMPARE(player->programAudioOutput().outputStatusKey(), QStringLiteral("settings.output.pending"));
        // Stopping the deck lifts the hold, and the same request is then applied without being
        // made again.
        QVERIFY(player->stopOnAir());
        QVERIFY(settled(*player, QStringLiteral("settings.output.applied")));
        QCOMPARE(player->programAudioOutput().appliedDeviceId(), QString::fromLatin1(kOtherSink));
    }

    void runningDeviceChangeDropsProgramErrorsAndHoldsBackTheShutdown()
    {
        PlayerHosts hosts;
        QVERIFY(hosts.exposed());
        // The output's change to NULL, and so every device change, waits on the stall filter.
        Player player = makePlayer(hosts, "kelmartestnullstall name=output-stall ! pulsesink");
        QVERIFY(player->programAudioOutput().isRunning());
        GstElement* program = player->programAudioOutput().pipeline();
        // The lookup returns a new reference, which stays with the m_stalls entry. The null check
        // comes before the append, so the list holds real elements only.
        GstElement* stall = gst_bin_get_by_name(GST_BIN(program), "output-stall");
        QVERIFY(stall);
        m_stalls.append(stall);
        auto stalled = [&] {
            // g_object_get writes a gboolean through this pointer, which is wider than a C++ bool.
            gboolean value = FALSE;
            g_object_get(stall, "stalled", &value, nullptr);
            return bool(value);
        };

        player->setProgramAudioDeviceId(QString::fromLatin1(kOtherSink));
        // The error and the BGM request below must fall inside the device change, so the test goes
        // on only once the filter holds it.
        QVERIFY(waitUntil([&] {
            player->poll();
            return stalled();
        }));
        QCOMPARE(player->programAudioOutput().outputStatusKey(), QStringLiteral("settings.output.applying"));
        // The message takes a copy of the error, so the original is freed here; posting hands the
        // message itself over to the element.
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "lost in the change");
        gst_element_post_message(program, gst_message_new_error(GST_OBJECT(program), error, nullptr));
        g_error_free(error);
        player->poll();
        QString message;
        QCOMPARE(player->takeProgramEvent(message), ProgramEvent::NoEvent);
        // Nor does the BGM start on an output that is moving to another device.
        BgmPlayRefusal reason = BgmPlayRefusal(-1);
        QVERIFY(!player->playBgm(&reason));
        QCOMPARE(reason, BgmPlayRefusal::AudioOutputChanging);

        player->shutdown();
        // Up to 50 rounds of 5 ms watch that the shutdown stays open while the change is held.
        // qWait runs the event loop, so a premature completion would have the chance to show. The
        // loop ends early if the stall ends by itself.
        for (int i = 0; i < 50 && stalled(); ++i) {
            QVERIFY(!player->isShutdownComplete());
            QVERIFY(!player->deckForTesting(0)->releaseConfirmed()); // the stop worker has not run
            QTest::qWait(5);
        }
        // Letting the filter go allows the device change to end, and with it the shutdown that
        // waited behind it.
        g_object_set(stall, "hold", FALSE, nullptr);
        QVERIFY(waitUntil([&] { return player->isShutdownComplete(); }, 30000));
        QVERIFY(player->backendsConfirmedForTesting());
    }

    void cleanupTestCase() { releaseStalls(m_stalls); }
};

KELMAR_XVFB_TEST_MAIN(PlayerAudioOutputTest)
#include "tst_playeraudiooutput.moc"
