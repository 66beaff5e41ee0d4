// End Mode hand-overs ON AIR: a chain of 3 s clips, A (NEXT) -> B (GOTO D, past C) -> D (REPEAT, three
// plays, then NEXT) -> E (STOP), plays through the controller on a private PulseAudio server. The
// sink's monitor is recorded and every program frame's clip and frame number read back; printed are
// the silences at each hand-over beyond the clips' own edge silence, dropouts elsewhere, black and
// frozen stretches of the picture, and how far the chain's end lies from the sum of the plays'
// durations. The baseline is a stock playbin3 chaining the same plays gaplessly (about-to-finish) into
// pulsesink on the same server, its frames read at an app sink, in the same run.
// Run by hand: build/tests/bin/bench_handover [--load] [--rounds N]; --load runs one nice-10 CPU hog
// per core through both runs. --crossfades N [--stall-ms M] times N crossfade TAKEs against N cuts
// instead (the main thread kept busy M ms after each, as the full controller's windows can keep it):
// the first change of the picture, its mixed frames and when it reaches the incoming clip.

#include "playoutrig.h"
#include "support/cpuhogs.h"
#include "support/numberedframes.h"
#include "support/programreadback.h"
#include "support/sinkmonitor.h"

#include <gst/app/gstappsink.h>
#include <gst/pbutils/pbutils.h>

#include <QApplication>

#include <cstdio>
#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 25;
constexpr qint64 kClipMs = 3000;
constexpr qint64 kFrameNs = 1'000'000'000 / kFps;
constexpr int kShortestGapMs = 2;
constexpr double kHandOverSlackMs = 30;
bool g_verbose = false;

struct Seen {
    std::int64_t atNs = 0;
    int clip = 0; // 0: no clip (black)
    int frame = 0;
};

Seen decode(const unsigned char* row, int width, int stride, std::int64_t atNs)
{
    const FrameCode code = readFrameCode(row, width, stride);
    return {atNs, code.clip, code.frame};
}

struct FrameLog {
    std::mutex lock;
    std::vector<Seen> frames;
    void add(const Seen& seen)
    {
        std::lock_guard guard(lock);
        frames.push_back(seen);
    }
    std::vector<Seen> take()
    {
        std::lock_guard guard(lock);
        return std::move(frames);
    }
};

// What a clip is: its length as its container states it (the length an item shows and plays to),
// and its sound as the decoder gives it, with its own silence at the start and the end.
struct ClipFacts {
    double durationMs = 0;
    double soundMs = 0;
    double leadMs = 0;
    double trailMs = 0;
};

ClipFacts measureClip(const QString& path)
{
    ClipFacts facts;
    if (GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr)) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        if (GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), nullptr)) {
            facts.durationMs = double(gst_discoverer_info_get_duration(info)) / 1e6;
            g_object_unref(info);
        }
        g_object_unref(discoverer);
    }
    const QString description = QStringLiteral("filesrc name=src ! decodebin ! audioconvert ! audioresample ! "
                                               "audio/x-raw,format=F32LE,rate=48000,channels=2 ! appsink name=out sync=false");
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return facts;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(src, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(src);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QByteArray raw;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            raw.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype frames = raw.size() / 8;
    qsizetype first = 0, last = frames - 1;
    while (first < frames && !soundAt(samples, first))
        ++first;
    while (last > first && !soundAt(samples, last))
        --last;
    facts.leadMs = double(first) / 48.0;
    facts.trailMs = double(frames - 1 - last) / 48.0;
    facts.soundMs = double(frames) / 48.0;
    return facts;
}

struct Play {
    int clip = 0; // 1-based, as painted
    QString path;
};

// The chain as it should run: play k starts when the plays before it have run their durations.
struct Chain {
    std::vector<Play> plays;
    std::vector<ClipFacts> clips; // by clip number - 1
    const ClipFacts& of(std::size_t play) const { return clips[std::size_t(plays[play].clip - 1)]; }
    double startMs(std::size_t play) const
    {
        double at = 0;
        for (std::size_t k = 0; k < play; ++k)
            at += of(k).durationMs;
        return at;
    }
};

struct Figures {
    QStringList handOverSilences; // beyond the clips' own, ms, one per hand-over
    double worstHandOverSilenceMs = 0;
    int dropouts = 0; // silences of 10 ms or more away from a hand-over
    double worstDropoutMs = 0;
    double soundEndMs = 0; // the chain's last sound against where it is due
    QStringList pictureStarts; // each play's first frame against where it is due, ms
    double worstPictureDriftMs = 0;
    double pictureEndMs = 0;
    int blackFrames = 0;
    double worstStillMs = 0; // the longest any frame stayed up
    int wrongOrder = 0; // a play of the wrong clip, one missing or one too many
};

