#include "media/parsedstreamprobe.h"

#include "media/stillimagecheck.h"
#include "runtime/uilanguage.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSize>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelmar {

namespace {
// A local file prerolls in milliseconds; one that takes longer is left to the discoverer, whose
// own time-out then decides.
constexpr auto kStallCheck = std::chrono::milliseconds(20);
// Reading a stream to its end without decoding takes well under a second for an hour of sound.
constexpr auto kMeasureBound = std::chrono::seconds(5);
// uridecodebin's autoplug-select answers.
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugExpose = 1;

struct StreamKinds;

// One parsed stream's segment, for the stream times of its buffers.
struct StreamTimes {
    StreamKinds* kinds = nullptr;
    GstSegment segment;
};

struct StreamKinds {
    std::mutex mutex;
    GstElement* pipeline = nullptr;
    bool video = false;
    bool audio = false;
    bool picture = false;
    bool other = false;   // subtitles, data
    bool linkFailed = false;
    QSize largestFrame;   // of the video and picture streams
    std::vector<GstElement*> elements;   // referenced, to look at their streaming tasks
    // The span of the parsed buffers seen, in stream time over every stream.
    GstClockTime firstStart = GST_CLOCK_TIME_NONE;
    GstClockTime lastEnd = GST_CLOCK_TIME_NONE;
    // What refuses the file for playout, seen as the streams appear; the look ends there.
    std::atomic<int> demuxedStreams{0};
    std::atomic<bool> tooManyStreams{false};
    std::atomic<bool> frameTooLarge{false};
    bool refused() const { return tooManyStreams.load() || frameTooLarge.load(); }
};

bool frameFits(QSize size)
{
    return size.width() <= kStillImageMaxSide && size.height() <= kStillImageMaxSide
           && qint64(size.width()) * size.height() <= kStillImageMaxPixels;
}

// Past the limit the rest of the streams are let through unplugged, so the look ends soon.
gboolean continuePlugging(GstElement*, GstPad*, GstCaps*, gpointer data)
{
    return !static_cast<StreamKinds*>(data)->tooManyStreams.load();
}

// Connected as the demuxer joins the pipeline, ahead of decodebin's own handler: past the limit
// decodebin never sees the pad, so thousands of streams cost the demuxer alone.
void countDemuxedStream(GstElement* demuxer, GstPad* pad, gpointer data)
{
    auto& kinds = *static_cast<StreamKinds*>(data);
    if (!GST_PAD_IS_SRC(pad) || kinds.demuxedStreams.fetch_add(1) + 1 <= kMaxPlayableStreams)
        return;
    kinds.tooManyStreams = true;
    g_signal_stop_emission_by_name(demuxer, "pad-added");
}

GstPadProbeReturn noteBufferTimes(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& times = *static_cast<StreamTimes*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &times.segment);
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || times.segment.format != GST_FORMAT_TIME)
        return GST_PAD_PROBE_OK;
    const GstClockTime start = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(start))
        return GST_PAD_PROBE_OK;
    const GstClockTime end = start + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    const GstClockTime from = gst_segment_to_stream_time(&times.segment, GST_FORMAT_TIME, start);
    const GstClockTime to = gst_segment_to_stream_time(&times.segment, GST_FORMAT_TIME, end);
    std::lock_guard lock(times.kinds->mutex);
    if (GST_CLOCK_TIME_IS_VALID(from) && (!GST_CLOCK_TIME_IS_VALID(times.kinds->firstStart) || from < times.kinds->firstStart))
        times.kinds->firstStart = from;
    if (GST_CLOCK_TIME_IS_VALID(to) && (!GST_CLOCK_TIME_IS_VALID(times.kinds->lastEnd) || to > times.kinds->lastEnd))
        times.kinds->lastEnd = to;
    return GST_PAD_PROBE_OK;
}

