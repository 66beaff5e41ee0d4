// CPU per second of audio and added latency of the PROGRAM PCM bridge, against the stock
// interaudiosink/interaudiosrc pair and an appsink -> appsrc hand-off, measured in one run.

#include "audio/audiobridge.h"
#include "desktop/audio/audiotestkit.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <ctime>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr double kSeconds = 3.0;
constexpr std::size_t kFramesPerBuffer = 480;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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
    const char* name;
    double cpuMsPerAudioSecond = 0;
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

Result run(const char* name, const char* senderTail, const char* receiverHead, bool appHandOff)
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

    const std::size_t totalFrames = std::size_t(kSeconds * 48000);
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
    GstMessage* done = gst_bus_timed_pop_filtered(bus, GstClockTime((kSeconds + 5) * GST_SECOND),
                                                  GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    g_usleep(200 * 1000); // let the last audio come out
    const double cpu = processCpuSeconds() - cpuStart;
    sender.stop();
    receiver.stop();
    gst_object_unref(probe.clock);

    Result result{name};
    result.cpuMsPerAudioSecond = cpu * 1000.0 / kSeconds;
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    if (!registerProgramAudioBridgeElements()) {
        std::fprintf(stderr, "the bridge elements could not be registered\n");
        return 1;
    }
    // Each transport runs once first, uncounted: the first run of a process pays for loading the
    // plugins and initialising their types, which must not be charged to whichever runs first.
    // Then several rounds in a rotating order; the ratios are taken within a round, where the three
    // runs saw about the same machine, and their medians are reported.
    using Transport = std::function<Result()>;
    const std::vector<Transport> transports = {
        [] { return run("kelmaraudiosink/kelmaraudiosrc", "kelmaraudiosink channel=bench-bridge",
                        "kelmaraudiosrc channel=bench-bridge", false); },
        [] { return run("interaudiosink/interaudiosrc", "interaudiosink channel=bench-inter",
                        "interaudiosrc channel=bench-inter ! " KELMAR_PCM_CAPS, false); },
        [] { return run("appsink->appsrc", "appsink name=tap sync=true emit-signals=false",
                        "appsrc name=in is-live=true format=time caps=" KELMAR_PCM_CAPS, true); },
    };
    for (const Transport& transport : transports) {
        const Result r = transport();
        std::printf("warm-up (not counted) %-32s CPU %.3f ms/audio s, latency %.3f ms\n", r.name,
                    r.cpuMsPerAudioSecond, r.meanLatencyMs);
    }

    constexpr int kRounds = 5;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::vector<double> cpuInter, cpuHandoff, latInter, latHandoff, bridgeCpu, bridgeLatency, handoffCpu,
        handoffLatency;
    std::printf("%-6s %-32s %14s %14s %12s %8s\n", "round", "transport", "CPU ms/audio s", "latency ms",
                "jitter ms", "blocks");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Result> results(transports.size());
        for (std::size_t k = 0; k < transports.size(); ++k) {
            const std::size_t index = (k + std::size_t(round)) % transports.size();
            results[index] = transports[index]();
        }
        for (const Result& r : results)
            std::printf("%-6d %-32s %14.3f %14.3f %12.3f %8zu\n", round, r.name, r.cpuMsPerAudioSecond,
                        r.meanLatencyMs, r.jitterMs, r.samples);
        const Result& bridge = results[0];
        cpuInter.push_back(ratio(bridge.cpuMsPerAudioSecond, results[1].cpuMsPerAudioSecond));
        cpuHandoff.push_back(ratio(bridge.cpuMsPerAudioSecond, results[2].cpuMsPerAudioSecond));
        latInter.push_back(ratio(bridge.meanLatencyMs, results[1].meanLatencyMs));
        latHandoff.push_back(ratio(bridge.meanLatencyMs, results[2].meanLatencyMs));
        bridgeCpu.push_back(bridge.cpuMsPerAudioSecond);
        bridgeLatency.push_back(bridge.meanLatencyMs);
        handoffCpu.push_back(results[2].cpuMsPerAudioSecond);
        handoffLatency.push_back(results[2].meanLatencyMs);
    }
    std::printf("median bridge CPU %.3f ms/audio s, latency %.3f ms; appsink->appsrc CPU %.3f, latency %.3f\n",
                median(bridgeCpu), median(bridgeLatency), median(handoffCpu), median(handoffLatency));
    std::printf("CPU ratio bridge/interaudio: %.2f   bridge/appsink->appsrc: %.2f   (medians of %d rounds)\n",
                median(cpuInter), median(cpuHandoff), kRounds);
    std::printf("latency ratio bridge/interaudio: %.2f   bridge/appsink->appsrc: %.2f\n", median(latInter),
                median(latHandoff));
    return 0;
}
