#include "videooutput/capturesinkframe.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

namespace kelmar {

namespace {

QImage sampleToImage(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    QImage::Format format = QImage::Format_Invalid;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_RGBA: format = QImage::Format_RGBA8888; break;
    case GST_VIDEO_FORMAT_RGBx: format = QImage::Format_RGBX8888; break;
    case GST_VIDEO_FORMAT_BGRA: format = QImage::Format_ARGB32; break; // little-endian byte order B, G, R, A
    case GST_VIDEO_FORMAT_BGRx: format = QImage::Format_RGB32; break;
    case GST_VIDEO_FORMAT_RGB: format = QImage::Format_RGB888; break;
    default: break;
    }
    if (format == QImage::Format_Invalid) {
        // Other layouts go through the converter into BGRA first.
        GstCaps* bgra = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr);
        GError* error = nullptr;
        GstSample* converted = gst_video_convert_sample(sample, bgra, GST_SECOND, &error);
        gst_caps_unref(bgra);
        g_clear_error(&error);
        if (!converted)
            return {};
        QImage image = sampleToImage(converted);
        gst_sample_unref(converted);
        return image;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return {};
    const QImage view(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), info.width, info.height,
                      GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), format);
    // A deep copy in 32-bit RGB first: a view already in that format would convert to a shallow
    // copy of the mapped frame, which would outlive the sample it points into.
    QImage image = format == QImage::Format_RGB32 ? view.copy() : view.convertToFormat(QImage::Format_RGB32);
    gst_video_frame_unmap(&frame);
    return image;
}

} // namespace

std::function<QImage()> captureSinkFrame(GstElement* sink)
{
    if (!sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "last-sample"))
        return {};
    GstSample* sample = nullptr;
    g_object_get(sink, "last-sample", &sample, nullptr);
    if (!sample)
        return {};
    std::shared_ptr<GstSample> held(sample, gst_sample_unref);
    return [held] {
        const QImage image = sampleToImage(held.get());
        if (image.isNull())
            return image;
        return image.scaled(kCapturedFrameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
}

} // namespace kelmar