void analyseSound(const QByteArray& raw, const Chain& chain, Figures& f)
{
    const qint64 firstMs = firstSoundMs(raw);
    if (firstMs < 0)
        return;
    // The recording's timeline, 0 where the first play starts.
    const double origin = double(firstMs) - chain.of(0).leadMs;
    std::vector<double> silence(chain.plays.size(), 0.0);
    for (const SoundGap& gap : soundGaps(raw, kShortestGapMs)) {
        const double at = double(gap.atMs) + double(firstMs) - origin;
        if (g_verbose)
            std::printf("  silence %lld ms at %.0f ms\n", qlonglong(gap.lengthMs), at);
        // A hand-over's silence lies across its due time (give or take a frame of the clips' timing).
        std::size_t across = 0;
        for (std::size_t k = 1; k < chain.plays.size(); ++k)
            if (at - kHandOverSlackMs <= chain.startMs(k) && chain.startMs(k) <= at + double(gap.lengthMs) + kHandOverSlackMs)
                across = k;
        if (across > 0) {
            silence[across] += double(gap.lengthMs);
        } else if (gap.lengthMs >= 10) {
            ++f.dropouts;
            f.worstDropoutMs = std::max(f.worstDropoutMs, double(gap.lengthMs));
        }
    }
    for (std::size_t k = 1; k < chain.plays.size(); ++k) {
        const double own = chain.of(k - 1).trailMs + chain.of(k).leadMs;
        const double beyond = std::max(0.0, silence[k] - own);
        f.worstHandOverSilenceMs = std::max(f.worstHandOverSilenceMs, beyond);
        f.handOverSilences << QString::number(beyond, 'f', 0);
    }
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    qsizetype last = raw.size() / 8 - 1;
    while (last > 0 && !soundAt(samples, last))
        --last;
    const std::size_t final = chain.plays.size() - 1;
    const double due = chain.startMs(final) + chain.of(final).soundMs - chain.of(final).trailMs;
    f.soundEndMs = double(last) / 48.0 - origin - due;
}

void analysePicture(const std::vector<Seen>& frames, const Chain& chain, Figures& f)
{
    std::size_t begin = 0;
    while (begin < frames.size() && (frames[begin].clip != chain.plays.front().clip || frames[begin].frame != 0))
        ++begin;
    std::size_t end = frames.size();
    while (end > begin && frames[end - 1].clip != chain.plays.back().clip)
        --end;
    if (begin >= end) {
        ++f.wrongOrder;
        return;
    }
    const auto msSinceStart = [&](const Seen& s) { return double(s.atNs - frames[begin].atNs) / 1e6; };
    std::size_t play = 0;
    Seen shown = frames[begin];
    for (std::size_t i = begin + 1; i < end; ++i) {
        const Seen& s = frames[i];
        if (s.clip == 0) {
            ++f.blackFrames;
            continue;
        }
        if (s.clip == shown.clip && s.frame == shown.frame)
            continue;
        const double stillMs = double(s.atNs - shown.atNs) / 1e6;
        f.worstStillMs = std::max(f.worstStillMs, stillMs);
        if (g_verbose && stillMs >= 100)
            std::printf("  still %.0f ms: %d/%d until %d/%d at %.0f ms\n", stillMs, shown.clip, shown.frame, s.clip,
                        s.frame, msSinceStart(s));
        if (s.clip != shown.clip || s.frame < shown.frame) {
            ++play;
            if (play >= chain.plays.size() || chain.plays[play].clip != s.clip) {
                ++f.wrongOrder;
            } else {
                // Where the play's first frame is due: its frame number's time after its start.
                const double drift = msSinceStart(s) - (chain.startMs(play) + double(s.frame) * 1000.0 / kFps);
                f.worstPictureDriftMs = std::max(f.worstPictureDriftMs, std::abs(drift));
                f.pictureStarts << QStringLiteral("%1%2").arg(drift >= 0 ? "+" : "").arg(drift, 0, 'f', 0);
                if (g_verbose)
                    std::printf("  picture %d/%d -> %d/%d at %.0f ms, %+.0f ms against its due time\n", shown.clip,
                                shown.frame, s.clip, s.frame, msSinceStart(s), drift);
            }
        }
        shown = s;
    }
    if (play + 1 != chain.plays.size())
        ++f.wrongOrder;
    const std::size_t final = chain.plays.size() - 1;
    f.pictureEndMs = msSinceStart(frames[end - 1]) + 1000.0 / kFps - (chain.startMs(final) + double(kClipMs));
}

