#pragma once

// The playlist enumerations that operator actions carry, each travelling as its own registered type.
#include "playlist/playlisttypes.h"

namespace kelmar {

} // namespace kelmar
