// PROGRAM sound against stock playbin into pulsesink on the same clips, on one private PulseAudio
// server. The two sides take turns in rounds whose order alternates (PROGRAM first, then playbin
// first), so both see the same minutes of the machine. Each turn records the sink's monitor:
// - PROGRAM: a clip is taken ON AIR from OFF AIR and cut to the next every few seconds, then OFF AIR;
// - playbin: a new playbin plays the same clip into pulsesink and a GL window as long.
// Counted on both: dropouts (near silence of 10 ms or more between the turn's first and last sound),
// and how long after the picture the sound changes (picture and tone change together every 2 s in
// the clips, and they differ between the two clips, so a cut changes both too): each picture change
// is timed where it is drawn, each sound change on the monitor.
// The threads of the process are listed with their CPU and their time waiting for a CPU over the
// PROGRAM turns, busiest first.
//
// Usage: bench_onairsound [--rounds N] [--turn-s S] [--take-every-s T] [--min-gap-ms M]
//                         [--clip WxH@FPS] [--output WxH] [--load] [--hogs N] [--hog-nice K] [--trim-ms N]
//        bench_onairsound --soak-minutes M [--take-every-s T] [--heaps arenas] [--trim-ms N] [...]
// Defaults: 5 rounds of 12 s turns with a TAKE every 4 s (60 s of PROGRAM, 10 cuts and 5 TAKEs from
// OFF AIR), a 640x360@25 clip, a 1920x1080 program picture as the controller composites it. --load
// runs one nice-10 CPU hog per core throughout (--hogs and --hog-nice choose others). --trim-ms
// trims the heaps that often during the PROGRAM turns. --soak-minutes TAKEs every T s for that
// long and prints the resident size every 30 s; --heaps arenas sets up the heaps as the controller
// did before (four arenas, nothing else), to compare.

#include "playoutrig.h"
#include "runtime/heaptrim.h"
#include "support/cpuhogs.h"
#include "support/heaptrimmer.h"
#include "support/programreadback.h"
#include "support/sinkmonitor.h"

#include <QApplication>
#include <QDir>

#include <gst/video/videooverlay.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

struct Options {
    int rounds = 5;
    int turnS = 12;
    int takeEveryS = 4;
    int minGapMs = 10;
    int clipWidth = 640, clipHeight = 360, fps = 25;
    QSize output{1920, 1080};
    int hogs = 0;
    int hogNice = 10;
    int trimMs = 0;
    int soakMinutes = 0;
    bool arenasOnly = false;
    bool lateness = false;
};

// Four looks, two per clip: the red channel of the picture and the tone's frequency go together.
constexpr int kLooks = 4;
constexpr int kRed[kLooks] = {0x20, 0x70, 0xc0, 0xf8};
constexpr double kHz[kLooks] = {500.0, 800.0, 1100.0, 1400.0};
constexpr qint64 kToggleMs = 2000;

int lookAt(int clip, qint64 ms)
{
    return 2 * clip + int((ms / kToggleMs) % 2);
}

int lookOfRed(int red)
{
    int best = 0;
    for (int i = 1; i < kLooks; ++i)
        if (std::abs(red - kRed[i]) < std::abs(red - kRed[best]))
            best = i;
    return std::abs(red - kRed[best]) < 0x28 ? best : -1;
}

struct Change {
    qint64 atNs = 0;
    int look = -1;
};

// Changes of look, as a side's picture shows them (written on a GL thread).
struct PictureLog {
    std::mutex mutex;
    std::atomic<bool> watching{false};
    int last = -1;
    std::vector<Change> changes;

    void see(int look, qint64 atNs)
    {
        std::lock_guard lock(mutex);
        if (look == last)
            return;
        last = look;
        if (look >= 0)
            changes.push_back({atNs, look});
    }
    std::vector<Change> take()
    {
        std::lock_guard lock(mutex);
        last = -1;
        return std::exchange(changes, {});
    }
};

PictureLog g_programPicture;
PictureLog g_playbinPicture;

// The centre pixel of each program frame (the compositor's GL thread).
void watchProgram(const ProgramFrameView& view)
{
    if (!g_programPicture.watching.load())
        return;
    const GstGLFuncs* gl = view.context->gl_vtable;
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, view.programTexture, 0);
    unsigned char pixel[4] = {0, 0, 0, 0};
    gl->ReadPixels(view.size.width() / 2, view.size.height() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->DeleteFramebuffers(1, &fbo);
    g_programPicture.see(lookOfRed(pixel[0]), steadyNowNs());
}

