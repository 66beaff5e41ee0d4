#pragma once

#include <gst/gst.h>

#include <cstdint>

// What the PROGRAM tap hands to the network video and video card outputs. Until those outputs are
// built here their receivers are inactive: they return at once.
namespace kelmar {

// Wall-clock time in 100-ns units: the UTC time at the first call, advanced by the steady clock.
std::uint64_t networkVideoTimestampNow();

class NetworkVideoRuntime {
public:
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);
};

class DeckLinkRuntime {
public:
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);
};

} // namespace kelmar
