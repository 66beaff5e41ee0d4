/*
 * Drives a BgmPlayback through loading, transport, seeking, volume and failure, with real
 * generated audio. init() builds a new player for each test; load() prepares in the background, so
 * tests wait in settles() for Ready or Failed before they use the transport. Sound is checked by
 * receiving the "bgm-audio" channel in a second pipeline and measuring the 440 Hz tone there.
 * Stall elements put into the playbin imitate a stop that hangs, and cleanup() lets them go after
 * the player is gone. The test that removes a GStreamer element from the registry has to stay
 * last.
 */
#include "playout/bgmplayback.h"

#include "support/playertestkit.h"

#include "support/messagecapture.h"

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kWaitMs = 20000;

bool settles(BgmPlayback& bgm, BgmPlaybackState state)
{
    return waitUntil([&] { return bgm.state() == state; }, kWaitMs);
}

// The samples are two interleaved channels, so 4800 frames are 9600 floats. The size is tested
// first because the pointer counts back that far from the end. Looking at the newest samples shows
// that the tone is heard now, not that it was heard once.
bool heardTone(const SampleCollector& heard)
{
    const std::vector<float> samples = heard.samples();
    const std::size_t frames = 4800;
    return samples.size() >= 2 * frames
           && toneAmplitude(samples.data() + samples.size() - 2 * frames, frames, 0, 440.0) > 0.2;
}

GstMessage* errorMessage(GstElement* source, const char* text)
{
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text);
    // The message copies the error, so the original is freed here. Whoever posts the message gives
    // its reference to GStreamer.
    GstMessage* message = gst_message_new_error(GST_OBJECT(source), error, nullptr);
    g_error_free(error);
    return message;
}

} // namespace

class BgmPlaybackTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_music;
    std::unique_ptr<BgmPlayback> m_bgm;
    // Stall elements a test has put into a pipeline, kept so that cleanup() can release them even
    // when the test returned early.
    QList<GstElement*> m_stalls;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedAudio music;
        music.format = AudioFormat::Aac;
        music.durationMs = 3000;
        m_music = m_media.path("music.m4a");
        QString error;
        QVERIFY2(writeAudio(m_music, music, &error), qPrintable(error));
        QVERIFY(!m_media.videoOnlyClip().isEmpty());
    }

    void init()
    {
        m_bgm = std::make_unique<BgmPlayback>();
        QVERIFY(m_bgm->buildPipeline(nullptr, nullptr));
    }

    void cleanup()
    {
        // The player is destroyed while the stalls still hold, and they are released afterwards.
        m_bgm.reset();
        releaseStalls(m_stalls);
    }

    void transportStatesAndTheToneOnItsChannel()
    {
        Pipeline receiver(appReceiverDescription("bgm-audio").constData());
        SampleCollector heard;
        heard.attach(receiver.element("out"));
        // The receiver runs before the player starts, so it is there to hear the first sound.
        QVERIFY(receiver.play());

        BgmPlayback& bgm = *m_bgm;
        QCOMPARE(bgm.stop(), int(BgmPlayback::NothingLoaded)); // state 0: nothing is touched
        QCOMPARE(bgm.currentState(), BgmPlaybackState::Empty);
        QVERIFY(bgm.load(m_music, 500, 2500));
        QCOMPARE(bgm.currentState(), BgmPlaybackState::Preparing);
        QVERIFY(settles(bgm, BgmPlayback::Ready));
        QVERIFY(bgm.durationMs() > 2500);

        struct Step {
            const char* name;
            std::function<bool()> act;
            BgmPlaybackState state;
        };
        // The steps form one sequence, each starting in the state the step before has left.
        // Repeating play or pause must succeed and change nothing, and play after unload must be
        // refused, which is why that step negates its result.
        const Step steps[] = {
            {"play", [&] { return bgm.play(); }, BgmPlayback::Playing},
            {"play again", [&] { return bgm.play(); }, BgmPlayback::Playing},
            {"pause", [&] { return bgm.pause(); }, BgmPlayback::Paused},
            {"pause again", [&] { return bgm.pause(); }, BgmPlayback::Paused},
            {"play from pause", [&] { return bgm.play(); }, BgmPlayback::Playing},
            {"stop", [&] { return bgm.stop() == BgmPlayback::Stopped; }, BgmPlayback::StoppedAtIn},
            {"play from In", [&] { return bgm.play(); }, BgmPlayback::Playing},
            {"unload", [&] { return bgm.unload(); }, BgmPlayback::Empty},
            {"play nothing", [&] { return !bgm.play(); }, BgmPlayback::Empty},
        };
        for (const Step& step : steps) {
            QVERIFY2(step.act(), step.name);
            QVERIFY2(bgm.state() == step.state, step.name);
            // The name must match exactly, so the tone is awaited at the first play and not at
            // "play again" or "play from pause".
            if (QByteArray(step.name) == "play")
                QVERIFY(waitUntil([&] { return heardTone(heard); }, kWaitMs));
            if (QByteArray(step.name) == "stop")
                QCOMPARE(bgm.positionMs(), qint64(500)); // exactly In, not asked of the pipeline
        }
    }

    void seekStaysBetweenInAndOut_data()
    {
        QTest::addColumn<qint64>("outMs");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("landing");
        QTest::newRow("below In") << qint64(2000) << qint64(100) << qint64(500);
        QTest::newRow("above Out") << qint64(2000) << qint64(2800) << qint64(2000);
        QTest::newRow("no Out: only In bounds") << qint64(-1) << qint64(2800) << qint64(2800);
    }

    // The seek target is held between In (500) and Out: 100 becomes 500, 2800 becomes 2000 with
    // Out at 2000, and stays 2800 when Out is -1. The stop position sent along is Out itself, with
    // -1 for none.
    void seekStaysBetweenInAndOut()
    {
        QFETCH(qint64, outMs);
        QFETCH(qint64, target);
        QFETCH(qint64, landing);
        QVERIFY(m_bgm->load(m_music, 500, outMs));
        QVERIFY(settles(*m_bgm, BgmPlayback::Ready));
        GstElement* sink = nullptr;
        g_object_get(m_bgm->playbin(), "audio-sink", &sink, nullptr);
        // Set up after Ready and while the sink reference is still held, so it records from the
        // player's own sink; last() is then the seek made below.
        SeekRecorder seeks(sink);
        gst_object_unref(sink);
        QVERIFY(m_bgm->seek(target));
        QCOMPARE(seeks.last().startMs, landing);
        QCOMPARE(seeks.last().stopMs, outMs);
    }

    void loadsItRefuses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("inMs");
        QTest::addColumn<qint64>("outMs");
        QTest::newRow("empty path") << QString() << qint64(0) << qint64(-1);
        QTest::newRow("negative In") << "music.m4a" << qint64(-1) << qint64(-1);
        QTest::newRow("Out equal to In") << "music.m4a" << qint64(700) << qint64(700);
    }

    void loadsItRefuses()
    {
        QFETCH(QString, path);
        QFETCH(qint64, inMs);
        QFETCH(qint64, outMs);
        // An empty path is passed on as it is; joined with the media folder it would name the
        // folder and no longer test an empty path.
        QVERIFY(!m_bgm->load(path.isEmpty() ? path : m_media.path(path), inMs, outMs));
        QCOMPARE(m_bgm->state(), BgmPlaybackState::Empty);
    }

    // No wait for Ready here: stop() during the preparation must empty the player at once, and the
    // preparation still under way must not bring it back to another state.
    void stopWhilePreparingEmptiesThePlayer()
    {
        QVERIFY(m_bgm->load(m_music, 0, -1));
        QCOMPARE(m_bgm->stop(), int(BgmPlayback::Stopped));
        QCOMPARE(m_bgm->currentState(), BgmPlaybackState::Empty);
        QVERIFY(settles(*m_bgm, BgmPlayback::Empty));
    }

    void failuresAndEvents()
    {
        // The video-only clip can be opened, so the failure comes from the missing audio stream.
        // The next load shows that Failed is not a dead end.
        QVERIFY(m_bgm->load(m_media.videoOnlyClip(), 0, -1));
        QVERIFY(settles(*m_bgm, BgmPlayback::Failed));
        QCOMPARE(m_bgm->lastError(), QStringLiteral("No playable audio stream was found in the BGM item."));

        QVERIFY(m_bgm->load(m_music, 0, -1));
        QVERIFY(settles(*m_bgm, BgmPlayback::Ready));
        QVERIFY(m_bgm->play());
        // An end of stream after an error never replaces the error.
        GstElement* playbin = m_bgm->playbin();
        gst_element_post_message(playbin, errorMessage(playbin, "music broke"));
        gst_element_post_message(playbin, gst_message_new_eos(GST_OBJECT(playbin)));
        // Both messages are on the bus before this one poll, so the player meets the error and the
        // end of stream together. One event comes out, and the next takeEvent() returns NoEvent.
        m_bgm->pollBus();
        QString message;
        QCOMPARE(m_bgm->takeEvent(message), BgmPlayback::Error);
        QCOMPARE(message, QStringLiteral("music broke"));
        QCOMPARE(m_bgm->currentState(), BgmPlayback::Failed);
        QCOMPARE(m_bgm->takeEvent(message), BgmPlayback::NoEvent);
    }

    void itemVolumeIsClamped_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("applied");
        QTest::newRow("3.0") << 3.0 << 2.0;
        QTest::newRow("-1.0") << -1.0 << 0.0;
        QTest::newRow("0.5") << 0.5 << 0.5;
    }

    // The gain is held between 0.0 and 2.0 and read back from the volume element inside the
    // playbin: 3.0 is applied as 2.0, -1.0 as 0.0, and 0.5 is unchanged.
    void itemVolumeIsClamped()
    {
        QFETCH(double, gain);
        QFETCH(double, applied);
        m_bgm->setItemVolume(gain);
        QCOMPARE(audioSinkVolume(m_bgm->playbin(), "bgm-item-audio-volume"), applied);
    }

    void stopThatNeverConfirmsFailsEveryLaterLoad()
    {
        // The sunk reference belongs to the test, apart from the one the playbin takes, so the
        // stall can still be reached after the player is gone.
        GstElement* stall = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("kelmartestnullstall", nullptr)));
        m_stalls.append(stall);
        g_object_set(m_bgm->playbin(), "audio-filter", stall, nullptr);
        QVERIFY(m_bgm->load(m_music, 0, -1));
        QVERIFY(settles(*m_bgm, BgmPlayback::Ready));
        // load() itself returns true and the failure shows later in the state. The second round
        // proves that the player keeps refusing and does not start a new item on a pipeline that
        // never stopped.
        for (int load = 0; load < 2; ++load) {
            QVERIFY(m_bgm->load(m_music, 0, -1));
            QVERIFY(settles(*m_bgm, BgmPlayback::Failed));
            QCOMPARE(m_bgm->lastError(), QStringLiteral("Could not stop the BGM pipeline."));
        }
        MessageCapture log;
        m_bgm.reset(); // its playbin is kept
        QCOMPARE(log.startingWith("Skipping unsafe BGM playback release").size(), 1);
    }

    // Last: takes "level" out of this process's registry for good.
    void audioBinThatParsesWithErrorsFailsTheBuild()
    {
        QVERIFY(removeFromRegistry("level"));
        MessageCapture log;
        // A player of its own is needed, because init() had already built m_bgm while "level" was
        // still in the registry.
        BgmPlayback bgm;
        QVERIFY(!bgm.buildPipeline(nullptr, nullptr));
        QCOMPARE(log.startingWith("Failed to create BGM audio output:").size(), 1);
        // A player whose build failed has to refuse loads.
        QVERIFY(!bgm.load(m_music, 0, -1));
    }
};

QTEST_GUILESS_MAIN(BgmPlaybackTest)
#include "tst_bgmplayback.moc"
