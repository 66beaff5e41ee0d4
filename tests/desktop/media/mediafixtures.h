/*
 * Generates media files on demand and measures how long a file really plays by decoding all of it.
 * MediaFixtures looks a name up in a table of generators, runs the generator on the first request
 * and remembers the name, so later requests only return the path. The measurement puts a fakesink
 * with a pad probe on each decoded stream; the probes run on streaming threads and merge their
 * times into one DecodedEnd under its mutex. The grey clips take their colour from greyForTimeMs,
 * so a picture's level tells the time it was taken from. GStreamer must be initialised before a
 * pipeline is built here.
 */
#pragma once

// The media files the media suites import and thumbnail, generated on first use into a folder of
// the suite's own. Names say what each file is.

#include "media/mediadurationprobe.h"
#include "support/generatedmedia.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

namespace kelmar::test {

inline QByteArray pngBytes(int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the encoded picture is there as soon as save()
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Runs a pipeline that writes one file (its sink named "sink") to its end.
inline bool writeWithPipeline(const QByteArray& description, const QString& path)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.constData(), &error);
    g_clear_error(&error);
    // gst_parse_launch can report a recoverable error and still return a pipeline, so only a null
    // pipeline counts as failure.
    if (!pipeline)
        return false;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (sink) {
        // The location has to be set before the pipeline starts, because the sink opens its file
        // on the way up.
        g_object_set(sink, "location", path.toLocal8Bit().constData(), nullptr);
        gst_object_unref(sink);
    }
    bool ended = false;
    if (sink && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits at most 60 s. A timeout gives a null message, which counts as not ended, just like
        // an error.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    // An element must be in the NULL state before its last reference goes, so this also runs when
    // the sink was missing or the start failed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

// From the start of the first decoded buffer to the end of the last, in stream time over every
// stream: how long the file plays.
struct DecodedEnd {
    // Guards start and end, which the probes of several streams may update at once.
    std::mutex mutex;
    GstElement* pipeline = nullptr;
    // Stays NONE until a buffer with a usable time arrives, which is how the caller recognises a
    // decode that produced nothing.
    GstClockTime start = GST_CLOCK_TIME_NONE;
    GstClockTime end = 0;
};

// What one pad's probe needs: the shared result, and the stream's own segment, since each stream
// maps its timestamps by its own. The shared result lives on the stack of fullDecodeDurationMs,
// which stops the pipeline before it returns.
struct DecodedStream {
    DecodedEnd* all = nullptr;
    GstSegment segment;
};

// Keeps the latest segment from the events and widens the shared range with each buffer. With a
// segment that starts at 21 ms and has stream time 0, a buffer at 21 ms lasting 40 ms covers 0 to
// 40 ms. It returns OK on every path, so the data flows on untouched.
inline GstPadProbeReturn noteDecoded(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& stream = *static_cast<DecodedStream*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &stream.segment);
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    // A buffer without a duration counts as a single point in time.
    const GstClockTime end = GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    const GstClockTime from = gst_segment_to_stream_time(&stream.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const GstClockTime to = gst_segment_to_stream_time(&stream.segment, GST_FORMAT_TIME, end);
    std::lock_guard lock(stream.all->mutex);
    if (GST_CLOCK_TIME_IS_VALID(from))
        stream.all->start = std::min(stream.all->start, from); // NONE is the largest value
    // A time outside the segment converts to NONE; as the largest value, it would win this max and
    // spoil the end.
    if (GST_CLOCK_TIME_IS_VALID(to))
        stream.all->end = std::max(stream.all->end, to);
    return GST_PAD_PROBE_OK;
}

// Called for each pad the decoder exposes, while the pipeline is already running. The bin takes
// ownership of the new sink, so only the pad reference is released here.
inline void decodeToSink(GstElement*, GstPad* pad, gpointer data)
{
    auto& decoded = *static_cast<DecodedEnd*>(data);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Without clock sync the sink takes buffers as they come, so a 60 s clip need not take 60 s to
    // decode.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(decoded.pipeline), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    auto* stream = new DecodedStream{&decoded, {}};
    gst_segment_init(&stream->segment, GST_FORMAT_TIME);
    // The probe goes on before the pads are linked, so the first segment and buffer cannot slip
    // past it. The last argument deletes the stream's state when the probe is removed, at the
    // latest with the pad.
    gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      noteDecoded, stream, [](gpointer p) { delete static_cast<DecodedStream*>(p); });
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    // A sink added to a running pipeline starts in the NULL state and takes no data until it is
    // brought to its parent's state.
    gst_element_sync_state_with_parent(sink);
}

// Every stream decoded to its end as fast as it goes; -1 when the decode fails.
inline qint64 fullDecodeDurationMs(const QString& path)
{
    DecodedEnd decoded;
    decoded.pipeline = gst_pipeline_new(nullptr);
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    g_object_set(decoder, "uri", encodedFileUri(path).constData(), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(decodeToSink), &decoded);
    gst_bin_add(GST_BIN(decoded.pipeline), decoder);
    gst_element_set_state(decoded.pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(decoded.pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // This stops the streaming threads, so decoded can be read below without its mutex.
    gst_element_set_state(decoded.pipeline, GST_STATE_NULL);
    gst_object_unref(decoded.pipeline);
    if (!ended || !GST_CLOCK_TIME_IS_VALID(decoded.start) || decoded.end <= decoded.start)
        return -1;
    // Whole milliseconds, rounded down: a range of 1023.9 ms gives 1023.
    return qint64((decoded.end - decoded.start) / GST_MSECOND);
}

// How many of the spied signals name the item first.
inline int countFor(const QSignalSpy& spy, quint64 itemId)
{
    int count = 0;
    // Each match adds 1. The spied signal needs at least one argument, as at(0) requires an entry.
    for (const QList<QVariant>& args : spy)
        count += args.at(0).toULongLong() == itemId;
    return count;
}

// A grey level that tells the frame time: 0 at 0 ms, rising 1 a 5 ms, 255 from 1275 ms on.
inline int greyForTimeMs(qint64 timeMs)
{
    // Integer division: 1274 ms gives 254 and 1275 ms gives 255.
    return int(std::min<qint64>(255, timeMs / 5));
}

// Owns the temporary folder, so the paths it hands out are good only while the object lives.
class MediaFixtures {
public:
    // The fixture's path, generated the first time it is asked for; empty (and a message) on failure.
    QString path(const QString& name)
    {
        const QString file = m_dir.filePath(name);
        // A name without a generator still gets its path in the folder, but nothing is written
        // there.
        if (m_made.contains(name) || !generators().contains(name))
            return file;
        QString error;
        if (!generators().value(name)(file, &error)) {
            qWarning("fixture %s: %s", qPrintable(name), qPrintable(error));
            return {};
        }
        // Recorded only after success, so a generator that failed runs again on the next request.
        m_made.insert(name, true);
        return file;
    }
    QString folder() const { return m_dir.path(); }

private:
    using Generator = std::function<bool(const QString&, QString*)>;

    static GeneratedClip clip(qint64 durationMs, bool audio)
    {
        GeneratedClip c;
        c.durationMs = durationMs;
        c.audio = audio;
        return c;
    }

    // At 10 frames a second neighbouring frames lie 100 ms apart, which is 20 grey levels, until
    // the level stops at 255. In the longer clips each frame from 1300 ms on is therefore white.
    static GeneratedClip greyClip(qint64 durationMs)
    {
        GeneratedClip c;
        c.width = 160;
        c.height = 90;
        c.frameRate = 10;
        c.durationMs = durationMs;
        c.audio = false;
        c.rgbAt = [](qint64 timeMs) {
            // The same level goes into red, green and blue: 500 ms gives 100, or 0x64, and so
            // 0x646464.
            const quint32 g = quint32(greyForTimeMs(timeMs));
            return (g << 16) | (g << 8) | g;
        };
        return c;
    }

    static GeneratedAudio audio(AudioFormat format, qint64 durationMs = 1000)
    {
        GeneratedAudio a;
        a.format = format;
        a.durationMs = durationMs;
        return a;
    }

    // The generator keeps its own copy of the content. A short write counts as failure, while
    // empty content succeeds with 0 of 0 bytes and leaves an empty file.
    static Generator bytes(QByteArray content)
    {
        return [content](const QString& file, QString*) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
        };
    }

    static QHash<QString, Generator> generators()
    {
        // Built once, on the first call; returning it by value is cheap because QHash shares its
        // data.
        static const QHash<QString, Generator> table = [] {
            QHash<QString, Generator> t;
            const auto clipFile = [](GeneratedClip c) {
                // The description is captured by value, so it must be complete before clipFile is
                // called; later changes to the variable do not reach the table.
                return [c](const QString& file, QString* error) { return writeClip(file, c, error); };
            };
            const auto audioFile = [](GeneratedAudio a) {
                return [a](const QString& file, QString* error) { return writeAudio(file, a, error); };
            };
            t.insert("clip.mp4", clipFile(clip(1000, true)));
            t.insert("video-only.mp4", clipFile(clip(1000, false)));
            // Just short of two frame lengths, which are 66.7 ms at 30 frames a second.
            GeneratedClip twoFrames = clip(66, false);
            twoFrames.frameRate = 30;
            t.insert("two-frames.mp4", clipFile(twoFrames));
            GeneratedClip full = clip(400, false);
            full.width = 1920;
            full.height = 1080;
            full.rgb = 0x20c040;
            t.insert("full-hd.mp4", clipFile(full));
            GeneratedClip square = clip(400, false);
            square.width = 320;
            square.height = 240;
            square.rgb = 0xc02020;
            t.insert("four-three.mp4", clipFile(square));
            t.insert("grey-0.5s.mp4", clipFile(greyClip(500)));
            t.insert("grey-5s.mp4", clipFile(greyClip(5000)));
            t.insert("grey-60s.mp4", clipFile(greyClip(60000)));
            t.insert("tone.m4a", audioFile(audio(AudioFormat::Aac)));
            t.insert("tone.mp3", audioFile(audio(AudioFormat::Mp3)));
            GeneratedAudio covered = audio(AudioFormat::Mp3);
            covered.coverImage = pngBytes(64, 64, QColor(0xe0, 0x20, 0x20));
            t.insert("cover.mp3", audioFile(covered));
            GeneratedAudio wide = audio(AudioFormat::Mp3);
            // A cover 120 times as wide as it is high: scaled to 120 px across, it is only 1 px
            // high.
            wide.coverImage = pngBytes(12000, 100, QColor(0xe0, 0x20, 0x20));
            t.insert("wide-cover.mp3", audioFile(wide));
            t.insert("tone.flac", audioFile(audio(AudioFormat::Flac)));
            GeneratedAudio broken = audio(AudioFormat::FloatWav);
            broken.channels = 1;
            // Even frames are infinite and odd ones NaN, so not one sample is finite.
            broken.sampleAt = [](qint64 frame) {
                return frame % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            };
            t.insert("nan.wav", audioFile(broken));
            GeneratedAudio silent = audio(AudioFormat::FloatWav);
            silent.channels = 1;
            silent.sampleAt = [](qint64) { return 0.0f; };
            t.insert("silence.wav", audioFile(silent));
            GeneratedAudio offset = audio(AudioFormat::FloatWav);
            offset.channels = 1;
            // A constant level, so the signal lies wholly above zero and its mean equals its peak.
            offset.sampleAt = [](qint64) { return 0.5f; };
            t.insert("half-up.wav", audioFile(offset));
            t.insert("still.png", [](const QString& file, QString* error) {
                return writeStill(file, 320, 180, 0x3080f0, "png", error);
            });
            t.insert("still.jpg", [](const QString& file, QString* error) {
                return writeStill(file, 320, 180, 0x3080f0, "jpeg", error);
            });
            t.insert("photo.jpg", [](const QString& file, QString* error) {
                return writeStill(file, 4000, 3000, 0xf0c030, "jpeg", error);
            });
            QByteArray noise(64 * 1024, Qt::Uninitialized);
            // The fixed seed gives the same bytes in each run, and the loop overwrites the whole
            // uninitialised array.
            QRandomGenerator generator(19);
            for (char& c : noise)
                c = char(generator.bounded(256));
            t.insert("random.mp4", bytes(noise));
            // A portrait page: on a 16:9 canvas it stands between black bars, white behind its content.
            t.insert("handout.pdf", [](const QString& file, QString*) {
                QPdfWriter writer(file);
                // Size and margins are set before the painter begins, so that they apply to the
                // first page. With no margins, the writer's width and height span the whole page.
                writer.setPageSize(QPageSize(QSizeF(540, 960), QPageSize::Point));
                writer.setPageMargins(QMarginsF(0, 0, 0, 0));
                QPainter painter(&writer);
                const QRect page(0, 0, writer.width(), writer.height());
                // Leaves out a quarter at the top and at the bottom: on a page 960 units high the
                // blue band runs from 240 to 720.
                painter.fillRect(page.adjusted(0, page.height() / 4, 0, -page.height() / 4), QColor(0x20, 0x50, 0xd0));
                return painter.end();
            });
            t.insert("empty.mp4", bytes({}));
            t.insert("broken.png", bytes(noise.left(4096)));
            // Writes a complete clip first and keeps the first half of its bytes. The complete one
            // stays in the folder as half.mp4.whole.
            t.insert("half.mp4", [](const QString& file, QString* error) {
                if (!writeClip(file + ".whole", clip(1000, true), error))
                    return false;
                QFile whole(file + ".whole");
                if (!whole.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray content = whole.readAll();
                return bytes(content.left(content.size() / 2))(file, error);
            });
            return t;
        }();
        return table;
    }

    QTemporaryDir m_dir;
    // Only the presence of a name counts; the value is true for each entry.
    QHash<QString, bool> m_made;
};

} // namespace kelmar::test
