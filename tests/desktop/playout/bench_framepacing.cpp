// Frame pacing ON AIR: a 60 fps clip carrying its frame number as a row of black and white blocks
// plays on a deck for 10 minutes in all (--minutes N); every program frame's number is read back in
// a frame hook, and dropped and repeated frames and the p99 and largest intervals between new frames
// are counted. The baseline is a stock playbin into glimagesink on the same file, for as long: the
// frames its inner sink rendered and dropped, the frames its decoder dropped for QoS before they
// reached the sink (reported in its QoS messages), and a pad probe's intervals. The two take turns
// in rounds of a minute (--round-seconds N), the order alternating, so both see the same machine.
// --load runs one nice-10 CPU hog per core through all rounds, --clip WxH@FPS and --seconds N pick
// the clip and the time per side, --window WxH the size of both windows (the program composites at
// its output size, 1920x1080, whatever its window; the baseline draws at its window's size, so a
// 1920x1080 window gives it as many pixels per frame), --trim-ms N trims the heaps that often
// through all rounds (the controller once did it every 30 s); both sides also print the worst
// picture-behind-clock (how far the frame on screen trails the time since the first one showed)
// and the program how late the clip's end came.
#include "support/cpuhogs.h"
#include "support/heaptrimmer.h"
#include "support/playertestkit.h"
#include "support/programreadback.h"

#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kBits = 20;
int kClipWidth = 320;
int kClipHeight = 180;
int kFps = 60;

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
    bool counting = false; // frames outside a round (before the clip is ON AIR, after it) are not counted
    qint64 lastNumber = -1;
    std::int64_t lastChangeNs = 0;
    quint64 frames = 0, repeated = 0, dropped = 0, backward = 0;
    std::vector<double> intervalsMs; // between frames showing a new clip frame
    qint64 firstNumber = -1;
    std::int64_t firstNs = 0;
    double worstBehindMs = 0;

    // The counts add up over the rounds; what a round measures from starts again.
    void startRound()
    {
        std::lock_guard guard(lock);
        lastNumber = firstNumber = -1;
        lastChangeNs = firstNs = 0;
        counting = true;
    }
    void endRound()
    {
        std::lock_guard guard(lock);
        counting = false;
    }

    void see(qint64 number, std::int64_t at)
    {
        std::lock_guard guard(lock);
        if (!counting)
            return;
        ++frames;
        if (lastNumber >= 0 && number == lastNumber) {
            ++repeated;
            return;
        }
        // A number below the last is no clip frame (the black after the end reads as 0).
        if (lastNumber >= 0 && number < lastNumber) {
            ++backward;
            return;
        }
        if (lastNumber >= 0 && number > lastNumber) {
            dropped += quint64(number - lastNumber - 1);
            intervalsMs.push_back(double(at - lastChangeNs) / 1e6);
        }
        if (firstNumber < 0) {
            firstNumber = number;
            firstNs = at;
        }
        // A frame is on time until the next one is due.
        worstBehindMs = std::max(worstBehindMs, behindMs(number, at));
        lastNumber = number;
        lastChangeNs = at;
    }

    double behindMs(qint64 number, std::int64_t at) const
    {
        return double(at - firstNs) / 1e6 - double(number + 1 - firstNumber) * 1000.0 / kFps;
    }
};

qint64 readNumber(const std::vector<unsigned char>& row)
{
    // The clip is fitted to the output: its blocks are as wide as output width / kBits.
    const std::size_t width = row.size() / 4;
    qint64 number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const auto x = std::size_t((bit + 0.5) * double(width) / kBits);
        number = (number << 1) | (row[x * 4 + 1] > 128 ? 1 : 0);
    }
    return number;
}

struct SinkProbe {
    std::mutex lock;
    std::int64_t lastNs = 0;
    std::vector<double> intervalsMs;

