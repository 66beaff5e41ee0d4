#pragma once

#include <cstdint>

// The one PCM format every program audio element carries: 48 kHz stereo 32-bit float, interleaved.
#define KELMAR_PCM_CAPS "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved"

namespace kelmar::pcm {

inline constexpr std::uint64_t kSampleRate = 48000;
inline constexpr std::uint64_t kBytesPerFrame = 8;
inline constexpr std::uint64_t kBytesPerSecond = kSampleRate * kBytesPerFrame; // 384,000

} // namespace kelmar::pcm
