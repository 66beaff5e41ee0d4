// The DSK through the real player over a playing deck: cue, queued ON and show with the fade-in,
// the quick double press, the edited cued item, OFF with and without fade-out, a failed cue beside
// a displayed item, a failure whose layer does not come off, the ON AIR controls leaving it alone,
// and its End Modes.

#include "playoutrig.h"
#include "playout/dskplayback.h"
#include "support/generatedmedia.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QFile>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Each test builds its own rig, puts a red clip ON AIR and drives one DSK item through the rig's
// requests. It then checks three sides of the result: the item id in the model, the layer state in
// the player and the colour on the program. With red underneath, green or blue can only come from
// the DSK layer, and red after an OFF shows that the layer is gone. Tests of automatic ends count
// log lines, and tests of failures compare the posted messages. Extra polls before a final check
// give an unwanted repeat the chance to show itself.
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);

PlaylistItemDraft dskStill(const QString& path, qint64 displayMs, PlaylistEndMode end)
{
    return stillDraft(path, displayMs, end);
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase first, so the helpers stay above that
// section. The media paths are set once there and shared by all the tests, while nothing of a rig
// carries over from one test to the next.
class OnAirDskTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_green, m_blue, m_broken;

    bool shows(PlayoutRig& rig, QRgb expected)
    {
        QRgb seen = 0;
        const bool ok = rig.programShows(expected, &seen);
        // QVERIFY on a bool prints only the expression, so the colour really seen is logged here.
        if (!ok)
            qWarning().noquote() << "seen" << describe(seen);
        return ok;
    }
    // Red ON AIR under everything; it holds its last frame at its end.
    bool redOnAir(PlayoutRig& rig)
    {
        // The && keeps the item from being added to a rig that is not ready. The clip lasts 3
        // seconds and several tests run longer, so its Pause end is what keeps red under the DSK.
        return rig.ready() && rig.takeOnAir(rig.add(clipDraft(m_red, PlaylistEndMode::Pause)));
    }
    // Needs the DSK to be off, because the request is a toggle. Invoked only says that the press
    // was taken: the item may still be cueing, so the wait runs until both the model and the layer
    // report it ON. It does not wait for a fade-in to finish.
    bool dskOn(PlayoutRig& rig, quint64 item)
    {
        return rig.select(item) == ControllerOperations::Invoked
               && rig.request(ControllerOperations::ToggleDsk) == ControllerOperations::Invoked
               && waitUntil([&] { return rig.model.dskItemId() == item && rig.player().dsk().state() == DskLayerState::OnAir; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        clip.durationMs = 3000;
        m_red = m_media.make("red.mp4", clip);
        QImage green(160, 90, QImage::Format_ARGB32);
        green.fill(QColor(0, 255, 0));
        m_green = m_media.path("green.png");
        QVERIFY(writeImage(m_green, green));
        QImage blue(160, 90, QImage::Format_ARGB32);
        blue.fill(QColor(0, 0, 255));
        m_blue = m_media.path("blue.png");
        QVERIFY(writeImage(m_blue, blue));
        // The file exists and is named like a picture, but its bytes are no image, so the failure
        // comes from reading it and not from a missing file.
        m_broken = m_media.path("broken.png");
        QFile broken(m_broken);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture at all");
        broken.close();
        QVERIFY(!m_red.isEmpty());
    }

    void showsOverTheDeckWithItsFadeInAndOnAirLeavesItAlone()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 60000, PlaylistEndMode::Stop));
        // The fade has to outlast the return from dskOn, or the check for a level below 1.0 would
        // come too late to see it.
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) {
            s.fadeIn.enabled = true;
            s.fadeIn.durationMs = 600;
        }));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(rig.controller->dskLevelForTesting() < 1.0);
        // Below full level the green is still mixed with the red beneath, so the colour is checked
        // only after the fade-in.
        QVERIFY(waitUntil([&] { return rig.controller->dskLevelForTesting() >= 1.0; }));
        QVERIFY(shows(rig, kGreen));

        // TAKE, OFF AIR and FTB work on the decks only.
        const quint64 next = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(next));
        rig.controller->toggleFtb();
        QVERIFY(waitUntil([&] { return rig.controller->ftbLevel() >= 1.0; }));
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        // The decks are faded to black and off air by now, so the green also shows that the DSK
        // lies above FTB.
        QVERIFY(shows(rig, kGreen));
    }

    void twoQuickPressesCancelTheQueuedOn()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        // The DSK item is the same red clip as the deck's, so the picture could not tell them
        // apart; this test relies on the model and the layer state.
        const quint64 dsk = rig.add(clipDraft(m_red, PlaylistEndMode::Stop));
        QCOMPARE(rig.select(dsk), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        // No wait stands between the presses, so this one meets an ON that is still queued and has
        // to cancel it instead of queueing another.
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.player().dsk().standbyState() == DskLayerState::Idle; }));
        // A queued ON that had survived the second press would be carried out by one of these
        // polls.
        for (int i = 0; i < 5; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.model.dskItemId(), quint64(0));
        QVERIFY(rig.player().dsk().state() != DskLayerState::OnAir);
    }

    void anItemEditedWhileQueuedIsCuedAgain()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(clipDraft(m_red, PlaylistEndMode::Stop));
        QCOMPARE(rig.select(dsk), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        // The edit comes after the ON was queued, so a cue already begun has the old In point.
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) { s.inPointMs = 1000; }));
        QVERIFY(waitUntil([&] { return rig.model.dskItemId() == dsk && rig.player().dsk().state() == DskLayerState::OnAir; }));
        // Playing from the new In point of 1000 ms gives a position of about 1000 or more, with
        // 100 ms allowed below it. A cue with the old In point would start near 0.
        QVERIFY2(rig.player().dsk().positionMs() >= 900, qPrintable(QString::number(rig.player().dsk().positionMs())));
    }

    void offFadesFromTheCurrentLevelAndIgnoresAPressMeanwhile()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 60000, PlaylistEndMode::Stop));
        // The slow fade-in leaves time to press OFF halfway: at an even rise, 0.4 is reached after
        // about 4 s and 0.6 only after 6 s.
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) {
            s.fadeIn.enabled = true;
            s.fadeIn.durationMs = 10000;
            s.fadeOut.enabled = true;
            s.fadeOut.durationMs = 2000;
        }));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(waitUntil([&] { return rig.controller->dskLevelForTesting() >= 0.4; }));
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        QElapsedTimer fading;
        fading.start();
        const double start = rig.controller->dskLevelForTesting();
        QVERIFY2(start >= 0.4 && start < 0.6, qPrintable(QString::number(start)));
        // A drop of 0.05, say from 0.42 to below 0.37, proves that the fade-out is running before
        // the next press is made.
        QVERIFY(waitUntil([&] { return rig.controller->dskLevelForTesting() < start - 0.05; }));
        // This press must neither turn the DSK back on nor cut the fade short; the item stays in
        // the model until the fade is over.
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        QCOMPARE(rig.model.dskItemId(), dsk);
        QVERIFY(waitUntil([&] { return rig.model.dskItemId() == 0; }));
        // The fade-out takes its full 2000 ms from whatever level it starts at. At the rate of a
        // fade from 1.0, a start at 0.4 would be over in 800 ms and one at 0.6 in 1200 ms, both
        // below this limit.
        QVERIFY2(fading.elapsed() >= 1500, qPrintable(QString::number(fading.elapsed())));
        QVERIFY(rig.player().dsk().state() != DskLayerState::OnAir);
        QVERIFY(shows(rig, kRed));
    }

    void offAtOnceWithoutFadeOut()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 60000, PlaylistEndMode::Stop));
        QVERIFY(dskOn(rig, dsk));
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        // There is no wait before these checks on purpose: without a fade-out the item has to be
        // off by the time the request returns.
        QCOMPARE(rig.model.dskItemId(), quint64(0));
        QVERIFY(rig.player().dsk().state() != DskLayerState::OnAir);
        QVERIFY(shows(rig, kRed));
    }

    void aFailedCueLeavesTheDisplayedItemOn()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 1500, PlaylistEndMode::Next));
        // The id is not needed, since NEXT finds this item by its place after the green one.
        rig.add(dskStill(m_broken, 1500, PlaylistEndMode::Stop));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY2(waitUntil([&] { return !rig.messages.isEmpty(); }), qPrintable(rig.messageList()));
        // The polls go on after the failure to show that it neither takes the green item off later
        // nor posts a second message.
        for (int i = 0; i < 30; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        QVERIFY(shows(rig, kGreen));
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.messages.first().source, QStringLiteral("PROGRAM"));
    }

    void aFailureWhoseLayerStaysOnKeepsTheDskOnUntilOffWorks()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 60000, PlaylistEndMode::Stop));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(shows(rig, kGreen));
        auto* button = rig.programPanel.findChild<QPushButton*>(QStringLiteral("dskOnButton"));
        QVERIFY(button);
        DskPlayback* layers = &rig.player().dsk();
        // The two flags work together: the refused pause causes the failure, and the refused
        // turn-off keeps the layer up when the controller reacts to it.
        layers->setRefusalsForTesting(DskPlayback::RefusePause | DskPlayback::RefuseTurnOff);

        // The refused pause fails the DSK, and the layer cannot be taken off.
        QCOMPARE(rig.request(ControllerOperations::DskPause), ControllerOperations::Invoked);
        for (int i = 0; i < 10; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        // The button has to stay checked and enabled, because it is the operator's way to try OFF
        // again while the layer is still seen.
        QVERIFY(button->isChecked());
        QVERIFY(button->isEnabled());
        QVERIFY(shows(rig, kGreen));
        // PLAY and PAUSE leave it alone; OFF is tried and refused again, with its own error.
        QCOMPARE(rig.request(ControllerOperations::DskPlay), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::DskPause), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        rig.controller->pollForTesting();
        QCOMPARE(rig.model.dskItemId(), dsk);
        QVERIFY(button->isChecked());
        const QString pauseFailed = QStringLiteral("PROGRAM: Could not pause the DSK media. | ");
        const QString offFailed = QStringLiteral("PROGRAM: Could not turn DSK off. | ");
        QVERIFY2(waitUntil([&] { return rig.messages.size() >= 2; }), qPrintable(rig.messageList()));
        // Comparing the whole list also proves that the polls and the PLAY and PAUSE presses in
        // between posted nothing.
        QCOMPARE(rig.messageList(), pauseFailed + '\n' + offFailed);

        // Once the layer can come off, DSK OFF turns it off.
        layers->setRefusalsForTesting(0);
        QCOMPARE(rig.request(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        QCOMPARE(rig.model.dskItemId(), quint64(0));
        QVERIFY(rig.player().dsk().state() != DskLayerState::OnAir);
        QVERIFY(!button->isChecked());
        QVERIFY(shows(rig, kRed));
        // Still two messages and an empty queue: the OFF that worked reported no error.
        QCOMPARE(rig.messages.size(), 2);
        QVERIFY(rig.userInfo.queuedMessages().isEmpty());
    }

    void stillWithStopReturnsToInAndPlayRestartsIt()
    {
        KELMAR_REQUIRE_XVFB();
        // Declared before the rig, so it is destroyed after it and captures the log for the rig's
        // whole life.
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 1000, PlaylistEndMode::Stop));
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) {
            s.fadeIn.enabled = true;
            s.fadeIn.durationMs = 300;
        }));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(waitUntil([&] { return log.lines("AUTO DSK completion item=").size() == 1; }));
        QCOMPARE(log.lines("AUTO DSK completion item=").first(),
                 QStringLiteral("AUTO DSK completion item=%1 endMode=0").arg(dsk));
        // Stop ends the playing but does not take the item off: it stays ON, which is why PLAY can
        // restart it.
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        QCOMPARE(rig.request(ControllerOperations::DskPlay), ControllerOperations::Invoked);
        QVERIFY(rig.controller->dskLevelForTesting() < 1.0); // its fade-in again
        // A second completion shows that PLAY ran the still's 1000 ms again instead of leaving it
        // at its end.
        QVERIFY(waitUntil([&] { return log.lines("AUTO DSK completion item=").size() == 2; }));
    }

    void repeatTwiceThenStopIsLoggedAtBothEnds()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 700, PlaylistEndMode::Repeat));
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) {
            // The count is of plays in all, not of extra ones: the first end is logged with the
            // Repeat mode (2), the second with the repeat's own end mode, Stop (0).
            s.repeatCount = 2;
            s.repeatEndMode = PlaylistRepeatEndMode::Stop;
        }));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(waitUntil([&] { return log.lines("AUTO DSK completion item=").size() == 2; }));
        const QStringList lines = log.lines("AUTO DSK completion item=");
        QCOMPARE(lines.at(0), QStringLiteral("AUTO DSK completion item=%1 endMode=2").arg(dsk));
        QCOMPARE(lines.at(1), QStringLiteral("AUTO DSK completion item=%1 endMode=0").arg(dsk));
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        // A third play would end after another 700 ms and add a line; these polls watch for
        // further completions after the last one.
        for (int i = 0; i < 20; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(log.lines("AUTO DSK completion item=").size(), 2);
    }

    void nextPastAPowerPointItemTakesOverWithACrossfade()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        const quint64 dsk = rig.add(dskStill(m_green, 1500, PlaylistEndMode::Next));
        QVERIFY(rig.change(dsk, [](PlaylistItemSettings& s) {
            s.endCrossfade.enabled = true;
            s.endCrossfade.durationMs = 400;
        }));
        PlaylistItemDraft show;
        show.filePath = m_media.path("deck.pptx");
        show.sourceType = PlaylistSourceType::PowerPoint;
        show.playlistNumber = 1;
        // The show stands between the green and the blue still, so reaching blue means that it was
        // passed over.
        rig.add(show);
        const quint64 blue = rig.add(dskStill(m_blue, 60000, PlaylistEndMode::Stop));
        QVERIFY(dskOn(rig, dsk));
        QVERIFY(waitUntil([&] { return rig.model.dskItemId() == blue; }));
        // The list must hold exactly this one line, so an earlier transition to another target
        // would fail the test too.
        QCOMPARE(log.lines("AUTO DSK transition target="),
                 QStringList{QStringLiteral("AUTO DSK transition target=%1 crossfade=true").arg(blue)});
        QVERIFY(shows(rig, kBlue));
    }

    void gotoWithoutTargetPausesAtTheEndWithOneWarning()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(redOnAir(rig));
        // No target is set on the item, so its end has nowhere to go.
        const quint64 dsk = rig.add(dskStill(m_green, 800, PlaylistEndMode::Goto));
        QVERIFY(dskOn(rig, dsk));
        const QString text = QStringLiteral("No eligible DSK GOTO destination is selected or available.");
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", text); }), qPrintable(rig.messageList()));
        // The item now rests at its end, where each poll could find the missing target again; the
        // warning must still be posted only once.
        for (int i = 0; i < 20; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.model.dskItemId(), dsk);
        QCOMPARE(rig.player().dsk().state(), DskLayerState::OnAir);
        QVERIFY(shows(rig, kGreen));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirDskTest)

#include "tst_onairdsk.moc"
