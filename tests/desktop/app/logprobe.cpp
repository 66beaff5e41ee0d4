// Preloaded into a controller under test: once GStreamer runs, it writes one GStreamer warning and
// GLib print output, so a process test can see them arrive in the log through the bridges.
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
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

// The bridge announces the GStreamer version once it is installed; its record in the log is the
// sign that output from now on goes through the bridge, however loaded the machine is.
bool bridgeAnnounced()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data)
        return false;
    const std::string folder = std::string(data) + "/KELMAR3-Dev/logs";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0)
            continue;
        std::ifstream file(folder + "/" + name);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find("\"message\":\"GStreamer ") != std::string::npos)
            found = true;
    }
    ::closedir(dir);
    return found;
}

void emitOnceRunning()
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 4000 && !bridgeAnnounced(); ++i)
        std::this_thread::sleep_for(25ms);
    if (!gst_is_initialized() || !bridgeAnnounced())
        return;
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
