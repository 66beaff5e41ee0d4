/*
 * Launches GStreamer pipelines for thumbnails, waits on them within limits and turns their output
 * into Qt images and text. A renderer launches a description, starts it, pulls a sample and
 * converts it; when its ThumbnailPipeline handle goes, releaseThumbnailPipeline shuts the pipeline
 * down. Failures travel as text, through an optional error pointer while building and from the
 * pipeline's bus once it has been started. The camera source's element and property names are
 * shared between threads behind a mutex.
 */
#include "media/thumbnailpipeline.h"

#include "media/mediadurationprobe.h"
#include "media/placeholdertiles.h"
#include "runtime/decoderthreads.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <mutex>

namespace kelmar {

namespace {
// Longest single blocking call in the wait loops, so a cancel flag is noticed within about 100 ms;
// a 5 s limit comes to some 50 polls.
constexpr GstClockTime kPollStep = 100 * GST_MSECOND;
constexpr GstClockTime kNullConfirmation = 2 * GST_SECOND;

bool isCanceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

std::mutex g_uvcSourceMutex;
QByteArray g_uvcSourceFactory = "v4l2src";
QByteArray g_uvcSourceProperty = "device";
} // namespace

// The lookup by name hands over a new reference, or null when the pipeline is null or has no such
// element. Callers test the ref before using it.
ElementRef::ElementRef(GstElement* pipeline, const char* name)
    : element(pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), name) : nullptr)
{
}

ElementRef::~ElementRef()
{
    if (element)
        gst_object_unref(element);
}

void ThumbnailPipelineRelease::operator()(GstElement* pipeline) const
{
    releaseThumbnailPipeline(pipeline);
}

ThumbnailPipeline launchThumbnailPipeline(const QByteArray& description, QString* error)
{
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.constData(), &parseError);
    // A parse can return a pipeline and an error together, so the text may be filled on success
    // too. Callers must judge by the returned pipeline, not by the message.
    QString message;
    if (parseError) {
        message = QString::fromUtf8(parseError->message);
        g_clear_error(&parseError);
    }
    if (!pipeline && message.isEmpty())
        message = QStringLiteral("Could not create the thumbnail pipeline.");
    if (error)
        *error = message;
    return ThumbnailPipeline(pipeline);
}

bool setThumbnailSourceUri(GstElement* pipeline, const QString& filePath, QString* error)
{
    const ElementRef source(pipeline, "source");
    if (!source) {
        if (error)
            *error = QStringLiteral("Could not create the thumbnail input.");
        return false;
    }
    g_object_set(source.get(), "uri", encodedFileUri(filePath).constData(), nullptr);
    return true;
}

ThumbnailPipeline launchFileThumbnailPipeline(const QByteArray& description, const QString& filePath, QString* error)
{
    ThumbnailPipeline pipeline = launchThumbnailPipeline(description, error);
    // Done while the pipeline is still in its NULL state, before startThumbnailPipeline sets the
    // decoder going.
    if (pipeline)
        kelmar::capDecoderThreads(pipeline.get());
    // The failed pipeline goes through the handle's deleter here, and the caller gets null with
    // the reason in `error`.
    if (pipeline && !setThumbnailSourceUri(pipeline.get(), filePath, error))
        pipeline.reset();
    return pipeline;
}

QString startThumbnailPipeline(GstElement* pipeline, GstState state, const std::atomic<bool>* cancel,
                               const QString& refusedFallback, const QString& unfinishedFallback)
{
    // An asynchronous answer is normal at this point; just an outright refusal ends the start
    // early.
    if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
        return pipelineErrorMessage(pipeline, refusedFallback);
    // Live sources such as cameras answer NO_PREROLL when paused, which counts as reached. A
    // cancelled wait comes back as FAILURE and so ends with the unfinished fallback, unless the
    // bus holds an error.
    const GstStateChangeReturn reached = waitForStateChange(pipeline, kThumbnailWaitNs, cancel);
    if (reached != GST_STATE_CHANGE_SUCCESS && reached != GST_STATE_CHANGE_NO_PREROLL)
        return pipelineErrorMessage(pipeline, unfinishedFallback);
    return {};
}

// Three kinds of answer: the pipeline's own final one, FAILURE on cancellation, ASYNC on time-out.
// The limit is tested before a poll starts, so a 5000 ms wait can last until about 5100 ms.
GstStateChangeReturn waitForStateChange(GstElement* pipeline, qint64 timeoutNs, const std::atomic<bool>* cancel)
{
    const qint64 limitMs = timeoutNs / qint64(GST_MSECOND);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limitMs) {
        if (isCanceled(cancel))
            return GST_STATE_CHANGE_FAILURE;
        const GstStateChangeReturn answer = gst_element_get_state(pipeline, nullptr, nullptr, kPollStep);
        if (answer != GST_STATE_CHANGE_ASYNC)
            return answer;
    }
    return GST_STATE_CHANGE_ASYNC;
}

