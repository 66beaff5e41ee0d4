// The playlist list widget and tab bar, driven by real mouse, context-menu and drag events carrying
// the drag data the list itself builds (offscreen, QDrag::exec delivers nothing, so the drop side is
// fed its events directly).
#include "playlistviewfixtures.h"
#include "playlistpanel/playlistitemmime.h"
#include "playlistpanel/playlistviewcallbacks.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace kelmar;

namespace {

using fixtures::kFirstId;

// An item drop as a callback reports it: the row of the list, or the playlist of a tab.
struct Drop {
    quint64 id = 0;
    // For a tab this is the playlist number, not the tab index: a drop on the tab at index 2
    // reports 3. The default -1 stands for no target.
    int target = -1;
    bool copy = false;
};

// A list configured as the panel configures it, with tiles of fixed size so gaps lie between them.
struct ListFixture {
    // Declared before the list, which is created with it as parent and is deleted along with it.
    QWidget window;
    PlaylistListWidget* list = createPlaylistListWidget(&window);
    // Created without a parent, so the destructor has to delete it. It is here because the
    // callbacks are installed on a list and a tab bar together.
    PlaylistTabBar* tabs = createPlaylistTabBar(nullptr);
    QList<Drop> drops;
    QList<QStringList> fileDrops;
    QList<std::pair<quint64, QPoint>> menus;
    QList<quint64> clicks;

