#include "audio/vstservice.h"

namespace kelmar {

bool VstService::pluginsEnabled()
{
    return false;
}

void VstService::processBlock(int, float*, unsigned)
{
    // No plug-in runs: the samples stay as they are (dry).
}

} // namespace kelmar
