#include "audio/audiothreadpriority.h"

#include "audio/pulseclientthreads.h"
#include "rt/threadpriority.h"

#include <algorithm>

namespace kelmar {

namespace {

platform::ThreadPriorityRequest audioRequest()
{
    platform::ThreadPriorityRequest request;
    request.realtimePriority = 8; // under the plug-in host, which has a deadline of its own to keep
    return request;
}

} // namespace

void raiseRenderingThread(std::atomic<long>& raised, const char* role)
{
    // Asked once per thread: the element asks on every block, and a system call there costs more
    // than the block's own work.
    thread_local const long self = platform::currentThreadId();
    if (raised.load(std::memory_order_relaxed) == self)
        return;
    restoreRenderingThread(raised);
    platform::raiseCurrentThreadPriority(role, audioRequest());
    raised.store(self);
}

void restoreRenderingThread(std::atomic<long>& raised)
{
    const long thread = raised.exchange(0);
    if (thread > 0)
        platform::restoreThreadPriority(thread);
}

void raiseSoundServerClientThreads(std::vector<long>& raised)
{
    for (const long thread : platform::pulseClientThreadIds()) {
        if (std::find(raised.begin(), raised.end(), thread) != raised.end())
            continue;
        if (platform::raiseThreadPriority(thread, "PROGRAM sound server client", audioRequest())
            != platform::ThreadPriority::Normal)
            raised.push_back(thread);
    }
}

void restoreThreads(std::vector<long>& raised)
{
    for (const long thread : raised)
        platform::restoreThreadPriority(thread);
    raised.clear();
}

} // namespace kelmar
