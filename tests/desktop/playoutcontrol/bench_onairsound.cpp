// PROGRAM sound across TAKEs on a private PulseAudio server against a stock live tone on the same
// server in the same minute: the sink's monitor is recorded for both, and the dropouts of 10 ms or
// more are counted. Run by hand (build/tests/bin/bench_onairsound [takes [shortest gap ms, 10 [trim ms]]]), best
// beside a load; with trim ms, the heaps are trimmed that often meanwhile, as the controller does every 30 s.
// Prints both counts, the worst dropout of each and the ratio of the counts.

#include "playoutrig.h"
#include "runtime/heaptrim.h"
#include "support/sinkmonitor.h"

#include <QApplication>

#include <cstdio>
#include <optional>

using namespace kelmar;
using namespace kelmar::test;

namespace {

int g_shortestGapMs = 10;

// takesMs: when each TAKE returned, in ms from the first sound; a dropout is listed with the time
// since the TAKE before it, so holes at the switch stand apart from ones in steady play.
void print(const char* what, const QList<SoundGap>& gaps, qint64 recordedMs, const QList<qint64>& takesMs = {})
{
    qint64 worst = 0;
    int nearTake = 0;
    QStringList listed;
    for (const SoundGap& gap : gaps) {
        worst = std::max(worst, gap.lengthMs);
        qint64 since = -1;
        for (const qint64 take : takesMs)
            if (take <= gap.atMs + gap.lengthMs)
                since = gap.atMs - take;
        if (since >= -100 && since < 300)
            ++nearTake;
        if (listed.size() < 12)
            listed << (since == -1 && takesMs.isEmpty() ? QStringLiteral("%1@%2").arg(gap.lengthMs).arg(gap.atMs)
                                                        : QStringLiteral("%1@%2(take%3%4)")
                                                              .arg(gap.lengthMs)
                                                              .arg(gap.atMs)
                                                              .arg(since >= 0 ? "+" : "")
                                                              .arg(since));
    }
    std::printf("%s: recorded=%lld ms dropouts>=%dms=%lld worst=%lld ms", what, qlonglong(recordedMs), g_shortestGapMs,
                qlonglong(gaps.size()), qlonglong(worst));
    if (!takesMs.isEmpty())
        std::printf(" within-300ms-of-a-TAKE=%d", nearTake);
    std::printf(" [%s]\n", qPrintable(listed.join(' ')));
}

qint64 recordedMs(const QByteArray& raw) { return raw.size() / (2 * 4) / 48; }

} // namespace

int main(int argc, char** argv)
{
    startXvfbForQt();
    QApplication app(argc, argv);
    if (!xvfbServer() || !xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(xvfbSkipReason()));
        return 0;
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
    const int takes = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 10;
    if (argc > 2)
        g_shortestGapMs = std::max(1, QByteArray(argv[2]).toInt());
    std::optional<HeapTrimmer> trimmer;
    if (argc > 3)
        trimmer.emplace(std::chrono::milliseconds(std::max(1, QByteArray(argv[3]).toInt())));
    GeneratedMediaFolder media;
    GeneratedClip clip;
    clip.durationMs = 8000;
    const QString tone = media.make("tone.mp4", clip);
    if (tone.isEmpty())
        return 1;

    qint64 spentMs = 0;
    QList<SoundGap> ours;
    {
        PlayoutRig rig({}, nullptr);
        if (!rig.ready())
            return 1;
        QList<quint64> items;
        for (int i = 0; i < takes; ++i)
            items.append(rig.add(clipDraft(tone, PlaylistEndMode::Pause)));
        SinkMonitorRecorder recorder(server);
        if (!recorder.start())
            return 1;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> takesMs;
        for (const quint64 item : items) {
            if (!rig.takeOnAir(item))
                return 1;
            takesMs.append(recorder.recordedMs());
            const qint64 at = clock.elapsed();
            waitUntil([&] { return clock.elapsed() - at >= 700; }, 2000);
        }
        waitUntil([&] { return rig.player().onAirPositionMs() > 1000; }, 5000);
        spentMs = clock.elapsed();
        const QByteArray raw = recorder.stop();
        ours = soundGaps(raw, g_shortestGapMs);
        const qint64 first = std::max<qint64>(firstSoundMs(raw), 0);
        for (qint64& take : takesMs)
            take -= first;
        print("kelmar PROGRAM across TAKEs", ours, recordedMs(raw), takesMs);
        if (trimmer)
            std::printf("heap trims meanwhile: %llu, the longest %.1f ms\n",
                        static_cast<unsigned long long>(trimmer->trims()), double(trimmer->longestTrimUs()) / 1000.0);
    }

    QList<SoundGap> stock;
    {
        GstElement* pipeline = gst_parse_launch("audiotestsrc is-live=true wave=sine volume=0.5 ! "
                                                "audio/x-raw,rate=48000,channels=2 ! pulsesink",
                                                nullptr);
        if (!pipeline)
            return 1;
        SinkMonitorRecorder recorder(server);
        if (!recorder.start())
            return 1;
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= spentMs; }, int(spentMs) + 1000);
        const QByteArray raw = recorder.stop();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        stock = soundGaps(raw, g_shortestGapMs);
        print("stock live tone into pulsesink", stock, recordedMs(raw));
    }
    std::printf("dropouts ratio kelmar/stock: %.2f\n", double(ours.size()) / double(std::max<qsizetype>(stock.size(), 1)));
    return 0;
}
