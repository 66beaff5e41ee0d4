// The list view's own row geometry against a stock list widget given the same rows, the same
// settings and the same changes side by side: rectangles, hits, scroll ranges and positions, the
// current row after keys, selection by mouse, drop rows and the painted pixels must all agree,
// after insertions, removals, size changes and a trip through tiles.
#include "playlistviewfixtures.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QtTest>

#include <functional>

using namespace kelmar;

namespace {

// Heights that differ from row to row where asked, as rows with a separator do.
QSize rowSize(int row, bool varied)
{
    return QSize(200, varied && row % 7 == 3 ? 52 : 40);
}

QListWidgetItem* makeEntry(int serial, bool varied)
{
    auto* entry = new QListWidgetItem(QStringLiteral("clip%1.mp4").arg(serial));
    entry->setData(ItemIdRole, qulonglong(fixtures::kFirstId + serial));
    entry->setSizeHint(rowSize(serial, varied));
    entry->setBackground(QColor(70 + serial % 5 * 20, 74, 78));
    return entry;
}

struct Pair {
    QWidget window;
    PlaylistListWidget* ours = createPlaylistListWidget(&window);
    QListWidget* stock = new QListWidget(&window);
    bool varied = false;
    int serial = 0;

    Pair(int rows, bool varied, bool uniform) : varied(varied)
    {
        fixtures::configureList(ours, false);
        stock->setSelectionMode(QAbstractItemView::SingleSelection);
        stock->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        stock->setSpacing(3);
        for (QListWidget* list : lists()) {
            // Focus is given on purpose only, so both lists paint the same focus state.
            list->setFocusPolicy(Qt::NoFocus);
            list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            list->setUniformItemSizes(uniform);
        }
        ours->setGeometry(0, 0, 300, 420);
        stock->setGeometry(310, 0, 300, 420);
        window.resize(620, 420);
        insert(0, rows);
        window.show();
        settle();
    }
    QList<QListWidget*> lists() const { return {ours, stock}; }
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void insert(int row, int count)
    {
        for (int i = 0; i < count; ++i, ++serial) {
            ours->insertItem(row + i, makeEntry(serial, varied));
            stock->insertItem(row + i, makeEntry(serial, varied));
        }
    }
    void each(const std::function<void(QListWidget*)>& change)
    {
        for (QListWidget* list : lists())
            change(list);
    }
};

// Everything a user sees or reaches of the rows agrees between the two lists.
void compareLists(Pair& p, const char* where)
{
    Pair::settle();
    const QString at = QString::fromLatin1(where);
    QCOMPARE(p.ours->count(), p.stock->count());
    for (int row = 0; row < p.ours->count(); ++row) {
        const QRect ourRect = p.ours->visualItemRect(p.ours->item(row));
        const QRect stockRect = p.stock->visualItemRect(p.stock->item(row));
        QVERIFY2(ourRect == stockRect, qPrintable(QStringLiteral("%1: row %2 at %3,%4 %5x%6, stock %7,%8 %9x%10")
                                                      .arg(at).arg(row)
                                                      .arg(ourRect.x()).arg(ourRect.y()).arg(ourRect.width()).arg(ourRect.height())
                                                      .arg(stockRect.x()).arg(stockRect.y()).arg(stockRect.width()).arg(stockRect.height())));
    }
    QScrollBar* ourBar = p.ours->verticalScrollBar();
    QScrollBar* stockBar = p.stock->verticalScrollBar();
    QVERIFY2(ourBar->maximum() == stockBar->maximum(),
             qPrintable(QStringLiteral("%1: scroll range %2, stock %3").arg(at).arg(ourBar->maximum()).arg(stockBar->maximum())));
    QVERIFY2(ourBar->value() == stockBar->value(), qPrintable(at + QStringLiteral(": scroll value")));
    QVERIFY2(ourBar->pageStep() == stockBar->pageStep(), qPrintable(at + QStringLiteral(": page step")));
    QVERIFY2(ourBar->singleStep() == stockBar->singleStep(), qPrintable(at + QStringLiteral(": single step")));
    QCOMPARE(p.ours->currentRow(), p.stock->currentRow());
    for (int y = 0; y < p.ours->viewport()->height(); y += 3) {
        for (int x : {1, 5, 150}) {
            const QListWidgetItem* ourHit = p.ours->itemAt(x, y);
            const QListWidgetItem* stockHit = p.stock->itemAt(x, y);
            QVERIFY2((ourHit ? p.ours->row(ourHit) : -1) == (stockHit ? p.stock->row(stockHit) : -1),
                     qPrintable(QStringLiteral("%1: hit at %2,%3").arg(at).arg(x).arg(y)));
        }
    }
    // The same pixels, selection and focus marks included.
    QCOMPARE(p.ours->viewport()->grab().toImage(), p.stock->viewport()->grab().toImage());
}

} // namespace

class PlaylistListGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void sameAsStockList_data()
    {
        QTest::addColumn<bool>("varied");
        QTest::addColumn<bool>("uniform");
        QTest::newRow("rows of one size") << false << true;
        QTest::newRow("rows of two sizes") << true << false;
        QTest::newRow("one size, measured row by row") << false << false;
    }

    // Changes at the top, in the middle and at the end, with the view at the top and scrolled.
    void sameAsStockList()
    {
        QFETCH(bool, varied);
        QFETCH(bool, uniform);
        Pair p(60, varied, uniform);
        compareLists(p, "loaded");
        p.each([](QListWidget* list) { list->setCurrentRow(2); });
        compareLists(p, "selected");
        p.insert(0, 3);
        compareLists(p, "three at the top");
        p.each([](QListWidget* list) { list->verticalScrollBar()->setValue(700); });
        compareLists(p, "scrolled");
        p.insert(0, 1);
        compareLists(p, "one at the top, scrolled");
        p.insert(30, 2);
        compareLists(p, "two in the middle");
        p.insert(p.ours->count(), 1);
        compareLists(p, "one at the end");
        p.each([](QListWidget* list) { delete list->takeItem(0); });
        compareLists(p, "the first out");
        p.each([](QListWidget* list) { delete list->takeItem(list->currentRow()); });
        compareLists(p, "the current row out");
        p.each([](QListWidget* list) { list->item(10)->setSizeHint(QSize(200, 64)); });
        compareLists(p, "a row grown");
        p.each([](QListWidget* list) { list->setRowHidden(12, true); });
        compareLists(p, "a row hidden");
        p.each([](QListWidget* list) { list->scrollToItem(list->item(50), QAbstractItemView::PositionAtCenter); });
        compareLists(p, "centred on a row");
        p.each([](QListWidget* list) { list->scrollToItem(list->item(5), QAbstractItemView::PositionAtBottom); });
        compareLists(p, "a row at the bottom");
        p.each([](QListWidget* list) { list->scrollToItem(list->item(55)); });
        compareLists(p, "a row below brought into view");
        p.each([](QListWidget* list) { list->setSpacing(0); });
        compareLists(p, "no spacing");
        p.each([](QListWidget* list) { list->resize(260, 300); });
        compareLists(p, "resized");
        p.each([](QListWidget* list) { list->clear(); });
        compareLists(p, "cleared");
        p.insert(0, 4);
        compareLists(p, "filled again");
        // The current row of the list with the focus carries the focus mark.
        p.each([](QListWidget* list) { list->setCurrentRow(1); });
        QApplication::setActiveWindow(&p.window);
        p.ours->setFocus();
        QTRY_VERIFY(p.ours->hasFocus());
        const QImage focused = p.ours->viewport()->grab().toImage();
        p.stock->setFocus();
        QTRY_VERIFY(p.stock->hasFocus());
        QCOMPARE(focused, p.stock->viewport()->grab().toImage());
        QVERIFY(focused != p.ours->viewport()->grab().toImage());
    }

    // A trip through tiles and back leaves the list laid out as the stock list is.
    void backFromTiles()
    {
        Pair p(40, true, false);
        p.each([](QListWidget* list) { list->resize(480, 420); });
        p.ours->setCurrentRow(7);
        p.stock->setCurrentRow(7);
        fixtures::configureList(p.ours, true);
        Pair::settle();
        QVERIFY(p.ours->visualItemRect(p.ours->item(1)).top() == p.ours->visualItemRect(p.ours->item(0)).top());
        p.ours->insertItem(0, makeEntry(100, true));
        p.stock->insertItem(0, makeEntry(100, true));
        p.ours->setViewMode(QListView::ListMode);
        p.ours->setFlow(QListView::TopToBottom);
        p.ours->setWrapping(false);
        p.ours->setGridSize(QSize());
        p.ours->setSpacing(3);
        p.ours->setUniformItemSizes(false);
        p.ours->setProperty("tileView", false);
        compareLists(p, "back from tiles");
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("down") << int(Qt::Key_Down);
        QTest::newRow("up") << int(Qt::Key_Up);
        QTest::newRow("page down") << int(Qt::Key_PageDown);
        QTest::newRow("page up") << int(Qt::Key_PageUp);
        QTest::newRow("home") << int(Qt::Key_Home);
        QTest::newRow("end") << int(Qt::Key_End);
    }

    // Keys move the current row where the stock list moves it, from rows near both ends and in
    // the middle, after rows went in above.
    void keys()
    {
        QFETCH(int, key);
        Pair p(80, true, false);
        p.insert(0, 2);
        for (int start : {0, 1, 20, 45, 80, 81}) {
            p.each([&](QListWidget* list) {
                list->setCurrentRow(start);
                list->scrollToItem(list->currentItem());
            });
            Pair::settle();
            for (int press = 0; press < 3; ++press) {
                p.each([&](QListWidget* list) { QTest::keyClick(list, Qt::Key(key)); });
                Pair::settle();
                QVERIFY2(p.ours->currentRow() == p.stock->currentRow(),
                         qPrintable(QStringLiteral("from %1, press %2: %3 against %4")
                                        .arg(start)
                                        .arg(press)
                                        .arg(p.ours->currentRow())
                                        .arg(p.stock->currentRow())));
                QCOMPARE(p.ours->verticalScrollBar()->value(), p.stock->verticalScrollBar()->value());
            }
        }
    }

    // A click selects the row under it in a scrolled list after insertions; a click in the space
    // between rows or below the last selects nothing new.
    void mouseSelection()
    {
        Pair p(50, true, false);
        p.insert(0, 2);
        p.each([](QListWidget* list) { list->verticalScrollBar()->setValue(333); });
        Pair::settle();
        for (int y : {4, 40, 43, 44, 90, 200, 410}) {
            p.each([&](QListWidget* list) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, y)); });
            Pair::settle();
            QVERIFY2(p.ours->currentRow() == p.stock->currentRow(), qPrintable(QString::number(y)));
            QCOMPARE(p.ours->selectedItems().size(), p.stock->selectedItems().size());
            if (!p.ours->selectedItems().isEmpty())
                QCOMPARE(p.ours->row(p.ours->selectedItems().constFirst()),
                         p.stock->row(p.stock->selectedItems().constFirst()));
        }
        p.each([](QListWidget* list) { list->scrollToBottom(); });
        p.each([](QListWidget* list) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, 415)); });
        compareLists(p, "clicked below the last row");
    }

    // The drop row under a position follows the rows that went in above it.
    void dropRowsAfterInsertion()
    {
        Pair p(30, true, false);
        const QRect fifth = p.ours->visualItemRect(p.ours->item(4));
        QCOMPARE(p.ours->insertionRowAt(fifth.center() + QPoint(0, 1)), 5);
        p.insert(0, 2);
        Pair::settle();
        const QRect moved = p.ours->visualItemRect(p.ours->item(6));
        QCOMPARE(moved.top() - fifth.top(), p.ours->visualItemRect(p.ours->item(2)).top() - p.ours->visualItemRect(p.ours->item(0)).top());
        QCOMPARE(p.ours->insertionRowAt(moved.center() - QPoint(0, 1)), 6);
        QCOMPARE(p.ours->insertionRowAt(moved.center() + QPoint(0, 1)), 7);
        QCOMPARE(p.ours->insertionRowAt(fifth.center() + QPoint(0, 1)), 5);
        QCOMPARE(p.ours->insertionRowAt(QPoint(10, 100000)), p.ours->count());
    }
};

QTEST_MAIN(PlaylistListGeometryTest)
#include "tst_playlistlistgeometry.moc"
