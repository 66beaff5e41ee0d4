/*
 * The tests check how a window's contents shrink when it gets smaller than its reference size, and
 * how they return to their first values. ScaledWindow builds a window with known sizes, fonts,
 * margins and sheets, shows it, and then attaches the scaling, which captures those values. A
 * resize starts a short timer, and when it fires the new scale is computed and applied to the
 * widgets, layouts, application font and application style sheet. The scale, font and sheet are
 * global, so they are reset around each test.
 */
#include "runtime/ui/controllerwindowscaling.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// With a reference of 1000 by 600, a width of 800 means a factor of 0.8, and the lower limit of
// 0.75 falls at 750 by 450.
constexpr int kWidth = 1000;
constexpr int kHeight = 600;

// A window with the kinds of values the scaling touches, shown at its reference size.
struct ScaledWindow {
    // The widgets and layouts below belong to this window, which deletes them; the pointers just
    // give the tests access.
    QWidget window;
    QPushButton* button = nullptr;
    QLabel* pixelLabel = nullptr;
    QWidget* bounded = nullptr;
    QWidget* fixed = nullptr;
    QWidget* unbounded = nullptr;
    QListView* list = nullptr;
    QGridLayout* grid = nullptr;
    QSpacerItem* spacer = nullptr;
    QVBoxLayout* top = nullptr;
    kelmar::ControllerWindowScaling* scaling = nullptr;

    ScaledWindow()
    {
        top = new QVBoxLayout(&window);
        // The four margins differ, so two swapped sides would show in the comparison.
        top->setContentsMargins(10, 7, 13, 5);
        top->setSpacing(6);
        button = new QPushButton("Play", &window);
        button->setMinimumWidth(13);
        button->setIconSize(QSize(16, 16));
        button->setStyleSheet("QPushButton { padding: 5px 13px; border: 1px solid; }");
        top->addWidget(button);
        pixelLabel = new QLabel("pixels", &window);
        QFont pixelFont = pixelLabel->font();
        // A font set in pixels has no point size (pointSizeF() is -1), so it has to be scaled by
        // its pixel size.
        pixelFont.setPixelSize(13);
        pixelLabel->setFont(pixelFont);
        top->addWidget(pixelLabel);
        bounded = new QWidget(&window);
        // 16777215 is Qt's value for "no maximum". Scaling it would turn an unlimited height into
        // a real limit.
        bounded->setMaximumSize(40, 16777215);
        top->addWidget(bounded);
        fixed = new QWidget(&window);
        // setFixedSize() sets the minimum and the maximum, so both must be scaled together.
        fixed->setFixedSize(100, 30);
        top->addWidget(fixed);
        unbounded = new QWidget(&window);
        top->addWidget(unbounded);
        list = new QListView(&window);
        list->setGridSize(QSize(90, 50));
        list->setSpacing(5);
        top->addWidget(list);
        grid = new QGridLayout;
        grid->setHorizontalSpacing(9);
        grid->setVerticalSpacing(3);
        grid->addWidget(new QLabel("a"), 0, 0);
        top->addLayout(grid);
        spacer = new QSpacerItem(20, 15, QSizePolicy::Fixed, QSizePolicy::Fixed);
        top->addItem(spacer);
        window.resize(kWidth, kHeight);
        window.show();
        // Comes last: the widget values and the window size found here become the base that later
        // scales are computed from.
        scaling = new kelmar::ControllerWindowScaling(&window);
    }

    // Resizes and waits for the rescale it causes (the base scale is 1.0), however slowly a busy
    // machine delivers the 32 ms timer.
    void resizeTo(double widthFactor, double heightFactor)
    {
        window.resize(kelmar::roundHalfAway(kWidth * widthFactor), kelmar::roundHalfAway(kHeight * heightFactor));
        // The real window size is used and not the requested one, because a minimum size can stop
        // the resize early. The smaller ratio decides: 800 by 540 gives 0.8, not 0.9.
        const double r = std::min(double(window.width()) / kWidth, double(window.height()) / kHeight);
        // The scale stays between 0.75 and 1.0, so a window above its reference size is not
        // enlarged.
        const double expected = r > 1.0 ? 1.0 : std::max(r, 0.75);
        // A change this small causes no rescale, so there is no new value to wait for. The 80 ms
        // outlast the 32 ms timer and would let an unexpected rescale show.
        if (std::abs(expected - kelmar::uiScale()) < 0.002) {
            QTest::qWait(80);
            return;
        }
        // A rescale that never comes shows in the caller's checks.
        (void)QTest::qWaitFor([expected] { return qFuzzyCompare(kelmar::uiScale(), expected); }, 10000);
    }
};

} // namespace

