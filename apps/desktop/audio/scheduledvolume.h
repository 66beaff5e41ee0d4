#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <optional>

namespace kelmar {

enum class VolumeRampCurve { Linear, InOutSine };

// A volume element's gain as the owner's thread sets it, or as a ramp laid out on the stream time
// of the samples the element processes: the streaming thread applies the ramp per sample, so its
// shape holds however late or in whatever bursts the audio passes. Owner's thread only.
class ScheduledVolume {
public:
    ScheduledVolume() = default;
    ~ScheduledVolume();
    ScheduledVolume(const ScheduledVolume&) = delete;
    ScheduledVolume& operator=(const ScheduledVolume&) = delete;

    // Holds a reference to the element; null detaches. trackProcessed: watch the stream time the
    // element has got to (for ramps laid from there).
    void attach(GstElement* volume, double maxGain, bool trackProcessed);
    // From now on, ending any ramp.
    void set(double gain);
    // As set(), but a ramp that ends at this gain runs on to its end: audio still on its way
    // through the ramp keeps its shape.
    void settle(double gain);
    // A ramp from 'from' to 'to' over durationNs of stream time starting at startNs; samples before
    // it have 'from', samples after it 'to'.
    bool ramp(GstClockTime startNs, double from, double to, GstClockTime durationNs, VolumeRampCurve curve);
    bool ramping() const { return m_rampEnd.has_value(); }
    // Lets a ramp run out at its end value at once (before a seek, whose earlier stream times the
    // ramp would value again).
    void endRamp();
    // The stream time up to which the element has valued samples, or GST_CLOCK_TIME_NONE before a
    // sample since attach() or forgetProcessed().
    GstClockTime processedStreamTime() const;
    void forgetProcessed();

private:
    void dropRamp();
    double clampGain(double gain) const;

    GstElement* m_volume = nullptr;
    gulong m_probe = 0;
    std::shared_ptr<std::atomic<GstClockTime>> m_processed;
    GstControlBinding* m_binding = nullptr;
    std::optional<double> m_rampEnd;
    double m_maxGain = 1.0;
};

// The running time of the element's pipeline now, or GST_CLOCK_TIME_NONE without a clock.
GstClockTime pipelineRunningTimeNow(GstElement* element);

} // namespace kelmar
