/*
 * Makes the thumbnail of an audio file by one of three routes, tried in turn: embedded cover art
 * if the caller prefers it, a placeholder tile if the known length is over the limit, else a
 * waveform. The waveform route decodes to mono floats through a GStreamer pipeline, sorts the
 * samples by time into one column per thumbnail pixel, draws the columns at twice the size and
 * scales the drawing down. The cover route returns nothing when it fails, so the other two still
 * get their turn. Cancellation comes through a shared flag that is polled between blocking calls.
 */
#include "media/audiowaveform.h"

#include "media/mediadurationprobe.h"
#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"
#include "media/thumbnailpipeline.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <gst/app/gstappsink.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <vector>

namespace kelmar {

namespace {
// Wall-clock limit on the pulling loop alone; discovery and pipeline start come before the clock
// is started.
constexpr qint64 kDecodeBudgetMs = 30'000;
// The longest one pull blocks, and so roughly how long a cancel can go unnoticed while decoding.
constexpr GstClockTime kPullWait = 250 * GST_MSECOND;
constexpr gsize kMaxCoverBytes = 16'777'216;
constexpr int kMaxCoverSide = 10'000;
// Applies beside the side limit: 8,000 x 6,000 passes on its sides but has 48,000,000 pixels and
// is refused.
constexpr qint64 kMaxCoverPixels = 40'000'000;
constexpr GstClockTime kCoverDiscoveryTimeout = 5 * GST_SECOND;

// A null flag means the caller cannot cancel.
bool isCanceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// The decoded sound reduced to one value per column: each keeps the first sample that falls in it.
struct WaveformColumns {
    // The width must be at least 1, or the clamp in add has no valid range.
    explicit WaveformColumns(int width) : values(std::size_t(width), 0.0f), filled(std::size_t(width), 0) {}

    // Places each sample by its time: the buffer's timestamp plus the offset within the buffer, or
    // the running sample count when the buffer has no timestamp. With 160 columns over 10 s, a
    // sample at 2.5 s goes to column 160 * 2.5 / 10 = 40.
    void add(const float* samples, qint64 count, GstClockTime pts, quint64 samplesSeen, int rate, double totalNs)
    {
        const int width = int(values.size());
        for (qint64 i = 0; i < count; ++i) {
            const double t = GST_CLOCK_TIME_IS_VALID(pts) ? double(pts) + double(i) * 1e9 / rate
                                                          : double(samplesSeen + quint64(i)) * 1e9 / rate;
            // A sample at or past the stated end would give column `width` or more; the clamp
            // keeps it in the last one.
            const int column = std::clamp(int(qint64(double(width) * t / totalNs)), 0, width - 1);
            if (filled[std::size_t(column)])
                continue;
            // Infinities and NaN become silence but still claim the column, so they never reach
            // the path in drawWaveform.
            const float v = samples[i];
            values[std::size_t(column)] = std::isfinite(v) ? v : 0.0f;
            filled[std::size_t(column)] = 1;
        }
    }