GstSample* pullThumbnailSample(GstElement* appSink, bool preroll, qint64 timeoutNs, const std::atomic<bool>* cancel)
{
    GstAppSink* sink = GST_APP_SINK(appSink);
    const qint64 limitMs = timeoutNs / qint64(GST_MSECOND);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limitMs) {
        // At end of stream a pull returns null at once, just as it does on a time-out. Without
        // this test the loop would spin until the limit.
        if (gst_app_sink_is_eos(sink) || isCanceled(cancel))
            return nullptr;
        // A preroll sample is there once the pipeline is paused; an ordinary sample needs it
        // playing.
        GstSample* sample = preroll ? gst_app_sink_try_pull_preroll(sink, kPollStep)
                                    : gst_app_sink_try_pull_sample(sink, kPollStep);
        if (sample)
            return sample;
    }
    return nullptr;
}

QString logBusError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    // The parse hands over copies of the error and the debug text, both freed below; the debug
    // text may be null.
    gst_message_parse_error(message, &error, &debug);
    const QString text = error && error->message ? QString::fromUtf8(error->message) : QString();
    qWarning().noquote() << "GST_BUS" << (text.isEmpty() ? QStringLiteral("Unknown error") : text)
                         << QString::fromUtf8(debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

QString pipelineErrorMessage(GstElement* pipeline, const QString& fallback)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    // Taking the error off the bus also discards the other messages queued before it. A second
    // call therefore gives the next error or the fallback, not the same text again.
    GstMessage* message = bus ? gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) : nullptr;
    if (bus)
        gst_object_unref(bus);
    if (!message)
        return fallback;
    const QString text = logBusError(message);
    gst_message_unref(message);
    return text.isEmpty() ? fallback : text;
}

QImage sampleToImage(GstSample* sample, QString* error)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        if (error)
            *error = QStringLiteral("Could not determine the video frame format.");
        return {};
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        if (error)
            *error = QStringLiteral("Could not read the video frame.");
        return {};
    }
    // Plane 0 must hold RGBA, which the caps in the renderers' descriptions ensure; the format is
    // not tested here.
    QImage image(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), QImage::Format_RGBA8888);
    const auto* source = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Rows are copied one at a time because the two strides may differ. At 320 pixels wide the
    // image has 1280 bytes a row; with a frame stride of 1344 the 64 padding bytes are left out.
    const qsizetype rowBytes = std::min<qsizetype>(std::abs(stride), image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        memcpy(image.scanLine(y), source + qsizetype(y) * stride, size_t(rowBytes));
    gst_video_frame_unmap(&frame);
    return image;
}

QString readCodecTag(GstElement* element, const char* tagName)
{
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad)
        return {};
    QString text;
    // A pad can keep several tag events, so the index moves on until one yields a non-empty text
    // or no event is left.
    for (guint index = 0; text.isEmpty(); ++index) {
        GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, index);
        if (!event)
            break;
        GstTagList* tags = nullptr;
        // The tag list still belongs to the event, so it is not freed, and the string is copied
        // out before the event is released.
        gst_event_parse_tag(event, &tags);
        gchar* value = nullptr;
        if (tags && gst_tag_list_get_string(tags, tagName, &value))
            text = QString::fromUtf8(value).trimmed();
        g_free(value);
        gst_event_unref(event);
    }
    gst_object_unref(pad);
    return describeCodec(text);
}

void releaseThumbnailPipeline(GstElement* pipeline)
{
    if (!pipeline)
        return;
    if (gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        qCritical("Thumbnail pipeline refused NULL state; retaining it to avoid freeing a live GStreamer backend.");
        return;
    }
    GstState state = GST_STATE_VOID_PENDING;
    // Both the answer and the state are tested, since the reference may be dropped only after NULL
    // has really been reached. This can block for up to 2 s.
    if (gst_element_get_state(pipeline, &state, nullptr, kNullConfirmation) == GST_STATE_CHANGE_SUCCESS &&
        state == GST_STATE_NULL) {
        gst_object_unref(pipeline);
        return;
    }
    // The reference is kept on purpose. The owning handle has already let go of the pointer, so
    // the pipeline stays in memory until the process ends.
    qCritical("Thumbnail pipeline did not confirm NULL state; retaining it to avoid freeing a live GStreamer backend.");
}

void setUvcThumbnailSource(const QByteArray& factory, const QByteArray& deviceProperty)
{
    // One lock covers both values, so a getter never reads a byte array while it is being
    // replaced.
    std::lock_guard lock(g_uvcSourceMutex);
    g_uvcSourceFactory = factory;
    g_uvcSourceProperty = deviceProperty;
}

QByteArray uvcThumbnailSourceFactory()
{
    std::lock_guard lock(g_uvcSourceMutex);
    // Returns a copy made under the lock, which stays valid after a later change.
    return g_uvcSourceFactory;
}

QByteArray uvcThumbnailSourceDeviceProperty()
{
    std::lock_guard lock(g_uvcSourceMutex);
    return g_uvcSourceProperty;
}

} // namespace kelmar
