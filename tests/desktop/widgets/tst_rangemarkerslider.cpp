/*
 * Checks a slider that maps media time in milliseconds to integer slider values and draws In and
 * Out markers on its bar. The first tests cover the mapping and the markers through getters alone;
 * the later ones grab the slider as an image or send it mouse events. Skins are applied to the
 * whole application, so they outlast a single slider, and the tests that apply one leave
 * "hardware" set at their end.
 */
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"
#include "widgets/rangemarkerslider.h"

#include <QApplication>
#include <QStyleOptionSlider>
#include <QtTest>

using namespace kelmar;

namespace {

// Asks the current style where it places the handle, using an option filled from the slider's
// public getters. Passing the slider as the widget lets style sheet rules for it count, so the
// result follows the active skin. It is valid only until the slider moves.
QRect handleRect(const RangeMarkerSlider& slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = option.sliderValue = slider.value();
    option.subControls = QStyle::SC_All;
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
}

} // namespace

class RangeMarkerSliderTest : public QObject {
    Q_OBJECT
private slots:
    void newSliderIsEmpty()
    {
        RangeMarkerSlider slider;
        QCOMPARE(slider.minimum(), 0);
        QCOMPARE(slider.maximum(), 0);
        QCOMPARE(slider.position(), 0);
        // With no duration the range is 0 to 0, so every position is clamped to 0. A duration of
        // -1 means that none has been set.
        slider.setPosition(500);
        QCOMPARE(slider.value(), 0);
        QCOMPARE(slider.duration(), -1);
        QCOMPARE(slider.accessibleDescription(), kelmar::trId("range_markers.none"));
    }

