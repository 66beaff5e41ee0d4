#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_AUDIO_DELAY (kelmar_audio_delay_get_type())
G_DECLARE_FINAL_TYPE(KelmarAudioDelay, kelmar_audio_delay, KELMAR, AUDIO_DELAY, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(kelmaraudiodelay)

G_END_DECLS

namespace kelmar {

inline constexpr int kMaxDelayFrames = 6;

bool registerAudioDelayElement();
// Sets "frames" of the named child; false for a missing bin or child, or more than 6 frames.
bool setDelayFramesByName(GstElement* bin, const char* childName, unsigned frames);
// Empties the named delay's line at once, so no audio of an item that left the air comes out later.
void clearAudioDelayByName(GstElement* bin, const char* childName);
// The same without waiting: the line is emptied before the next buffer goes through it, so the
// caller never waits for the streaming thread that holds it.
void clearAudioDelay(GstElement* delay);

} // namespace kelmar
