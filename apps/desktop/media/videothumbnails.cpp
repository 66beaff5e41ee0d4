// The picture sources' thumbnails: a video file's frame, a camera frame and a fitted still image.
#include "media/mediathumbnailer.h"

#include "media/ownvirtualcamera.h"
#include "media/placeholdertiles.h"
#include "media/stillimagecheck.h"
#include "media/thumbnailpipeline.h"

#include <QImageReader>
#include <QPainter>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

namespace kelmar {

namespace {

// Puts width and height in place of %1 and %2: a size of 320x180 gives "width=320,height=180". The
// inserted digits hold no percent sign, so the second replacement cannot touch the first.
QByteArray withSize(const char* description, QSize size)
{
    return QByteArray(description)
        .replace("%1", QByteArray::number(size.width()))
        .replace("%2", QByteArray::number(size.height()));
}

// Owns one sample reference and accepts null. The pointer is open so that renderVideoThumbnail can
// fill it after an empty first pull; assigning over a non-null sample would lose its reference.
struct SampleRef {
    explicit SampleRef(GstSample* sample) : sample(sample) {}
    ~SampleRef()
    {
        if (sample)
            gst_sample_unref(sample);
    }
    SampleRef(const SampleRef&) = delete;
    SampleRef& operator=(const SampleRef&) = delete;
    GstSample* sample;
};

// Reads the size from the scaler's input, before scaling, so it is the video's own size and not
// the thumbnail's. The caps exist once a format has been negotiated; until then the returned size
// is invalid, which the caller tests.
QSize decodedSize(GstElement* scaler)
{
    GstPad* pad = gst_element_get_static_pad(scaler, "sink");
    if (!pad)
        return {};
    QSize size;
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps))
            size = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return size;
}

// A successful video result holding the sample's frame; not succeeded, with the reason, otherwise.
MediaThumbnailResult frameResult(GstSample* sample, QString* error)
{
    MediaThumbnailResult result;
    result.image = sampleToImage(sample, error);
    result.mediaType = PlaylistMediaType::Video;
    // Success follows from the picture alone: sampleToImage returns a null image when the format
    // or the mapping fails.
    result.succeeded = !result.image.isNull();
    return result;
}

// Working size for still images: a 320x180 target gives 640x360, which leaves the final smooth
// scaling twice the detail to average.
QSize doubled(QSize size)
{
    return QSize(size.width() * 2, size.height() * 2);
}
} // namespace

