// Benchmark, not a test: a 1920 x 1080 window capture through Composite with shared memory
// against a plain image request, and the pacing of a capture loop at the capture thread's 33 ms
// period. Prints the ratio of the plain request's time to the shared-memory capture's.

#include "presentation/slideshowwindow.h"
#include "support/xvfbserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using kelmar::platform::SlideShowDisplay;

namespace {

// Returns the mean time of one capture in milliseconds, or -1 at the first failure, a value no
// measured time can have. The count must be above zero.
double timeCaptures(int count, const std::function<bool()>& capture)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        if (!capture())
            return -1;
    return double(timer.nsecsElapsed()) / 1e6 / count;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kelmar::test::XvfbServer server;
    if (!server.isRunning()) {
        std::printf("bench_slidecapture: no Xvfb (%s)\n", qPrintable(server.errorText()));
        // A machine without Xvfb has nothing to measure, which does not count as a failure.
        return 0;
    }
    xcb_connection_t* x = xcb_connect(server.display().toLocal8Bit().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    // xcb reads the values in the order of the mask's bits, lowest first: the background pixel,
    // then override-redirect, which keeps a window manager from touching the window.
    const std::uint32_t values[] = {0x00c8641e, 1};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(x, window);
    // xcb buffers requests; without the flush the window might not exist yet when the display
    // below asks for it. The pause then gives the server time to map and paint it.
    xcb_flush(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    SlideShowDisplay display(server.display());
    std::vector<std::uint8_t> pixels;
    QString error;
    constexpr int kCaptures = 60;
    const double plain = timeCaptures(kCaptures, [&] {
        return display.captureWithoutSharedMemory(window, 1920, 1080, &pixels, &error);
    });
    const double shared = timeCaptures(kCaptures, [&] { return display.capture(window, 1920, 1080, &pixels, &error); });
    if (plain < 0 || shared < 0) {
        std::printf("bench_slidecapture: capture failed: %s\n", qPrintable(error));
        return 1;
    }

    // The capture thread's pacing: one capture every 33 ms, no catching up after a late one.
    constexpr std::int64_t kPeriodNs = 33'000'000;
    std::vector<double> intervals;
    auto next = std::chrono::steady_clock::now();
    auto last = next;
    for (int i = 0; i < 90; ++i) {
        display.capture(window, 1920, 1080, &pixels, &error);
        const auto now = std::chrono::steady_clock::now();
        // The first round has no capture before it, so 90 captures give 89 intervals.
        if (i > 0)
            intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        // The next time is counted from the schedule and not from now, so small delays do not add
        // up.
        next += std::chrono::nanoseconds(kPeriodNs);
        std::this_thread::sleep_until(next);
        // Waking more than one period late restarts the schedule: 40 ms late counts on from now,
        // while 20 ms late keeps the old times and makes the following interval shorter.
        if (std::chrono::steady_clock::now() - next > std::chrono::nanoseconds(kPeriodNs))
            next = std::chrono::steady_clock::now();
    }
    double jitter = 0;
    double worst = 0;
    for (double interval : intervals) {
        // Early and late count alike: intervals of 30 and 36 ms are both 3 ms off.
        jitter += std::abs(interval - 33.0);
        worst = std::max(worst, std::abs(interval - 33.0));
    }
    jitter /= double(intervals.size());
    std::printf("capture 1920x1080: plain image request %.2f ms, Composite + shared memory %.2f ms\n", plain, shared);
    std::printf("push period 33 ms: mean jitter %.2f ms, worst %.2f ms\n", jitter, worst);
    std::printf("ratio (plain / shared memory): %.2f\n", plain / shared);
    // The window belongs to this connection and goes when it closes, so it stays open until all
    // captures are done.
    xcb_disconnect(x);
    return 0;
}
