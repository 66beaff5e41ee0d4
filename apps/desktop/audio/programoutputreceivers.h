#pragma once

#include <gst/gst.h>

#include <cstdint>

// What the PROGRAM tap hands to the network video and video card outputs. Until those outputs are
// built here their receivers are inactive: they return at once.
namespace kelmar {

// When a PROGRAM buffer will be heard, on the program clock: now plus how far the buffer's
// presentation lies ahead of the pipeline clock. Only a TIME segment with a valid presentation
// time, base time and clock time moves it; otherwise it is now.
std::uint64_t programTapTimestamp(std::uint64_t now, const GstSegment* segment, GstClockTime pts,
                                  GstClockTime baseTime, GstClockTime clockTime);

class NetworkVideoRuntime {
public:
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);
};

class DeckLinkRuntime {
public:
    static void pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);
};

} // namespace kelmar