    void startRound()
    {
        std::lock_guard guard(lock);
        lastNs = 0;
    }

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

// The baseline's counts over its rounds.
struct Baseline {
    quint64 rendered = 0;
    quint64 sinkDropped = 0;
    quint64 decoderDropped = 0; // never reached the sink: dropped by the decoder for QoS
    double worstBehindMs = 0;
};

// One round of the program: the clip ON AIR on a deck until it ends.
bool programRound(const QString& path, int seconds, Pacing& program, double& endLateMs, QSize& windowSize)
{
    // Windows of its own each round, as a player gets them when the controller starts.
    PlayerHosts hosts;
    if (windowSize.isValid())
        hosts.program.setGeometry(QRect(QPoint(0, 0), windowSize));
    if (!hosts.exposed()) {
        std::printf("cannot run: the player's windows were not shown\n");
        return false;
    }
    windowSize = hosts.program.size();
    UvcSourceSessionManager uvc(false);
    DualDeckPlayer::Options options;
    options.audioSinkFactory = "fakesink sync=true async=false";
    // Each frame's number is read without holding the compositor back, stamped with its draw time.
    ProgramRowReader reader([&program](const std::vector<unsigned char>& row, std::int64_t drawnAtNs) {
        program.see(readNumber(row), drawnAtNs);
    });
    std::atomic<GstGLContext*> context{nullptr};
    options.frameHooks.push_back([&reader, &context](const ProgramFrameView& view) {
        context.store(view.context);
        reader.hook(view);
    });
    Player player(new DualDeckPlayer(&hosts.program, &hosts.monitor, false, &uvc, std::move(options)));
    // The rows still on their way are read on the compositor's GL thread before it goes.
    const auto releaseReader = [&] {
        if (GstGLContext* gl = context.load())
            gst_gl_context_thread_add(
                gl, [](GstGLContext* c, gpointer r) { static_cast<ProgramRowReader*>(r)->release(c); }, &reader);
    };
    if (loadStandby(*player, fileSource(path)) != DeckStatus::Ready || !player->takeStandby(false, 1.f) || !player->playOnAir()) {
        std::printf("cannot run: the clip did not go ON AIR: %s\n", qPrintable(player->lastError()));
        return false;
    }
    program.startRound(); // from the first frame ON AIR on
    // The end of the clip is the deck's end-of-stream event, where an End Mode fires.
    bool ended = false;
    runFor(seconds * 3, [&] {
        player->poll();
        QString message;
        ended = ended || player->takeProgramEvent(message) == ProgramEvent::EndOfStream;
        return !ended && player->isOnAirSourceRunning();
    });
    releaseReader();
    program.endRound();
    {
        // The clip's end was due its remaining length after the first frame showed.
        std::lock_guard guard(program.lock);
        const double dueMs = double(qint64(seconds) * kFps - program.firstNumber) * 1000.0 / kFps;
        if (program.firstNumber >= 0)
            endLateMs = std::max(endLateMs, double(nowNs() - program.firstNs) / 1e6 - dueMs);
    }
    player->offAir();
    return true;
}

// One round of the baseline: playbin into glimagesink, the same file, in a window of the program's
// size, until the end of the stream.
bool playbinRound(const QString& path, int seconds, QSize windowSize, SinkProbe& probe, Baseline& baseline)
{
    QWidget window;
    window.setAttribute(Qt::WA_NativeWindow);
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(QRect(QPoint(0, 0), windowSize));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("cannot run: the baseline's window was not shown\n");
        return false;
    }
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("glimagesink", nullptr);
    if (!playbin || !sink) {
        std::printf("cannot run: playbin or glimagesink is not installed\n");
        return false;
    }
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), guintptr(window.winId()));
    g_object_set(playbin, "video-sink", sink, "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
    gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
    g_object_set(playbin, "uri", uri, nullptr);
    g_free(uri);
    GstElement* inner = nullptr;
    g_object_get(sink, "sink", &inner, nullptr);
    GstPad* pad = inner ? gst_element_get_static_pad(inner, "sink") : nullptr;
    probe.startRound();
    if (pad)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, SinkProbe::onBuffer, &probe, nullptr);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    // The frame on screen is the sink's last sample, watched the way the hook watches ours.
    GstClockTime firstPts = GST_CLOCK_TIME_NONE, lastPts = GST_CLOCK_TIME_NONE;
    std::int64_t firstNs = 0;
    // A decoder's QoS messages carry its running count of frames dropped.
    QHash<GstObject*, quint64> decoderDrops;
    GstBus* bus = gst_element_get_bus(playbin);
    bool ended = false;
    runFor(seconds + 5, [&] {
        GstSample* sample = nullptr;
        g_object_get(sink, "last-sample", &sample, nullptr);
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
        const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
        if (sample)
            gst_sample_unref(sample);
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            if (!GST_CLOCK_TIME_IS_VALID(firstPts)) {
                firstPts = pts;
                firstNs = nowNs();
            }
            if (pts != lastPts) {
                const double behind = double(nowNs() - firstNs) / 1e6 - double(pts - firstPts) / 1e6 - 1000.0 / kFps;
                baseline.worstBehindMs = std::max(baseline.worstBehindMs, behind);
            }
            lastPts = pts;
        }
        while (GstMessage* message = gst_bus_pop(bus)) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
                ended = true;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS && GST_IS_VIDEO_DECODER(GST_MESSAGE_SRC(message))) {
                GstFormat format = GST_FORMAT_UNDEFINED;
                guint64 processed = 0, dropped = 0;
                gst_message_parse_qos_stats(message, &format, &processed, &dropped);
                quint64& count = decoderDrops[GST_MESSAGE_SRC(message)];
                count = std::max<quint64>(count, dropped);
            }
            gst_message_unref(message);
        }
        return !ended;
    });
    gst_object_unref(bus);
    for (const quint64 dropped : std::as_const(decoderDrops))
        baseline.decoderDropped += dropped;
    if (inner) {
        GstStructure* stats = nullptr;
        g_object_get(inner, "stats", &stats, nullptr);
        if (stats) {
            guint64 rendered = 0, dropped = 0;
            gst_structure_get_uint64(stats, "rendered", &rendered);
            gst_structure_get_uint64(stats, "dropped", &dropped);
            baseline.rendered += rendered;
            baseline.sinkDropped += dropped;
            gst_structure_free(stats);
        }
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    if (pad)
        gst_object_unref(pad);
    if (inner)
        gst_object_unref(inner);
    gst_object_unref(playbin);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    startXvfbForQt();
    QApplication app(argc, argv);
    initTestGStreamer();
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("cannot run: %s\n", qPrintable(xvfbSkipReason()));
        return 2;
    }
    registerProgramAudioBridgeElements();
    int minutes = 10;
    int seconds = 0;
    bool load = false;
    int trimMs = 0;
    int roundSeconds = 60;
    QSize window;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const QByteArray value = i + 1 < argc ? QByteArray(argv[i + 1]) : QByteArray();
        if (arg == "--load")
            load = true;
        else if (arg == "--minutes")
            minutes = std::max(1, value.toInt());
        else if (arg == "--seconds")
            seconds = std::max(5, value.toInt());
        else if (arg == "--round-seconds")
            roundSeconds = std::max(5, value.toInt());
        else if (arg == "--trim-ms")
            trimMs = std::max(1, value.toInt());
        else if (arg == "--window" && value.contains('x'))
            window = QSize(value.left(value.indexOf('x')).toInt(), value.mid(value.indexOf('x') + 1).toInt());
        else if (arg == "--clip" && value.contains('x') && value.contains('@')) {
            kClipWidth = std::max(kBits, value.left(value.indexOf('x')).toInt());
            kClipHeight = std::max(16, value.mid(value.indexOf('x') + 1, value.indexOf('@') - value.indexOf('x') - 1).toInt());
            kFps = std::max(1, value.mid(value.indexOf('@') + 1).toInt());
        }
    }
    GeneratedMediaFolder media;
    GeneratedClip clip;
    clip.width = kClipWidth;
    clip.height = kClipHeight;
    clip.frameRate = kFps;
    if (seconds == 0)
        seconds = minutes * 60;
    roundSeconds = std::min(roundSeconds, seconds);
    // Each round plays the clip from its start for one round's time.
    clip.durationMs = qint64(roundSeconds) * 1000;
    clip.paintFrame = paintNumber;
    std::printf("generating a %d s %dx%d clip at %d fps...\n", roundSeconds, kClipWidth, kClipHeight, kFps);
    std::fflush(stdout);
    QString error;
    const QString path = media.make("numbers.mp4", clip, &error);
    if (path.isEmpty()) {
        std::printf("could not generate the clip: %s\n", qPrintable(error));
        return 1;
    }

    // One busy loop per core at nice 10, as a shared machine has them.
    const CpuHogs hogs(load ? QThread::idealThreadCount() : 0, 10);
    if (load)
        std::printf("load: %zu nice-10 CPU hogs\n", hogs.size());
    std::optional<HeapTrimmer> trimmer;
    if (trimMs > 0)
        trimmer.emplace(std::chrono::milliseconds(trimMs));
    if (!window.isValid())
        window = PlayerHosts().program.size();
    QSize windowSize = window;
    Pacing program;
    double endLateMs = 0;
    SinkProbe probe;
    Baseline baseline;
    const int rounds = std::max(1, (seconds + roundSeconds - 1) / roundSeconds);
    for (int round = 0; round < rounds; ++round) {
        const int length = std::min(roundSeconds, seconds - round * roundSeconds);
        std::printf("round %d of %d: %d s each, %s first\n", round + 1, rounds, length,
                    round % 2 == 0 ? "program" : "playbin");
        std::fflush(stdout);
        for (int side = 0; side < 2; ++side) {
            const bool programTurn = (side == 0) == (round % 2 == 0);
            if (programTurn) {
                if (!programRound(path, length, program, endLateMs, windowSize))
                    return 1;
            } else if (!playbinRound(path, length, windowSize, probe, baseline)) {
                return 1;
            }
        }
    }
    const quint64 rendered = baseline.rendered;
    const quint64 droppedByBaseline = baseline.sinkDropped + baseline.decoderDropped;
    const double theirWorstBehindMs = baseline.worstBehindMs;

    const double ourP99 = percentile(program.intervalsMs, 0.99), ourMax = percentile(program.intervalsMs, 1.0);
    const double theirP99 = percentile(probe.intervalsMs, 0.99), theirMax = percentile(probe.intervalsMs, 1.0);
    std::printf("program (%d s): %llu frames, %llu new clip frames, dropped=%llu repeated=%llu, "
                "not a later frame=%llu, interval p99=%.1f ms max=%.1f ms\n",
                seconds, static_cast<unsigned long long>(program.frames),
                static_cast<unsigned long long>(program.intervalsMs.size() + 1),
                static_cast<unsigned long long>(program.dropped), static_cast<unsigned long long>(program.repeated),
                static_cast<unsigned long long>(program.backward), ourP99, ourMax);
    std::printf("playbin+glimagesink (%d s): rendered=%llu dropped=%llu (by the sink %llu, by the decoder's QoS %llu), "
                "interval p99=%.1f ms max=%.1f ms\n",
                seconds, static_cast<unsigned long long>(rendered), static_cast<unsigned long long>(droppedByBaseline),
                static_cast<unsigned long long>(baseline.sinkDropped),
                static_cast<unsigned long long>(baseline.decoderDropped), theirP99, theirMax);
    if (trimmer)
        std::printf("heap trims: %llu, the longest %.1f ms\n", static_cast<unsigned long long>(trimmer->trims()),
                    double(trimmer->longestTrimUs()) / 1000.0);
    std::printf("worst picture behind clock: program=%.0f ms playbin=%.0f ms; program end came %.0f ms late "
                "(window %dx%d)\n",
                program.worstBehindMs, theirWorstBehindMs, endLateMs, windowSize.width(), windowSize.height());
    const double ourLoss = double(program.dropped) / std::max<double>(1, double(program.intervalsMs.size() + program.dropped));
    const double theirLoss = double(droppedByBaseline) / std::max<double>(1, double(rendered + droppedByBaseline));
    std::printf("ratios (program/baseline): dropped share=%.2f (%.4f/%.4f), p99 interval=%.2f, max interval=%.2f\n",
                theirLoss > 0 ? ourLoss / theirLoss : 0.0, ourLoss, theirLoss, theirP99 > 0 ? ourP99 / theirP99 : 0.0,
                theirMax > 0 ? ourMax / theirMax : 0.0);
    return 0;
}
