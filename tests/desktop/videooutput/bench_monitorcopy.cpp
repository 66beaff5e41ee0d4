// The controller's CPU with the ON AIR monitor copy made at its widget's size (480x270) against
// the former fixed 1920x1080 copy, run beside it: idle (nothing ON AIR) and with one moving
// 1920x1080 25 fps layer ON AIR, on a 1080p and a 4K output. Process CPU in cores, software GL's
// own threads included.
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gst/gst.h>

#include <cstdio>
#include <ctime>

using namespace kelmar;

namespace {

constexpr QSize kLayer(1920, 1080);
constexpr QSize kMonitorWidget(480, 270);
constexpr int kMeasureMs = 5000;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Says why a figure cannot be had; the figure then reads -1.
double cannotMeasure(const char* why)
{
    std::fprintf(stderr, "bench_monitorcopy: cannot measure: %s\n", why);
    return -1;
}

// Cores used over the measured time; negative when the output did not run.
double coresUsed(QSize outputSize, bool onAir, QSize monitorCopy)
{
    QWidget product, monitor;
    product.setAttribute(Qt::WA_NativeWindow);
    product.resize(640, 360);
    monitor.setAttribute(Qt::WA_NativeWindow);
    monitor.resize(kMonitorWidget);
    product.show();
    monitor.show();
    if (!QTest::qWaitForWindowExposed(&product) || !QTest::qWaitForWindowExposed(&monitor))
        return cannotMeasure("the output's windows were not shown");
    auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), outputSize);
    output->setMonitorSize(monitorCopy);
    if (!output->startOutput())
        return cannotMeasure("the program output did not start");
    GstElement* layer = nullptr;
    GstElement* sink = nullptr;
    if (onAir) {
        const QString description =
            QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,format=RGBA,"
                           "width=%1,height=%2,framerate=25/1 ! %3")
                .arg(kLayer.width())
                .arg(kLayer.height())
                .arg(programLayerSinkDescription(QStringLiteral("sink"), false));
        layer = gst_parse_launch(description.toUtf8().constData(), nullptr);
        sink = layer ? gst_bin_get_by_name(GST_BIN(layer), "sink") : nullptr;
        if (!sink || !output->setGlContextsOn(layer) || !output->attachDeckLayer(0, layer, sink))
            return cannotMeasure("the test layer could not be attached");
        gst_element_set_state(layer, GST_STATE_PLAYING);
        QElapsedTimer wait;
        wait.start();
        while (!output->deckLayerHasFrame(0) && wait.elapsed() < 20000)
            QTest::qWait(20);
        output->setDeckMix(0, 1.f, -1, 0.f);
    }
    QTest::qWait(1000); // settle
    const double cpuStart = processCpuSeconds();
    const auto presented = output->presentedFrameCount();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(kMeasureMs);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cores = (processCpuSeconds() - cpuStart) / seconds;
    std::fprintf(stderr, "monitor %dx%d: %.1f frames/s drawn\n", monitorCopy.width(), monitorCopy.height(),
                 double(output->presentedFrameCount() - presented) / seconds);
    output->stopOutput();
    if (layer) {
        gst_element_set_state(layer, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(layer);
    }
    return cores;
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::fprintf(stderr, "bench_monitorcopy: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 1;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    std::printf("process CPU in cores, monitor copy at the widget's %dx%d against a fixed 1920x1080 copy "
                "(lower is better)\n",
                kMonitorWidget.width(), kMonitorWidget.height());
    for (QSize output : {QSize(1920, 1080), QSize(3840, 2160)}) {
        for (bool onAir : {false, true}) {
            // In the order fixed, sized, sized, fixed, so a drift of the machine's load cancels out.
            const double fixedFirst = coresUsed(output, onAir, QSize(1920, 1080));
            const double sized = (coresUsed(output, onAir, kMonitorWidget) + coresUsed(output, onAir, kMonitorWidget)) / 2;
            const double fixed = (fixedFirst + coresUsed(output, onAir, QSize(1920, 1080))) / 2;
            std::printf("%dx%d output, %s: widget-sized=%.2f fixed-1080=%.2f ratio=%.2f\n", output.width(),
                        output.height(), onAir ? "one layer ON AIR" : "idle", sized, fixed,
                        sized > 0 && fixed > 0 ? sized / fixed : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