    std::vector<float> values;
    // Kept apart from the values because 0.0 is also a real sample.
    std::vector<char> filled;
};

// Column i is drawn at x = 2i, because the canvas is twice as wide as the column count. On a
// canvas 180 pixels high the middle is 90, so a sample of 0.5 lands at 90 - 45 = 45.
QImage drawWaveform(const WaveformColumns& columns, QSize canvasSize)
{
    QImage canvas(canvasSize, QImage::Format_RGBA8888);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int mid = canvasSize.height() / 2;
    painter.setPen(QPen(QColor(0x25, 0x4d, 0x2c), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPoint(0, mid), QPoint(canvasSize.width() - 1, mid));
    painter.setPen(QPen(QColor(0x4d, 0xb8, 0x58), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    const int amplitude = std::max(1, mid);
    QPainterPath path;
    // Carried across columns that got no sample, so gaps continue at the last height; columns
    // before the first filled one stay on the centre line.
    float v = 0.0f;
    for (std::size_t i = 0; i < columns.values.size(); ++i) {
        if (columns.filled[i])
            v = columns.values[i];
        // Float samples may exceed full scale, which would take the line off the canvas.
        const double clamped = std::clamp(double(v), -1.0, 1.0);
        const QPointF point(2.0 * double(i), mid - std::round(amplitude * clamped));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    painter.drawPath(path);
    painter.end();
    return canvas;
}

// Meant for the image at its final size, since scaling afterwards would shrink and blur the text.
// Only the last suffix is shown: "take.final.flac" gives "FLAC".
void drawSuffix(QImage& image, const QString& filePath)
{
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPointSizeF(6.5);
    painter.setFont(font);
    painter.setPen(QColor(0xae, 0xb6, 0xb9));
    painter.drawText(image.rect().adjusted(3, 3, -3, -3), Qt::AlignHCenter | Qt::AlignBottom,
                     QFileInfo(filePath).suffix().toUpper());
}

QString trimmedTagString(const GstTagList* tags, const char* name)
{
    // GStreamer hands over a copy of the string, which has to be freed here.
    gchar* value = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, name, &value))
        return {};
    const QString text = QString::fromUtf8(value).trimmed();
    g_free(value);
    return text;
}

// Prefers the codec named in the tags and falls back to describing the caps. The tags are borrowed
// from the stream info, while the caps arrive as a reference that must be released.
QString streamCodec(GstDiscovererStreamInfo* stream)
{
    QString codec;
    if (const GstTagList* tags = gst_discoverer_stream_info_get_tags(stream))
        codec = describeCodec(trimmedTagString(tags, GST_TAG_AUDIO_CODEC));
    if (codec.isEmpty()) {
        if (GstCaps* caps = gst_discoverer_stream_info_get_caps(stream)) {
            gchar* description = gst_pb_utils_get_codec_description(caps);
            codec = describeCodec(QString::fromUtf8(description).trimmed());
            g_free(description);
            gst_caps_unref(caps);
        }
    }
    return codec;
}
} // namespace

// An unknown length gets the full rate. 600 s gives 16,000,000 / 600 = 26,666 Hz, and the longest
// waveform, 7,200 s, gives 2,222 Hz.
int waveformSampleRate(std::optional<qint64> knownDurationMs)
{
    if (!knownDurationMs || *knownDurationMs <= 0)
        return 48000;
    // Lengths under a second round down to 0, which would divide by zero.
    const qint64 seconds = std::max<qint64>(1, *knownDurationMs / 1000);
    return int(std::clamp<qint64>(16'000'000 / seconds, 2000, 48000));
}

// Size limits are applied in two steps: the encoded size before the bytes are mapped, and the
// dimensions from the header before the pixels are decoded. A picture that fails either step, or
// the decoding, moves the search on to the next tag.
QImage albumArtFromTags(const GstTagList* tags, QSize size)
{
    if (!tags)
        return {};
    for (const char* name : {GST_TAG_IMAGE, GST_TAG_PREVIEW_IMAGE}) {
        GstSample* sample = nullptr;
        if (!gst_tag_list_get_sample(tags, name, &sample))
            continue;
        QByteArray bytes;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_get_size(buffer) <= kMaxCoverBytes && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // A deep copy, so the buffer and its sample can be released before decoding.
            bytes = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        if (bytes.isEmpty())
            continue;
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device);
        reader.setAutoDetectImageFormat(true);
        reader.setAutoTransform(true);
        const QSize reported = reader.size();
        // A picture whose size cannot be read ahead of decoding is skipped too, as the limits
        // could not be applied to it.
        if (!reported.isValid() || reported.width() > kMaxCoverSide || reported.height() > kMaxCoverSide ||
            qint64(reported.width()) * reported.height() > kMaxCoverPixels)
            continue;
        // Reads the picture to fit a box twice the thumbnail's size: for a 160 x 90 thumbnail, a
        // 1,000 x 1,000 cover is read at 180 x 180.
        reader.setScaledSize(reported.scaled(QSize(size.width() * 2, size.height() * 2), Qt::KeepAspectRatio));
        const QImage picture = reader.read();
        if (picture.isNull())
            continue;
        return fitPictureOnBlack(picture, size);
    }
    return {};
}

// Blocks during discovery, which the flag cannot interrupt; it is looked at before, after, and
// once more at the end. Without a usable picture the result is nullopt, even if codec and duration
// were found.
std::optional<MediaThumbnailResult> findAudioAlbumArt(const QString& filePath, QSize size,
                                                      const std::atomic<bool>* cancel)
{
    if (isCanceled(cancel))
        return std::nullopt;
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(kCoverDiscoveryTimeout, &error);
    g_clear_error(&error);
    if (!discoverer)
        return std::nullopt;
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, encodedFileUri(filePath).constData(), &error);
    g_clear_error(&error);
    g_object_unref(discoverer);
    if (!info)
        return std::nullopt;
    if (gst_discoverer_info_get_result(info) != GST_DISCOVERER_OK || isCanceled(cancel)) {
        gst_discoverer_info_unref(info);
        return std::nullopt;
    }

