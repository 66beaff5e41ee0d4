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
    platform::raiseCurrentThreadOnce(raised, role, audioRequest());
}

void restoreRenderingThread(std::atomic<long>& raised)
{
    platform::restoreRaisedThread(raised);
}

} // namespace kelmar
