#include "process/childlimits.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace kelmar::platform {

std::function<void()> childProcessLimitsModifier(const ChildProcessLimits& limits)
{
    const pid_t parent = getpid();
    const rlim_t dataBytes = rlim_t(limits.dataBytes);
    // Only async-signal-safe calls: this runs in the forked child.
    return [parent, dataBytes] {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(kChildLimitsFailedExitCode);
        if (getppid() != parent) // the parent went before the death signal was armed
            _exit(kChildLimitsFailedExitCode);
        rlimit data{};
        if (getrlimit(RLIMIT_DATA, &data) != 0)
            _exit(kChildLimitsFailedExitCode);
        data.rlim_cur = dataBytes;
        if (data.rlim_max != RLIM_INFINITY && data.rlim_max < dataBytes)
            data.rlim_cur = data.rlim_max;
        if (setrlimit(RLIMIT_DATA, &data) != 0)
            _exit(kChildLimitsFailedExitCode);
    };
}

} // namespace kelmar::platform
