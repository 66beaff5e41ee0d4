// ON AIR transport through the dispatcher, and fade to black over picture and PROGRAM sound.

#include "playoutrig.h"
#include "support/logcapture.h"

#include "media/mediadurationprobe.h"
#include "widgets/rangemarkerslider.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlack = qRgb(0, 0, 0);

// Where the handle's centre sits when the bar shows positionMs.
QPoint handleAt(RangeMarkerSlider* bar, qint64 positionMs)
{
    // Asks the bar's own style for the handle, so the point fits whatever style and size are in
    // use. It is in the bar's coordinates, as the QTest mouse calls expect. The bar needs its
    // final size and range first, or the position maps to another point.
    QStyleOptionSlider option;
    // Fills the general fields such as the rectangle and state only. The slider fields have to be
    // set one by one below.
    option.initFrom(bar);
    option.orientation = Qt::Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->sliderValueForPosition(positionMs);
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}

} // namespace

class OnAirTransportTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_red3s, m_red10s;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        m_red = m_media.make("red.mp4", clip);
        // The length stays in the reused GeneratedClip, so the clip with the default length is
        // made first and the longer ones after it.
        clip.durationMs = 3000;
        m_red3s = m_media.make("red-3s.mp4", clip);
        clip.durationMs = 10000;
        m_red10s = m_media.make("red-10s.mp4", clip);
        QVERIFY(!m_red.isEmpty() && !m_red3s.isEmpty() && !m_red10s.isEmpty());
    }

    // Sound whose parser only estimates its length (a variable rate read straight from the file):
    // ON AIR takes the length the import measured, so the item's Out point at its end stays valid
    // and its settings can still be edited while it plays.
    void anEstimatedLengthIsTheMeasuredOne()
    {
        KELMAR_REQUIRE_XVFB();
        const QString path = m_media.path(QStringLiteral("loud-then-quiet.mp3"));
        QString error;
        QVERIFY2(writeAudio(path, loudThenQuietMp3(), &error), qPrintable(error));
        const MediaDurationProbeResult probed = probeMediaDuration(path);
        // The duration is optional, and this check has to pass before it is dereferenced below.
        QVERIFY(probed.durationMs);
        PlayoutRig rig;
        QVERIFY(rig.ready());
        PlaylistItemDraft draft = clipDraft(path, PlaylistEndMode::Pause);
        draft.mediaType = PlaylistMediaType::Audio;
        // The Out point sits exactly on the measured end, so any shorter length taken over by the
        // player would leave it outside the item.
        draft.settings.outPointMs = probed.durationMs;
        const quint64 id = rig.add(draft);
        // Stores the measured length in the model before the TAKE, as the import would have done.
        rig.model.setItemMediaDuration(id, *probed.durationMs);
        QVERIFY(rig.takeOnAir(id));
        // Checks the length after 1.5 s of playback and not straight after loading, so a later
        // estimate of the parser would show.
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > 1500; }));
        QCOMPARE(rig.player().onAirDurationMs(), *probed.durationMs);
        // The edit leaves the Out point alone, so it tests whether the settings as a whole are
        // still accepted with the item ON AIR.
        QVERIFY(rig.change(id, [](PlaylistItemSettings& settings) { settings.fadeOut.enabled = true; }));
    }

    void seekPastTheOutPointLandsOnIt()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        // The item starts paused, so the position stays where the seek puts it and playback cannot
        // carry it to the Out point.
        PlaylistItemDraft draft = clipDraft(m_red3s, PlaylistEndMode::Pause, PlaylistStartMode::Pause);
        draft.settings.outPointMs = 1500;
        const quint64 item = rig.add(draft);
        // The argument is valid here. The request is rejected because nothing is ON AIR.
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramSeek, qlonglong(100)).status,
                 ControllerOperations::Rejected);
        QVERIFY(rig.takeOnAir(item));
        // The same number as a plain int is refused: the dispatcher wants exactly a qlonglong.
        // With the item now ON AIR, the argument is the only possible cause.
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramSeek, 100).status,
                 ControllerOperations::InvalidArguments);
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramSeek, qlonglong(-1)).status,
                 ControllerOperations::InvalidArguments);
        // 6500 lies beyond the Out point and beyond the 3 s clip as well, yet the request is
        // accepted and shortened to 1500.
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramSeek, qlonglong(6500)).status,
                 ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.programPanel.seekBarPosition() == 1500; }, 5000));
        // The bar shows the Out point exactly, while the deck may settle up to 100 ms before it,
        // but never after.
        QVERIFY(waitUntil([&] {
            const qint64 at = rig.player().onAirPositionMs();
            return at >= 1400 && at <= 1500;
        }, 5000));
        QVERIFY(rig.messages.isEmpty());
    }

    // The operator's mouse on the ON AIR seek bar while the clip plays: a drag of the handle and a
    // click on the groove both move the playing deck there, and it keeps playing.
    void seekBarSeeksWhilePlaying()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_red10s, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(item));
        auto* bar = rig.programPanel.findChild<RangeMarkerSlider*>(QStringLiteral("programSeekBar"));
        QVERIFY(bar);
        // The bar gets its range from the loaded clip. Until then handleAt would work with the
        // wrong maximum and give useless points.
        QVERIFY(waitUntil([&] { return bar->maximum() > 9000 && rig.player().onAirPositionMs() > 300; }, 10000));
        QVERIFY(QTest::qWaitForWindowExposed(&rig.programPanel));
        // The clip plays on while the test polls, so the window is wider after the target: for
        // 7000 it runs from 6800 to 8500, for 3000 from 2800 to 4500. The two do not overlap, so
        // the click cannot pass on the result of the drag.
        const auto playsNear = [&](qint64 target) {
            return waitUntil([&] {
                const qint64 at = rig.player().onAirPositionMs();
                return rig.player().isOnAirSourceRunning() && at >= target - 200 && at <= target + 1500;
            }, 5000);
        };

        // Aimed where the handle was a little while ago: it has moved on since.
        QVERIFY(waitUntil([&] { return rig.programPanel.seekBarPosition() > 1500; }, 5000));
        const QPoint from = handleAt(bar, rig.programPanel.seekBarPosition() - 1500);
        const QPoint to = handleAt(bar, 7000);
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // Five moves, each a fifth of the way, with the last one exactly on the target. The 20 ms
        // pauses let the bar handle them as a drag and not as one jump.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(bar, from + (to - from) * step / 5, 20);
        // Has to be checked before the release, which ends the drag.
        QVERIFY(rig.programPanel.isSeekBarDragging());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to, 20);
        QVERIFY2(playsNear(7000), qPrintable(QString::number(rig.player().onAirPositionMs())));

        // Well away from the handle, which is near 7 s now.
        const QPoint groove = handleAt(bar, 3000);
        QTest::mouseClick(bar, Qt::LeftButton, {}, groove, 20);
        QVERIFY2(playsNear(3000), qPrintable(QString::number(rig.player().onAirPositionMs())));
        QVERIFY(!rig.programPanel.isSeekBarDragging());
        // One request for the drag and one for the click are the least. A drag may send more on
        // its way, so the count is not exact.
        QVERIFY(waitUntil([&] {
            return log.lines(QStringLiteral("OP request")).filter(QStringLiteral("action=ProgramSeek")).size() >= 2;
        }, 3000));
        QVERIFY(rig.messages.isEmpty());
    }

    void rateAtOrBelowZeroIsRefusedSilently()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_red3s, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(item));
        // Both values have the right type and pass the dispatcher, so the status is Invoked. The
        // refusal shows only in what does not happen: no message, and the clip keeps running.
        for (double rate : {0.0, -1.0})
            QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramPlaybackRate, rate).status,
                     ControllerOperations::Invoked);
        // An int is refused by its type although 2 would be a usable rate, and the 2.0 below is
        // accepted.
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramPlaybackRate, 2).status,
                 ControllerOperations::InvalidArguments);
        QVERIFY(rig.messages.isEmpty());
        QVERIFY(rig.player().isOnAirSourceRunning());
        QCOMPARE(rig.operations.invokeWith(ControllerOperations::ProgramPlaybackRate, 2.0).status,
                 ControllerOperations::Invoked);
        QVERIFY(rig.messages.isEmpty());
    }

    void playAfterPauseAtTheEndStartsAtIn()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        PlaylistItemDraft draft = clipDraft(m_red, PlaylistEndMode::Pause);
        // An In point away from zero tells a start at In from a start at the beginning of the
        // file.
        draft.settings.inPointMs = 300;
        const quint64 item = rig.add(draft);
        QVERIFY(rig.takeOnAir(item));
        QVERIFY(waitUntil([&] { return !log.lines("AUTO PROGRAM completion item=").isEmpty(); }, 20000));
        QVERIFY(!rig.player().isOnAirSourceRunning());
        // Shows that the deck rests late in the clip, so a position below 700 afterwards can only
        // come from a jump back.
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > 800; }, 5000));
        QCOMPARE(rig.request(ControllerOperations::ProgramTogglePlayback), ControllerOperations::Invoked);
        QVERIFY(rig.player().isOnAirSourceRunning());
        // The lower limit excludes a restart at zero, the upper one excludes playing on from the
        // resting position.
        QVERIFY(waitUntil([&] {
            const qint64 at = rig.player().onAirPositionMs();
            return at >= 300 && at < 700;
        }, 5000));
    }

    // A second toggle while the fade runs turns it round from the level reached: it falls from
    // there, never above it, over a full second.
    void ftbTogglesReverseFromTheLevelReached()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const auto level = [&] { return rig.controller->ftbLevel(); };
        double reached = 0.0;
        QElapsedTimer falling;
        // A starved main thread may step over the whole rise: back to no fade, and again.
        for (int attempt = 0; attempt < 10 && reached == 0.0; ++attempt) {
            QCOMPARE(rig.request(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
            QVERIFY(waitUntil([&] { return level() > 0.1; }, 5000));
            const double now = level();
            if (now < 1.0) {
                reached = now;
                // Started just before the second toggle, so the measured time covers the whole
                // fall.
                falling.start();
            }
            QCOMPARE(rig.request(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
            if (reached == 0.0)
                QVERIFY(waitUntil([&] { return level() == 0.0; }, 5000));
        }
        // Still 0 when all ten rounds missed the rise, which fails here instead of passing with
        // nothing tested.
        QVERIFY2(reached > 0.1 && reached < 1.0, qPrintable(QString::number(reached)));
        QVERIFY(rig.ftbChanges.size() >= 2 && rig.ftbChanges.size() % 2 == 0);
        // Every round adds one true and one false, so even places are true whatever the number of
        // rounds.
        for (int i = 0; i < rig.ftbChanges.size(); ++i)
            QCOMPARE(rig.ftbChanges[i], i % 2 == 0);

        double highest = 0.0;
        bool between = false;
        qint64 longestGapMs = 0;
        qint64 lastPollMs = 0;
        QVERIFY(waitUntil([&] {
            const double now = level();
            // Keeps the highest level seen, which catches a fade that jumps up to full before it
            // falls.
            highest = std::max(highest, now);
            between = between || (now > 0.0 && now < reached);
            // The first gap counts from the second toggle. A long one means that the polls may
            // have missed the fall altogether.
            longestGapMs = std::max(longestGapMs, falling.elapsed() - lastPollMs);
            lastPollMs = falling.elapsed();
            return now == 0.0;
        }, 5000));
        QVERIFY2(highest <= reached, qPrintable(QString::number(highest)));
        // The fall takes a full second even from a partial level, with 50 ms allowed for timing.
        QVERIFY2(falling.elapsed() >= 950, qPrintable(QString::number(falling.elapsed())));
        // Seen on the way down unless the main thread slept through most of the second.
        if (longestGapMs < 400)
            QVERIFY(between);
        QVERIFY(!rig.controller->isFtbActive());
        QWidget* button = rig.programPanel.findChild<QWidget*>(QStringLiteral("ftbButton"));
        QVERIFY(button);
        // The button must follow the controller back to inactive and not stay lit after the fade.
        QVERIFY(!button->property("active").toBool());
    }

    // Back from black the fade starts at black: the PROGRAM master gain never jumps to full and back
    // inside the toggle, and it only rises from there.
    void ftbBackFromBlackStartsAtBlack()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        // The lookup by name returns a reference of its own, which is given back at the end of
        // this test.
        GstElement* master = gst_bin_get_by_name(GST_BIN(rig.player().programAudioOutput().pipeline()),
                                                 "program-audio-volume");
        QVERIFY(master);
        QList<double> gains;
        // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can
        // cast, so it captures nothing and gets the list as user data. GObject calls it for each
        // change of the volume, which records steps too short for polling.
        const gulong handler = g_signal_connect(master, "notify::volume", G_CALLBACK(+[](GObject* element, GParamSpec*,
                                                                                         QList<double>* into) {
                                                    double volume = 0;
                                                    g_object_get(element, "volume", &volume, nullptr);
                                                    into->append(volume);
                                                }),
                                                &gains);
        // The full gain is read and not assumed to be 1, and the later limits are measured against
        // it.
        double full = 0;
        g_object_get(master, "volume", &full, nullptr);
        QVERIFY(full > 0.5);
        QCOMPARE(rig.request(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
        // Black is reached when both the level and the gain have arrived. The test for an empty
        // list has to come before last(), which needs an element.
        QVERIFY(waitUntil([&] { return rig.controller->ftbLevel() == 1.0 && !gains.isEmpty() && gains.last() == 0.0; },
                          5000));
        // Forgets the way down, so the list starts with the first change made by the second
        // toggle.
        gains.clear();
        QCOMPARE(rig.request(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
        // No events are processed between the request and this check, so the list holds just what
        // the toggle itself set. An empty list passes too, as the gain did not move then. The
        // message prints -1 in that case.
        QVERIFY2(std::all_of(gains.begin(), gains.end(), [&](double g) { return g < 0.05 * full; }),
                 qPrintable(QString::number(gains.isEmpty() ? -1 : *std::max_element(gains.begin(), gains.end()))));
        QVERIFY(waitUntil([&] { return rig.controller->ftbLevel() == 0.0; }, 5000));
        // Sorted means that no step went down. Equal neighbours are allowed.
        QVERIFY(std::is_sorted(gains.begin(), gains.end()));
        // The way back ends exactly on the gain read at the start, with no rounding left over.
        QCOMPARE(gains.last(), full);
        // The handler holds the address of the local list and must be gone before the list is.
        g_signal_handler_disconnect(master, handler);
        gst_object_unref(master);
    }

    void atBlackOnlyTheBackgroundShowsAndProgramIsSilent()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        // Repeat keeps the 3 s clip playing, so silence and black cannot come from the clip having
        // ended.
        const quint64 item = rig.add(clipDraft(m_red3s, PlaylistEndMode::Repeat));
        QVERIFY(rig.takeOnAir(item));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        // Sound has to be heard first, or the silence checked later would prove nothing.
        QVERIFY(waitUntil([&] { return rig.recentPeak() > 0.1; }, 10000));
        // Capturing begins just before the toggle, so the count of state lines covers this one
        // press.
        LogCapture log;
        QCOMPARE(rig.request(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.controller->ftbLevel() == 1.0; }, 5000));
        // One press, one state line, however often the button blinked meanwhile.
        QCOMPARE(log.lines(QStringLiteral("STATE FTB")), QStringList{QStringLiteral("STATE FTB active= true")});
        QVERIFY2(rig.programShows(kBlack, &seen, 5000), qPrintable(describe(seen)));
        // The fade covers the item without stopping it: it runs on beneath the black.
        QVERIFY(rig.player().isOnAirSourceRunning());
        // A negative peak does not count as silence, so the lower limit asks for a real reading
        // below 1e-4.
        QVERIFY(waitUntil([&] { return rig.recentPeak() >= 0 && rig.recentPeak() < 1e-4; }, 5000));
        QWidget* button = rig.programPanel.findChild<QWidget*>(QStringLiteral("ftbButton"));
        QVERIFY(button && button->property("active").toBool());

        // OFF AIR at black: the fade snaps back first, then the item leaves.
        rig.signalOrder.clear();
        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QCOMPARE(rig.signalOrder, (QStringList{"ftb:false", "onAir:false"}));
        // Checked without waiting, because OFF AIR drops the fade at once and does not run it back
        // over a second.
        QCOMPARE(rig.controller->ftbLevel(), 0.0);
        QVERIFY(!button->property("active").toBool());
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirTransportTest)

#include "tst_onairtransport.moc"