void print(const char* what, const Figures& f)
{
    std::printf("%s:\n  sound: silence at each hand-over beyond the clips' own [%s] ms (worst %.0f), dropouts>=10ms "
                "elsewhere %d (worst %.0f ms), chain ends %+.0f ms from the sum of its durations\n"
                "  picture: each play's first frame against its due time [%s] ms (worst %.0f), longest still frame "
                "%.0f ms, black frames %d, plays out of order %d, chain ends %+.0f ms from the sum\n",
                what, qPrintable(f.handOverSilences.join(' ')), f.worstHandOverSilenceMs, f.dropouts, f.worstDropoutMs,
                f.soundEndMs, qPrintable(f.pictureStarts.join(' ')), f.worstPictureDriftMs, f.worstStillMs,
                f.blackFrames, f.wrongOrder, f.pictureEndMs);
    std::fflush(stdout);
}

void onAppSinkFrame(GstAppSink* sink, FrameLog* log)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        log->add(decode(map.data + std::size_t(kHeight / 2) * kWidth * 4, kWidth, 4, steadyNowNs()));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
}

// The stock way to play files back to back: playbin3's next URI set from about-to-finish (with this
// app sink, playbin 1.22 stalls at the second file).
bool runStock(const std::vector<Play>& plays, PulseAudioServer& server, FrameLog& log, QByteArray& raw)
{
    GstElement* playbin = gst_element_factory_make("playbin3", nullptr);
    GstElement* videoSink = gst_parse_bin_from_description(
        "videoconvert ! video/x-raw,format=RGBA ! appsink name=frames sync=true max-buffers=2 drop=false", TRUE,
        nullptr);
    GstElement* audioSink = gst_element_factory_make("pulsesink", nullptr);
    if (!playbin || !videoSink || !audioSink)
        return false;
    g_object_set(playbin, "video-sink", videoSink, "audio-sink", audioSink, nullptr);
    GstElement* frames = gst_bin_get_by_name(GST_BIN(videoSink), "frames");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
        onAppSinkFrame(sink, static_cast<FrameLog*>(data));
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, &log, nullptr);
    gst_object_unref(frames);
    struct Next {
        std::vector<QByteArray> uris;
        std::size_t index = 1;
    } next;
    for (const Play& play : plays)
        next.uris.push_back(QUrl::fromLocalFile(play.path).toEncoded());
    g_object_set(playbin, "uri", next.uris[0].constData(), nullptr);
    g_signal_connect(playbin, "about-to-finish", G_CALLBACK(+[](GstElement* bin, Next* n) {
                         if (g_verbose)
                             std::printf("  stock about-to-finish, next %zu\n", n->index);
                         if (n->index < n->uris.size())
                             g_object_set(bin, "uri", n->uris[n->index++].constData(), nullptr);
                     }),
                     &next);
    SinkMonitorRecorder recorder(server);
    if (!recorder.start())
        return false;
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(playbin);
    GstMessage* done = nullptr;
    // The event loop runs meanwhile: the recorder reads the monitor through it.
    waitUntil([&] {
        done = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        return done != nullptr;
    }, 60000);
    const bool ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(done, &error, nullptr);
        std::printf("stock: %s\n", error ? error->message : "error");
        g_clear_error(&error);
    }
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    const qint64 endedAt = recorder.recordedMs();
    waitUntil([&] { return recorder.recordedMs() - endedAt >= 300; }, 2000); // the sink's last sound
    raw = recorder.stop();
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return ok;
}

bool runKelmar(const std::vector<QString>& clips, PulseAudioServer& server, FrameLog& log, QByteArray& raw)
{
    PlayoutRig rig({[&log](const ProgramFrameView& view) {
                       const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
                       log.add(decode(row.data(), view.size.width(), 4, steadyNowNs()));
                   }},
                   nullptr);
    if (!rig.ready())
        return false;
    const quint64 a = rig.add(clipDraft(clips[0], PlaylistEndMode::Next));
    const quint64 b = rig.add(clipDraft(clips[1], PlaylistEndMode::Goto));
    rig.add(clipDraft(clips[2], PlaylistEndMode::Stop));
    PlaylistItemDraft repeat = clipDraft(clips[3], PlaylistEndMode::Repeat);
    repeat.settings.repeatCount = 3;
    repeat.settings.repeatEndMode = PlaylistRepeatEndMode::Next;
    const quint64 d = rig.add(repeat);
    rig.add(clipDraft(clips[4], PlaylistEndMode::Stop));
    if (!rig.change(b, [&](PlaylistItemSettings& s) { s.gotoTargetItemId = d; }))
        return false;
    SinkMonitorRecorder recorder(server);
    if (!recorder.start())
        return false;
    log.take();
    if (!rig.takeOnAir(a))
        return false;
    // OFF AIR once the last clip stops.
    const bool ended = waitUntil([&] { return rig.onAirChanges.size() >= 2 && !rig.onAirChanges.last(); }, 60000);
    const qint64 endedAt = recorder.recordedMs();
    waitUntil([&] { return recorder.recordedMs() - endedAt >= 300; }, 2000);
    raw = recorder.stop();
    return ended;
}