class ControllerWindowScalingTest : public QObject {
    Q_OBJECT
    QFont m_font;

private slots:
    // Runs before each test and each data row. The font gets a known 12 points, because the
    // system's own size would make the expected 9.6 differ between machines.
    void init()
    {
        kelmar::setUiScale(1.0);
        m_font = QApplication::font();
        QFont font = m_font;
        font.setPointSizeF(12);
        QApplication::setFont(font);
        qApp->setStyleSheet(QString());
        qApp->setProperty("controllerUnscaledStyleSheet", QVariant());
    }
    // Runs after failed tests too, so a scaled font or sheet is not taken as the base by the next
    // window.
    void cleanup()
    {
        QApplication::setFont(m_font);
        qApp->setStyleSheet(QString());
        qApp->setProperty("controllerUnscaledStyleSheet", QVariant());
        kelmar::setUiScale(1.0);
    }

    void constructionOnlySetsTheMinimumSize()
    {
        ScaledWindow w;
        QCOMPARE(w.window.minimumSize(), QSize(750, 450));
        // Without a constraint the layout does not impose a minimum of its own on the window, so
        // the 750 by 450 holds.
        QCOMPARE(w.top->sizeConstraint(), QLayout::SetNoConstraint);
        QCOMPARE(w.button->minimumWidth(), 13);
        QCOMPARE(kelmar::uiScale(), 1.0);
    }

    void scaleLengthRules()
    {
        using S = kelmar::ControllerWindowScaling;
        // 13 x 0.8 is 10.4 and gives 10.
        QCOMPARE(S::scaleLength(13, 0.8), 10);
        QCOMPARE(S::scaleLength(0, 0.8), 0);
        // Qt uses -1 for values that are not set, so it passes through unscaled, just like 0 and
        // the "no maximum" value.
        QCOMPARE(S::scaleLength(-1, 0.8), -1);
        QCOMPARE(S::scaleLength(16777215, 0.8), 16777215);
        QCOMPARE(S::scaleLength(1, 0.3), 1);
        QCOMPARE(S::scaleSize(QSize(-1, -1), 0.8), QSize(-1, -1));
    }

