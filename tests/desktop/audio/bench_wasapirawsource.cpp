// CPU per second of audio and capture-to-buffer latency (the buffer's arrival downstream against
// its capture stamp on the pipeline clock) of the raw capture source against the stock pulsesrc,
// on the same source of a private PulseAudio server, in one run.

#include "audio/kelmarwasapirawsrc.h"
#include "support/audiotestkit.h"
#include "support/pulseaudioserver.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kSeconds = 5;
// 192000 bytes make one second of sound. The figure has to match the rate, channels and format
// given to module-null-source in main, or the CPU cost per audio second comes out wrong.
constexpr double kBytesPerSecond = 48000.0 * 2 * 2; // the source: 48 kHz, stereo, 16 bits

// Covers all threads of the process, so the work of GStreamer's streaming threads counts although
// the caller sleeps meanwhile.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Filled on the pipeline's streaming thread and read by measure, so the mutex guards `latenciesMs`
// and `bytes`. `pipeline` is set before the callback is installed and does not change after that.
struct Probe {
    std::mutex mutex;
    std::vector<double> latenciesMs;
    double bytes = 0;
    GstElement* pipeline = nullptr;

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<Probe*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_FLUSHING;
        // Taken before the lock, so a wait for the mutex does not count as latency. With a base
        // time of 10 s, a clock at 10.030 s and a stamp of 20 ms, the buffer is 10 ms old.
        const GstClockTime running = systemClockNow() - gst_element_get_base_time(self->pipeline);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        std::lock_guard lock(self->mutex);
        self->bytes += double(gst_buffer_get_size(buffer));
        if (GST_BUFFER_PTS_IS_VALID(buffer))
            self->latenciesMs.push_back((double(running) - double(GST_BUFFER_PTS(buffer))) / 1e6);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

struct Result {
    double cpuMsPerAudioSecond = 0;
    double p50 = 0;
    double p99 = 0;
    bool ok = false;
};

// Takes a copy, since it sorts. With 500 values p = 0.99 picks index 495; the min keeps p = 1
// inside the array.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

Result measure(const QByteArray& description)
{
    Result result;
    Pipeline pipeline(description.constData());
    if (!pipeline)
        return result;
    Probe probe;
    probe.pipeline = pipeline.get();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Probe::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(pipeline.element("out")), &callbacks, &probe, nullptr);
    if (!pipeline.play())
        return result;
    // The result is not looked at here: a source that stays silent for the 10 s ends with no
    // bytes, which leaves `ok` false below.
    waitUntil([&] {
        std::lock_guard lock(probe.mutex);
        return probe.bytes > 0;
    }, 10000);
    {
        // Start-up is thrown away. Clearing both under one lock makes the bytes and the latencies
        // cover the same stretch.
        std::lock_guard lock(probe.mutex);
        probe.bytes = 0;
        probe.latenciesMs.clear();
    }
    const double cpuStart = processCpuSeconds();
    QThread::sleep(kSeconds);
    const double cpu = processCpuSeconds() - cpuStart;
    // Held until the return, as the pipeline is still delivering samples while the figures are
    // worked out.
    std::lock_guard lock(probe.mutex);
    const double audioSeconds = probe.bytes / kBytesPerSecond;
    result.ok = audioSeconds > 0 && pipeline.takeError().isEmpty();
    // Divides by the audio delivered, not by the time slept: 0.05 s of CPU for 960000 bytes (5 s)
    // gives 10 ms per audio second.
    result.cpuMsPerAudioSecond = audioSeconds > 0 ? cpu * 1000.0 / audioSeconds : 0;
    result.p50 = percentile(probe.latenciesMs, 0.5);
    result.p99 = percentile(probe.latenciesMs, 0.99);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PulseAudioServer server;
    QString whyNot;
    if (!server.start(&whyNot)) {
        std::printf("no PulseAudio server: %s\n", qPrintable(whyNot));
        return 1;
    }
    // Has to be set before a capture opens its connection, or it would go to the user's own sound
    // server.
    qputenv("PULSE_SERVER", server.address().toUtf8());
    server.loadModule("module-null-source", "source_name=kelmar_bench rate=48000 channels=2 format=s16le");
    initGStreamer();
    if (!ensureWasapiRawSourceRegistered())
        return 1;
    // The two run one after the other, because the CPU clock counts the whole process and could
    // not tell them apart.
    const Result raw = measure("kelmarwasapirawsrc device=kelmar_bench ! appsink name=out sync=false");
    const Result stock = measure("pulsesrc device=kelmar_bench ! appsink name=out sync=false");
    if (!raw.ok || !stock.ok) {
        std::printf("a capture did not run (raw %d, pulsesrc %d)\n", raw.ok, stock.ok);
        return 1;
    }
    std::printf("%-20s %14s %12s %12s\n", "source", "CPU ms/s audio", "latency p50", "latency p99");
    std::printf("%-20s %14.3f %10.2fms %10.2fms\n", "kelmarwasapirawsrc", raw.cpuMsPerAudioSecond, raw.p50, raw.p99);
    std::printf("%-20s %14.3f %10.2fms %10.2fms\n", "pulsesrc", stock.cpuMsPerAudioSecond, stock.p50, stock.p99);
    // Below 1 the raw source is cheaper or quicker. The floor of 1e-9 avoids a division by zero.
    std::printf("ratio to pulsesrc: CPU %.2f, latency p50 %.2f, p99 %.2f\n",
                raw.cpuMsPerAudioSecond / std::max(stock.cpuMsPerAudioSecond, 1e-9), raw.p50 / std::max(stock.p50, 1e-9),
                raw.p99 / std::max(stock.p99, 1e-9));
    return 0;
}