QImage fitPictureOnBlack(const QImage& picture, QSize target)
{
    // A 400x300 picture on a 320x180 target becomes 240x180 and is drawn at x = (320 - 240) / 2 =
    // 40, y = 0, leaving black bars of 40 pixels on both sides.
    const QImage scaled = picture.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage canvas(target, QImage::Format_RGBA8888);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.drawImage(QPoint((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2), scaled);
    // Painting must end before the canvas is handed back, as the painter still refers to it.
    painter.end();
    return canvas;
}

// Takes the frame from the paused pipeline, after a seek when the duration is known, and falls
// back to playing. Start, first pull and second pull may wait 5 s each, so a stubborn file can
// hold the caller for about 15 s before the release.
MediaThumbnailResult MediaThumbnailer::renderVideoThumbnail(const QString& filePath, QSize size,
                                                            const std::atomic<bool>* cancel)
{
    const auto fail = [&](const QString& message) {
        return failedThumbnailResult(filePath, PlaylistMediaType::Video, size, message);
    };
    QString error;
    // The caps fix RGBA, as sampleToImage needs, and the exact size, while add-borders keeps the
    // aspect. With sync=false frames are not held back for the clock, and the sink keeps just the
    // newest one.
    const ThumbnailPipeline pipeline = launchFileThumbnailPipeline(
        withSize("uridecodebin name=source ! queue max-size-buffers=2 ! videoconvert ! "
                 "videoscale name=thumbnail_scale add-borders=true ! "
                 "video/x-raw,format=RGBA,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                 "appsink name=thumbnail_sink sync=false max-buffers=1 drop=true",
                 size),
        filePath, &error);
    if (!pipeline)
        return fail(error);
    GstElement* bin = pipeline.get();
    // Declared after the pipeline and so released before it, which lets the pipeline be freed with
    // no reference left here.
    const ElementRef sink(bin, "thumbnail_sink");
    if (!sink)
        return fail(QStringLiteral("Could not create the video thumbnail output."));
    // Pausing is enough to preroll a frame, and the duration query below needs the file opened
    // that far.
    error = startThumbnailPipeline(bin, GST_STATE_PAUSED, cancel, QStringLiteral("Could not open the video."),
                                   QStringLiteral("Failed to load the video."));
    if (!error.isEmpty())
        return fail(error);

    gint64 duration = -1;
    if (gst_element_query_duration(bin, GST_FORMAT_TIME, &duration) && duration > 0) {
        // A tenth of the way in, held between 0.1 s and 1 s: 5 s of video gives 0.5 s, 60 s gives
        // 1 s, and 0.4 s gives 0.1 s instead of 0.04 s.
        const gint64 position = std::clamp<gint64>(duration / 10, 100 * GST_MSECOND, GST_SECOND);
        // The flush drops the frame already prerolled and the paused sink prerolls again at the
        // new position; the pull below waits for that.
        gst_element_seek_simple(bin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                position);
    } else {
        // A failed query or a zero length ends up as -1, so no duration is put in the result.
        duration = -1;
    }

    SampleRef sample(pullThumbnailSample(sink.get(), true, kThumbnailWaitNs, cancel));
    if (!sample.sample) {
        // Some streams give no preroll frame, so the pipeline is set playing and an ordinary
        // sample is awaited. After a cancellation this second pull returns at once.
        gst_element_set_state(bin, GST_STATE_PLAYING);
        sample.sample = pullThumbnailSample(sink.get(), false, kThumbnailWaitNs, cancel);
    }
    if (!sample.sample)
        return fail(pipelineErrorMessage(bin, QStringLiteral("Could not retrieve a video frame.")));
    MediaThumbnailResult result = frameResult(sample.sample, &error);
    if (!result.succeeded)
        return fail(error);
    // Tags stay on the sink's pad as sticky events, so they can be read after the frame has been
    // pulled.
    result.mediaDescription = readCodecTag(sink.get(), GST_TAG_VIDEO_CODEC);
    if (duration > 0)
        result.durationMs = duration / qint64(GST_MSECOND);
    if (const ElementRef scaler(bin, "thumbnail_scale"); scaler) {
        const QSize decoded = decodedSize(scaler.get());
        if (decoded.isValid())
            result.mediaSize = decoded;
    }
    return result;
}

MediaThumbnailResult MediaThumbnailer::renderUvcThumbnail(const QString& devicePath, QSize size,
                                                          const std::atomic<bool>* cancel)
{
    const auto fail = [&](const QString& message) {
        return failedThumbnailResult(devicePath, PlaylistMediaType::Video, size, message);
    };
    QString error;
    // Comes before the pipeline is built, so a refused device is never opened here.
    if (!checkNotOwnVirtualCamera(devicePath, &error))
        return fail(error);
    // The leading space parts the element name from its properties: by default the text starts
    // "v4l2src name=source". The size is filled in before joining, so the factory text is left as
    // it is.
    const QByteArray description =
        uvcThumbnailSourceFactory() +
        withSize(" name=source do-timestamp=true ! decodebin ! queue max-size-buffers=2 leaky=downstream ! "
                 "videoconvert ! videoscale add-borders=true ! "
                 "video/x-raw,format=RGBA,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                 "appsink name=thumbnail_sink sync=false max-buffers=1 drop=true",
                 size);
    const ThumbnailPipeline pipeline = launchThumbnailPipeline(description, &error);
    if (!pipeline)
        return fail(error);
    GstElement* bin = pipeline.get();
    const ElementRef source(bin, "source");
    const ElementRef sink(bin, "thumbnail_sink");
    // The sink's type is tested as well because pullThumbnailSample casts it to an app sink.
    if (!source || !sink || !GST_IS_APP_SINK(sink.get()))
        return fail(QStringLiteral("Could not create the UVC thumbnail input or output."));
    g_object_set(source.get(), uvcThumbnailSourceDeviceProperty().constData(), devicePath.toUtf8().constData(),
                 nullptr);
    // A live source delivers no frame while paused, so this one goes straight to playing and the
    // pull below asks for an ordinary sample, not a preroll.
    error = startThumbnailPipeline(bin, GST_STATE_PLAYING, cancel, QStringLiteral("Could not open the UVC device."),
                                   QStringLiteral("Failed to start the UVC device."));
    if (!error.isEmpty())
        return fail(error);
    const SampleRef sample(pullThumbnailSample(sink.get(), false, kThumbnailWaitNs, cancel));
    if (!sample.sample)
        return fail(pipelineErrorMessage(bin, QStringLiteral("Could not retrieve a UVC frame.")));
    MediaThumbnailResult result = frameResult(sample.sample, &error);
    return result.succeeded ? result : fail(error);
}

MediaThumbnailResult MediaThumbnailer::renderStillImage(const QString& filePath, QSize size,
                                                        const std::atomic<bool>* cancel)
{
    // The flag is read just this once; a decode that has begun runs to its end.
    if (cancel && cancel->load())
        return failedThumbnailResult(filePath, PlaylistMediaType::StillImage, size,
                                     QStringLiteral("Still-image thumbnail generation was canceled."));
    if (const StillImageCheck still = checkStillImage(filePath); !still.problem.isEmpty())
        return failedThumbnailResult(filePath, PlaylistMediaType::StillImage, size, still.problem);
    QImageReader reader(filePath);
    reader.setAutoDetectImageFormat(true);
    reader.setAutoTransform(true);
    const QSize sourceSize = reader.size();
    // Qt's smooth scaling turns a 1-bit picture into grey: one is read whole (a bit a pixel), brought
    // near the size by picking pixels and scaled smoothly from true colour.
    const bool oneBit = reader.imageFormat() == QImage::Format_Mono || reader.imageFormat() == QImage::Format_MonoLSB;
    // Decodes close to the needed size instead of in full: 4000x3000 for a 320x180 target is read
    // at 480x360. Small pictures are enlarged, 100x100 to 360x360, and fitPictureOnBlack brings
    // them down again.
    if (sourceSize.isValid() && !oneBit)
        reader.setScaledSize(sourceSize.scaled(doubled(size), Qt::KeepAspectRatio));
    QImage picture = reader.read();
    // Shrinking comes before the conversion to keep memory low: 8000x4000 takes 4 MB at one bit a
    // pixel but would take 128 MB as RGB32.
    if (oneBit && !picture.isNull())
        picture = picture.scaled(doubled(size), Qt::KeepAspectRatio, Qt::FastTransformation)
                      .convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) {
        const QString reason = reader.errorString();
        return failedThumbnailResult(filePath, PlaylistMediaType::StillImage, size,
                                     reason.isEmpty() ? QStringLiteral("Could not read the still image.") : reason);
    }
    MediaThumbnailResult result;
    result.image = fitPictureOnBlack(picture, size);
    result.mediaType = PlaylistMediaType::StillImage;
    result.succeeded = true;
    // A reader that cannot tell the size beforehand leaves the decoded picture to supply it.
    result.mediaSize = sourceSize.isValid() ? sourceSize : picture.size();
    return result;
}

} // namespace kelmar
