// Time the program output readbacks add to the compositor's thread per frame, at 1920x1080 and
// 3840x2160 with both outputs on, against the same run with the outputs off and against a
// synchronous glReadPixels of the same two pictures. A benchmark, not a test.
#include "inputs/programoutputreadback.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"

#include <QApplication>
#include <QWidget>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {

constexpr int kFrames = 90;

// Off and Synchronous both run with token 0; Synchronous also replaces the two send calls with
// direct reads.
enum class Mode { Off, On, Synchronous };

// The steady clock does not jump when the system time is set, so differences stay valid.
qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// glReadPixels into plain memory returns only when the pixels are there, so the calling thread
// waits for the GPU. The view's GL context must be current on that thread.
void readSynchronously(const ProgramFrameView& view, std::vector<char>& buffer)
{
    const GstGLFuncs* gl = view.context->gl_vtable;
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Four bytes a pixel: 1920 x 1080 needs 8294400. After the first frame the size is unchanged
    // and nothing is allocated.
    buffer.resize(std::size_t(view.size.width()) * std::size_t(view.size.height()) * 4);
    // The second picture overwrites the first, as only the time of the reads matters.
    for (unsigned texture : {view.programTexture, view.transparentTexture}) {
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl->ReadPixels(0, 0, view.size.width(), view.size.height(), GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
    }
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->DeleteFramebuffers(1, &fbo);
}

// Mean time of the hooks per frame, in microseconds, over kFrames frames.
double measure(QSize size, Mode mode, QWidget& product, QWidget& monitor)
{
    // The port's callback refers to this local, so the ports must be replaced before the function
    // returns.
    std::atomic<quint64> token{mode == Mode::On ? 1u : 0u};
    ProgramOutputPort port;
    port.token = [&token] { return token.load(); };
    port.mask = [] { return quint32(1 | 2); };
    setNetworkVideoOutputPort(port);
    setDeckLinkOutputPort(port);
    std::shared_ptr<ProgramOutputReadback> deckLink = createDeckLinkReadback();
    std::shared_ptr<ProgramOutputReadback> ndi = createNetworkVideoReadback();
    std::atomic<int> frames{0};
    std::atomic<qint64> spent{0};
    std::vector<char> buffer;
    std::unique_ptr<ProgramGpuOutput> output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    // The hook runs on the compositor's thread while this function waits, hence the atomic
    // counters. It refers to locals, so the output has to be gone before they are.
    output->addFrameHook([&, mode](const ProgramFrameView& view) {
        const qint64 start = nowNs();
        // One call for each of the two outputs, two pictures each: four glReadPixels a frame.
        if (mode == Mode::Synchronous) {
            readSynchronously(view, buffer);
            readSynchronously(view, buffer);
        } else {
            // Also called with the outputs off, so that run shows what idle hooks cost.
            sendDeckLinkFrame(*deckLink, view);
            sendNetworkVideoFrame(*ndi, view);
        }
        if (frames.load() >= 10)   // the first frames allocate
            spent += nowNs() - start;
        // Counted after the time is added, so a reader that sees n frames finds the time of n - 10
        // of them included.
        ++frames;
    });
    output->startOutput();
    // The size is filled in before the sink's description is appended, so that text is not
    // searched for markers.
    const QString description = QStringLiteral("videotestsrc is-live=true ! video/x-raw,format=RGBA,width=%1,height=%2,"
                                               "framerate=60/1 ! ")
                                    .arg(size.width())
                                    .arg(size.height()) +
                                programLayerSinkDescription(QStringLiteral("sink"), false);
    GstElement* deck = gst_parse_launch(description.toUtf8().constData(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(deck), "sink");
    gst_element_set_state(deck, GST_STATE_PLAYING);
    output->attachDeckLayer(0, deck, sink);
    output->setDeckMix(0, 1.f, -1, 0.f);
    // Ten warm-up frames plus 90 measured ones take about 1.7 s at 60 frames a second; the long
    // limit leaves room for slow rendering.
    kelmar::test::waitFor([&] { return frames.load() >= kFrames + 10; }, 120000);
    // The max avoids a division by zero when the wait ran out early. 45000000 ns over 100 - 10
    // frames is 500 microseconds.
    const double perFrame = double(spent.load()) / double(std::max(1, frames.load() - 10)) / 1000.0;
    // Switched off while the output still runs, so the hook goes on calling the readbacks with
    // token 0 during the wait for width to become 0. Stopping the output comes after that.
    token = 0;
    kelmar::test::waitFor([&] { return deckLink->width == 0; }, 10000);
    output->clearDeckLayer(0);
    output->stopOutput();
    // Destroys the output, and with it the hook, while the readbacks, the counters and the buffer
    // still exist.
    output.reset();
    gst_element_set_state(deck, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(deck);
    // Empty ports take the place of those whose callbacks refer to the local token.
    setNetworkVideoOutputPort({});
    setDeckLinkOutputPort({});
    return perFrame;
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    QApplication app(argc, argv);
    kelmar::test::initTestGStreamer();
    QWidget product;
    QWidget monitor;
    for (QWidget* window : {&product, &monitor}) {
        // Gives each widget a native window of its own, whose id the output is created with.
        window->setAttribute(Qt::WA_NativeWindow);
        window->resize(640, 360);
        window->show();
    }
    kelmar::test::waitFor([&] { return product.isVisible() && monitor.isVisible(); }, 5000);
    std::printf("compositor thread time in the frame hooks, microseconds per frame (%d frames):\n", kFrames);
    // The larger size has four times the pixels, 33177600 bytes a picture. Each mode gets a new
    // output and pipeline, so no run inherits buffers from the one before.
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const double off = measure(size, Mode::Off, product, monitor);
        const double on = measure(size, Mode::On, product, monitor);
        const double synchronous = measure(size, Mode::Synchronous, product, monitor);
        std::printf("  %dx%d: outputs on %.1f, outputs off %.1f, synchronous glReadPixels %.1f; "
                    "on/synchronous %.3f\n",
                    size.width(), size.height(), on, off, synchronous, on / synchronous);
    }
    return 0;
}
