// Imports 200 generated clips through the import queue and the thumbnail store and prints the files
// per second against gst-discoverer-1.0 over the same files in the same run (the probe alone and
// through the queue), the memory the store holds for their thumbnails against 200 raw 120x68
// RGBA tiles, and how much faster a later run reads them from the disk cache than it made them.
// A benchmark, not a test.
#include "media/mediaimportqueue.h"
#include "media/mediathumbnailer.h"
#include "media/playlistthumbnailstore.h"
#include "media/thumbnaildiskcache.h"
#include "playlist/playlistmodel.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <algorithm>
#include <functional>

namespace {

constexpr int kFiles = 200;

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

} // namespace

int main(int argc, char** argv)
{
    // Thumbnails need no screen: without a display the run uses the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    kelmar::test::initTestGStreamer();
    QTemporaryDir dir;
    QStringList files;
    std::printf("generating %d clips...\n", kFiles);
    for (int i = 0; i < kFiles; ++i) {
        kelmar::test::GeneratedClip clip;
        clip.width = 160;
        clip.height = 90;
        clip.durationMs = 500;
        clip.rgb = quint32(0x101010 + i * 0x010203);
        const QString path = dir.filePath(QStringLiteral("clip-%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        QString error;
        if (!kelmar::test::writeClip(path, clip, &error)) {
            std::fprintf(stderr, "could not generate %s: %s\n", qPrintable(path), qPrintable(error));
            return 1;
        }
        files.append(path);
    }

    // Baseline: the stock discoverer over the same files in one process.
    QElapsedTimer timer;
    timer.start();
    QProcess discoverer;
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), files);
    if (!discoverer.waitForFinished(600000) || discoverer.exitCode() != 0) {
        std::fprintf(stderr, "gst-discoverer-1.0 failed (is gstreamer1.0-plugins-base-apps installed?)\n");
        return 1;
    }
    const double baselineSeconds = double(timer.nsecsElapsed()) / 1e9;

    // The probe alone, called in turn on this thread as the import worker calls it.
    timer.restart();
    int probed = 0;
    for (const QString& file : std::as_const(files))
        probed += probeMediaDuration(file).succeeded;
    const double probeSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (probed != kFiles) {
        std::fprintf(stderr, "the probe failed on %d files\n", kFiles - probed);
        return 1;
    }

    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, probeMediaDuration);
    timer.restart();
    QList<quint64> ids;
    for (const QString& file : std::as_const(files))
        ids.append(queue.enqueue(file, 1, std::nullopt));
    const QTimer* poll = queue.findChild<QTimer*>();
    if (!kelmar::test::waitFor([&] { return poll && !poll->isActive(); }, 600000)) {
        std::fprintf(stderr, "the import did not finish\n");
        return 1;
    }
    const double importSeconds = double(timer.nsecsElapsed()) / 1e9;
    int imported = 0;
    for (const quint64 id : std::as_const(ids))
        imported += model.item(id) && model.item(id)->mediaType == PlaylistMediaType::Video;

    const qint64 heapBefore = heapInUse();
    auto* store = new PlaylistThumbnailStore(&model, true, nullptr);
    timer.restart();
    for (const quint64 id : std::as_const(ids))
        store->requestThumbnail(id);
    MediaThumbnailer* thumbnailer = store->findChild<MediaThumbnailer*>();
    if (!kelmar::test::waitFor([&] { return std::all_of(ids.begin(), ids.end(), [&](quint64 id) { return store->hasThumbnail(id); }); },
                   600000)) {
        std::fprintf(stderr, "the thumbnails did not finish\n");
        return 1;
    }
    const double thumbnailSeconds = double(timer.nsecsElapsed()) / 1e9;
    kelmar::test::waitFor([&] { return thumbnailer->isIdle(); }, 60000);
    malloc_trim(0);
    const qint64 heapGrowth = heapInUse() - heapBefore;
    qint64 pixelBytes = 0;
    for (const quint64 id : std::as_const(ids)) {
        const QPixmap picture = store->thumbnail(id);
        pixelBytes += qint64(picture.width()) * picture.height() * picture.depth() / 8;
    }
    const qint64 rawTiles = qint64(kFiles) * 120 * 68 * 4;
    delete store;

    // A later run: the pictures a first store kept on disk, read back by a second one.
    const QString cacheFolder = dir.filePath(QStringLiteral("thumbnail-cache"));
    const auto allShown = [&](PlaylistThumbnailStore& shown) {
        return std::all_of(ids.begin(), ids.end(), [&](quint64 id) { return shown.hasThumbnail(id); });
    };
    double cachedSeconds = 0;
    {
        PlaylistThumbnailStore first(&model, true, nullptr);
        first.setDiskCacheFolder(cacheFolder);
        for (const quint64 id : std::as_const(ids))
            first.requestThumbnail(id);
        if (!kelmar::test::waitFor([&] { return allShown(first); }, 600000)) {
            std::fprintf(stderr, "the thumbnails for the disk cache did not finish\n");
            return 1;
        }
        first.diskCache()->waitForWrites();
    }
    {
        PlaylistThumbnailStore second(&model, true, nullptr);
        second.setDiskCacheFolder(cacheFolder);
        timer.restart();
        for (const quint64 id : std::as_const(ids))
            second.requestThumbnail(id);
        cachedSeconds = double(timer.nsecsElapsed()) / 1e9;
        if (!allShown(second)) {
            std::fprintf(stderr, "the second store did not read every picture from the disk cache\n");
            return 1;
        }
    }

    const double importRate = kFiles / importSeconds;
    const double thumbnailRate = kFiles / thumbnailSeconds;
    const double bothRate = kFiles / (importSeconds + thumbnailSeconds);
    const double baselineRate = kFiles / baselineSeconds;
    std::printf("files: %d (%d imported as video)\n", kFiles, imported);
    std::printf("gst-discoverer-1.0:        %8.1f files/s (%.2f s)\n", baselineRate, baselineSeconds);
    const double probeRate = kFiles / probeSeconds;
    std::printf("probe alone:               %8.1f files/s (%.2f s)  ratio %.2f\n", probeRate, probeSeconds,
                probeRate / baselineRate);
    std::printf("import queue (probe):      %8.1f files/s (%.2f s)  ratio %.2f\n", importRate, importSeconds,
                importRate / baselineRate);
    std::printf("thumbnails (2 threads):    %8.1f files/s (%.2f s)\n", thumbnailRate, thumbnailSeconds);
    std::printf("import and thumbnails:     %8.1f files/s              ratio %.2f\n", bothRate, bothRate / baselineRate);
    std::printf("store pixels:              %8lld bytes  ratio %.2f to %lld raw RGBA tile bytes\n",
                static_cast<long long>(pixelBytes), double(pixelBytes) / double(rawTiles),
                static_cast<long long>(rawTiles));
    std::printf("store heap growth:         %8lld bytes  ratio %.2f\n", static_cast<long long>(heapGrowth),
                double(heapGrowth) / double(rawTiles));
    std::printf("thumbnails from disk:      %8.1f files/s (%.3f s)  ratio %.1f to making them\n",
                kFiles / cachedSeconds, cachedSeconds, thumbnailSeconds / cachedSeconds);
    return 0;
}
