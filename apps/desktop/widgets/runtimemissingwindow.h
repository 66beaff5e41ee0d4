#pragma once

namespace kelmar {

// The reduced controller window with the one error message shown when no GStreamer runtime is
// found; returns the run's exit code, never 0.
int runRuntimeMissingWindow();

} // namespace kelmar
