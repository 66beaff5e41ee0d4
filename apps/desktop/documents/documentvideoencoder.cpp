/*
 * Turns page images into an MP4 by pushing raw BGRA frames through a GStreamer chain of converter,
 * H.264 encoder, parser, muxer and file sink. encode() gets a frame plan from validateRequest(),
 * builds the pipeline and feeds held and blended frames to pushFrame(), which waits in
 * waitForQueueSpace() while the source's queue is full. After the last frame it sends
 * end-of-stream and waits for the bus to confirm it, because the muxer completes the file only
 * then. The helpers return 0 for done, 1 for cancelled and 2 for failed. Once the pipeline has
 * been started, an outcome other than success removes the output file.
 */
#include "documents/documentvideoencoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QtDebug>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr qint64 kFrameBytes = qint64(kWidth) * kHeight * 4;
// One frame is 1920 x 1080 x 4 = 8,294,400 bytes, so the queue limit of four frames is 33,177,600
// bytes.
constexpr guint64 kQueueBytes = 4 * kFrameBytes;
constexpr qint64 kMaxDurationMs = 86'400'000;
constexpr int kConsumeTimeoutMs = 120'000;
constexpr int kEosTimeoutMs = 120'000;

const char kComponentsMissing[] = "The GStreamer H.264/MP4 encoder components are unavailable. Media Foundation "
                                  "H.264 or OpenH264 is required.";
const char kWrongPageSize[] = "A document page image is not the required 1920x1080 size.";

qint64 roundHalfAway(double value)
{
    // llround() rounds halves away from zero whatever the current rounding mode is: 2.5 gives 3,
    // where rounding to even would give 2.
    return qint64(std::llround(value));
}

// Writes an integer whatever integer type the property has; GLib clamps it to the range.
void setIntegerProperty(GstElement* element, const char* name, qint64 value)
{
    // The two possible encoders do not share all their properties. A missing one is skipped here,
    // where g_object_set() would log a warning.
    GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (!param)
        return;
    GValue gvalue = G_VALUE_INIT;
    // The value is clamped to the property's own type before it is narrowed: -1 for an unsigned
    // property becomes 0, where a plain cast would wrap to 4,294,967,295. The validation below
    // then applies the property's narrower range.
    const GType type = G_PARAM_SPEC_VALUE_TYPE(param);
    if (type == G_TYPE_INT) {
        g_value_init(&gvalue, G_TYPE_INT);
        g_value_set_int(&gvalue, int(std::clamp<qint64>(value, G_MININT, G_MAXINT)));
    } else if (type == G_TYPE_UINT) {
        g_value_init(&gvalue, G_TYPE_UINT);
        g_value_set_uint(&gvalue, guint(std::clamp<qint64>(value, 0, G_MAXUINT)));
    } else if (type == G_TYPE_INT64) {
        g_value_init(&gvalue, G_TYPE_INT64);
        g_value_set_int64(&gvalue, value);
    } else if (type == G_TYPE_UINT64) {
        g_value_init(&gvalue, G_TYPE_UINT64);
        g_value_set_uint64(&gvalue, guint64(std::max<qint64>(0, value)));
    } else if (G_TYPE_IS_ENUM(type)) {
        g_value_init(&gvalue, type);
        g_value_set_enum(&gvalue, int(value));
    } else {
        return;
    }
    g_param_value_validate(param, &gvalue);
    g_object_set_property(G_OBJECT(element), name, &gvalue);
    g_value_unset(&gvalue);
}

void setBooleanProperty(GstElement* element, const char* name, bool value)
{
    GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (param && G_PARAM_SPEC_VALUE_TYPE(param) == G_TYPE_BOOLEAN)
        g_object_set(element, name, gboolean(value), nullptr);
}

bool cancelled(std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

QImage loadPage(const QString& path)
{
    QImage image(path);
    if (image.isNull())
        return {};
    // ARGB32 lies in memory as B, G, R, A on a little-endian machine, which matches the BGRA caps
    // of the source. Its rows of 7,680 bytes need no padding, so the image can be copied as one
    // block.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // An unreadable file and a wrong size both come back as a null image, and the caller reports
    // both with the same text.
    if (image.size() != QSize(kWidth, kHeight))
        return {};
    return image;
}

} // namespace

