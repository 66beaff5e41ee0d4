#include "audio/audiothreadpriority.h"

#include "rt/threadpriority.h"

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

} // namespace kelmar