struct PlaybinDraw {
    int clip = 0;
};

// glimagesink asks before it draws each frame; the frame's time says its look.
gboolean watchPlaybin(GstElement*, GstGLContext*, GstSample* sample, gpointer data)
{
    const auto* draw = static_cast<const PlaybinDraw*>(data);
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer))
        g_playbinPicture.see(lookAt(draw->clip, qint64(GST_BUFFER_PTS(buffer) / GST_MSECOND)), steadyNowNs());
    return FALSE; // the sink draws it
}

// Goertzel power of one frequency over interleaved stereo (left channel).
double power(const float* samples, qsizetype first, qsizetype count, double hz)
{
    const double w = 2.0 * std::acos(-1.0) * hz / 48000.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double s0 = samples[2 * (first + i)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Changes of look in a recording, in 10 ms windows stepped by 2.5 ms; a look counts once it holds
// for 10 ms.
std::vector<Change> soundChanges(const QByteArray& raw, qint64 firstFrameNs)
{
    constexpr qsizetype kWindow = 480, kStep = 120;
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype frames = raw.size() / 8;
    std::vector<Change> changes;
    int current = -1, candidate = -1, held = 0;
    qsizetype candidateAt = 0;
    for (qsizetype at = 0; at + kWindow <= frames; at += kStep) {
        int best = -1;
        double bestPower = 0, total = 0;
        for (int i = 0; i < kLooks; ++i) {
            const double p = power(samples, at, kWindow, kHz[i]);
            total += p;
            if (p > bestPower) {
                bestPower = p;
                best = i;
            }
        }
        // A tone of amplitude 0.5 gives about (0.25 x 480)^2; much less is silence.
        if (bestPower < 100.0 || bestPower < 0.6 * total)
            best = -1;
        if (best != candidate) {
            candidate = best;
            candidateAt = at;
            held = 0;
        }
        if (++held == 4 && candidate != current) {
            current = candidate;
            if (current >= 0)
                changes.push_back({firstFrameNs + (candidateAt + kWindow / 2) * 1000000000 / 48000, current});
        }
    }
    return changes;
}

struct Offset {
    double ms = 0;
    bool cut = false; // from one clip to the other
};

// For each picture change, the sound change to the same look nearest to it (within 0.6 s).
std::vector<Offset> soundAfterPicture(const std::vector<Change>& picture, const std::vector<Change>& sound)
{
    std::vector<Offset> offsets;
    for (std::size_t i = 1; i < picture.size(); ++i) {
        const Change& p = picture[i];
        std::optional<qint64> nearest;
        for (const Change& s : sound)
            if (s.look == p.look && std::llabs(s.atNs - p.atNs) < 600000000
                && (!nearest || std::llabs(s.atNs - p.atNs) < std::llabs(*nearest)))
                nearest = s.atNs - p.atNs;
        if (nearest)
            offsets.push_back({double(*nearest) / 1e6, picture[i - 1].look / 2 != p.look / 2});
    }
    return offsets;
}

// The process's threads: CPU and time waiting for a CPU, by thread id, with their names.
struct ThreadTimes {
    std::map<long, std::pair<QString, std::pair<qint64, qint64>>> byThread; // name, (run ns, wait ns)

    static ThreadTimes now()
    {
        ThreadTimes t;
        const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& tid : tids) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            QFile sched(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
            if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> fields = sched.readAll().simplified().split(' ');
            if (fields.size() < 2)
                continue;
            t.byThread[tid.toLong()] = {QString::fromUtf8(comm.readAll().trimmed()),
                                        {fields[0].toLongLong(), fields[1].toLongLong()}};
        }
        return t;
    }
};

// Run and wait time per thread name, summed over the PROGRAM turns.
struct ThreadTotals {
    std::map<QString, std::pair<qint64, qint64>> byName;

    void add(const ThreadTimes& before, const ThreadTimes& after)
    {
        for (const auto& [tid, entry] : after.byThread) {
            const auto found = before.byThread.find(tid);
            const qint64 run0 = found != before.byThread.end() ? found->second.second.first : 0;
            const qint64 wait0 = found != before.byThread.end() ? found->second.second.second : 0;
            // Numbered workers of one pool ("llvmpipe-3") count as one row.
            QString name = entry.first;
            const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
            bool numbered = false;
            if (dash > 0)
                name.mid(dash + 1).toInt(&numbered);
            if (numbered)
                name = name.left(dash) + QStringLiteral("-*");
            auto& sum = byName[name];
            sum.first += entry.second.first - run0;
            sum.second += entry.second.second - wait0;
        }
    }
    void print(double seconds) const
    {
        std::vector<std::pair<QString, std::pair<qint64, qint64>>> rows(byName.begin(), byName.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
        std::printf("threads over the PROGRAM turns (ms per s: on a CPU / waiting for one), busiest first:\n");
        int shown = 0;
        for (const auto& [name, times] : rows) {
            if (++shown > 16)
                break;
            std::printf("  %-18s %8.1f / %8.1f\n", qPrintable(name), double(times.first) / 1e6 / seconds,
                        double(times.second) / 1e6 / seconds);
        }
    }
};

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What the C library's heaps hold: in use, free inside them, and mapped on its own.
QString heapFigures()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return QStringLiteral("  heaps: in use %1 kB, free %2 kB, mapped %3 kB")
        .arg(qulonglong(info.uordblks / 1024))
        .arg(qulonglong(info.fordblks / 1024))
        .arg(qulonglong(info.hblkhd / 1024));
#else
    return QString();
#endif
}

// How late each buffer passes a pad of the PROGRAM pipeline: the clock against the time it is due
// there (its running time; the sink plays it one pipeline latency after that).
struct Lateness {
    const char* name = "";
    GstElement* pipeline = nullptr;
    GstPad* pad = nullptr;
    gulong probeId = 0;
    std::mutex mutex;
    std::vector<double> ms;

    // The PROGRAM pipeline outlives the bench's own objects: its probes go first.
    ~Lateness()
    {
        if (pad && probeId)
            gst_pad_remove_probe(pad, probeId);
        if (pad)
            gst_object_unref(pad);
    }

    static GstPadProbeReturn probe(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<Lateness*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        GstClock* clock = gst_element_get_clock(self->pipeline);
        if (event && clock && buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(running)) {
                const double late = (double(gst_clock_get_time(clock)) -
                                     double(gst_element_get_base_time(self->pipeline) + running)) / 1e6;
                std::lock_guard lock(self->mutex);
                self->ms.push_back(late);
            }
        }
        if (event)
            gst_event_unref(event);
        if (clock)
            gst_object_unref(clock);
        return GST_PAD_PROBE_OK;
    }
    bool attach(GstElement* program, const char* element, const char* padName)
    {
        name = element;
        pipeline = program;
        GstElement* found = gst_bin_get_by_name(GST_BIN(program), element);
        pad = found ? gst_element_get_static_pad(found, padName) : nullptr;
        if (pad)
            probeId = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Lateness::probe, this, nullptr);
        if (found)
            gst_object_unref(found);
        return pad != nullptr;
    }
    QString takeSummary()
    {
        std::vector<double> v;
        {
            std::lock_guard lock(mutex);
            v.swap(ms);
        }
        if (v.empty())
            return QStringLiteral("%1: -").arg(QLatin1String(name));
        return QStringLiteral("%1: min %5 median %2 p99 %3 max %4 ms")
            .arg(QLatin1String(name))
            .arg(percentile(v, 0.5), 0, 'f', 1)
            .arg(percentile(v, 0.99), 0, 'f', 1)
            .arg(percentile(v, 1.0), 0, 'f', 1)
            .arg(percentile(v, 0.0), 0, 'f', 1);
    }
};

