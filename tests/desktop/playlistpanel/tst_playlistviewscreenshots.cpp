// Tiles with a drop marker between two of them and a tab bar with the ON AIR playlist's tab, on a
// real X window; the picture is saved under the build folder (screenshots/) to be looked at.
#include "playlistviewfixtures.h"
#include "playlistpanel/playlistitemmime.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace kelmar;

namespace {
// Compares channel by channel with a tolerance of 8 and ignores alpha. For #0096ff (0, 150, 255) a
// pixel passes with red up to 8, green 142 to 158 and blue from 247.
bool near(QRgb pixel, const QColor& expected)
{
    const QColor c(pixel);
    return qAbs(c.red() - expected.red()) <= 8 && qAbs(c.green() - expected.green()) <= 8
        && qAbs(c.blue() - expected.blue()) <= 8;
}
} // namespace

class PlaylistViewScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void markerAndOnAirTab()
    {
        KELMAR_REQUIRE_XVFB();
        QWidget window;
        window.setAttribute(Qt::WA_NativeWindow);
        window.setWindowFlag(Qt::FramelessWindowHint);
        auto* layout = new QVBoxLayout(&window);
        PlaylistTabBar* tabs = createPlaylistTabBar(&window);
        fixtures::addPlaylistTabs(tabs);
        // Playlist number 2 is expected on the second tab, so the fill is sampled at tab index 1
        // below.
        tabs->setOnAirPlaylistNumber(2);
        PlaylistListWidget* list = createPlaylistListWidget(&window);
        fixtures::configureList(list, true);
        fixtures::addEntries(list, 5, true);
        layout->addWidget(tabs);
        layout->addWidget(list, 1);
        window.setGeometry(0, 0, 500, 330);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Item rectangles are in viewport coordinates and are read only after the window is
        // exposed, when the layout has its final size.
        const QRect r0 = list->visualItemRect(list->item(0));
        const QRect r1 = list->visualItemRect(list->item(1));
        // The drag event does not own its mime data, so this pointer has to outlive the event.
        std::unique_ptr<QMimeData> data(createPlaylistItemMimeData(fixtures::kFirstId + 3));
        // Ten pixels left of the second tile's centre is in its left half, so the drop falls
        // before that tile: gap 1, between items 0 and 1.
        QDragEnterEvent enter(r1.center() - QPoint(10, 0), Qt::MoveAction | Qt::CopyAction, data.get(),
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(list->dropMarkerGap(), 1);

        const QPoint marker = list->viewport()->mapTo(&window, QPoint((r0.right() + r1.left()) / 2, r1.center().y()));
        const QRect onAirTab = tabs->tabRect(1);
        const QPoint tabFill = tabs->mapTo(&window, QPoint(onAirTab.left() + 5, onAirTab.center().y()));
        QImage shot;
        QElapsedTimer elapsed;
        elapsed.start();
        // Painting reaches the X server some time after the event, so the grab repeats until both
        // colours show or 10 s pass. The size is tested first: it keeps pixel() inside the image
        // and makes window coordinates valid as image coordinates.
        do {
            QTest::qWait(20);
            shot = window.screen()->grabWindow(window.winId()).toImage();
        } while (elapsed.elapsed() < 10000
                 && !(shot.size() == window.size() && near(shot.pixel(marker), QColor("#0096ff"))
                      && near(shot.pixel(tabFill), QColor("#8C4A50"))));

        const QString folder = qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR))
            + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(folder));
        // Saved before the colour checks, since a failed check returns at once and the picture is
        // then needed most.
        QVERIFY(shot.save(folder + QStringLiteral("/playlist-views-drop-marker.png")));
        QVERIFY2(near(shot.pixel(marker), QColor("#0096ff")), qPrintable(QColor(shot.pixel(marker)).name()));
        QVERIFY2(near(shot.pixel(tabFill), QColor("#8C4A50")), qPrintable(QColor(shot.pixel(tabFill)).name()));
        // The tile left of the marker keeps its own colour: the marker is a line, not a fill.
        const QPoint tile = list->viewport()->mapTo(&window, r0.center());
        QVERIFY(!near(shot.pixel(tile), QColor("#0096ff")));
        // Leaving must clear the marker; -1 stands for no gap.
        QDragLeaveEvent leave;
        QApplication::sendEvent(list->viewport(), &leave);
        QCOMPARE(list->dropMarkerGap(), -1);
    }
};

KELMAR_XVFB_TEST_MAIN(PlaylistViewScreenshotsTest)
#include "tst_playlistviewscreenshots.moc"
