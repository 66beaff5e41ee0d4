#pragma once

// Small helpers shared by the program audio tests: generated PCM, sender pipelines on the bridge,
// an appsink collector, tone measurements and the scheduling of streaming threads.

#include "audio/pcmformat.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar::test {

inline void initGStreamer()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

// The shared wait with the shorter default the audio and player suites were written against.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return waitFor(condition, timeoutMs);
}

inline std::vector<float> sineFrames(double frequency, double amplitude, std::size_t frames, std::size_t firstFrame = 0)
{
    std::vector<float> out(frames * 2);
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2.0 * pi * frequency * double(firstFrame + i) / 48000.0));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Interleaved stereo that runs through -1..1 in steps, so every sample differs from its neighbours.
inline std::vector<float> rampFrames(unsigned frames)
{
    std::vector<float> v(std::size_t(frames) * 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(int(i % 2001) - 1000) / 1000.0f;
    return v;
}

inline GstBuffer* pcmBuffer(const std::vector<float>& samples, GstClockTime pts)
{
    GstBuffer* buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size() / 2, GST_SECOND, 48000);
    return buffer;
}

inline std::vector<float> bufferSamples(GstBuffer* buffer)
{
    std::vector<float> out(gst_buffer_get_size(buffer) / sizeof(float));
    gst_buffer_extract(buffer, 0, out.data(), out.size() * sizeof(float));
    return out;
}

// Amplitude of one frequency in one channel of interleaved stereo (single-bin DFT).
inline double toneAmplitude(const float* interleaved, std::size_t frames, int channel, double frequency)
{
    const double pi = std::acos(-1.0);
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * pi * frequency * double(i) / 48000.0;
        re += interleaved[2 * i + channel] * std::cos(phase);
        im -= interleaved[2 * i + channel] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(frames);
}

inline double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Collects everything an appsink receives, with each buffer's PTS and flags.
class SampleCollector {
public:
    struct Block {
        GstClockTime pts;
        GstBufferFlags flags;
        std::size_t firstFrame; // index into samples() / 2
        std::size_t frames;
    };

    // The sink keeps a share of what is collected: a pipeline that outlives the collector (declared
    // before it, or left running by a failed check) may still deliver a sample.
    void attach(GstElement* appsink)
    {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &SampleCollector::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<State>(m_state),
                                   [](gpointer share) { delete static_cast<std::shared_ptr<State>*>(share); });
    }

    std::size_t frames() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->samples.size() / 2;
    }
    std::vector<float> samples() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->samples;
    }
    std::vector<Block> blocks() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->blocks;
    }
    void clear()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->samples.clear();
        m_state->blocks.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<float> samples;
        std::vector<Block> blocks;
    };

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        State& state = **static_cast<std::shared_ptr<State>*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_FLUSHING;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        std::vector<float> data_ = bufferSamples(buffer);
        {
            std::lock_guard lock(state.mutex);
            state.blocks.push_back({GST_BUFFER_PTS(buffer), GstBufferFlags(GST_BUFFER_FLAGS(buffer)),
                                    state.samples.size() / 2, data_.size() / 2});
            state.samples.insert(state.samples.end(), data_.begin(), data_.end());
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A pipeline parsed from a description, on the system clock, brought down and freed on destruction.
class Pipeline {
public:
    explicit Pipeline(const char* description)
    {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch_full(description, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        if (error)
            g_error_free(error);
        if (m_pipeline) {
            GstClock* clock = gst_system_clock_obtain();
            gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
            gst_object_unref(clock);
        }
    }
    ~Pipeline()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return m_pipeline; }
    explicit operator bool() const { return m_pipeline != nullptr; }

    // An element of the pipeline (borrowed: the pipeline keeps it alive).
    GstElement* element(const char* name) const
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
        if (e)
            gst_object_unref(e);
        return e;
    }

    // Runs on a shared timeline: the same base time lines several pipelines up sample for sample.
    void setBaseTime(GstClockTime base)
    {
        gst_element_set_start_time(m_pipeline, GST_CLOCK_TIME_NONE);
        gst_element_set_base_time(m_pipeline, base);
    }

    bool play(GstClockTime timeout = 5 * GST_SECOND) { return reach(GST_STATE_PLAYING, timeout); }

    // Prerolled and waiting, so that a base time set now is not spent on starting up.
    bool pause(GstClockTime timeout = 5 * GST_SECOND) { return reach(GST_STATE_PAUSED, timeout); }

    void stop() { gst_element_set_state(m_pipeline, GST_STATE_NULL); }

    bool reach(GstState target, GstClockTime timeout)
    {
        if (gst_element_set_state(m_pipeline, target) == GST_STATE_CHANGE_FAILURE)
            return false;
        GstState state = GST_STATE_VOID_PENDING;
        return gst_element_get_state(m_pipeline, &state, nullptr, timeout) != GST_STATE_CHANGE_FAILURE &&
               state == target;
    }

    // The first ERROR on the bus, its text; empty when none is queued.
    QString takeError()
    {
        GstBus* bus = gst_element_get_bus(m_pipeline);
        QString text;
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            if (text.isEmpty()) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                text = QString::fromUtf8(error->message);
                g_error_free(error);
            }
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return text;
    }

private:
    GstElement* m_pipeline = nullptr;
};

inline GstClockTime systemClockNow()
{
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

inline QByteArray appSenderDescription(const char* channel)
{
    return QByteArray("appsrc name=src format=time max-bytes=0 caps=" KELMAR_PCM_CAPS
                      " ! kelmaraudiosink name=sink channel=") +
           channel;
}

inline QByteArray appReceiverDescription(const char* channel, const char* extra = "")
{
    return QByteArray("kelmaraudiosrc name=src channel=") + channel + " " + extra +
           " ! appsink name=out sync=false async=false emit-signals=false";
}

// Whether this machine lets a thread of ours run at real time (CAP_SYS_NICE or RLIMIT_RTPRIO).
inline bool realTimeGranted()
{
    bool granted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    });
    probe.join();
    return granted;
}

// What the kernel says of the thread an element's buffers arrive on.
struct StreamingThreadWatch {
    struct Seen {
        std::atomic<long> thread{0};
        std::atomic<int> buffers{0};
        std::atomic<int> raisedBuffers{0};
    };
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    void attach(GstElement* element)
    {
        GstPad* pad = gst_element_get_static_pad(element, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &StreamingThreadWatch::probe, new std::shared_ptr<Seen>(seen),
                          [](gpointer share) { delete static_cast<std::shared_ptr<Seen>*>(share); });
        gst_object_unref(pad);
    }
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        Seen& self = **static_cast<std::shared_ptr<Seen>*>(data);
        self.thread.store(long(syscall(SYS_gettid)));
        if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR)
            ++self.raisedBuffers;
        ++self.buffers;
        return GST_PAD_PROBE_OK;
    }
};

// Whether a thread of this process is back to the normal policy, or gone.
inline bool threadIsBackToNormal(long thread)
{
    const int policy = sched_getscheduler(pid_t(thread));
    return policy == -1 || (policy & ~SCHED_RESET_ON_FORK) == SCHED_OTHER;
}

} // namespace kelmar::test
