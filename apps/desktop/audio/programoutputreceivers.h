#pragma once

#include <gst/gst.h>

#include <cstdint>

// What the PROGRAM tap hands to the outputs that carry program audio (network video, video
// cards). Those libraries sit above this one, so each adds its receiver to a list here; the tap
// calls every receiver on the list and knows none of them.
namespace kelmar {

// When a PROGRAM buffer will be heard, on the program clock: now plus how far the buffer's
// presentation lies ahead of the pipeline clock. Only a TIME segment with a valid presentation
// time, base time and clock time moves it; otherwise it is now.
std::uint64_t programTapTimestamp(std::uint64_t now, const GstSegment* segment, GstClockTime pts,
                                  GstClockTime baseTime, GstClockTime clockTime);

// A plain function, as it runs on the audio streaming thread: it copies what it keeps.
using ProgramAudioReceiver = void (*)(GstBuffer* buffer, std::uint64_t timestamp100ns);

// At most this many receivers at once.
constexpr int kMaxProgramAudioReceivers = 8;
// Adds a receiver; one already on the list stays there once. False when the list is full.
bool addProgramAudioReceiver(ProgramAudioReceiver receiver);
void removeProgramAudioReceiver(ProgramAudioReceiver receiver);
// Calls each receiver on the list once; safe from the audio streaming thread.
void pushProgramAudioToReceivers(GstBuffer* buffer, std::uint64_t timestamp100ns);

// The network video output's entry: replaces the receiver set here before (null removes it).
void setNetworkVideoProgramAudioReceiver(ProgramAudioReceiver receiver);

} // namespace kelmar
