#include "media/parsedstreamprobe.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// A local file prerolls in milliseconds; one that takes longer is left to the discoverer, whose
// own time-out then decides.
constexpr auto kStallCheck = std::chrono::milliseconds(20);
// uridecodebin's autoplug-select answers.
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugExpose = 1;

struct StreamKinds {
    std::mutex mutex;
    GstElement* pipeline = nullptr;
    bool video = false;
    bool audio = false;
    bool picture = false;
    bool other = false;   // subtitles, data
    bool linkFailed = false;
    std::vector<GstElement*> elements;   // referenced, to look at their streaming tasks
};

// The first decoder offered for a stream proves one exists; the pad is handed out still parsed.
int exposeBeforeDecoder(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer)
{
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Decoder") ? kAutoplugExpose : kAutoplugTry;
}

void noteStream(StreamKinds& kinds, GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* name = structure ? gst_structure_get_name(structure) : "";
    std::lock_guard lock(kinds.mutex);
    if (g_str_has_prefix(name, "video/"))
        kinds.video = true;
    else if (g_str_has_prefix(name, "audio/"))
        kinds.audio = true;
    else if (g_str_has_prefix(name, "image/"))
        kinds.picture = true;
    else
        kinds.other = true;
    if (caps)
        gst_caps_unref(caps);
}

void linkToSink(GstElement*, GstPad* pad, gpointer data)
{
    auto& kinds = *static_cast<StreamKinds*>(data);
    noteStream(kinds, pad);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) {
        std::lock_guard lock(kinds.mutex);
        kinds.linkFailed = true;
        return;
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(kinds.pipeline), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(sink);
    if (!linked) {
        std::lock_guard lock(kinds.mutex);
        kinds.linkFailed = true;
    }
}

void noteElement(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    auto& kinds = *static_cast<StreamKinds*>(data);
    std::lock_guard lock(kinds.mutex);
    kinds.elements.push_back(GST_ELEMENT(gst_object_ref(element)));
}

gboolean sentEos(GstElement*, GstPad* pad, gpointer data)
{
    if (GST_PAD_IS_SRC(pad)) {
        GstEvent* eos = gst_pad_get_sticky_event(pad, GST_EVENT_EOS, 0);
        if (eos)
            gst_event_unref(eos);
        else
            *static_cast<bool*>(data) = false;
    }
    return TRUE;
}

// A task paused after its element sent the end on every output read the whole (short) file.
gboolean taskPaused(GstElement* element, GstPad* pad, gpointer data)
{
    if (gst_pad_get_task_state(pad) != GST_TASK_PAUSED)
        return TRUE;
    bool ended = true;
    gst_element_foreach_src_pad(element, sentEos, &ended);
    if (!ended || element->numsrcpads == 0)
        *static_cast<bool*>(data) = true;
    return TRUE;
}

// Type finding and tag demuxers read ahead on a task of their own, then pause it for good and let
// the element after them pull: their paused task is the normal way on, not a stall.
bool handsOverInPullMode(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return false;
    if (g_str_equal(GST_OBJECT_NAME(factory), "typefind"))
        return true;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Demuxer/Metadata");
}

// A demuxer that stopped reading before anything prerolled has failed, but decodebin drops the
// errors of an element it is still plugging, so none may ever reach the bus.
bool stalled(StreamKinds& kinds)
{
    std::vector<GstElement*> elements;
    {
        std::lock_guard lock(kinds.mutex);
        for (GstElement* element : kinds.elements)
            elements.push_back(GST_ELEMENT(gst_object_ref(element)));
    }
    bool paused = false;
    for (GstElement* element : elements) {
        if (!handsOverInPullMode(element))
            gst_element_foreach_pad(element, taskPaused, &paused);
        gst_object_unref(element);
    }
    return paused;
}

// A message that leaves the file to the discoverer.
bool spoils(GstMessage* message)
{
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    return type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING || type == GST_MESSAGE_EOS
           || (type == GST_MESSAGE_ELEMENT && gst_is_missing_plugin_message(message));
}

// Anything but a clean preroll in time (an error, a plug-in reported missing, an early end, a stall)
// is refused.
bool prerolled(GstElement* pipeline, StreamKinds& kinds, std::chrono::milliseconds bound)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT
                                      | GST_MESSAGE_EOS | GST_MESSAGE_WARNING);
    bool done = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = std::clamp(left, std::chrono::nanoseconds(0), std::chrono::nanoseconds(kStallCheck));
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(slice.count()), types);
        if (!message) {
            if (left <= slice || stalled(kinds))
                break;
            continue;
        }
        const bool finished =
            GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE && GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
        const bool refused = spoils(message);
        gst_message_unref(message);
        if (refused)
            break;
        if (finished) {
            done = true;
            // What was posted on the way to the preroll counts too.
            while (GstMessage* late = gst_bus_pop_filtered(bus, types)) {
                done = done && !spoils(late);
                gst_message_unref(late);
            }
            break;
        }
    }
    gst_object_unref(bus);
    return done;
}
} // namespace

std::optional<MediaDurationProbeResult> probeParsedStreams(const QString& filePath, std::chrono::milliseconds prerollBound)
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (!pipeline || !decoder) {
        if (decoder)
            gst_object_unref(decoder);
        if (pipeline)
            gst_object_unref(pipeline);
        return std::nullopt;
    }
    StreamKinds kinds;
    kinds.pipeline = pipeline;
    g_object_set(decoder, "uri", encodedFileUri(filePath).constData(), nullptr);
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(exposeBeforeDecoder), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(linkToSink), &kinds);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(noteElement), &kinds);
    gst_bin_add(GST_BIN(pipeline), decoder);

    std::optional<MediaDurationProbeResult> answer;
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && prerolled(pipeline, kinds, prerollBound)) {
        gint64 duration = 0;
        const bool known = gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0
                           && GstClockTime(duration) != GST_CLOCK_TIME_NONE;
        const qint64 durationMs = known ? qint64(GstClockTime(duration) / GST_MSECOND) : 0;
        std::lock_guard lock(kinds.mutex);
        // A picture stream without moving pictures is the discoverer's to judge (a still, or
        // cover art beside sound, which it tells apart); so is a file without a duration, and one
        // with subtitles or data, where the discoverer's decoding reads on and may find more.
        const bool clear =
            !kinds.linkFailed && !kinds.other && (kinds.video || (kinds.audio && !kinds.picture));
        if (clear && durationMs >= 1) {
            MediaDurationProbeResult result;
            result.mediaType = kinds.video ? PlaylistMediaType::Video : PlaylistMediaType::Audio;
            result.durationMs = durationMs;
            result.succeeded = true;
            answer = result;
        }
    }
    // The dynamic sinks are dropped from the streaming threads' reach before the record goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* element : kinds.elements)
        gst_object_unref(element);
    gst_object_unref(pipeline);
    return answer;
}
