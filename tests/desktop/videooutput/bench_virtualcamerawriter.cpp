// What the virtual camera writer costs the compositor's GL thread: the median time of a frame hook
// call that converts (GLSL pass, readback start, collecting the previous readback into the
// frames file) against stock glcolorconvert ! gldownload turning the same size into NV12 in system
// memory, timed across the two elements, in one run. A benchmark, not a test.
#include "videooutput/programgpuoutput.h"
#include "videooutput/virtualcamerafeed.h"

#include "gl/gldevice.h"
#include "support/elementtiming.h"
#include "support/framesfilefixture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace kelmar;

namespace vc = kelmar::vcam;

namespace {

// Counts converted frames, not calls: the loop in writerMs may make up to twice this many calls to
// collect them. The stock pipeline's num-buffers is the same 120 written out by hand, so change
// both together to keep the two medians over equal runs.
constexpr int kFrames = 120;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Carries the arguments to the GL thread and the time back through a single gpointer. It can live
// on the caller's stack because gst_gl_context_thread_add returns only after the callback has run.
struct Call {
    VirtualCameraFeed::FrameWriter* writer;
    ProgramFrameView view;
    double ms = 0;
    bool converted = false;
};

// Says why a figure cannot be had; the figure then reads -1.
double cannotMeasure(const char* why)
{
    std::fprintf(stderr, "bench_virtualcamerawriter: cannot measure: %s\n", why);
    return -1;
}

// Plays the reader's side of the frames file itself, then calls the frame hook on the GL thread at
// a compositor's pace and returns the median of the calls that converted a frame, or -1 when the
// file cannot be opened.
double writerMs(const kelmar::gl::Device& device, const QString& folder)
{
    kelmar::test::FramesFileWriter file;
    const QString path = kelmar::test::makeFramesFile(folder);
    if (!file.open(path))
        return cannotMeasure("the frames file could not be opened");
    file.publish(1, true);
    {
        auto mapping = std::make_shared<vc::Mapping>();
        mapping->open(kelmar::test::local(path));
        std::lock_guard lock(currentVirtualCameraMapping().mutex);
        currentVirtualCameraMapping().mapping = mapping;
    }
    setVirtualCameraEnabled(true);
    GLuint texture = 0;
    gst_gl_context_thread_add(
        device.context(),
        [](GstGLContext* context, gpointer data) {
            const GstGLFuncs* gl = context->gl_vtable;
            // Four bytes for each RGBA pixel, 8,294,400 in all. TexImage2D copies them into the
            // texture, so the vector may end with this callback.
            std::vector<unsigned char> pixels(1920 * 1080 * 4, 128);
            gl->GenTextures(1, static_cast<GLuint*>(data));
            gl->BindTexture(GL_TEXTURE_2D, *static_cast<GLuint*>(data));
            gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1920, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            gl->BindTexture(GL_TEXTURE_2D, 0);
        },
        &texture);
    auto writer = VirtualCameraFeed::createFrameWriter();
    Call call{writer.get(), {}, 0, false};
    call.view.context = device.context();
    call.view.programTexture = texture;
    call.view.size = QSize(1920, 1080);
    std::vector<double> times;
    // Ends at 120 converted frames or after 240 calls, whichever comes first, so a writer that
    // never converts cannot hang the run; the sleeps then add up to about 3.8 seconds.
    for (int i = 0; i < kFrames * 2 && int(times.size()) < kFrames; ++i) {
        // Stamped anew before each call, so the heartbeat is never older than one pass when the
        // writer runs.
        file.mapping.u64(vc::kReaderHeartbeatAt).store(kelmar::platform::monotonicMilliseconds());
        const std::uint64_t before = writer->frameCounter();
        gst_gl_context_thread_add(
            device.context(),
            [](GstGLContext* context, gpointer data) {
                auto* c = static_cast<Call*>(data);
                // The clock is read inside the callback, so the wait to get onto the GL thread is
                // not counted. Flush is counted: it submits the commands but does not wait for the
                // GPU to finish them.
                const double start = nowMs();
                VirtualCameraFeed::publishFrame(*c->writer, c->view);
                context->gl_vtable->Flush();
                c->ms = nowMs() - start;
            },
            &call);
        // A call that leaves the counter unchanged converted nothing, and its short time would
        // pull the median down.
        if (writer->frameCounter() > before)
            times.push_back(call.ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(16)); // a 60 fps compositor
    }
    writer.reset();
    {
        std::lock_guard lock(currentVirtualCameraMapping().mutex);
        currentVirtualCameraMapping().mapping.reset();
    }
    return kelmar::test::medianOf(times);
}

double stockMs()
{
    GstElement* pipeline = gst_parse_launch(
        "gltestsrc num-buffers=120 pattern=snow ! video/x-raw(memory:GLMemory),format=RGBA,width=1920,height=1080 ! "
        "glcolorconvert name=convert ! video/x-raw(memory:GLMemory),format=NV12 ! gldownload name=download ! "
        "video/x-raw,format=NV12 ! fakesink sync=false",
        nullptr);
    if (!pipeline)
        return cannotMeasure("the glcolorconvert pipeline could not be made");
    // Times each buffer from the converter to the download element, so the cost of gltestsrc
    // drawing the picture stays out of the figure.
    const double ms = kelmar::test::medianMsAcross(pipeline, "convert", "download");
    gst_object_unref(pipeline);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    // The display has to exist before QApplication is constructed, because Qt connects to it
    // there.
    kelmar::test::startXvfbForQt();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::fprintf(stderr, "bench_virtualcamerawriter: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 1;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    kelmar::test::ScopedSettingsFile settings;
    QTemporaryDir folder;
    QString error;
    auto device = kelmar::gl::Device::create(&error);
    if (!device) {
        std::fprintf(stderr, "bench_virtualcamerawriter: %s\n", qPrintable(error));
        return 1;
    }
    const double ours = writerMs(*device, folder.path());
    const double stock = stockMs();
    // A ratio below 1 means the writer is cheaper: 0.5 ms against 2.0 ms prints 0.25. If either
    // figure is -1 the ratio prints as 0.00.
    std::printf("1920x1080 to NV12, median ms per converted frame (lower is better): writer=%.3f "
                "glcolorconvert+gldownload=%.3f ratio=%.2f\n",
                ours, stock, ours > 0 && stock > 0 ? ours / stock : 0.0);
    return 0;
}
