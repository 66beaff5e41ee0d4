// CPU a second of one shared capture session, against plain pipelines doing the same work, in one
// run: a 1080p60 YUY2 test camera feeding both decks through the session against two
// "<source> ! videoconvertscale ! glupload ! appsink" pipelines, and the session with every valve
// closed against "<source> ! fakesink". A benchmark, not a test.
#include "gl/gldevice.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "support/generatedmedia.h"
#include "support/testcamerasource.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace kelmar;

namespace {

// The same text is the device property of the plain pipelines and the playlist source of the
// session, so both sides open an identical camera.
const QString kCamera = "size=1920x1080;rate=60;format=YUY2";   // as a UVC camera delivers
constexpr int kSeconds = 5;

// RUSAGE_SELF adds up user and system time over all threads of the process, so GStreamer's
// streaming threads count too, as does the work of making the test frames. Only the difference of
// two calls is of use.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Whole seconds and microseconds are summed apart: 2 s + 1 s and 300000 + 200000 us give 3.5.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps pulling from app sinks, as the decks do, until stopped.
struct Drain {
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::vector<std::thread> threads;
    // The sink is borrowed without a reference, so it has to outlive the Drain. The thread also
    // keeps a pointer to this object.
    void add(GstElement* sink)
    {
        // The pull gives up after 50 ms without a sample, which bounds how long a thread can miss
        // the stop flag. A pulled sample belongs to the caller and must be released.
        threads.emplace_back([this, sink] {
            while (!stop.load())
                if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 50 * GST_MSECOND)) {
                    gst_sample_unref(sample);
                    ++frames;
                }
        });
    }
    // The flag is raised before the joins, or they would wait for good. Destroying a thread that
    // was not joined would end the process. Once this returns, no thread touches the sinks.
    ~Drain()
    {
        stop.store(true);
        for (std::thread& thread : threads)
            thread.join();
    }
};

// CPU seconds per wall second while the event loop runs.
double measure(const std::function<void()>& tick = {})
{
    QElapsedTimer wall;
    wall.start();
    const double before = cpuSeconds();
    while (wall.elapsed() < kSeconds * 1000) {
        // Handles pending Qt events for up to 20 ms. The sleep below keeps this loop from
        // spinning, which would itself count as CPU time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (tick)
            tick();
        QThread::msleep(5);
    }
    // Divides by the time really elapsed, as the last round can run past the 5 s. 2.5 CPU seconds
    // over 5.0 s give 0.5; several busy threads can push the result above 1.
    return (cpuSeconds() - before) / (double(wall.elapsed()) / 1000.0);
}

