// Frames per second of the document video encoder (three 1080p pages with dissolves) against the
// stock videotestsrc -> BGRA 1080p -> videoconvert -> openh264enc -> h264parse -> mp4mux -> filesink
// run with the same frame count. Run by hand; prints both rates and their ratio.
#include "documents/documentvideoencoder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <cstdio>

using namespace kelmar;

namespace {

// Returns 0 if the pipeline cannot be built, which main reports as a ratio of 0.
double baselineFramesPerSecond(const QString& output, int frames)
{
    const QString description = QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,format=BGRA,width=1920,"
                                               "height=1080,framerate=30/1 ! videoconvert ! openh264enc "
                                               "bitrate=5000000 ! h264parse ! mp4mux ! filesink location=%2")
                                    .arg(frames)
                                    .arg(output);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return 0;
    // Started before the change to PLAYING, so the pipeline's start-up counts here just as the
    // encoder's set-up counts inside encode().
    QElapsedTimer timer;
    timer.start();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits without a time limit. mp4mux completes the file when the stream ends, so that work is
    // part of the measured time.
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return frames / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    gst_init(&argc, &argv);
    QTemporaryDir dir;
    QStringList pages;
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 40, 200), QColor(40, 180, 40)};
    for (int i = 0; i < 3; ++i) {
        QImage image(1920, 1080, QImage::Format_ARGB32);
        image.fill(colours[i]);
        pages << dir.filePath(QString("page-%1.png").arg(i));
        image.save(pages.last(), "PNG");
    }
    // Three pages of 3 seconds at 30 frames a second make 270 frames, and the two changes between
    // them, of 1 second each, make the 60.
    const DocumentVideoRequest request{3.0, true, 1.0}; // 270 frames, 60 of them dissolving
    // The count comes from the encoder's own validation, so both runs are measured over the same
    // number of frames.
    const qint64 frames = DocumentVideoEncoder::validateRequest(3, request, nullptr)->totalFrames;
    QElapsedTimer timer;
    timer.start();
    const DocumentVideoResult result =
        DocumentVideoEncoder::encode(pages, dir.filePath("encoder.mp4"), request, nullptr, {});
    // Read straight after encode(), before the baseline runs, and printed only if encoding
    // succeeded.
    const double encoderFps = frames / (timer.nsecsElapsed() / 1e9);
    if (!result.success) {
        std::fprintf(stderr, "encode failed: %s\n", qPrintable(result.error));
        return 1;
    }
    const double baselineFps = baselineFramesPerSecond(dir.filePath("baseline.mp4"), int(frames));
    std::printf("document video encoder: %.1f frames/s\n", encoderFps);
    std::printf("stock videotestsrc pipeline: %.1f frames/s\n", baselineFps);
    // Above 1 the document encoder is the faster one: 120 against 100 frames a second prints 1.20.
    // The guard avoids dividing by a baseline of 0.
    std::printf("ratio encoder/baseline: %.2f\n", baselineFps > 0 ? encoderFps / baselineFps : 0.0);
    return 0;
}
