/*
 * These tests fix the behaviour of the process-wide UI scale and text size level, the rounding of
 * pixel lengths and fonts, the scale chosen for a screen, and the rewriting of lengths in style
 * sheet text. The setters change global state that the scaling functions read, except for
 * uiScaleForScreen() and scaleStyleSheetLengths(), which get their inputs as arguments. A slot
 * ending in _data supplies rows, and the slot of the same name runs once for each row. The style
 * sheet tests compare whole strings, so the number format and untouched text count as much as the
 * values.
 */
#include "runtime/uiscale.h"

#include <QtTest>

#include <cmath>
#include <limits>

class UiScaleTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, also when a check failed.
    // Without it a scale or level set by one row would leak into the next, because both are
    // global.
    void cleanup()
    {
        kelmar::setUiScale(1.0);
        kelmar::setTextSizeLevel(0);
    }

    // Must stay the first test: Qt Test runs the slots in declaration order, and after this one
    // cleanup() has already called both setters, so the untouched start values could no longer be
    // seen.
    void defaultsBeforeAnySet()
    {
        QCOMPARE(kelmar::uiScale(), 1.0);
        QCOMPARE(kelmar::textSizeLevel(), 0);
        QCOMPARE(kelmar::textScaleFactor(), 1.0);
        QCOMPARE(kelmar::scaledPixels(10), 10);
    }

    void invalidScalesFallBackToOne_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -1.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    }
    void invalidScalesFallBackToOne()
    {
        QFETCH(double, scale);
        // Starting from 0.5 separates the two possible outcomes: a rejected value has to reset the
        // scale to 1.0, not leave the previous 0.5 in place.
        kelmar::setUiScale(0.5);
        kelmar::setUiScale(scale);
        QCOMPARE(kelmar::uiScale(), 1.0);
    }

    void textSizeLevelIsClamped()
    {
        // Levels run from 0 to 2. A 5 is stored as 2, which gives the factor 1.4, and a -1 is
        // stored as 0.
        kelmar::setTextSizeLevel(5);
        QCOMPARE(kelmar::textSizeLevel(), 2);
        QCOMPARE(kelmar::textScaleFactor(), 1.4);
        kelmar::setTextSizeLevel(-1);
        QCOMPARE(kelmar::textSizeLevel(), 0);
    }

    void scaledPixels_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        // Each pair is a length and its result at 0.75, rounded to the nearest pixel: 3 gives 2.25
        // and so 2, 10 gives 7.5 and so 8, -3 gives -2.25 and so -2.
        const int cases[][2] = {{1, 1}, {2, 2}, {3, 2}, {10, 8}, {12, 9}, {-1, -1}, {-3, -2}, {0, 0}};
        for (const auto& c : cases)
            QTest::addRow("0.75 x %d", c[0]) << 0.75 << c[0] << c[1];
        // 0.3 would round to 0 and make a thin line disappear, so a nonzero length keeps at least
        // one pixel, with its sign. A real 0 stays 0, as in the table above.
        QTest::newRow("0.3 keeps 1") << 0.3 << 1 << 1;
        QTest::newRow("0.3 keeps -1") << 0.3 << -1 << -1;
        // 5 x 0.5 is 2.5 and becomes 3. The next row mirrors it: -2.5 becomes -3, where rounding
        // halves upwards would give -2.
        QTest::newRow("halves away from zero") << 0.5 << 5 << 3;
        QTest::newRow("negative halves away from zero") << 0.5 << -5 << -3;
    }
    void scaledPixels()
    {
        QFETCH(double, scale);
        QFETCH(int, length);
        QFETCH(int, expected);
        kelmar::setUiScale(scale);
        QCOMPARE(kelmar::scaledPixels(length), expected);
        // Both dimensions must follow the same rule as a single length.
        QCOMPARE(kelmar::scaledSize(length, length), QSize(expected, expected));
    }

    void scaledFontPixels()
    {
        kelmar::setTextSizeLevel(2);
        // 12 x 1.4 is 16.8 and rounds to 17. The UI scale is 1.0 here, so the text size factor
        // acts alone.
        QCOMPARE(kelmar::scaledFontPixels(12), 17);
        kelmar::setTextSizeLevel(0);
        // A font needs a positive pixel size, so zero and negative input end at 1. This differs
        // from scaledPixels(), which leaves 0 as it is.
        QCOMPARE(kelmar::scaledFontPixels(0), 1);
        QCOMPARE(kelmar::scaledFontPixels(-4), 1);
    }

    void uiScaleForScreen_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QSizeF>("available");
        QTest::addColumn<double>("expected");
        QTest::newRow("design screen") << QSizeF(1920, 1080) << QSizeF(1920, 1040) << 1.0;
        QTest::newRow("1440p") << QSizeF(2560, 1440) << QSizeF(2560, 1400) << 1.3333;
        QTest::newRow("720p") << QSizeF(1280, 720) << QSizeF(1280, 680) << 0.6667;
        // The screen is the same as in the first row, so the drop from 1.0 to 0.9689 comes from
        // the lower available height alone.
        QTest::newRow("short work area") << QSizeF(1920, 1080) << QSizeF(1920, 780) << 0.9689;
        QTest::newRow("4k") << QSizeF(3840, 2160) << QSizeF(3840, 2120) << 2.0;
        // The smaller ratio wins: 768 / 1080 is 0.7111, while 1366 / 1920 is 0.7115.
        QTest::newRow("1366") << QSizeF(1366, 768) << QSizeF(1366, 728) << 0.7111;
        // A default QSizeF is -1 by -1, which is no usable screen, so the scale falls back to 1.0.
        QTest::newRow("empty") << QSizeF() << QSizeF(1920, 1040) << 1.0;
    }
    void uiScaleForScreen()
    {
        QFETCH(QSizeF, screen);
        QFETCH(QSizeF, available);
        QFETCH(double, expected);
        // The expected values are rounded to four decimals (1.3333 for 4/3), hence a tolerance
        // instead of QCOMPARE.
        QVERIFY2(std::abs(kelmar::uiScaleForScreen(screen, available) - expected) < 0.0001,
                 qPrintable(QString::number(kelmar::uiScaleForScreen(screen, available))));
    }

    void lengthScaling_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString decimals = QStringLiteral("a { border: 1.5px solid; font-size: 10.5pt; }");
        // At factor 1 the text must come back unchanged; any rewriting would turn 1.5px into whole
        // pixels and give 10.5pt four decimals.
        QTest::newRow("factor 1 is verbatim") << 1.0 << decimals << decimals;
        QTest::newRow("one pixel stays") << 0.5 << "border: 1px solid" << "border: 1px solid";
        QTest::newRow("zero stays") << 0.5 << "width: 0px;" << "width: 0px;";
        // The minus sign belongs to the number: -2.5 rounds away from zero to -3. The bare 0 has
        // no unit and is left alone.
        QTest::newRow("negative margin") << 0.5 << "margin: -5px 0" << "margin: -3px 0";
        QTest::newRow("negative at 0.8") << 0.8 << "margin: -5px;" << "margin: -4px;";
        // Points are not rounded to whole numbers: 9 x 0.8 is written as 7.2000, with four
        // decimals.
        QTest::newRow("points keep decimals") << 0.8 << "font: 9pt;" << "font: 7.2000pt;";
        QTest::newRow("decimal pixels") << 0.9 << "border: 1.5px;" << "border: 1px;";
        // The unit must end at a word boundary and be in lower case, so neither 12pxx nor 10PX
        // counts as a length.
        QTest::newRow("no word boundary") << 0.5 << "x: 12pxx; y: 10PX;" << "x: 12pxx; y: 10PX;";
        QTest::newRow("followed by brace") << 0.5 << "a{width:12px}" << "a{width:6px}";
        QTest::newRow("followed by space") << 0.5 << "padding: 12px 8px;" << "padding: 6px 4px;";
        // Lengths that are part of a file name or a quoted text are not lengths.
        QTest::newRow("url untouched") << 0.5 << "image: url(:/icons/arrow_16px.svg); width: 16px;"
                                       << "image: url(:/icons/arrow_16px.svg); width: 8px;";
        QTest::newRow("quoted url untouched")
            << 0.5 << "image: url(\"icon 16px.svg\"); height: 4px;" << "image: url(\"icon 16px.svg\"); height: 2px;";
        QTest::newRow("double quotes untouched") << 0.5 << "font-family: \"Mono 12pt\"; width: 20px;"
                                                 << "font-family: \"Mono 12pt\"; width: 10px;";
        QTest::newRow("single quotes untouched") << 0.5 << "a[text='4px'] { width: 4px; }"
                                                 << "a[text='4px'] { width: 2px; }";
        // An apostrophe or a url( in a comment opens nothing: the lengths after it still scale.
        QTest::newRow("apostrophe in a comment")
            << 0.5 << "/* the bar's frame */ a { width: 20px; } /* it's */ b { height: 8px; }"
            << "/* the bar's frame */ a { width: 10px; } /* it's */ b { height: 4px; }";
        QTest::newRow("url( in a comment") << 0.5 << "/* url(: see below */ a { width: 20px; }"
                                           << "/* url(: see below */ a { width: 10px; }";
        // Comments are not skipped: 12px inside one becomes 6px. Quotes and url( are what lose
        // their meaning there.
        QTest::newRow("lengths in a comment still scale") << 0.5 << "/* was 12px */ a { width: 20px; }"
                                                          << "/* was 6px */ a { width: 10px; }";
    }
    void lengthScaling()
    {
        QFETCH(double, factor);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(kelmar::scaleStyleSheetLengths(input, factor), expected);
    }

    void textSizePass_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString label = QStringLiteral("QLabel { font-size: 10px; border: 3px solid; }");
        // Level 1 multiplies font sizes by 1.2 and level 2 by 1.4, so 10px becomes 12px or 14px.
        // The 3px border is no font size and stays.
        QTest::newRow("level 1") << 1 << 1.0 << label << "QLabel { font-size: 12px; border: 3px solid; }";
        QTest::newRow("level 2") << 2 << 1.0 << label << "QLabel { font-size: 14px; border: 3px solid; }";
        QTest::newRow("level 0 is the length pass only") << 0 << 0.5 << label
                                                         << "QLabel { font-size: 5px; border: 2px solid; }";
        // Some selectors are exempt from the text size but not from the UI scale: 22 x 0.8 is
        // 17.6, with no 1.4 in it.
        QTest::newRow("remaining time keeps its size")
            << 2 << 0.8 << "QLabel#programRemainingTime { font-size: 22pt; }"
            << "QLabel#programRemainingTime { font-size: 17.6000pt; }";
        // One exempt selector in a group exempts the whole rule, since its body is shared by
        // QLabel#a.
        QTest::newRow("grouped with a fixed selector")
            << 2 << 1.0 << "QLabel#a, QSpinBox[audioDelayControl=\"true\"] { font-size: 10px; }"
            << "QLabel#a, QSpinBox[audioDelayControl=\"true\"] { font-size: 10px; }";
        // The name is looked for in all the text ahead of the brace, so a comment there exempts
        // the rule as well.
        QTest::newRow("comment names a fixed selector")
            << 1 << 1.0 << "/* operatorTimerRemaining */ QLabel { font-size: 10px; }"
            << "/* operatorTimerRemaining */ QLabel { font-size: 10px; }";
        QTest::newRow("two font sizes") << 1 << 1.0 << "a { font-size: 10px; b: 1; font-size:20px }"
                                        << "a { font-size: 12px; b: 1; font-size:24px }";
        // Both passes apply: 9 x 1.2 is 10.8, and 10.8 x 0.9 is 9.72.
        QTest::newRow("points at level 1 and 0.9") << 1 << 0.9 << "a { font-size: 9pt; }"
                                                   << "a { font-size: 9.7200pt; }";
        // Without a closing brace there is no rule for the text size pass, so 10px is just halved
        // to 5px.
        QTest::newRow("unmatched brace left to the length pass")
            << 1 << 0.5 << "a { font-size: 10px; " << "a { font-size: 5px; ";
        // A small but visible font stays visible.
        QTest::newRow("tiny font never vanishes") << 1 << 1.0 << "a { font-size: 0.4px; }" << "a { font-size: 1px; }";
        QTest::newRow("zero font stays zero") << 1 << 1.0 << "a { font-size: 0px; }" << "a { font-size: 0px; }";
        QTest::newRow("font size inside quotes untouched")
            << 2 << 1.0 << "a[tip=\"font-size: 10px\"] { font-size: 10px; }"
            << "a[tip=\"font-size: 10px\"] { font-size: 14px; }";
        QTest::newRow("apostrophe in a comment inside a rule")
            << 1 << 1.0 << "a { /* don't */ font-size: 10px; }" << "a { /* don't */ font-size: 12px; }";
    }
    void textSizePass()
    {
        QFETCH(int, level);
        QFETCH(double, scale);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // scaleStyleSheet() takes no factor, so level and scale must both be set before the call.
        kelmar::setTextSizeLevel(level);
        kelmar::setUiScale(scale);
        QCOMPARE(kelmar::scaleStyleSheet(input), expected);
    }

    // 9 x 1.2 is written as 10.800. At other scales the length pass rewrites the number with four
    // decimals, as in the 9.7200pt row above.
    void textSizePassWritesThreeDecimals()
    {
        kelmar::setTextSizeLevel(1);
        // At scale 1.0 the length pass changes nothing, so the text-size pass's own form shows.
        QCOMPARE(kelmar::scaleStyleSheet(QStringLiteral("a { font-size: 9pt; }")),
                 QStringLiteral("a { font-size: 10.800pt; }"));
    }
};

// No application object is created, so tests added here cannot use widgets or qApp.
QTEST_APPLESS_MAIN(UiScaleTest)
#include "tst_uiscale.moc"
