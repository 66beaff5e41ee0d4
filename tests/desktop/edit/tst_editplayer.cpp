/*
 * Runs the EDIT player on short generated clips, with fake sinks in place of the preview window.
 * The player works through poll(): a request returns at once, and its outcome shows in the
 * player's state or in an event only after later polls, so nearly every check sits inside a
 * polling wait. Shutdown is a request as well, and each test waits for it to finish before the
 * player goes out of scope. The tests cover loading, the play state, seeking, levels, fast
 * playback and its effect on the PFL ring, and a pipeline that will not stop.
 */
#include "edit/editpflfeed.h"
#include "edit/editplayer.h"
#include "support/audiotestkit.h"
#include "support/generatedmedia.h"
#include "support/nullstallelement.h"

#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// A preview sink that keeps its last frame, in place of the window sink.
constexpr char kSink[] = "fakesink sync=true enable-last-sample=true";
// A preview that takes a tenth of a second per frame, as on a busy machine: a pause's flushing seek
// then leaves the pipeline in PLAYING until the picture prerolls.
constexpr char kSlowSink[] = "identity sleep-time=100000 ! fakesink sync=true enable-last-sample=true";

// Polls before each look at the condition, so that the condition sees what the latest messages
// changed.
bool pollUntil(EditPlayer& player, const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return waitUntil([&] {
        player.poll();
        return condition();
    }, timeoutMs);
}

} // namespace

class EditPlayerTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // A three-second clip with a 1000 Hz tone; m_other lasts one second, so the duration tells
    // which of the two is loaded.
    QString m_clip;
    QString m_other;

    // Waits for the event the player leaves, polling as the session's tick would.
    static EditPlayer::Event waitForEvent(EditPlayer& player, QString* message, int timeoutMs = 15000)
    {
        EditPlayer::Event event = EditPlayer::Event::None;
        // Taking an event removes it from the player, so the condition stores it for the return
        // value. On a timeout the result is None.
        pollUntil(player, [&] { return (event = player.takeEvent(message)) != EditPlayer::Event::None; }, timeoutMs);
        return event;
    }

    // The wait does not poll: once shutdown has been asked for, the stop has to finish without the
    // player's tick.
    static void finish(EditPlayer& player)
    {
        player.shutdown();
        QVERIFY(waitUntil([&] { return player.isStopFinished(); }, 10000));
    }