    void factors_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("scale");
        QTest::newRow("80 % by 90 %") << 0.8 << 0.9 << 0.8;
        // The width ratio is 0.5, which is raised to the lower limit.
        QTest::newRow("half the width") << 0.5 << 1.0 << 0.75;
        QTest::newRow("larger") << 1.3 << 1.2 << 1.0;
    }
    void factors()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, scale);
        ScaledWindow w;
        // The minimum size keeps the window at three quarters, the factor would stop there anyway.
        w.window.setMinimumSize(1, 1);
        w.resizeTo(width, height);
        QCOMPARE(kelmar::uiScale(), scale);
    }

    void shrinkScalesEveryValue()
    {
        ScaledWindow w;
        w.resizeTo(0.8, 0.9);
        QCOMPARE(kelmar::uiScale(), 0.8);
        QCOMPARE(w.button->minimumWidth(), 10);
        // 16 x 0.8 is 12.8 and rounds to 13.
        QCOMPARE(w.button->iconSize(), QSize(13, 13));
        // The widget's own sheet is scaled as well: 13px becomes 10px, and the 1px border keeps
        // its pixel.
        QCOMPARE(w.button->styleSheet(), QStringLiteral("QPushButton { padding: 4px 10px; border: 1px solid; }"));
        // Point sizes keep their fraction: 12 x 0.8 is 9.6.
        QCOMPARE(QApplication::font().pointSizeF(), 9.6);
        // A font set for a widget class takes precedence over the general one, so the menu fonts
        // are checked separately.
        QCOMPARE(QApplication::font("QMenu").pointSizeF(), 9.6);
        QCOMPARE(QApplication::font("QMenuBar").pointSizeF(), 9.6);
        QCOMPARE(w.pixelLabel->font().pixelSize(), 10);
        QCOMPARE(w.bounded->maximumSize(), QSize(32, 16777215));
        QCOMPARE(w.fixed->minimumSize(), QSize(80, 24));
        QCOMPARE(w.fixed->maximumSize(), QSize(80, 24));
        // An untouched widget must keep Qt's defaults, zero as minimum and no maximum.
        QCOMPARE(w.unbounded->minimumSize(), QSize(0, 0));
        QCOMPARE(w.unbounded->maximumSize(), QSize(16777215, 16777215));
        QCOMPARE(w.list->gridSize(), QSize(72, 40));
        QCOMPARE(w.list->spacing(), 4);
        // 7 x 0.8 is 5.6 and gives 6; 13 x 0.8 is 10.4 and gives 10.
        QCOMPARE(w.top->contentsMargins(), QMargins(8, 6, 10, 4));
        QCOMPARE(w.top->spacing(), 5);
        QCOMPARE(w.grid->horizontalSpacing(), 7);
        // 3 x 0.8 is 2.4 and gives 2.
        QCOMPARE(w.grid->verticalSpacing(), 2);
        QCOMPARE(w.spacer->sizeHint(), QSize(16, 12));
    }

    // Back and forth any number of times lands on the captured values exactly, pixel fonts included.
    void rescaleRoundTripsWithoutDrift()
    {
        ScaledWindow w;
        QFont pixelApplicationFont = QApplication::font();
        // 7 px at 0.8 is 5.6, shown as 6; scaled back from 6 it would become 8.
        pixelApplicationFont.setPixelSize(7);
        QApplication::setFont(pixelApplicationFont);
        // The scaling captured the 12 point font when it was built. It is replaced so that the 7
        // pixel font becomes the base, and the old one is deleted so that two do not act on the
        // same window.
        delete w.scaling;
        w.scaling = new kelmar::ControllerWindowScaling(&w.window);
        // An error of one pixel per round would add up, so several rounds make drift visible.
        for (int round = 0; round < 3; ++round) {
            w.resizeTo(0.8, 0.9);
            QCOMPARE(kelmar::uiScale(), 0.8);
            QCOMPARE(QApplication::font().pixelSize(), 6);
            // This goes from one reduced scale to another without passing 1.0, so the new values
            // must come from the captured ones and not from those rounded at 0.8.
            w.resizeTo(0.85, 0.9);
            w.resizeTo(1.0, 1.0);
            QCOMPARE(kelmar::uiScale(), 1.0);
            QCOMPARE(QApplication::font().pixelSize(), 7);
            QCOMPARE(QApplication::font("QMenu").pixelSize(), 7);
            QCOMPARE(w.pixelLabel->font().pixelSize(), 13);
            QCOMPARE(w.button->minimumWidth(), 13);
            QCOMPARE(w.button->iconSize(), QSize(16, 16));
            QCOMPARE(w.fixed->minimumSize(), QSize(100, 30));
            QCOMPARE(w.top->contentsMargins(), QMargins(10, 7, 13, 5));
            QCOMPARE(w.spacer->sizeHint(), QSize(20, 15));
            QCOMPARE(w.list->gridSize(), QSize(90, 50));
            QCOMPARE(w.button->styleSheet(), QStringLiteral("QPushButton { padding: 5px 13px; border: 1px solid; }"));
        }
    }

    void tinyChangeDoesNothing()
    {
        ScaledWindow w;
        w.resizeTo(0.8, 0.9);
        const QFont font = QApplication::font();
        w.window.resize(801, kHeight); // factor 0.801: under 0.2 % of the base scale
        // Longer than the 32 ms timer, so a rescale would have happened by now.
        QTest::qWait(80);
        QCOMPARE(kelmar::uiScale(), 0.8);
        QCOMPARE(QApplication::font(), font);
    }

    void laterFontChangeBecomesTheNewBase()
    {
        ScaledWindow w;
        w.resizeTo(0.8, 0.9);
        QFont changed = w.pixelLabel->font();
        // Set while the scale is 0.8, the 20 pixels count as an already scaled size: 20 / 0.8
        // gives 25 at full size.
        changed.setPixelSize(20);
        w.pixelLabel->setFont(changed);
        w.resizeTo(1.0, 1.0);
        QCOMPARE(w.pixelLabel->font().pixelSize(), 25);
    }

    void burstOfResizesGivesOneRescaleLater()
    {
        ScaledWindow w;
        // The widths run 980, 960 and so on down to 800.
        for (int i = 0; i < 10; ++i)
            w.window.resize(kWidth - 20 * (i + 1), kHeight);
        QCoreApplication::processEvents();
        // Handling the pending events must not rescale yet; that waits for the timer, which then
        // uses the last width, 800 / 1000.
        QCOMPARE(kelmar::uiScale(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(kelmar::uiScale(), 0.8, 2000);
    }

    void skinSheetIsRebuiltFromItsUnscaledText()
    {
        const QString sheet = QStringLiteral("QLabel { font-size: 10px; margin: 5px; }");
        // The property has to hold the unscaled text of the sheet that is set, as the rescale
        // reads its base from there.
        qApp->setProperty("controllerUnscaledStyleSheet", sheet);
        qApp->setStyleSheet(sheet);
        ScaledWindow w;
        w.resizeTo(0.8, 0.9);
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { font-size: 8px; margin: 4px; }"));
        w.resizeTo(1.0, 1.0);
        // Rebuilding from the unscaled text gives back exactly the same string at 1.0.
        QCOMPARE(qApp->styleSheet(), sheet);

        // Without the property, the sheet found on the application serves as the base: 10px
        // becomes 8px.
        qApp->setProperty("controllerUnscaledStyleSheet", QVariant());
        qApp->setStyleSheet(QStringLiteral("QLabel { margin: 10px; }"));
        ScaledWindow other;
        other.resizeTo(0.8, 0.9);
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { margin: 8px; }"));
    }

    void usableSizeOfANormalWindow()
    {
        QWidget window;
        window.resize(640, 480);
        // The window is neither shown nor maximized, so the usable size is simply its own size.
        QCOMPARE(kelmar::ControllerWindowScaling::usableWindowSize(&window), QSize(640, 480));
    }
};

// Widgets, fonts and the rescale timer need a full application object with event handling.
QTEST_MAIN(ControllerWindowScalingTest)
#include "tst_controllerwindowscaling.moc"
