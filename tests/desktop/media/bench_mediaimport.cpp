// Imports 200 generated clips and prints the files per second against stock GStreamer doing the
// same work on the same files in this process, the two taking turns in alternating rounds:
// - the probe (streams parsed, not decoded, to a preroll, then the duration) against a stock
//   uridecodebin stopped at the parsed streams, prerolled to the same point and asked the same
//   duration;
// - the probe's discoverer fallback (decoded to a preroll) against a stock GstDiscoverer;
// - the import queue and the thumbnails, against the stock parse;
// then the memory the store holds for their thumbnails against 200 raw 120x68 RGBA tiles, and how
// much faster a later run reads them from the disk cache than it made them. A benchmark, not a test.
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
#include <QTemporaryDir>
#include <QThread>

#include <gst/pbutils/pbutils.h>

#include <malloc.h>

#include <cstdio>
#include <algorithm>
#include <functional>

using namespace kelmar;

namespace {

constexpr int kFiles = 200;
constexpr int kRounds = 2;

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// Stock GStreamer's parse of a file, prerolled, and its duration: what the probe does with its own
// pipeline. uridecodebin told by its "caps" to stop at the parsed streams of the generated clips
// (H.264 and AAC, and raw streams) leaves them undecoded, as the probe does.
bool stockParse(const QString& file)
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
    if (!pipeline || !decode)
        return false;
    gchar* uri = gst_filename_to_uri(file.toUtf8().constData(), nullptr);
    GstCaps* parsed = gst_caps_from_string("video/x-raw; audio/x-raw; video/x-h264; video/x-h265; audio/mpeg");
    g_object_set(decode, "uri", uri, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
    g_free(uri);
    gst_bin_add(GST_BIN(pipeline), decode);
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement* element, GstPad* pad, gpointer) {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        GstElement* bin = GST_ELEMENT(gst_element_get_parent(element));
        gst_bin_add(GST_BIN(bin), sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_sync_state_with_parent(sink);
        gst_object_unref(bin);
    }), nullptr);
    bool ok = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    GstMessage* done = ok ? gst_bus_timed_pop_filtered(GST_ELEMENT_BUS(pipeline), 10 * GST_SECOND,
                                                       GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR))
                          : nullptr;
    ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_ASYNC_DONE;
    if (done)
        gst_message_unref(done);
    gint64 duration = 0;
    ok = ok && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// Stock GstDiscoverer in this process: decoded to a preroll, as the probe's fallback does.
bool stockDiscover(GstDiscoverer* discoverer, const QString& file)
{
    gchar* uri = gst_filename_to_uri(file.toUtf8().constData(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    g_free(uri);
    const bool ok = info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK
        && gst_discoverer_info_get_duration(info) > 0;
    if (info)
        gst_discoverer_info_unref(info);
    return ok;
}

// Seconds for each side over every file, in kRounds rounds of all the files, the order alternating;
// false when a side failed on a file.
bool compare(const QStringList& files, const std::function<bool(const QString&)>& ours,
             const std::function<bool(const QString&)>& stock, double& oursSeconds, double& stockSeconds)
{
    oursSeconds = stockSeconds = 0;
    const auto timed = [&files](const std::function<bool(const QString&)>& side, double& seconds) {
        QElapsedTimer timer;
        timer.start();
        bool ok = true;
        for (const QString& file : files)
            ok = side(file) && ok;
        seconds += double(timer.nsecsElapsed()) / 1e9;
        return ok;
    };
    for (int round = 0; round < kRounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        if (!(oursFirst ? timed(ours, oursSeconds) && timed(stock, stockSeconds)
                        : timed(stock, stockSeconds) && timed(ours, oursSeconds)))
            return false;
    }
    oursSeconds /= kRounds;
    stockSeconds /= kRounds;
    return true;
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

    double probeSeconds = 0;
    double parseSeconds = 0;
    if (!compare(files, [](const QString& file) { return probeMediaDuration(file).succeeded; }, stockParse,
                 probeSeconds, parseSeconds)) {
        std::fprintf(stderr, "cannot run: the probe or the stock parse failed on a file\n");
        return 1;
    }
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
    if (!discoverer) {
        std::fprintf(stderr, "cannot run: no GstDiscoverer (is gstreamer1.0-plugins-base installed?)\n");
        return 1;
    }
    double fallbackSeconds = 0;
    double discovererSeconds = 0;
    const bool discovered = compare(
        files, [](const QString& file) { return probeWithDiscoverer(file).succeeded; },
        [discoverer](const QString& file) { return stockDiscover(discoverer, file); }, fallbackSeconds,
        discovererSeconds);
    g_object_unref(discoverer);
    if (!discovered) {
        std::fprintf(stderr, "cannot run: the probe's discoverer or the stock discoverer failed on a file\n");
        return 1;
    }
    const double baselineSeconds = parseSeconds;

    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, probeMediaDuration);
    QElapsedTimer timer;
    timer.start();
    QList<quint64> ids;
    for (const QString& file : std::as_const(files))
        ids.append(queue.enqueue(file, 1, std::nullopt));
    if (!kelmar::test::waitFor([&] { return !queue.isRunning(); }, 600000)) {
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
    std::printf("files: %d (%d imported as video); each pair the mean of %d alternating rounds\n", kFiles, imported,
                kRounds);
    std::printf("stock parse:               %8.1f files/s (%.2f s)\n", baselineRate, baselineSeconds);
    const double probeRate = kFiles / probeSeconds;
    std::printf("probe (parse):             %8.1f files/s (%.2f s)  ratio %.2f\n", probeRate, probeSeconds,
                probeRate / baselineRate);
    std::printf("stock GstDiscoverer:       %8.1f files/s (%.2f s)\n", kFiles / discovererSeconds, discovererSeconds);
    std::printf("probe's discoverer:        %8.1f files/s (%.2f s)  ratio %.2f\n", kFiles / fallbackSeconds,
                fallbackSeconds, discovererSeconds / fallbackSeconds);
    std::printf("import queue (probe):      %8.1f files/s (%.2f s)  ratio %.2f to the stock parse\n", importRate,
                importSeconds, importRate / baselineRate);
    std::printf("thumbnails (2 threads):    %8.1f files/s (%.2f s)\n", thumbnailRate, thumbnailSeconds);
    std::printf("import and thumbnails:     %8.1f files/s              ratio %.2f to the stock parse\n", bothRate,
                bothRate / baselineRate);
    std::printf("store pixels:              %8lld bytes  ratio %.2f to %lld raw RGBA tile bytes\n",
                static_cast<long long>(pixelBytes), double(pixelBytes) / double(rawTiles),
                static_cast<long long>(rawTiles));
    std::printf("store heap growth:         %8lld bytes  ratio %.2f\n", static_cast<long long>(heapGrowth),
                double(heapGrowth) / double(rawTiles));
    std::printf("thumbnails from disk:      %8.1f files/s (%.3f s)  ratio %.1f to making them\n",
                kFiles / cachedSeconds, cachedSeconds, thumbnailSeconds / cachedSeconds);
    return 0;
}
