// The legibility checks the textfit suites run over the real windows, on small windows that hold one
// fault each: they must name the fault, and find nothing in a sound window.
#include "support/textfit.h"
#include "support/textfitscreen.h"
#include "support/textfitstates.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

using Build = std::function<void(QWidget*)>;
// QtTest keeps table cells by metatype, so the alias is declared here and a builder function can
// be a column that QFETCH reads back.
Q_DECLARE_METATYPE(Build)

class TextFitCheckTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row it filled. The other pairs in this class work the same way.
    void contrastFollowsWcag_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The upper end of the scale: (1.0 + 0.05) / (0.0 + 0.05) = 21.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        // The lower end: equal luminances cancel out, whatever the colour.
        QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
        // #767676 has a relative luminance of about 0.181, so the ratio is 1.05 / 0.231, or 4.54:
        // just enough for words.
        QTest::newRow("#767676 on white, the 4.5 edge") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        // The row above with its colours swapped. The lighter one has to go on top of the fraction
        // whichever argument holds it, or this would come out below 1.
        QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(0x76, 0x76, 0x76) << 4.54;
    }
    void contrastFollowsWcag()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The table gives its ratios to two decimals, so an exact comparison would fail: the grey
        // edge works out at 4.542, not 4.54.
        QVERIFY2(qAbs(kelmar::test::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(kelmar::test::contrastRatio(a, b))));
    }

    void faultsAreNamed_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("fault"); // empty: a sound window
        QTest::newRow("sound") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            row->addWidget(new QLabel(QStringLiteral("Nominal Volume"), w));
            row->addWidget(new QPushButton(QStringLiteral("MUTE"), w));
            row->addWidget(new QCheckBox(QStringLiteral("Cross Dissolve"), w));
        }) << QString();
        QTest::newRow("clipped label") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("Nominal Volume"), w);
            label->setObjectName(QStringLiteral("clipped"));
            // Half the measured width of the text is too narrow in whatever font the machine uses;
            // a fixed pixel count could fit a small font.
            label->setFixedWidth(label->fontMetrics().horizontalAdvance(label->text()) / 2);
            row->addWidget(label);
        }) << QStringLiteral("clipped (QLabel): \"Nominal Volume\" needs");
        QTest::newRow("clipped button") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* button = new QPushButton(QStringLiteral("MUTE"), w);
            button->setObjectName(QStringLiteral("mute"));
            button->setFixedWidth(12);
            row->addWidget(button);
        }) << QStringLiteral("mute (QPushButton): \"MUTE\" needs");
        QTest::newRow("cut time field") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* field = new QLineEdit(QStringLiteral("00:01:35.00"), w);
            field->setObjectName(QStringLiteral("outPoint"));
            // Besides its text, this limit is what sets the field apart from the free text row
            // below. Both are half as wide as what they hold, but a field with a short maximum
            // length is expected to show its value whole.
            field->setMaxLength(15);
            field->setFixedWidth(field->fontMetrics().horizontalAdvance(field->text()) / 2);
            row->addWidget(field);
        }) << QStringLiteral("outPoint (QLineEdit): \"00:01:35.00\" needs");
        QTest::newRow("free text scrolls in its field") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* field = new QLineEdit(QStringLiteral("/media/shows/2026/evening news/opening titles.mp4"), w);
            // As narrow for its text as the time field, yet sound: the maximum length stays at
            // Qt's large default, so the text may scroll.
            field->setFixedWidth(field->fontMetrics().horizontalAdvance(field->text()) / 2);
            row->addWidget(field);
        }) << QString();
        QTest::newRow("white on white") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* box = new QCheckBox(QStringLiteral("Cross Dissolve"), w);
            box->setObjectName(QStringLiteral("invisible"));
            // The widget's own sheet wins over the black on white that faultsAreNamed() sets on
            // the window. #f4f4f4 on #ffffff is about 1.1:1.
            box->setStyleSheet(QStringLiteral("color: #f4f4f4; background: #ffffff;"));
            row->addWidget(box);
        }) << QStringLiteral("invisible (QCheckBox): \"Cross Dissolve\" contrast");
        QTest::newRow("outside the window") << Build([](QWidget* w) {
            auto* gear = new QPushButton(QStringLiteral("S"), w);
            gear->setObjectName(QStringLiteral("gear"));
            // There is no layout here, so the geometry stays as given. The window is already 400
            // px wide when the builder runs: the button starts at 390 and ends at 430, 30 px past
            // the edge.
            gear->setGeometry(w->width() - 10, 10, 40, 30);
        }) << QStringLiteral("gear (QPushButton): lies outside its window");
        QTest::newRow("overlapping siblings") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* a = new QLabel(QStringLiteral("Minimize"), w);
            a->setObjectName(QStringLiteral("minimize"));
            auto* b = new QLabel(QStringLiteral("Window"), w);
            row->addWidget(a);
            row->addWidget(b);
            row->setSpacing(0);
            // The name is also a switch: faultsAreNamed() looks for a label called this and moves
            // it. Until then the row is laid out without an overlap.
            b->setObjectName(QStringLiteral("destination"));
        }) << QStringLiteral("minimize (QLabel): overlaps destination");
        // A sheet that styles the box alone leaves its step buttons blank; styled too, they show.
        const QString box = QStringLiteral("QAbstractSpinBox { background: #1e2224; color: #ffffff; border: 1px solid #15181a; }");
        QTest::newRow("spin box without arrows") << Build([box](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* spin = new QDoubleSpinBox(w);
            spin->setObjectName(QStringLiteral("duration"));
            spin->setStyleSheet(box);
            row->addWidget(spin);
        }) << QStringLiteral("duration (QDoubleSpinBox): its up button shows no arrow");
        QTest::newRow("spin box with arrows") << Build([box](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* spin = new QDoubleSpinBox(w);
            // The same box sheet as in the row above, plus rules that give both step buttons a
            // face and an arrow. The arrow pictures are loaded from Qt resources.
            spin->setStyleSheet(box + QStringLiteral(
                "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin: border; width: 16px; "
                "background: #3b4144; border: 1px solid #15181a; }"
                "QAbstractSpinBox::up-button { subcontrol-position: top right; }"
                "QAbstractSpinBox::down-button { subcontrol-position: bottom right; }"
                "QAbstractSpinBox::up-arrow { image: url(:/kelmar/apps/desktop/skins/kelmar-clasic/spin_up.svg); width: 8px; height: 4px; }"
                "QAbstractSpinBox::down-arrow { image: url(:/kelmar/apps/desktop/skins/kelmar-clasic/spin_down.svg); width: 8px; height: 4px; }"));
            row->addWidget(spin);
        }) << QString();
    }
    // Builds one row's window, shows it and compares what textFitProblems() reports with the fault
    // the row names. The window is shown first so that layout and style are in force when it is
    // measured.
    void faultsAreNamed()
    {
        QFETCH(Build, build);
        QFETCH(QString, fault);
        QWidget window;
        // Fixed colours for the window and its children, so the contrast results don't hang on the
        // desktop's palette. A builder can still override them on its own widget.
        window.setStyleSheet(QStringLiteral("QWidget { background: #ffffff; color: #000000; }"));
        // Has to come before build(): the "outside the window" row places its button by the
        // window's width.
        window.resize(400, 80);
        build(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (auto* shifted = window.findChild<QLabel*>(QStringLiteral("destination"))) {
            // Laid out, then pushed onto its neighbour as a wrong fixed position would.
            QCoreApplication::processEvents();
            // An active layout would put the label back at its next pass and undo the move below.
            window.layout()->setEnabled(false);
            // Both labels have the same parent, so their coordinates compare directly. The moved
            // label's top left corner lands on the centre of its neighbour and covers part of it.
            shifted->move(window.findChild<QLabel*>(QStringLiteral("minimize"))->geometry().center());
        }
        const QStringList problems = kelmar::test::textFitProblems(&window);
        // A sound window must give an empty list. For a faulty one it is enough that one reported
        // line contains the expected text, since measured numbers follow it and other findings may
        // stand beside it.
        if (fault.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!problems.filter(fault).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        }
    }

    // The states a control must show, each fault on a window of its own, and a sound window.
    void statesThatHide_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("fault"); // empty: a sound window
        // Dark face shared by the rows. Each builder sets it on the window together with its own
        // rules, as statesThatHide() sets no sheet itself.
        const QString face = QStringLiteral("QWidget { background: #202020; color: #f0f0f0; }");
        QTest::newRow("sound") << Build([face](QWidget* w) {
            // Each state stands apart: a light border outlines the unchecked box, a light fill
            // marks the checked one, and the disabled label drops from about 14.3:1 to 6.9:1,
            // which is dimmer but still readable.
            w->setStyleSheet(face + QStringLiteral("QCheckBox::indicator, QRadioButton::indicator { border: 1px solid #c0c0c0; "
                                                   "background: #202020; } QCheckBox::indicator:checked, "
                                                   "QRadioButton::indicator:checked { background: #f0f0f0; } "
                                                   "QLabel:disabled { color: #a8a8a8; }"));
            auto* row = new QHBoxLayout(w);
            row->addWidget(new QCheckBox(QStringLiteral("Fade Out"), w));
            row->addWidget(new QRadioButton(QStringLiteral("Video"), w));
            auto* off = new QLabel(QStringLiteral("After Repeat"), w);
            off->setEnabled(false);
            row->addWidget(off);
        }) << QString();
        QTest::newRow("faint dot") << Build([face](QWidget* w) {
            // The border is clear in both states, so the outline is not the fault. Checking merely
            // turns the fill from #202020 to #2a2a2a, about 1.1:1 between them.
            w->setStyleSheet(face + QStringLiteral("QRadioButton::indicator { border: 1px solid #c0c0c0; background: #202020; } "
                                                   "QRadioButton::indicator:checked { background: #2a2a2a; }"));
            auto* row = new QHBoxLayout(w);
            auto* radio = new QRadioButton(QStringLiteral("Video"), w);
            radio->setObjectName(QStringLiteral("faint"));
            row->addWidget(radio);
        }) << QStringLiteral("faint (QRadioButton): checked and unchecked differ by");
        QTest::newRow("invisible unchecked box") << Build([face](QWidget* w) {
            // The reverse of the faint dot: the checked fill is bright, but unchecked the border
            // is #242424 on #202020, about 1.05:1, and the box can't be seen.
            w->setStyleSheet(face + QStringLiteral("QCheckBox::indicator { border: 1px solid #242424; background: #202020; } "
                                                   "QCheckBox::indicator:checked { background: #f0f0f0; }"));
            auto* row = new QHBoxLayout(w);
            auto* box = new QCheckBox(QStringLiteral("Fade Out"), w);
            box->setObjectName(QStringLiteral("hidden"));
            row->addWidget(box);
        }) << QStringLiteral("hidden (QCheckBox): unchecked indicator contrast");
        QTest::newRow("disabled looks enabled") << Build([face](QWidget* w) {
            // A rule without a :disabled variant holds in both states, so the label is drawn in
            // #f0f0f0 whether enabled or not.
            w->setStyleSheet(face + QStringLiteral("QLabel#same { color: #f0f0f0; }"));
            auto* row = new QHBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("GOTO Destination"), w);
            label->setObjectName(QStringLiteral("same"));
            label->setEnabled(false);
            row->addWidget(label);
        }) << QStringLiteral("same (QLabel): \"GOTO Destination\" looks alike enabled and disabled");
        QTest::newRow("disabled too faint") << Build([face](QWidget* w) {
            // The disabled colour does differ from the enabled one, so the words don't look alike,
            // but #5a5a5a on #202020 reaches just about 2.4:1.
            w->setStyleSheet(face + QStringLiteral("QLabel:disabled { color: #5a5a5a; }"));
            auto* row = new QHBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("Repeat Option"), w);
            label->setObjectName(QStringLiteral("faint"));
            label->setEnabled(false);
            row->addWidget(label);
        }) << QStringLiteral("faint (QLabel): \"Repeat Option\" disabled contrast");
        QTest::newRow("blank picture button") << Build([face](QWidget* w) {
            w->setStyleSheet(face + QStringLiteral("QToolButton { background: #d0d0d0; border: 1px solid #202020; }"));
            auto* row = new QHBoxLayout(w);
            // Neither text nor icon is set, so there is nothing but the plain face inside the
            // border to measure.
            auto* button = new QToolButton(w);
            button->setObjectName(QStringLiteral("blank"));
            button->setFixedSize(30, 23);
            row->addWidget(button);
        }) << QStringLiteral("blank (QToolButton): shows no words and its picture has contrast");
        QTest::newRow("page cut at the side") << Build([face](QWidget* w) {
            w->setStyleSheet(face);
            auto* row = new QHBoxLayout(w);
            auto* area = new QScrollArea(w);
            area->setObjectName(QStringLiteral("page"));
            // A resizable page follows the width of the area, but not below its own minimum. The
            // label doesn't wrap, so its minimum is the whole sentence on one line, wider than the
            // 400 px window.
            area->setWidgetResizable(true);
            auto* wide = new QLabel(QStringLiteral("Use system default when the selected ON AIR audio device is not found"));
            // The label was made without a parent; setWidget() hands it to the scroll area, which
            // then owns it.
            area->setWidget(wide);
            row->addWidget(area);
        }) << QStringLiteral("page (QScrollArea): its page is cut at the side");
        QTest::newRow("small words in a list") << Build([face](QWidget* w) {
            w->setStyleSheet(face);
            auto* row = new QHBoxLayout(w);
            auto* list = new QListWidget(w);
            list->setObjectName(QStringLiteral("rows"));
            QFont tiny = list->font();
            // Set in pixels, not points, so the size doesn't change with the screen's resolution
            // and the expected "6 px" holds. The sheet sets no font that would override it.
            tiny.setPixelSize(6);
            list->setFont(tiny);
            list->addItem(QStringLiteral("RES 1920x1080"));
            row->addWidget(list);
        }) << QStringLiteral("rows (QListWidget): draws text 6 px high");
    }
    void statesThatHide()
    {
        QFETCH(Build, build);
        QFETCH(QString, fault);
        QWidget window;
        window.resize(400, 80);
        build(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // Both checks run on each window, so the sound row has to pass the two of them, and a
        // fault may be named by either.
        const QStringList problems = kelmar::test::controlStateProblems(&window) + kelmar::test::smallTextProblems(&window);
        if (fault.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!problems.filter(fault).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        }
    }

    // A sign is a picture: 3:1 will do for "||", words need 4.5:1; a gradient face does not make the
    // strokes of the sign its background.
    void signsAndWords()
    {
        QCOMPARE(kelmar::test::requiredContrast(QStringLiteral("||")), 3.0);
        QCOMPARE(kelmar::test::requiredContrast(QStringLiteral("\u25b2")), 3.0);
        // Letters make it words even with a sign in front, and in the next line so do digits with
        // a point. Both need the stricter limit.
        QCOMPARE(kelmar::test::requiredContrast(QStringLiteral(">OUT")), 4.5);
        QCOMPARE(kelmar::test::requiredContrast(QStringLiteral("1.25")), 4.5);
        // The face runs from a grey of about 60 in the top row to about 104 in the bottom one.
        QImage face(20, 12, QImage::Format_RGB32);
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                face.setPixel(x, y, qRgb(60 + 4 * y, 64 + 4 * y, 66 + 4 * y)); // every row its own grey
        // Two strokes, each 2 px wide and 10 px high, make 40 pixels of one colour, while a face
        // row has at most 20 of its own. Taking the commonest colour of the picture as background
        // would therefore pick the strokes.
        for (int y = 1; y < 11; ++y)
            for (const int x : {8, 9, 12, 13})
                face.setPixel(x, y, qRgb(250, 250, 250));
        // Even against the lightest face row the strokes reach about 5:1, so the limit holds
        // whichever row is taken as the background.
        QVERIFY(kelmar::test::pixelContrast(face, face.rect()) > 4.5);

        // A square one, as a tool button's picture is: its top and bottom rows are its commonest
        // edge colours, one as common as the other. The sign is measured against the face behind
        // it, not against whichever end the order of a hash put first (2.0 or 4.6, run by run).
        QImage square(15, 15, QImage::Format_RGB32);
        // Falls from 128 in the top row to 72 in the bottom one, with 100 in the middle row 7.
        const auto grey = [](int y) { return 0x80 - 4 * y; };
        for (int y = 0; y < square.height(); ++y)
            for (int x = 0; x < square.width(); ++x)
                square.setPixel(x, y, qRgb(grey(y), grey(y), grey(y)));
        // Three strokes, 1 px wide, in rows 4 to 10. They touch no edge, so the edge pixels are
        // face alone.
        for (int y = 4; y < 11; ++y)
            for (const int x : {4, 7, 10})
                square.setPixel(x, y, qRgb(0xbc, 0xbc, 0xbc));
        // Row 7 is the middle of the strokes, so its grey 100 stands for the face behind them.
        // Against #bcbcbc that is about 3.1:1.
        const double behind = kelmar::test::contrastRatio(QColor(grey(7), grey(7), grey(7)), QColor(0xbc, 0xbc, 0xbc));
        const double measured = kelmar::test::pixelContrast(square, square.rect());
        // The tolerance allows for another row near the middle being taken, but a result near 2.0
        // or 4.6, from the ends of the gradient, still fails.
        QVERIFY2(qAbs(measured - behind) < 0.3, qPrintable(QStringLiteral("%1 against %2").arg(measured).arg(behind)));
    }

    // A window that lies outside the screen, or whose layout needs more than the screen holds.
    void windowsOutsideTheScreen()
    {
        // The part of the screen left over by task bars and docks, not the whole screen.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        window.setObjectName(QStringLiteral("controllerWindow"));
        // 20 px inside the available area on each side: the sound case, checked before the same
        // window is made too large.
        window.setGeometry(available.adjusted(20, 20, -20, -20));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(kelmar::test::windowPlacementProblems(&window).isEmpty(),
                 qPrintable(kelmar::test::windowPlacementProblems(&window).join(u'\n')));
        // A minimum above the current size makes Qt enlarge the window at once. It now needs 40 px
        // more than the screen offers each way, so two separate findings are due: the size it
        // needs and the place it takes.
        window.setMinimumSize(available.size() + QSize(40, 40));
        QVERIFY(!kelmar::test::windowPlacementProblems(&window).filter(QStringLiteral("controllerWindow: needs at least")).isEmpty());
        QVERIFY(!kelmar::test::windowPlacementProblems(&window).filter(QStringLiteral("outside the screen")).isEmpty());
    }
};

// Creates the QApplication that the widgets need before any test runs.
QTEST_MAIN(TextFitCheckTest)
#include "tst_textfitcheck.moc"
