// Per-frame cost of the DeckLink output's fill and key pictures (a 1920x1080 program frame for a
// 3840x2160 mode) against QImage::scaled plus convertToFormat of the same frame, and the delivery
// of 1080p UYVY input frames to three subscribers against one plain appsrc push. Prints ratios.
#include "decklinkkit.h"
#include "inputs/decklink/decklinkoutput.h"
#include "inputs/decklink/decklinkreceiver.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kelmar;

namespace {

constexpr int kRounds = 12;
constexpr int kFrames = 240;

// Mean milliseconds per round. The baseline makes one scaled picture a round, the other branch
// both the fill and the key.
double outputWorkMs(bool baseline)
{
    QByteArray fill(1920 * 1080 * 4, Qt::Uninitialized);
    // Bytes are blue, green, red, alpha. The colours reach at most 196, 88 and 30, all below the
    // alpha of 200, as premultiplied pixels require.
    for (qsizetype i = 0; i < fill.size(); i += 4) {
        fill[i] = char(i % 200), fill[i + 1] = char(i % 90), fill[i + 2] = 30, fill[i + 3] = char(200);
    }
    DeckLinkPendingFrame frame{{}, fill, 1920, 1080, 1, 0, 0};
    DeckLinkModeRecord mode{};
    mode.width = 3840;
    mode.height = 2160;
    QElapsedTimer timer;
    timer.start();
    // Summing the sizes gives the work a result that is used, so it cannot be dropped as dead
    // code.
    qsizetype sink = 0;
    QByteArray fillPicture, keyPicture;
    for (int i = 0; i < kRounds; ++i) {
        if (baseline) {
            // The image wraps the bytes of fill without copying them, so the array has to stay
            // alive and unchanged meanwhile.
            const QImage image(reinterpret_cast<const uchar*>(fill.constData()), 1920, 1080, 1920 * 4,
                               QImage::Format_ARGB32_Premultiplied);
            sink += image.scaled(3840, 2160, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32)
                        .sizeInBytes();
        } else {
            // As the output does frame after frame: each kind's last picture is written over.
            fillPicture = convertDeckLinkOutputFrame(frame, 1, mode, false, std::move(fillPicture));
            // Moving the last picture in hands its memory over for reuse; in the first round it is
            // still empty.
            keyPicture = convertDeckLinkOutputFrame(frame, 2, mode, false, std::move(keyPicture));
            sink += fillPicture.size() + keyPicture.size();
        }
    }
    return sink > 0 ? double(timer.nsecsElapsed()) / 1e6 / kRounds : 0;
}

// A pipeline that counts the buffers leaving its appsrc. The source neither blocks nor limits its
// queue, and the sink ignores the clock, so the pipeline does not pace the pusher. The probe holds
// a pointer to the object, which therefore must not move.
struct Counted {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    std::atomic<int> buffers{0};
    Counted()
    {
        pipeline = gst_parse_launch("appsrc name=src is-live=true format=time max-bytes=0 block=false ! fakesink sync=false",
                                    nullptr);
        source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstPad* pad = gst_element_get_static_pad(source, "src");
        // The probe runs on the pipeline's streaming thread while other threads read the count, so
        // the count is atomic.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad*, GstPadProbeInfo*, gpointer user) {
                              ++static_cast<Counted*>(user)->buffers;
                              return GST_PAD_PROBE_OK;
                          },
                          this, nullptr);
        gst_object_unref(pad);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Counted()
    {
        // Stops the streaming thread first, so the probe cannot run on a destroyed object.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(pipeline);
    }
};

// False after 60 s without enough buffers. Polling every 2 ms adds at most about 0.01 ms per frame
// over 240 frames.
bool waitBuffers(const Counted& counted, int count)
{
    QElapsedTimer timer;
    timer.start();
    while (counted.buffers < count && timer.elapsed() < 60000)
        QThread::msleep(2);
    return counted.buffers >= count;
}

// Milliseconds per frame: three receivers of one capture, the stand-in making frames at once.
double deliveryMs()
{
    // Set before any receiver exists, because the add-on reads this control once, when an input
    // starts.
    decklinktest::setFake("input", "format=uyvy,width=1920,height=1080,interval=1");
    // Declared before the receivers, so on an early return the receivers are destroyed first,
    // while the appsrc elements they push into still exist. The clear calls at the end keep the
    // same order.
    std::vector<std::unique_ptr<Counted>> consumers;
    std::vector<std::unique_ptr<kelmar::DeckLinkReceiver>> receivers;
    for (int i = 0; i < 3; ++i) {
        consumers.push_back(std::make_unique<Counted>());
        receivers.push_back(std::make_unique<kelmar::DeckLinkReceiver>(QStringLiteral("decklink://1/0/1/0"),
                                                                       consumers.back()->source, false));
    }
    // Ten buffers pass before timing starts, which leaves out opening the input.
    if (!waitBuffers(*consumers[0], 10)) {
        std::fprintf(stderr, "no frames: %d made, %d started\n", decklinktest::fakeCount("frames"),
                     decklinktest::fakeCount("startInput"));
        return -1;
    }
    const int start = consumers[0]->buffers;
    QElapsedTimer timer;
    timer.start();
    // Only the first consumer is timed; the other two are there for the load. With 12 buffers at
    // the start, the wait ends at 252.
    if (!waitBuffers(*consumers[0], start + kFrames))
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6 / kFrames;
    receivers.clear();
    consumers.clear();
    return ms;
}

// Milliseconds per frame: one new buffer of the same size copied and pushed into one appsrc.
double plainPushMs()
{
    // UYVY takes two bytes a pixel, 4147200 for the frame.
    const QByteArray frame(1920 * 1080 * 2, char(0x40));
    Counted consumer;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFrames; ++i) {
        // Pushing hands the buffer over to the appsrc, so each round needs a new one and none is
        // released here.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(frame.size()), nullptr);
        gst_buffer_fill(buffer, 0, frame.constData(), gsize(frame.size()));
        gst_app_src_push_buffer(GST_APP_SRC(consumer.source), buffer);
    }
    // The queue has no limit, so the pushes return early; the time counts until the last buffer
    // has left the appsrc.
    waitBuffers(consumer, kFrames);
    return double(timer.nsecsElapsed()) / 1e6 / kFrames;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    // Sets the environment that selects the add-on, so it comes before the first receiver.
    decklinktest::useFakeAddon();
    const double work = outputWorkMs(false);
    const double scaled = outputWorkMs(true);
    std::printf("output fill+key 1920x1080 -> 3840x2160: %.2f ms per frame; QImage::scaled+convertToFormat: %.2f ms; "
                "ratio %.2f\n",
                work, scaled, work / scaled);
    const double delivery = deliveryMs();
    const double plain = plainPushMs();
    std::printf("capture 1080p UYVY to 3 subscribers: %.2f ms per frame (stand-in frame making included); one plain "
                "appsrc push: %.2f ms; ratio %.2f\n",
                delivery, plain, delivery / plain);
    if (delivery <= 0)
        std::fprintf(stderr, "bench_decklink: cannot measure the capture delivery: the subscribers got no frames\n");
    // A failed capture run gives -1 and makes the exit code 1, even though the ratios were
    // printed.
    return delivery > 0 ? 0 : 1;
}
