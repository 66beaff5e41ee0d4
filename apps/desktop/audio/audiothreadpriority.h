#pragma once

#include <atomic>
#include <vector>

namespace kelmar {

// Every thread that carries the PROGRAM sound asks for a raised priority while it carries it, so a
// busy machine delays it less than the work beside it: the deck senders, the receivers, the mix
// and the sound server client's thread behind the sink. One left at normal priority stalls the
// others: they wait for it. Each goes back to normal when it stops carrying the sound, since
// GStreamer hands its threads on to other pipelines. Where the system refuses, nothing changes.

// For a sink's render or a source's create: raises the calling thread once and keeps its id in
// `raised`, so the element can put it back when it stops (from another thread).
void raiseRenderingThread(std::atomic<long>& raised, const char* role);
void restoreRenderingThread(std::atomic<long>& raised);

// The sound server client's threads of this process (those not raised yet): raised, and added to
// `raised` so that restoreThreads can put them back.
void raiseSoundServerClientThreads(std::vector<long>& raised);
void restoreThreads(std::vector<long>& raised);

} // namespace kelmar
