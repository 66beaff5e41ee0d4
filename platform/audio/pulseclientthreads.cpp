/*
 * Finds threads of this process by their name, reading each task's comm entry under
 * /proc/self/task. An unreadable directory gives an empty list.
 */
#include "audio/pulseclientthreads.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelmar::platform {

namespace {

// libpulse names the thread of every pa_threaded_mainloop so.
constexpr char kMainLoopThreadName[] = "threaded-ml";

} // namespace

std::vector<long> pulseClientThreadIds()
{
    std::vector<long> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return ids;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // The entries "." and ".." parse as 0 and are skipped here.
        if (id <= 0 || *end != '\0')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        FILE* comm = std::fopen(path.c_str(), "r");
        // A thread may end between the listing and this open, so a failure just passes it over.
        if (!comm)
            continue;
        char name[32] = {};
        const bool read = std::fgets(name, sizeof name, comm) != nullptr;
        std::fclose(comm);
        // The kernel ends the name with a newline, which would defeat the comparison.
        name[std::strcspn(name, "\n")] = '\0';
        if (read && std::strcmp(name, kMainLoopThreadName) == 0)
            ids.push_back(id);
    }
    closedir(tasks);
    return ids;
}

} // namespace kelmar::platform
