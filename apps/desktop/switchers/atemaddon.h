#pragma once

#include <QString>

namespace kelmar {

// The ATEM add-on library: in the folder named by KELMAR_SWITCHER_ADDON_DIR, else in
// "switcher-addons" beside the executable.
QString atemAddonLibraryPath();
// Whether that file exists; looked at once per process.
bool isAtemAddonInstalled();

} // namespace kelmar
