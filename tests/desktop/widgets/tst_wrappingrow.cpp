// A wrapping row keeps its controls on one line while its width allows and goes on in more lines,
// each as full as the others, when it does not; a line's spare width goes to what expands.
#include "widgets/wrappingrow.h"

#include <QPushButton>
#include <QWidget>
#include <QtTest>

using kelmar::WrappingRowLayout;

namespace {

struct Row {
    QWidget holder;
    WrappingRowLayout* layout;
    QList<QPushButton*> buttons;
    Row(int count, WrappingRowLayout::Lines lines, QSizePolicy::Policy horizontal = QSizePolicy::Fixed)
        : layout(new WrappingRowLayout(lines, 4))
    {
        holder.setLayout(layout);
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton(&holder);
            button->setFixedHeight(20);
            button->setMinimumWidth(40);
            button->setMaximumWidth(horizontal == QSizePolicy::Fixed ? 40 : QWIDGETSIZE_MAX);
            button->setSizePolicy(horizontal, QSizePolicy::Fixed);
            layout->addWidget(button);
            buttons << button;
        }
    }
    // The buttons on each line, top to bottom.
    QList<int> lines(int width)
    {
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
        QMap<int, int> byTop;
        for (QPushButton* button : buttons)
            ++byTop[button->geometry().top()];
        return byTop.values();
    }
};

} // namespace

class WrappingRowTest : public QObject {
    Q_OBJECT
private slots:
    void oneLineWhileItFits()
    {
        Row row(7, WrappingRowLayout::Lines::Centred);
        QCOMPARE(row.layout->sizeHint(), QSize(7 * 40 + 6 * 4, 20));
        QCOMPARE(row.layout->minimumSize(), QSize(40, 20));
        QCOMPARE(row.lines(7 * 40 + 6 * 4), QList<int>{7});
        QCOMPARE(row.layout->heightForWidth(7 * 40 + 6 * 4), 20);
        // Centred: the spare width on both sides.
        row.lines(400);
        QCOMPARE(row.buttons.first()->x(), (400 - (7 * 40 + 6 * 4)) / 2);
    }

    void linesAsFullAsEachOther()
    {
        Row row(7, WrappingRowLayout::Lines::Centred);
        // Room for six: four and three, not six and one.
        QCOMPARE(row.lines(6 * 40 + 5 * 4), (QList<int>{4, 3}));
        QCOMPARE(row.layout->heightForWidth(6 * 40 + 5 * 4), 2 * 20 + 4);
        QCOMPARE(row.lines(3 * 40 + 2 * 4), (QList<int>{3, 3, 1}));
        // Never narrower than one control: one per line.
        QCOMPARE(row.lines(10), (QList<int>{1, 1, 1, 1, 1, 1, 1}));
    }

    void spareWidthGoesToWhatExpands()
    {
        Row row(2, WrappingRowLayout::Lines::Filled, QSizePolicy::Expanding);
        row.lines(200);
        QCOMPARE(row.buttons.at(0)->width() + row.buttons.at(1)->width() + 4, 200);
        // On two lines each takes its line.
        QCOMPARE(row.lines(60), (QList<int>{1, 1}));
        QCOMPARE(row.buttons.at(0)->width(), 60);
    }

    void aHiddenControlTakesNoRoom()
    {
        Row row(3, WrappingRowLayout::Lines::Centred);
        row.buttons.at(1)->hide();
        QCOMPARE(row.layout->sizeHint().width(), 2 * 40 + 4);
    }
};

QTEST_MAIN(WrappingRowTest)
#include "tst_wrappingrow.moc"
