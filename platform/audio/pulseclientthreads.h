#pragma once

#include <vector>

namespace kelmar::platform {

// The kernel ids of this process's PulseAudio client threads: the threaded main loops libpulse
// starts for the GStreamer pulse elements, which send every block a sink writes on to the server.
std::vector<long> pulseClientThreadIds();

} // namespace kelmar::platform