    // A width of 480 is meant to hold three tiles a row, which tileInsertionRows checks before
    // relying on it.
    ListFixture(bool tiles, int rows)
    {
        fixtures::configureList(list, tiles);
        fixtures::addEntries(list, rows, tiles);
        window.resize(tiles ? 480 : 300, 420);
        list->setGeometry(0, 0, window.width(), window.height());
        // Each callback appends to a record of this fixture, so a test can check both what was
        // reported and how often. The last callback is left empty.
        installPlaylistViewCallbacks(
            list, tabs,
            {[this](quint64 id, int row, bool copy) { drops << Drop{id, row, copy}; },
             [this](const QStringList& paths) { fileDrops << paths; },
             [this](quint64 id, const QPoint& at) { menus << std::pair{id, at}; },
             [this](quint64 id) { clicks << id; }, {}});
        window.show();
    }
    ~ListFixture() { delete tabs; }
    // The rectangle is in viewport coordinates, which is why mouse and drag events built from it
    // go to viewport() and not to the list.
    QRect rect(int row) const { return list->visualItemRect(list->item(row)); }
    QWidget* viewport() const { return list->viewport(); }
};

// Delivers the event synchronously, so its effects can be checked on the next line. The button is
// the one that changed, while the buttons are those held once the event has happened.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void press(QWidget* target, const QPoint& at, Qt::KeyboardModifiers modifiers = {})
{
    sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}
// A move changes no button, so the left one appears only among those held; without it the widget
// would see a plain hover and no drag could begin.
void moveHeld(QWidget* target, const QPoint& at, Qt::KeyboardModifiers modifiers = {})
{
    sendMouse(target, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, modifiers);
}
// The left button is the one that changed and is no longer held, hence the empty set of buttons.
void release(QWidget* target, const QPoint& at, Qt::KeyboardModifiers modifiers = {})
{
    sendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

// One drag over a widget, delivered as Qt delivers it: moves and the drop go to the widget whose
// enter was accepted, and the drag ends with a drop or a leave (the destructor leaves).
struct DragEvents {
    QWidget* target;
    // Borrowed, so the data must outlive this object; the tests declare it first, which makes it
    // be destroyed last.
    const QMimeData* data;
    Qt::KeyboardModifiers modifiers;
    // True between an accepted enter and the drop or leave that ends it; it decides whether drop()
    // enters first and whether the destructor sends a leave.
    bool active = false;

    DragEvents(QWidget* t, const QMimeData* d, Qt::KeyboardModifiers m) : target(t), data(d), modifiers(m) {}
    // A copy would carry the active flag along and send a second leave from its own destructor.
    DragEvents(const DragEvents&) = delete;
    ~DragEvents()
    {
        if (active)
            leave();
    }

    // A refused enter leaves the drag inactive, so no leave follows it.
    bool enter(const QPoint& at)
    {
        QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(target, &event);
        active = event.isAccepted();
        return event.isAccepted();
    }
    bool move(const QPoint& at)
    {
        QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        // Starting out ignored means that a true result can only come from the widget accepting
        // this very move.
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(target, &event);
        active = false;
    }
    // Enters at the point unless the drag is over the widget already, then drops there: the drop's
    // acceptance and the action it shows the source.
    std::pair<bool, Qt::DropAction> drop(const QPoint& at)
    {
        // When the enter is refused, no drop event is sent at all, as in a real drag, and the
        // result is false with IgnoreAction.
        if (!active && !enter(at))
            return {false, Qt::IgnoreAction};
        QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
        event.ignore();
        QApplication::sendEvent(target, &event);
        // The drag is over whether or not the drop was taken. The destructor therefore sends no
        // leave, and another drop() on the same object begins with a new enter.
        active = false;
        return {event.isAccepted(), event.dropAction()};
    }
};

// Takes ownership of the raw pointer. The data is built by the code a real drag uses, so it
// carries this process's mark as well as the id.
std::unique_ptr<QMimeData> itemDrag(quint64 id)
{
    return std::unique_ptr<QMimeData>(createPlaylistItemMimeData(id));
}

// The tabs of three playlists and the one that creates a playlist.
struct TabFixture {
    QWidget window;
    PlaylistTabBar* tabs = createPlaylistTabBar(&window);
    QList<Drop> drops;

    TabFixture()
    {
        // Gives the indices the tests count on: 0 to 2 are playlists 1 to 3, and 3 is the "+" tab.
        fixtures::addPlaylistTabs(tabs);
        tabs->setItemDropHandler([this](quint64 id, int number, bool copy) { drops << Drop{id, number, copy}; });
        tabs->move(0, 0);
        // Sized only after the tabs are added, since the hint depends on them; the bar then has
        // the room it asks for and the tab centres can be hit.
        tabs->resize(tabs->sizeHint());
        window.resize(tabs->sizeHint() + QSize(20, 20));
        window.show();
    }
    QPoint centre(int index) const { return tabs->tabRect(index).center(); }
};

// Counts the paint events the widget receives because of the action. Qt merges several update()
// calls made before the event loop runs into one paint, so a result of 1 means one visible
// repaint, not one update() call.
int paintCount(QWidget* widget, const std::function<void()>& act)
{
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    // Repaints still pending from earlier steps are delivered before the filter is installed, or
    // they would be counted as the action's.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    widget->installEventFilter(&counter);
    act();
    // update() only schedules a paint, so the queue is run again while the filter is still in
    // place.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    widget->removeEventFilter(&counter);
    return counter.paints;
}

} // namespace

// A slot with a _data partner runs once per row, and each run builds its own fixture, so no
// selection, marker or record carries over between cases.
class PlaylistViewsTest : public QObject {
    Q_OBJECT
private slots:
    // An insertion row is a gap between entries, so four entries have the five values 0 to 4, and
    // 4 appends.
    void listInsertionRows_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("row");
        QTest::newRow("above the first centre") << "above first centre" << 0;
        QTest::newRow("below the first centre") << "below first centre" << 1;
        QTest::newRow("below the last centre") << "below last centre" << 4;
        QTest::newRow("empty space below") << "below everything" << 4;
    }
    void listInsertionRows()
    {
        QFETCH(QString, where);
        QFETCH(int, row);
        ListFixture f(false, 4);
        const QRect first = f.rect(0);
        const QRect last = f.rect(3);
        // The points lie one pixel to either side of a centre, where the answer changes. The keys
        // must match the strings in the data rows exactly: an unknown key would silently give the
        // point (0, 0).
        const QHash<QString, QPoint> points{
            {"above first centre", QPoint(20, first.center().y() - 1)},
            {"below first centre", QPoint(20, first.center().y() + 1)},
            {"below last centre", QPoint(20, last.center().y() + 1)},
            {"below everything", QPoint(20, last.bottom() + 40)},
        };
        QCOMPARE(f.list->insertionRowAt(points.value(where)), row);
    }

