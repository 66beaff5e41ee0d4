#include "videooutput/drawpacing.h"

#include <QtTest>

using kelmar::DrawPacing;
using namespace std::chrono_literals;

namespace {

using Time = DrawPacing::Clock::time_point;

// Sleeps as the tick thread does, from one step's time to the next, until a look.
DrawPacing::Step firstLook(DrawPacing& pacing, Time& now, bool cutShown)
{
    for (int i = 0; i < 100; ++i) {
        const DrawPacing::Step step = pacing.next(now, cutShown);
        if (step.look)
            return step;
        now = std::max(step.until, now);
    }
    return {};
}

} // namespace

class DrawPacingTest : public QObject {
    Q_OBJECT
private slots:
    // A cut shows as soon as its frame is held, however soon after the previous frame, and the
    // ticks go on a frame period after it.
    void aCutIsDrawnAsSoonAsItsFrameIsHeld_data()
    {
        QTest::addColumn<bool>("heldAtTheCut");
        QTest::newRow("frame held at the cut") << true;
        QTest::newRow("frame arrives after the cut") << false;
    }
    void aCutIsDrawnAsSoonAsItsFrameIsHeld()
    {
        QFETCH(bool, heldAtTheCut);
        const Time start{};
        DrawPacing pacing(start);
        const Time drawnAt = start + 5ms;
        pacing.drawn(drawnAt, false);
        Time now = drawnAt + 1ms;
        pacing.cut();
        if (!heldAtTheCut) {
            QVERIFY(!pacing.next(now, false).look);
            now += 1ms;
            pacing.wake(); // the frame arrives
        }
        const Time cutAt = now;
        const DrawPacing::Step step = firstLook(pacing, now, true);
        QVERIFY(step.look && step.cut);
        QCOMPARE(now, cutAt);
        pacing.drawn(now, true);

        now += 1ms;
        const DrawPacing::Step tick = firstLook(pacing, now, true);
        QVERIFY(tick.look && tick.tick && !tick.cut);
        QCOMPARE(now, cutAt + DrawPacing::kTickInterval);
    }

    // Everything else keeps whole-frame pacing: a change right after a frame waits for the spacing.
    void aChangeRightAfterAFrameWaitsForTheSpacing()
    {
        const Time start{};
        DrawPacing pacing(start);
        const Time drawnAt = start + 5ms;
        pacing.drawn(drawnAt, false);
        Time now = drawnAt + 1ms;
        pacing.wake();
        const DrawPacing::Step step = firstLook(pacing, now, true);
        QVERIFY(step.look && !step.cut);
        QCOMPARE(now, drawnAt + DrawPacing::kMinSpacing);
    }
};

QTEST_APPLESS_MAIN(DrawPacingTest)
#include "tst_drawpacing.moc"
