#pragma once

// Where the DeckLink and network video add-on libraries are installed, and whether they are.
#include "inputs/decklink/decklinkaddon.h"
#include "inputs/network-video/networkvideoaddon.h"

namespace kelmar {

} // namespace kelmar
