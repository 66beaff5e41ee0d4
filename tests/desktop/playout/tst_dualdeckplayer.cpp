/*
 * Runs a DualDeckPlayer through whole playout sequences on a virtual X display: a clip is loaded
 * on standby, taken ON AIR as a cut or a crossfade, played, paused, stopped and cleared, and the
 * result is read back as pixels, volumes, events, positions and GStreamer states. Most tests share
 * one player built in initTestCase(), which init() puts OFF AIR and empties of events before each
 * test. Tests that leave a deck unreleasable or need another setup build their own hosts and
 * player. Elements that hold up a stop are gathered in m_stalls and let go in cleanup(). Qt runs
 * the slots in the order they are declared, and compositorFailureIsReportedOnce() relies on that,
 * because it ruins the shared player's output.
 */
#include "support/playertestkit.h"

#include "audio/programaudiooutput.h"
#include "playout/bgmplayback.h"
#include "playout/dskplayback.h"
#include "support/messagecapture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// sync=true makes the sink consume sound at clock speed, so clips play in real time without a
// sound device; async=false keeps the sink from holding up the pipeline's state change until it
// has prerolled.
constexpr const char* kSilentOutput = "fakesink sync=true async=false";
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);
// Expected where no deck layer is drawn, as after the TAKE of an audio-only clip.
constexpr QRgb kBackground = qRgb(0, 0, 0);

// The message takes a copy of the error, so the local one is freed here. The caller owns the
// returned message and hands it over with gst_element_post_message().
GstMessage* resourceError(GstElement* source, int code, const char* text)
{
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, code, text);
    GstMessage* message = gst_message_new_error(GST_OBJECT(source), error, "posted by the test");
    g_error_free(error);
    return message;
}

// Holds an element's state lock on a thread of its own, as a change in progress holds it, until
// released; after 30 s it lets go by itself, so a caller that waits for it fails instead of hanging.
class StateLockHold {
public:
    // Returns only once the new thread has the state lock, so whatever the caller does next is
    // sure to meet a held lock.
    explicit StateLockHold(GstElement* element)
        : m_element(GST_ELEMENT(gst_object_ref(element)))
        , m_thread([this] { hold(); })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    // The release has to come before the join, or the join would sit out the rest of the 30 s. The
    // reference goes last because hold() unlocks the element on its way out.
    ~StateLockHold()
    {
        release();
        m_thread.join();
        gst_object_unref(m_element);
    }
    // Turns false after the 30 s limit as well as after a release. A test that finds it still true
    // after a call has therefore shown that the call returned while the lock was held.
    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    // Only raises the flag; the state lock itself is dropped a little later by the holding thread.
    // The destructor's join is what guarantees that it is gone.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void hold()
    {
        // The state lock is a recursive mutex that belongs to the thread that took it, so locking
        // and unlocking both happen here and not in the constructor and release().
        GST_STATE_LOCK(m_element);
        {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            // Waiting gives up m_mutex, so isHeld() and release() can get in meanwhile. The
            // predicate also covers a release that came before the wait began.
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
            // Cleared before the state lock is dropped, so isHeld() cannot report true for a lock
            // that is already free.
            m_held = false;
        }
        GST_STATE_UNLOCK(m_element);
    }

    GstElement* m_element;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    // Declared last because the thread starts in the initialiser list and uses the mutex, the
    // condition and both flags, which must exist by then.
    std::thread m_thread;
};

DualDeckPlayer::Options silentOptions()
{
    DualDeckPlayer::Options options;
    options.audioSinkFactory = kSilentOutput;
    return options;
}

} // namespace

class DualDeckPlayerTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // Declared, like m_uvc, before m_player, which is given pointers to both: members are
    // destroyed in reverse order, so the player goes first.
    std::unique_ptr<PlayerHosts> m_hosts;
    UvcSourceSessionManager m_uvc{false};
    Player m_player;
    // Elements whose change to NULL is held up, so the playbin around them cannot finish stopping
    // until releaseStalls() lets them go.
    QList<GstElement*> m_stalls;
    QString m_red, m_blue, m_audioOnly;

    // Dereferences m_player, which stays null when no X server is running, so it is only for tests
    // that have passed KELMAR_REQUIRE_XVFB().
    DeckSourceSession& deck(int index) { return *m_player->deckForTesting(index); }

    // A player of its own, for a test that leaves a deck that can never be released again.
    Player ownPlayer(PlayerHosts& hosts)
    {
        return Player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &m_uvc, silentOptions()));
    }

    // Cuts the file ON AIR and plays it; the deck it went to.
    int takeOnAir(DualDeckPlayer& player, const QString& path)
    {
        if (loadStandby(player, fileSource(path)) != DeckStatus::Ready)
            return -1;
        // Starts at a value that is neither NoRefusal nor Other, so a takeStandby() that leaves it
        // unwritten cannot pass for a success.
        TakeRefusal failure = TakeRefusal(-1);
        if (!player.takeStandby(false, 1.f, &failure) || failure != TakeRefusal::NoRefusal || !player.playOnAir())
            return -1;
        return player.onAirDeckIndex();
    }
    int takeOnAir(const QString& path) { return takeOnAir(*m_player, path); }

    // Four stops of the deck's old playbins that never confirm, so its next replacement is refused.
    bool stallFourStops(DeckSourceSession& deck)
    {
        // Each prepare() retires the playbin that the round before left behind. Round 0 retires
        // the deck's original one, which has no stall, and stalls its own new one; rounds 1 to 4
        // then retire the four stalled ones. That makes five rounds for four stuck stops.
        for (int round = 0; round < 5; ++round) {
            if (deck.prepare(fileSource(m_red), 1.0, nullptr).status != DeckStatus::Preparing)
                return false;
            // Before the preparation worker builds its chain; the fifth playbin stays free to stop.
            if (round < 4)
                m_stalls.append(stallNextStop(deck));
            // Any end of the preparation will do, a failed one too, since only the retired stops
            // matter to the caller.
            if (!waitUntil([&] { return deck.pollPreparation().status != DeckStatus::Preparing; }, 20000))
                return false;
        }
        // Finished or not, none of them will ever be confirmed.
        return deck.retiredStopCount() == 4;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip red;
        red.rgb = 0xff0000;
        GeneratedClip blue;
        blue.rgb = 0x0000ff;
        // Three seconds, so the tests that wait for positions of 100 or 200 ms, or start at 400
        // ms, stay well inside the clip.
        blue.durationMs = 3000;
        m_red = m_media.make("red.mp4", red);
        m_blue = m_media.make("blue.mp4", blue);
        m_audioOnly = m_media.audioOnlyClip();
        QVERIFY(!m_red.isEmpty() && !m_blue.isEmpty() && !m_audioOnly.isEmpty());
        // Returns rather than skips: QSKIP in initTestCase() would skip the whole class, including
        // hostWithALayoutLeavesThePlayerUnavailable(), which does not ask for the X server. The
        // clips above are made first because that test uses one too.
        if (!xvfbServer() || !xvfbServer()->isRunning())
            return;
        m_hosts = std::make_unique<PlayerHosts>();
        QVERIFY(m_hosts->exposed());
        m_player.reset(new DualDeckPlayer(&m_hosts->program, &m_hosts->monitor, false, &m_uvc, silentOptions()));
        QVERIFY(m_player->isAvailable());
        // The wait has to call poll() itself, as no timer of the test does; the tests then start
        // with a PROGRAM output that already runs.
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->programAudioOutput().isRunning();
        }, 20000));
    }

    void init()
    {
        if (!m_player)
            return;
        // Clears both decks, so the next clip goes to deck 0 again. Several tests count on that
        // index.
        m_player->offAir();
        QString message;
        // Takes away an event left over from the test before, which the next takeProgramEvent()
        // would otherwise return.
        m_player->takeProgramEvent(message);
    }

    void cleanup()
    {
        // Qt calls this after a failed test too, so a stop still stuck on a stall can finish
        // before the next test.
        releaseStalls(m_stalls);
    }

    void cutTakeShowsTheClipOnTheProgramWindow()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        QVERIFY(m_player->isOnAirSourceRunning());
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kRed, &seen), qPrintable(describe(seen)));

        QImage shot;
        // The grab reads the window through the X server, not through the player, and is repeated
        // because a composed frame may reach the screen later. A null grab has no pixels to read,
        // hence the check before the comparison.
        QVERIFY(waitUntil([&] {
            shot = m_hosts->program.screen()->grabWindow(m_hosts->program.winId()).toImage();
            return !shot.isNull() && near(shot.pixel(shot.width() / 2, shot.height() / 2), kRed);
        }, 20000));
        QVERIFY(shot.save(QDir(screenshotFolder()).filePath("program-video-window-deck.png")));
    }

    void takeCases_data()
    {
        QTest::addColumn<QString>("onAir");   // what plays before the TAKE, empty for nothing
        QTest::addColumn<QString>("standby");
        QTest::addColumn<bool>("crossfade");
        QTest::addColumn<bool>("stallPrevious"); // the previous deck cannot be released
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("crossfading");
        QTest::addColumn<QRgb>("picture");
        // Asks for a crossfade but expects none: with nothing ON AIR there is no picture to fade
        // from.
        QTest::newRow("first TAKE as a crossfade is a cut to deck 0")
            << QString() << "red.mp4" << true << false << true << false << kRed;
        // Also asks for a crossfade, this time with a clip ON AIR. The standby has no picture to
        // fade to, so the red one gives way to the background at once.
        QTest::newRow("audio-only standby is a cut without a layer")
            << "red.mp4" << "audio-only.m4a" << true << false << true << false << kBackground;
        // The refused TAKE must change nothing: the red clip stays ON AIR, and the blue one stays
        // on standby.
        QTest::newRow("previous deck not released: old picture kept")
            << "red.mp4" << "blue.mp4" << false << true << false << false << kRed;
    }

    void takeCases()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, onAir);
        QFETCH(QString, standby);
        QFETCH(bool, crossfade);
        QFETCH(bool, stallPrevious);
        QFETCH(bool, taken);
        QFETCH(bool, crossfading);
        QFETCH(QRgb, picture);
        PlayerHosts hosts;
        // The shared player would keep its four stuck stops for the later tests, so the stalled
        // row gets one of its own. It is declared after hosts and so destroyed before them.
        Player own = stallPrevious ? ownPlayer(hosts) : Player();
        DualDeckPlayer& player = own ? *own : *m_player;
        int previous = -1;
        if (!onAir.isEmpty()) {
            previous = takeOnAir(player, m_media.path(onAir));
            QCOMPARE(previous, 0);
            // The ON AIR deck's playbin replaced four times behind its back, each stop stalled.
            if (stallPrevious)
                QVERIFY(stallFourStops(*player.deckForTesting(previous)));
        }
        DeckSourceSession* previousDeck = previous >= 0 ? player.deckForTesting(previous) : nullptr;
        // Kept as an address to compare after the TAKE. No reference is held, so it must not be
        // dereferenced once the deck has been released.
        GstElement* previousPlaybin = previousDeck ? previousDeck->playbin() : nullptr;
        QCOMPARE(loadStandby(player, fileSource(m_media.path(standby))), DeckStatus::Ready);
        // The standby goes to the deck that is not ON AIR: deck 1 beside a clip on deck 0, and
        // deck 0 when nothing plays.
        const int standbyDeck = previous == 0 ? 1 : 0;

        TakeRefusal failure = TakeRefusal(-1);
        QCOMPARE(player.takeStandby(crossfade, 1.f, &failure), taken);
        QCOMPARE(failure, taken ? TakeRefusal::NoRefusal : TakeRefusal::Other);
        QCOMPARE(player.isCrossfading(), crossfading);
        QRgb seen = 0;
        QVERIFY2(programShows(player, {0.5, 0.5}, picture, &seen), qPrintable(describe(seen)));
        if (taken) {
            QCOMPARE(player.onAirDeckIndex(), standbyDeck);
            // state() is that of the standby, not of the ON AIR deck: Idle once the TAKE has used
            // the standby up, still Ready below when the TAKE was refused.
            QCOMPARE(player.state(), DeckStatus::Idle);
            if (previousDeck)
                QVERIFY(previousDeck->playbin() != previousPlaybin); // released at the cut
        } else {
            QCOMPARE(player.onAirDeckIndex(), previous);
            QCOMPARE(player.state(), DeckStatus::Ready);
            QCOMPARE(player.lastError(), QStringLiteral("Could not stop the previous ON AIR deck."));
        }
    }

    void crossfadeMixesThePicturesAndReleasesTheOutgoingDeckAtOne()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        // Compared later to tell when the outgoing deck is released: a release gives the deck a
        // different playbin.
        GstElement* outgoing = deck(0).playbin();
        QVERIFY(m_player->takeStandby(true, 1.f));
        QVERIFY(m_player->isCrossfading());
        QVERIFY(m_player->playOnAir());
        // The sound switches at the TAKE, the picture fades.
        GstElement* program = m_player->programAudioOutput().pipeline();
        QCOMPARE(elementVolume(program, "deck-a-take-volume"), 0.0);
        QCOMPARE(elementVolume(program, "deck-b-take-volume"), 1.0);

        QRgb seen = 0;
        // Progress below 0 counts as 0, so the picture is still the outgoing one alone.
        QVERIFY(m_player->setCrossfadeProgress(-0.2f));
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kRed, &seen), qPrintable(describe(seen)));
        // Half of each picture: red 255 x 0.5 and blue 255 x 0.5 both give 127.5, hence about
        // (128, 0, 128).
        QVERIFY(m_player->setCrossfadeProgress(0.5f));
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, qRgb(128, 0, 128), &seen), qPrintable(describe(seen)));
        QVERIFY(m_player->isCrossfading());
        // The outgoing playbin still supplies half of the picture here, so it has to survive until
        // the fade is over.
        QCOMPARE(deck(0).playbin(), outgoing);

        // Progress above 1 counts as 1, which is also what ends the crossfade. There is no
        // separate call to finish it.
        QVERIFY(m_player->setCrossfadeProgress(1.5f));
        QVERIFY(!m_player->isCrossfading());
        QVERIFY(deck(0).playbin() != outgoing);
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kBlue, &seen), qPrintable(describe(seen)));
    }

    void crossfadeWhoseOutgoingDeckStaysKeepsRunningAndRetries()
    {
        KELMAR_REQUIRE_XVFB();
        PlayerHosts hosts;
        Player player = ownPlayer(hosts);
        QCOMPARE(takeOnAir(*player, m_red), 0);
        // The stall is set up before the crossfade starts and does not get in its way: the
        // outgoing deck is only released at the end of the fade, so the TAKE below succeeds.
        QVERIFY(stallFourStops(*player->deckForTesting(0)));
        QCOMPARE(loadStandby(*player, fileSource(m_blue)), DeckStatus::Ready);
        QVERIFY(player->takeStandby(true, 1.f));
        MessageCapture log;
        // The quotation marks are part of the logged line; lastError() gives the same sentence
        // without them.
        const QString warning = "\"Could not stop the previous ON AIR deck after the crossfade.\"";
        // The false result means the fade is not finished. The player stays in the crossfade, so
        // the caller can send 1 again, and each attempt logs its own warning.
        QVERIFY(!player->setCrossfadeProgress(1.f));
        QVERIFY(player->isCrossfading());
        QCOMPARE(log.startingWith(warning).size(), 1);
        QVERIFY(!player->setCrossfadeProgress(1.f)); // tried again
        QCOMPARE(log.startingWith(warning).size(), 2);
        QVERIFY(player->isCrossfading());
        QCOMPARE(player->lastError(), QStringLiteral("Could not stop the previous ON AIR deck after the crossfade."));
    }

    void busMessagesBecomeOneEvent()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        GstElement* playbin = deck(0).playbin();
        QString message;
        // Starts true so that the expected false has to be written by takeProgramEvent(). The
        // later check for true starts from false for the same reason.
        bool notTied = true;

        // An error is never overwritten by an end of stream.
        gst_element_post_message(playbin, resourceError(playbin, GST_RESOURCE_ERROR_FAILED, "deck broke"));
        gst_element_post_message(playbin, gst_message_new_eos(GST_OBJECT(playbin)));
        // Both messages are waiting by now and are read in the order they were posted, in this one
        // poll.
        m_player->poll();
        QCOMPARE(m_player->takeProgramEvent(message, &notTied), ProgramEvent::Error);
        QCOMPARE(message, QStringLiteral("deck broke"));
        QVERIFY(!notTied);
        // GST_RESOURCE_ERROR_FAILED leaves the media online; GST_RESOURCE_ERROR_NOT_FOUND below is
        // the code that marks it offline.
        QVERIFY(!m_player->isOnAirMediaOffline());

        // A file gone while it plays: media offline and an error event of the deck.
        gst_element_post_message(playbin, resourceError(playbin, GST_RESOURCE_ERROR_NOT_FOUND, "file gone"));
        m_player->poll();
        QVERIFY(m_player->isOnAirMediaOffline());
        QCOMPARE(m_player->takeProgramEvent(message, &notTied), ProgramEvent::Error);
        QVERIFY(!notTied);

        // The PROGRAM output's error is not tied to a deck.
        GstElement* program = m_player->programAudioOutput().pipeline();
        gst_element_post_message(program, resourceError(program, GST_RESOURCE_ERROR_WRITE, "device lost"));
        m_player->poll();
        QCOMPARE(m_player->takeProgramEvent(message, &notTied), ProgramEvent::Error);
        QVERIFY(notTied);
        QCOMPARE(message, QStringLiteral("device lost"));
        QCOMPARE(m_player->programAudioOutput().outputStatusKey(), QStringLiteral("settings.output.failed"));

        // A cued deck's error fails the standby and raises no event.
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        // Deck 0 is ON AIR, so the standby sits on deck 1.
        GstElement* cued = deck(1).playbin();
        gst_element_post_message(cued, resourceError(cued, GST_RESOURCE_ERROR_FAILED, "cue broke"));
        m_player->poll();
        QCOMPARE(m_player->state(), DeckStatus::Failed);
        QCOMPARE(m_player->lastError(), QStringLiteral("cue broke"));
        QCOMPARE(m_player->takeProgramEvent(message), ProgramEvent::NoEvent);
        m_player->setProgramAudioDeviceId(QString()); // clears the failed mark for the next tests
    }

    // A preparation and a play leave on a deck's bus only what the poll reads (errors, ends and
    // latency; state changes in debug mode alone), so the TAKE that drains it right after a
    // preparation finds a handful of messages rather than a hundred.
    void deckBusesKeepOnlyWhatThePollReads()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        // Waits until the play has gone through, so any message the change to PLAYING causes has
        // had its chance to reach the bus.
        QVERIFY(waitUntil([&] { return GST_STATE(deck(0).playbin()) == GST_STATE_PLAYING; }));
        QStringList kept;
        for (GstBus* bus : {deck(0).bus(), deck(1).bus()}) {
            // Pops the messages straight from the bus instead of polling, so that nothing is
            // filtered on the way. A popped message belongs to the caller and must be unreffed.
            while (GstMessage* message = gst_bus_pop(bus)) {
                const GstMessageType type = GST_MESSAGE_TYPE(message);
                if (type != GST_MESSAGE_LATENCY && type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR)
                    kept << QString::fromLatin1(GST_MESSAGE_TYPE_NAME(message));
                gst_message_unref(message);
            }
        }
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
    }

    // A cut from a clip that sounds: the incoming deck's timeline starts just before the cut, so its
    // first sound overlaps the outgoing one's last instead of leaving a hole in the PROGRAM sound. A
    // later pause and play keep its timeline as usual; a cut from a paused clip starts it at the play.
    void cutJoinsTheIncomingTimelineToTheOutgoingSound_data()
    {
        QTest::addColumn<bool>("previousSounding");
        QTest::newRow("from a playing clip") << true;
        QTest::newRow("from a paused clip") << false;
    }
    void cutJoinsTheIncomingTimelineToTheOutgoingSound()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(bool, previousSounding);
        QVERIFY(takeOnAir(m_blue) >= 0);
        // Makes sure that the first clip is really under way, because the join only applies to a
        // previous clip that sounds.
        QVERIFY(waitUntil([&] { return m_player->onAirPositionMs() > 100; }));
        if (!previousSounding)
            QVERIFY(m_player->pauseOnAir());
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        // This reading and the one after the play enclose the cut. Base times can be compared with
        // them because both are readings of the system clock.
        const GstClockTime before = systemClockNow();
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->playOnAir());
        const GstClockTime after = systemClockNow();
        GstElement* incoming = deck(m_player->onAirDeckIndex()).playbin();
        // The base time is the clock time at which the clip's running time is zero, so it tells
        // where the timeline starts.
        const GstClockTime base = gst_element_get_base_time(incoming);
        if (previousSounding) {
            // Together these two checks allow a start from 80 ms before the first reading to 20 ms
            // before the second. With readings of 1000 and 1010 ms, the base time must lie between
            // 920 and 990 ms.
            QVERIFY2(base + 20 * GST_MSECOND <= after, "the timeline starts after the cut");
            QVERIFY2(base + 80 * GST_MSECOND >= before, "the timeline starts long before the cut");
        } else {
            QVERIFY2(base >= before, "a cut from silence moved the timeline");
        }

        // Paused for a while and played again, the clip goes on from where it stood.
        QVERIFY(waitUntil([&] { return m_player->onAirPositionMs() > 200; }));
        QVERIFY(m_player->pauseOnAir());
        // pauseOnAir() need not wait for the pipeline, so the position is read only after the
        // state really is PAUSED and stands still.
        QVERIFY(waitUntil([&] { return GST_STATE(incoming) == GST_STATE_PAUSED; }));
        const qint64 paused = m_player->onAirPositionMs();
        const GstClockTime pausedAt = systemClockNow();
        // Pauses for longer than the 300 ms of tolerance in the last check, so a pause that was
        // counted would be noticed.
        QVERIFY(waitUntil([&] { return systemClockNow() - pausedAt >= 500 * GST_MSECOND; }));
        QVERIFY(m_player->playOnAir());
        QVERIFY(waitUntil([&] { return GST_STATE(incoming) == GST_STATE_PLAYING; }));
        // The clip's running time goes on from the paused position, the pause not counted.
        const GstClockTime runningTime = systemClockNow() - gst_element_get_base_time(incoming);
        // With a pause at 250 ms the limit is 550 ms. A timeline that had run on through the pause
        // would already stand at about 750 ms.
        QVERIFY2(runningTime < GstClockTime(paused + 300) * GST_MSECOND, "the pause went by on the clip's timeline");
    }

    // The change to PLAYING of the deck just cut waits (its state lock held, as its streaming threads
    // hold the locks such a change needs on a busy machine): neither the play nor the next TAKE
    // waits for it, and once it is let go the retired playbin stops instead of playing on.
    void aWaitingChangeToPlayingHoldsUpNoTake()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(loadStandby(*m_player, fileSource(m_red)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        // The next TAKE retires this playbin, so the test holds a reference of its own to read its
        // state afterwards.
        GstElement* waiting = GST_ELEMENT(gst_object_ref(deck(m_player->onAirDeckIndex()).playbin()));
        // Taken after the TAKE and before the play, so the change held up is the one to PLAYING.
        auto hold = std::make_unique<StateLockHold>(waiting);
        const GstClockTime before = systemClockNow();
        QVERIFY(m_player->playOnAir());
        QVERIFY2(hold->isHeld(), "the play waited for the deck's change");
        // Shows that the change is really held up, although the player already reports the source
        // as running.
        QCOMPARE(GST_STATE(waiting), GST_STATE_PAUSED);
        QVERIFY(m_player->isOnAirSourceRunning());
        // The base time is set although the state change has not happened, so the wait does not
        // shift the clip's timeline.
        QVERIFY2(gst_element_get_base_time(waiting) >= before, "the timeline was not placed at the play");

        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY2(hold->isHeld(), "the TAKE waited for the previous deck's change");
        QVERIFY(m_player->playOnAir());
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kBlue, &seen), qPrintable(describe(seen)));
        GstElement* incoming = deck(m_player->onAirDeckIndex()).playbin();
        // The new deck's change goes through while the old deck's lock is still held: the two do
        // not wait for each other.
        QVERIFY(waitUntil([&] { return GST_STATE(incoming) == GST_STATE_PLAYING; }));
        QVERIFY(hold->isHeld());

        // Destroying the hold releases the lock and joins its thread, so the lock is surely free
        // from here on.
        hold.reset();
        QVERIFY(waitUntil([&] {
            GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
            // A timeout of 0 only reads the states. NULL with nothing pending shows that the late
            // change to PLAYING did not win over the stop.
            gst_element_get_state(waiting, &state, &pending, 0);
            return state == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING;
        }, 20000));
        gst_object_unref(waiting);
    }

    void transportOfAStoppedFile()
    {
        KELMAR_REQUIRE_XVFB();
        // The results seen here are 2 with nothing ON AIR, 1 while the stopped file is being
        // prerolled, and 0 when there is nothing left to do.
        QCOMPARE(m_player->prerollStoppedOnAirFile(), 2); // nothing ON AIR
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue, 400)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->playOnAir());
        QCOMPARE(m_player->prerollStoppedOnAirFile(), 0); // nothing stopped
        QVERIFY(m_player->stopOnAir());
        // A stop goes back to the start position given with the source, 400 ms, and not to the
        // beginning of the file.
        QCOMPARE(m_player->onAirPositionMs(), qint64(400));
        QCOMPARE(m_player->prerollStoppedOnAirFile(), 1);
        // Calling it again is also how progress is asked for: it keeps giving 1 until the preroll
        // is done.
        QVERIFY(waitUntil([&] { return m_player->prerollStoppedOnAirFile() != 1; }, 20000));
        QCOMPARE(m_player->prerollStoppedOnAirFile(), 0);
        QVERIFY(m_player->playOnAir());
        QVERIFY(m_player->isOnAirSourceRunning());
    }

    void itemVolumeIsClampedStoredAndApplied()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        m_player->setItemVolume(2.7);
        QCOMPARE(m_player->itemVolume(), 2.0);
        QCOMPARE(elementVolume(deck(0).playbin(), "deck-a-item-audio-volume"), 2.0);
        // Puts the volume of the shared player back for the tests that follow.
        m_player->setItemVolume(1.0);

        PlayerHosts hosts;
        hosts.program.setLayout(new QVBoxLayout); // an unavailable player
        Player unavailable(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &m_uvc, silentOptions()));
        unavailable->setItemVolume(2.7);
        // The value is clamped and stored although this player has no working deck to apply it to.
        QCOMPARE(unavailable->itemVolume(), 2.0);
    }

    void offAirEmptiesBothDecks()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(takeOnAir(m_red), 0);
        QCOMPARE(loadStandby(*m_player, fileSource(m_blue)), DeckStatus::Ready);
        // The 2 is no count of loaded decks: a live test gets 2 with a single deck loaded, and an
        // unavailable player gives 0.
        QCOMPARE(m_player->offAir(), 2);
        QCOMPARE(m_player->onAirDeckIndex(), -1);
        QCOMPARE(m_player->state(), DeckStatus::Idle);
        for (int index : {0, 1}) {
            QCOMPARE(deck(index).kind(), DeckSourceSession::Idle);
            QCOMPARE(deck(index).status(), DeckStatus::Idle);
        }
        QVERIFY(!m_player->takeStandby(false, 1.f));
    }

    void stopBgmWithNothingLoadedKeepsTheMeters()
    {
        KELMAR_REQUIRE_XVFB();
        // A BGM input reading arrives the way the level element posts it.
        GstElement* level = m_player->bgm().levelElement();
        GValue peaks = G_VALUE_INIT, peak = G_VALUE_INIT;
        g_value_init(&peaks, GST_TYPE_ARRAY);
        g_value_init(&peak, G_TYPE_DOUBLE);
        g_value_set_double(&peak, -12.0);
        gst_value_array_append_value(&peaks, &peak);
        // One peak for each of two channels. Appending copies the value, so the same one can be
        // added twice and unset afterwards.
        gst_value_array_append_value(&peaks, &peak);
        GstStructure* structure = gst_structure_new("level", "running-time", G_TYPE_UINT64, guint64(GST_SECOND), nullptr);
        // Takes over the array, which is why peaks is not unset here while peak is.
        gst_structure_take_value(structure, "peak", &peaks);
        g_value_unset(&peak);
        // The message names the level element as its source but is posted by the playbin, so it
        // arrives on the playbin's bus.
        gst_element_post_message(m_player->bgm().playbin(),
                                 gst_message_new_element(GST_OBJECT(level), structure));
        QVERIFY(waitUntil([&] { return m_player->programAudioLevels().bgmInputMeter().leftDb == -12.0; }));

        QCOMPARE(m_player->bgm().state(), BgmPlaybackState::Empty);
        QVERIFY(m_player->stopBgm());
        // The earlier reading has to survive: a stop that had nothing to stop must not reset the
        // meter.
        QCOMPARE(m_player->programAudioLevels().bgmInputMeter().leftDb, -12.0);
    }

    void shutdownWaitsForARunningDskStop()
    {
        KELMAR_REQUIRE_XVFB();
        PlayerHosts hosts;
        Player player = ownPlayer(hosts);
        DskPlayback& dsk = player->dsk();
        // A new element has a floating reference that the playbin would take over. Sinking it
        // first leaves m_stalls with a reference of its own.
        m_stalls.append(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("kelmartestnullstall", nullptr))));
        g_object_set(dsk.playbin(0), "video-filter", m_stalls.last(), nullptr);
        QVERIFY(player->cueDsk(m_red, 0, -1));
        QVERIFY(waitUntil([&] { return player->dsk().standbyState() == DskLayerState::Ready; }, 20000));
        QVERIFY(player->cancelDskStandby()); // its stop holds on the stall
        QVERIFY(dsk.hasRunningStop());
        player->shutdown();
        // Watches for up to 50 x 5 ms = 250 ms and ends early if the stop finishes. While the stop
        // runs, the shutdown must neither complete nor start to release the decks.
        for (int i = 0; i < 50 && dsk.hasRunningStop(); ++i) {
            QVERIFY(!player->isShutdownComplete());
            QVERIFY(!player->deckForTesting(0)->releaseConfirmed()); // the stop worker has not run
            QTest::qWait(5);
        }
        // Only now can the DSK stop finish, and the shutdown with it.
        releaseStalls(m_stalls);
        QVERIFY(waitUntil([&] { return player->isShutdownComplete(); }, 30000));
        QVERIFY(player->backendsConfirmedForTesting());
    }

    void hostWithALayoutLeavesThePlayerUnavailable()
    {
        PlayerHosts hosts;
        // A host widget that already has a layout cannot take the player's video window.
        hosts.monitor.setLayout(new QVBoxLayout);
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &m_uvc, silentOptions()));
        QVERIFY(!player->isAvailable());
        QCOMPARE(player->state(), DeckStatus::Failed);
        // An unavailable player still answers its calls: there is nothing to clear, and a load is
        // turned down.
        QCOMPARE(player->offAir(), 0);
        QVERIFY(!player->loadStandby(fileSource(m_red)));
    }

    void missingSessionManagerLeavesThePlayerUnavailable()
    {
        KELMAR_REQUIRE_XVFB();
        PlayerHosts hosts;
        // Created before the player because the message is logged while the player is being
        // constructed.
        MessageCapture log;
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, nullptr, silentOptions()));
        QVERIFY(!player->isAvailable());
        QCOMPARE(log.startingWith("UVC source session manager is unavailable").size(), 1);
        // The GPU output runs all the same, so an unavailable player may still have an output to
        // shut down.
        QVERIFY(player->gpuOutputForTesting()->isRunning());
    }

    void uhdOutputReportsItsSize()
    {
        KELMAR_REQUIRE_XVFB();
        PlayerHosts hosts;
        // The third argument chooses the output size: true gives 3840x2160, and false, as in the
        // shared player, 1920x1080.
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, true, &m_uvc, silentOptions()));
        QVERIFY(player->isAvailable());
        QCOMPARE(player->outputFrameStats().size, QSize(3840, 2160));
        QCOMPARE(m_player->outputFrameStats().size, QSize(1920, 1080));
    }

    // The ON AIR monitor's copy is made at the size its widget shows it and follows the widget.
    void theMonitorCopyFollowsTheMonitorWidget()
    {
        KELMAR_REQUIRE_XVFB();
        ProgramGpuOutput* gpu = m_player->gpuOutputForTesting();
        QWidget& monitor = m_hosts->monitor;
        const QSize before = monitor.size();
        // Widget sizes are in logical pixels, so they are multiplied by the device pixel ratio
        // before the 1920x1080 picture is fitted in.
        auto shownAt = [&monitor] {
            return programMonitorFrameSize(monitor.size() * monitor.devicePixelRatio(), QSize(1920, 1080));
        };
        QTRY_COMPARE_WITH_TIMEOUT(gpu->monitorFrameSize(), shownAt(), 10000);
        monitor.resize(480, 270);
        QTRY_COMPARE_WITH_TIMEOUT(gpu->monitorFrameSize(), shownAt(), 10000);
        // 480x270 has the same 16:9 shape as the output, so the picture fills the whole width: 480
        // pixels at a ratio of 1, 960 at a ratio of 2.
        QCOMPARE(gpu->monitorFrameSize().width(), 480 * int(monitor.devicePixelRatio()));
        QCOMPARE(m_player->outputFrameStats().size, QSize(1920, 1080));
        // The monitor belongs to the shared hosts, so its size is restored for the later tests.
        monitor.resize(before);
        QTRY_COMPARE_WITH_TIMEOUT(gpu->monitorFrameSize(), shownAt(), 10000);
    }

    void stalledDeckLeavesTheBackendsRetained()
    {
        KELMAR_REQUIRE_XVFB();
        PlayerHosts hosts;
        // A plain pointer, because the test deletes the player halfway and looks at what remains.
        auto* player = new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &m_uvc, silentOptions());
        QVERIFY(player->loadStandby(fileSource(m_red)));
        m_stalls.append(stallNextStop(*player->deckForTesting(0))); // before its preparation starts
        QVERIFY(waitUntil([&] {
            player->poll();
            return player->state() == DeckStatus::Ready;
        }, 20000));
        MessageCapture log;
        player->shutdown();
        QVERIFY(waitUntil([&] { return player->isShutdownComplete(); }, 30000));
        // The shutdown completes although the deck's stop was not confirmed; this flag is what
        // tells the two outcomes apart.
        QVERIFY(!player->backendsConfirmedForTesting());
        GstState program = GST_STATE_VOID_PENDING;
        gst_element_get_state(player->programAudioOutput().pipeline(), &program, nullptr, 0);
        QCOMPARE(program, GST_STATE_NULL);
        // Fetched before the delete. It stays valid afterwards only because the unconfirmed stop
        // makes the player keep its implementation.
        ProgramGpuOutput* gpu = player->gpuOutputForTesting();
        delete player; // gives up the implementation instead of freeing it
        QCOMPARE(log.startingWith("Skipping unsafe dual-deck backend release").size(), 0);
        // The log has been captured since before shutdown(), so the count of 1 covers the shutdown
        // and the delete together.
        QCOMPARE(log.startingWith("dual-deck playbin did not reach GST_STATE_NULL").size(), 1);
        // The retained compositor still draws on this test's X server: stop it before the server goes.
        QVERIFY(gpu->stopOutput());
    }

    void compositorFailureIsReportedOnce()
    {
        KELMAR_REQUIRE_XVFB();
        // A layer in system memory makes the renderer fail (last: the compositor stays down).
        GstElement* source = gst_parse_launch("videotestsrc is-live=true ! video/x-raw,format=RGBA,width=64,height=36 ! "
                                              "appsink name=sink max-buffers=1 drop=true sync=false",
                                              nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(source), "sink");
        ProgramGpuOutput* gpu = m_player->gpuOutputForTesting();
        QVERIFY(gpu->attachDeckLayer(1, source, sink));
        QVERIFY(gst_element_set_state(source, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        // The layer needs a frame before it is mixed in, otherwise the compositor would have
        // nothing to fail on.
        QVERIFY(waitUntil([&] { return gpu->deckLayerHasFrame(1); }));
        // Shows deck 1 at full weight and no second deck (-1), the same mix as after a cut.
        QVERIFY(gpu->setDeckMix(1, 1.f, -1, 0.f));
        QString message;
        bool notTied = true;
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->takeProgramEvent(message, &notTied) == ProgramEvent::Error;
        }, 20000));
        QVERIFY(!notTied);
        QVERIFY2(message.startsWith("An error occurred in the ON AIR GPU output.\n"), qPrintable(message));
        // The output stays down during these polls, so a player that reported the condition rather
        // than the change would raise a second event.
        for (int i = 0; i < 20; ++i)
            m_player->poll();
        QCOMPARE(m_player->takeProgramEvent(message), ProgramEvent::NoEvent);
        // The test made this pipeline and must stop it itself: GStreamer requires an element to be
        // in NULL before its last reference goes.
        gst_element_set_state(source, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(source);
    }

    void cleanupTestCase()
    {
        // Destroyed here and not with the test object, while the host windows are certain to be
        // there still.
        m_player.reset();
        releaseStalls(m_stalls);
    }
};

KELMAR_XVFB_TEST_MAIN(DualDeckPlayerTest)
#include "tst_dualdeckplayer.moc"
