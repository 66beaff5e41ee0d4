#pragma once

// Timing a pipeline's elements for the benchmarks that hold our GPU steps against stock elements:
// the median time each buffer spends from one element's sink pad to another's source pad while the
// pipeline runs to its end. Header only; its users link GStreamer.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kelmar::test {

inline double medianOf(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Plays the pipeline until its end of stream (true) or an error or five minutes (false).
inline bool runToEnd(GstElement* pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* end = gst_bus_timed_pop_filtered(GST_ELEMENT_BUS(pipeline), 300 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return ok;
}

// Median milliseconds from `first`'s sink pad to `last`'s source pad; -1 when the run failed.
inline double medianMsAcross(GstElement* pipeline, const char* first, const char* last)
{
    struct Timing {
        std::vector<double> times;
        double entered = 0;
        static double nowMs()
        {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }
    } timing;
    GstElement* from = gst_bin_get_by_name(GST_BIN(pipeline), first);
    GstElement* to = gst_bin_get_by_name(GST_BIN(pipeline), last);
    if (!from || !to)
        return -1;
    GstPad* in = gst_element_get_static_pad(from, "sink");
    GstPad* out = gst_element_get_static_pad(to, "src");
    gst_pad_add_probe(
        in, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer t) {
            static_cast<Timing*>(t)->entered = Timing::nowMs();
            return GST_PAD_PROBE_OK;
        },
        &timing, nullptr);
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer t) {
            auto* self = static_cast<Timing*>(t);
            self->times.push_back(Timing::nowMs() - self->entered);
            return GST_PAD_PROBE_OK;
        },
        &timing, nullptr);
    const bool ok = runToEnd(pipeline);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(from);
    gst_object_unref(to);
    return ok ? medianOf(timing.times) : -1;
}

} // namespace kelmar::test