struct Turn {
    QList<SoundGap> gaps;
    qint64 recordedMs = 0;
    std::vector<Offset> offsets;
    QList<qint64> cutsMs; // each cut, in ms from the first sound
};

QString gapList(const Turn& turn)
{
    QStringList listed;
    for (const SoundGap& gap : turn.gaps) {
        qint64 since = -1;
        for (const qint64 cut : turn.cutsMs)
            if (cut <= gap.atMs + gap.lengthMs)
                since = gap.atMs - cut;
        listed << (since < 0 ? QStringLiteral("%1@%2").arg(gap.lengthMs).arg(gap.atMs)
                             : QStringLiteral("%1@%2(cut+%3)").arg(gap.lengthMs).arg(gap.atMs).arg(since));
        if (listed.size() == 8)
            break;
    }
    return listed.join(' ');
}

Turn analyse(const QByteArray& raw, qint64 firstFrameNs, PictureLog& picture, int minGapMs)
{
    Turn turn;
    turn.gaps = soundGaps(raw, minGapMs);
    turn.recordedMs = raw.size() / 8 / 48;
    turn.offsets = soundAfterPicture(picture.take(), soundChanges(raw, firstFrameNs));
    return turn;
}

class Bench {
public:
    Bench(const Options& options, PulseAudioServer& server, const QString clips[2])
        : m_options(options)
        , m_server(server)
        , m_rig({watchProgram}, nullptr, options.output)
    {
        m_clips[0] = clips[0];
        m_clips[1] = clips[1];
        m_playbinWindow.setAttribute(Qt::WA_NativeWindow);
        m_playbinWindow.setWindowFlag(Qt::FramelessWindowHint);
        m_playbinWindow.setGeometry(QRect(QPoint(0, 200), m_rig.programWindow.size()));
        m_playbinWindow.show();
        if (options.trimMs > 0) {
            m_trimmer.emplace(std::chrono::milliseconds(options.trimMs));
            m_trimmer->setEnabled(false); // during the PROGRAM turns only
        }
    }

