#pragma once

namespace kelmar {

// The words the playlist document writes for its enumerations, one per value in value order. The
// tree reader, the direct reader and the writers share them.
namespace PlaylistJsonNames {
inline constexpr const char *kModeNames[] = {"standard", "bgm"};
inline constexpr const char *kSourceNames[] = {"file", "uvc", "powerpoint", "pdf"};
inline constexpr const char *kMediaNames[] = {"unknown", "video", "audio", "stillImage", "presentation", "pdf"};
inline constexpr const char *kPowerPointNames[] = {"none", "native", "video", "pngSequence"};
inline constexpr const char *kColorNames[] = {"default", "red", "yellow", "blue", "green"};
inline constexpr const char *kStartModeNames[] = {"pause", "play"};
inline constexpr const char *kEndModeNames[] = {"stop", "pause", "repeat", "next", "goto"};
inline constexpr const char *kRepeatEndModeNames[] = {"stop", "pause", "next", "goto"};
} // namespace PlaylistJsonNames

} // namespace kelmar