    // Five tiles in rows of three: 0 1 2 / 3 4.
    void tileInsertionRows_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("row");
        QTest::newRow("left half of a tile") << "left half of 1" << 1;
        QTest::newRow("right half of a tile") << "right half of 1" << 2;
        QTest::newRow("gap between tiles of one row") << "gap between 0 and 1" << 1;
        // Right of tile 2 the gap is 3, the place after that tile, although the next tile is drawn
        // on the row below.
        QTest::newRow("right of a row's last tile") << "right of 2" << 3;
        // Between the rows the point lies under tile 0, yet the answer is the start of the lower
        // row, 3, and not a place beside tile 0.
        QTest::newRow("gap between rows") << "between rows" << 3;
        QTest::newRow("right of the last tile") << "right of 4" << 5;
        QTest::newRow("below the last tile") << "below 4" << 5;
    }
    void tileInsertionRows()
    {
        QFETCH(QString, where);
        QFETCH(int, row);
        ListFixture f(true, 5);
        const QRect r0 = f.rect(0), r1 = f.rect(1), r2 = f.rect(2), r3 = f.rect(3), r4 = f.rect(4);
        // The layout the cases rely on: three tiles a row, gaps around them.
        QCOMPARE(r2.top(), r0.top());
        // QRect's bottom() and right() are the last pixels inside, so a touching neighbour would
        // start at that value plus 1. Anything greater proves a gap of at least one pixel.
        QVERIFY(r3.top() > r0.bottom() + 1);
        QVERIFY(r1.left() > r0.right() + 1);
        const QHash<QString, QPoint> points{
            {"left half of 1", QPoint(r1.center().x() - 5, r1.center().y())},
            {"right half of 1", QPoint(r1.center().x() + 5, r1.center().y())},
            {"gap between 0 and 1", QPoint((r0.right() + r1.left()) / 2, r0.center().y())},
            {"right of 2", QPoint(r2.right() + 3, r2.center().y())},
            {"between rows", QPoint(r0.center().x(), (r0.bottom() + r3.top()) / 2)},
            {"right of 4", QPoint(r4.right() + 5, r4.center().y())},
            {"below 4", QPoint(r4.center().x(), r4.bottom() + 5)},
        };
        QCOMPARE(f.list->insertionRowAt(points.value(where)), row);
    }

    // An entry of this list dragged onto the lower half of its own row: the row is counted on the
    // unchanged list, so it comes back as its row + 1; Ctrl makes it a copy.
    void itemDrops_data()
    {
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("move") << false << false;
        QTest::newRow("copy with Ctrl") << true << false;
        // With both formats present the item must win: one item drop is reported and no file drop.
        QTest::newRow("files beside the item format") << false << true;
    }
    void itemDrops()
    {
        QFETCH(bool, ctrl);
        QFETCH(bool, withFiles);
        ListFixture f(false, 4);
        QTemporaryDir dir;
        // The ids run upwards from kFirstId, so this is the entry in row 1, with id 102.
        auto data = itemDrag(kFirstId + 1);
        if (withFiles)
            data->setUrls({QUrl::fromLocalFile(dir.filePath("a.mp4"))});
        // Five pixels under the centre of row 1 is past its middle, so marker and drop both have
        // to say 2.
        const QPoint lowerHalf(20, f.rect(1).center().y() + 5);
        DragEvents drag{f.viewport(), data.get(), ctrl ? Qt::ControlModifier : Qt::NoModifier};
        QVERIFY(drag.enter(lowerHalf));
        QCOMPARE(f.list->property("dropMarkerGap").toInt(), 2);
        // The drag is already active from the enter above, so this sends the drop alone.
        const auto [accepted, action] = drag.drop(lowerHalf);
        QVERIFY(accepted);
        // The action goes back to the source of the drag, so it has to agree with the copy flag
        // given to the callback.
        QCOMPARE(action, ctrl ? Qt::CopyAction : Qt::MoveAction);
        QCOMPARE(f.drops.size(), 1);
        QCOMPARE(f.drops.first().id, kFirstId + 1);
        QCOMPARE(f.drops.first().target, 2);
        QCOMPARE(f.drops.first().copy, ctrl);
        QVERIFY(f.fileDrops.isEmpty());
        QCOMPARE(f.list->dropMarkerGap(), -1);
    }

    // Drags that may show the marker or be accepted but never drop an item: another item view's,
    // another process's (the drag data names its origin), and payloads that are no decimal id.
    void itemDropsIgnored_data()
    {
        QTest::addColumn<QString>("kind");
        // What the enter alone should give. The drop is expected to be refused in every row, so an
        // accepted enter is no promise that anything will be dropped.
        QTest::addColumn<bool>("showsMarker");
        QTest::newRow("another item view") << "item view" << true;
        QTest::newRow("another process") << "foreign" << true;
        QTest::newRow("another process with files") << "foreign with files" << true;
        QTest::newRow("letters after digits") << "12a" << true;
        QTest::newRow("signed") << "-5" << true;
        QTest::newRow("empty payload") << "" << true;
        QTest::newRow("id 0") << "0" << true;
        QTest::newRow("plain text") << "text" << false;
    }
    void itemDropsIgnored()
    {
        QFETCH(QString, kind);
        QFETCH(bool, showsMarker);
        ListFixture f(false, 3);
        QTemporaryDir dir;
        std::unique_ptr<QMimeData> data;
        if (kind == "item view") {
            data = std::make_unique<QMimeData>();
            // The format Qt's own item views use for their drags.
            data->setData("application/x-qabstractitemmodeldatalist", QByteArray(16, '\0'));
        } else if (kind.startsWith("foreign")) {
            // What another instance sends: the same format and a valid id, but not this process's drag.
            data = std::make_unique<QMimeData>();
            data->setData(playlistItemMimeType, "102");
            // The item format keeps its say even when the drag is foreign: the files beside it
            // must not be reported as a file drop instead.
            if (kind.endsWith("files"))
                data->setUrls({QUrl::fromLocalFile(dir.filePath("a.mp4"))});
        } else if (kind == "text") {
            data = std::make_unique<QMimeData>();
            // The same digits as a valid id, but as plain text, so the item format is absent and
            // the enter is already refused.
            data->setText("102");
        } else {
            // This process's own drag with its payload replaced.
            data = itemDrag(kFirstId);
            data->setData(playlistItemMimeType, kind.toLatin1());
        }
        const QPoint at(20, f.rect(0).center().y() + 5);
        DragEvents drag{f.viewport(), data.get(), Qt::NoModifier};
        QCOMPARE(drag.enter(at), showsMarker);
        // The point is below the centre of row 0, so a shown marker stands at gap 1; a refused
        // enter leaves it at -1.
        QCOMPARE(f.list->dropMarkerGap(), showsMarker ? 1 : -1);
        // After a refused enter, drop() tries to enter once more and gives up without sending a
        // drop event; in the other rows the drop event itself has to be refused.
        QVERIFY(!drag.drop(at).first);
        QVERIFY(f.drops.isEmpty());
        QVERIFY(f.fileDrops.isEmpty());
        QCOMPARE(f.list->dropMarkerGap(), -1);
    }

    // Files are reported wherever they land, local ones only; leaving clears the marker.
    void fileDrops()
    {
        ListFixture f(true, 3);
        QTemporaryDir dir;
        QMimeData data;
        // The web address sits between two local files, so the expected list also shows that
        // dropping it keeps the order of the rest. The space in the second name checks that paths
        // come back decoded.
        data.setUrls({QUrl::fromLocalFile(dir.filePath("a.mp4")), QUrl("https://example.org/b.mp4"),
                      QUrl::fromLocalFile(dir.filePath("c d.png"))});
        DragEvents drag{f.viewport(), &data, Qt::NoModifier};
        // One point is on a tile and the other in the far corner of the viewport. The same drag
        // object serves both, since each drop ends its drag.
        for (const QPoint at : {f.rect(1).center(), QPoint(f.viewport()->width() - 5, f.viewport()->height() - 5)}) {
            QVERIFY(drag.enter(at));
            // Files have no insertion row here, so hovering them shows no marker.
            QCOMPARE(f.list->dropMarkerGap(), -1);
            QVERIFY(drag.drop(at).first);
        }
        const QStringList expected{dir.filePath("a.mp4"), dir.filePath("c d.png")};
        QCOMPARE(f.fileDrops, (QList<QStringList>{expected, expected}));
        QVERIFY(f.drops.isEmpty());

        QMimeData remoteOnly;
        remoteOnly.setUrls({QUrl("https://example.org/b.mp4")});
        DragEvents remote{f.viewport(), &remoteOnly, Qt::NoModifier};
        // With no local file among the addresses, the drag is refused at the enter already.
        QVERIFY(!remote.enter(f.rect(0).center()));

        auto item = itemDrag(kFirstId);
        DragEvents hover{f.viewport(), item.get(), Qt::NoModifier};
        QVERIFY(hover.enter(f.rect(0).center()));
        QVERIFY(hover.move(f.rect(1).center()));
        // The point is exactly on a tile's centre, where either side would do, so the check asks
        // only that some gap is marked.
        QVERIFY(f.list->dropMarkerGap() >= 0);
        hover.leave();
        QCOMPARE(f.list->dropMarkerGap(), -1);
        QCOMPARE(f.list->property("dropMarkerGap").toInt(), -1);
    }

    void tileGestures()
    {
        ListFixture f(true, 4);
        const QPoint t0 = f.rect(0).center(), t1 = f.rect(1).center(), t2 = f.rect(2).center();

        // The press only marks the tile; the click is reported by the release on the same tile.
        press(f.viewport(), t1);
        QCOMPARE(f.list->property("pressedTileItemId").toULongLong(), kFirstId + 1);
        QCOMPARE(f.list->property("tileSelectOnlyGesture").toBool(), false);
        release(f.viewport(), t1);
        QCOMPARE(f.clicks, QList<quint64>{kFirstId + 1});
        // Id 0 means that no tile is pressed.
        QCOMPARE(f.list->property("pressedTileItemId").toULongLong(), 0u);

        // Ctrl+click selects exactly that tile and reports nothing.
        press(f.viewport(), t2, Qt::ControlModifier);
        // Ctrl is judged at the press and remembered until the release, which then clears the
        // flag.
        QCOMPARE(f.list->property("tileSelectOnlyGesture").toBool(), true);
        release(f.viewport(), t2, Qt::ControlModifier);
        QCOMPARE(f.list->property("tileSelectOnlyGesture").toBool(), false);
        QCOMPARE(f.clicks.size(), 1);
        QCOMPARE(f.list->currentRow(), 2);
        QCOMPARE(f.list->selectedItems(), QList<QListWidgetItem*>{f.list->item(2)});

        // Press on one tile, release on another.
        press(f.viewport(), t0);
        // The click count stays at 1, the click from the start of this test, as press and release
        // have to agree on the tile.
        release(f.viewport(), t1);
        QCOMPARE(f.clicks.size(), 1);

        // Moving past the drag distance clears the pressed look; no click follows.
        press(f.viewport(), t0);
        QCOMPARE(f.list->pressedTileItemId(), kFirstId);
        // A move of exactly the drag distance already counts as a drag.
        moveHeld(f.viewport(), t0 + QPoint(QApplication::startDragDistance(), 0));
        QCOMPARE(f.list->pressedTileItemId(), 0u);
        QCOMPARE(f.list->property("pressedTileItemId").toULongLong(), 0u);
        // The pointer is back on the tile it pressed, but the pressed id was cleared by the move,
        // so there is nothing left to click.
        release(f.viewport(), t0);
        QCOMPARE(f.clicks.size(), 1);

        // In list view a click is no tile click.
        f.list->setViewMode(QListView::ListMode);
        // The rectangle is read anew because changing the view mode lays the entries out
        // differently; the tile centres from above no longer apply.
        press(f.viewport(), f.rect(0).center());
        release(f.viewport(), f.rect(0).center());
        QCOMPARE(f.clicks.size(), 1);
    }

    void contextMenuRequests()
    {
        ListFixture f(false, 3);
        f.list->setCurrentRow(1);
        const QPoint empty(20, f.rect(2).bottom() + 60);
        // A keyboard request is about the current entry, so its position over empty space must not
        // matter.
        QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, empty, QPoint(500, 600));
        QApplication::sendEvent(f.list, &fromKeyboard);
        QVERIFY(fromKeyboard.isAccepted());
        QContextMenuEvent overEmptySpace(QContextMenuEvent::Mouse, empty, QPoint(5, 6));
        // Mouse requests go to the viewport, where the position picks the entry. Over empty space
        // the event stays ignored and no menu is recorded.
        QApplication::sendEvent(f.viewport(), &overEmptySpace);
        QVERIFY(!overEmptySpace.isAccepted());
        QContextMenuEvent overEntry(QContextMenuEvent::Mouse, f.rect(2).center(), QPoint(7, 8));
        QApplication::sendEvent(f.viewport(), &overEntry);
        // Two records for three events: the keyboard one for the current row 1, and the mouse one
        // for row 2. The global positions are passed on unchanged.
        QCOMPARE(f.menus, (QList<std::pair<quint64, QPoint>>{{kFirstId + 1, QPoint(500, 600)},
                                                              {kFirstId + 2, QPoint(7, 8)}}));
        // The request over row 2 also made that entry current.
        QCOMPARE(f.list->currentRow(), 2);
    }

    // A drag started by a mouse move on the current entry carries its decimal id and a 0.6-opacity
    // image of it.
    void dragStart()
    {
        ListFixture f(false, 3);
        f.list->setCurrentRow(1);
        const QRect r = f.rect(1);
        // Taken before the press, as the reference for the size and opacity of the drag image.
        const QImage entry = f.viewport()->grab(r).toImage();
        press(f.viewport(), r.center());
        // How many moves the view needs before it starts a drag is left open: up to three are
        // sent, each one drag distance further from the press, until a QDrag appears under the
        // list.
        for (int step = 1; step <= 3 && !f.list->findChild<QDrag*>(); ++step)
            moveHeld(f.viewport(), r.center() + QPoint(0, step * QApplication::startDragDistance()));
        auto* drag = f.list->findChild<QDrag*>();
        QVERIFY(drag);
        QCOMPARE(drag->mimeData()->data(playlistItemMimeType), QByteArray("102"));
        // Reads the id back through the function meant for it, which this process's own data has
        // to satisfy.
        QCOMPARE(playlistItemIdFromMime(drag->mimeData()), kFirstId + 1);
        const QImage image = drag->pixmap().toImage();
        QCOMPARE(image.size(), entry.size());
        const QPoint probe(image.width() / 2, image.height() - 3);
        // The probe must be opaque in the entry itself, or the alpha in the drag image would say
        // nothing about the opacity.
        QCOMPARE(qAlpha(entry.pixel(probe)), 255);
        // 0.6 of 255 is 153; the margin of 2 allows for rounding while painting.
        QVERIFY(qAbs(qAlpha(image.pixel(probe)) - 153) <= 2);
        QCOMPARE(drag->defaultAction(), Qt::MoveAction);
        QCOMPARE(f.list->property("tileSelectOnlyGesture").toBool(), false);
    }

    // Hovering an item drag across tabs switches once, to the last playlist tab hovered.
    void tabHoverSwitch()
    {
        TabFixture f;
        // Created after the fixture has added its tabs, so index changes during the setup are not
        // counted.
        QSignalSpy changed(f.tabs, &QTabBar::currentChanged);
        auto data = itemDrag(kFirstId);
        DragEvents drag{f.tabs, data.get(), Qt::NoModifier};
        QVERIFY(drag.enter(f.centre(1)));
        QVERIFY(drag.move(f.centre(2)));
        QVERIFY(drag.move(f.centre(3)));
        // The switch is delayed: crossing the tabs changes nothing at once, so the tab at index 1
        // is passed without being opened.
        QCOMPARE(changed.count(), 0);
        // The drag now rests on "+", yet the tab that opens is index 2, the last playlist crossed.
        // The macro runs the event loop until the switch happens or its timeout ends.
        QTRY_COMPARE(f.tabs->currentIndex(), 2);
        QCOMPARE(changed.count(), 1);

        // Moving over "+" again must not start another switch.
        QVERIFY(drag.move(f.centre(3)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(f.tabs->currentIndex(), 2);
        QCOMPARE(changed.count(), 1);
    }

    void tabDrops()
    {
        TabFixture f;
        auto data = itemDrag(kFirstId + 4);
        DragEvents copy{f.tabs, data.get(), Qt::ControlModifier};
        // No enter is sent by hand, as drop() does it. The tab under the drop opens without any
        // hover delay, which the index check below relies on.
        const auto [accepted, action] = copy.drop(f.centre(2));
        QVERIFY(accepted);
        QCOMPARE(action, Qt::CopyAction);
        QCOMPARE(f.tabs->currentIndex(), 2);
        QCOMPARE(f.drops.size(), 1);
        QCOMPARE(f.drops.first().id, kFirstId + 4);
        // The tab at index 2 belongs to playlist 3, and the handler gets that number.
        QCOMPARE(f.drops.first().target, 3);
        QVERIFY(f.drops.first().copy);

        // The "+" tab, files and another process's drag drop nothing.
        QVERIFY(!copy.drop(f.centre(3)).first);
        QTemporaryDir dir;
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(dir.filePath("a.mp4"))});
        DragEvents fileDrag{f.tabs, &files, Qt::NoModifier};
        QVERIFY(!fileDrag.enter(f.centre(0)));
        QVERIFY(!fileDrag.drop(f.centre(0)).first);
        QMimeData foreign;
        // The id is the one dropped successfully above, 105, so only the missing mark of this
        // process can cause the refusal.
        foreign.setData(playlistItemMimeType, "105");
        DragEvents foreignDrag{f.tabs, &foreign, Qt::NoModifier};
        QVERIFY(!foreignDrag.drop(f.centre(0)).first);
        // The refused drops have added no record and opened no other tab.
        QCOMPARE(f.drops.size(), 1);
        QCOMPARE(f.tabs->currentIndex(), 2);
    }

    // A mouse drag of a playlist tab moves it through moveTab; a release on its own tab, on "+" or
    // after its playlist's tab went away moves nothing.
    void tabReorder_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("releaseOn");
        QTest::addColumn<bool>("removeDuringDrag");
        QTest::addColumn<bool>("moves");
        QTest::newRow("first onto third") << 0 << 2 << false << true;
        QTest::newRow("third onto first") << 2 << 0 << false << true;
        QTest::newRow("onto its own tab") << 1 << 1 << false << false;
        QTest::newRow("onto +") << 0 << 3 << false << false;
        // The "+" tab cannot be dragged, so no drag starts at all, which the test checks by the
        // index 3.
        QTest::newRow("from +") << 3 << 0 << false << false;
        QTest::newRow("its playlist removed") << 0 << 1 << true << false;
    }
    void tabReorder()
    {
        QFETCH(int, from);
        QFETCH(int, releaseOn);
        QFETCH(bool, removeDuringDrag);
        QFETCH(bool, moves);
        TabFixture f;
        QSignalSpy moved(f.tabs, &QTabBar::tabMoved);
        // Both centres are measured before the drag, while the four tabs are still in their first
        // places.
        const QPoint start = f.centre(from);
        const QPoint target = f.centre(releaseOn);
        press(f.tabs, start);
        // The first move reaches the drag distance and starts the drag; the second carries it to
        // the target.
        moveHeld(f.tabs, start + QPoint(QApplication::startDragDistance(), 0));
        moveHeld(f.tabs, target);
        QCOMPARE(f.tabs->isDraggingTab(), from != 3);
        // Over "+" there is no place to drop, reported as -1. A drag over its own tab still
        // reports that index, and it is the release that moves nothing.
        if (from != 3)
            QCOMPARE(f.tabs->dropIndex(), releaseOn == 3 ? -1 : releaseOn);
        if (removeDuringDrag)
            f.tabs->removeTab(from);
        // With tab 0 removed the others shift left, so the tab that was at index 1 is now found at
        // index 0.
        release(f.tabs, removeDuringDrag ? f.centre(releaseOn - 1) : target);
        QVERIFY(!f.tabs->isDraggingTab());
        QCOMPARE(moved.count(), moves ? 1 : 0);
        if (moves) {
            QCOMPARE(moved.first().at(0).toInt(), from);
            QCOMPARE(moved.first().at(1).toInt(), releaseOn);
            // The playlist number travels with its tab: after moving the first onto the third,
            // index 2 holds playlist 1.
            QCOMPARE(f.tabs->tabData(releaseOn).toInt(), from + 1);
        }
    }

    void onAirPlaylistRepaintsOnce()
    {
        TabFixture f;
        // A window that is not yet exposed gets no paint events, and its first paint would spoil
        // the count.
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QCOMPARE(paintCount(f.tabs, [&] { f.tabs->setOnAirPlaylistNumber(2); }), 1);
        QCOMPARE(f.tabs->property("onAirPlaylistNumber").toInt(), 2);
        // Setting the number it already has must cost no repaint.
        QCOMPARE(paintCount(f.tabs, [&] { f.tabs->setOnAirPlaylistNumber(2); }), 0);
        // None of the three playlists has number 0, so this takes the mark off again, which does
        // need one repaint.
        QCOMPARE(paintCount(f.tabs, [&] { f.tabs->setOnAirPlaylistNumber(0); }), 1);
        QCOMPARE(f.tabs->property("onAirPlaylistNumber").toInt(), 0);
    }
};

QTEST_MAIN(PlaylistViewsTest)
#include "tst_playlistviews.moc"
