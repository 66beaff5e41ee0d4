#pragma once

namespace kelmar {

// The VST plug-in service as the effects insert sees it. Plug-in hosting is not available in this
// build: plug-ins stay disabled and every block comes back dry.
class VstService {
public:
    static bool pluginsEnabled();
    static void processBlock(int channel, float* interleaved, unsigned frames);
};

} // namespace kelmar
