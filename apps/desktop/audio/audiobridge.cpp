/*
 * Creates the bridge's debug category and checks both element factories once, then answers later
 * calls from the kept result.
 */
#include "audio/audiobridge.h"

#include "audio/kelmaraudioplugin.h"

#include <gst/gst.h>

#include <mutex>

namespace kelmar {

bool registerProgramAudioBridgeElements()
{
    // Tested ahead of call_once, so a call made too early does not use up the single attempt.
    if (!gst_is_initialized())
        return false;
    static std::once_flag once;
    static bool result = false;
    std::call_once(once, [] {
        if (!_gst_debug_get_category("kelmar-audio-bridge"))
            _gst_debug_category_new("kelmar-audio-bridge", 0, "PROGRAM timestamp-preserving PCM transport");
        result = kelmarAudioFactoryRegistered("kelmaraudiosink") && kelmarAudioFactoryRegistered("kelmaraudiosrc");
    });
    return result;
}

} // namespace kelmar
