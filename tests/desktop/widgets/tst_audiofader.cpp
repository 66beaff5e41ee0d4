/*
 * Checks the volume fader in two layers: the static conversions between value, position, text and
 * linear gain, and then live widgets driven by synthetic mouse, key and wheel events. Values are
 * whole tenths of a decibel from -960, which stands for silence, to 60. User input goes to the
 * request handler if one is set and leaves the value alone; without a handler it sets the value
 * directly. The mouse tests take their y coordinates from the fader's own travelY() and capRect(),
 * so they follow its geometry instead of fixed pixels.
 */
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/testenv.h"
#include "widgets/audiofaderwidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace kelmar;

namespace {

// Records the keys and wheel turns that travel on from the fader.
class Parent : public QWidget {
public:
    // Qt passes an ignored key or wheel event on to the parent widget, so an entry here proves
    // that the fader did not accept it.
    QList<int> keys;
    int wheels = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
};

// Delivers the event synchronously, so the fader has handled it when the call returns. `button` is
// the one that changed and `buttons` those held afterwards: a move therefore has no button but a
// held left one, and a release the reverse.
void sendMouse(QWidget* widget, QEvent::Type type, int y, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF point(20, y);
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget* w, int y) { sendMouse(w, QEvent::MouseButtonPress, y, Qt::LeftButton, Qt::LeftButton); }
void move(QWidget* w, int y) { sendMouse(w, QEvent::MouseMove, y, Qt::NoButton, Qt::LeftButton); }
void release(QWidget* w, int y) { sendMouse(w, QEvent::MouseButtonRelease, y, Qt::LeftButton, Qt::NoButton); }

} // namespace