    bool ready()
    {
        if (!m_rig.ready() || !QTest::qWaitForWindowExposed(&m_playbinWindow))
            return false;
        if (m_options.lateness) {
            GstElement* program = m_rig.player().programAudioOutput().pipeline();
            m_lateness[0].attach(program, "deck-a-audio-source", "src");
            m_lateness[1].attach(program, "deck-b-audio-source", "src");
            m_lateness[2].attach(program, "program-audio-mixer", "src");
            m_lateness[3].attach(program, "program-audio-output", "sink");
        }
        return true;
    }
    QString latenessSummary()
    {
        QStringList parts;
        for (Lateness& l : m_lateness)
            parts << l.takeSummary();
        return parts.join(QStringLiteral("; "));
    }

    // One item per TAKE, the two clips in turn; End Mode PAUSE, though no clip ends in its turn.
    void addItems(int count)
    {
        for (int i = 0; i < count; ++i)
            m_items.append(m_rig.add(clipDraft(m_clips[i % 2], PlaylistEndMode::Pause)));
    }

    std::optional<Turn> programTurn()
    {
        SinkMonitorRecorder recorder(m_server);
        if (!recorder.start())
            return std::nullopt;
        const ThreadTimes before = ThreadTimes::now();
        if (m_trimmer)
            m_trimmer->setEnabled(true);
        g_programPicture.take();
        g_programPicture.watching.store(true);
        QElapsedTimer clock;
        clock.start();
        for (Lateness& l : m_lateness)
            l.takeSummary(); // from this turn's start
        QList<qint64> cutsAtNs;
        const int takes = std::max(1, m_options.turnS / m_options.takeEveryS);
        for (int k = 0; k < takes; ++k) {
            const quint64 item = m_items.value(m_next++ % m_items.size());
            if (m_rig.select(item) != ControllerOperations::Invoked || !m_rig.cueReady(item, 30000))
                return std::nullopt;
            waitUntil([&] { return clock.elapsed() >= qint64(k) * m_options.takeEveryS * 1000; },
                      m_options.takeEveryS * 1000 + 1000);
            const qint64 at = steadyNowNs();
            if (m_rig.request(ControllerOperations::TakeSelectedOnAir) != ControllerOperations::Invoked)
                return std::nullopt;
            if (k > 0)
                cutsAtNs.append(at);
        }
        waitUntil([&] { return clock.elapsed() >= qint64(m_options.turnS) * 1000; }, m_options.turnS * 1000 + 1000);
        g_programPicture.watching.store(false);
        m_rig.request(ControllerOperations::OffAir);
        waitUntil([] { return false; }, 400); // the sink plays what it holds
        if (m_trimmer)
            m_trimmer->setEnabled(false);
        m_threads.add(before, ThreadTimes::now());
        m_programSeconds += double(clock.elapsed()) / 1000.0;
        const QByteArray raw = recorder.stop();
        Turn turn = analyse(raw, recorder.firstFrameSteadyNs(), g_programPicture, m_options.minGapMs);
        const qint64 firstSoundNs = recorder.firstFrameSteadyNs() + std::max<qint64>(firstSoundMs(raw), 0) * 1000000;
        for (const qint64 at : cutsAtNs)
            turn.cutsMs.append((at - firstSoundNs) / 1000000);
        return turn;
    }

