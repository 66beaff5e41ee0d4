// CPU per second of audio and added latency of the PROGRAM PCM bridge, against the stock
// interaudiosink/interaudiosrc pair and an appsink -> appsrc hand-off, measured in one run.
//
// The figure is the CPU time of the two streaming threads that carry the audio (the sender's and
// the receiver's), each counted from the first buffer it handles to the end of the run: every
// transport does all its work on those two threads. The three transports run at the same time in
// each round, their blocks due a third of a block apart in an order that rotates, so that each
// round's ratios compare runs that saw the same machine; a shared machine's load changes the CPU
// cost of a wake-up far more than the transports differ. The bridge's elements raise their two
// threads (real time where the system grants it); the stock transports' threads are raised the
// same way from their first buffer, since a real-time thread is woken on a CPU of its own and that
// costs more than the work a block takes. Each row also says how often the two threads moved CPU.
// Usage: bench_audiobridge [--seconds S] [--rounds N] [--cpus SENDER[,RECEIVER]]
//                          [--only bridge|interaudio|appsrc]
// --cpus pins the streaming threads from their first buffer on (one CPU: no cross-CPU wake-ups).
// --only runs one transport alone, for a profiler or for instruction counts per thread under
// valgrind --tool=callgrind --separate-threads=yes.

#include "audio/audiobridge.h"
#include "audio/audiothreadpriority.h"
#include "support/audiotestkit.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr std::size_t kFramesPerBuffer = 480;
int gSenderCpu = -1, gReceiverCpu = -1;

double clockSeconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// How often the scheduler moved a thread to another CPU so far; -1 where the kernel does not say.
long migrationsOf(pid_t tid)
{
    QFile sched(QStringLiteral("/proc/self/task/%1/sched").arg(tid));
    if (!sched.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : sched.readAll().split('\n')) {
        if (line.startsWith("se.nr_migrations"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

// One streaming thread, seen at its first buffer: its CPU time, context switches and moves to
// another CPU from then on.
struct ThreadMark {
    int cpu = -1; // pinned there from its first buffer on, when not negative
    bool raise = false; // given the priority the bridge's elements ask for their own threads
    std::atomic<long> raised{0};
    std::atomic<bool> seen{false};
    pthread_t thread{};
    pid_t tid = 0;
    double cpuAtFirst = 0;
    long switchesAtFirst = 0;
    long migrationsAtFirst = 0;

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        auto* self = static_cast<ThreadMark*>(data);
        if (self->seen.load(std::memory_order_acquire))
            return GST_PAD_PROBE_REMOVE;
        if (self->cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(self->cpu, &set);
            pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        }
        if (self->raise)
            raiseRenderingThread(self->raised, "benchmark baseline");
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        self->switchesAtFirst = usage.ru_nvcsw + usage.ru_nivcsw;
        self->thread = pthread_self();
        self->tid = gettid();
        self->migrationsAtFirst = migrationsOf(self->tid);
        self->cpuAtFirst = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        self->seen.store(true, std::memory_order_release);
        return GST_PAD_PROBE_REMOVE;
    }

    void attach(GstElement* element, const char* padName)
    {
        GstPad* pad = gst_element_get_static_pad(element, padName);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &ThreadMark::probe, this, nullptr);
        gst_object_unref(pad);
    }

    // Read from another thread while this one still lives (its pipeline has not stopped).
    double cpuSince() const
    {
        clockid_t id;
        if (!seen.load(std::memory_order_acquire) || pthread_getcpuclockid(thread, &id) != 0)
            return 0;
        return clockSeconds(id) - cpuAtFirst;
    }
    long switchesSince() const
    {
        if (!seen.load(std::memory_order_acquire))
            return 0;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        long total = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
        return total - switchesAtFirst;
    }
    long migrationsSince() const
    {
        return seen.load(std::memory_order_acquire) ? migrationsOf(tid) - migrationsAtFirst : 0;
    }
};

struct LatencyProbe {
    std::mutex mutex;
    std::vector<double> latenciesMs;
    GstClockTime senderBase = 0;
    GstClock* clock = nullptr;

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<LatencyProbe*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_FLUSHING;
        const GstClockTime now = gst_clock_get_time(self->clock);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto* s = reinterpret_cast<const float*>(map.data);
            const std::size_t frames = map.size / 8;
            for (std::size_t i = 0; i < frames; ++i) {
                if (s[2 * i] == 0.0f)
                    continue; // silence made up by the receiver
                const double frame = std::round(double(s[2 * i]) * 1e6);
                const double due = double(self->senderBase) + frame * 1e9 / 48000.0;
                std::lock_guard lock(self->mutex);
                self->latenciesMs.push_back((double(now) - due) / 1e6);
                break;
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

struct Result {
    const char* name = "";
    double streamingCpuMsPerAudioSecond = 0;
    double senderCpuMsPerAudioSecond = 0;
    double switchesPerBlock = 0;
    double migrationsPerBlock = 0;
    double meanLatencyMs = 0;
    double jitterMs = 0;
    std::size_t samples = 0;
};

GstFlowReturn handOff(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_FLUSHING;
    GstBuffer* buffer = gst_buffer_ref(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return gst_app_src_push_buffer(GST_APP_SRC(data), buffer);
}

struct Transport {
    const char* key;
    const char* name;
    const char* senderTail;
    const char* receiverHead;
    bool appHandOff;
    bool raisesItsThreads;
};

// Both stock receivers run in their leanest form: no signals emitted per buffer.
const Transport kTransports[] = {
    {"bridge", "kelmaraudiosink/kelmaraudiosrc", "kelmaraudiosink channel=bench-bridge",
     "kelmaraudiosrc channel=bench-bridge", false, true},
    {"interaudio", "interaudiosink/interaudiosrc", "interaudiosink channel=bench-inter",
     "interaudiosrc channel=bench-inter ! " KELMAR_PCM_CAPS, false, false},
    {"appsrc", "appsink->appsrc", "appsink name=tap sync=true emit-signals=false",
     "appsrc name=in is-live=true format=time emit-signals=false caps=" KELMAR_PCM_CAPS, true, false},
};
constexpr std::size_t kTransportCount = std::size(kTransports);

QByteArray senderDescription(const Transport& t)
{
    return QByteArray("appsrc name=src format=time max-bytes=0 caps=" KELMAR_PCM_CAPS " ! ") + t.senderTail;
}

QByteArray receiverDescription(const Transport& t)
{
    return QByteArray(t.receiverHead) + " ! appsink name=out sync=false async=false emit-signals=false";
}

// One transport's sender and receiver with all the audio queued before they start.
class Run {
public:
    Run(const Transport& transport, double seconds)
        : m_transport(transport)
        , m_seconds(seconds)
        , m_receiver(receiverDescription(transport).constData())
        , m_sender(senderDescription(transport).constData())
    {
        if (!m_receiver || !m_sender) {
            std::fprintf(stderr, "%s: pipelines could not be built\n", transport.name);
            return;
        }
        m_probe.clock = gst_system_clock_obtain();
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &LatencyProbe::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(m_receiver.element("out")), &callbacks, &m_probe, nullptr);
        if (transport.appHandOff) {
            GstAppSinkCallbacks forward{};
            forward.new_sample = handOff;
            gst_app_sink_set_callbacks(GST_APP_SINK(m_sender.element("tap")), &forward, m_receiver.element("in"),
                                       nullptr);
        }
        m_senderThread.cpu = gSenderCpu;
        m_receiverThread.cpu = gReceiverCpu;
        m_senderThread.raise = m_receiverThread.raise = !transport.raisesItsThreads;
        m_senderThread.attach(m_sender.element("src"), "src");
        m_receiverThread.attach(m_receiver.element("out"), "sink");

        m_totalFrames = std::size_t(seconds * 48000) / kFramesPerBuffer * kFramesPerBuffer;
        for (std::size_t first = 0; first < m_totalFrames; first += kFramesPerBuffer) {
            std::vector<float> data(kFramesPerBuffer * 2);
            for (std::size_t i = 0; i < kFramesPerBuffer; ++i)
                data[2 * i] = data[2 * i + 1] = float(double(first + i + 1) * 1e-6); // frame + 1: never zero
            gst_app_src_push_buffer(GST_APP_SRC(m_sender.element("src")),
                                    pcmBuffer(data, gst_util_uint64_scale(first, GST_SECOND, 48000)));
        }
        gst_app_src_end_of_stream(GST_APP_SRC(m_sender.element("src")));
        m_ok = true;
    }
    ~Run()
    {
        m_sender.stop();
        m_receiver.stop();
        // The threads go back to GStreamer's pool, as the bridge's own do when its elements stop.
        restoreRenderingThread(m_senderThread.raised);
        restoreRenderingThread(m_receiverThread.raised);
        if (m_probe.clock)
            gst_object_unref(m_probe.clock);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void start(GstClockTime base)
    {
        if (!m_ok)
            return;
        m_probe.senderBase = base - gst_util_uint64_scale(1, GST_SECOND, 48000); // the +1 above
        m_sender.setBaseTime(base);
        m_receiver.setBaseTime(base - 50 * GST_MSECOND);
        gst_element_set_state(m_receiver.get(), GST_STATE_PLAYING);
        gst_element_set_state(m_sender.get(), GST_STATE_PLAYING);
    }

    void waitForEnd()
    {
        if (!m_ok)
            return;
        GstBus* bus = gst_element_get_bus(m_sender.get());
        GstMessage* done = gst_bus_timed_pop_filtered(bus, GstClockTime((m_seconds + 5) * GST_SECOND),
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (done)
            gst_message_unref(done);
        gst_object_unref(bus);
    }

    // Read while both pipelines still run, so that their threads still live.
    Result measure()
    {
        Result result;
        result.name = m_transport.name;
        if (!m_ok)
            return result;
        const double senderCpu = m_senderThread.cpuSince();
        const double cpu = senderCpu + m_receiverThread.cpuSince();
        const long switches = m_senderThread.switchesSince() + m_receiverThread.switchesSince();
        result.streamingCpuMsPerAudioSecond = cpu * 1000.0 / m_seconds;
        result.senderCpuMsPerAudioSecond = senderCpu * 1000.0 / m_seconds;
        result.switchesPerBlock = double(switches) / double(m_totalFrames / kFramesPerBuffer);
        const long migrations = m_senderThread.migrationsSince() + m_receiverThread.migrationsSince();
        result.migrationsPerBlock = double(migrations) / double(m_totalFrames / kFramesPerBuffer);
        std::lock_guard lock(m_probe.mutex);
        result.samples = m_probe.latenciesMs.size();
        if (!m_probe.latenciesMs.empty()) {
            double sum = 0, sq = 0;
            for (double v : m_probe.latenciesMs)
                sum += v;
            result.meanLatencyMs = sum / double(m_probe.latenciesMs.size());
            for (double v : m_probe.latenciesMs)
                sq += (v - result.meanLatencyMs) * (v - result.meanLatencyMs);
            result.jitterMs = std::sqrt(sq / double(m_probe.latenciesMs.size()));
        }
        return result;
    }

private:
    const Transport& m_transport;
    double m_seconds;
    Pipeline m_receiver;
    Pipeline m_sender;
    LatencyProbe m_probe;
    ThreadMark m_senderThread, m_receiverThread;
    std::size_t m_totalFrames = 0;
    bool m_ok = false;
};

// Runs the chosen transports side by side; the k-th one's blocks fall due k slots of a third of a
// block after the first one's.
std::vector<Result> runTogether(const std::vector<const Transport*>& chosen, const std::vector<std::size_t>& slot,
                                double seconds)
{
    std::vector<std::unique_ptr<Run>> runs;
    for (const Transport* t : chosen)
        runs.push_back(std::make_unique<Run>(*t, seconds));
    const GstClockTime block = gst_util_uint64_scale(kFramesPerBuffer, GST_SECOND, 48000);
    const GstClockTime base = systemClockNow() + 150 * GST_MSECOND;
    for (std::size_t k = 0; k < runs.size(); ++k)
        runs[k]->start(base + slot[k] * block / kTransportCount);
    for (auto& run : runs)
        run->waitForEnd();
    g_usleep(200 * 1000); // let the last audio come out
    std::vector<Result> results;
    for (auto& run : runs)
        results.push_back(run->measure());
    return results;
}

// Median and range of one figure over the rounds.
struct Spread {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return 0.0;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double low() const { return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
};

void printSpread(const char* label, const Spread& s)
{
    std::printf("  %-46s median %7.3f  range %7.3f .. %7.3f\n", label, s.median(), s.low(), s.high());
}

void printHeader()
{
    std::printf("%-6s %-32s %9s %9s %9s %9s %10s %9s %7s\n", "round", "transport", "CPU", "of which", "switches",
                "moves", "latency", "jitter", "blocks");
    std::printf("%-6s %-32s %9s %9s %9s %9s %10s %9s %7s\n", "", "", "ms/aud s", "sender", "per blk", "per blk", "ms",
                "ms", "");
}

void printRow(int round, const Result& r)
{
    std::printf("%-6d %-32s %9.3f %9.3f %9.2f %9.2f %10.3f %9.3f %7zu\n", round, r.name, r.streamingCpuMsPerAudioSecond,
                r.senderCpuMsPerAudioSecond, r.switchesPerBlock, r.migrationsPerBlock, r.meanLatencyMs, r.jitterMs, r.samples);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    if (!registerProgramAudioBridgeElements()) {
        std::fprintf(stderr, "the bridge elements could not be registered\n");
        return 1;
    }
    double seconds = 10.0;
    int rounds = 15;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--cpus")) {
            const QList<QByteArray> cpus = QByteArray(argv[i + 1]).split(',');
            gSenderCpu = cpus.value(0).toInt();
            gReceiverCpu = cpus.value(cpus.size() > 1 ? 1 : 0).toInt();
        }
    }

    if (only) {
        // One transport alone, for profilers and call counters.
        const auto* found = std::find_if(std::begin(kTransports), std::end(kTransports),
                                         [&](const Transport& t) { return !std::strcmp(t.key, only); });
        if (found == std::end(kTransports)) {
            std::fprintf(stderr, "--only takes bridge, interaudio or appsrc\n");
            return 2;
        }
        printHeader();
        for (int round = 0; round < rounds; ++round)
            printRow(round, runTogether({found}, {0}, seconds).front());
        return 0;
    }

    std::vector<const Transport*> all;
    for (const Transport& t : kTransports)
        all.push_back(&t);
    // One round first, uncounted: the first run of a process pays for loading the plugins and
    // initialising their types.
    for (const Result& r : runTogether(all, {0, 1, 2}, 1.0))
        std::printf("warm-up (not counted) %-32s CPU %.3f ms/audio s, latency %.3f ms\n", r.name,
                    r.streamingCpuMsPerAudioSecond, r.meanLatencyMs);

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    Spread cpuVsApp, cpuVsInter, latencyVsApp;
    Spread cpuBridge, cpuApp, senderBridge, senderApp, switchesBridge, switchesApp, latencyBridge, latencyApp;
    printHeader();
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::size_t> slot(kTransportCount);
        for (std::size_t k = 0; k < kTransportCount; ++k)
            slot[k] = (k + std::size_t(round)) % kTransportCount;
        const std::vector<Result> results = runTogether(all, slot, seconds);
        for (const Result& r : results)
            printRow(round, r);
        const Result& bridge = results[0];
        const Result& inter = results[1];
        const Result& handoff = results[2];
        cpuVsApp.values.push_back(ratio(bridge.streamingCpuMsPerAudioSecond, handoff.streamingCpuMsPerAudioSecond));
        cpuVsInter.values.push_back(ratio(bridge.streamingCpuMsPerAudioSecond, inter.streamingCpuMsPerAudioSecond));
        latencyVsApp.values.push_back(ratio(bridge.meanLatencyMs, handoff.meanLatencyMs));
        cpuBridge.values.push_back(bridge.streamingCpuMsPerAudioSecond);
        cpuApp.values.push_back(handoff.streamingCpuMsPerAudioSecond);
        senderBridge.values.push_back(bridge.senderCpuMsPerAudioSecond);
        senderApp.values.push_back(handoff.senderCpuMsPerAudioSecond);
        switchesBridge.values.push_back(bridge.switchesPerBlock);
        switchesApp.values.push_back(handoff.switchesPerBlock);
        latencyBridge.values.push_back(bridge.meanLatencyMs);
        latencyApp.values.push_back(handoff.meanLatencyMs);
    }
    std::printf("over %d rounds of %.1f audio s each:\n", rounds, seconds);
    printSpread("bridge CPU ms/audio s", cpuBridge);
    printSpread("appsink->appsrc CPU ms/audio s", cpuApp);
    printSpread("  of which the bridge's sender", senderBridge);
    printSpread("  of which appsink->appsrc's sender", senderApp);
    printSpread("bridge context switches per block", switchesBridge);
    printSpread("appsink->appsrc context switches per block", switchesApp);
    printSpread("bridge latency ms", latencyBridge);
    printSpread("appsink->appsrc latency ms", latencyApp);
    std::printf("in-round ratios:\n");
    printSpread("CPU bridge/appsink->appsrc", cpuVsApp);
    printSpread("CPU bridge/interaudio", cpuVsInter);
    printSpread("latency bridge/appsink->appsrc", latencyVsApp);
    return 0;
}
