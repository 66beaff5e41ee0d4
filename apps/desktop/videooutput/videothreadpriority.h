#pragma once

#include <atomic>

namespace kelmar {

// The threads that carry the program picture on time (a layer's sink thread and its GL thread, the
// compositor's ticks and GL thread, the presenter) ask for a raised priority, under the PROGRAM
// sound's: a busy machine then delays the moment a frame is handed on, while the drawing itself
// (a GPU's work, or the software renderer's own threads) keeps its normal share.
void raiseVideoThread(const char* role);
// For a thread lent by a pool: raised once, its id kept in `raised` for restoreVideoThread.
void raiseVideoThreadOnce(std::atomic<long>& raised, const char* role);
void restoreVideoThread(std::atomic<long>& raised);

} // namespace kelmar
