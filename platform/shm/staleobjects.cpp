/*
 * Puts the creating process's id into object names and later removes the objects whose process has
 * ended. The name is the only record, so processTaggedName and taggedNameProcess must agree on its
 * form. The sweep deletes a file only after its prefix, process, type and owner have all been
 * checked.
 */
#include "shm/staleobjects.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelmar::platform {

namespace {

constexpr char kPidMark[] = "-pid";

bool processRuns(long long pid)
{
    // EPERM also means the process exists; it just may not be signalled from here.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

std::string processTaggedName(const std::string& stem, const std::string& unique)
{
    return stem + kPidMark + std::to_string(::getpid()) + '-' + unique;
}

long long taggedNameProcess(const std::string& name)
{
    const std::size_t mark = name.find(kPidMark);
    if (mark == std::string::npos)
        return 0;
    // sizeof counts the closing null, hence the 1 taken off. From "ring-pid812-a" this reads 812;
    // "ring-pid812" gives 0, as no dash follows the digits.
    const char* digits = name.c_str() + mark + sizeof(kPidMark) - 1;
    char* end = nullptr;
    const long long pid = std::strtoll(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0)
        return 0;
    return pid;
}

std::vector<std::string> removeStaleTaggedObjects(const std::vector<std::string>& prefixes, const std::string& folder)
{
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return removed;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Named semaphores live beside the memory objects as "sem.<name>".
        const std::string bare = name.rfind("sem.", 0) == 0 ? name.substr(4) : name;
        bool ours = false;
        for (const std::string& prefix : prefixes)
            ours = ours || bare.rfind(prefix, 0) == 0;
        const long long pid = ours ? taggedNameProcess(bare) : 0;
        if (pid == 0 || processRuns(pid))
            continue;
        const std::string path = folder + '/' + name;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is skipped, not followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            removed.push_back(name);
    }
    ::closedir(dir);
    return removed;
}

} // namespace kelmar::platform
