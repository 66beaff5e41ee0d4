#include "videooutput/videothreadpriority.h"

#include "rt/threadpriority.h"

namespace kelmar {

namespace {

platform::ThreadPriorityRequest videoRequest()
{
    platform::ThreadPriorityRequest request;
    request.realtimePriority = 6; // under the PROGRAM sound (8): a lost frame shows less than a gap
    return request;
}

} // namespace

void raiseVideoThread(const char* role)
{
    platform::raiseCurrentThreadPriority(role, videoRequest());
}

void raiseVideoThreadOnce(std::atomic<long>& raised, const char* role)
{
    platform::raiseCurrentThreadOnce(raised, role, videoRequest());
}

void restoreVideoThread(std::atomic<long>& raised)
{
    platform::restoreRaisedThread(raised);
}

} // namespace kelmar
