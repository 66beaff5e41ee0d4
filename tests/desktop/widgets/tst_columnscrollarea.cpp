// A column that scrolls, turned by a real wheel under a private X server: the wheel scrolls the
// column past the value controls the operator has not clicked, and changes the one they clicked.
#include "support/xvfbserver.h"
#include "widgets/columnscrollarea.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelmar;

namespace {

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool wheelDownOver(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())})
        && xdotool({QStringLiteral("click"), QStringLiteral("5")});
}

int valueOf(const QWidget* control)
{
    if (auto* spin = qobject_cast<const QSpinBox*>(control))
        return spin->value();
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentIndex();
    return qobject_cast<const QAbstractSlider*>(control)->value();
}

// A window with a column of a spin box, a combo box and a slider over `below` pixels of more.
struct Column {
    QWidget window;
    ColumnScrollArea* area = new ColumnScrollArea;
    QSpinBox* spin = new QSpinBox;
    QComboBox* combo = new QComboBox;
    QSlider* slider = new QSlider(Qt::Horizontal);
    QWidget* focusHolder = new QSpinBox;

    Column(int below, bool polishedBefore)
    {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        spin->setRange(0, 100);
        spin->setValue(50);
        combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        combo->setCurrentIndex(1);
        slider->setRange(0, 100);
        slider->setValue(50);
        for (QWidget* control : {focusHolder, static_cast<QWidget*>(spin), static_cast<QWidget*>(combo),
                                 static_cast<QWidget*>(slider)})
            layout->addWidget(control);
        layout->addSpacing(below);
        if (polishedBefore) // built and shown elsewhere before it went into the column
            for (QWidget* w : column->findChildren<QWidget*>())
                w->ensurePolished();
        area->setWidget(column);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(area);
        window.resize(400, 300);
    }
    // Active, so that a wheel turn could give a control focus as a click does.
    bool showActive()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// A part that would like more room than it needs.
class Liking : public QWidget {
public:
    QSize sizeHint() const override { return {200, 400}; }
};

} // namespace

class ColumnScrollAreaTest : public QObject {
    Q_OBJECT

private slots:
    void theWheelScrollsPastAControlNotClicked_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("polishedBefore");
        QTest::newRow("spin box") << 0 << false;
        QTest::newRow("combo box") << 1 << false;
        QTest::newRow("slider") << 2 << false;
        QTest::newRow("spin box polished before") << 0 << true;
        QTest::newRow("combo box polished before") << 1 << true;
    }
    void theWheelScrollsPastAControlNotClicked()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(int, control);
        QFETCH(bool, polishedBefore);
        Column c(2000, polishedBefore);
        QVERIFY(c.showActive());
        c.focusHolder->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return c.area->verticalScrollBar()->maximum() > 0; }));
        QWidget* target = QList<QWidget*>{c.spin, c.combo, c.slider}.at(control);
        const int before = valueOf(target);

        QVERIFY(wheelDownOver(target));
        QVERIFY(QTest::qWaitFor([&] { return c.area->verticalScrollBar()->value() > 0; }, 5000));
        QCOMPARE(valueOf(target), before);
        QVERIFY(!target->hasFocus());
    }

    // Clicked, it is the operator's: the wheel changes its value as ever.
    void theWheelChangesTheClickedControl()
    {
        KELMAR_REQUIRE_XVFB();
        Column c(2000, false);
        QVERIFY(c.showActive());
        c.spin->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return c.spin->hasFocus(); }));
        QVERIFY(wheelDownOver(c.spin));
        QVERIFY(QTest::qWaitFor([&] { return c.spin->value() == 49; }, 5000));
        QCOMPARE(c.area->verticalScrollBar()->value(), 0);
    }

    // A column that fits has nothing to scroll: the wheel works on the control under it.
    void aColumnThatFitsLeavesTheWheelToTheControl()
    {
        KELMAR_REQUIRE_XVFB();
        Column c(0, false);
        QVERIFY(c.showActive());
        QCOMPARE(c.area->verticalScrollBar()->maximum(), 0);
        QVERIFY(wheelDownOver(c.slider));
        QVERIFY(QTest::qWaitFor([&] { return c.slider->value() != 50; }, 5000));
    }

    // A window's content whose rows wrap (the user info centre's message) over a part that can
    // shrink (the playlist): it takes the view's height wherever its least height fits, and scrolls
    // only by what it lacks below that. A plain scroll area gives it the preferred height and hid the
    // bottom row of buttons under the status bar on a 1366x768 screen.
    void contentFitsTheViewWhereItCan_data()
    {
        QTest::addColumn<int>("viewHeight");
        QTest::newRow("taller than it likes") << 700;
        QTest::newRow("between its least and its liking") << 330;
        QTest::newRow("shorter than its least") << 150;
    }
    void contentFitsTheViewWhereItCan()
    {
        QFETCH(int, viewHeight);
        QWidget window;
        auto* area = new ContentScrollArea;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        auto* message = new QLabel(QStringLiteral("ON AIR audio device not found. Open the audio device settings to "
                                                  "choose another one."));
        message->setWordWrap(true);
        auto* list = new Liking;
        list->setMinimumHeight(100);
        list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        auto* buttons = new QPushButton(QStringLiteral("OFF AIR"));
        layout->addWidget(message);
        layout->addWidget(list, 1);
        layout->addWidget(buttons);
        area->setWidget(content);
        area->fitContentToView();
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(area);
        window.resize(300, viewHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int least = layout->totalMinimumHeightForWidth(content->width());
        const int liking = layout->totalHeightForWidth(content->width());
        QVERIFY2(150 < least && least < 330 && 330 < liking && liking < 700,
                 qPrintable(QStringLiteral("least %1, liking %2").arg(least).arg(liking)));
        const int view = area->viewport()->height();
        QTRY_COMPARE(area->verticalScrollBar()->maximum(), std::max(0, least - view));
        QCOMPARE(content->height(), std::max(view, least));
        // A scroll bar that comes narrows the view, and the content with it: nothing goes sideways.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(content->width(), area->viewport()->width());
        if (view >= least)
            QVERIFY(content->geometry().contains(buttons->geometry()));
    }
};

KELMAR_XVFB_TEST_MAIN(ColumnScrollAreaTest)
#include "tst_columnscrollarea.moc"
