#pragma once

#include <atomic>

namespace kelmar::platform {

enum class ThreadPriority { RealTime, Raised, Normal };

struct ThreadPriorityRequest {
    int realtimePriority = 10; // SCHED_RR, capped to what the system grants; 0: raised nice only
    int niceLevel = -10;       // the raised priority when real time is refused
    bool direct = true;        // within RLIMIT_RTPRIO / RLIMIT_NICE (or CAP_SYS_NICE)
    bool realtimeKit = true;   // through rtkit on the system bus
};

// Asks for a real-time priority for the calling thread, first directly, then through rtkit; when
// neither grants it, a raised nice level; else the thread stays as it is. Raise a thread that others
// feed only together with its feeders: alone it wins the race and finds their data late. Never fails loudly: the outcome is logged at info level
// once per process and kind. Threads made so do not pass their priority on to children.
ThreadPriority raiseCurrentThreadPriority(const char* role, const ThreadPriorityRequest& request = {});

// The same for another thread of this process, named by its kernel id.
ThreadPriority raiseThreadPriority(long threadId, const char* role, const ThreadPriorityRequest& request = {});

// The calling thread's kernel id, to name it to restoreThreadPriority from another thread.
long currentThreadId();

// Puts a thread of this process back to the normal policy at the process's own nice level: a
// raised thread handed back to a pool must not carry its priority into other work. Lowering is
// always allowed, so it cannot fail but for a thread that is gone.
void restoreThreadPriority(long threadId);

// For a thread lent by a pool (a GStreamer streaming thread) while it carries time-kept work:
// raises the calling thread once and keeps its id in `raised`, putting back a thread raised
// there before; restoreRaisedThread puts it back (from any thread) when the work stops.
void raiseCurrentThreadOnce(std::atomic<long>& raised, const char* role, const ThreadPriorityRequest& request);
void restoreRaisedThread(std::atomic<long>& raised);

} // namespace kelmar::platform
