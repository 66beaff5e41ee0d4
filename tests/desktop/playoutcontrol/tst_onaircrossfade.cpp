// TAKE with a crossfade through the real decks and the program picture read back: a crossfade after
// one that OFF AIR cut short still fades, and a busy main thread holds no crossfade back.

#include "playoutrig.h"
#include "support/programreadback.h"

#include <QApplication>

#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);

// The red of the program picture's centre, frame by frame, as the compositor draws it.
struct CentreReds {
    std::mutex lock;
    std::vector<std::pair<std::int64_t, int>> seen;
    void hook(const ProgramFrameView& view)
    {
        const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
        std::lock_guard guard(lock);
        seen.emplace_back(steadyNowNs(), row[std::size_t(view.size.width() / 2) * 4]);
    }
    std::vector<std::pair<std::int64_t, int>> since(std::int64_t at)
    {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::int64_t, int>> out;
        for (const auto& s : seen)
            if (s.first >= at)
                out.push_back(s);
        return out;
    }
};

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

    // The main thread kept busy right after the TAKE, as a large controller window's repaint can:
    // the picture mixes all the same and reaches the incoming clip, after the whole second, before
    // the main thread is free. The bounds leave room for a loaded machine (frames hundreds of ms apart).
    void crossfadeRunsItsLengthWhileTheMainThreadIsBusy()
    {
        KELMAR_REQUIRE_XVFB();
        CentreReds reds;
        PlayoutRig rig({[&reds](const ProgramFrameView& view) { reds.hook(view); }});
        QVERIFY(rig.ready());
        const quint64 red = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 blue = rig.add(clipDraft(m_blue, PlaylistEndMode::Pause));
        // One crossfade first, so that the one measured finds the mix's shader drawn before: its first
        // draw on a fresh shader cache holds the picture (most of a second with several compositors
        // on a software renderer).
        rig.setManualCrossfade(false, 1.0);
        QVERIFY(rig.takeOnAir(red));
        rig.setManualCrossfade(true, 1.0);
        QVERIFY(rig.takeOnAir(blue));
        QVERIFY(waitUntil([&] { return !rig.player().isCrossfading(); }, 10000));
        rig.setManualCrossfade(false, 1.0);
        QVERIFY(rig.takeOnAir(red));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        rig.setManualCrossfade(true, 1.0);
        QCOMPARE(rig.select(blue), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(blue));
        constexpr double kBusyMs = 3000;
        const std::int64_t takenAt = steadyNowNs();
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QThread::msleep(unsigned(kBusyMs));
        const std::int64_t freeAt = steadyNowNs();
        QVERIFY(waitUntil([&] { return !rig.player().isCrossfading(); }, 10000));
        QVERIFY2(rig.programShows(kBlue, &seen), qPrintable(describe(seen)));

        double changedMs = -1, reachedMs = -1;
        int mixed = 0;
        for (const auto& [at, value] : reds.since(takenAt)) {
            const double ms = double(at - takenAt) / 1e6;
            if (changedMs < 0 && value < 255 - 8)
                changedMs = ms;
            if (reachedMs < 0 && value < 8)
                reachedMs = ms;
            mixed += value >= 8 && value < 255 - 8;
        }
        const double busyMs = double(freeAt - takenAt) / 1e6;
        QVERIFY2(changedMs >= 0 && reachedMs >= 0,
                 qPrintable(QStringLiteral("changed at %1 ms, reached at %2 ms").arg(changedMs).arg(reachedMs)));
        // Not cut short: the fade starts at the TAKE at the earliest.
        QVERIFY2(reachedMs >= 950, qPrintable(QString::number(reachedMs)));
        // Not held back: a fade the main thread drives would only begin once it is free.
        QVERIFY2(reachedMs < busyMs, qPrintable(QStringLiteral("reached at %1 ms, main thread busy for %2 ms")
                                                    .arg(reachedMs).arg(busyMs)));
        // A fade, not a cut: a frame between the two pictures, even with frames a few hundred ms apart.
        QVERIFY2(mixed >= 1, qPrintable(QString::number(mixed)));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirCrossfadeTest)

#include "tst_onaircrossfade.moc"