    // streamCodec needs this before it asks for a codec description; repeated calls do nothing.
    gst_pb_utils_init();
    QImage picture;
    QString codec;
    GList* audioStreams = gst_discoverer_info_get_audio_streams(info);
    // Runs on after a picture is found, because the codec text may come from a later stream.
    for (GList* node = audioStreams; node; node = node->next) {
        auto* stream = GST_DISCOVERER_STREAM_INFO(node->data);
        if (picture.isNull())
            picture = albumArtFromTags(gst_discoverer_stream_info_get_tags(stream), size);
        if (codec.isEmpty())
            codec = streamCodec(stream);
    }
    gst_discoverer_stream_info_list_free(audioStreams);
    // Containers, and then the file's overall tags, are asked only when no audio stream had a
    // usable picture.
    if (picture.isNull()) {
        GList* containers = gst_discoverer_info_get_container_streams(info);
        for (GList* node = containers; node && picture.isNull(); node = node->next)
            picture = albumArtFromTags(gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(node->data)), size);
        gst_discoverer_stream_info_list_free(containers);
    }
    if (picture.isNull())
        picture = albumArtFromTags(gst_discoverer_info_get_tags(info), size);
    const GstClockTime duration = gst_discoverer_info_get_duration(info);
    gst_discoverer_info_unref(info);
    if (picture.isNull() || isCanceled(cancel))
        return std::nullopt;

    MediaThumbnailResult result;
    result.image = picture;
    result.mediaType = PlaylistMediaType::Audio;
    result.succeeded = true;
    result.mediaDescription = codec;
    if (duration != 0 && duration != GST_CLOCK_TIME_NONE)
        result.durationMs = qint64(duration / GST_MSECOND);
    return result;
}

