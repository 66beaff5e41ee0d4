#pragma once

#include <atomic>

namespace kelmar {

// The threads that carry the PROGRAM sound between the decks and the mix ask for a raised priority while they carry it, so a busy
// machine delays them less than the work beside them; each goes back to normal when its sink stops,
// since GStreamer hands its threads on to other pipelines. Where the system refuses, nothing
// changes. The PROGRAM mix itself stays at normal priority: raised, it was seen to run far ahead
// of real time after its input restarted.

// For a sink's render or a source's create: raises the calling thread once and keeps its id in
// `raised`, so the element can put it back when it stops (from another thread).
void raiseRenderingThread(std::atomic<long>& raised, const char* role);
void restoreRenderingThread(std::atomic<long>& raised);

} // namespace kelmar
