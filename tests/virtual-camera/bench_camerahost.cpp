// The camera host's delivery against a live 30 fps NV12 source into a clock-synced fakesink: the
// jitter of the arrival intervals and the process CPU time per picture, as ratios to the baseline
// measured in the same run. A benchmark, not a test.
#include "virtual-camera/camerahost.h"

#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

namespace {

// At 30 fps, 150 arrivals take about five seconds per pipeline. The count must stay above 11,
// because measure() starts its intervals there and divides by how many it collected.
constexpr int kSamples = 150;

double nowSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The probe is handed the bare address of this object, so it has to stay in place and alive for as
// long as the watched sink receives buffers.
struct Arrivals {
    std::vector<double> times;
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer self)
    {
        static_cast<Arrivals*>(self)->times.push_back(nowSeconds(CLOCK_MONOTONIC));
        return GST_PAD_PROBE_OK;
    }
    void watch(GstElement* sink)
    {
        // The static pad comes back with a reference of its own, dropped below once the probe is
        // installed; the probe stays with the pad.
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, this, nullptr);
        gst_object_unref(pad);
    }
    bool done() const { return times.size() >= std::size_t(kSamples); }
};

struct Figures {
    double jitterMs = 0; // standard deviation of the intervals
    double cpuMsPerSample = 0;
};

// Call it once the pipeline is playing, with the CPU reading taken just before the start. It
// blocks until enough buffers have arrived and has no timeout.
Figures measure(Arrivals& arrivals, double cpuStart)
{
    while (!arrivals.done())
        g_usleep(10000);
    // Read before the arithmetic below, so that work is not charged to the pipeline.
    const double cpu = nowSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    std::vector<double> intervals;
    // Index 11 gives the interval between arrivals 10 and 11, so the ten before it are left out;
    // 150 arrivals yield 139 intervals.
    for (std::size_t i = 11; i < arrivals.times.size(); ++i) // the first ones settle the pipeline
        intervals.push_back((arrivals.times[i] - arrivals.times[i - 1]) * 1000.0);
    double mean = 0;
    for (double v : intervals)
        mean += v;
    mean /= double(intervals.size());
    double variance = 0;
    for (double v : intervals)
        variance += (v - mean) * (v - mean);
    // CPU time covers the start-up as well, so it is divided by all arrivals, not by the
    // intervals: 300 ms over 150 pictures is 2 ms each.
    return {std::sqrt(variance / double(intervals.size())), cpu * 1000.0 / double(arrivals.times.size())};
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const char* binary = std::getenv("KELMAR_BINARY_DIR");
    const std::string library = std::string(binary ? binary : KELMAR_BINARY_DIR) + "/bin/kelmar-virtual-camera.so";
    setenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", "/nonexistent/frames-v2.bin", 1);

    Arrivals baselineArrivals;
    GstElement* baseline = gst_parse_launch("videotestsrc is-live=true ! "
                                            "video/x-raw,format=NV12,width=1920,height=1080,framerate=30/1 ! "
                                            "fakesink name=sink sync=true",
                                            nullptr);
    GstElement* baselineSink = gst_bin_get_by_name(GST_BIN(baseline), "sink");
    baselineArrivals.watch(baselineSink);
    double cpuStart = nowSeconds(CLOCK_PROCESS_CPUTIME_ID);
    gst_element_set_state(baseline, GST_STATE_PLAYING);
    const Figures base = measure(baselineArrivals, cpuStart);
    // The CPU clock counts the whole process, so the baseline has to stop before the camera's
    // measurement begins.
    gst_element_set_state(baseline, GST_STATE_NULL);
    gst_object_unref(baselineSink);
    gst_object_unref(baseline);

    kelmar::vcam::CameraLibrary camera;
    std::string error;
    if (!camera.open(library, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Arrivals hostArrivals;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // fakesink does not follow the clock by default; this matches the sync=true of the baseline.
    g_object_set(sink, "sync", TRUE, nullptr);
    hostArrivals.watch(sink);
    kelmar::vcam::CameraPump pump;
    cpuStart = nowSeconds(CLOCK_PROCESS_CPUTIME_ID);
    if (kelmar::vcam::failed(pump.start(camera, sink))) {
        std::fprintf(stderr, "the camera did not start\n");
        return 1;
    }
    const Figures host = measure(hostArrivals, cpuStart);
    pump.stop();

    std::printf("baseline videotestsrc: jitter %.3f ms, CPU %.3f ms per picture\n", base.jitterMs, base.cpuMsPerSample);
    std::printf("camera host:           jitter %.3f ms, CPU %.3f ms per picture\n", host.jitterMs, host.cpuMsPerSample);
    // The floor of 0.001 ms keeps a baseline near zero from dividing by zero. A host jitter of 0.6
    // ms against 0.2 ms prints 3.00.
    std::printf("VCAM_HOST_BENCH jitter_ratio=%.2f cpu_ratio=%.2f\n", host.jitterMs / std::max(base.jitterMs, 1e-3),
                host.cpuMsPerSample / std::max(base.cpuMsPerSample, 1e-3));
    return 0;
}
