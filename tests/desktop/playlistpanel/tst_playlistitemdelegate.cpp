// The item delegate painted into images: glow, strips, badges, thumbnail box, offline box,
// conversion overlay and progress bar, probed by pixel; size hints; clamped roles.
#include "playlistpanel/playlistitemdelegate.h"
#include "playlistpanel/playlistitemroles.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QtTest>

#include <functional>

using namespace kelmar;
using kelmar::playlist_view::PlaylistItemDelegate;

namespace {
const QColor kBackground(40, 40, 40);

struct Canvas {
    QListWidget list;
    PlaylistItemDelegate* delegate = playlist_view::createPlaylistItemDelegate(&list);
    QListWidgetItem* entry = new QListWidgetItem(&list);
    QRect rect;

    explicit Canvas(bool tiles)
    {
        list.setItemDelegate(delegate);
        list.setSpacing(8);
        if (tiles)
            list.setViewMode(QListView::IconMode);
        rect = tiles ? QRect(20, 20, 150, 120) : QRect(20, 20, 620, 100);
        entry->setData(ItemIdRole, qulonglong(5));
        entry->setData(ItemNumberRole, 3);
        entry->setData(DisplayNameRole, QStringLiteral("opening_titles.mp4"));
        QPalette palette = list.palette();
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(0, 200, 0));
        palette.setColor(QPalette::Base, kBackground);
        palette.setColor(QPalette::Window, kBackground);
        list.setPalette(palette);
    }
    QImage paint(QStyle::State extra = {})
    {
        QImage image(rect.right() + 30, rect.bottom() + 30, QImage::Format_ARGB32);
        image.fill(kBackground);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&list);
        option.rect = rect;
        option.state |= QStyle::State_Enabled | extra;
        option.widget = &list;
        option.palette = list.palette();
        delegate->paint(&painter, option, list.model()->index(0, 0));
        return image;
    }
    // The thumbnail box of the list layout.
    QRect listThumbnail() const
    {
        const QRect inner = rect.adjusted(7, 4, -7, -4);
        return QRect(inner.left(), inner.top() + (inner.height() - 68) / 2, 120, 68);
    }
};

int redness(QRgb pixel)
{
    return qRed(pixel) - std::max(qGreen(pixel), qBlue(pixel));
}

bool near(QRgb pixel, const QColor& colour, int tolerance = 6)
{
    return qAbs(qRed(pixel) - colour.red()) <= tolerance && qAbs(qGreen(pixel) - colour.green()) <= tolerance
        && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Whether any pixel of the region satisfies the test.
bool anyPixel(const QImage& image, const QRect& region, const std::function<bool(QRgb)>& test)
{
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (test(image.pixel(x, y)))
                return true;
    return false;
}

bool badgeRed(QRgb p)
{
    return qRed(p) > 120 && qGreen(p) < 80 && qBlue(p) < 90;
}
} // namespace

class PlaylistItemDelegateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUiScale(1.0); }

    // The ON AIR glow, strip and badge follow the level; at 0 they are gone though the item is ON AIR.
    void onAirLevels_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("visible");
        QTest::newRow("0") << 0.0 << false;
        QTest::newRow("0.4") << 0.4 << true;
        QTest::newRow("1") << 1.0 << true;
    }
    void onAirLevels()
    {
        QFETCH(double, level);
        QFETCH(bool, visible);
        Canvas c(false);
        c.entry->setData(StateFlagsRole, 1);
        c.entry->setData(OnAirLevelRole, level);
        const QImage image = c.paint();
        const int glow = redness(image.pixel(c.rect.center().x(), c.rect.top() - 2));
        const int strip = redness(image.pixel(c.rect.left() + 3, c.rect.center().y()));
        const QRect badgeBand(c.rect.center().x(), c.rect.top() + 4, c.rect.width() / 2 - 180, 16);
        QCOMPARE(glow > 8, visible);
        QCOMPARE(strip > 20, visible);
        QCOMPARE(anyPixel(image, badgeBand, badgeRed), visible);
        if (level == 0.4) {
            Canvas full(false);
            full.entry->setData(StateFlagsRole, 1);
            full.entry->setData(OnAirLevelRole, 1.0);
            const QImage fullImage = full.paint();
            QVERIFY(redness(fullImage.pixel(c.rect.center().x(), c.rect.top() - 2)) > glow);
            QVERIFY(redness(fullImage.pixel(c.rect.left() + 3, c.rect.center().y())) > strip);
        }
    }

    // Every state at once: strips side by side from the left edge (the thumbnail box, painted later,
    // covers those past its left edge), four badges, the red glow and the thin outline.
    void allStates()
    {
        Canvas c(false);
        c.entry->setData(StateFlagsRole, 1 | 2 | 4 | 8);
        c.entry->setData(OnAirLevelRole, 1.0);
        const QImage image = c.paint(QStyle::State_Selected);
        const int y = c.rect.center().y();
        const int x = c.rect.left() + 2;
        QVERIFY(redness(image.pixel(x + 1, y)) > 20);
        QVERIFY(near(image.pixel(x + 4, y), QColor(QStringLiteral("#65a7d8"))));
        QVERIFY(near(image.pixel(x + 5, y), QColor(QStringLiteral("#454b4e"))));
        // Badges for ON AIR (red), DSK (blue), EDIT (green) and BGM PLAY (amber) along the top.
        const QRect band(c.rect.left() + 150, c.rect.top() + 4, c.rect.width() - 330, 16);
        QVERIFY(anyPixel(image, band, badgeRed));
        QVERIFY(anyPixel(image, band, [](QRgb p) { return qBlue(p) > 120 && qRed(p) < 90; }));
        QVERIFY(anyPixel(image, band, [](QRgb p) { return qGreen(p) > 100 && qRed(p) < 90 && qBlue(p) < 90; }));
        QVERIFY(anyPixel(image, band, [](QRgb p) { return qRed(p) > 110 && qGreen(p) > 70 && qBlue(p) < 60; }));
        // Selection on an ON AIR item is a thin outline, never the green glow above it.
        QVERIFY(redness(image.pixel(c.rect.center().x(), c.rect.top() - 2)) > 8);
    }

    // A selected item off air gets the green glow, not the style's highlight.
    void selectionGlow()
    {
        Canvas c(false);
        const QImage image = c.paint(QStyle::State_Selected);
        const QRgb above = image.pixel(c.rect.center().x(), c.rect.top() - 2);
        QVERIFY(qGreen(above) > qRed(above) + 10);
        QVERIFY(!near(image.pixel(c.rect.center().x(), c.rect.center().y()), QColor(0, 200, 0), 30));
    }

    void thumbnailBox()
    {
        Canvas c(false);
        QPixmap thumbnail(32, 18);
        thumbnail.fill(QColor(0, 180, 0));
        c.entry->setData(ThumbnailRole, thumbnail);
        const QRect box = c.listThumbnail();
        QVERIFY(near(c.paint().pixel(box.center()), QColor(0, 180, 0)));

        c.entry->setData(OfflineRole, true);
        const QImage offline = c.paint();
        QVERIFY(near(offline.pixel(box.left() + 3, box.top() + 3), QColor(QStringLiteral("#c62828"))));
        QVERIFY(near(offline.pixel(box.left(), box.top() + 30), QColor(QStringLiteral("#454b4e"))));

        // Converting wins over offline: the picture stays, darkened, with the progress bar.
        c.entry->setData(ConversionActiveRole, true);
        c.entry->setData(ConversionProgressRole, 500);
        c.entry->setData(ConversionStatusRole, QStringLiteral("Encoding"));
        const QImage overlay = c.paint();
        const QRgb dimmed = overlay.pixel(box.left() + 4, box.top() + 4);
        QVERIFY(qGreen(dimmed) < 60 && qGreen(dimmed) > qRed(dimmed));
        const int barY = box.bottom() - 9 + 2;
        const QRgb filled = overlay.pixel(box.left() + 5 + 20, barY);
        const QRgb track = overlay.pixel(box.left() + 5 + 90, barY);
        QVERIFY(near(filled, QColor(0, 200, 0), 10));
        QVERIFY(qRed(track) > qRed(dimmed) + 20 && qGreen(track) < 150);

        // Unknown progress: no bar.
        c.entry->setData(ConversionProgressRole, -1);
        const QImage unknown = c.paint();
        QVERIFY(near(unknown.pixel(box.left() + 25, barY), QColor(unknown.pixel(box.left() + 4, box.top() + 4)), 3));
    }

    // Out-of-range roles are drawn as their nearest valid value.
    void clampedRoles()
    {
        auto paintWith = [](int role, const QVariant& value) {
            Canvas c(false);
            c.entry->setData(StateFlagsRole, 1);
            c.entry->setData(ConversionActiveRole, true);
            c.entry->setData(role, value);
            return c.paint();
        };
        QCOMPARE(paintWith(OnAirLevelRole, 1.7), paintWith(OnAirLevelRole, 1.0));
        QCOMPARE(paintWith(OnAirLevelRole, -3.0), paintWith(OnAirLevelRole, 0.0));
        QCOMPARE(paintWith(ConversionProgressRole, 1500), paintWith(ConversionProgressRole, 1000));
        QCOMPARE(paintWith(ConversionProgressRole, -7), paintWith(ConversionProgressRole, -1));
    }

    // A pressed tile sits 3 px lower on a fainter shadow.
    void pressedTile()
    {
        Canvas c(true);
        QPixmap thumbnail(32, 18);
        thumbnail.fill(QColor(0, 180, 0));
        c.entry->setData(ThumbnailRole, thumbnail);
        const QImage normal = c.paint();
        c.list.setProperty("pressedTileItemId", qulonglong(5));
        const QImage pressed = c.paint();
        // The thumbnail's top edge: R.top + 6 normally, 3 px lower when pressed.
        const int x = c.rect.left() + 60;
        const int top = c.rect.top() + 2 + 6;
        QVERIFY(near(normal.pixel(x, top + 1), QColor(0, 180, 0)));
        QVERIFY(!near(pressed.pixel(x, top + 1), QColor(0, 180, 0)));
        QVERIFY(near(pressed.pixel(x, top + 4), QColor(0, 180, 0)));
    }

    void sizeHints()
    {
        Canvas list(false);
        QStyleOptionViewItem option;
        option.initFrom(&list.list);
        const QModelIndex index = list.list.model()->index(0, 0);
        const int textHeight = (scaledFontPixels(10) + 3) * 3 + scaledFontPixels(13) + 8 + 6 + 2;
        QCOMPARE(list.delegate->sizeHint(option, index).height(), std::max(88, textHeight));
        list.entry->setData(SeparatorBelowRole, true);
        QCOMPARE(list.delegate->sizeHint(option, index).height(), std::max(88, textHeight) + 12);
        Canvas tiles(true);
        QCOMPARE(tiles.delegate->sizeHint(option, tiles.list.model()->index(0, 0)), QSize(150, 120));
    }
};

QTEST_MAIN(PlaylistItemDelegateTest)
#include "tst_playlistitemdelegate.moc"
