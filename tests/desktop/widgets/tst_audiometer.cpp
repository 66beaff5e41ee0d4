/*
 * Checks the stereo level meter against a clock that the test advances by hand, so fall, fade and
 * clip times come out exact without waiting. Each step moves the clock and then feeds one reading;
 * the meter derives its motion from the time between calls. A reading rises at once but falls at a
 * fixed rate, and a segment the level has left fades out. The result of setLevels() tells whether
 * the meter is still in motion, for example falling.
 */
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "runtime/uilanguage.h"

#include <QApplication>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace kelmar;

namespace {

// A meter on a clock that moves only when the test says so.
struct MeterOnFakeClock {
    // The clock function captures `this`, so the fixture must stay where it was built. Each step
    // advances the time before the reading, so the first one arrives at 1.01 seconds.
    AudioMeterWidget meter;
    qint64 nowNs = 1'000'000'000;
    MeterOnFakeClock() { meter.setClock([this] { return nowNs; }); }
    bool step(double left, double right, bool clipped = false, int ms = 10)
    {
        nowNs += qint64(ms) * 1'000'000;
        return meter.setLevels(left, right, clipped);
    }
};

// Counts the segments at exactly full brightness; those still fading are below 1.0 and are left
// out.
int litCount(const std::array<double, AudioMeterWidget::kSegments>& segments)
{
    return int(std::count(segments.begin(), segments.end(), 1.0));
}

} // namespace

