#pragma once

#include "kelmarversion.h"

class QScreen;
class QSettings;

// The pieces of the controller's start-up that main() composes.

namespace kelmar {

bool resolveProgramOutput4k(bool optionSet);
bool readProgramOutput4kSetting(QSettings& settings);
QScreen* selectProgramOutputScreen();

// The project version of the build (cmake/Version.cmake).
inline constexpr char kApplicationVersion[] = KELMAR_VERSION;
inline constexpr char kApplicationDisplayName[] = "KELMAR";
inline constexpr char kStartupProgramOutput4kProperty[] = "video.startupProgramOutput4k";
inline constexpr char kIconResourcePattern[] = ":/kelmar/assets/icons/kelmar3/windows/png/KELMAR3_%1x%1.png";
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

} // namespace kelmar
