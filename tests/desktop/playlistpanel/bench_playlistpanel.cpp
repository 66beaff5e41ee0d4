// Benchmark, not a test: the playlist panel's delegate and list population against stock Qt doing
// the same on the same rows, in one run. Prints each figure with its ratio to the baseline.
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemdelegate.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistpanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <cstdio>

using namespace kelmar;

namespace {
constexpr int kPaintRows = 500;
constexpr int kReloadRows = 10000;
const int kInsertions = qEnvironmentVariableIntValue("BENCH_INSERTIONS") > 0 ? qEnvironmentVariableIntValue("BENCH_INSERTIONS") : 1000;

void report(const char* what, double value, double baseline, const char* unit)
{
    std::printf("%-44s %10.2f %s   baseline %10.2f %s   ratio %.2f\n", what, value, unit, baseline, unit,
                baseline > 0 ? value / baseline : 0.0);
}

// Microseconds per row to paint every row of the list with the delegate into one image.
double paintPerRow(QListWidget& list, QAbstractItemDelegate* delegate, int passes)
{
    QImage image(700, 140, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.state |= QStyle::State_Enabled;
    const QSize size = list.viewMode() == QListView::IconMode ? QSize(150, 120) : QSize(660, 100);
    option.rect = QRect(QPoint(10, 10), size);
    QElapsedTimer timer;
    timer.start();
    for (int pass = 0; pass < passes; ++pass) {
        QPainter painter(&image);
        for (int row = 0; row < list.count(); ++row)
            delegate->paint(&painter, option, list.model()->index(row, 0));
    }
    return double(timer.nsecsElapsed()) / 1000.0 / (passes * list.count());
}

void fillRows(QListWidget& list)
{
    QPixmap thumbnail(120, 68);
    thumbnail.fill(QColor(40, 90, 140));
    for (int row = 0; row < kPaintRows; ++row) {
        auto* entry = new QListWidgetItem(QStringLiteral("%1  clip_%1.mp4\nIn 00:00:00.00  Out 00:00:30.00\nStart Play").arg(row + 1), &list);
        entry->setData(ItemIdRole, qulonglong(row + 1));
        entry->setData(ItemNumberRole, row + 1);
        entry->setData(DisplayNameRole, QStringLiteral("clip_%1.mp4").arg(row + 1));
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
    }
}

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

// Milliseconds for stock QListWidget to take the same rows, appended or inserted at the top.
double stockRows(int count, bool atTop)
{
    QListWidget list;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        auto* entry = new QListWidgetItem(QStringLiteral("%1  clip.mp4\nIn 00:00:00.00  Out 00:00:30.00\nStart Pause").arg(i + 1));
        entry->setData(ItemIdRole, qulonglong(i + 1));
        list.insertItem(atTop ? 0 : list.count(), entry);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    // The dispatcher's request lines are not the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool insertionsOnly = qEnvironmentVariableIsSet("BENCH_INSERTIONS_ONLY");
    for (bool tiles : {false, true}) {
        if (insertionsOnly)
            break;
        QListWidget list;
        if (tiles)
            list.setViewMode(QListView::IconMode);
        fillRows(list);
        auto* ours = playlist_view::createPlaylistItemDelegate(&list);
        QStyledItemDelegate stock(&list);
        paintPerRow(list, ours, 1);
        const double stockTime = paintPerRow(list, &stock, 5);
        const double oursTime = paintPerRow(list, ours, 5);
        report(tiles ? "delegate paint per row, tiles (500 rows)" : "delegate paint per row, list (500 rows)",
               oursTime, stockTime, "us");
    }

    QTemporaryDir dir;
    PlaylistModel model;
    ControllerOperations operations;
    PlaylistPanel panel(&model, nullptr, false, nullptr, false, &operations);
    model.createPlaylist();
    model.addItems(drafts(dir, insertionsOnly ? 1 : kReloadRows, 2));
    QElapsedTimer timer;
    timer.start();
    model.setActivePlaylist(2);
    const double reload = double(timer.nsecsElapsed()) / 1e6;
    report("reloadItems, 10,000 items", reload, stockRows(kReloadRows, false), "ms");

    // At the top of the 10,000-row list: the cost per insertion must not grow with the list. The
    // second figure turns the event loop after each one, so the list's layout is counted too.
    if (!insertionsOnly) {
        const quint64 top = model.activePlaylistItemIdAt(0);
        timer.restart();
        for (int i = 0; i < kInsertions; ++i)
            model.copyItemToPlaylist(top, 2, 0);
        report("1,000 insertions at the top of 10,000 rows", double(timer.nsecsElapsed()) / 1e6,
               stockRows(kInsertions, true), "ms");
        timer.restart();
        for (int i = 0; i < 100; ++i) {
            model.copyItemToPlaylist(top, 2, 0);
            QCoreApplication::processEvents();
        }
        report("100 of them, each with an event loop turn", double(timer.nsecsElapsed()) / 1e6,
               stockRows(100, true), "ms");
    }

    model.createPlaylist();
    model.setActivePlaylist(3);
    const quint64 source = model.addItems(drafts(dir, 1, 3)).first();
    timer.restart();
    for (int i = 0; i < kInsertions; ++i)
        model.copyItemToPlaylist(source, 3, 0);
    const double insertions = double(timer.nsecsElapsed()) / 1e6;
    report("1,000 single insertions at the top", insertions, stockRows(kInsertions, true), "ms");
    return 0;
}