    std::optional<Turn> playbinTurn()
    {
        const int clip = m_next % 2;
        SinkMonitorRecorder recorder(m_server);
        if (!recorder.start())
            return std::nullopt;
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* videoSink = gst_element_factory_make("glimagesink", nullptr);
        GstElement* audioSink = gst_element_factory_make("pulsesink", nullptr);
        if (!playbin || !videoSink || !audioSink)
            return std::nullopt;
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(videoSink), guintptr(m_playbinWindow.winId()));
        PlaybinDraw draw{clip};
        g_signal_connect(videoSink, "client-draw", G_CALLBACK(watchPlaybin), &draw);
        g_object_set(playbin, "video-sink", videoSink, "audio-sink", audioSink, nullptr);
        gchar* uri = gst_filename_to_uri(m_clips[clip].toUtf8().constData(), nullptr);
        g_object_set(playbin, "uri", uri, nullptr);
        g_free(uri);
        g_playbinPicture.take();
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= qint64(m_options.turnS) * 1000; }, m_options.turnS * 1000 + 1000);
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
        ++m_next;
        const QByteArray raw = recorder.stop();
        return analyse(raw, recorder.firstFrameSteadyNs(), g_playbinPicture, m_options.minGapMs);
    }

    // TAKEs every few seconds for the soak's minutes, the resident size printed every 30 s.
    bool soak()
    {
        addItems(2);
        if (m_trimmer)
            m_trimmer->setEnabled(true);
        QElapsedTimer clock;
        clock.start();
        const qint64 endMs = qint64(m_options.soakMinutes) * 60000;
        qint64 nextTakeMs = 0, nextReportMs = 30000;
        int takes = 0;
        std::vector<std::pair<qint64, qint64>> samples; // ms, kB
        while (clock.elapsed() < endMs) {
            const quint64 item = m_items.value(m_next++ % m_items.size());
            if (m_rig.select(item) != ControllerOperations::Invoked || !m_rig.cueReady(item, 30000))
                return false;
            waitUntil([&] { return clock.elapsed() >= nextTakeMs; }, m_options.takeEveryS * 1000 + 1000);
            // Sampled just before a TAKE, when both decks hold a clip, so that samples compare.
            while (clock.elapsed() >= nextReportMs) {
                samples.push_back({nextReportMs, residentKb()});
                std::printf("  %5.1f min  %4d TAKEs  RSS %7lld kB%s\n", double(nextReportMs) / 60000.0, takes,
                            qlonglong(samples.back().second), qPrintable(heapFigures()));
                std::fflush(stdout);
                nextReportMs += 30000;
            }
            if (m_rig.request(ControllerOperations::TakeSelectedOnAir) != ControllerOperations::Invoked)
                return false;
            ++takes;
            nextTakeMs += qint64(m_options.takeEveryS) * 1000;
        }
        m_rig.request(ControllerOperations::OffAir);
        auto at = [&](qint64 ms) {
            for (const auto& [when, kb] : samples)
                if (when >= ms)
                    return kb;
            return samples.empty() ? qint64(-1) : samples.back().second;
        };
        if (!samples.empty()) {
            const qint64 last = samples.back().second;
            std::printf("RSS growth: from minute 1 %+lld kB, from minute 5 %+lld kB (%d TAKEs, last %lld kB)\n",
                        qlonglong(last - at(60000)), qlonglong(last - at(300000)), takes, qlonglong(last));
        }
        if (m_trimmer)
            std::printf("heap trims: %llu, the longest %.1f ms\n", static_cast<unsigned long long>(m_trimmer->trims()),
                        double(m_trimmer->longestTrimUs()) / 1000.0);
        return true;
    }

    void clearThreadTimes()
    {
        m_threads = {};
        m_programSeconds = 0;
    }
    void printThreads() const { m_threads.print(std::max(m_programSeconds, 1.0)); }
    const std::optional<HeapTrimmer>& trimmer() const { return m_trimmer; }

