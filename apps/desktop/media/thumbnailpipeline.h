#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace kelmar {

// GStreamer helpers of the thumbnail renderers: launching a description, pointing its decoder at a
// file, bounded waits that honour a cancel flag, bus errors as text, frames as images, codec tags,
// and a release that frees a pipeline only once its NULL state is confirmed.

// Frees the pipeline through releaseThumbnailPipeline, never by a plain unref.
struct ThumbnailPipelineRelease {
    void operator()(GstElement* pipeline) const;
};
using ThumbnailPipeline = std::unique_ptr<GstElement, ThumbnailPipelineRelease>;

inline constexpr qint64 kThumbnailWaitNs = 5 * qint64(GST_SECOND);

ThumbnailPipeline launchThumbnailPipeline(const QByteArray& description, QString* error);
bool setThumbnailSourceUri(GstElement* pipeline, const QString& filePath, QString* error);
// Launches a description whose "source" decodes a file and points it at the file; none on failure.
ThumbnailPipeline launchFileThumbnailPipeline(const QByteArray& description, const QString& filePath, QString* error);
// Sets the state and waits up to 5 s for it: empty on success, else the first bus error or the
// fallback of the step that failed (the change refused, or not done in time).
QString startThumbnailPipeline(GstElement* pipeline, GstState state, const std::atomic<bool>* cancel,
                               const QString& refusedFallback, const QString& unfinishedFallback);
GstStateChangeReturn waitForStateChange(GstElement* pipeline, qint64 timeoutNs, const std::atomic<bool>* cancel);
// A sample reference for the caller, or null at time-out, end of stream or cancellation.
GstSample* pullThumbnailSample(GstElement* appSink, bool preroll, qint64 timeoutNs, const std::atomic<bool>* cancel);
// The first error waiting on the bus (logged as a "GST_BUS" warning), else the fallback.
QString pipelineErrorMessage(GstElement* pipeline, const QString& fallback);
// Logs a bus error message as a "GST_BUS" warning and returns its text (empty when it has none).
QString logBusError(GstMessage* error);
QImage sampleToImage(GstSample* sample, QString* error);
QString readCodecTag(GstElement* element, const char* tagName);
void releaseThumbnailPipeline(GstElement* pipeline);

// The picture scaled to fit the target, aspect kept, centred on a black RGBA canvas of that size.
QImage fitPictureOnBlack(const QImage& picture, QSize target);

// The element a camera grab reads from and its device property: v4l2src "device" by default; tests
// put a test source in.
void setUvcThumbnailSource(const QByteArray& factory, const QByteArray& deviceProperty);
QByteArray uvcThumbnailSourceFactory();
QByteArray uvcThumbnailSourceDeviceProperty();

// A reference to a named element of the pipeline, released when it goes out of scope.
struct ElementRef {
    explicit ElementRef(GstElement* element = nullptr) : element(element) {}
    ElementRef(GstElement* pipeline, const char* name);
    ~ElementRef();
    ElementRef(const ElementRef&) = delete;
    ElementRef& operator=(const ElementRef&) = delete;
    GstElement* get() const { return element; }
    explicit operator bool() const { return element != nullptr; }
    GstElement* element;
};

} // namespace kelmar
