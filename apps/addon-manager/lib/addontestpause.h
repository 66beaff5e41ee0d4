#pragma once

namespace kelmar::addons {

// The manager's test build stops after a chosen change to the installation so that a test can
// kill it there; the shipped program has no such point.
#ifdef KELMAR_ADDON_TEST_PAUSES
void pauseAfterInstallationChange();
#else
inline void pauseAfterInstallationChange() {}
#endif

} // namespace kelmar::addons
