#pragma once

#include "playlist/playlisttypes.h"

namespace kelmar {

// End Modes after which something follows, so an end crossfade can apply.
bool endModeAllowsCrossfade(const PlaylistItemSettings& settings);
// End Modes that jump to a GOTO target, directly or after the last repeat.
bool endModeUsesGotoTarget(const PlaylistItemSettings& settings);

} // namespace kelmar
