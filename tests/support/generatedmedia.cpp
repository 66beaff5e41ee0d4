/*
 * Generates small media files for tests by running GStreamer pipelines, so that their content is
 * known exactly. Each pipeline writer composes a textual pipeline description, launches it, sets
 * the output path and source properties on the named elements, and plays it to the end of the
 * stream. Pictures and samples that come from a caller's function enter through an appsrc, whose
 * callback makes one buffer per call; plain colours and tones come from GStreamer's test sources.
 * A folder class on top reuses files it finds under the wanted name, and one helper damages a
 * finished fragmented MP4.
 */
#include "support/generatedmedia.h"

#include "support/crashtrace.h"

#include <QFile>
#include <QFileInfo>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kelmar::test {

namespace {

// Bounds the wait for the end of the stream, so a pipeline that hangs fails its test with a
// message.
constexpr GstClockTime kGenerationTimeout = 120 * GST_SECOND;

// An element has to be in the NULL state before its last reference goes, so the early returns of
// the writers are covered here too.
struct PipelineDeleter {
    void operator()(GstElement* pipeline) const
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The fatal-errors flag makes a missing element or a bad link fail the launch instead of yielding
// a partly built pipeline. On failure the result is empty and the error holds the parser's
// message.
Pipeline launch(const QByteArray& description, QString* error)
{
    GError* parseError = nullptr;
    GstElement* pipeline =
        gst_parse_launch_full(description.constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
    if (parseError) {
        setError(error, QString::fromUtf8(parseError->message));
        g_clear_error(&parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return {};
    }
    return Pipeline(pipeline);
}

// Returns a new reference that the caller must release, or null if no element has that name.
GstElement* element(GstElement* pipeline, const char* name)
{
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

bool setLocation(GstElement* pipeline, const QString& path, QString* error)
{
    GstElement* sink = element(pipeline, "sink");
    if (!sink) {
        setError(error, QStringLiteral("no file sink"));
        return false;
    }
    // The path is set as a property and not written into the launch text, where spaces and quotes
    // would need escaping.
    g_object_set(sink, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(sink);
    return true;
}

// Plays the pipeline to its end; the file is complete once EOS has reached every sink.
bool runToEnd(GstElement* pipeline, QString* error)
{
    // Catches only an immediate refusal. A failure that turns up while the pipeline is starting
    // arrives as an error message on the bus below.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        setError(error, QStringLiteral("the generating pipeline would not start"));
        return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kGenerationTimeout, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    bool ok = false;
    if (!message) {
        setError(error, QStringLiteral("generating the media timed out"));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* busError = nullptr;
        gst_message_parse_error(message, &busError, nullptr);
        setError(error, QString::fromUtf8(busError ? busError->message : "unknown error"));
        g_clear_error(&busError);
    } else {
        ok = true;
    }
    if (message)
        gst_message_unref(message);
    // Stops the streaming threads, so the appsrc callbacks no longer touch the frame state that
    // lives on the caller's stack.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return ok;
}

// Frames of a colour that changes over time, made as they are asked for.
struct ColourFrames {
    GeneratedClip clip;
    int frameCount = 0;
    // Index of the frame to make next; once it reaches frameCount, the callback ends the stream.
    int next = 0;
};

// Called by appsrc when it wants data. Each call pushes one frame or, after the last one, signals
// the end of the stream, which lets the muxer finish the file.
void pushColourFrame(GstAppSrc* source, guint, gpointer data)
{
    auto* frames = static_cast<ColourFrames*>(data);
    if (frames->next >= frames->frameCount) {
        gst_app_src_end_of_stream(source);
        return;
    }
    const GeneratedClip& clip = frames->clip;
    // Scaled from the frame number rather than summed from durations, so rounding does not build
    // up: at 30 fps frame 3 is at exactly 100000000 ns, while three rounded durations give
    // 99999999.
    const GstClockTime pts = gst_util_uint64_scale(frames->next, GST_SECOND, clip.frameRate);
    const gsize size = gsize(clip.width) * gsize(clip.height) * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // A painter takes precedence over a colour function. The image wraps the mapped buffer without
    // a copy, so the painting lands in the frame itself, and the black fill gives defined pixels
    // wherever the painter draws nothing.
    if (clip.paintFrame) {
        QImage frame(map.data, clip.width, clip.height, clip.width * 4, QImage::Format_RGBA8888);
        frame.fill(Qt::black);
        clip.paintFrame(frames->next, frame);
    } else {
        // The colour is asked for by time in whole milliseconds, so frame 1 at 30 fps asks for 33.
        // It is packed as 0xRRGGBB: 0x20c060 becomes the bytes 32, 192, 96 and an opaque alpha.
        const quint32 rgb = clip.rgbAt(qint64(pts / GST_MSECOND));
        for (gsize i = 0; i < size; i += 4) {
            map.data[i] = guint8(rgb >> 16);
            map.data[i + 1] = guint8(rgb >> 8);
            map.data[i + 2] = guint8(rgb);
            map.data[i + 3] = 0xff;
        }
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, clip.frameRate);
    ++frames->next;
    // The push takes over the buffer's reference, so there is no unref here.
    gst_app_src_push_buffer(source, buffer);
}

// Samples from a function, 10 ms a buffer.
struct SampleFrames {
    GeneratedAudio audio;
    qint64 frameCount = 0;
    qint64 next = 0;
};

// The audio counterpart of pushColourFrame, advancing by a block of frames per call.
void pushSamples(GstAppSrc* source, guint, gpointer data)
{
    auto* samples = static_cast<SampleFrames*>(data);
    if (samples->next >= samples->frameCount) {
        gst_app_src_end_of_stream(source);
        return;
    }
    const GeneratedAudio& audio = samples->audio;
    // At 48000 Hz a block is 480 frames; the last one shrinks to what is left, so the sound has
    // exactly frameCount frames.
    const qint64 frames = std::min<qint64>(audio.rate / 100, samples->frameCount - samples->next);
    std::vector<float> block(std::size_t(frames * audio.channels));
    // The function is asked with the absolute frame number, and every channel of a frame gets the
    // same value, provided the function depends on nothing else.
    for (qint64 f = 0; f < frames; ++f)
        for (int c = 0; c < audio.channels; ++c)
            block[std::size_t(f * audio.channels + c)] = audio.sampleAt(samples->next + f);
    GstBuffer* buffer = gst_buffer_new_memdup(block.data(), block.size() * sizeof(float));
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(samples->next, GST_SECOND, audio.rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, audio.rate);
    samples->next += frames;
    gst_app_src_push_buffer(source, buffer);
}

// Picks the first AAC encoder installed. If there is none it still returns a name, so that the
// launch fails with an error naming the missing element.
QByteArray aacEncoder()
{
    for (const char* factory : {"avenc_aac", "voaacenc", "fdkaacenc"}) {
        if (GstElementFactory* found = gst_element_factory_find(factory)) {
            gst_object_unref(found);
            return factory;
        }
    }
    return "avenc_aac";
}

// Builds the head of an audio branch. With a custom source it yields an appsrc that stays silent
// until the caller attaches pushSamples; tone and volume are then ignored.
QByteArray toneSource(const char* name, qint64 durationMs, int rate, int channels, double hz, double volume,
                      bool custom)
{
    const QByteArray caps = QByteArray("audio/x-raw,format=F32LE,layout=interleaved,rate=") +
                            QByteArray::number(rate) + ",channels=" + QByteArray::number(channels);
    if (custom)
        return QByteArray("appsrc name=") + name + " format=time caps=\"" + caps + "\"";
    // Buffers are 10 ms long and their number is rounded up: 1005 ms gives 101 buffers, so the
    // tone runs for 1010 ms.
    const qint64 buffers = (durationMs + 9) / 10;
    return QByteArray("audiotestsrc name=") + name + " wave=sine freq=" + QByteArray::number(hz) +
           " volume=" + QByteArray::number(volume) + " samplesperbuffer=" + QByteArray::number(rate / 100) +
           " num-buffers=" + QByteArray::number(buffers) + " ! " + caps;
}

} // namespace

void initTestGStreamer()
{
    traceCrashingThread();
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

bool writeClip(const QString& path, const GeneratedClip& clip, QString* error)
{
    initTestGStreamer();
    if (!clip.video && !clip.audio) {
        setError(error, QStringLiteral("a clip needs a picture or a sound"));
        return false;
    }
    // Rounded up so the picture covers the whole duration: 1001 ms at 30 fps gives 31 frames.
    const int frameCount = int((clip.durationMs * clip.frameRate + 999) / 1000);
    const QByteArray videoCaps = "video/x-raw,width=" + QByteArray::number(clip.width) +
                                 ",height=" + QByteArray::number(clip.height) +
                                 ",framerate=" + QByteArray::number(clip.frameRate) + "/1";
    // The muxer is named so that the video and audio branches, appended later, can both link to it
    // with "mux.".
    QByteArray description = "mp4mux name=mux ";
    // Fragmenting is what puts "moof" boxes into the file, which garbleLastFragment needs.
    if (clip.fragmentMs > 0)
        description += "fragment-duration=" + QByteArray::number(clip.fragmentMs) + " ";
    description += "! filesink name=sink ";
    if (clip.video) {
        if (clip.rgbAt || clip.paintFrame)
            description += "appsrc name=vsrc format=time caps=\"" + videoCaps +
                           ",format=RGBA,pixel-aspect-ratio=1/1\" ! videoconvert ! video/x-raw,format=I420 ! ";
        else
            description += "videotestsrc name=vsrc pattern=solid-color num-buffers=" +
                           QByteArray::number(frameCount) + " ! " + videoCaps + ",pixel-aspect-ratio=1/1,format=I420 ! ";
        // Without B-frames the coded order is the display order, and there is a key frame at least
        // once a second. The queue gives each branch its own thread, so the muxer can wait for one
        // input while the other goes on.
        description += "x264enc speed-preset=ultrafast bframes=0 key-int-max=" +
                       QByteArray::number(clip.frameRate) + " ! h264parse ! queue ! mux. ";
    }
    if (clip.audio)
        description += toneSource("asrc", clip.durationMs, 48000, 2, clip.toneHz, clip.toneVolume, bool(clip.sampleAt)) +
                       " ! audioconvert ! " + aacEncoder() + " ! queue ! mux. ";

    Pipeline pipeline = launch(description, error);
    if (!pipeline || !setLocation(pipeline.get(), path, error))
        return false;
    // Handed to the appsrc by address and changed from its streaming thread, so it has to stay in
    // place until the run is over.
    ColourFrames frames{clip, frameCount, 0};
    if (clip.video) {
        GstElement* source = element(pipeline.get(), "vsrc");
        if (clip.rgbAt || clip.paintFrame) {
            GstAppSrcCallbacks callbacks{};
            callbacks.need_data = pushColourFrame;
            gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &frames, nullptr);
        } else {
            // The property is ARGB, so the top byte is set to make the colour opaque.
            g_object_set(source, "foreground-color", guint(0xff000000u | clip.rgb), nullptr);
        }
        gst_object_unref(source);
    }
    // Rate and channel count keep GeneratedAudio's defaults. They must match the 48000 Hz stereo
    // given in the caps above, because pushSamples sizes and times its buffers by them.
    GeneratedAudio sound;
    sound.durationMs = clip.durationMs;
    sound.sampleAt = clip.sampleAt;
    SampleFrames samples{sound, clip.durationMs * 48000 / 1000, 0};
    if (clip.audio && clip.sampleAt) {
        GstElement* source = element(pipeline.get(), "asrc");
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = pushSamples;
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &samples, nullptr);
        gst_object_unref(source);
    }
    return runToEnd(pipeline.get(), error);
}

// Overwrites everything after the last "moof" box header with noise, up to the end of the file.
// The earlier fragments and the file's length stay as they were, so a reader gets through the
// start and meets the damage late.
bool garbleLastFragment(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        setError(error, QStringLiteral("cannot open ") + path);
        return false;
    }
    QByteArray bytes = file.readAll();
    qint64 lastFragment = -1;
    // Walks the top-level boxes, each starting with a big-endian 32-bit size, which counts the
    // header, and a four-letter type. Size bytes 00 00 02 1c mean that the next box starts 540
    // bytes on.
    for (qint64 at = 0; at + 8 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
        const quint32 size = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        if (bytes.mid(at + 4, 4) == "moof")
            lastFragment = at;
        // Sizes 0 and 1 have special meanings in MP4 and give no distance to step; a 0 would also
        // keep the loop on the same spot.
        if (size < 8)
            break;
        at += size;
    }
    if (lastFragment < 0) {
        setError(error, QStringLiteral("no fragment in ") + path);
        return false;
    }
    // A xorshift generator with a fixed seed, so the damage is the same in every run. The seed
    // must not be 0, from which the generator never leaves.
    quint32 noise = 0x2545f491u;
    // The 8 bytes of size and type are kept, so the box is still recognised as a fragment.
    for (qint64 i = lastFragment + 8; i < bytes.size(); ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        bytes[i] = char(noise & 0xff);
    }
    // Reading left the position at the end. The bytes go back in full over the old ones, so no
    // truncation is needed.
    if (!file.seek(0) || file.write(bytes) != bytes.size()) {
        setError(error, QStringLiteral("cannot write ") + path);
        return false;
    }
    return true;
}

GeneratedAudio loudThenQuietMp3()
{
    GeneratedAudio sound;
    sound.format = AudioFormat::Mp3;
    sound.durationMs = 12000;
    // Six seconds of full-range noise, then silence. The noise is computed from the frame number
    // alone and so repeats in every run: the remainder 0 to 2000 maps to -1 to 1, and frame 1
    // leaves 1207, giving about 0.207.
    sound.sampleAt = [rate = sound.rate](qint64 frame) {
        return frame < 6 * rate ? float((frame * 2654435761u) % 2001) / 1000.0f - 1.0f : 0.0f;
    };
    return sound;
}

bool writeAudio(const QString& path, const GeneratedAudio& audio, QString* error)
{
    initTestGStreamer();
    QByteArray description =
        toneSource("asrc", audio.durationMs, audio.rate, audio.channels, audio.toneHz, audio.toneVolume,
                   bool(audio.sampleAt)) +
        " ! audioconvert ! ";
    switch (audio.format) {
    case AudioFormat::Aac:
        description += aacEncoder() + " ! mp4mux ! filesink name=sink";
        break;
    case AudioFormat::Mp3:
        // The only format with an element named "tagger", so a cover image asked for with another
        // one fails below.
        description += "lamemp3enc ! id3v2mux name=tagger ! filesink name=sink";
        break;
    case AudioFormat::Flac:
        description += "flacenc ! filesink name=sink";
        break;
    case AudioFormat::FloatWav:
        // The caps make audioconvert hand over 32-bit floats, so the WAV keeps them instead of
        // integer samples.
        description += "audio/x-raw,format=F32LE ! wavenc ! filesink name=sink";
        break;
    }
    Pipeline pipeline = launch(description, error);
    if (!pipeline || !setLocation(pipeline.get(), path, error))
        return false;

    SampleFrames samples{audio, audio.durationMs * audio.rate / 1000, 0};
    if (audio.sampleAt) {
        GstElement* source = element(pipeline.get(), "asrc");
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = pushSamples;
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &samples, nullptr);
        gst_object_unref(source);
    }
    // The cover has to be set before the pipeline runs, since the ID3v2 tag is written at the head
    // of the file.
    if (!audio.coverImage.isEmpty()) {
        GstElement* tagger = element(pipeline.get(), "tagger");
        if (!tagger) {
            setError(error, QStringLiteral("this format carries no cover"));
            return false;
        }
        GstSample* cover = gst_tag_image_data_to_image_sample(
            reinterpret_cast<const guint8*>(audio.coverImage.constData()), guint(audio.coverImage.size()),
            GST_TAG_IMAGE_TYPE_FRONT_COVER);
        if (!cover) {
            gst_object_unref(tagger);
            setError(error, QStringLiteral("the cover is not a picture GStreamer knows"));
            return false;
        }
        gst_tag_setter_add_tags(GST_TAG_SETTER(tagger), GST_TAG_MERGE_REPLACE, GST_TAG_IMAGE, cover, nullptr);
        // The tag list holds its own reference to the sample, so this one can go.
        gst_sample_unref(cover);
        gst_object_unref(tagger);
    }
    return runToEnd(pipeline.get(), error);
}

// Renders one frame of a single colour. Only the exact format "jpeg" selects JPEG; any other
// string gives a PNG.
bool writeStill(const QString& path, int width, int height, quint32 rgb, const char* format, QString* error)
{
    initTestGStreamer();
    const QByteArray encoder = QByteArray(format) == "jpeg" ? "jpegenc" : "pngenc snapshot=true";
    const QByteArray description = "videotestsrc name=vsrc pattern=solid-color num-buffers=1 ! video/x-raw,width=" +
                                   QByteArray::number(width) + ",height=" + QByteArray::number(height) +
                                   " ! videoconvert ! " + encoder + " ! filesink name=sink";
    Pipeline pipeline = launch(description, error);
    if (!pipeline || !setLocation(pipeline.get(), path, error))
        return false;
    GstElement* source = element(pipeline.get(), "vsrc");
    g_object_set(source, "foreground-color", guint(0xff000000u | rgb), nullptr);
    gst_object_unref(source);
    return runToEnd(pipeline.get(), error);
}

} // namespace kelmar::test

namespace kelmar::test {

// No format is passed, so Qt chooses it from the file name's suffix.
bool writeImage(const QString& path, const QImage& image, QString* error)
{
    if (image.save(path))
        return true;
    setError(error, QStringLiteral("could not write the picture %1").arg(path));
    return false;
}

// Holds spaces, '#', '%' and letters outside ASCII, which go wrong wherever a path is pasted into
// a URL unencoded or converted with the wrong encoding.
QString awkwardFileName(const QString& suffix)
{
    return QStringLiteral("clip #1 100% Grüße ñ 映像") + suffix;
}

// An existing file is returned by its name alone, without a check that it fits the clip, so each
// set of clip settings needs its own name. An empty string means that generation failed.
QString GeneratedMediaFolder::make(const QString& name, const GeneratedClip& clip, QString* error)
{
    const QString file = path(name);
    if (QFileInfo::exists(file) || writeClip(file, clip, error))
        return file;
    return {};
}

QString GeneratedMediaFolder::clip(QString* error)
{
    return make(QStringLiteral("clip.mp4"), GeneratedClip{}, error);
}

QString GeneratedMediaFolder::videoOnlyClip(QString* error)
{
    GeneratedClip clip;
    clip.audio = false;
    return make(QStringLiteral("video-only.mp4"), clip, error);
}

QString GeneratedMediaFolder::audioOnlyClip(QString* error)
{
    GeneratedClip clip;
    clip.video = false;
    return make(QStringLiteral("audio-only.m4a"), clip, error);
}

QString GeneratedMediaFolder::awkwardlyNamedClip(QString* error)
{
    return make(awkwardFileName(QStringLiteral(".mp4")), GeneratedClip{}, error);
}

// Follows the same reuse rule as make(), for a 320x180 PNG.
QString GeneratedMediaFolder::still(QString* error)
{
    const QString file = path(QStringLiteral("still.png"));
    if (QFileInfo::exists(file) || writeStill(file, 320, 180, 0x20c060, "png", error))
        return file;
    return {};
}

} // namespace kelmar::test
