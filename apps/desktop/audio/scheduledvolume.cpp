/*
 * Drives the "volume" property of a GStreamer element, either with a fixed gain or with a control
 * binding whose points lie on stream time. A new gain or ramp first drops the binding in place,
 * since an attached binding would overwrite the property as samples are processed. A pad probe on
 * the streaming thread records how far the audio has got, in an atomic shared with the owner's
 * thread.
 */
#include "audio/scheduledvolume.h"

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelmar {

namespace {

// A sine curve is laid out as straight pieces this long: finer than a 10 ms audio block.
constexpr GstClockTime kCurveStepNs = 2 * GST_MSECOND;

GstPadProbeReturn noteProcessed(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    GstClockTime end = GST_BUFFER_PTS(buffer);
    // The record is the end of the buffer: one at 1.00 s lasting 10 ms gives 1.01 s before
    // conversion to stream time.
    if (GST_BUFFER_DURATION_IS_VALID(buffer))
        end += GST_BUFFER_DURATION(buffer);
    const GstClockTime stream = segment && segment->format == GST_FORMAT_TIME
                                     ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, end)
                                     : GST_CLOCK_TIME_NONE;
    // The parsed segment points into the event, so the reference is released only after the
    // conversion.
    gst_event_unref(event);
    // A time outside the segment converts to none and leaves the last record standing.
    if (GST_CLOCK_TIME_IS_VALID(stream))
        (*static_cast<std::shared_ptr<std::atomic<GstClockTime>>*>(data))->store(stream);
    return GST_PAD_PROBE_OK;
}

double curveAt(VolumeRampCurve curve, double progress)
{
    if (curve == VolumeRampCurve::Linear)
        return progress;
    // Starts and ends with zero slope: progress 0.25 gives about 0.146, and 0.5 gives 0.5.
    return 0.5 * (1.0 - std::cos(std::numbers::pi * progress));
}

} // namespace

ScheduledVolume::~ScheduledVolume()
{
    attach(nullptr, m_maxGain, false);
}

void ScheduledVolume::attach(GstElement* volume, double maxGain, bool trackProcessed)
{
    // Must come before the element is released, as the binding is removed from that element.
    dropRamp();
    if (m_volume) {
        if (m_probe) {
            if (GstPad* sink = gst_element_get_static_pad(m_volume, "sink")) {
                gst_pad_remove_probe(sink, m_probe);
                gst_object_unref(sink);
            }
        }
        gst_object_unref(m_volume);
    }
    m_probe = 0;
    m_volume = volume ? GST_ELEMENT(gst_object_ref(volume)) : nullptr;
    m_maxGain = maxGain;
    // A fresh record for each attachment: a late probe call on the old element can write only to
    // the old one.
    m_processed = std::make_shared<std::atomic<GstClockTime>>(GST_CLOCK_TIME_NONE);
    GstPad* sink = m_volume && trackProcessed ? gst_element_get_static_pad(m_volume, "sink") : nullptr;
    if (sink) {
        // The probe keeps its own share of the record: it may still run while it is removed.
        m_probe = gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER, noteProcessed, new std::shared_ptr(m_processed),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<GstClockTime>>*>(data); });
        gst_object_unref(sink);
    }
}

double ScheduledVolume::clampGain(double gain) const
{
    // std::clamp would let NaN through, so it becomes silence.
    return std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, m_maxGain);
}

void ScheduledVolume::dropRamp()
{
    if (m_binding) {
        if (m_volume)
            gst_object_remove_control_binding(GST_OBJECT(m_volume), m_binding);
        gst_object_unref(m_binding);
        m_binding = nullptr;
    }
    // The end value stays set after the ramp has played out, until this call; ramping() therefore
    // means that a binding is held, not that the gain still moves.
    m_rampEnd.reset();
}

void ScheduledVolume::endRamp()
{
    if (m_rampEnd)
        set(*m_rampEnd);
}

GstClockTime ScheduledVolume::processedStreamTime() const
{
    return m_processed ? m_processed->load() : GST_CLOCK_TIME_NONE;
}

void ScheduledVolume::forgetProcessed()
{
    if (m_processed)
        m_processed->store(GST_CLOCK_TIME_NONE);
}

void ScheduledVolume::set(double gain)
{
    dropRamp();
    if (m_volume)
        g_object_set(m_volume, "volume", clampGain(gain), nullptr);
}

void ScheduledVolume::settle(double gain)
{
    // Compares clamped gains: with a maximum of 1.0, settle(1.2) leaves a ramp to 1.0 alone.
    if (m_rampEnd && std::abs(*m_rampEnd - clampGain(gain)) < 1e-9)
        return;
    set(gain);
}

bool ScheduledVolume::ramp(GstClockTime startNs, double from, double to, GstClockTime durationNs,
                           VolumeRampCurve curve)
{
    // Without a usable start the gain still lands on its end value; false tells the caller that it
    // jumped.
    if (!m_volume || !GST_CLOCK_TIME_IS_VALID(startNs)) {
        set(to);
        return false;
    }
    dropRamp();
    from = clampGain(from);
    to = clampGain(to);
    GstControlSource* source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
    // A point at 0 gives every earlier sample a value: the element fails a buffer it cannot value.
    auto point = [&](GstClockTime at, double gain) { gst_timed_value_control_source_set(timed, at, gain); };
    point(0, from);
    // A 100 ms sine gets 50 steps, hence 51 points; one shorter than 2 ms still gets one step,
    // which keeps the divisions below valid.
    const GstClockTime steps = curve == VolumeRampCurve::Linear ? 1 : std::max<GstClockTime>(1, durationNs / kCurveStepNs);
    for (GstClockTime i = 0; i <= steps; ++i) {
        const double progress = double(i) / double(steps);
        // With a zero duration both points share one time and the later one replaces the earlier,
        // so the gain jumps to its end value there.
        point(startNs + durationNs * i / steps, from + (to - from) * curveAt(curve, progress));
    }
    m_binding = gst_direct_control_binding_new_absolute(GST_OBJECT(m_volume), "volume", source);
    gst_object_unref(source);
    if (!m_binding || !gst_object_add_control_binding(GST_OBJECT(m_volume), m_binding)) {
        m_binding = nullptr;
        set(to);
        return false;
    }
    // The element owns the binding it was given; this second reference keeps the pointer valid for
    // dropRamp().
    gst_object_ref(m_binding);
    m_rampEnd = to;
    return true;
}

GstClockTime pipelineRunningTimeNow(GstElement* element)
{
    GstClock* clock = element ? gst_element_get_clock(element) : nullptr;
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // The times are unsigned, so a clock still short of the base time gives 0 instead of wrapping
    // to a huge value.
    return now >= base ? now - base : 0;
}

} // namespace kelmar
