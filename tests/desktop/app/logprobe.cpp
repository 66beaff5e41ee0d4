// Preloaded into a controller under test: once GStreamer runs, it writes one GStreamer warning and
// GLib print output, so a process test can see them arrive in the log through the bridges.
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

bool isController()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    const std::string exe(path, static_cast<size_t>(length));
    return exe.size() >= 7 && exe.compare(exe.size() - 7, 7, "/kelmar") == 0;
}

void emitOnceRunning()
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 800 && !gst_is_initialized(); ++i)
        std::this_thread::sleep_for(25ms);
    if (!gst_is_initialized())
        return;
    // The bridge is installed right after initialisation.
    std::this_thread::sleep_for(500ms);
    GstDebugCategory* category = _gst_debug_category_new("kelmarprobe", 0, "process test probe");
    GST_CAT_WARNING(category, "probe-gstreamer-warning");
    g_print("probe-glib-print\n");
    g_printerr("probe-glib-printerr\n");
}

__attribute__((constructor)) void startProbe()
{
    if (std::getenv("KELMAR_LOG_PROBE") && isController())
        std::thread(emitOnceRunning).detach();
}

} // namespace
