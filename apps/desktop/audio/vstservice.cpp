#include "audio/vstservice.h"

namespace kelmar {

VstService::VstService() = default;

VstService* VstService::instance()
{
    static VstService service;
    return &service;
}

bool VstService::pluginsEnabled()
{
    return false;
}

void VstService::processBlock(int, float*, unsigned)
{
    // No plug-in runs: the samples stay as they are (dry).
}

} // namespace kelmar
