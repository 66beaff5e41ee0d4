// Frame pacing ON AIR: a 60 fps clip carrying its frame number as a row of black and white blocks
// plays on a deck for 10 minutes (--minutes N); every program frame's number is read back in a frame
// hook, and dropped and repeated frames and the p99 and largest intervals between new frames are
// counted. The baseline is a stock playbin into glimagesink on the same file in the same run: the
// rendered and dropped counts of its inner sink and a pad probe's intervals.
#include "playertestkit.h"
#include "programreadback.h"

#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kBits = 20;
constexpr int kClipWidth = 320;
constexpr int kClipHeight = 180;
constexpr int kFps = 60;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frame number as kBits blocks across the middle band, most significant first.
void paintNumber(qint64 frame, QImage& image)
{
    QPainter painter(&image);
    const int block = kClipWidth / kBits;
    for (int bit = 0; bit < kBits; ++bit) {
        const bool on = (frame >> (kBits - 1 - bit)) & 1;
        painter.fillRect(bit * block, kClipHeight / 3, block, kClipHeight / 3, on ? Qt::white : Qt::black);
    }
}

struct Pacing {
    std::mutex lock;
    qint64 lastNumber = -1;
    std::int64_t lastChangeNs = 0;
    quint64 frames = 0, repeated = 0, dropped = 0;
    std::vector<double> intervalsMs; // between frames showing a new clip frame

    void reset()
    {
        std::lock_guard guard(lock);
        lastNumber = -1;
        lastChangeNs = 0;
        frames = repeated = dropped = 0;
        intervalsMs.clear();
    }

    void see(qint64 number, std::int64_t at)
    {
        std::lock_guard guard(lock);
        ++frames;
        if (lastNumber >= 0 && number == lastNumber) {
            ++repeated;
            return;
        }
        if (lastNumber >= 0 && number > lastNumber) {
            dropped += quint64(number - lastNumber - 1);
            intervalsMs.push_back(double(at - lastChangeNs) / 1e6);
        }
        lastNumber = number;
        lastChangeNs = at;
    }
};

qint64 readNumber(const ProgramFrameView& view)
{
    // The clip is fitted to the output: its blocks are as wide as output width / kBits.
    const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
    qint64 number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = int((bit + 0.5) * view.size.width() / kBits);
        number = (number << 1) | (row[std::size_t(x) * 4 + 1] > 128 ? 1 : 0);
    }
    return number;
}

struct SinkProbe {
    std::mutex lock;
    std::int64_t lastNs = 0;
    std::vector<double> intervalsMs;

    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
    {
        auto* probe = static_cast<SinkProbe*>(self);
        const std::int64_t now = nowNs();
        std::lock_guard guard(probe->lock);
        if (probe->lastNs)
            probe->intervalsMs.push_back(double(now - probe->lastNs) / 1e6);
        probe->lastNs = now;
        return GST_PAD_PROBE_OK;
    }
};

void runFor(int seconds, const std::function<bool()>& keepGoing = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds) * 1000 && (!keepGoing || keepGoing())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

} // namespace

int main(int argc, char** argv)
{
    startXvfbForQt();
    QApplication app(argc, argv);
    initTestGStreamer();
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
    }
    registerProgramAudioBridgeElements();
    int minutes = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--minutes")
            minutes = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    const int seconds = minutes * 60;
    GeneratedMediaFolder media;
    GeneratedClip clip;
    clip.width = kClipWidth;
    clip.height = kClipHeight;
    clip.frameRate = kFps;
    clip.durationMs = qint64(seconds + 5) * 1000;
    clip.paintFrame = paintNumber;
    std::printf("generating a %d s clip at %d fps...\n", seconds + 5, kFps);
    std::fflush(stdout);
    QString error;
    const QString path = media.make("numbers.mp4", clip, &error);
    if (path.isEmpty()) {
        std::printf("could not generate the clip: %s\n", qPrintable(error));
        return 1;
    }

    // The player: the deck plays the clip ON AIR, the hook reads each program frame's number.
    Pacing program;
    {
        PlayerHosts hosts;
        if (!hosts.exposed())
            return 1;
        UvcSourceSessionManager uvc(false);
        DualDeckPlayer::Options options;
        options.audioSinkFactory = "fakesink sync=true async=false";
        options.frameHooks.push_back([&program](const ProgramFrameView& view) {
            program.see(readNumber(view), nowNs());
        });
        Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &uvc, std::move(options)));
        if (loadStandby(*player, fileSource(path)) != 2 || !player->takeStandby(false, 1.f) || !player->playOnAir()) {
            std::printf("the clip did not go ON AIR: %s\n", qPrintable(player->lastError()));
            return 1;
        }
        program.reset(); // from the first frame ON AIR on
        runFor(seconds, [&] {
            player->poll();
            return player->isOnAirSourceRunning();
        });
        player->offAir();
    }

    // The baseline: playbin into glimagesink, the same file and time.
    SinkProbe probe;
    guint64 rendered = 0, droppedByBaseline = 0;
    {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* sink = gst_element_factory_make("glimagesink", nullptr);
        g_object_set(playbin, "video-sink", sink, "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
        gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
        g_object_set(playbin, "uri", uri, nullptr);
        g_free(uri);
        GstElement* inner = nullptr;
        g_object_get(sink, "sink", &inner, nullptr);
        GstPad* pad = inner ? gst_element_get_static_pad(inner, "sink") : nullptr;
        if (pad)
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, SinkProbe::onBuffer, &probe, nullptr);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        runFor(seconds);
        if (inner) {
            GstStructure* stats = nullptr;
            g_object_get(inner, "stats", &stats, nullptr);
            if (stats) {
                gst_structure_get_uint64(stats, "rendered", &rendered);
                gst_structure_get_uint64(stats, "dropped", &droppedByBaseline);
                gst_structure_free(stats);
            }
        }
        gst_element_set_state(playbin, GST_STATE_NULL);
        if (pad)
            gst_object_unref(pad);
        if (inner)
            gst_object_unref(inner);
        gst_object_unref(playbin);
    }

    const double ourP99 = percentile(program.intervalsMs, 0.99), ourMax = percentile(program.intervalsMs, 1.0);
    const double theirP99 = percentile(probe.intervalsMs, 0.99), theirMax = percentile(probe.intervalsMs, 1.0);
    std::printf("program (%d min): %llu frames, %llu new clip frames, dropped=%llu repeated=%llu, "
                "interval p99=%.1f ms max=%.1f ms\n",
                minutes, static_cast<unsigned long long>(program.frames),
                static_cast<unsigned long long>(program.intervalsMs.size() + 1),
                static_cast<unsigned long long>(program.dropped), static_cast<unsigned long long>(program.repeated),
                ourP99, ourMax);
    std::printf("playbin+glimagesink: rendered=%llu dropped=%llu, interval p99=%.1f ms max=%.1f ms\n",
                static_cast<unsigned long long>(rendered), static_cast<unsigned long long>(droppedByBaseline),
                theirP99, theirMax);
    const double ourLoss = double(program.dropped) / std::max<double>(1, double(program.intervalsMs.size() + program.dropped));
    const double theirLoss = double(droppedByBaseline) / std::max<double>(1, double(rendered + droppedByBaseline));
    std::printf("ratios (program/baseline): dropped share=%.2f (%.4f/%.4f), p99 interval=%.2f, max interval=%.2f\n",
                theirLoss > 0 ? ourLoss / theirLoss : 0.0, ourLoss, theirLoss, theirP99 > 0 ? ourP99 / theirP99 : 0.0,
                theirMax > 0 ? ourMax / theirMax : 0.0);
    return 0;
}
