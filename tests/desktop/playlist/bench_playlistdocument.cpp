// Reads and writes a 10000-item playlist document and compares the cost of our checks with a bare
// QJsonDocument parse and serialise of the same bytes. Prints the ratios; not part of the tests.

#include "playlistfixtures.h"

#include "playlist/playlistdocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <cstdio>
#include <functional>

namespace {
// Returns the shortest of the runs in milliseconds. Other load on the machine can only lengthen a
// run, so the minimum is steadier than an average. With zero runs the huge start value comes back.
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
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const PlaylistDocument doc = fixtures::documentAtTheLimits();
    const QByteArray json = writePlaylistDocumentJson(doc);
    // Parsed outside the timing, so the bare write below pays for serialising alone.
    const QJsonDocument parsed = QJsonDocument::fromJson(json);
    constexpr int runs = 7;

    const double bareParse = bestOfMs(runs, [&] {
        // The volatile store keeps the result in use, so the compiler can't drop the work being
        // timed.
        volatile bool ok = QJsonDocument::fromJson(json).isObject();
        (void)ok;
    });
    const double read = bestOfMs(runs, [&] {
        volatile bool ok = readPlaylistDocumentJson(json, nullptr, nullptr).has_value();
        (void)ok;
    });
    const double bareWrite = bestOfMs(runs, [&] {
        volatile qsizetype size = parsed.toJson(QJsonDocument::Indented).size();
        (void)size;
    });
    const double write = bestOfMs(runs, [&] {
        volatile qsizetype size = writePlaylistDocumentJson(doc).size();
        (void)size;
    });

    std::printf("document: %lld bytes, %lld items\n", static_cast<long long>(json.size()),
                static_cast<long long>(doc.items.size()));
    // With a read of 30 ms and a bare parse of 20 ms, the checks cost (30 - 20) / 20 = 0.50x and
    // the ratio is 1.50.
    std::printf("read   %8.2f ms   bare parse     %8.2f ms   checks cost %.2fx the parse (ratio %.2f)\n",
                read, bareParse, (read - bareParse) / bareParse, read / bareParse);
    std::printf("write  %8.2f ms   bare serialise %8.2f ms   ratio %.2f\n", write, bareWrite,
                write / bareWrite);
    return 0;
}
