#pragma once

#include <gst/gst.h>

#include <cstdint>

// What the PROGRAM tap hands to the network video and video card outputs. The network video
// library sits above this one, so its receiver is handed in at start-up; until then the tap's
// network video call returns at once. The DeckLink runtime is called directly.
namespace kelmar {

// When a PROGRAM buffer will be heard, on the program clock: now plus how far the buffer's
// presentation lies ahead of the pipeline clock. Only a TIME segment with a valid presentation
// time, base time and clock time moves it; otherwise it is now.
std::uint64_t programTapTimestamp(std::uint64_t now, const GstSegment* segment, GstClockTime pts,
                                  GstClockTime baseTime, GstClockTime clockTime);

using ProgramAudioReceiver = void (*)(GstBuffer* buffer, std::uint64_t timestamp100ns);
void setNetworkVideoProgramAudioReceiver(ProgramAudioReceiver receiver);
// Calls the handed-in receiver, if any; safe from the audio streaming thread.
void pushNetworkVideoProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns);

} // namespace kelmar
