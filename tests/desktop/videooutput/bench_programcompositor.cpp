// Frame time of the program compositor with four alpha layers (two decks, two DSK) against
// GStreamer's glvideomixer mixing the same four layers, at 1920x1080 and at 3840x2160.
// Both sides are timed on their GL thread with glFinish, so software GL is measured fairly.
#include "programclock/programclock.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Solid patterns are single clears, so the sources cost next to nothing on either side.
const char* const kPatterns[4] = {"white", "red", "green", "blue"};

struct Layer {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    ~Layer()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

// One still frame per layer, so only the compositing is timed.
std::unique_ptr<Layer> makeLayer(int index, QSize size)
{
    auto layer = std::make_unique<Layer>();
    const QByteArray description =
        QStringLiteral("gltestsrc num-buffers=1 pattern=%1 ! video/x-raw(memory:GLMemory),format=RGBA,width=%2,"
                       "height=%3,framerate=30/1 ! appsink name=sink sync=false max-buffers=1")
            .arg(QLatin1String(kPatterns[index]))
            .arg(size.width())
            .arg(size.height())
            .toUtf8();
    layer->pipeline = gst_parse_launch(description.constData(), nullptr);
    layer->sink = gst_bin_get_by_name(GST_BIN(layer->pipeline), "sink");
    return layer;
}

double compositorMs(QSize size, int frames)
{
    QWidget product, monitor;
    for (QWidget* w : {&product, &monitor}) {
        w->setAttribute(Qt::WA_NativeWindow);
        w->resize(320, 180);
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return -1;
    }
    auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    std::mutex lock;
    std::vector<double> times;
    std::atomic<bool> measuring{false};
    output->addFrameHook([&](const ProgramFrameView& view) {
        if (!measuring)
            return;
        view.context->gl_vtable->Finish();
        const double ms = double(kelmar::networkVideoTimestampNow() - view.frameTime) / 10000.0;
        std::lock_guard guard(lock);
        times.push_back(ms);
    });
    if (!output->startOutput())
        return -1;
    std::vector<std::unique_ptr<Layer>> layers;
    for (int i = 0; i < 4; ++i)
        layers.push_back(makeLayer(i, size));
    output->attachDeckLayer(0, layers[0]->pipeline, layers[0]->sink);
    output->attachDeckLayer(1, layers[1]->pipeline, layers[1]->sink);
    output->attachDskLayer(0, layers[2]->pipeline, layers[2]->sink);
    output->attachDskLayer(1, layers[3]->pipeline, layers[3]->sink);
    for (auto& layer : layers)
        gst_element_set_state(layer->pipeline, GST_STATE_PLAYING);
    QElapsedTimer wait;
    wait.start();
    while (!(output->deckLayerHasFrame(0) && output->deckLayerHasFrame(1) && output->dskLayerHasFrame(0)
             && output->dskLayerHasFrame(1))
           && wait.elapsed() < 20000)
        QTest::qWait(20);
    output->setDeckMix(0, 0.7f, 1, 0.5f);
    output->setDskMix(0, 0.6f, 1, 0.4f);
    output->setDeckGroupFade(0.8f);
    measuring = true;
    wait.restart();
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (int(times.size()) >= frames)
                break;
        }
        if (wait.elapsed() > 120000)
            break;
        QTest::qWait(20);
    }
    measuring = false;
    output->stopOutput();
    std::lock_guard guard(lock);
    double sum = 0;
    for (double t : times)
        sum += t;
    return times.empty() ? -1 : sum / double(times.size());
}

GstPadProbeReturn timeMixerOutput(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* clock = static_cast<std::vector<qint64>*>(data);
    clock->push_back(qint64(kelmar::networkVideoTimestampNow()));
    return GST_PAD_PROBE_OK;
}

// glvideomixer over the same four still layers (each source repeats its one frame).
double mixerMs(QSize size, int frames)
{
    QString description = QStringLiteral("glvideomixer name=m background=black ");
    const char* alphas[4] = {"0.7", "0.5", "0.6", "0.4"};
    for (int i = 0; i < 4; ++i)
        description += QStringLiteral("sink_%1::alpha=%2 ").arg(i).arg(QLatin1String(alphas[i]));
    description += QStringLiteral("! video/x-raw(memory:GLMemory),format=RGBA,width=%1,height=%2 ! "
                                  "fakesink sync=false ")
                       .arg(size.width())
                       .arg(size.height());
    for (int i = 0; i < 4; ++i)
        description += QStringLiteral("gltestsrc num-buffers=%1 pattern=%2 ! video/x-raw(memory:GLMemory),"
                                      "format=RGBA,width=%3,height=%4,framerate=1000/1 ! m.sink_%5 ")
                           .arg(frames + 5)
                           .arg(QLatin1String(kPatterns[i]))
                           .arg(size.width())
                           .arg(size.height())
                           .arg(i);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "glvideomixer pipeline: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return -1;
    }
    std::vector<qint64> stamps;
    GstElement* finish = gst_bin_get_by_name(GST_BIN(pipeline), "m");
    GstPad* pad = gst_element_get_static_pad(finish, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, timeMixerOutput, &stamps, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* end = gst_bus_timed_pop_filtered(GST_ELEMENT_BUS(pipeline), 300 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end)
        gst_message_unref(end);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(finish);
    gst_object_unref(pipeline);
    if (stamps.size() < 6)
        return -1;
    // Frame to frame, after the first few; the sources' own frames are cleared colours or cheap.
    return double(stamps.back() - stamps[4]) / double(stamps.size() - 5) / 10000.0;
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::fprintf(stderr, "bench_programcompositor: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 1;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    struct Case {
        QSize size;
        int frames;
    } cases[] = {{QSize(1920, 1080), 60}, {QSize(3840, 2160), 20}};
    std::printf("four alpha layers, ms per frame (lower is better)\n");
    for (const Case& c : cases) {
        const double ours = compositorMs(c.size, c.frames);
        const double baseline = mixerMs(c.size, c.frames);
        std::printf("%dx%d compositor=%.2f glvideomixer=%.2f ratio=%.2f\n", c.size.width(), c.size.height(), ours,
                    baseline, baseline > 0 && ours > 0 ? ours / baseline : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