class AudioFaderTest : public QObject {
    Q_OBJECT
private slots:
    // From 0 dB up the scale is linear, 0.1 of the travel for 3 dB. Below, each 10 dB multiplies
    // the position by about 0.75: 0.8, 0.5999, 0.4499. Silence breaks the curve and drops from
    // 0.0506 straight to 0.
    void positionForValue_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<double>("position");
        QTest::newRow("+6") << 60 << 1.0;
        QTest::newRow("+3") << 30 << 0.9;
        QTest::newRow("0") << 0 << 0.8;
        QTest::newRow("-3") << -30 << 0.7338;
        QTest::newRow("-6") << -60 << 0.6731;
        QTest::newRow("-10") << -100 << 0.5999;
        QTest::newRow("-20") << -200 << 0.4499;
        QTest::newRow("-30") << -300 << 0.3374;
        QTest::newRow("-40") << -400 << 0.2530;
        QTest::newRow("-50") << -500 << 0.1897;
        QTest::newRow("-95.9") << -959 << 0.0506;
        QTest::newRow("silence") << -960 << 0.0;
    }
    void positionForValue()
    {
        QFETCH(int, value);
        QFETCH(double, position);
        // The expected positions are rounded to four decimals, hence the tolerance; a failure
        // prints five.
        QVERIFY2(std::abs(AudioFaderWidget::positionForValue(value) - position) < 0.0001,
                 qPrintable(QString::number(AudioFaderWidget::positionForValue(value), 'f', 5)));
    }

    // Position 0.05 lies below 0.0506, the place of -95.9 dB, so it already reads as silence.
    // Position 0.5 falls between -20 dB at 0.4499 and -10 dB at 0.5999 and gives -163. Positions
    // above 1 clamp to 60.
    void valueForPosition_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("value");
        QTest::newRow("1.0") << 1.0 << 60;
        QTest::newRow("0.9") << 0.9 << 30;
        QTest::newRow("0.8") << 0.8 << 0;
        QTest::newRow("0.5") << 0.5 << -163;
        QTest::newRow("0.05") << 0.05 << -960;
        QTest::newRow("0") << 0.0 << -960;
        QTest::newRow("above the top") << 1.5 << 60;
    }
    void valueForPosition()
    {
        QFETCH(double, position);
        QFETCH(int, value);
        QCOMPARE(AudioFaderWidget::valueForPosition(position), value);
    }

    // Silence is written with the Unicode minus and infinity signs, while finite negative values
    // use the ASCII hyphen. Zero carries a plus sign.
    void formatDb()
    {
        QCOMPARE(AudioFaderWidget::formatDb(-960), QString(QChar(0x2212)) + QChar(0x221E));
        QCOMPARE(AudioFaderWidget::formatDb(0), QStringLiteral("+0.00"));
        QCOMPARE(AudioFaderWidget::formatDb(60), QStringLiteral("+6.00"));
        QCOMPARE(AudioFaderWidget::formatDb(-123), QStringLiteral("-12.30"));
    }

    // The value is 200 times the base-10 logarithm of the gain, rounded and clamped: 0.5 gives
    // -60.2 and so -60, while 4.0 gives 120.4 and stops at 60. Infinity counts as invalid input
    // and becomes silence, not the top of the scale.
    void linearGain_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << 0.0 << -960;
        QTest::newRow("negative") << -1.0 << -960;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << -960;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << -960;
        QTest::newRow("unity") << 1.0 << 0;
        QTest::newRow("double") << 2.0 << 60;
        QTest::newRow("clamped") << 4.0 << 60;
        QTest::newRow("half") << 0.5 << -60;
    }
    void linearGain()
    {
        QFETCH(double, gain);
        QFETCH(int, value);
        AudioFaderWidget fader;
        int requests = 0;
        fader.setValueRequestHandler([&requests](int) { ++requests; });
        // No row expects -10, so every row must change the value and emit exactly one signal. The
        // request count also covers this call: values set by the program bypass the handler.
        fader.setValue(-10);
        QSignalSpy changes(&fader, &QAbstractSlider::valueChanged);
        fader.setLinearGain(gain);
        QCOMPARE(fader.value(), value);
        QCOMPARE(requests, 0);
        QCOMPARE(changes.size(), 1);
        // Silence must come back as a gain of exactly 0, not as the roughly 0.000016 that -96 dB
        // would give.
        if (value == -960)
            QCOMPARE(fader.linearGain(), 0.0);
    }

    void silenceSitsOnTheGrooveBottom()
    {
        AudioFaderWidget fader;
        fader.resize(61, 400);
        fader.setValue(-960);
        const QRect cap = fader.capRect();
        QCOMPARE(cap.top() + cap.height() / 2, fader.grooveBottom());
        QCOMPARE(fader.travelY(AudioFaderWidget::positionForValue(-960)), fader.grooveBottom());
        // The quietest audible value keeps at least 11 pixels of distance from silence, so the two
        // can be told apart on the groove.
        QVERIFY(fader.travelY(AudioFaderWidget::positionForValue(-959)) < fader.grooveBottom() - 10);
    }

    void userInputBecomesARequest()
    {
        Parent parent;
        auto* fader = new AudioFaderWidget(AudioFaderWidget::Item, &parent);
        fader->resize(61, 400);
        QList<int> requested;
        fader->setValueRequestHandler([&requested](int v) { requested << v; });
        const int y = fader->travelY(AudioFaderWidget::positionForValue(-300));
        press(fader, y);
        move(fader, y + 30);
        release(fader, y + 30);
        QTest::mouseDClick(fader, Qt::LeftButton, Qt::NoModifier, QPoint(20, y));
        QTest::keyClick(fader, Qt::Key_Home);
        // Neither the drag, the double click nor the Home key has moved the value from its initial
        // 0, and the cap is still drawn there: it follows the value, not the pointer.
        QCOMPARE(fader->value(), 0);
        QCOMPARE(fader->capRect().top() + fader->capRect().height() / 2, fader->travelY(0.8));
        QVERIFY(requested.size() >= 4);
        // The pointer moves in whole pixels, so a position rarely hits -300 exactly; half a
        // decibel of error is allowed.
        QVERIFY(std::abs(requested.first() - -300) <= 5);
        QCOMPARE(requested.last(), fader->minimum());

        // Without a handler the same input sets the value.
        fader->setValueRequestHandler({});
        press(fader, y);
        release(fader, y);
        QVERIFY(std::abs(fader->value() - -300) <= 5);
        QTest::keyClick(fader, Qt::Key_End);
        QCOMPARE(fader->value(), 60);
    }

    void pressOnTheCapKeepsIt()
    {
        AudioFaderWidget fader;
        fader.resize(61, 400);
        fader.setValue(-200);
        const QRect cap = fader.capRect();
        // The point is near the cap's top edge, not its centre. Taking the pointer as the new
        // centre would raise the value, so the press has to store the distance between the two.
        press(&fader, cap.top() + 3);
        QCOMPARE(fader.value(), -200);
        // The grab offset keeps the cap under the pointer while it moves.
        move(&fader, cap.top() + 3);
        QCOMPARE(fader.value(), -200);
        release(&fader, cap.top() + 3);
    }

    void zeroDetent()
    {
        AudioFaderWidget fader;
        fader.resize(61, 400);
        fader.setValue(-300);
        const int zeroY = fader.travelY(0.8);
        press(&fader, zeroY + 20);
        QVERIFY(fader.value() < 0);
        // The detent catches the value 2 scaled pixels from zero, coming from below. It then holds
        // through 4 scaled pixels on the other side and lets go one pixel later.
        move(&fader, zeroY + kelmar::scaledPixels(2));
        QCOMPARE(fader.value(), 0);
        move(&fader, zeroY - kelmar::scaledPixels(4));
        QCOMPARE(fader.value(), 0);
        move(&fader, zeroY - kelmar::scaledPixels(4) - 1);
        QVERIFY(fader.value() > 0);
        release(&fader, zeroY);

        // A drag that starts at 0 starts latched.
        fader.setValue(0);
        press(&fader, zeroY + kelmar::scaledPixels(4));
        QCOMPARE(fader.value(), 0);
        // The press landed on the cap, so the pointer keeps its offset from the cap centre.
        move(&fader, zeroY + kelmar::scaledPixels(4) + 2);
        QCOMPARE(fader.value(), 0);
        // The grab offset of 4 scaled pixels cancels out, which leaves the cap centre 12 pixels
        // below zero, beyond the 4 that the detent holds. The move before it left 2, which is
        // inside.
        move(&fader, zeroY + kelmar::scaledPixels(4) + 12);
        QVERIFY(fader.value() < 0);
        release(&fader, zeroY);
    }

    void keysAndWheel()
    {
        Parent parent;
        auto* fader = new AudioFaderWidget(&parent);
        fader->setValue(-100);
        // QAbstractSlider would step on all of these keys. The fader swallows Up and Down and lets
        // the other four travel on to the parent, in the order they were pressed.
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown})
            QTest::keyClick(fader, key);
        QCOMPARE(fader->value(), -100);
        QCOMPARE(parent.keys, (QList<int>{Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown}));
        // An angle delta of 120 is one notch of a wheel. The fader consumes it without acting on
        // it, so neither its value nor the parent's count changes.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(fader, &wheel);
        QCOMPARE(fader->value(), -100);
        QCOMPARE(parent.wheels, 0);
    }

    void compactHeaderMovesTheGroove()
    {
        AudioFaderWidget fader;
        fader.resize(61, 400);
        QCOMPARE(fader.grooveTop(), 43);
        // The compact header moves the groove's top up by 21 pixels; its bottom line lies 55
        // pixels above the widget's lower edge.
        fader.setCompactHeader(true);
        QCOMPARE(fader.grooveTop(), 22);
        QCOMPARE(fader.grooveBottom(), 400 - 55);
    }

    void accessibleTextsFollowValueAndLanguage()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        AudioFaderWidget fader(AudioFaderWidget::Nominal);
        fader.setValue(-123);
        QCOMPARE(fader.accessibleName(), QStringLiteral("Selected item nominal volume fader"));
        QVERIFY(fader.toolTip().startsWith(QLatin1String("Selected item's nominal volume: -12.30 dB\n")));
        QVERIFY(fader.accessibleDescription().contains(QLatin1String("-12.30 dB")));
        // A role number made by a cast gets the texts of the ON AIR master fader, not an empty
        // name.
        AudioFaderWidget other(AudioFaderWidget::Role(7));
        QCOMPARE(other.accessibleName(), QStringLiteral("ON AIR master volume fader"));
        // A name the owner gives is kept through a language change.
        AudioFaderWidget named(AudioFaderWidget::Item);
        named.setAccessibleName(QStringLiteral("BGM"));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // The language change reaches the widgets through the event loop, so the test has to wait
        // for it. The named fader is checked after this wait, when its own event has arrived too.
        QTRY_VERIFY(fader.accessibleName() != QStringLiteral("Selected item nominal volume fader"));
        QVERIFY(fader.toolTip().contains(QLatin1String("-12.30 dB")));
        QCOMPARE(named.accessibleName(), QStringLiteral("BGM"));
        QVERIFY(named.toolTip() != QString());
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        QTRY_COMPARE(fader.accessibleName(), QStringLiteral("Selected item nominal volume fader"));
    }

    void paintsTheLookOfTheSkin()
    {
        AudioFaderWidget fader(AudioFaderWidget::Master);
        fader.resize(61, 300);
        fader.setValue(-200);
        // A point on the groove's axis just inside the cap's top edge. It is computed once, so the
        // cap must cover it in all three looks.
        const QPoint probe(fader.axisX(), fader.capRect().top() + 4);
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        const QColor hardware = fader.grab().toImage().pixelColor(probe);
        QVERIFY2(hardware.red() > 150 && hardware.green() < 120, qPrintable(hardware.name()));
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"material-dark"));
        const QColor classic = fader.grab().toImage().pixelColor(probe);
        QVERIFY2(classic.red() < 90 && std::abs(classic.red() - classic.green()) < 20, qPrintable(classic.name()));
        fader.setProperty("blueFaderCap", true);
        // grab() paints the widget afresh, so the new property shows without an update request.
        const QColor blue = fader.grab().toImage().pixelColor(probe);
        QVERIFY2(blue.blue() > blue.red() + 40, qPrintable(blue.name()));
    }
};

QTEST_MAIN(AudioFaderTest)
#include "tst_audiofader.moc"
