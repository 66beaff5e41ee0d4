// A file deck's timeline as its sinks meet it: the running time of a place in the file on the
// segment that plays, and where the file's picture ends.

#include "playout/decksourcesession.h"

#include <atomic>

namespace kelmar {

namespace {

constexpr char kPictureEndKey[] = "kelmar-picture-end";

// The furthest end, in stream time, of a video frame that reached a decoder of the playbin.
struct PictureEnd {
    std::atomic<gint64> endNs{-1};
};

GstPadProbeReturn notePictureEnd(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    // Only a time segment converts; any other would trip GStreamer's assertion and log a critical.
    if (segment->format != GST_FORMAT_TIME) {
        gst_event_unref(event);
        return GST_PAD_PROBE_OK;
    }
    GstClockTime end = GST_BUFFER_PTS(buffer)
                       + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : GST_MSECOND);
    if (GST_CLOCK_TIME_IS_VALID(segment->stop) && end > segment->stop)
        end = segment->stop;
    const GstClockTime stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, end);
    gst_event_unref(event);
    if (!GST_CLOCK_TIME_IS_VALID(stream))
        return GST_PAD_PROBE_OK;
    auto& furthest = static_cast<PictureEnd*>(data)->endNs;
    gint64 seen = furthest.load();
    while (gint64(stream) > seen && !furthest.compare_exchange_weak(seen, gint64(stream))) {
    }
    return GST_PAD_PROBE_OK;
}

// Frames are counted before they are decoded: a late one the sinks drop still counts.
void watchDecoder(GstElement*, GstElement* element, gpointer data)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !g_strrstr(klass, "Decoder") || !g_strrstr(klass, "Video"))
        return;
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, notePictureEnd, data, nullptr);
        gst_object_unref(pad);
    }
}

} // namespace

void DeckSourceSession::watchPictureEnd()
{
    auto* end = new PictureEnd;
    // The record lives as long as the playbin, whose decoders go before it.
    g_object_set_data_full(G_OBJECT(m_playbin), kPictureEndKey, end, [](gpointer p) { delete static_cast<PictureEnd*>(p); });
    g_signal_connect(m_playbin, "element-setup", G_CALLBACK(watchDecoder), end);
}

qint64 DeckSourceSession::pictureEndMs() const
{
    if (!fileTransportReady() || !m_hasVideo)
        return -1;
    const auto* end = static_cast<const PictureEnd*>(g_object_get_data(G_OBJECT(m_playbin), kPictureEndKey));
    const gint64 ns = end ? end->endNs.load() : -1;
    return ns < 0 ? -1 : ns / qint64(GST_MSECOND);
}

std::optional<GstSegment> DeckSourceSession::playingSegment() const
{
    if (!fileTransportReady())
        return std::nullopt;
    return playingSegmentOf(m_playbin, m_hasAudio);
}

std::optional<GstSegment> playingSegmentOf(GstElement* playbin, bool hasAudio)
{
    // Both streams play on one segment; the sound's is taken where there is sound.
    GstElement* bin = nullptr;
    g_object_get(playbin, hasAudio ? "audio-sink" : "video-sink", &bin, nullptr);
    if (!bin)
        return std::nullopt;
    GstPad* pad = gst_element_get_static_pad(bin, "sink");
    gst_object_unref(bin);
    GstEvent* event = pad ? gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0) : nullptr;
    if (pad)
        gst_object_unref(pad);
    if (!event)
        return std::nullopt;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    std::optional<GstSegment> copy;
    if (segment->format == GST_FORMAT_TIME)
        copy = *segment;
    gst_event_unref(event);
    return copy;
}

} // namespace kelmar
