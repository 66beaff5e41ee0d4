// What the operator monitor feed costs: the compositor thread's time per frame with the feed's
// copy on against off, and the feed's readback (pixel-pack buffer, fence, later map, copy into the
// block) against stock gldownload reading the same frames, in one run. A benchmark, not a test.
#include "programclock/programclock.h"
#include "support/elementtiming.h"
#include "support/xvfbserver.h"
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programgpuoutput.h"

#include "gl/readbacklayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace kelmar;

namespace {

// Says why a figure cannot be had; the figure then reads -1.
double cannotMeasure(const char* why)
{
    std::fprintf(stderr, "bench_operatormonitorfeed: cannot measure: %s\n", why);
    return -1;
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: of 120 times, the one at index 60. An empty list reads -1 like the other
// failures.
double median(std::vector<double> values)
{
    if (values.empty())
        return cannotMeasure("no frame was timed");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The draw callback's time from its start to the end of the frame hooks, the feed's copy among them.
double compositorFrameMs(QSize size, bool feedOn, int frames)
{
    QWidget product, monitor;
    for (QWidget* w : {&product, &monitor}) {
        w->setAttribute(Qt::WA_NativeWindow);
        w->resize(320, 180);
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return cannotMeasure("the output's windows were not shown");
    }
    auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    std::mutex lock;
    std::vector<double> times;
    std::atomic<bool> measuring{false};
    output->addFrameHook([&](const ProgramFrameView& view) {
        if (!measuring)
            return;
        // Both stamps count in 100 ns units, so a difference of 25000 is 2.5 ms.
        const double ms = double(kelmar::networkVideoTimestampNow() - view.frameTime) / 10000.0;
        std::lock_guard guard(lock);
        times.push_back(ms);
    });
    // The switch is static, shared by the whole process rather than held by this output, so it is
    // set before the output starts and put back to off after the run.
    OperatorMonitorFeed::setFrameCopyEnabled(feedOn);
    if (!output->startOutput())
        return cannotMeasure("the program output did not start");
    output->setBackgroundColor(0x204060);
    // Frames drawn while the output starts up are left out: the hook drops them until measuring is
    // set.
    QTest::qWait(300);
    measuring = true;
    QElapsedTimer wait;
    wait.start();
    // The lock is held only for the size check. Were it held across the wait, the hook would block
    // on it and the frame being timed would stall.
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (int(times.size()) >= frames)
                break;
        }
        // After two minutes the median is taken from however many frames there are.
        if (wait.elapsed() > 120000)
            break;
        QTest::qWait(20);
    }
    measuring = false;
    output->stopOutput();
    OperatorMonitorFeed::setFrameCopyEnabled(false);
    std::lock_guard guard(lock);
    return median(times);
}

// State handed from one frame to the next. The layer and the block are borrowed from
// feedReadbackMs, which keeps them until the pipeline has ended; pending says that a copy was
// started and has yet to be collected.
struct ReadbackRun {
    kelmar::gl::ReadbackLayer* layer = nullptr;
    std::vector<unsigned char>* block = nullptr;
    QSize size;
    bool allocated = false;
    bool pending = false;
    std::vector<double> times;
    GstGLContext* context = nullptr;
    unsigned texture = 0;
};

// On the GL thread: collect the previous frame's copy into the block, then start this frame's.
void readbackStep(GstGLContext*, gpointer data)
{
    auto* run = static_cast<ReadbackRun*>(data);
    QElapsedTimer timer;
    timer.start();
    // Allocated on the first frame, since the GL context is known only once a buffer has arrived.
    // That frame's time includes the allocation, which the median keeps from weighing on the
    // result.
    if (!run->allocated)
        run->allocated = run->layer->allocate(run->context, 1, run->size, true, false);
    if (run->pending) {
        // Asks again without sleeping until the copy is done, so any wait for the GPU counts
        // towards this frame's time. The picture is written 24 bytes into the block, from rows of
        // width * 4 bytes: 7680 for a 1920 wide frame.
        while (run->layer->tryMapComposite(0, [run](const unsigned char* pixels) {
                   writeOperatorMonitorPicture(run->block->data() + 24, pixels, std::uint32_t(run->size.width()),
                                               std::uint32_t(run->size.height()), std::size_t(run->size.width()) * 4);
               }) == kelmar::gl::ReadbackMap::StillDrawing) {
        }
    }
    // If the copy could not be started, the next frame has nothing to collect and skips the
    // mapping. The last frame's copy is started but not collected.
    run->pending = run->layer->copy(0, run->texture, 0);
    run->times.push_back(double(timer.nsecsElapsed()) / 1e6);
}

// Runs on the streaming thread and hands the work to the GL thread. The call returns only when the
// step has run, so the buffer and its texture stay valid throughout and the run needs no lock.
// Buffers without GL memory pass untimed.
GstPadProbeReturn readbackProbe(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* run = static_cast<ReadbackRun*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMemory* memory = buffer ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    if (!memory || !gst_is_gl_memory(memory))
        return GST_PAD_PROBE_OK;
    auto* gl = reinterpret_cast<GstGLMemory*>(memory);
    run->context = gl->mem.context;
    run->texture = gst_gl_memory_get_texture_id(gl);
    gst_gl_context_thread_add(run->context, readbackStep, run);
    return GST_PAD_PROBE_OK;
}

// Ends in a link, so the caller appends the element that receives the frames. The fixed buffer
// count brings the stream to its end by itself, and both readback figures use this source to read
// the same pictures.
QString sourceOf(QSize size, int frames)
{
    return QStringLiteral("gltestsrc num-buffers=%1 pattern=smpte ! video/x-raw(memory:GLMemory),format=RGBA,"
                          "width=%2,height=%3,framerate=1000/1 ! ")
        .arg(frames)
        .arg(size.width())
        .arg(size.height());
}

// The feed's readback of every frame of a test source, timed on the GL thread.
double feedReadbackMs(QSize size, int frames)
{
    GstElement* pipeline = gst_parse_launch(
        (sourceOf(size, frames) + QStringLiteral("fakesink name=sink sync=false")).toUtf8().constData(), nullptr);
    if (!pipeline)
        return cannotMeasure("the test source pipeline could not be made");
    auto layer = kelmar::gl::createGlReadbackLayer();
    std::vector<unsigned char> block(kOperatorMonitorFrameBlockBytes);
    ReadbackRun run;
    run.layer = layer.get();
    run.block = &block;
    run.size = size;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // The probe sits on the sink's pad, so it sees each frame just before the sink takes it. It
    // holds a plain pointer to the run, which must therefore outlive the pipeline.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, readbackProbe, &run, nullptr);
    const bool ok = kelmar::test::runToEnd(pipeline);
    layer->release(); // the context's thread has ended: its objects went with it
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return ok ? median(run.times) : cannotMeasure("the readback pipeline did not run to its end");
}

// gldownload of the same frames into system memory (as they are, RGBA), timed across the element.
double gldownloadMs(QSize size, int frames)
{
    // The caps after gldownload hold its output to RGBA in system memory, so no change of pixel
    // format enters the figure.
    GstElement* pipeline = gst_parse_launch(
        (sourceOf(size, frames)
         + QStringLiteral("gldownload name=download ! video/x-raw,format=RGBA ! fakesink sync=false"))
            .toUtf8()
            .constData(),
        nullptr);
    if (!pipeline)
        return cannotMeasure("the gldownload pipeline could not be made");
    const double ms = kelmar::test::medianMsAcross(pipeline, "download", "download");
    gst_object_unref(pipeline);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before QApplication, which connects to its display as it is constructed.
    kelmar::test::startXvfbForQt();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::fprintf(stderr, "bench_operatormonitorfeed: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 1;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    std::printf("median ms per frame (lower is better)\n");
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        // Fewer frames at 3840x2160, where each has four times the pixels: 40 against 120.
        const int frames = size.width() > 1920 ? 40 : 120;
        const double off = compositorFrameMs(size, false, frames);
        const double on = compositorFrameMs(size, true, frames);
        // Above 1 is the cost of the feed: 2.0 ms off and 2.5 ms on give 1.25. A ratio of 0.00
        // means that one of the figures could not be had.
        std::printf("%dx%d compositor thread: feed off=%.3f feed on=%.3f ratio=%.2f\n", size.width(), size.height(),
                    off, on, off > 0 && on > 0 ? on / off : 0.0);
        std::fflush(stdout);
        const double ours = feedReadbackMs(size, frames);
        const double stock = gldownloadMs(size, frames);
        // Here a ratio below 1 means that the feed's readback took less time than gldownload.
        std::printf("%dx%d readback: feed=%.3f gldownload=%.3f ratio=%.2f\n", size.width(), size.height(), ours,
                    stock, ours > 0 && stock > 0 ? ours / stock : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