class AudioMeterTest : public QObject {
    Q_OBJECT
private slots:
    // There are 60 segments for 60 dB, and the height above -60 dB is rounded to a whole segment:
    // -59.5 dB is 0.5 above the floor and lights one. Values beyond either end are clamped, and
    // NaN lights none.
    void litSegments_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("lit");
        QTest::newRow("0 dB") << 0.0 << 60;
        QTest::newRow("above 0 dB") << 3.0 << 60;
        QTest::newRow("-0.4 dB") << -0.4 << 60;
        QTest::newRow("-59.5 dB") << -59.5 << 1;
        QTest::newRow("-60 dB") << -60.0 << 0;
        QTest::newRow("far below") << -1e300 << 0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0;
    }
    void litSegments()
    {
        QFETCH(double, level);
        QFETCH(int, lit);
        QCOMPARE(AudioMeterWidget::litSegments(level), lit);
        MeterOnFakeClock fixture;
        // The first reading is taken without any fall, so the live meter must agree with the
        // static function at once.
        fixture.step(level, level);
        QCOMPARE(litCount(fixture.meter.leftSegments()), lit);
    }

    void nonFiniteInputReadsAsTheFloor()
    {
        MeterOnFakeClock fixture;
        fixture.step(-10, -10);
        // 200 calls of 10 ms allow a fall of 144 dB, more than the 50 dB from -10 to the floor.
        for (int i = 0; i < 200; ++i)
            fixture.step(std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity());
        QCOMPARE(fixture.meter.leftDb(), -60.0);
        QCOMPARE(fixture.meter.rightDb(), -60.0);
        QVERIFY(!fixture.step(std::numeric_limits<double>::quiet_NaN(), -60));
    }

    void fallsAt72DbPerSecondAfterRest()
    {
        MeterOnFakeClock fixture;
        QVERIFY(!fixture.step(0, 0));
        QVERIFY(!fixture.step(0, 0));
        // The first lower reading after a rest does not fall, but reports movement.
        QVERIFY(fixture.step(-60, -60));
        QCOMPARE(fixture.meter.leftDb(), 0.0);
        QVERIFY(fixture.step(-60, -60));
        QVERIFY(std::abs(fixture.meter.leftDb() - -0.72) < 1e-9);
        int calls = 1;
        // The call above was the first to fall. After 83 falls the level is -59.76 dB, and the
        // 84th would pass -60 and is clamped there. The limit of 1000 ends the loop if the level
        // stops falling.
        while (fixture.meter.leftDb() > -60.0 && calls < 1000) {
            fixture.step(-60, -60);
            ++calls;
        }
        // 60 dB at 0.72 dB per 10 ms call: about 0.83 s.
        QVERIFY2(calls >= 83 && calls <= 84, qPrintable(QString::number(calls)));
    }

    void segmentsFadeOverEightyMilliseconds()
    {
        MeterOnFakeClock fixture;
        fixture.step(0, 0);
        fixture.step(-30, -30); // after rest: no fall yet
        // This call lowers the level to -0.72 dB, which rounds to 59 segments, so the top one,
        // index 0, starts to fade.
        fixture.step(-30, -30, false, 10);
        // The top segment was left at the first fall and fades by 1/8 per 10 ms call.
        const double afterOne = fixture.meter.leftSegments()[0];
        QVERIFY2(std::abs(afterOne - 0.875) < 1e-9, qPrintable(QString::number(afterOne)));
        for (int i = 0; i < 7; ++i)
            fixture.step(-30, -30);
        QCOMPARE(fixture.meter.leftSegments()[0], 0.0);
    }

    void riseIsImmediate()
    {
        MeterOnFakeClock fixture;
        fixture.step(-60, -60);
        fixture.step(-6, -12);
        QCOMPARE(fixture.meter.leftDb(), -6.0);
        QCOMPARE(fixture.meter.rightDb(), -12.0);
        QCOMPARE(litCount(fixture.meter.leftSegments()), 54);
    }

    void clipHoldsForHalfASecond()
    {
        MeterOnFakeClock fixture;
        fixture.step(-20, -20);
        QVERIFY(fixture.step(-20, -20, true));
        QVERIFY(fixture.meter.clipLit());
        // 400 ms after the clip the lamp is still lit. The second clip, at 450 ms, restarts the
        // hold: 450 ms later the lamp is lit although 900 ms have passed since the first, and at
        // 510 ms it is out.
        fixture.step(-20, -20, false, 400);
        QVERIFY(fixture.meter.clipLit());
        QVERIFY(fixture.step(-20, -20, true, 50));
        fixture.step(-20, -20, false, 450);
        QVERIFY(fixture.meter.clipLit());
        QVERIFY(!fixture.step(-20, -20, false, 60));
        QVERIFY(!fixture.meter.clipLit());
    }

    void firstCallAfterResetTakesInputsAtOnce()
    {
        MeterOnFakeClock fixture;
        fixture.step(0, 0);
        fixture.step(0, 0, true);
        fixture.meter.reset();
        QCOMPARE(fixture.meter.leftDb(), -60.0);
        QVERIFY(!fixture.meter.clipLit());
        // After reset() a reading counts as the first again: it is taken without a fall and
        // reports no movement. The segments lit before the reset leave no fade behind.
        QVERIFY(!fixture.step(-40, -50));
        QCOMPARE(fixture.meter.leftDb(), -40.0);
        QCOMPARE(litCount(fixture.meter.leftSegments()), 20);
        QCOMPARE(fixture.meter.leftSegments()[0], 0.0);
    }

    void formsAndAlignment()
    {
        AudioMeterWidget meter;
        QCOMPARE(meter.width(), 64);
        meter.setFaderAligned(true);
        QCOMPARE(meter.width(), 25);
        AudioFaderWidget fader;
        fader.resize(61, 360);
        meter.resize(25, 360);
        for (bool compact : {false, true}) {
            fader.setCompactHeader(compact);
            meter.setCompactHeader(compact);
            // The columns start on the groove's top row and end on the row above its bottom line.
            QCOMPARE(meter.columnTop(), fader.grooveTop());
            QCOMPARE(meter.columnBottom(), fader.grooveBottom());
        }
        // With a lamp under it in the fader's bottom band, the column still ends where the groove does.
        QWidget column;
        column.resize(25, 360);
        meter.setParent(&column);
        // The meter gives up 31 of the 360 pixels to the lamp. Its top stays level with the
        // fader's, so its column must still end at 305, which is 360 less 55.
        meter.setGeometry(0, 0, 25, 329);
        QCOMPARE(meter.columnBottom(), fader.grooveBottom());
        // A band too tall for the L/R marks does not push them off the meter.
        meter.setGeometry(0, 0, 25, 300);
        // The groove's end at 305 would lie below this meter's own edge, so the column stops 22
        // pixels above that edge instead.
        QCOMPARE(meter.columnBottom(), 300 - 22);
        // `column` is destroyed before `meter` and would delete it as a child, although the meter
        // lives on the stack; detaching it prevents that.
        meter.setParent(nullptr);
    }

    void paintsLitSegments()
    {
        MeterOnFakeClock fixture;
        fixture.meter.resize(64, 300);
        // The left channel lights every segment and the right none, so the two top segments show
        // the lit and the unlit colour side by side.
        fixture.step(0, -60, true);
        const QImage image = fixture.meter.grab().toImage();
        const int topRow = fixture.meter.columnTop() + 1;
        const QColor hotLeft = image.pixelColor(9 + 3, topRow + 1);
        const QColor darkRight = image.pixelColor(21 + 3, topRow + 1);
        QCOMPARE(hotLeft, QColor(192, 80, 80));
        QCOMPARE(darkRight, QColor(85, 85, 85));
    }

    void languageChangeKeepsAnOwnersName()
    {
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        AudioMeterWidget own;
        AudioMeterWidget named;
        named.setAccessibleName(QStringLiteral("EDIT audio level meter"));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // Delivers the posted language events now, so the names can be compared without waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(own.accessibleName(), kelmar::trId("audio_meter.stereo_accessible"));
        QCOMPARE(named.accessibleName(), QStringLiteral("EDIT audio level meter"));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(own.accessibleName(), QStringLiteral("Stereo audio level meter"));
    }
};

QTEST_MAIN(AudioMeterTest)
#include "tst_audiometer.moc"
