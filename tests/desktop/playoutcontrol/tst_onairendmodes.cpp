// End Modes of the ON AIR item through the real decks: NEXT around the end of the playlist, no
// target, GOTO to an offline item, a REPEAT held by a pause, and the fade-out at the Out point.

#include "playoutrig.h"

#include <QApplication>
#include <QFile>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlack = qRgb(0, 0, 0);

} // namespace

class OnAirEndModesTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_green, m_red3s;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        m_red = m_media.make("red.mp4", clip);
        clip.rgb = 0x00ff00;
        m_green = m_media.make("green.mp4", clip);
        clip.rgb = 0xff0000;
        clip.durationMs = 3000;
        m_red3s = m_media.make("red-3s.mp4", clip);
        QVERIFY(!m_red.isEmpty() && !m_green.isEmpty() && !m_red3s.isEmpty());
    }

    void nextWrapsToTheTopOfThePlaylist()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 top = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 last = rig.add(clipDraft(m_green, PlaylistEndMode::Next));
        QVERIFY(rig.takeOnAir(last));
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == top; }, 20000));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true}));
    }

    void nextWithoutTargetHoldsTheItem()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const QString path = m_media.path("only.mp4");
        QVERIFY(QFile::copy(m_red, path));
        const quint64 only = rig.add(clipDraft(path, PlaylistEndMode::Next));
        QVERIFY(rig.takeOnAir(only));
        // Its own file goes (the deck still reads it), so not even the item itself is eligible.
        QVERIFY(QFile::remove(path));
        rig.model.markMediaOffline(only);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", "Could not execute End Mode \"Next\"."); }, 20000),
                 qPrintable(rig.messageList()));
        QCOMPARE(rig.model.onAirItemId(), only);
        QCOMPARE(rig.model.onAirMessage(), QStringLiteral("No eligible next playlist item is available."));
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
    }

    void gotoAnOfflineTargetGoesOffAir()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 from = rig.add(clipDraft(m_red, PlaylistEndMode::Goto));
        const QString path = m_media.path("target.mp4");
        QVERIFY(QFile::copy(m_green, path));
        const quint64 target = rig.add(clipDraft(path, PlaylistEndMode::Pause));
        QVERIFY(rig.change(from, [&](PlaylistItemSettings& s) { s.gotoTargetItemId = target; }));
        QVERIFY(rig.takeOnAir(from));
        QVERIFY(QFile::remove(path));
        rig.model.markMediaOffline(target);
        QVERIFY(waitUntil([&] { return rig.onAirChanges.size() == 2; }, 20000));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, false}));
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        QVERIFY(rig.messages.isEmpty());
    }

    void pauseInTheLastSecondOfARepeatHoldsIt()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_red3s, PlaylistEndMode::Repeat));
        QVERIFY(rig.takeOnAir(item));
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() >= 2100; }, 20000));
        QCOMPARE(rig.request(ControllerOperations::ProgramPause), ControllerOperations::Invoked);
        const qint64 held = rig.player().onAirPositionMs();
        // Polls go by without the repeat while the operator holds it.
        for (int i = 0; i < 8; ++i)
            QTest::qWait(100);
        QVERIFY(log.lines("AUTO PROGRAM repeat item=").isEmpty());
        QVERIFY(!rig.player().isOnAirSourceRunning());
        QVERIFY(qAbs(rig.player().onAirPositionMs() - held) < 100);
        QCOMPARE(rig.request(ControllerOperations::ProgramPlay), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return !log.lines("AUTO PROGRAM repeat item=").isEmpty(); }, 20000));
        QVERIFY(rig.player().isOnAirSourceRunning());
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
    }

    void fadeOutIsBlackAtTheOutPoint()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        PlaylistItemDraft draft = clipDraft(m_red3s, PlaylistEndMode::Pause);
        draft.settings.outPointMs = 1500;
        draft.settings.fadeOut = {true, 500};
        const quint64 item = rig.add(draft);
        QVERIFY(rig.takeOnAir(item));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        QVERIFY(waitUntil([&] { return !rig.player().isOnAirSourceRunning(); }, 20000));
        QVERIFY2(rig.programShows(kBlack, &seen, 5000), qPrintable(describe(seen)));
        QVERIFY(rig.player().onAirPositionMs() <= 1500);
        QCOMPARE(rig.model.onAirItemId(), item);
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirEndModesTest)

#include "tst_onairendmodes.moc"
