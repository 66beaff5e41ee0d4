/*
 * Puts ProgramAudioController between a fake engine and a fake panel that write down their calls
 * as text, so tests can compare whole sequences, order included. Panel signals must come out as
 * engine calls, and engine readings as meter and indicator calls on the panel. Some tests call
 * meterTick() themselves to control each step; others leave it to the controller's timer, which
 * runs while the program or BGM is active.
 */
#include "audio/programaudiocontroller.h"
#include "audio/programaudioengine.h"
#include "audio/programaudiopanel.h"

#include <QtTest>

using namespace kelmar;

namespace {

class FakeEngine : public ProgramAudioEngine {
public:
    QStringList calls;
    // Handed out unchanged on each fetch until a test replaces it, which is how a test repeats a
    // reading.
    TimedMeters meters;
    // Kept apart from calls, so that timer ticks do not disturb the recorded sequences.
    int meterFetches = 0;

    void setOnAirItemDelayFrames(int f) override { calls << QStringLiteral("itemDelay %1").arg(f); }
    void setMasterDelayFrames(int f) override { calls << QStringLiteral("masterDelay %1").arg(f); }
    void setOnAirItemEq(double l, double m, double h) override
    {
        calls << QStringLiteral("itemEq %1 %2 %3").arg(l).arg(m).arg(h);
    }
    void setMasterEq(double l, double m, double h) override
    {
        calls << QStringLiteral("masterEq %1 %2 %3").arg(l).arg(m).arg(h);
    }
    void setMasterVolume(double g) override { calls << QStringLiteral("masterVolume %1").arg(g); }
    // A bool is printed as a number, so the expected texts hold 0 and 1.
    void setMasterMuted(bool m) override { calls << QStringLiteral("masterMuted %1").arg(m); }
    void setItemVolume(double g) override { calls << QStringLiteral("itemVolume %1").arg(g); }
    void setBgmMetering(bool on) override { calls << QStringLiteral("bgmMetering %1").arg(on); }
    TimedMeters takeTimedMeters() override
    {
        ++meterFetches;
        return meters;
    }
};

class FakePanel : public ProgramAudioPanel {
public:
    QStringList calls;
    // Makes the controller treat the master as muted even when the mute button is off.
    bool faderAtMinimum = false;
    // The answer of the item and master meters: true says the meter is still moving and wants
    // feeding again, even with the same reading.
    bool meterMoves = false;

    // The fixed values differ from one another, so a mixed-up getter would show in the engine's
    // calls.
    double itemVolume() const override { return 0.8; }
    double masterVolume() const override { return 1.2; }
    EqGains masterEq() const override { return {1.5, -2.0, 3.0}; }
    bool isMasterFaderAtMinimum() const override { return faderAtMinimum; }
    void setMasterMuteState(bool e, bool eff) override { calls << QStringLiteral("mute %1 %2").arg(e).arg(eff); }
    void setItemInputSignalState(bool a, bool c) override { calls << QStringLiteral("signal %1 %2").arg(a).arg(c); }
    bool setItemMeterLevels(double l, double r, bool c) override
    {
        calls << QStringLiteral("item %1 %2 %3").arg(l).arg(r).arg(c);
        return meterMoves;
    }
    bool setMasterMeterLevels(double l, double r, bool c) override
    {
        calls << QStringLiteral("master %1 %2 %3").arg(l).arg(r).arg(c);
        return meterMoves;
    }
    bool setBgmMeterLevels(double l, double r, bool c) override
    {
        calls << QStringLiteral("bgm %1 %2 %3").arg(l).arg(r).arg(c);
        return false;
    }
    void resetAudioMeters() override { calls << QStringLiteral("reset"); }

    // Empties the record, so the next comparison sees only what came after this one.
    QStringList take()
    {
        QStringList c = calls;
        calls.clear();
        return c;
    }
    QStringList takeMatching(const QString& prefix)
    {
        // Calls that do not match are lost too, since take() has already emptied the record. The
        // prefix is used as a regular expression.
        QStringList c = take().filter(QRegularExpression("^" + prefix));
        return c;
    }
};

// Ticks the meters until the indicator is set to the given state; false if that never happens.
bool tickUntilSignal(ProgramAudioController& controller, FakePanel& panel, const QString& expected)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        controller.meterTick();
        const QStringList calls = panel.takeMatching("signal");
        // The first indicator call decides. A wrong state fails at once, so a skipped intermediate
        // state cannot pass unnoticed.
        if (!calls.isEmpty())
            return calls == QStringList{expected};
        // The holds run on real time, so some has to pass between ticks.
        QTest::qWait(8);
    }
    return false;
}

} // namespace

class ProgramAudioControllerTest : public QObject {
    Q_OBJECT

private slots:
    void constructionPushesThePanelStateAndRestsTheMeters()
    {
        FakeEngine engine;
        FakePanel panel;
        ProgramAudioController controller(&engine, &panel);
        QCOMPARE(engine.calls, (QStringList{"itemVolume 0.8", "masterVolume 1.2", "masterEq 1.5 -2 3",
                                            "masterMuted 0"}));
        QCOMPARE(panel.calls, (QStringList{"mute 0 0", "reset"}));
        QVERIFY(!controller.isMeterTimerRunning());
        // Long enough for a timer running by mistake to fetch readings; the count has to stay at
        // 0.
        QTest::qWait(40);
        QCOMPARE(engine.meterFetches, 0);
    }

