/*
 * Drives the EDIT session controller with a real player and panel, and judges it by the stored
 * item settings, the shown position, the logged operator messages and the PFL ring. A test that
 * needs a session builds its own, adds an item to the model and loads it before sending requests;
 * the generated clip and the language manager are shared by all tests. Settings change within the
 * call and are compared at once, while the pipeline follows later, so picture and player position
 * are polled with waitUntil. Calling tick() directly, and moving the session's clock by hand, lets
 * a test decide when the periodic work happens.
 */
#include "edit/editpflfeed.h"
#include "edit/editpfloutput.h"
#include "media/mediadurationprobe.h"
#include "runtime/uilanguage.h"
#include "support/editsessionkit.h"
#include "support/generatedmedia.h"
#include "support/logcapture.h"
#include "support/nullstallelement.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

namespace {

using Session = EditSession;

// A preview that takes a tenth of a second per frame, as on a busy machine: the pipeline reaches a
// requested state only once that picture prerolls.
constexpr char kSlowPreview[] = "identity sleep-time=100000 ! fakesink sync=true enable-last-sample=true";

// The operator messages of the EDIT source, as logged when posted: "NOTICE EDIT <text> <detail>".
QStringList notices(const LogCapture& log)
{
    // The lines keep this prefix: posted() matches with it, and inAndOutPoints() cuts off its 12
    // characters.
    return log.lines(QStringLiteral("NOTICE EDIT "));
}

// Counts the messages whose text is exactly the given one, with or without a detail after it. The
// space demanded after the text keeps a longer message that merely begins the same way from being
// counted.
int posted(const LogCapture& log, const QString& text)
{
    const QString line = QStringLiteral("NOTICE EDIT ") + text;
    const QStringList lines = notices(log);
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) {
        return l == line || l.startsWith(line + QLatin1Char(' '));
    }));
}

// For scan log lines whose tail varies from run to run or does not matter to the test.
bool anyStartsWith(const QStringList& lines, const QString& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(prefix); });
}

} // namespace

// Qt Test runs the private slots one after another on a single object, so the members below
// outlive the single tests while sessions do not.
class EditSessionTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // Built once and then only read. A test that has to lose its file works on a copy, or the
    // tests after it would have no clip.
    QString m_clip;
    // Held as a member so that the chosen language stays in force for the whole run; the tests
    // compare message texts word for word in English.
    std::unique_ptr<UiLanguageManager> m_languages;

