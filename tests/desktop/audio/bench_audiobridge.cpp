// CPU per second of audio and added latency of the PROGRAM PCM bridge, against the stock
// interaudiosink/interaudiosrc pair and an appsink -> appsrc hand-off, measured in one run.
//
// The deciding figure is the CPU time of the two streaming threads that carry the audio (the
// sender's and the receiver's), each counted from the first buffer it handles to the end of the
// run: every transport does all its work on those two threads, so the figure holds the whole
// hand-off and nothing of building, starting or stopping pipelines, which the process-wide figure
// beside it also charges. Usage: bench_audiobridge [--seconds S] [--rounds N] [--only TRANSPORT]

#include "audio/audiobridge.h"
#include "desktop/audio/audiotestkit.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr std::size_t kFramesPerBuffer = 480;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double clockSeconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One streaming thread, seen at its first buffer: its CPU time and context switches from then on.
struct ThreadMark {
    std::atomic<bool> seen{false};
    pthread_t thread{};
    pid_t tid = 0;
    double cpuAtFirst = 0;
    long switchesAtFirst = 0;

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        auto* self = static_cast<ThreadMark*>(data);
        if (self->seen.load(std::memory_order_acquire))
            return GST_PAD_PROBE_REMOVE;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        self->switchesAtFirst = usage.ru_nvcsw + usage.ru_nivcsw;
        self->thread = pthread_self();
        self->tid = gettid();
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
    double processCpuMsPerAudioSecond = 0;
    double streamingCpuMsPerAudioSecond = 0;
    double switchesPerBlock = 0;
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

Result run(const char* name, const char* senderTail, const char* receiverHead, bool appHandOff, double seconds)
{
    const QByteArray senderDescription =
        QByteArray("appsrc name=src format=time max-bytes=0 caps=" KELMAR_PCM_CAPS " ! ") + senderTail;
    const QByteArray receiverDescription =
        QByteArray(receiverHead) + " ! appsink name=out sync=false async=false emit-signals=false";
    Pipeline receiver(receiverDescription.constData());
    Pipeline sender(senderDescription.constData());
    if (!receiver || !sender) {
        std::fprintf(stderr, "%s: pipelines could not be built\n", name);
        return {name};
    }
    LatencyProbe probe;
    probe.clock = gst_system_clock_obtain();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &LatencyProbe::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(receiver.element("out")), &callbacks, &probe, nullptr);
    if (appHandOff) {
        GstAppSinkCallbacks forward{};
        forward.new_sample = handOff;
        gst_app_sink_set_callbacks(GST_APP_SINK(sender.element("tap")), &forward, receiver.element("in"), nullptr);
    }
    ThreadMark senderThread, receiverThread;
    senderThread.attach(sender.element("src"), "src");
    receiverThread.attach(receiver.element("out"), "sink");

    const std::size_t totalFrames = std::size_t(seconds * 48000) / kFramesPerBuffer * kFramesPerBuffer;
    for (std::size_t first = 0; first < totalFrames; first += kFramesPerBuffer) {
        std::vector<float> data(kFramesPerBuffer * 2);
        for (std::size_t i = 0; i < kFramesPerBuffer; ++i)
            data[2 * i] = data[2 * i + 1] = float(double(first + i + 1) * 1e-6); // frame + 1: never zero
        gst_app_src_push_buffer(GST_APP_SRC(sender.element("src")),
                                pcmBuffer(data, gst_util_uint64_scale(first, GST_SECOND, 48000)));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(sender.element("src")));

    const GstClockTime base = gst_clock_get_time(probe.clock) + 100 * GST_MSECOND;
    probe.senderBase = base - gst_util_uint64_scale(1, GST_SECOND, 48000); // the +1 above
    sender.setBaseTime(base);
    receiver.setBaseTime(base - 50 * GST_MSECOND);
    gst_element_set_state(receiver.get(), GST_STATE_PLAYING);
    const double cpuStart = processCpuSeconds();
    gst_element_set_state(sender.get(), GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(sender.get());
    GstMessage* done = gst_bus_timed_pop_filtered(bus, GstClockTime((seconds + 5) * GST_SECOND),
                                                  GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    g_usleep(200 * 1000); // let the last audio come out
    const double cpu = processCpuSeconds() - cpuStart;
    const double streamingCpu = senderThread.cpuSince() + receiverThread.cpuSince();
    const long switches = senderThread.switchesSince() + receiverThread.switchesSince();
    sender.stop();
    receiver.stop();
    gst_object_unref(probe.clock);

    Result result;
    result.name = name;
    result.processCpuMsPerAudioSecond = cpu * 1000.0 / seconds;
    result.streamingCpuMsPerAudioSecond = streamingCpu * 1000.0 / seconds;
    result.switchesPerBlock = double(switches) / double(totalFrames / kFramesPerBuffer);
    std::lock_guard lock(probe.mutex);
    result.samples = probe.latenciesMs.size();
    if (!probe.latenciesMs.empty()) {
        double sum = 0, sq = 0;
        for (double v : probe.latenciesMs)
            sum += v;
        result.meanLatencyMs = sum / double(probe.latenciesMs.size());
        for (double v : probe.latenciesMs)
            sq += (v - result.meanLatencyMs) * (v - result.meanLatencyMs);
        result.jitterMs = std::sqrt(sq / double(probe.latenciesMs.size()));
    }
    return result;
}

struct Transport {
    const char* key;
    std::function<Result(double)> run;
};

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    if (!registerProgramAudioBridgeElements()) {
        std::fprintf(stderr, "the bridge elements could not be registered\n");
        return 1;
    }
    double seconds = 6.0;
    int rounds = 9;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }

