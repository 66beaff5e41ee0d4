// Benchmark, not a test: the playlist panel's delegate, list population and insertions against a
// stock QListWidget and QStyledItemDelegate doing the same work on the same rows, in one run. The
// two sides take turns round by round (the order alternating), so both see the same machine; each
// figure is the median of its rounds with the ratio of the medians.
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemdelegate.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlistpanel.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kelmar;

namespace {
constexpr int kPaintRows = 500;
constexpr int kLongList = 10000;
constexpr int kRounds = 5;

int envInt(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

void report(const char* what, const QList<double>& ours, const QList<double>& stock, const char* unit)
{
    const double value = median(ours);
    const double baseline = median(stock);
    std::printf("%-52s %10.3f %s   baseline %10.3f %s   ratio %.2f\n", what, value, unit, baseline, unit,
                baseline > 0 ? value / baseline : 0.0);
}

// Runs both sides kRounds times, alternating which goes first, and reports the medians.
void compare(const char* what, const char* unit, const std::function<double()>& ours,
             const std::function<double()>& stock, int rounds = kRounds)
{
    QList<double> oursTimes;
    QList<double> stockTimes;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            oursTimes << ours();
            stockTimes << stock();
        } else {
            stockTimes << stock();
            oursTimes << ours();
        }
    }
    report(what, oursTimes, stockTimes, unit);
}

// Turns the event loop until the list has laid itself out and painted what changed.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The list as the panel sets it up in list mode, for the stock side.
void configureLikePanel(QListWidget& list, const QWidget& panelList)
{
    list.setSpacing(scaledPixels(3));
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setIconSize(QSize(12, 12));
    list.setUniformItemSizes(true);
    list.resize(panelList.size().isEmpty() ? QSize(640, 600) : panelList.size());
}

// ---- Painting -------------------------------------------------------------------------------------

// Rows with every role the delegate reads. The stock delegate gets the same texts as one display text
// and the thumbnail as its decoration at the size the list layout draws it.
void fillPaintRows(QListWidget& ours, QListWidget& stock, bool tiles)
{
    QPixmap thumbnail(scaledSize(120, 68));
    thumbnail.fill(QColor(40, 90, 140));
    for (int row = 0; row < kPaintRows; ++row) {
        const QString name = QStringLiteral("clip_%1.mp4").arg(row + 1);
        auto* entry = new QListWidgetItem(QStringLiteral("%1  %2\nIn 00:00:00.00  Out 00:00:30.00\nStart Play").arg(row + 1).arg(name), &ours);
        entry->setData(ItemIdRole, qulonglong(row + 1));
        entry->setData(ItemNumberRole, row + 1);
        entry->setData(DisplayNameRole, name);
        entry->setData(ThumbnailRole, thumbnail);
        entry->setData(StateFlagsRole, row % 7 == 0 ? 1 : 0);
        entry->setData(OnAirLevelRole, row % 7 == 0 ? 1.0 : 0.0);
        for (int r : {InPointTextRole, OutPointTextRole, DurationTextRole})
            entry->setData(r, QStringLiteral("00:00:30.00"));
        entry->setData(TypeTextRole, QStringLiteral("MP4 (H.264)"));
        entry->setData(VolumeTextRole, QStringLiteral("100%"));
        entry->setData(ResolutionTextRole, QStringLiteral("1920x1080"));
        entry->setData(StartModeTextRole, QStringLiteral("PLAY + FI"));
        entry->setData(EndModeTextRole, QStringLiteral("NEXT + CF"));

        const QString all = tiles ? QStringLiteral("%1 %2").arg(row + 1).arg(name)
                                  : QStringLiteral("%1  %2\nRES 1920x1080  IN 00:00:30.00  START PLAY + FI\n"
                                                   "DUR 00:00:30.00  OUT 00:00:30.00  END NEXT + CF\n"
                                                   "VOL 100%  TYPE MP4 (H.264)")
                                        .arg(row + 1)
                                        .arg(name);
        auto* plain = new QListWidgetItem(QIcon(thumbnail), all, &stock);
        plain->setData(ItemIdRole, qulonglong(row + 1));
    }
}