// The total sample count of a FLAC stream's STREAMINFO, as its parser hands the header on: the
// mapping packet (9 bytes), "fLaC", the block header (4 bytes), then the 34-byte block whose
// bytes 10 to 17 end in the 36-bit count.
bool flacStatesItsLength(const GstStructure* structure)
{
    const GValue* headers = gst_structure_get_value(structure, "streamheader");
    if (!headers || !GST_VALUE_HOLDS_ARRAY(headers) || gst_value_array_get_size(headers) < 1)
        return false;
    const GValue* first = gst_value_array_get_value(headers, 0);
    GstBuffer* header = G_VALUE_HOLDS(first, GST_TYPE_BUFFER) ? gst_value_get_buffer(first) : nullptr;
    GstMapInfo map;
    if (!header || !gst_buffer_map(header, &map, GST_MAP_READ))
        return false;
    bool known = false;
    constexpr gsize kStreamInfo = 17;
    if (map.size >= kStreamInfo + 18 && std::memcmp(map.data + 9, "fLaC", 4) == 0) {
        guint64 total = 0;
        for (gsize i = kStreamInfo + 10; i < kStreamInfo + 18; ++i)
            total = (total << 8) | map.data[i];
        known = (total & G_GUINT64_CONSTANT(0xFFFFFFFFF)) != 0;
    }
    gst_buffer_unmap(header, &map);
    return known;
}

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
    int width = 0, height = 0;
    const bool sized = structure && gst_structure_get_int(structure, "width", &width)
                       && gst_structure_get_int(structure, "height", &height);
    std::lock_guard lock(kinds.mutex);
    if (g_str_has_prefix(name, "video/"))
        kinds.video = true;
    else if (g_str_has_prefix(name, "audio/"))
        kinds.audio = true;
    else if (g_str_has_prefix(name, "image/"))
        kinds.picture = true;
    else
        kinds.other = true;
    const bool picture = g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/");
    if (picture && sized && qint64(width) * height > qint64(kinds.largestFrame.width()) * kinds.largestFrame.height()) {
        kinds.largestFrame = QSize(width, height);
        if (!frameFits(kinds.largestFrame))
            kinds.frameTooLarge = true;
    }
    if (caps)
        gst_caps_unref(caps);
}

void linkToSink(GstElement*, GstPad* pad, gpointer data)
{
    auto& kinds = *static_cast<StreamKinds*>(data);
    if (kinds.tooManyStreams.load())
        return;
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
    auto* times = new StreamTimes{&kinds, {}};
    gst_segment_init(&times->segment, GST_FORMAT_UNDEFINED);
    gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      noteBufferTimes, times, [](gpointer data) { delete static_cast<StreamTimes*>(data); });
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
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && std::strstr(klass, "Demux"))
        g_signal_connect(element, "pad-added", G_CALLBACK(countDemuxedStream), &kinds);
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
// is refused; so is a file that shows what keeps it from playout, as soon as it does.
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
        if (kinds.refused()) {
            if (message)
                gst_message_unref(message);
            break;
        }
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
// Reads the parsed streams to their end, without decoding, and gives the span of their buffers.
std::optional<qint64> readToEndMs(GstElement* pipeline, StreamKinds& kinds, std::chrono::milliseconds bound)
{
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return std::nullopt;
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GstClockTime(std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count()),
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    std::lock_guard lock(kinds.mutex);
    if (!ended || !GST_CLOCK_TIME_IS_VALID(kinds.firstStart) || !GST_CLOCK_TIME_IS_VALID(kinds.lastEnd)
        || kinds.lastEnd <= kinds.firstStart)
        return std::nullopt;
    return qint64((kinds.lastEnd - kinds.firstStart) / GST_MSECOND);
}

// A container states the duration (a demuxer other than a tag reader is plugged), or a FLAC stream
// header counts the samples.
bool statesDuration(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && std::strstr(klass, "Demuxer") && !std::strstr(klass, "Demuxer/Metadata"))
        return true;
    bool counted = false;
    GstIterator* pads = gst_element_iterate_src_pads(element);
    GValue item = G_VALUE_INIT;
    while (!counted && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        GstCaps* caps = gst_pad_get_current_caps(GST_PAD(g_value_get_object(&item)));
        const GstStructure* structure = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        counted = structure && gst_structure_has_name(structure, "audio/x-flac") && flacStatesItsLength(structure);
        if (caps)
            gst_caps_unref(caps);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return counted;
}

} // namespace

