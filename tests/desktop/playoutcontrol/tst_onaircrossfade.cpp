// TAKE with a crossfade through the real decks and the program picture read back: a crossfade after
// one that OFF AIR cut short still fades.

#include "playoutrig.h"

#include <QApplication>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);

} // namespace

class OnAirCrossfadeTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_blue;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.durationMs = 20000;
        clip.rgb = 0xff0000;
        m_red = m_media.make("red.mp4", clip);
        clip.rgb = 0x0000ff;
        m_blue = m_media.make("blue.mp4", clip);
        QVERIFY(!m_red.isEmpty() && !m_blue.isEmpty());
    }

    // A long crossfade cut short by OFF AIR leaves its animation stopped halfway; the next, shorter
    // one starts from its own beginning rather than past its end.
    void crossfadeAfterAnInterruptedOneStillFades()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 red = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 blue = rig.add(clipDraft(m_blue, PlaylistEndMode::Pause));
        rig.setManualCrossfade(false, 1.0);
        QVERIFY(rig.takeOnAir(red));
        rig.setManualCrossfade(true, 10.0);
        QVERIFY(rig.takeOnAir(blue));
        QVERIFY(rig.player().isCrossfading());
        QElapsedTimer fading;
        fading.start();
        QVERIFY(waitUntil([&] { return fading.elapsed() >= 1500; }, 5000));
        QVERIFY(rig.controller->isCrossfadeAnimationRunningForTesting());
        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QVERIFY(!rig.player().isCrossfading());

        rig.setManualCrossfade(false, 1.0);
        QVERIFY(rig.takeOnAir(red));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        rig.setManualCrossfade(true, 1.0);
        QVERIFY(rig.takeOnAir(blue));
        QVERIFY(rig.player().isCrossfading());
        QVERIFY(rig.controller->isCrossfadeAnimationRunningForTesting());
        QCOMPARE(rig.controller->crossfadeDurationMsForTesting(), 1000);
        QVERIFY(waitUntil([&] { return !rig.player().isCrossfading(); }, 10000));
        QVERIFY2(rig.programShows(kBlue, &seen), qPrintable(describe(seen)));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirCrossfadeTest)

#include "tst_onaircrossfade.moc"