std::optional<DocumentVideoPlan> DocumentVideoEncoder::validateRequest(int pageCount,
                                                                       const DocumentVideoRequest& request,
                                                                       QString* error)
{
    if (error)
        error->clear();
    const auto fail = [error](const char* text) -> std::optional<DocumentVideoPlan> {
        if (error)
            *error = QString::fromLatin1(text);
        return std::nullopt;
    };
    if (pageCount < 1)
        return fail("At least one document page is required.");
    const double page = request.pageDurationSeconds;
    // The finite test is needed: NaN fails every comparison, so the two range checks alone would
    // let it pass.
    if (!std::isfinite(page) || page < 0.1 || page > 600.0)
        return fail("The page duration is invalid.");
    const double dissolve = request.crossDissolveSeconds;
    // The dissolve length is checked only when dissolving is on; otherwise its value is ignored.
    if (request.crossDissolve && (!std::isfinite(dissolve) || dissolve < 0.1 || dissolve > page))
        return fail("Cross Dissolve duration must not exceed the page duration.");

    DocumentVideoPlan plan;
    plan.framesPerSecond = kFps;
    // The default 5 s page and 1 s dissolve give 150 and 30 frames. The dissolve runs inside the
    // page's own time, so three pages make 3 x 150 = 450 frames or 15,000 ms with or without it.
    plan.framesPerPage = int(std::max<qint64>(1, roundHalfAway(page * kFps)));
    plan.crossDissolveFrames =
        request.crossDissolve ? int(std::min<qint64>(plan.framesPerPage, std::max<qint64>(1, roundHalfAway(dissolve * kFps))))
                              : 0;
    plan.totalFrames = qint64(plan.framesPerPage) * pageCount;
    plan.durationMs = roundHalfAway(double(plan.totalFrames) * 1000.0 / double(kFps));
    // The limit itself is allowed: 144 pages of 600 s make exactly 86,400,000 ms and pass, while
    // 145 pages fail.
    if (plan.durationMs < 1 || plan.durationMs > kMaxDurationMs)
        return fail("The converted video would exceed the 24-hour duration limit.");
    return plan;
}

QString DocumentVideoEncoder::busErrorText(GstMessage* errorMessage)
{
    GError* err = nullptr;
    gchar* debug = nullptr;
    // Only an error message may be parsed as one. Null or another type leaves err null and ends in
    // the fallback text. The message stays the caller's to release.
    if (errorMessage && GST_MESSAGE_TYPE(errorMessage) == GST_MESSAGE_ERROR)
        gst_message_parse_error(errorMessage, &err, &debug);
    qWarning().noquote() << "GST_BUS" << (err && err->message ? QString::fromUtf8(err->message) : QStringLiteral("Unknown error"))
                         << QString::fromUtf8(debug ? debug : "");
    const QString text = err && err->message ? QString::fromUtf8(err->message)
                                             : QStringLiteral("Unknown GStreamer encoding error");
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}

int DocumentVideoEncoder::waitForQueueSpace(GstElement* appsrc, GstBus* bus, std::atomic<bool>* cancel, QString* error)
{
    // The timer starts anew for each frame, so the two minutes limit a standstill and not the
    // whole encoding.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (cancelled(cancel))
            return 1;
        // Without this look at the bus, an encoder that has died would appear as a full queue
        // until the timeout ran out, and its own error text would be lost.
        if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            *error = busErrorText(message);
            gst_message_unref(message);
            return 2;
        }
        // The source is set not to block, so it would accept buffers beyond its limit; the limit
        // is kept by this poll. A level of three frames lets the fourth in, and a level of four
        // waits.
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc)) < kQueueBytes)
            return 0;
        if (timer.elapsed() >= kConsumeTimeoutMs) {
            *error = QStringLiteral("The H.264 encoder stopped consuming document frames.");
            return 2;
        }
        QThread::msleep(10);
    }
}