private:
    const Options& m_options;
    PulseAudioServer& m_server;
    PlayoutRig m_rig;
    QString m_clips[2];
    QWidget m_playbinWindow;
    QList<quint64> m_items;
    int m_next = 0;
    ThreadTotals m_threads;
    double m_programSeconds = 0;
    std::optional<HeapTrimmer> m_trimmer;
    Lateness m_lateness[4];
};

struct Summary {
    int dropouts = 0;
    qint64 worstMs = 0;
    qint64 recordedMs = 0;
    std::vector<double> steady, cuts;

    void add(const Turn& turn)
    {
        dropouts += int(turn.gaps.size());
        for (const SoundGap& gap : turn.gaps)
            worstMs = std::max(worstMs, gap.lengthMs);
        recordedMs += turn.recordedMs;
        for (const Offset& o : turn.offsets)
            (o.cut ? cuts : steady).push_back(o.ms);
    }
};

QString spread(std::vector<double> values)
{
    if (values.empty())
        return QStringLiteral("none");
    std::sort(values.begin(), values.end());
    return QStringLiteral("median %1 ms (%2 .. %3, %4 changes)")
        .arg(percentile(values, 0.5), 0, 'f', 0)
        .arg(values.front(), 0, 'f', 0)
        .arg(values.back(), 0, 'f', 0)
        .arg(values.size());
}

void printTurn(int round, const char* side, const Turn& turn)
{
    std::vector<double> all;
    for (const Offset& o : turn.offsets)
        all.push_back(o.ms);
    std::printf("round %d %-8s recorded=%6lld ms dropouts=%lld [%s] sound after picture %s\n", round, side,
                qlonglong(turn.recordedMs), qlonglong(turn.gaps.size()), qPrintable(gapList(turn)),
                qPrintable(spread(all)));
    std::fflush(stdout);
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const QByteArray value = i + 1 < argc ? QByteArray(argv[i + 1]) : QByteArray();
        auto number = [&](int least) {
            ++i;
            return std::max(least, value.toInt());
        };
        if (arg == "--rounds")
            o->rounds = number(1);
        else if (arg == "--turn-s")
            o->turnS = number(2);
        else if (arg == "--take-every-s")
            o->takeEveryS = number(1);
        else if (arg == "--min-gap-ms")
            o->minGapMs = number(1);
        else if (arg == "--hogs")
            o->hogs = number(0);
        else if (arg == "--hog-nice")
            o->hogNice = number(-20);
        else if (arg == "--load")
            o->hogs = QThread::idealThreadCount();
        else if (arg == "--lateness")
            o->lateness = true;
        else if (arg == "--trim-ms")
            o->trimMs = number(1);
        else if (arg == "--soak-minutes")
            o->soakMinutes = number(1);
        else if (arg == "--heaps" && value == "arenas") {
            o->arenasOnly = true;
            ++i;
        } else if (arg == "--output" && value.contains('x')) {
            o->output = QSize(std::max(64, value.left(value.indexOf('x')).toInt()),
                              std::max(36, value.mid(value.indexOf('x') + 1).toInt()));
            ++i;
        } else if (arg == "--clip" && value.contains('x') && value.contains('@')) {
            o->clipWidth = std::max(16, value.left(value.indexOf('x')).toInt());
            o->clipHeight = std::max(16, value.mid(value.indexOf('x') + 1, value.indexOf('@') - value.indexOf('x') - 1).toInt());
            o->fps = std::max(1, value.mid(value.indexOf('@') + 1).toInt());
            ++i;
        } else {
            std::printf("unknown argument %s; see the head of bench_onairsound.cpp\n", argv[i]);
            return false;
        }
    }
    return true;
}

int soak(const Options& options, PulseAudioServer& server, const QString clips[2])
{
    Bench bench(options, server, clips);
    if (!bench.ready())
        return 1;
    std::printf("soak: a TAKE every %d s for %d minutes, the two clips in turn%s; resident size every 30 s\n",
                options.takeEveryS, options.soakMinutes,
                options.trimMs > 0 ? qPrintable(QStringLiteral(", heaps trimmed every %1 ms").arg(options.trimMs)) : "");
    std::fflush(stdout);
    return bench.soak() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, &options))
        return 2;