// The centre of each program frame during manual TAKEs between a red and a blue clip: when the
// picture first changes after the TAKE, how many mixed frames show and when the incoming colour is
// reached, for crossfades against cuts of the same items.
struct CrossfadeFigures {
    std::vector<double> firstChangeMs, reachedMs, steps;
};

struct CentreLog {
    std::mutex lock;
    std::vector<std::pair<std::int64_t, int>> reds; // when, the red value of the centre
    void add(std::int64_t at, int red)
    {
        std::lock_guard guard(lock);
        reds.emplace_back(at, red);
    }
    std::vector<std::pair<std::int64_t, int>> since(std::int64_t at)
    {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::int64_t, int>> out;
        for (const auto& r : reds)
            if (r.first >= at)
                out.push_back(r);
        return out;
    }
};

bool runTakes(bool crossfade, int takes, int stallMs, CrossfadeFigures& f)
{
    GeneratedMediaFolder media;
    GeneratedClip red, blue;
    red.rgb = 0xff0000;
    blue.rgb = 0x0000ff;
    red.durationMs = blue.durationMs = 20000;
    const QString files[2] = {media.make("red.mp4", red), media.make("blue.mp4", blue)};
    CentreLog log;
    PlayoutRig rig({[&log](const ProgramFrameView& view) {
        const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
        log.add(steadyNowNs(), row[std::size_t(view.size.width() / 2) * 4]);
    }});
    if (files[0].isEmpty() || files[1].isEmpty() || !rig.ready())
        return false;
    const quint64 items[2] = {rig.add(clipDraft(files[0], PlaylistEndMode::Pause)),
                              rig.add(clipDraft(files[1], PlaylistEndMode::Pause))};
    if (!rig.takeOnAir(items[0]))
        return false;
    rig.setManualCrossfade(crossfade, 1.0);
    for (int take = 1; take <= takes; ++take) {
        const int to = take % 2;
        const int wanted = to == 0 ? 255 : 0;
        if (rig.select(items[to]) != ControllerOperations::Invoked || !rig.cueReady(items[to]))
            return false;
        QTest::qWait(300);
        const std::int64_t at = steadyNowNs();
        if (rig.request(ControllerOperations::TakeSelectedOnAir) != ControllerOperations::Invoked)
            return false;
        // The main thread busy after the TAKE, as the full controller's windows can keep it.
        if (stallMs > 0)
            QThread::msleep(stallMs);
        waitUntil([&] {
            const auto seen = log.since(at);
            return !seen.empty() && std::abs(seen.back().second - wanted) < 8 && steadyNowNs() - at > 1'300'000'000;
        }, 10000);
        const auto seen = log.since(at);
        double first = -1, reached = -1;
        int mixed = 0;
        for (const auto& [when, value] : seen) {
            const double ms = double(when - at) / 1e6;
            if (first < 0 && std::abs(value - (255 - wanted)) >= 8)
                first = ms;
            if (std::abs(value - wanted) >= 8 && std::abs(value - (255 - wanted)) >= 8)
                ++mixed;
            if (reached < 0 && std::abs(value - wanted) < 8)
                reached = ms;
        }
        f.firstChangeMs.push_back(first);
        f.reachedMs.push_back(reached);
        f.steps.push_back(mixed);
        if (g_verbose)
            std::printf("  %s TAKE %d: first change %.0f ms, %d mixed frames, incoming reached %.0f ms\n",
                        crossfade ? "crossfade" : "cut", take, first, mixed, reached);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    startXvfbForQt();
    QApplication app(argc, argv);
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
    }
    bool load = false;
    int rounds = 1;
    int crossfades = 0;
    int stallMs = 0;
    QByteArray only; // "kelmar" or "stock" runs that side alone
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--load")
            load = true;
        else if (arg == "--verbose")
            g_verbose = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--crossfades" && i + 1 < argc)
            crossfades = std::max(1, QByteArray(argv[++i]).toInt());
        else if (arg == "--stall-ms" && i + 1 < argc)
            stallMs = std::max(0, QByteArray(argv[++i]).toInt());
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
    }
    PulseAudioServer server;
    QString whyNot;
    if (!server.start(&whyNot)) {
        std::printf("skipped: %s\n", qPrintable(whyNot));
        return 0;
    }
    qputenv("PULSE_SERVER", server.address().toUtf8());
    if (!initPlayerTestProcess())
        return 1;

    GeneratedMediaFolder media;
    std::vector<QString> clips;
    Chain chain;
    for (int clip = 1; clip <= 5; ++clip) {
        GeneratedClip c;
        c.width = kWidth;
        c.height = kHeight;
        c.frameRate = kFps;
        c.durationMs = kClipMs;
        c.toneHz = 330.0 + 110.0 * clip;
        c.paintFrame = [clip](qint64 frame, QImage& image) { paintFrameCode(clip, frame, image); };
        clips.push_back(media.make(QStringLiteral("clip%1.mp4").arg(clip), c));
        if (clips.back().isEmpty())
            return 1;
        chain.clips.push_back(measureClip(clips.back()));
    }
    const ClipFacts& facts = chain.clips.front();
    std::printf("each clip: %.1f ms long, its sound %.1f ms with %.1f ms of silence at the start and %.1f ms at the "
                "end, its picture %lld ms\n",
                facts.durationMs, facts.soundMs, facts.leadMs, facts.trailMs, qlonglong(kClipMs));
    // A, B, then GOTO D played three times, then E: C is passed over.
    chain.plays = {{1, clips[0]}, {2, clips[1]}, {4, clips[3]}, {4, clips[3]}, {4, clips[3]}, {5, clips[4]}};
    std::printf("chain: %zu plays, %.0f ms in all%s\n", chain.plays.size(),
                chain.startMs(chain.plays.size() - 1) + chain.of(chain.plays.size() - 1).durationMs,
                load ? ", with one nice-10 CPU hog per core" : ", quiet");
    std::fflush(stdout);

    std::unique_ptr<CpuHogs> hogs;
    if (load)
        hogs = std::make_unique<CpuHogs>(QThread::idealThreadCount(), 10);
    if (crossfades > 0) {
        CrossfadeFigures fade, cut;
        if (!runTakes(true, crossfades, stallMs, fade) || !runTakes(false, crossfades, stallMs, cut)) {
            std::printf("the TAKEs did not run\n");
            return 1;
        }
        if (stallMs > 0)
            std::printf("the main thread kept busy %d ms after each TAKE\n", stallMs);
        std::printf("1 s crossfade TAKE: first change p50 %.0f ms (max %.0f), mixed frames p50 %.0f (min %.0f), "
                    "incoming reached p50 %.0f ms (min %.0f, max %.0f); cut: first change p50 %.0f ms (max %.0f); "
                    "first change ratio crossfade/cut %.2f\n",
                    percentile(fade.firstChangeMs, 0.5), percentile(fade.firstChangeMs, 1.0),
                    percentile(fade.steps, 0.5), percentile(fade.steps, 0.0), percentile(fade.reachedMs, 0.5),
                    percentile(fade.reachedMs, 0.0), percentile(fade.reachedMs, 1.0),
                    percentile(cut.firstChangeMs, 0.5), percentile(cut.firstChangeMs, 1.0),
                    percentile(fade.firstChangeMs, 0.5) / std::max(1.0, percentile(cut.firstChangeMs, 0.5)));
        return 0;
    }
    double ours = 0, stock = 0;
    for (int round = 0; round < rounds; ++round) {
        FrameLog log;
        QByteArray raw;
        if (only != "stock" && !runKelmar(clips, server, log, raw)) {
            std::printf("kelmar: the chain did not run to its end\n");
            return 1;
        }
        if (only != "stock") {
            Figures f;
            analyseSound(raw, chain, f);
            analysePicture(log.take(), chain, f);
            print("kelmar NEXT/GOTO/REPEAT chain", f);
            ours = std::max(ours, f.worstHandOverSilenceMs);
        }
        if (only == "kelmar")
            continue;

        FrameLog stockLog;
        QByteArray stockRaw;
        if (!runStock(chain.plays, server, stockLog, stockRaw)) {
            std::printf("stock: the chain did not run to its end\n");
            return 1;
        }
        Figures s;
        analyseSound(stockRaw, chain, s);
        analysePicture(stockLog.take(), chain, s);
        print("stock playbin3 about-to-finish chain", s);
        stock = std::max(stock, s.worstHandOverSilenceMs);
    }
    std::printf("worst hand-over silence ratio kelmar/stock: %.2f (%.0f ms against %.0f ms)\n",
                ours / std::max(stock, 1.0), ours, stock);
    return 0;
}