private slots:
    void initTestCase()
    {
        initTestGStreamer();
        // The element must be registered before a pipeline description names it, as the last test
        // does.
        QVERIFY(registerNullStallElement());
        GeneratedClip clip;
        clip.durationMs = 3000;
        clip.toneHz = 1000.0;
        QString error;
        m_clip = m_media.make("tone.mp4", clip, &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
        clip.durationMs = 1000;
        clip.rgb = 0xc02020;
        m_other = m_media.make("other.mp4", clip, &error);
        QVERIFY2(!m_other.isEmpty(), qPrintable(error));
    }

    void frameMath_data()
    {
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        QTest::addColumn<qint64>("frameMs");
        QTest::addColumn<qint64>("oneOnFromASecond");
        QTest::newRow("25/1") << 25 << 1 << qint64(40) << qint64(1040);
        // A frame lasts 33.37 ms, given as 33. Position 1000 is nearest to frame 30, at 1001 ms,
        // so one step on is frame 31, at 31 * 1001 / 30 = 1034.37 ms. The row expects 1035, the
        // first whole millisecond inside that frame; adding 33 to 1000 would stay in frame 30.
        QTest::newRow("30000/1001") << 30000 << 1001 << qint64(33) << qint64(1035);
        QTest::newRow("60/1") << 60 << 1 << qint64(17) << qint64(1017);
        // Without a frame rate there is no frame grid, and the step is simply 1000 + 33.
        QTest::newRow("no video") << 0 << 0 << qint64(33) << qint64(1033);
    }

    void frameMath()
    {
        QFETCH(int, num);
        QFETCH(int, den);
        QFETCH(qint64, frameMs);
        QFETCH(qint64, oneOnFromASecond);
        QCOMPARE(frameDurationMsForRate(num, den), frameMs);
        QCOMPARE(steppedPositionMsForRate(1000, 1, num, den), oneOnFromASecond);
        // A step back from the start stays at 0 instead of going negative.
        QCOMPARE(steppedPositionMsForRate(0, -1, num, den), qint64(0));
    }

    void playMovesAndMeters()
    {
        EditPlayer player(nullptr, kSink);
        QVERIFY(player.isAvailable());
        QVERIFY(player.load(m_clip));
        QVERIFY(player.isBusy());
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        // Whole tenths of a second are compared, so anything from 3000 to 3099 ms passes; the
        // container may run a little longer than was asked for.
        QCOMPARE(player.durationMs() / 100, qint64(30));
        QCOMPARE(player.frameDurationMs(), qint64(40));
        QCOMPARE(player.steppedPositionMs(1000, 1), qint64(1040));
        QVERIFY(player.play());
        QVERIFY(pollUntil(player, [&] { return player.positionMs() > 300; }));
        QVERIFY(pollUntil(player, [&] {
            return player.inputLevels().left > -20.0 && player.outputLevels().right > -20.0;
        }));
        QVERIFY(player.isPlaying());
        QVERIFY(player.pause());
        // Both meters are cleared by the pause itself, before any poll, so no old level stays on
        // show.
        QCOMPARE(player.inputLevels(), LevelReading{});
        QCOMPARE(player.outputLevels(), LevelReading{});
        player.poll(); // level messages while paused change nothing
        QCOMPARE(player.inputLevels(), LevelReading{});

        // Nominal volume: the output level only, never the input.
        QVERIFY(!player.setNominalVolume(-0.5));
        QVERIFY(!player.setNominalVolume(std::nan("")));
        QVERIFY(player.setNominalVolume(0.1));
        QVERIFY(player.play());
        // As a linear factor 0.1 is 20 dB down. The output has to sit more than 15 dB below the
        // input, which leaves room for the two readings being taken at different moments, and
        // above -60 so that silence does not pass.
        QVERIFY(pollUntil(player, [&] {
            const LevelReading in = player.inputLevels();
            const LevelReading out = player.outputLevels();
            return in.left > -20.0 && out.left < in.left - 15.0 && out.left > -60.0;
        }));
        // The capture comes in two parts: the player hands out a callable, and calling it gives
        // the image.
        const auto capture = player.captureFrame();
        QVERIFY(capture);
        const QImage frame = capture();
        QCOMPARE(frame.size(), QSize(1920, 1080));
        finish(player);
        QVERIFY(!player.isAvailable());
        QVERIFY(!player.unload());
        player.confirmRelease();
    }

    // Asked at once after each request, the play state is the one requested, however slowly the
    // pipeline gets there.
    void thePlayStateIsTheRequestedOne()
    {
        EditPlayer player(nullptr, kSlowSink);
        QVERIFY(player.load(m_clip));
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        QVERIFY(!player.isPlaying());
        qint64 position = -1;
        struct Step {
            const char* name;
            std::function<bool()> request;
            bool playing;
        };
        // The order matters: each request starts from the state the one before it left, so a step
        // cannot be moved or removed without changing what the following ones test.
        const Step steps[] = {
            {"play", [&] { return player.play(); }, true},
            {"seek while playing", [&] { return player.seekAccurate(1000); }, true},
            {"pause", [&] { return player.pause(); }, false},
            {"seek while paused", [&] { return player.seekFast(500); }, false},
            {"play again", [&] { return player.play(); }, true},
            {"stop", [&] { return player.stop(); }, false},
            {"fast playback from the start", [&] { return player.startFastPlayback(2.0); }, true},
            {"fast playback ends paused", [&] { return player.stopFastPlayback(false, false, &position); }, false},
            {"fast playback from paused", [&] { return player.startFastPlayback(2.0); }, true},
            {"fast playback ends playing", [&] { return player.stopFastPlayback(true, false, &position); }, true},
            {"pause from playing", [&] { return player.pause(); }, false},
        };
        for (const Step& step : steps) {
            QVERIFY2(step.request(), step.name);
            // Checked before any poll, so the answer has to come from the request and not from the
            // state the pipeline has reached.
            QVERIFY2(player.isPlaying() == step.playing, step.name);
            player.poll(); // the pipeline's messages on the way change nothing either
            QVERIFY2(player.isPlaying() == step.playing, step.name);
            // The pipeline gets there: playing, the position moves on.
            qint64 from = -1;
            // from stays negative until the first valid position, then holds it. While playing,
            // the position must get more than 100 ms beyond it; when paused, any valid position is
            // enough.
            QVERIFY2(pollUntil(player, [&] {
                const qint64 at = player.positionMs();
                if (from < 0)
                    from = at;
                return at >= 0 && (!step.playing || at > from + 100);
            }), step.name);
            QVERIFY2(player.isPlaying() == step.playing, step.name);
        }
        finish(player);
    }

    void seeksAreClamped()
    {
        EditPlayer player(nullptr, kSink);
        QVERIFY(player.load(m_clip));
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        const qint64 duration = player.durationMs();
        QVERIFY(player.seekAccurate(-500));
        QVERIFY(pollUntil(player, [&] { return player.positionMs() == 0; }));
        QVERIFY(player.seekAccurate(duration + 5000));
        // The end allows for one frame, 40 ms at 25 frames per second, because the last picture
        // begins before the clip's end.
        QVERIFY(pollUntil(player, [&] { return std::llabs(player.positionMs() - duration) <= 40; }));
        finish(player);
    }

    void onlyTheLastOfTwoQuickLoadsIsPrepared()
    {
        EditPlayer player(nullptr, kSink);
        QVERIFY(player.load(m_clip));
        // No poll comes between the two loads, so the first is still under way when the second
        // replaces it.
        QVERIFY(player.load(m_other));
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        QVERIFY(player.durationMs() < 1500); // the second, one-second clip
        QString message;
        // The replaced load must leave no error or other event behind.
        QCOMPARE(player.takeEvent(&message), EditPlayer::Event::None);
        finish(player);
    }

    void aMissingFileIsOffline()
    {
        EditPlayer player(nullptr, kSink);
        // The load itself is accepted; that the file is missing comes later, as an event.
        QVERIFY(player.load(m_media.path("no-such-file.mp4")));
        QString message;
        QCOMPARE(waitForEvent(player, &message), EditPlayer::Event::MediaOffline);
        QVERIFY(player.isMediaOffline());
        QVERIFY(!player.isReady());
        finish(player);
    }

    void fastPlaybackWritesNoPfl()
    {
        EditPlayer player(nullptr, kSink);
        auto feed = player.pflFeed();
        QVERIFY(feed->isMapped());
        const pfl::PflRingView& ring = *feed->view();
        ring.pflOn().store(1);
        QVERIFY(player.load(m_clip));
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        QVERIFY(player.play());
        // Shows first that normal playback does fill this ring, so that an unchanged index later
        // means something.
        QVERIFY(pollUntil(player, [&] { return ring.writeIndex().load() > 5; }));
        QVERIFY(player.pause());
        // A rate of 1.0 is normal speed and is refused as fast playback.
        QVERIFY(!player.startFastPlayback(1.0));
        QVERIFY(player.startFastPlayback(2.0));
        // Nothing reads this ring, so the test empties it. A full ring would also hold the write
        // index still, and the check below would pass for the wrong reason.
        ring.readIndex().store(ring.writeIndex().load());
        const std::uint32_t written = ring.writeIndex().load();
        QString message;
        // The clip runs to its end here, and the position returned by the stop is then its full
        // duration.
        QCOMPARE(waitForEvent(player, &message, 20000), EditPlayer::Event::FastPlaybackNotice);
        QCOMPARE(ring.writeIndex().load(), written);
        qint64 position = -1;
        QVERIFY(player.stopFastPlayback(false, true, &position));
        QCOMPARE(position, player.durationMs());
        finish(player);
    }

    void aPlayerNeverBuiltHasNothingToStop()
    {
        EditPlayer player(nullptr, "kelmarnosuchelement");
        QVERIFY(!player.isAvailable());
        QVERIFY(!player.load(m_clip));
        // Nothing was built, so the unload is complete at once and returns true; in the next test
        // false means that a stop is still under way.
        QVERIFY(player.unload());
        finish(player);
        QVERIFY(!player.unload()); // after shutdown nothing is unloaded any more
    }

    void aStuckStopIsReportedAndKept()
    {
        // The preview's stall element holds the stop short of NULL.
        EditPlayer player(nullptr, "kelmartestnullstall ! fakesink enable-last-sample=true");
        QVERIFY(player.load(m_clip));
        QVERIFY(pollUntil(player, [&] { return player.isReady(); }));
        QVERIFY(player.unload() == false); // the stop is under way
        QString message;
        QCOMPARE(waitForEvent(player, &message, 15000), EditPlayer::Event::Error);
        QCOMPARE(message, QStringLiteral("Could not stop the EDIT pipeline."));
        // Later polls find the pipeline just as stuck, and must not raise the error again.
        for (int i = 0; i < 5; ++i)
            player.poll();
        QCOMPARE(player.takeEvent(&message), EditPlayer::Event::None); // said once, not on every check
        QVERIFY(!player.load(m_other)); // a stuck player loads nothing
        QVERIFY(!player.isReady());
        player.shutdown();
        // After the stop has been given up, finished means that there is nothing left to wait for,
        // so a shutdown cannot hang on a stuck pipeline.
        QVERIFY(player.isStopFinished()); // finished, if not in NULL
        // Not confirmed: on destruction the player is abandoned with its pipeline, never freed.
    }
};

// Unlike the two PFL tests, this one runs with a full application object and not only the core
// one.
QTEST_MAIN(EditPlayerTest)
#include "tst_editplayer.moc"
