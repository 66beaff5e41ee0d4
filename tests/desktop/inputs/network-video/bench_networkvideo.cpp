// Per-kind output conversion against QImage's premultiplied-to-straight conversion, and a 1080p60
// receiver against plain appsrc pushes of the same buffers. A benchmark, not a test.
#include "fakeaddoncount.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideooutput.h"
#include "inputs/network-video/networkvideoreceiver.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "support/testenv.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>
#include <vector>

namespace {

// Times two things and prints them with ratios. First it converts a synthetic premultiplied frame
// to three output kinds, against QImage doing the same unpremultiply, at 1080p and 2160p. Then it
// measures frame throughput into an appsink, once with buffers pushed straight into the appsrc and
// once with frames sent through the loopback sender and a receiver that feeds the appsrc. The
// receiver pass needs the loopback host name in the environment before the add-on is entered, and
// main waits for the runtime to report input before measuring.
double msPer(int runs, const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < runs; ++i)
        work();
    return double(clock.nsecsElapsed()) / 1e6 / runs;
}

void conversions(int width, int height)
{
    NetworkVideoSenderQueue frame;
    frame.width = width;
    frame.height = height;
    // Left uninitialized because the loop below writes each of the four bytes of each pixel.
    frame.fill = QByteArray(width * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < frame.fill.size(); i += 4) {
        // Alpha runs 0 to 255 and wraps, and colour is half of it, so no colour exceeds its alpha
        // and the pixel is valid premultiplied data. Pixel 200 gets alpha 200 and colour 100;
        // pixel 256 starts again at 0.
        const unsigned char a = (unsigned char)(i / 4 % 256);
        frame.fill[i] = frame.fill[i + 1] = frame.fill[i + 2] = char(a / 2);
        frame.fill[i + 3] = char(a);
    }
    // The image wraps the bytes of frame.fill without copying them, so the fill must stay
    // unchanged and alive while the image is used.
    QImage image(reinterpret_cast<const uchar*>(frame.fill.constData()), width, height,
                 QImage::Format_ARGB32_Premultiplied);
    const int runs = width > 2000 ? 5 : 20;
    const double baseline = msPer(runs, [&] { (void)image.convertToFormat(QImage::Format_ARGB32); });
    std::printf("%dx%d QImage premultiplied->straight: %.2f ms\n", width, height, baseline);
    const char* kinds[] = {"straight fill", "key", "alpha"};
    const int kindIndex[] = {1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        const double ms = msPer(runs, [&] { (void)convertNetworkVideoOutputFrame(frame, kindIndex[k], false); });
        std::printf("%dx%d %-13s: %.2f ms, ratio %.2f\n", width, height, kinds[k], ms, ms / baseline);
    }
}

// Frames per second through an appsrc ! appsink, pushed directly or received from the loopback.
double receiverFps(bool throughReceiver, int frames)
{
    GstElement* pipeline = gst_parse_launch("appsrc name=src format=time is-live=true ! appsink name=sink sync=false async=false", nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Zero lifts the queue limit. The cast matters: the property is 64 bits wide and is read from
    // a variable argument list.
    g_object_set(src, "max-bytes", guint64(0), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const int width = 1920, height = 1080;
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 0x40);
    std::unique_ptr<NetworkVideoAddonLibrary> feed;
    void* sender = nullptr;
    std::unique_ptr<kelmar::NetworkVideoReceiver> receiver;
    if (throughReceiver) {
        feed = std::make_unique<NetworkVideoAddonLibrary>();
        sender = feed->api->createSender(feed->context, "Bench");
        receiver = std::make_unique<kelmar::NetworkVideoReceiver>(networkVideoUriForSource("BENCHHOST (Bench)"), src, false);
        // The loopback copies a frame only to receivers already listed. A frame sent earlier would
        // be lost, and the first pull would sit out its five seconds.
        kelmar::test::waitFor([&] { return fakeCount("receivers") == 1; }, 5000);
    } else {
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx,width=1920,height=1080,framerate=60/1");
        gst_app_src_set_caps(GST_APP_SRC(src), caps);
        gst_caps_unref(caps);
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i) {
        if (throughReceiver) {
            NetworkVideoVideoFrame frame{pixels.data(), width, height, width * 4, 60, 1, 0, 0};
            feed->api->sendVideo(feed->context, sender, &frame);
        } else {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, pixels.size(), nullptr);
            gst_buffer_fill(buffer, 0, pixels.data(), pixels.size());
            // The push takes over the buffer's reference, so there is no unref here.
            gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
        }
        // Each frame is pulled before the next is pushed, so the figure includes the full trip of
        // a single frame, not the rate of a filled queue.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (!sample)
            break;
        gst_sample_unref(sample);
    }
    const double fps = frames / (double(clock.nsecsElapsed()) / 1e9);
    // The receiver feeds src, so it goes before the sender, the pipeline and the reference to src.
    receiver.reset();
    if (sender)
        feed->api->destroySender(feed->context, sender);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return fps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    conversions(1920, 1080);
    conversions(3840, 2160);

    // Must be the host part of the source name that receiverFps asks for, since the loopback
    // matches the full "HOST (name)" string.
    qputenv("KELMAR_FAKE_NDI_HOST", "BENCHHOST");
    kelmar::test::ScopedSettingsFile settings;
    NetworkVideoSettings s;
    s.inputEnabled = true;
    writeNetworkVideoSettings(s);
    kelmar::NetworkVideoRuntime runtime;
    kelmar::test::waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000);
    const double plain = receiverFps(false, 300);
    const double received = receiverFps(true, 300);
    std::printf("1080p frames per second: plain appsrc %.0f, receiver %.0f, ratio %.2f\n", plain, received,
                received / plain);
    // Stopping is followed by a wait, so the runtime has finished before it is destroyed at the
    // end of main.
    runtime.stop();
    kelmar::test::waitFor([&] { return runtime.isFinished(); }, 10000);
    return 0;
}