bool durationOnlyEstimated(GstElement* pipeline)
{
    bool stated = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    for (;;) {
        const GstIteratorResult result = gst_iterator_next(elements, &item);
        if (result == GST_ITERATOR_RESYNC) {
            gst_iterator_resync(elements);
            continue;
        }
        if (result != GST_ITERATOR_OK)
            break;
        stated = statesDuration(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
        if (stated)
            break;
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return !stated;
}

namespace {

struct ParsedStreams {
    bool prerolled = false;
    bool video = false;
    bool audio = false;
    bool picture = false;
    bool other = false;
    bool linkFailed = false;
    std::optional<qint64> durationMs;
    QString problem; // what keeps the file from playout; empty when nothing seen does
};

QString problemOf(const StreamKinds& kinds, QSize largestFrame)
{
    if (kinds.tooManyStreams.load())
        return kelmar::fillPlaceholders(kelmar::trId("media.too_many_streams"), {QString::number(kMaxPlayableStreams)});
    if (kinds.frameTooLarge.load())
        return kelmar::fillPlaceholders(kelmar::trId("media.video_too_large"),
                                        {QStringLiteral("%1x%2").arg(largestFrame.width()).arg(largestFrame.height()),
                                         QString::number(kStillImageMaxSide),
                                         QString::number(kStillImageMaxPixels / 1000000)});
    return {};
}

// A picture stream without moving pictures is the discoverer's to judge (a still, or cover art beside
// sound, which it tells apart); so is a file with subtitles or data, where the discoverer's decoding
// reads on and may find more.
bool clearKinds(const StreamKinds& kinds)
{
    return !kinds.linkFailed && !kinds.other && (kinds.video || (kinds.audio && !kinds.picture));
}

enum class Length { Skip, Measure };

ParsedStreams readParsedStreams(const QString& filePath, std::chrono::milliseconds prerollBound, Length length)
{
    ParsedStreams parsed;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (!pipeline || !decoder) {
        if (decoder)
            gst_object_unref(decoder);
        if (pipeline)
            gst_object_unref(pipeline);
        return parsed;
    }
    StreamKinds kinds;
    kinds.pipeline = pipeline;
    g_object_set(decoder, "uri", encodedFileUri(filePath).constData(), nullptr);
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(exposeBeforeDecoder), nullptr);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(continuePlugging), &kinds);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(linkToSink), &kinds);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(noteElement), &kinds);
    gst_bin_add(GST_BIN(pipeline), decoder);

    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
        && prerolled(pipeline, kinds, prerollBound) && !kinds.refused()) {
        gint64 duration = 0;
        const bool known = gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0
                           && GstClockTime(duration) != GST_CLOCK_TIME_NONE;
        bool clear = false;
        {
            std::lock_guard lock(kinds.mutex);
            clear = clearKinds(kinds);
        }
        // A length only estimated, or not told at all, is measured: the import, the Out point and
        // the end of playout all take it as the media's.
        if (clear && known && !durationOnlyEstimated(pipeline))
            parsed.durationMs = qint64(GstClockTime(duration) / GST_MSECOND);
        else if (clear && length == Length::Measure)
            parsed.durationMs = readToEndMs(pipeline, kinds, kMeasureBound);
        parsed.prerolled = true;
    }
    // The dynamic sinks are dropped from the streaming threads' reach before the record goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    {
        std::lock_guard lock(kinds.mutex);
        parsed.video = kinds.video;
        parsed.audio = kinds.audio;
        parsed.picture = kinds.picture;
        parsed.other = kinds.other;
        parsed.linkFailed = kinds.linkFailed;
        parsed.problem = problemOf(kinds, kinds.largestFrame);
    }
    if (!parsed.problem.isEmpty())
        parsed.prerolled = false;
    for (GstElement* element : kinds.elements)
        gst_object_unref(element);
    gst_object_unref(pipeline);
    return parsed;
}

// The verdicts of files looked at before, while they stay as they were.
struct KnownProblems {
    std::mutex mutex;
    QHash<QString, QString> problems; // by path, size and modification time
};

KnownProblems& knownProblems()
{
    // Never destroyed: preparation workers may still ask while the process ends.
    static auto* known = new KnownProblems;
    return *known;
}

constexpr qsizetype kKnownProblemsKept = 256;

} // namespace

std::optional<MediaDurationProbeResult> probeParsedStreams(const QString& filePath, std::chrono::milliseconds prerollBound)
{
    const ParsedStreams parsed = readParsedStreams(filePath, prerollBound, Length::Measure);
    if (!parsed.problem.isEmpty()) {
        MediaDurationProbeResult refused;
        refused.errorMessage = parsed.problem;
        return refused;
    }
    // A file without a duration is the discoverer's to judge.
    const bool clear = !parsed.linkFailed && !parsed.other && (parsed.video || (parsed.audio && !parsed.picture));
    if (!parsed.prerolled || !clear || !parsed.durationMs || *parsed.durationMs < 1)
        return std::nullopt;
    MediaDurationProbeResult result;
    result.mediaType = parsed.video ? PlaylistMediaType::Video : PlaylistMediaType::Audio;
    result.durationMs = parsed.durationMs;
    result.succeeded = true;
    return result;
}

QString parsedStreamsProblem(const QString& filePath, std::chrono::milliseconds bound)
{
    const QFileInfo file(filePath);
    const QString key = file.absoluteFilePath() + QLatin1Char('\n') + QString::number(file.size()) + QLatin1Char('\n')
                        + QString::number(file.lastModified().toMSecsSinceEpoch());
    KnownProblems& known = knownProblems();
    {
        std::lock_guard lock(known.mutex);
        const auto it = known.problems.constFind(key);
        if (it != known.problems.constEnd())
            return *it;
    }
    const ParsedStreams parsed = readParsedStreams(filePath, bound, Length::Skip);
    // Only a verdict is kept: a look cut short by the bound may be told the next time.
    if (parsed.prerolled || !parsed.problem.isEmpty()) {
        std::lock_guard lock(known.mutex);
        if (known.problems.size() >= kKnownProblemsKept)
            known.problems.clear();
        known.problems.insert(key, parsed.problem);
    }
    return parsed.problem;
}

} // namespace kelmar
