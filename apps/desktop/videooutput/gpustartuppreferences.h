#pragma once

#include <QString>

namespace kelmar {

// The GPU choice of a run is read once at start-up and never changes afterwards.
void freezeStartupGpuPreferences();

inline constexpr char kGpuPreferencesFrozenProperty[] = "gpu.preferencesFrozen";
inline constexpr char kGpuStartupAdapterIdProperty[] = "gpu.startupAdapterId";
inline constexpr char kGpuStartupSoftwareDecodingProperty[] = "gpu.startupSoftwareDecoding";

QString startupGpuAdapterId();
bool startupSoftwareDecoding();

} // namespace kelmar
