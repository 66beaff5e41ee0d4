// A show through the real decks, requested through the dispatcher, and the standby and TAKE rules.

#include "playoutrig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// The same colours as the hex values given to the clips, so a grabbed program picture can be
// compared with the clip that should be showing.
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);
constexpr QRgb kYellow = qRgb(255, 255, 0);

// The number that follows "key= " in a log line; -1 without one.
qint64 logValue(const QString& line, const QString& key)
{
    // The key goes into the pattern unescaped, so it must hold no regular expression characters.
    // The first match in the line wins: "target= 4 mode= 3" gives 3 for "mode". A logged -1 cannot
    // be told from a missing key.
    const QRegularExpressionMatch match = QRegularExpression(key + QStringLiteral("= (-?\\d+)")).match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class OnAirShowTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // The clips have the default length except the yellow one, which lasts 2 s.
    QString m_red, m_green, m_white, m_yellow2s, m_magenta, m_blueStill;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        m_red = m_media.make("a-red.mp4", clip);
        clip.rgb = 0x00ff00;
        m_green = m_media.make("b-green.mp4", clip);
        clip.rgb = 0xffffff;
        m_white = m_media.make("c-white.mp4", clip);
        clip.rgb = 0xff00ff;
        m_magenta = m_media.make("f-magenta.mp4", clip);
        clip.rgb = 0xffff00;
        // The yellow clip is made last because the length stays in the reused GeneratedClip and
        // would apply to any clip made after it.
        clip.durationMs = 2000;
        m_yellow2s = m_media.make("e-yellow.mp4", clip);
        m_blueStill = m_media.path("d-blue.png");
        QVERIFY(writeStill(m_blueStill, 320, 180, 0x0000ff));
        QVERIFY(!m_red.isEmpty() && !m_green.isEmpty() && !m_white.isEmpty() && !m_magenta.isEmpty()
                && !m_yellow2s.isEmpty());
    }

    void scriptedShowRunsEveryEndMode()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        PlaylistItemDraft a = clipDraft(m_red, PlaylistEndMode::Next);
        // A asks for a 500 ms crossfade into B. B asks for 2000 ms, longer than its own clip,
        // which forces the repeat to shorten it.
        a.settings.endCrossfade = {true, 500};
        PlaylistItemDraft b = clipDraft(m_green, PlaylistEndMode::Repeat);
        b.settings.endCrossfade = {true, 2000};
        b.settings.repeatCount = 2;
        const quint64 idA = rig.add(a);
        const quint64 idB = rig.add(b);
        // C stands between B and D only to be skipped: B leaves by GOTO, so C must never go ON
        // AIR.
        const quint64 idC = rig.add(clipDraft(m_white, PlaylistEndMode::Next));
        const quint64 idD = rig.add(stillDraft(m_blueStill, 1000, PlaylistEndMode::Next));
        const quint64 idE = rig.add(clipDraft(m_yellow2s, PlaylistEndMode::Pause));
        const quint64 idF = rig.add(clipDraft(m_magenta, PlaylistEndMode::Stop));
        QVERIFY(idA && idB && idC && idD && idE && idF);
        // The GOTO target is an item ID, and D had none yet when B was drafted. The end mode stays
        // Repeat, and the repeat end mode decides what follows the last pass.
        QVERIFY(rig.change(idB, [&](PlaylistItemSettings& s) {
            s.repeatEndMode = PlaylistRepeatEndMode::Goto;
            s.gotoTargetItemId = idD;
        }));

        // The program picture at each ON AIR change, a moment after it.
        const QString shots = screenshotFolder(QStringLiteral("onairshow"));
        QVERIFY(QDir().mkpath(shots));
        // Pictures of an earlier run would be counted by the check for the sixth one at the end of
        // this test.
        for (const QString& old : QDir(shots).entryList({"change-*.png"}))
            QFile::remove(QDir(shots).filePath(old));
        QList<quint64> onAirItems;
        // The controller is also the context object, so the connection ends with it. The lambda
        // writes into the local list by reference.
        QObject::connect(rig.controller.get(), &ProgramPlayoutControl::onAirChanged, rig.controller.get(),
                         [&](bool on) {
                             const quint64 item = rig.model.onAirItemId();
                             onAirItems.append(on ? item : 0);
                             const int n = onAirItems.size();
                             // The number and item are captured by value, since the model may
                             // already show another item when the timer fires after 300 ms.
                             QTimer::singleShot(300, rig.controller.get(), [&rig, shots, n, item] {
                                 QWidget& window = rig.programWindow;
                                 window.screen()->grabWindow(window.winId()).save(
                                     QDir(shots).filePath(QStringLiteral("change-%1-item-%2.png").arg(n).arg(item)));
                             });
                         });

        QCOMPARE(rig.select(idA), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(idA));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // The standby was ready, so the TAKE takes effect within the request and needs no wait.
        QCOMPARE(rig.model.onAirItemId(), idA);
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));

        // A -> B -> (B again) -> D -> E, which rests on its last frame.
        QVERIFY2(waitUntil([&] {
            return rig.model.onAirItemId() == idE && !log.lines("AUTO PROGRAM completion item= " + QString::number(idE)).isEmpty();
        }, 60000), qPrintable(log.lines("AUTO PROGRAM").join('\n')));
        // B appears once although it plays twice, so a repeat does not count as an ON AIR change.
        // C is absent because the GOTO jumps over it.
        QCOMPARE(onAirItems, (QList<quint64>{idA, idB, idD, idE}));
        QVERIFY2(rig.programShows(kYellow, &seen), qPrintable(describe(seen)));
        const qint64 duration = rig.player().onAirDurationMs();
        // Rules out a missing or far too short length, with which the check of the rest position
        // below would mean little.
        QVERIFY(duration > 1500);
        QVERIFY(waitUntil([&] { return !rig.player().isOnAirSourceRunning(); }, 5000));
        const qint64 rest = rig.player().onAirPositionMs();
        // The deck rests within the last 100 ms and never beyond the reported length.
        QVERIFY2(rest >= duration - 100 && rest <= duration, qPrintable(QStringLiteral("%1 of %2").arg(rest).arg(duration)));

        const QStringList repeats = log.lines("AUTO PROGRAM repeat item=");
        // A repeat count of 2 means two passes in all, hence a single repeat.
        QCOMPARE(repeats.size(), 1);
        QCOMPARE(logValue(repeats.first(), "item"), qint64(idB));
        // Half of the 1 s clip, not its 2000 ms end crossfade.
        const qint64 lead = logValue(repeats.first(), "crossfadeMs");
        // The limits allow for a clip that is not exactly 1 s long: half of 960 ms is 480, half of
        // 1080 ms is 540.
        QVERIFY2(lead >= 480 && lead <= 540, qPrintable(repeats.first()));
        QStringList targets;
        for (const QString& line : log.lines("AUTO PROGRAM transition target="))
            targets << QString::number(logValue(line, "target")) + "/" + QString::number(logValue(line, "mode"));
        // Each entry pairs the target with the end mode that led to it: 3 for the Next of A and D,
        // 4 for the Goto of B.
        QCOMPARE(targets, (QStringList{QString::number(idB) + "/3", QString::number(idD) + "/4",
                                       QString::number(idE) + "/3"}));
        QStringList completions;
        for (const QString& line : log.lines("AUTO PROGRAM completion item="))
            completions << QString::number(logValue(line, "item")) + "/" + QString::number(logValue(line, "endMode"));
        // B completes once, with its Goto, so the end of its first pass is logged as a repeat and
        // not as a completion. E closes the list with its Pause mode.
        QCOMPARE(completions, (QStringList{QString::number(idA) + "/3", QString::number(idB) + "/4",
                                           QString::number(idD) + "/3", QString::number(idE) + "/1"}));

        // The operator takes F with the manual crossfade; it ends in STOP.
        rig.setManualCrossfade(true, 0.5);
        QCOMPARE(rig.select(idF), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(idF));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // E is at rest but still ON AIR, so there is a picture to fade from.
        QVERIFY(rig.player().isCrossfading());
        QCOMPARE(rig.controller->crossfadeDurationMsForTesting(), 500);
        // The four automatic changes, F going ON AIR and its STOP make six. The last reports false
        // and adds 0 to the item list.
        QVERIFY(waitUntil([&] { return rig.onAirChanges.size() == 6; }, 30000));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true, true, true, true, false}));
        QCOMPARE(onAirItems, (QList<quint64>{idA, idB, idD, idE, idF, 0}));
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        QVERIFY(!log.lines("AUTO PROGRAM completion item= " + QString::number(idF) + " endMode= 0").isEmpty());
        // Nothing is left of the show on the decks; the standby follows the selection again.
        QVERIFY(rig.cueReady(idF));
        // The sixth picture is taken 300 ms after the STOP. Waiting for its file keeps the rig and
        // its window alive until the timer has fired.
        QVERIFY(waitUntil([&] { return QDir(shots).entryList({"change-6-*.png"}).size() == 1; }, 5000));
    }

    void standbyFollowsTheSelection()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 first = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 second = rig.add(clipDraft(m_green, PlaylistEndMode::Pause));
        QSignalSpy interventions(rig.controller.get(), &ProgramPlayoutController::macroIntervention);
        // Drops the states recorded so far, so the list below holds just the path of this one
        // selection.
        rig.cueStates.clear();
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(first));
        // Every state is reported once and in this order, with no step skipped or repeated.
        QCOMPARE(rig.cueStates, (QList<QPair<quint64, PlaylistCueState>>{{first, PlaylistCueState::Requested},
                                                                          {first, PlaylistCueState::Loading},
                                                                          {first, PlaylistCueState::Ready}}));
        QCOMPARE(interventions.size(), 1);
        QCOMPARE(interventions.first().first().toString(), QStringLiteral("Playlist selection changed the standby item."));

        // A TAKE while the next selection is still preparing goes ON AIR once it is ready.
        QCOMPARE(rig.select(second), ControllerOperations::Invoked);
        // The comparison relies on the order of the enum, where the states before Ready are the
        // unfinished ones. It makes sure the TAKE below really comes too early.
        QVERIFY(rig.model.cueItemId() == second && rig.model.cueState() < PlaylistCueState::Ready);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // Invoked means that the TAKE was accepted, not that it has happened: nothing is ON AIR
        // yet.
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == second; }, 20000));
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
        // The item that went ON AIR leaves the standby, and nothing takes its place by itself.
        QCOMPARE(rig.model.cueItemId(), quint64(0));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kGreen, &seen), qPrintable(describe(seen)));

        // The ON AIR item selected again: without retake nothing is cued.
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        // The first item is cued before the selection returns to the second, so the wait below
        // sees a standby being cleared and not one that was empty anyway.
        QVERIFY(rig.cueReady(first));
        QCOMPARE(rig.select(second), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.model.cueItemId() == 0; }, 5000));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // The TAKE is accepted but changes nothing: the list still holds its single entry.
        QCOMPARE(rig.onAirChanges, QList<bool>{true});

        // With retake it is prepared on the other deck and crossfades into itself.
        rig.controller->setAllowSameItemRetake(true);
        // The second item is still selected, so allowing the retake is enough to cue it without
        // another selection.
        QVERIFY(rig.cueReady(second));
        rig.setManualCrossfade(true, 60.0);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        // A retake counts as an ON AIR change of its own, although the item stays the same.
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true}));
        QVERIFY(rig.player().isCrossfading());
        QCOMPARE(rig.controller->crossfadeDurationMsForTesting(), 60000);

        // OFF AIR need not wait for the crossfade: it ends the show in the middle of the 60 s one.
        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true, false}));

        // A selection during a crossfade is only requested; it loads once the crossfade ends.
        QVERIFY(rig.cueReady(second));
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(first));
        // Replaces the 60 s set earlier, so that the crossfade can end within the wait below.
        rig.setManualCrossfade(true, 0.5);
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY(rig.player().isCrossfading());
        QCOMPARE(rig.select(second), ControllerOperations::Invoked);
        QCOMPARE(rig.model.cueItemId(), second);
        bool requestedOnly = true;
        QVERIFY(waitUntil([&] {
            // States count only while the crossfade runs. Once it has ended, loading may begin at
            // any moment and is no violation.
            if (rig.player().isCrossfading() && rig.model.cueState() != PlaylistCueState::Requested)
                requestedOnly = false;
            return !rig.player().isCrossfading();
        }, 5000));
        QVERIFY(requestedOnly);
        QVERIFY(rig.cueReady(second));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true, false, true, true}));
    }

    // Values outside the range are moved to the nearest limit here, 50 to 100 and 90000 to 60000,
    // while a macro TAKE with such a duration is refused. A value inside passes unchanged.
    void shortestAndLongestCrossfadeAreClamped()
    {
        QCOMPARE(clampFadeMs(50), qint64(100));
        QCOMPARE(clampFadeMs(90000), qint64(60000));
        QCOMPARE(clampFadeMs(1500), qint64(1500));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirShowTest)

#include "tst_onairshow.moc"