#ifdef __GLIBC__
    if (options.arenasOnly)
        mallopt(M_ARENA_MAX, 4);
    else
#endif
        configureProcessHeaps();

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
    for (const char* factory : {"pulsesink", "glimagesink", "playbin"}) {
        if (GstElementFactory* found = gst_element_factory_find(factory)) {
            gst_object_unref(found);
        } else {
            std::printf("skipped: no %s\n", factory);
            return 0;
        }
    }

    GeneratedMediaFolder media;
    QString clips[2];
    for (int c = 0; c < 2; ++c) {
        GeneratedClip clip;
        clip.width = options.clipWidth;
        clip.height = options.clipHeight;
        clip.frameRate = options.fps;
        clip.durationMs = qint64(options.turnS + 3) * 1000;
        clip.rgbAt = [c](qint64 ms) { return quint32(kRed[lookAt(c, ms)]) << 16 | 0x4040; };
        clip.sampleAt = [c](qint64 frame) {
            const double hz = kHz[lookAt(c, frame * 1000 / 48000)];
            return float(0.5 * std::sin(2.0 * std::acos(-1.0) * hz * double(frame) / 48000.0));
        };
        QString error;
        clips[c] = media.make(QStringLiteral("clip%1.mp4").arg(c), clip, &error);
        if (clips[c].isEmpty()) {
            std::printf("could not generate the clips: %s\n", qPrintable(error));
            return 1;
        }
    }

    const CpuHogs hogs(options.hogs, options.hogNice);
    if (options.soakMinutes > 0)
        return soak(options, server, clips);

    std::printf("%d rounds: PROGRAM %d s with a TAKE every %d s, then playbin %d s, the order alternating; "
                "%zu CPU hogs at nice %d; program picture %dx%d, clip %dx%d@%d\n",
                options.rounds, options.turnS, options.takeEveryS, options.turnS, hogs.size(), options.hogNice,
                options.output.width(), options.output.height(), options.clipWidth, options.clipHeight, options.fps);
    std::fflush(stdout);
    Bench bench(options, server, clips);
    if (!bench.ready())
        return 1;
    bench.addItems((options.rounds + 1) * std::max(1, options.turnS / options.takeEveryS));
    // One round first, uncounted: the process's first TAKEs and playbin build everything for the
    // first time.
    for (const bool programNow : {true, false}) {
        if (!(programNow ? bench.programTurn() : bench.playbinTurn())) {
            std::printf("the warm-up could not run\n");
            return 1;
        }
    }
    std::printf("warm-up round done (not counted)\n");
    bench.clearThreadTimes();
    Summary program, playbin;
    for (int round = 0; round < options.rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool programNow = (k == 0) == (round % 2 == 0);
            const std::optional<Turn> turn = programNow ? bench.programTurn() : bench.playbinTurn();
            if (!turn) {
                std::printf("round %d: the %s turn could not run\n", round, programNow ? "PROGRAM" : "playbin");
                return 1;
            }
            printTurn(round, programNow ? "PROGRAM" : "playbin", *turn);
            if (programNow && options.lateness)
                std::printf("  late at: %s\n", qPrintable(bench.latenessSummary()));
            (programNow ? program : playbin).add(*turn);
        }
    }
    std::printf("PROGRAM: %lld ms recorded, dropouts>=%dms=%d worst=%lld ms; sound after picture: steady %s, at cuts %s\n",
                qlonglong(program.recordedMs), options.minGapMs, program.dropouts, qlonglong(program.worstMs),
                qPrintable(spread(program.steady)), qPrintable(spread(program.cuts)));
    std::printf("playbin: %lld ms recorded, dropouts>=%dms=%d worst=%lld ms; sound after picture: steady %s\n",
                qlonglong(playbin.recordedMs), options.minGapMs, playbin.dropouts, qlonglong(playbin.worstMs),
                qPrintable(spread(playbin.steady)));
    if (bench.trimmer())
        std::printf("heap trims during the PROGRAM turns: %llu, the longest %.1f ms\n",
                    static_cast<unsigned long long>(bench.trimmer()->trims()),
                    double(bench.trimmer()->longestTrimUs()) / 1000.0);
    bench.printThreads();
    return 0;
}
