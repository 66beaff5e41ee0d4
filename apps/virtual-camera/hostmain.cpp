// kelmar-virtual-camera-host --library <kelmar-virtual-camera.so> [--sink <GStreamer sink description>]
//
// Serves the camera library to the applications of this machine: on the V4L2 loopback device
// named "KELMAR" when an administrator loaded one, else as the PipeWire video source node "KELMAR".
// Prints "camera <device path or node name>" once the first sample went out, or
// "failed <result code>" and ends with status 1.
#include "process/helpercommandline.h"
#include "virtual-camera/camerahost.h"

#include <glib-unix.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace kelmar::vcam;

namespace {

// Flushed at once because stdout is buffered when it leads to a pipe. E_NOTIMPL, for instance,
// prints "failed 80004001". The return value is the exit status.
int fail(HRESULT hr)
{
    std::printf("failed %08x\n", unsigned(hr));
    std::fflush(stdout);
    return 1;
}

// Lives in main() and is reached by watch() through a pointer, so it has to outlast the main loop.
// The result stays S_OK unless watch() finds a pipeline error.
struct Run {
    GMainLoop* loop = nullptr;
    CameraPump* pump = nullptr;
    std::string path;
    bool announced = false;
    HRESULT result = S_OK;
};

gboolean watch(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    // The name goes out after a picture was accepted, not when the pipeline starts, and the flag
    // keeps it to one line.
    if (!run->announced && run->pump->pushedSamples() > 0) {
        std::printf("camera %s\n", run->path.c_str());
        std::fflush(stdout);
        run->announced = true;
    }
    const std::string error = run->pump->pipelineError();
    if (!error.empty()) {
        std::fprintf(stderr, "kelmar-virtual-camera-host: %s\n", error.c_str());
        run->result = E_NOTIMPL;
        g_main_loop_quit(run->loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// GLib calls this from the main loop and not inside the signal handler, so quitting the loop here
// is allowed. The result is untouched, so a signal ends the program with status 0.
gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

constexpr char kUsage[] =
    "Usage: kelmar-virtual-camera-host --library <kelmar-virtual-camera.so> [--sink <GStreamer sink description>]\n"
    "Serves the KELMAR virtual camera on a v4l2loopback device named \"KELMAR\" or as a PipeWire video source.\n"
    "Started by the controller.\n";

int main(int argc, char** argv)
{
    const kelmar::platform::HelperCommandLine commandLine{
        kUsage,
        {QCommandLineOption(QStringLiteral("library"), QString(), QStringLiteral("library")),
         QCommandLineOption(QStringLiteral("sink"), QString(), QStringLiteral("description"))}};
    // An answered command line ends the program before GStreamer starts or the library is loaded.
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine(commandLine, argc, argv))
        return *answered;
    // Removes GStreamer's own options from argv, so the loop below sees the remaining ones.
    gst_init(&argc, &argv);
    std::string libraryPath;
    std::string sinkDescription;
    // Options are read in pairs: with argc 3 the pair at 1 and 2 is read, while a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--library") == 0)
            libraryPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--sink") == 0)
            sinkDescription = argv[i + 1];
    }
    CameraLibrary library;
    std::string error;
    if (!library.open(libraryPath, &error)) {
        std::fprintf(stderr, "kelmar-virtual-camera-host: %s\n", error.c_str());
        return fail(CLASS_E_CLASSNOTAVAILABLE);
    }

    Run run;
    // A given sink wins over the loopback device, and that over PipeWire. With none of them the
    // program fails.
    if (!sinkDescription.empty()) {
        run.path = sinkDescription;
    } else if (const std::string device = findLoopbackCamera(); !device.empty()) {
        // A loopback device takes frames whether or not an application reads them.
        sinkDescription = "v4l2sink sync=false device=" + device;
        run.path = device;
    } else if (GstElementFactory* factory = gst_element_factory_find("pipewiresink")) {
        // The lookup only tests that the element is installed; the reference it returns is not
        // needed.
        gst_object_unref(factory);
        sinkDescription = "pipewiresink mode=provide sync=false client-name=KELMAR "
                          "stream-properties=\"props,media.class=Video/Source,node.name=KELMAR,"
                          "node.description=KELMAR\"";
        run.path = "KELMAR";
    } else {
        return fail(E_NOTIMPL);
    }
    GError* parseError = nullptr;
    // TRUE gives the bin a ghost pad for the sink's open input, which start() links and sinkPool()
    // looks up as "sink".
    GstElement* sink = gst_parse_bin_from_description(sinkDescription.c_str(), TRUE, &parseError);
    if (!sink) {
        std::fprintf(stderr, "kelmar-virtual-camera-host: %s\n", parseError ? parseError->message : "no sink");
        g_clear_error(&parseError);
        return fail(E_NOTIMPL);
    }

    // Declared after the library and so destroyed before it: its objects are released before the
    // library is asked whether it may unload.
    CameraPump pump;
    const HRESULT started = pump.start(library, sink);
    if (failed(started))
        return fail(started);
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.pump = &pump;
    g_timeout_add(20, watch, &run);
    g_unix_signal_add(SIGTERM, quit, run.loop);
    g_unix_signal_add(SIGINT, quit, run.loop);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    pump.stop();
    // Stdout carries either the camera line or the failed line. Once the camera is announced, an
    // error shows on stderr alone.
    if (failed(run.result) && !run.announced)
        return fail(run.result);
    return 0;
}
