// Times the playlist model's import, snapshot, shuffle with undo and remaining-time estimate over
// 10000 items against plain QHash/QList work on the same data. Prints the ratios.

#include "playlistfixtures.h"

#include "playlist/playlistmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {
// Gives the fastest run in milliseconds, since outside load only ever adds time.
double bestOfMs(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// A ratio above 1 means the model is slower than the plain containers: 12 ms against 4 ms prints
// 3.00.
void report(const char *what, double ours, double plain)
{
    std::printf("%-22s %9.2f ms   plain %9.2f ms   ratio %6.2f\n", what, ours, plain, ours / plain);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PlaylistDocument doc = fixtures::document(10000);
    // Play and Next link all the items into one chain, so the estimate has 10000 items to walk.
    // The out point must be set on each item because the plain sum further down dereferences it
    // unchecked.
    for (auto &item : doc.items) {
        item.settings.outPointMs = 10000;
        item.settings.startMode = PlaylistStartMode::Play;
        item.settings.endMode = PlaylistEndMode::Next;
    }
    // Gives the chain an end at its last item.
    doc.items.last().settings.endMode = PlaylistEndMode::Stop;
    const QSet<quint64> none;
    constexpr int runs = 5;

    PlaylistModel model;
    // One model serves all the runs, so each import after the first goes into a model that is
    // already filled.
    const double import = bestOfMs(runs, [&] { model.importDocument(doc, nullptr, &none); });
    const double plainImport = bestOfMs(runs, [&] {
        QHash<quint64, PlaylistItemRecord> table;
        QList<quint64> order;
        table.reserve(doc.items.size());
        for (const auto &item : doc.items) {
            table.insert(item.id, item);
            order.append(item.id);
        }
    });
    report("import", import, plainImport);

    // Writing results to a volatile keeps the timed work from being optimised away.
    volatile qsizetype sink = 0;
    const double snapshot = bestOfMs(runs, [&] { sink = model.document().items.size(); });
    // Built outside the timing and shared by the plain snapshot, shuffle and chain measurements.
    QHash<quint64, PlaylistItemRecord> table;
    QList<quint64> order;
    for (const auto &item : doc.items) {
        table.insert(item.id, item);
        order.append(item.id);
    }
    const double plainSnapshot = bestOfMs(runs, [&] {
        QList<PlaylistItemRecord> copy;
        copy.reserve(order.size());
        for (const quint64 id : order)
            copy.append(table.value(id));
        sink = copy.size();
    });
    report("snapshot", snapshot, plainSnapshot);

    // Undo is part of each run, so the next one starts from the restored order instead of a
    // shuffled one.
    const double shuffle = bestOfMs(runs, [&] {
        const PlaylistDocument before = model.document();
        model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle);
        model.recordBulkUndo(before, 1);
        model.undoBulkOperation();
    });
    const double plainShuffle = bestOfMs(runs, [&] {
        QList<quint64> copy = order;
        // The fixed seed gives the same permutation in each run.
        std::shuffle(copy.begin(), copy.end(), std::mt19937(7));
        // Qt containers share data until written to, so the real copy is made, and timed, at the
        // first write in the loop below.
        QHash<quint64, PlaylistItemRecord> settings = table;
        for (const quint64 id : copy)
            settings[id].settings.endMode = PlaylistEndMode::Next;
        copy = order;
        sink = copy.size() + settings.size();
    });
    report("shuffle + undo", shuffle, plainShuffle);

    // The import is needed to make the estimate cold, so its own best time is subtracted: 25 ms
    // with an import of 20 ms leaves 5 ms.
    const double estimate = bestOfMs(runs, [&] {
        model.importDocument(doc, nullptr, &none); // drops the cached chain
        sink = qsizetype(model.estimateRemainingTotal(1, {5000, 1, 1.0}).totalMs.value_or(0));
    }) - import;
    // One cached call is too short to time well, so 1000 are timed and divided. The first argument
    // runs from 5000 down to 4001, so no two calls in a run are the same.
    const double cached = bestOfMs(runs, [&] {
        for (int i = 0; i < 1000; ++i)
            sink = qsizetype(model.estimateRemainingTotal(1, {5000 - i, 1, 1.0}).totalMs.value_or(0));
    }) / 1000;
    // The least work for the same total: a hash lookup and an addition per item, 10000 * 10000 =
    // 100000000 ms in all.
    const double plainChain = bestOfMs(runs, [&] {
        qint64 total = 0;
        for (const quint64 id : order)
            total += *table.value(id).settings.outPointMs;
        sink = qsizetype(total);
    });
    report("remaining, cold", estimate, plainChain);
    report("remaining, cached", cached, plainChain);
    return 0;
}
