#pragma once

#include <gst/gst.h>

#include <atomic>

namespace kelmar {

// The PROGRAM sound's streaming threads ask for a raised priority while they carry it, so a busy
// machine delays them less than the work beside them; each goes back to normal when it leaves,
// since GStreamer hands its threads on to other pipelines. Where the system refuses, nothing
// changes.

// For a bus sync handler: a stream-status message is posted from the very thread it tells of.
void followStreamingThreadStatus(GstMessage* message, const char* role);

// For a sink's render: raises the calling thread once and keeps its id in `raised`, so the sink
// can put it back when it stops (from another thread).
void raiseRenderingThread(std::atomic<long>& raised, const char* role);
void restoreRenderingThread(std::atomic<long>& raised);

} // namespace kelmar