// Microseconds per row to paint every row of the list with the delegate into one image.
double paintPerRow(QListWidget& list, QAbstractItemDelegate* delegate, const QSize& decoration)
{
    const bool tiles = list.viewMode() == QListView::IconMode;
    const QSize size = tiles ? scaledSize(150, 120) : scaledSize(620, 100);
    QImage image(size + QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.state |= QStyle::State_Enabled;
    option.decorationSize = decoration;
    option.decorationPosition = tiles ? QStyleOptionViewItem::Top : QStyleOptionViewItem::Left;
    option.displayAlignment = tiles ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    option.rect = QRect(QPoint(10, 10), size);
    QPainter painter(&image);
    QElapsedTimer timer;
    timer.start();
    for (int row = 0; row < list.count(); ++row)
        delegate->paint(&painter, option, list.model()->index(row, 0));
    return double(timer.nsecsElapsed()) / 1000.0 / list.count();
}

void benchPaint(bool tiles)
{
    QListWidget ours;
    QListWidget stock;
    for (QListWidget* list : {&ours, &stock}) {
        list->setSpacing(scaledPixels(tiles ? 4 : 3));
        if (tiles)
            list->setViewMode(QListView::IconMode);
    }
    fillPaintRows(ours, stock, tiles);
    auto* delegate = playlist_view::createPlaylistItemDelegate(&ours);
    ours.setItemDelegate(delegate);
    QStyledItemDelegate plain;
    const QSize decoration = tiles ? scaledSize(126, 72) : scaledSize(120, 68);
    paintPerRow(ours, delegate, decoration);
    paintPerRow(stock, &plain, decoration);
    compare(tiles ? "row paint, tiles (500 rows)" : "row paint, list (500 rows)", "us",
            [&] { return paintPerRow(ours, delegate, decoration); },
            [&] { return paintPerRow(stock, &plain, decoration); });
}

// ---- Population and insertions --------------------------------------------------------------------

QList<PlaylistItemDraft> drafts(QTemporaryDir& dir, int count, int playlist)
{
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QFile(path).open(QIODevice::WriteOnly);
    QList<PlaylistItemDraft> result;
    for (int i = 0; i < count; ++i) {
        PlaylistItemDraft draft;
        draft.filePath = path;
        draft.mediaType = PlaylistMediaType::Video;
        draft.playlistNumber = playlist;
        draft.settings.outPointMs = 30000;
        result << draft;
    }
    return result;
}

// What the panel's row carries, role by role, for the stock side to build its row from.
using RowValues = QList<std::pair<int, QVariant>>;

RowValues rowValues(const QListWidgetItem* row)
{
    RowValues values;
    for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::FontRole), int(Qt::AccessibleTextRole),
                     int(Qt::AccessibleDescriptionRole)})
        values.append({role, row->data(role)});
    for (int role = ItemIdRole; role <= DurationTextRole; ++role) {
        const QVariant value = row->data(role);
        if (value.isValid())
            values.append({role, value});
    }
    return values;
}

// A stock row built through the public API from the same values.
QListWidgetItem* stockRow(const RowValues& values)
{
    auto* row = new QListWidgetItem;
    for (const auto& [role, value] : values)
        row->setData(role, value);
    return row;
}

struct Sides {
    QTemporaryDir dir;
    PlaylistModel model;
    ControllerOperations operations;
    PlaylistPanel panel{&model, nullptr, false, nullptr, false, &operations};
    QListWidget* panelList = panel.findChild<PlaylistListWidget*>(QStringLiteral("playlistList"));
    QListWidget stock;
    QList<RowValues> stockRows; // the panel's rows' values, for the stock side to build its rows from

    explicit Sides(bool shown)
    {
        model.createPlaylist();
        model.createPlaylist();
        if (shown) {
            panel.resize(panel.sizeHint().width(), 900);
            panel.show();
        }
        settle();
        configureLikePanel(stock, *panelList);
        if (shown)
            stock.show();
    }
    void takeStockRows()
    {
        stockRows.clear();
        for (int row = 0; row < panelList->count(); ++row)
            stockRows << rowValues(panelList->item(row));
    }

    // Milliseconds for the stock list to load its rows afresh and lay them out.
    double stockReload()
    {
        QElapsedTimer timer;
        timer.start();
        stock.clear();
        for (const RowValues& values : std::as_const(stockRows))
            stock.addItem(stockRow(values));
        settle();
        return double(timer.nsecsElapsed()) / 1e6;
    }

