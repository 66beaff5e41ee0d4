#pragma once

namespace kelmar {
// Registers the skin style sheets and images; a static library's resources need the call.
void initSkinResources();
}
