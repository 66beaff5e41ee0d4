#pragma once

namespace kelmar {

// Lets the panels' VST buttons read the VST service and open its window; called by whoever builds
// the panels, before the first button is bound. A second call does nothing.
void connectVstButtonsToService();

} // namespace kelmar