int DocumentVideoEncoder::pushFrame(GstElement* appsrc, GstBus* bus, const QImage& frame, qint64 frameIndex,
                                    std::atomic<bool>* cancel, QString* error)
{
    if (!appsrc || frame.size() != QSize(kWidth, kHeight) || frame.format() != QImage::Format_ARGB32) {
        *error = QStringLiteral("The video frame has an invalid format.");
        return 2;
    }
    if (const int space = waitForQueueSpace(appsrc, bus, cancel, error); space != 0)
        return space;
    const gsize bytes = gsize(frame.sizeInBytes());
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    // The pixels are copied into the buffer, so the caller may change or drop the image as soon as
    // this method returns.
    if (!buffer || gst_buffer_fill(buffer, 0, frame.constBits(), bytes) != bytes) {
        if (buffer)
            gst_buffer_unref(buffer);
        *error = QStringLiteral("Could not allocate a video frame.");
        return 2;
    }
    // Times come from the frame index rather than from adding up durations, so rounding does not
    // build up: frames 1, 2 and 3 start at 33,333,333, 66,666,666 and 100,000,000 ns. The duration
    // is the distance to the next start, 33,333,334 ns for frame 2, which leaves no gaps.
    const GstClockTime pts = gst_util_uint64_scale(guint64(frameIndex), GST_SECOND, kFps);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(guint64(frameIndex + 1), GST_SECOND, kFps) - pts;
    // The push takes over the buffer even when it fails, so it must not be released here.
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) != GST_FLOW_OK) {
        *error = QStringLiteral("The H.264 encoder stopped accepting document frames.");
        // The error text stays set even when this counts as a cancellation; the return code, not
        // the text, tells the two apart.
        return cancelled(cancel) ? 1 : 2;
    }
    return 0;
}