private slots:
    void initTestCase()
    {
        initTestGStreamer();
        // The element has to be known to GStreamer before a session names it in its preview
        // description, as the release test does.
        QVERIFY(registerNullStallElement());
        m_languages = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(UiLanguage::English));
        GeneratedClip clip = numberedClip();
        clip.toneHz = 2500.0; // the middle band of the nominal equaliser
        QString error;
        m_clip = m_media.make("bars.mp4", clip, &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
    }

    // Separates the two positions a step touches: the shown one moves inside the call, the
    // player's arrives later. Steps count from the shown position, which is why quick steps add up
    // instead of both starting from frame 0.
    void frameStepsLandOnExactFrames()
    {
        Session s;
        const quint64 id = s.add(m_clip);
        QVERIFY(s.load(id));
        QVERIFY2(s.waitForFrame(0), qPrintable(QString::number(s.frameShown())));
        // Two steps before the player has moved add up: frame 2 at 25 fps.
        s.controller->stepFrames(1);
        s.controller->stepFrames(1);
        // 2 steps of 40 ms, compared without running the event loop, so the player cannot have
        // supplied this value.
        QCOMPARE(s.shownPosition(), qint64(80));
        QVERIFY2(s.waitForFrame(2), qPrintable(QString::number(s.frameShown())));
        QVERIFY(waitUntil([&] { return s.player().positionMs() == 80; }));
        s.controller->stepFrames(-1);
        QVERIFY2(s.waitForFrame(1), qPrintable(QString::number(s.frameShown())));
        // Frame 1 is at 40 ms, so five frames back would be 40 - 200 = -160 ms.
        s.controller->stepFrames(-5); // clamped at the start
        QCOMPARE(s.shownPosition(), qint64(0));
        QVERIFY2(s.waitForFrame(0), qPrintable(QString::number(s.frameShown())));
        QVERIFY(waitUntil([&] { return s.player().positionMs() == 0; }));
        s.controller->jumpToEnd();
        s.controller->stepFrames(100); // clamped at the end
        // The end is the duration itself, not the start of the last frame.
        QCOMPARE(s.shownPosition(), s.player().durationMs());
        QVERIFY(!s.player().isPlaying());
    }

    // Sound whose parser only estimates its length: EDIT shows and keeps the length the import
    // measured, so the item's Out point at its end stays valid and its settings can be saved.
    void anEstimatedLengthIsTheMeasuredOne()
    {
        const QString path = m_media.path(QStringLiteral("loud-then-quiet.mp3"));
        QString error;
        QVERIFY2(writeAudio(path, loudThenQuietMp3(), &error), qPrintable(error));
        const MediaDurationProbeResult probed = probeMediaDuration(path);
        QVERIFY(probed.durationMs);
        Session s;
        const quint64 id = s.add(path);
        PlaylistItemSettings imported = s.settings(id);
        // With the Out point exactly at the measured end there is no slack: a length even 1 ms
        // shorter in EDIT would put the point outside the media.
        imported.outPointMs = probed.durationMs;
        QVERIFY(s.model.setItemSettings(id, imported));
        s.model.setItemMediaDuration(id, *probed.durationMs);
        QVERIFY(s.load(id));
        s.controller->play();
        // Some sound must have been played before the lengths are compared, so that the check
        // covers a running player and not just the state after loading.
        QVERIFY(waitUntil([&] { return s.player().positionMs() > 1500; }));
        s.controller->pause();
        QCOMPARE(s.player().durationMs(), *probed.durationMs);
        QCOMPARE(s.panel.findChild<RangeMarkerSlider*>(QStringLiteral("editSeekBar"))->duration(), *probed.durationMs);
        // Any setting would do here. The toggle shows that a save still goes through with the Out
        // point at the very end.
        s.controller->toggleFadeOut();
        QVERIFY(s.settings(id).fadeOut.enabled);
    }

    // The ring's generation number serves as the witness for a player seek: it must stand still
    // while targets are merely collected and move once a tick hands the last one on.
    void seeksBetweenTwoTicksMakeOnePlayerSeek()
    {
        Session s;
        QVERIFY(s.load(s.add(m_clip)));
        const pfl::PflRingView& ring = *s.player().pflFeed()->view();
        // Taken after loading, so that changes made by the load itself are not mistaken for a
        // seek.
        const std::uint32_t generation = ring.generation().load();
        for (int i = 1; i <= 20; ++i)
            s.controller->seek(i * 500); // no event loop in between: no tick
        QCOMPARE(ring.generation().load(), generation); // the player was not asked yet
        s.controller->tick();
        QVERIFY(ring.generation().load() != generation);
        // The last target, shown once the player can tell its position again.
        QVERIFY(waitUntil([&] { return std::abs(s.shownPosition() - 10000) <= 20; }));
        QVERIFY(waitUntil([&] { return std::abs(s.player().positionMs() - 10000) < 1000; }));
    }

    // Scanning backward moves the shown position by elapsed clock time times the rate, without
    // playing the media. The clock is the session's own and moves only where the test moves it,
    // which allows exact comparisons even with the slow preview.
    void rewindFollowsTheScanClockAndEndsPausedAtTheStart()
    {
        Session s(QString::fromLatin1(kSlowPreview));
        QVERIFY(s.load(s.add(m_clip)));
        s.controller->seek(10000);
        QVERIFY(waitUntil([&] { return std::abs(s.player().positionMs() - 10000) <= 20; }));
        s.controller->play();
        QVERIFY(s.player().isPlaying());
        QVERIFY(waitUntil([&] { return s.player().positionMs() > 10200; })); // under way
        s.controller->startScanBackward();
        QVERIFY(!s.player().isPlaying()); // the picture stays, only the seek bar moves
        // Read after the scan has paused the player; while playing, the value would already be
        // stale in the comparisons below.
        const qint64 origin = s.player().positionMs();
        s.clock += 1000;
        s.controller->tick();
        // 1000 ms of clock at rate 2.0 make 2000 ms of media.
        QCOMPARE(s.shownPosition(), origin - 2000);
        // Another 5000 ms ask for 10000 ms more, 12000 in all. From an origin a little above 10200
        // ms that passes the start, so the position is held at 0.
        s.clock += 5000;
        s.controller->tick();
        QCOMPARE(s.shownPosition(), qint64(0));
        QVERIFY(waitUntil([&] { return s.player().positionMs() == 0; }));
        QVERIFY(!s.player().isPlaying());
        const QStringList log = s.scanLog();
        QVERIFY2(anyStartsWith(log, QStringLiteral("start direction=-1 pos=%1 rate=2.0 playing=1 mode=timeline").arg(origin)),
                 qPrintable(log.join('\n')));
        // The scan began while playing, yet resume=0: reaching the boundary ends it paused,
        // whatever the state before.
        QVERIFY(log.contains(QStringLiteral("stop direction=-1 pos=0 resume=0 boundary=1 ok=1")));
    }

    // Forward scanning differs from rewinding in that the player itself runs fast (mode=video).
    // The test therefore leaves the clock alone and waits for the scan to reach the end in real
    // time.
    void fastForwardStopsAtTheEndAndStaysThere()
    {
        Session s;
        QVERIFY(s.load(s.add(m_clip)));
        s.controller->seek(10000);
        QVERIFY(waitUntil([&] { return std::abs(s.player().positionMs() - 10000) <= 20; }));
        s.controller->startScanForward();
        s.controller->startScanForward(); // the same direction again starts nothing new
        QVERIFY(waitUntil([&] { return anyStartsWith(s.scanLog(), QStringLiteral("stop direction=1")); }, 15000));
        const QStringList log = s.scanLog();
        // The space after the 1 belongs to the match. One line for two requests shows that the
        // second was ignored and did not restart the scan.
        QCOMPARE(std::count_if(log.begin(), log.end(), [](const QString& line) { return line.startsWith("start direction=1 "); }), 1);
        QVERIFY(log.first().endsWith(QStringLiteral(" rate=2.0 playing=0 mode=video")));
        QVERIFY2(anyStartsWith(log, QStringLiteral("boundary direction=1 pos=")), qPrintable(log.join('\n')));
        QVERIFY(anyStartsWith(log, QStringLiteral("stop direction=1 pos=%1 resume=0 boundary=1 ok=1")
                                        .arg(s.player().durationMs())));
        // The end of stream that follows is no operator stop: the player stays at the end, paused.
        QTest::qWait(500);
        QVERIFY(!s.player().isPlaying());
        QVERIFY(s.player().positionMs() > s.player().durationMs() - 500);
    }

    // Runs the point requests at their limits, then the three states that lock the points. A
    // refused request must both post its message and leave the stored settings as they were.
    void inAndOutPoints()
    {
        Session s;
        const quint64 id = s.add(m_clip);
        QVERIFY(s.load(id));
        const qint64 duration = s.player().durationMs();
        QVERIFY(duration > 11000);
        // The settings as first added. Each case starts from this copy, so no case inherits points
        // from the one before.
        const PlaylistItemSettings start = s.settings(id);
        struct Case {
            const char* name;
            bool isIn;
            qint64 position;
            std::optional<qint64> storedOut; // the Out point before the request
            qint64 storedIn;
            const char* error;               // empty: saved
        };
        const QString dur = QString::number(duration);
        // The two ends are treated differently. Out may equal the duration, and only duration + 1
        // is refused. In must be strictly below both the Out point and the duration: 5000 against
        // an Out of 5000 is refused, 2500 is saved.
        const Case cases[] = {
            {"Out at the end", false, duration, std::nullopt, 0, ""},
            {"Out a ms past the end", false, duration + 1, std::nullopt, 0, "Set the In/Out point within the media duration."},
            {"In at the end", true, duration, std::nullopt, 0, "Set the In point before the Out point and the end of the media."},
            {"In equal to Out", true, 5000, 5000, 0, "Set the In point before the Out point and the end of the media."},
            {"Out equal to In", false, 3000, std::nullopt, 3000, "Set the Out point after the In point."},
            {"negative", true, -1, std::nullopt, 0, "Could not determine the current EDIT position."},
            {"In inside", true, 2500, 5000, 0, ""},
        };
        for (const Case& c : cases) {
            PlaylistItemSettings preset = start;
            preset.inPointMs = c.storedIn;
            preset.outPointMs = c.storedOut;
            QVERIFY2(s.model.setItemSettings(id, preset), c.name);
            // Opened after the preset is stored, so it catches only what the request itself posts.
            LogCapture log;
            if (c.isIn)
                s.controller->setInPointTime(c.position);
            else
                s.controller->setOutPointTime(c.position);
            const PlaylistItemSettings after = s.settings(id);
            if (*c.error) {
                QVERIFY2(posted(log, QString::fromLatin1(c.error)) > 0, c.name);
                // Comparing the whole settings also catches a refusal that changed some other
                // field on the way.
                QVERIFY2(after == preset, c.name);
            } else {
                QVERIFY2(notices(log).isEmpty(), c.name);
                QCOMPARE(c.isIn ? after.inPointMs : after.outPointMs.value_or(-1), c.position);
            }
        }

        // Locked points, in order of precedence: ON AIR, then BGM, then settings-locked.
        QVERIFY(s.model.setItemSettings(id, start));
        // Each call opens a new capture, so it returns the message of this one request. If nothing
        // was posted, value(0) is an empty string and the comparison fails instead of reading past
        // the list.
        const auto lockedText = [&] {
            LogCapture log;
            s.controller->setInPoint();
            return notices(log).value(0).mid(12).trimmed();
        };
        // Both states are set at once, so the ON AIR text proves its precedence; clearing it then
        // uncovers the BGM text.
        s.model.setOnAirItem(id);
        s.model.setBgmItem(id);
        QCOMPARE(lockedText(), QStringLiteral("The In/Out points of an item currently on air cannot be changed."));
        s.model.clearOnAirItem();
        QCOMPARE(lockedText(), QStringLiteral("The In/Out points of an item in use by BGM cannot be changed. Stop BGM first."));
        s.model.clearBgmItem();
        s.model.setItemSettingsLocked(id, true);
        QCOMPARE(lockedText(), QStringLiteral("This item's settings are locked. Its In/Out points cannot be changed."));
        QCOMPARE(s.settings(id), start);
    }

    // Goes through the setting requests in pairs where possible: first in a state that refuses the
    // value, then in one that accepts it. Without the second half, a request that never did
    // anything would pass as well.
    void settingEditsAreSavedOrSnappedBack()
    {
        Session s;
        const quint64 id = s.add(m_clip);
        // Serves only as a GOTO destination and is never loaded, so it needs an entry in the
        // playlist but no playable file.
        const quint64 other = s.add(m_media.path(QStringLiteral("elsewhere.mp4")));
        QVERIFY(s.load(id));
        auto* crossfade = s.panel.findChild<QCheckBox*>(QStringLiteral("editEndCrossfadeCheckBox"));
        QVERIFY(crossfade);

        s.controller->setEndMode(PlaylistEndMode::Stop);
        s.controller->setEndCrossfade(true, 700); // no crossfade after Stop: refused, shown as stored
        QVERIFY(!s.settings(id).endCrossfade.enabled);
        // The panel has to fall back to the stored value too, or the operator would see a
        // crossfade that does not exist.
        QVERIFY(!crossfade->isChecked());
        s.controller->setEndMode(PlaylistEndMode::Next);
        s.controller->setEndCrossfade(true, 700);
        QCOMPARE(s.settings(id).endCrossfade, (PlaylistFadeSettings{true, 700}));

        s.controller->setRepeatOptions(0, PlaylistRepeatEndMode::Next); // end mode is not repeat
        QCOMPARE(s.settings(id).repeatEndMode, PlaylistRepeatEndMode::Pause);
        s.controller->setEndMode(PlaylistEndMode::Repeat);
        s.controller->setRepeatOptions(0, PlaylistRepeatEndMode::Next);
        QCOMPARE(s.settings(id).repeatCount, 0);
        QCOMPARE(s.settings(id).repeatEndMode, PlaylistRepeatEndMode::Next);

        s.controller->setGotoTarget(other); // no GOTO end mode
        QCOMPARE(s.settings(id).gotoTargetItemId, quint64(0));
        s.controller->setEndMode(PlaylistEndMode::Goto);
        s.controller->setGotoTarget(other);
        QCOMPARE(s.settings(id).gotoTargetItemId, other);
        s.model.markMediaOffline(other);
        // 0 means no destination. The stored one is cleared first, since otherwise the refused
        // request below could not be told from an accepted one: both would leave the same id.
        s.controller->setGotoTarget(0);
        QCOMPARE(s.settings(id).gotoTargetItemId, quint64(0));
        s.controller->setGotoTarget(other); // offline destinations are refused
        QCOMPARE(s.settings(id).gotoTargetItemId, quint64(0));

        {
            LogCapture log;
            s.controller->setFadeIn(true, 50); // below the model's range
            QCOMPARE(notices(log).size(), 1);
            QCOMPARE(posted(log, QStringLiteral("Could not save the fade-in settings.")), 1);
            QCOMPARE(s.settings(id).fadeIn.enabled, false);
        }
        s.controller->toggleFadeOut();
        QVERIFY(s.settings(id).fadeOut.enabled);
        s.controller->toggleStartMode();
        QCOMPARE(s.settings(id).startMode, PlaylistStartMode::Play);
        // Levels are in tenths of a decibel, so this is -96.0 dB.
        s.controller->setNominalVolume(-960);
        QCOMPARE(s.settings(id).nominalVolumeTenthsDb, -960);
        s.controller->setNominalDelayFrames(7); // out of range: silent
        QCOMPARE(s.settings(id).nominalAudioDelayFrames, 0);
        // An accepted value right after the refused one shows that the 0 above came from the range
        // and not from a dead setting.
        s.controller->setNominalDelayFrames(3);
        QCOMPARE(s.settings(id).nominalAudioDelayFrames, 3);

        s.model.setItemSettingsLocked(id, true);
        // Taken after locking, so the lock flag itself is not a difference in the comparison.
        const PlaylistItemSettings locked = s.settings(id);
        s.controller->setStartMode(PlaylistStartMode::Pause);
        s.controller->setNominalEq(10, 20, 30);
        QCOMPARE(s.settings(id), locked);
    }

    // Pins down the order of the nominal stages around the ring: equaliser, ring, volume. Whoever
    // listens to the ring hears the equaliser but not the volume, while the output level shows
    // both.
    void nominalAudioReachesTheRingAndTheMeter()
    {
        Session s;
        const quint64 id = s.add(m_clip);
        QVERIFY(s.load(id));
        const pfl::PflRingView& ring = *s.player().pflFeed()->view();
        ring.pflOn().store(1);
        // Measures the 2500 Hz tone in fresh sound only. Moving the read index up to the write
        // index discards what was queued, and at least 10 new blocks are awaited before the last 8
        // are read, so no block from before the latest setting gets in. Returns -1 if the blocks
        // do not arrive.
        const auto ringTone = [&] {
            ring.readIndex().store(ring.writeIndex().load());
            if (!waitUntil([&] { return ring.writeIndex().load() - ring.readIndex().load() >= 10; }))
                return -1.0;
            std::vector<float> samples;
            // Indices are compared with != and not <, so the loop also works when the counter
            // wraps round. A block holds interleaved stereo, hence two samples per frame.
            for (std::uint32_t i = ring.writeIndex().load() - 8; i != ring.writeIndex().load(); ++i)
                samples.insert(samples.end(), ring.block(i)->samples, ring.block(i)->samples + ring.block(i)->frames * 2);
            return toneAmplitude(samples.data(), samples.size() / 2, 0, 2500.0);
        };
        s.controller->play();
        QVERIFY(waitUntil([&] { return s.player().outputLevels().left > -20.0; }));
        const double unity = ringTone();
        QVERIFY(unity > 0.2);

        s.controller->setNominalVolume(-200); // -20 dB after the ring
        // Compared with the input level at the same moment, so the loudness of the clip drops out.
        // The limit of 15 dB leaves 5 dB for meters that are still settling.
        QVERIFY(waitUntil([&] { return s.player().outputLevels().left < s.player().inputLevels().left - 15.0; }));
        QVERIFY(std::abs(ringTone() - unity) < 0.1 * unity);

        s.controller->setNominalEq(0, -150, 0); // before the ring
        // -15 dB leaves roughly 0.18 of the amplitude, so half is a limit that a working equaliser
        // clears easily. It is polled because blocks made before the change may still come
        // through.
        QVERIFY(waitUntil([&] { return ringTone() < unity * 0.5; }));
        QCOMPARE(s.settings(id).nominalEqMidTenthsDb, -150);
    }

    // The test element keeps the pipeline from finishing its stop until told to, which holds the
    // release open long enough to queue work behind it and to see that none of it runs early.
    void releaseWaitsForTheStopAndRunsEveryDeferral()
    {
        Session s(QStringLiteral("kelmartestnullstall ! fakesink enable-last-sample=true"));
        const quint64 id = s.add(m_clip);
        QVERIFY(s.load(id));
        // Fetched while this session's element is the newest one. The reference belongs to the
        // test and is given back below, once the hold is lifted.
        GstElement* stall = newestNullStallElement();
        QVERIFY(stall);
        QStringList ran;
        // False means that nothing was queued and the caller need not wait; the callback must not
        // run either, which the final comparison of the list confirms.
        QVERIFY(!s.controller->deferUntilItemReleased(id + 100, [&] { ran << "stranger"; })); // not loaded
        QVERIFY(s.controller->deferUntilItemReleased(id, [&] { ran << "first"; }));
        QVERIFY(s.controller->deferUntilItemReleased(id, [&] { ran << "second"; })); // queued behind it
        for (int i = 0; i < 3; ++i)
            s.controller->tick();
        QVERIFY(ran.isEmpty()); // the stop still holds
        QCOMPARE(s.controller->loadedItemId(), id);
        // From here the stop can complete. Both callbacks then run in the order they were queued,
        // and the item is gone from controller and model alike.
        g_object_set(stall, "hold", FALSE, nullptr);
        gst_object_unref(stall);
        QVERIFY(waitUntil([&] { return !ran.isEmpty(); }, 10000));
        QCOMPARE(ran, (QStringList{"first", "second"}));
        QCOMPARE(s.controller->loadedItemId(), quint64(0));
        QCOMPARE(s.model.editItemId(), quint64(0));

        // Shutting down is final: resetting is refused and PFL stays off although it is asked for.
        // The release itself still takes time, so it is polled.
        s.controller->shutdown();
        QVERIFY(!s.controller->resetEditor());
        s.controller->setPflEnabled(true);
        QVERIFY(!s.controller->pflOutput()->isEnabled());
        QVERIFY(waitUntil([&] { return s.controller->isReleased(); }, 10000));
    }

    // The order of the steps matters: the item is added while its file exists and the file
    // vanishes before loading, so the loss is discovered by the load and not when adding.
    void aMissingFileIsReportedOnce()
    {
        Session s;
        const QString path = m_media.path(QStringLiteral("vanished.mp4"));
        QVERIFY(QFile::copy(m_clip, path));
        const quint64 id = s.add(path);
        QVERIFY(QFile::remove(path));
        LogCapture log;
        // loadSelectedItem() works on the record in the selection, so that is filled by hand. The
        // record is a snapshot in which the item is not yet offline.
        s.selection.record = s.model.item(id);
        s.controller->loadSelectedItem();
        QVERIFY(waitUntil([&] { return s.model.isItemOffline(id); }, 15000));
        // Further ticks give a repeated report the chance to show up before the messages are
        // counted.
        for (int i = 0; i < 10; ++i)
            s.controller->tick();
        QCOMPARE(posted(log, QStringLiteral("MEDIA OFFLINE")), 1);
        QCOMPARE(posted(log, QStringLiteral("Only EDIT playback was stopped")), 0);
        // Loading it again once it is marked offline is refused outright.
        s.controller->loadSelectedItem();
        QVERIFY(posted(log, QStringLiteral("The file to load into EDIT could not be found.")) > 0);
    }

    // A preview with an unknown element makes building the player fail. File items then get a
    // message instead of a load, while live items remain usable because they do not depend on this
    // player.
    void aPlayerThatCouldNotBeBuilt()
    {
        // Opened before the session, because the first message is posted while the session is
        // being constructed.
        LogCapture log;
        // Declared before the session that receives its address, so it is destroyed after it.
        UvcSourceSessionManager uvc(false);
        Session s(QStringLiteral("kelmarnosuchelement"), &uvc);
        QVERIFY(posted(log, QStringLiteral("Could not create the EDIT player (ON AIR will continue)")) > 0);
        s.selection.record = s.model.item(s.add(m_clip));
        s.controller->loadSelectedItem();
        QVERIFY(posted(log, QStringLiteral("The EDIT player is unavailable (ON AIR will continue)")) > 0);

        // A live item loads without the player and can still be released and removed.
        const quint64 live = s.add(liveAudioUriFromDeviceId(QStringLiteral("test-input")), PlaylistSourceType::Uvc);
        s.model.markMediaOffline(live); // keeps its tap from starting
        s.selection.record = s.model.item(live);
        s.controller->loadSelectedItem();
        QCOMPARE(s.controller->loadedItemId(), live);
        s.controller->setOutPointTime(1000);
        QVERIFY2(posted(log, QStringLiteral("In/Out points can only be changed for file sources.")) > 0,
                 qPrintable(notices(log).join('\n')));
        s.controller->play(); // transport does nothing for live items
        // With no player there is no stop to wait for, so the request returns false and the item
        // can be unloaded at once.
        QVERIFY(!s.controller->deferUntilItemReleased(live, [] { QFAIL("nothing to wait for"); }));
        QVERIFY(s.controller->unloadItem(live));
        QCOMPARE(s.controller->loadedItemId(), quint64(0));
    }

    // Hundredths are cut off, not rounded: 3723456 ms is 1 h 2 min 3.456 s and reads .45. Negative
    // times show as zero, and hours grow past two digits instead of wrapping.
    void texts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "00:00:00.00";
        QTest::newRow("hours") << qint64(3723456) << "01:02:03.45";
        QTest::newRow("100 hours") << qint64(360000000) << "100:00:00.00";
    }

    void texts()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(editTimeText(ms), text);
    }
};

// Supplies main() with the QApplication that the panel's widgets and the language manager need.
// The moc file is included after it because the Q_OBJECT class is defined in this source and not
// in a header.
QTEST_MAIN(EditSessionTest)
#include "tst_editsession.moc"
