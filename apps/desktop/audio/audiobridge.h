#pragma once

#include "audio/kelmaraudiosink.h"
#include "audio/kelmaraudiosrc.h"

namespace kelmar {

// Registers "kelmaraudiosink" and "kelmaraudiosrc" once per process; false before gst_init.
bool registerProgramAudioBridgeElements();

} // namespace kelmar
