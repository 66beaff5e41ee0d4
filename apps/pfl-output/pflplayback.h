#pragma once

#include "shm/pflring.h"

#include <cstdint>
#include <string>

namespace kelmar::pfl {

inline constexpr std::uint32_t kFailed = 0x80004005;  // E_FAIL
inline constexpr std::uint32_t kStalled = 0x800705B4; // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
inline constexpr char kSystemDefaultDevice[] = "@system-default";

// The controller's result code for a PulseAudio error number.
std::uint32_t resultOfPulseError(int error);

// Plays the ring on the device until a stop request has drained, the parent ends (0), or a
// failure (its result code). The parent is watched through its pidfd.
std::uint32_t runPflPlayback(const PflRingView& ring, const std::string& device, int parentPidFd);

} // namespace kelmar::pfl