DocumentVideoResult DocumentVideoEncoder::encode(const QStringList& pagePaths, const QString& outputPath,
                                                 const DocumentVideoRequest& request, std::atomic<bool>* cancel,
                                                 const std::function<void(qint64, qint64)>& progress)
{
    DocumentVideoResult result;
    const std::optional<DocumentVideoPlan> plan = validateRequest(int(pagePaths.size()), request, &result.error);
    if (!plan)
        return result;
    if (cancelled(cancel)) {
        result.cancelled = true;
        return result;
    }

    GstElement* pipeline = gst_pipeline_new("document-video-encoder");
    // This reference is held until the end of the call. The elements below are still floating and
    // belong to nobody until the pipeline takes them.
    if (pipeline)
        gst_object_ref_sink(pipeline);
    GstElement* source = gst_element_factory_make("appsrc", "source");
    GstElement* convert = gst_element_factory_make("videoconvert", "convert");
    GstElement* inputFormat = gst_element_factory_make("capsfilter", "encoder-input-format");
    // Looked up before it is made: making a missing element writes a warning to the log each time,
    // and on this system the Media Foundation encoder is never there.
    GstElement* encoder = nullptr;
    if (GstElementFactory* factory = gst_element_factory_find("mfh264enc")) {
        encoder = gst_element_factory_create(factory, "encoder");
        gst_object_unref(factory);
    }
    // Both the property set and the raw input format further down depend on which encoder was
    // made.
    const bool mediaFoundation = encoder != nullptr;
    if (!encoder)
        encoder = gst_element_factory_make("openh264enc", "encoder");
    GstElement* parser = gst_element_factory_make("h264parse", "parser");
    GstElement* h264Format = gst_element_factory_make("capsfilter", "mp4-h264-format");
    GstElement* muxer = gst_element_factory_make("mp4mux", "muxer");
    GstElement* sink = gst_element_factory_make("filesink", "sink");
    // The order matters: the loop further down links each entry to the one after it.
    GstElement* elements[] = {source, convert, inputFormat, encoder, parser, h264Format, muxer, sink};
    // For use only before the elements are added to the pipeline. Sinking turns each floating
    // reference into a real one that the unref then drops; entries that could not be made are null
    // and skipped.
    const auto releaseLoose = [&] {
        for (GstElement* element : elements)
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        if (pipeline)
            gst_object_unref(pipeline);
    };
    const auto failLoose = [&](const QString& text) {
        releaseLoose();
        result.error = text;
        return result;
    };
    if (!pipeline || std::any_of(std::begin(elements), std::end(elements), [](GstElement* e) { return !e; }))
        return failLoose(QString::fromLatin1(kComponentsMissing));

    // Timestamps are in nanoseconds, hence the time format. With a source that is not live and a
    // sink that does not sync to the clock, encoding runs as fast as the machine allows instead of
    // in real time.
    g_object_set(source, "is-live", FALSE, "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes", kQueueBytes,
                 nullptr);
    g_object_set(sink, "location", QDir::toNativeSeparators(outputPath).toUtf8().constData(), "sync", FALSE, nullptr);
    if (mediaFoundation) {
        // This encoder takes its bitrate in kbit/s and openh264enc in bit/s, so 5000 here and
        // 5,000,000 below both mean 5 Mbit/s. A group of 120 frames puts a key frame every 4 s at
        // 30 fps.
        setIntegerProperty(encoder, "bitrate", 5000);
        setIntegerProperty(encoder, "gop-size", 120);
        setIntegerProperty(encoder, "quality-vs-speed", 67);
        setIntegerProperty(encoder, "rc-mode", 0);
        setBooleanProperty(encoder, "low-latency", true);
    } else {
        setIntegerProperty(encoder, "bitrate", 5'000'000);
        setIntegerProperty(encoder, "max-bitrate", 5'000'000);
        setIntegerProperty(encoder, "gop-size", 120);
        setIntegerProperty(encoder, "rate-control", 1);
        setIntegerProperty(encoder, "usage-type", 1);
        setBooleanProperty(encoder, "enable-frame-skip", false);
    }
    setIntegerProperty(parser, "config-interval", -1);
    // The muxer moves the index to the front of the file when it finishes, so playback can begin
    // before the whole file has been read.
    setBooleanProperty(muxer, "faststart", true);

    GstCaps* encoderCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                               mediaFoundation ? "NV12" : "I420", nullptr);
    // MP4 stores H.264 with length prefixes instead of start codes and one whole picture per
    // sample, which is what avc and au ask the parser for.
    GstCaps* h264Caps = gst_caps_from_string("video/x-h264,stream-format=avc,alignment=au");
    if (!encoderCaps || !h264Caps) {
        if (encoderCaps)
            gst_caps_unref(encoderCaps);
        if (h264Caps)
            gst_caps_unref(h264Caps);
        return failLoose(QStringLiteral("Could not create the H.264 encoder format."));
    }
    // Each filter keeps its own reference to the caps, so the local ones are dropped right after.
    g_object_set(inputFormat, "caps", encoderCaps, nullptr);
    g_object_set(h264Format, "caps", h264Caps, nullptr);
    gst_caps_unref(encoderCaps);
    gst_caps_unref(h264Caps);
    // Size and rate are written out here and must stay equal to kWidth, kHeight and kFps, which
    // pushFrame() uses for its checks and timestamps.
    GstCaps* rawCaps = gst_caps_from_string("video/x-raw,format=BGRA,width=1920,height=1080,framerate=30/1,"
                                            "pixel-aspect-ratio=1/1");
    if (!rawCaps)
        return failLoose(QStringLiteral("Could not create the document video format."));
    gst_app_src_set_caps(GST_APP_SRC(source), rawCaps);
    gst_caps_unref(rawCaps);
    gst_app_src_set_duration(GST_APP_SRC(source), gst_util_uint64_scale(guint64(plan->totalFrames), GST_SECOND, kFps));

    // From here the pipeline owns the elements; the pointers stay valid for this call.
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(pipeline), element);
    for (std::size_t i = 0; i + 1 < std::size(elements); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1])) {
            // releaseLoose() would be wrong from here on: the pipeline owns the elements, and
            // dropping its last reference frees them too.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            result.error = QStringLiteral("Could not link the H.264/MP4 encoding pipeline.");
            return result;
        }
    }

    GstBus* bus = gst_element_get_bus(pipeline);
    bool failed = false;
    const auto fail = [&](const QString& text) {
        failed = true;
        result.error = text;
    };
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        fail(message ? busErrorText(message) : QStringLiteral("Could not start the H.264/MP4 encoding pipeline."));
        if (message)
            gst_message_unref(message);
    }

    // Serves both as the index that sets the next timestamp and as the number of frames done, so
    // it grows only after a successful push.
    qint64 frame = 0;
    bool stopCancelled = false;
    QImage current;
    if (!failed) {
        current = loadPage(pagePaths.first());
        if (current.isNull())
            fail(QString::fromLatin1(kWrongPageSize));
    }
    // A false return ends only the inner loop that called it. The flag set here is what stops the
    // outer loop and the later steps.
    const auto pushCounted = [&](const QImage& image) {
        if (cancelled(cancel)) {
            stopCancelled = true;
            return false;
        }
        const int pushed = pushFrame(source, bus, image, frame, cancel, &result.error);
        if (pushed == 1) {
            stopCancelled = true;
            return false;
        }
        if (pushed == 2) {
            failed = true;
            return false;
        }
        ++frame;
        if (progress)
            progress(frame, plan->totalFrames);
        return true;
    };
    for (int page = 0; !failed && !stopCancelled && page < pagePaths.size(); ++page) {
        if (cancelled(cancel)) {
            stopCancelled = true;
            break;
        }
        QImage next;
        // Stays 0 for the last page, which has nothing to dissolve into and is held for its full
        // time.
        int dissolve = 0;
        if (page + 1 < pagePaths.size()) {
            next = loadPage(pagePaths.at(page + 1));
            if (next.isNull()) {
                fail(QString::fromLatin1(kWrongPageSize));
                break;
            }
            dissolve = plan->crossDissolveFrames;
        }
        // With 150 frames per page and 30 of them dissolving, 120 show the page unchanged and 30
        // are blends. When both counts are equal, nothing is held and the page dissolves from its
        // first frame.
        for (int i = 0; i < plan->framesPerPage - dissolve; ++i)
            if (!pushCounted(current))
                break;
        for (int k = 1; !failed && !stopCancelled && k <= dissolve; ++k) {
            // The copy shares its pixels with current until the painter writes to it, so the page
            // itself stays unchanged for the next blend.
            QImage mixed = current;
            QPainter painter(&mixed);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // With 30 steps the opacity runs from 1/30 to 30/30. The last blend draws the next
            // page at full strength, so its held frames follow without a jump.
            painter.setOpacity(double(k) / double(dissolve));
            painter.drawImage(0, 0, next);
            painter.end();
            if (!pushCounted(mixed))
                break;
        }
        // Each page file is read once: the image loaded as the dissolve target becomes the current
        // page.
        current = next;
    }

    // End-of-stream is sent only after every planned frame went in; a run cut short skips this and
    // goes straight to tear-down.
    if (!failed && !stopCancelled && frame == plan->totalFrames) {
        if (gst_app_src_end_of_stream(GST_APP_SRC(source)) != GST_FLOW_OK) {
            fail(QStringLiteral("Could not finish the H.264 video stream."));
        } else {
            QElapsedTimer waited;
            waited.start();
            bool finished = false;
            while (!finished && !failed) {
                if (cancelled(cancel)) {
                    stopCancelled = true;
                    break;
                }
                if (waited.elapsed() >= kEosTimeoutMs) {
                    fail(QStringLiteral("The H.264/MP4 encoder did not finish in time."));
                    break;
                }
                // Waiting in slices of 250 ms lets the loop notice a cancel or the timeout while
                // the encoder is still working off its queue.
                GstMessage* message = gst_bus_timed_pop_filtered(
                    bus, 250 * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
                if (!message)
                    continue;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                    fail(busErrorText(message));
                else
                    finished = true;
                gst_message_unref(message);
            }
            result.success = finished && !failed && !stopCancelled;
        }
    }

    // Going to NULL stops the streaming threads and closes the output file. This has to come
    // before the file is removed, since Windows does not delete a file that is still open for
    // writing.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    result.cancelled = stopCancelled;
    if (result.success) {
        result.durationMs = plan->durationMs;
        result.outputPath = QFileInfo(outputPath).absoluteFilePath();
    } else {
        QFile::remove(outputPath);
    }
    return result;
}

} // namespace kelmar