// Returns a playing pipeline that the caller ends with stopPipeline. The device is shared before
// the state change, because GL elements look for their context while they start.
GstElement* plainPipeline(const QString& tail, kelmar::gl::Device& device)
{
    // The arg overload with three values fills all markers in one pass, so a percent sign inside
    // an inserted text is not taken for a marker.
    const QString description = QStringLiteral("%1 name=source device=\"%2\" ! %3")
                                    .arg(QLatin1String(kelmar::test::kTestCameraSourceFactory), kCamera, tail);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    device.shareWith(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return pipeline;
}

void stopPipeline(GstElement* pipeline)
{
    // An element must be back in the NULL state before its last reference goes; this also ends its
    // streaming threads.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the application object, which connects to the display when constructed.
    kelmar::test::startXvfbForQt();
    QGuiApplication app(argc, argv);
    kelmar::test::initTestGStreamer();
    kelmar::test::registerTestCameraSource();
    QString error;
    std::unique_ptr<kelmar::gl::Device> device = kelmar::gl::Device::create(&error);
    if (!device) {
        std::fprintf(stderr, "no GL device: %s\n", qPrintable(error));
        return 1;
    }

    double sessionBothDecks = 0;
    double sessionClosed = 0;
    {
        UvcSourceSessionManager manager(false);
        manager.setCameraSource(kelmar::test::kTestCameraSourceFactory, "device");
        GstContext* context = device->newAppContext();
        manager.setD3D11Context(context);
        gst_context_unref(context);
        manager.setPlaylistSources({kCamera});
        if (!kelmar::test::waitFor([&] { return manager.isSourceAvailable(kCamera); })) {
            std::fprintf(stderr, "the session did not open\n");
            return 1;
        }
        // Measured before either deck connects, so no deck is taking frames yet.
        sessionClosed = measure();
        ProgramInput a;
        ProgramInput b;
        QString text;
        // Each connect is tried again until it succeeds or the wait runs out; deck 1 is tried only
        // after deck 0 has connected.
        if (!kelmar::test::waitFor([&] { return manager.connectToOnAir(0, kCamera, &a, &text); }) ||
            !kelmar::test::waitFor([&] { return manager.connectToOnAir(1, kCamera, &b, &text); })) {
            std::fprintf(stderr, "the decks did not connect: %s\n", qPrintable(text));
            return 1;
        }
        {
            // Printed for information only; it enters no ratio. GStreamer times are nanoseconds,
            // so 33300000 becomes 33.3 ms.
            GstQuery* query = gst_query_new_latency();
            if (gst_element_query(a.pipeline, query)) {
                gboolean live = FALSE;
                GstClockTime minimum = 0;
                GstClockTime maximum = 0;
                gst_query_parse_latency(query, &live, &minimum, &maximum);
                std::printf("DEBUG latency live=%d min=%.1f ms max=%.1f ms\n", live, minimum / 1e6, maximum / 1e6);
            }
            gst_query_unref(query);
            // The inner scope joins the pulling threads before the manager begins to shut down.
            Drain drain;
            drain.add(a.appSink);
            drain.add(b.appSink);
            sessionBothDecks = measure();
            std::printf("session frames pulled by both decks: %ld\n", drain.frames.load());
        }
        // The session is taken down before the plain pipelines start, so that its threads do not
        // add to their CPU time.
        manager.beginShutdown();
        kelmar::test::waitFor([&] { return manager.isShutdownComplete(); }, 10000);
    }

    double plainBothDecks = 0;
    {
        // The RGBA caps in front of glupload make the conversion from YUY2 happen on the CPU. A
        // full appsink drops its oldest buffer rather than hold up the camera.
        const QString tail = QStringLiteral("videoconvertscale ! video/x-raw,format=RGBA,width=1920,height=1080 ! glupload ! "
                                            "appsink name=sink max-buffers=2 drop=true");
        GstElement* first = plainPipeline(tail, *device);
        GstElement* second = plainPipeline(tail, *device);
        // Each lookup returns a new reference, released below once the Drain has joined its
        // threads.
        GstElement* sinks[2] = {gst_bin_get_by_name(GST_BIN(first), "sink"), gst_bin_get_by_name(GST_BIN(second), "sink")};
        {
            Drain drain;
            drain.add(sinks[0]);
            drain.add(sinks[1]);
            plainBothDecks = measure();
            std::printf("plain frames pulled: %ld\n", drain.frames.load());
        }
        for (GstElement* sink : sinks)
            gst_object_unref(sink);
        stopPipeline(first);
        stopPipeline(second);
    }

    double plainFakeSink = 0;
    {
        // Nothing is converted or uploaded here, so this is the cost of making the camera's
        // frames, the base for the session without decks.
        GstElement* pipeline = plainPipeline(QStringLiteral("fakesink"), *device);
        plainFakeSink = measure();
        stopPipeline(pipeline);
    }

    std::printf("1080p60 test camera, CPU seconds per second (%d s each):\n", kSeconds);
    std::printf("  session feeding both decks:          %6.3f\n", sessionBothDecks);
    // Below 1 the session is the cheaper one: 0.60 against 0.80 gives 0.75.
    std::printf("  two plain pipelines:                  %6.3f   ratio %.2f\n", plainBothDecks,
                sessionBothDecks / plainBothDecks);
    std::printf("  session, every valve closed:         %6.3f\n", sessionClosed);
    std::printf("  <source> ! fakesink:                  %6.3f   ratio %.2f\n", plainFakeSink,
                sessionClosed / plainFakeSink);
    return 0;
}