    void panelSignalsReachTheEngine()
    {
        FakeEngine engine;
        FakePanel panel;
        ProgramAudioController controller(&engine, &panel);
        // Drops what construction pushed, so only the effects of the signals are compared.
        engine.calls.clear();
        panel.take();
        emit panel.itemDelayChanged(3);
        emit panel.masterDelayChanged(5);
        emit panel.itemEqChanged(1, 2, 3);
        emit panel.masterEqChanged(-1, -2, -3);
        emit panel.itemVolumeChanged(0.5);
        QCOMPARE(engine.calls, (QStringList{"itemDelay 3", "masterDelay 5", "itemEq 1 2 3", "masterEq -1 -2 -3",
                                            "itemVolume 0.5"}));
        // Delay, EQ and item volume go to the engine only; mute and master volume also update the
        // panel's mute display, as shown next.
        QVERIFY(panel.take().isEmpty());

        engine.calls.clear();
        emit panel.masterMuteChanged(true);
        QCOMPARE(engine.calls, QStringList{"masterMuted 1"});
        QCOMPARE(panel.take(), QStringList{"mute 1 1"});
        emit panel.masterMuteChanged(false);
        panel.faderAtMinimum = true; // a fader pulled fully down counts as muted
        emit panel.masterVolumeChanged(0.0);
        // The first number is the mute button, the second the mute in effect: "0 1" is a master
        // silenced by its fader alone.
        QCOMPARE(panel.take(), (QStringList{"mute 0 0", "mute 0 1"}));
    }

    void metersRunWhileProgramOrBgmIsActive()
    {
        FakeEngine engine;
        FakePanel panel;
        ProgramAudioController controller(&engine, &panel);
        controller.setProgramActive(true);
        QVERIFY(controller.isMeterTimerRunning());
        QTRY_VERIFY(engine.meterFetches > 2);
        controller.setBgmActive(true);
        QVERIFY(engine.calls.contains("bgmMetering 1"));
        // BGM alone must keep the timer going; it stops when the second of the two goes inactive.
        controller.setProgramActive(false);
        QVERIFY(controller.isMeterTimerRunning());
        // Construction already logged a "reset". Clearing it makes sure that the one found below
        // comes from the stop.
        panel.take();
        controller.setBgmActive(false);
        QVERIFY(!controller.isMeterTimerRunning());
        QVERIFY(panel.take().contains("reset"));
    }

    void unchangedSettledMetersAreLeftAlone()
    {
        FakeEngine engine;
        FakePanel panel;
        ProgramAudioController controller(&engine, &panel);
        engine.meters.deckItem = {-12, -13, false};
        engine.meters.program = {-6, -7, false};
        panel.take();
        controller.meterTick();
        // The first tick feeds everything, in this order. BGM shows -60 because the test leaves
        // its reading at the default.
        QCOMPARE(panel.take(), (QStringList{"bgm -60 -60 0", "signal 0 0", "item -12 -13 0", "master -6 -7 0"}));
        controller.meterTick(); // nothing changed and the meters rest: only the BGM meter is fed
        QCOMPARE(panel.take(), QStringList{"bgm -60 -60 0"});
        panel.meterMoves = true;
        // Only the master reading changes. The item meter reported rest on the first tick and its
        // reading is the same, so it is not fed again.
        engine.meters.program = {-5, -5, false};
        controller.meterTick();
        QCOMPARE(panel.take(), (QStringList{"bgm -60 -60 0", "master -5 -5 0"}));
        controller.meterTick(); // the master meter still moves: fed again with the same reading
        QCOMPARE(panel.take(), (QStringList{"bgm -60 -60 0", "master -5 -5 0"}));
    }

    void inputIndicatorHoldsActivityAndClipping()
    {
        FakeEngine engine;
        FakePanel panel;
        ProgramAudioController controller(&engine, &panel);
        engine.meters.deckInput = {-60, -60, false};
        controller.meterTick();
        QCOMPARE(panel.takeMatching("signal"), QStringList{"signal 0 0"});

        // One channel just above -60 is enough to count as activity, while exactly -60, as before,
        // is silence.
        engine.meters.deckInput = {-59.9, -70, false};
        controller.meterTick();
        QCOMPARE(panel.takeMatching("signal"), QStringList{"signal 1 0"});
        engine.meters.deckInput = {-60, -60, false};
        controller.meterTick();
        // Silence does not clear the indicator at once; it is held for a while and goes out on a
        // later tick.
        QVERIFY(panel.takeMatching("signal").isEmpty());
        QVERIFY(tickUntilSignal(controller, panel, "signal 0 0"));

        engine.meters.deckInput = {-1, -1, true};
        controller.meterTick();
        QCOMPARE(panel.takeMatching("signal"), QStringList{"signal 1 1"});
        engine.meters.deckInput = {-60, -60, false};
        QElapsedTimer held;
        held.start();
        controller.meterTick();
        // The indicator has to pass through 1 1, 0 1 and 0 0, because the two holds run out
        // separately.
        QVERIFY(tickUntilSignal(controller, panel, "signal 0 1"));
        QVERIFY(held.elapsed() >= 200); // activity went out first, clipping stays longer
        QVERIFY(tickUntilSignal(controller, panel, "signal 0 0"));
        QVERIFY(held.elapsed() >= 450);
    }

    void destroyedPanelStopsTheMeters()
    {
        FakeEngine engine;
        // On the heap, so it can be deleted while the controller that uses it is still alive.
        auto* panel = new FakePanel;
        ProgramAudioController controller(&engine, panel);
        controller.setProgramActive(true);
        delete panel;
        QTRY_VERIFY(!controller.isMeterTimerRunning());
        // These calls would normally reach the panel. With it gone they must do nothing, and the
        // test passes if they return.
        controller.stopMeters();
        controller.updateMuteIndicator();
    }
};

QTEST_MAIN(ProgramAudioControllerTest)
#include "tst_programaudiocontroller.moc"