    // Both stock receivers run in their leanest form: no signals emitted per buffer.
    const std::vector<Transport> transports = {
        {"bridge",
         [](double s) {
             return run("kelmaraudiosink/kelmaraudiosrc", "kelmaraudiosink channel=bench-bridge",
                        "kelmaraudiosrc channel=bench-bridge", false, s);
         }},
        {"interaudio",
         [](double s) {
             return run("interaudiosink/interaudiosrc", "interaudiosink channel=bench-inter",
                        "interaudiosrc channel=bench-inter ! " KELMAR_PCM_CAPS, false, s);
         }},
        {"appsrc",
         [](double s) {
             return run("appsink->appsrc", "appsink name=tap sync=true emit-signals=false",
                        "appsrc name=in is-live=true format=time emit-signals=false caps=" KELMAR_PCM_CAPS, true,
                        s);
         }},
    };

    auto printRow = [](const char* round, const Result& r) {
        std::printf("%-6s %-32s %9.3f %9.3f %9.2f %10.3f %9.3f %7zu\n", round, r.name,
                    r.streamingCpuMsPerAudioSecond, r.processCpuMsPerAudioSecond, r.switchesPerBlock,
                    r.meanLatencyMs, r.jitterMs, r.samples);
    };
    auto printHeader = [] {
        std::printf("%-6s %-32s %9s %9s %9s %10s %9s %7s\n", "round", "transport", "stream", "process",
                    "switches", "latency", "jitter", "blocks");
        std::printf("%-6s %-32s %9s %9s %9s %10s %9s %7s\n", "", "", "ms/aud s", "ms/aud s", "per blk", "ms", "ms",
                    "");
    };

    if (only) {
        // One transport alone, for profilers and call counters.
        const auto found = std::find_if(transports.begin(), transports.end(),
                                        [&](const Transport& t) { return !std::strcmp(t.key, only); });
        if (found == transports.end()) {
            std::fprintf(stderr, "--only takes bridge, interaudio or appsrc\n");
            return 2;
        }
        printHeader();
        for (int round = 0; round < rounds; ++round)
            printRow(QByteArray::number(round).constData(), found->run(seconds));
        return 0;
    }

    // Each transport runs once first, uncounted: the first run of a process pays for loading the
    // plugins and initialising their types, which must not be charged to whichever runs first.
    // Then several rounds in a rotating order; the ratios are taken within a round, where the three
    // runs saw about the same machine, and their medians and ranges are reported.
    for (const Transport& transport : transports) {
        const Result r = transport.run(1.0);
        std::printf("warm-up (not counted) %-32s stream CPU %.3f ms/audio s, latency %.3f ms\n", r.name,
                    r.streamingCpuMsPerAudioSecond, r.meanLatencyMs);
    }

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    Spread streamVsInter, streamVsApp, processVsApp, latencyVsApp, switchesBridge, switchesApp;
    Spread streamBridge, streamApp, processBridge, processApp, latencyBridge, latencyApp;
    printHeader();
    for (int round = 0; round < rounds; ++round) {
        std::vector<Result> results(transports.size());
        for (std::size_t k = 0; k < transports.size(); ++k) {
            const std::size_t index = (k + std::size_t(round)) % transports.size();
            results[index] = transports[index].run(seconds);
        }
        for (const Result& r : results)
            printRow(QByteArray::number(round).constData(), r);
        const Result& bridge = results[0];
        const Result& inter = results[1];
        const Result& handoff = results[2];
        streamVsInter.values.push_back(ratio(bridge.streamingCpuMsPerAudioSecond, inter.streamingCpuMsPerAudioSecond));
        streamVsApp.values.push_back(ratio(bridge.streamingCpuMsPerAudioSecond, handoff.streamingCpuMsPerAudioSecond));
        processVsApp.values.push_back(ratio(bridge.processCpuMsPerAudioSecond, handoff.processCpuMsPerAudioSecond));
        latencyVsApp.values.push_back(ratio(bridge.meanLatencyMs, handoff.meanLatencyMs));
        streamBridge.values.push_back(bridge.streamingCpuMsPerAudioSecond);
        streamApp.values.push_back(handoff.streamingCpuMsPerAudioSecond);
        processBridge.values.push_back(bridge.processCpuMsPerAudioSecond);
        processApp.values.push_back(handoff.processCpuMsPerAudioSecond);
        latencyBridge.values.push_back(bridge.meanLatencyMs);
        latencyApp.values.push_back(handoff.meanLatencyMs);
        switchesBridge.values.push_back(bridge.switchesPerBlock);
        switchesApp.values.push_back(handoff.switchesPerBlock);
    }
    std::printf("over %d rounds of %.1f audio s each:\n", rounds, seconds);
    printSpread("bridge streaming CPU ms/audio s", streamBridge);
    printSpread("appsink->appsrc streaming CPU ms/audio s", streamApp);
    printSpread("bridge process CPU ms/audio s", processBridge);
    printSpread("appsink->appsrc process CPU ms/audio s", processApp);
    printSpread("bridge context switches per block", switchesBridge);
    printSpread("appsink->appsrc context switches per block", switchesApp);
    printSpread("bridge latency ms", latencyBridge);
    printSpread("appsink->appsrc latency ms", latencyApp);
    std::printf("in-round ratios:\n");
    printSpread("streaming CPU bridge/appsink->appsrc", streamVsApp);
    printSpread("streaming CPU bridge/interaudio", streamVsInter);
    printSpread("process CPU bridge/appsink->appsrc", processVsApp);
    printSpread("latency bridge/appsink->appsrc", latencyVsApp);
    return 0;
}