    // Milliseconds per row for the stock list to take copies of a row at the top, each followed by an
    // event loop turn or not.
    double stockInsertions(int count, bool turn)
    {
        const RowValues pattern = stockRows.value(0);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            QListWidgetItem* row = stockRow(pattern);
            stock.insertItem(0, row);
            stock.setCurrentItem(row);
            stock.scrollToItem(row);
            if (turn)
                settle();
        }
        if (!turn)
            settle();
        return double(timer.nsecsElapsed()) / 1e6 / count;
    }
};

void benchLongList(bool shown, int insertions)
{
    Sides s(shown);
    const char* suffix = shown ? ", panel shown" : ", panel hidden";
    s.model.addItems(drafts(s.dir, kLongList, 2));
    s.model.setActivePlaylist(2);
    settle();
    s.takeStockRows();
    s.stockReload();

    // Reload: the panel switches between an empty playlist and the long one; the stock list loads the
    // same rows afresh. Both lay out and paint before the clock stops.
    compare(QStringLiteral("reload, 10,000 items%1").arg(QLatin1String(suffix)).toLatin1().constData(), "ms",
            [&] {
                s.model.setActivePlaylist(1);
                settle();
                QElapsedTimer timer;
                timer.start();
                s.model.setActivePlaylist(2);
                settle();
                return double(timer.nsecsElapsed()) / 1e6;
            },
            [&] { return s.stockReload(); }, 3);

    // At the top of the long list, each insertion followed by an event loop turn, so the list's
    // layout (and, shown, its repaint) is counted; then in one go with one turn at the end.
    const quint64 top = s.model.activePlaylistItemIdAt(0);
    const int batch = std::max(1, insertions / kRounds);
    for (bool turn : {true, false}) {
        const QString what = QStringLiteral("insertion at the top of 10,000 rows, %1%2")
                                 .arg(turn ? QStringLiteral("each with a turn") : QStringLiteral("one turn"))
                                 .arg(QLatin1String(suffix));
        compare(what.toLatin1().constData(), "ms/item",
                [&] {
                    QElapsedTimer timer;
                    timer.start();
                    for (int i = 0; i < batch; ++i) {
                        s.model.copyItemToPlaylist(top, 2, 0);
                        if (turn)
                            settle();
                    }
                    if (!turn)
                        settle();
                    return double(timer.nsecsElapsed()) / 1e6 / batch;
                },
                [&] { return s.stockInsertions(batch, turn); });
    }
}

// Insertions at the top of a playlist that starts with one item, each with an event loop turn.
void benchShortList(int insertions)
{
    Sides s(false);
    s.model.setActivePlaylist(2);
    const quint64 source = s.model.addItems(drafts(s.dir, 1, 2)).constFirst();
    settle();
    s.takeStockRows();
    s.stockReload();
    const int batch = std::max(1, insertions / kRounds);
    compare("insertion at the top, from 1 row, each with a turn", "ms/item",
            [&] {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < batch; ++i) {
                    s.model.copyItemToPlaylist(source, 2, 0);
                    settle();
                }
                return double(timer.nsecsElapsed()) / 1e6 / batch;
            },
            [&] { return s.stockInsertions(batch, true); });
}
} // namespace

int main(int argc, char** argv)
{
    // Without a display the offscreen platform draws the same way; say so rather than fail.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "bench_playlistpanel: no display and no QT_QPA_PLATFORM; using the offscreen platform\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The dispatcher's request lines are not the figures; what stops the run is.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "bench_playlistpanel: %s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The rows' texts come from the catalogue, as in the controller.
    UiLanguageManager language(&app);
    language.applyStoredLanguage();
    // One part alone for a profiler: "list", "tiles", "hidden", "shown" or "short".
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto runs = [&only](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
    const int insertions = envInt("BENCH_INSERTIONS", 100);
    if (runs("list"))
        benchPaint(false);
    if (runs("tiles"))
        benchPaint(true);
    if (runs("hidden"))
        benchLongList(false, insertions);
    if (runs("shown"))
        benchLongList(true, insertions);
    if (runs("short"))
        benchShortList(insertions);
    return 0;
}