// The cover is tried before the length check, so a recording over the limit can still show its
// art. An unknown length skips the tile and is decoded at the full rate, within the time budget.
MediaThumbnailResult MediaThumbnailer::renderAudioWaveform(const QString& filePath,
                                                           std::optional<qint64> knownDurationMs, QSize size,
                                                           bool preferAlbumArt, const std::atomic<bool>* cancel)
{
    if (preferAlbumArt)
        if (auto cover = findAudioAlbumArt(filePath, size, cancel))
            return *cover;
    if (knownDurationMs && *knownDurationMs > kLongestWaveformMs) {
        MediaThumbnailResult tile;
        tile.image = renderPlaceholderTile(filePath, PlaylistMediaType::Audio, size, false);
        tile.mediaType = PlaylistMediaType::Audio;
        tile.succeeded = true;
        return tile;
    }

    const auto fail = [&](const QString& message) {
        return failedThumbnailResult(filePath, PlaylistMediaType::Audio, size, message);
    };
    const int rate = waveformSampleRate(knownDurationMs);
    QString error;
    // sync=false lets decoding run faster than real time, and drop=false makes the decoder wait
    // when 64 buffers are unread instead of losing samples.
    const ThumbnailPipeline pipeline = launchFileThumbnailPipeline(
        QByteArray("uridecodebin name=source ! queue max-size-buffers=16 ! audioconvert ! audioresample ! "
                   "audio/x-raw,format=F32LE,channels=1,rate=") +
            QByteArray::number(rate) +
            ",layout=interleaved ! appsink name=thumbnail_sink sync=false max-buffers=64 drop=false",
        filePath, &error);
    if (!pipeline)
        return fail(error);
    GstElement* bin = pipeline.get();
    const ElementRef sink(bin, "thumbnail_sink");
    if (!sink)
        return fail(QStringLiteral("Could not create the audio waveform output."));
    error = startThumbnailPipeline(bin, GST_STATE_PLAYING, cancel, QStringLiteral("Could not open the audio."),
                                   QStringLiteral("Failed to load the audio."));
    if (!error.isEmpty())
        return fail(error);

    // Two durations are kept: the pipeline's own goes into the result, while the caller's, when
    // positive, sets the time scale of the columns.
    gint64 queried = -1;
    if (!gst_element_query_duration(bin, GST_FORMAT_TIME, &queried))
        queried = -1;
    gint64 totalNs = -1;
    if (knownDurationMs && *knownDurationMs > 0)
        totalNs = *knownDurationMs * gint64(GST_MSECOND);
    else if (!gst_element_query_duration(bin, GST_FORMAT_TIME, &totalNs))
        totalNs = -1;
    if (totalNs <= 0)
        return fail(QStringLiteral("Could not determine the audio duration."));

    const QSize canvasSize(size.width() * 2, size.height() * 2);
    WaveformColumns columns(size.width());
    bool anySample = false;
    quint64 samplesSeen = 0;
    QString busError;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kDecodeBudgetMs) {
        if (isCanceled(cancel))
            return fail(QStringLiteral("Audio waveform generation was canceled."));
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), kPullWait);
        // No sample means end of stream, an error, or just a slow decoder; only the last goes
        // round again.
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink.get())))
                break;
            GstBus* bus = gst_element_get_bus(bin);
            GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            gst_object_unref(bus);
            if (message) {
                busError = logBusError(message);
                gst_message_unref(message);
                // An empty busError stands for "no error" below, so an error without text needs
                // one.
                if (busError.isEmpty())
                    busError = QStringLiteral("Unknown error");
                break;
            }
            continue;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            gst_sample_unref(sample);
            continue;
        }
        anySample = true;
        const qint64 count = qint64(map.size / sizeof(float));
        columns.add(reinterpret_cast<const float*>(map.data), count, GST_BUFFER_PTS(buffer), samplesSeen, rate,
                    double(totalNs));
        // Lets a buffer without a timestamp follow on: after 96,000 samples at 48,000 Hz it starts
        // at 2 s.
        samplesSeen += quint64(count);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    const bool timedOut = elapsed.elapsed() >= kDecodeBudgetMs;
    // A partly filled waveform is not shown: an error or a time-out fails the whole render.
    if (!anySample || !busError.isEmpty() || timedOut) {
        if (!busError.isEmpty())
            return fail(busError);
        return fail(timedOut ? QStringLiteral("Audio waveform generation timed out.")
                             : QStringLiteral("Could not retrieve audio samples."));
    }

    // Smooth scaling may change the pixel format, so it is converted back.
    QImage image = drawWaveform(columns, canvasSize)
                       .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGBA8888);
    drawSuffix(image, filePath);
    MediaThumbnailResult result;
    result.image = image;
    result.mediaType = PlaylistMediaType::Audio;
    result.succeeded = true;
    result.mediaDescription = readCodecTag(sink.get(), GST_TAG_AUDIO_CODEC);
    if (queried > 0)
        result.durationMs = queried / qint64(GST_MSECOND);
    return result;
}

} // namespace kelmar