    void mapping_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("value");
        QTest::addColumn<qint64>("readBack");
        // Slider values are int, so durations up to 2147483647 map one to one and longer ones are
        // scaled down to that maximum.
        QTest::newRow("one to one") << qint64(10000) << qint64(2500) << 2500 << qint64(2500);
        QTest::newRow("limit is one to one") << qint64(2147483647) << qint64(2147483646) << 2147483646
                                             << qint64(2147483646);
        // 1500000000 * 2147483647 / 3000000000 is 1073741823.5, cut to 1073741823. Scaling that
        // back gives about 1499999999.3, which reads as 1499999999, so a long duration can lose a
        // millisecond on the round trip.
        QTest::newRow("long media scales") << qint64(3000000000) << qint64(1500000000) << 1073741823
                                           << qint64(1499999999);
        QTest::newRow("below zero") << qint64(10000) << qint64(-5) << 0 << qint64(0);
        QTest::newRow("beyond the end") << qint64(10000) << qint64(20000) << 10000 << qint64(10000);
        // The getter still returns -20, but the range collapses to 0, so position 5 becomes 0.
        QTest::newRow("negative duration") << qint64(-20) << qint64(5) << 0 << qint64(0);
    }
    void mapping()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        QFETCH(int, value);
        QFETCH(qint64, readBack);
        RangeMarkerSlider slider;
        slider.setDuration(duration);
        QCOMPARE(slider.duration(), duration);
        // The expected maximum is worked out from the duration: 0 when negative, otherwise the
        // duration capped at the largest int.
        QCOMPARE(slider.maximum(), duration < 0 ? 0 : int(std::min<qint64>(duration, 2147483647)));
        slider.setPosition(position);
        QCOMPARE(slider.value(), value);
        QCOMPARE(slider.position(), readBack);
    }

    void markers()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        RangeMarkerSlider slider;
        // A negative marker is moved to 0, while an Out marker that is not given stays unset
        // instead of becoming 0.
        slider.setMarkers(-5, std::nullopt);
        QCOMPARE(slider.inMarker(), std::optional<qint64>(0));
        QCOMPARE(slider.accessibleDescription(),
                 QStringLiteral("In marker: 0 ms; Out marker: not set; timeline before In is inactive"));
        // Out is clamped to 0 by itself, even though In lies later at 100; the pair is neither
        // reordered nor rejected.
        slider.setMarkers(100, qint64(-3));
        QCOMPARE(slider.outMarker(), std::optional<qint64>(0));
        slider.setMarkers(100, qint64(900));
        QCOMPARE(slider.accessibleDescription(),
                 QStringLiteral("In marker: 100 ms; Out marker: 900 ms; timeline before In and after Out is inactive"));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // The slider may renew its description only once events are processed, so the check
        // retries. The text must change while the marker times remain in it.
        QTRY_VERIFY(!slider.accessibleDescription().startsWith(QLatin1String("In marker")));
        QVERIFY(slider.accessibleDescription().contains(QLatin1String("900")));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        slider.clearMarkers();
        QVERIFY(!slider.inMarker() && !slider.outMarker());
    }

    void hardwareLookFollowsTheSkin()
    {
        RangeMarkerSlider slider;
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        // The look needs two things: the hardware skin and a call to setSeekBarStyle. Either one
        // alone leaves it off, and a skin change takes effect without repeating the call.
        QVERIFY(!slider.usesHardwareSeekBarLook());
        slider.setSeekBarStyle(true, 1);
        QVERIFY(slider.usesHardwareSeekBarLook());
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"material-dark"));
        QVERIFY(!slider.usesHardwareSeekBarLook());
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
    }

    void elapsedBarColourByVariant_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<bool>("green");
        QTest::newRow("EDIT") << 1 << true;
        QTest::newRow("ON AIR") << 0 << false;
    }
    void elapsedBarColourByVariant()
    {
        QFETCH(int, variant);
        QFETCH(bool, green);
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        RangeMarkerSlider slider;
        slider.resize(400, 30);
        slider.setSeekBarStyle(true, variant);
        slider.setDuration(1000);
        // At 800 of 1000 the elapsed part covers about 320 of the 400 pixels, so the point read
        // below, at x 100 and half the height, lies well inside it.
        slider.setPosition(800);
        const QImage image = slider.grab().toImage();
        const QColor elapsed = image.pixelColor(100, 15);
        // Only the dominant channel is compared, with a margin of 30, so a shade or gradient in
        // the skin does not matter.
        if (green)
            QVERIFY2(elapsed.green() > elapsed.red() + 30, qPrintable(elapsed.name()));
        else
            QVERIFY2(elapsed.red() > elapsed.green() + 30, qPrintable(elapsed.name()));
    }

    void inactiveRangesAndMarkersDrawn()
    {
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"material-dark"));
        RangeMarkerSlider slider;
        slider.resize(400, 30);
        slider.setDuration(1000);
        slider.setMarkers(500, qint64(600));
        const QImage image = slider.grab().toImage();
        // The In triangle at the top, in its green.
        bool inMarkerSeen = false;
        bool outMarkerSeen = false;
        for (int x = 0; x < image.width(); ++x) {
            // Scanning the whole row spares the test from knowing which x the style gives to 500
            // or 600. One pixel of the exact colour in the row is enough: In near the top edge,
            // Out near the bottom.
            inMarkerSeen |= image.pixelColor(x, 3) == QColor("#66d19e");
            outMarkerSeen |= image.pixelColor(x, image.height() - 4) == QColor("#f2a65a");
        }
        QVERIFY(inMarkerSeen);
        QVERIFY(outMarkerSeen);
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
    }

    // Under every skin: a click on the groove lands the handle under the pointer and reports it as
    // a release there; a press beside the handle (it moved on since the operator aimed) still drags.
    void pressBesideTheHandleSeeks_data()
    {
        QTest::addColumn<QString>("skin");
        for (const char* skin : {"hardware", "material-dark", "kelmar-clasic"})
            QTest::newRow(skin) << QString::fromLatin1(skin);
    }
    void pressBesideTheHandleSeeks()
    {
        QFETCH(QString, skin);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        RangeMarkerSlider slider;
        slider.setObjectName(QStringLiteral("programSeekBar"));
        slider.setSeekBarStyle(true, 0);
        slider.resize(600, 30);
        slider.setDuration(60000);
        slider.setPosition(30000);
        slider.show();
        // The mouse events and the handle geometry need a slider that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        QSignalSpy moved(&slider, &QAbstractSlider::sliderMoved);
        QSignalSpy released(&slider, &QAbstractSlider::sliderReleased);
        const int y = slider.height() / 2;

        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(slider.width() / 4, y));
        QCOMPARE(released.size(), 1);
        // A quarter of the width stands for about 15000 of 60000. The 3000 either way allows for
        // the handle's width and the groove's margins, which differ by skin.
        QVERIFY2(slider.position() > 12000 && slider.position() < 18000, qPrintable(QString::number(slider.position())));
        QVERIFY(handleRect(slider).contains(QPoint(slider.width() / 4, y)));
        QVERIFY(!slider.isSliderDown());

        // Read again because the click has moved the handle.
        const QRect handle = handleRect(slider);
        // Eight pixels past the right edge, so the press misses the handle but must still take
        // hold of it.
        const QPoint beside(handle.right() + 8, y);
        QTest::mousePress(&slider, Qt::LeftButton, {}, beside);
        QVERIFY(slider.isSliderDown());
        QTest::mouseMove(&slider, beside + QPoint(100, 0));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, beside + QPoint(100, 0));
        QVERIFY(!moved.isEmpty());
        QCOMPARE(released.size(), 2);
        // The last reported move must match the final value, or code that follows sliderMoved
        // would end at a different time from the slider.
        QCOMPARE(moved.constLast().constFirst().toInt(), slider.value());
        // Had the drag kept the 8 pixel gap, the handle would stop short of the release point and
        // this would fail.
        QVERIFY(handleRect(slider).contains(beside + QPoint(100, 0)));
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
    }
};

QTEST_MAIN(RangeMarkerSliderTest)
#include "tst_rangemarkerslider.moc"
