#pragma once

#include <gst/base/gstbasesink.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_AUDIO_SINK (kelmar_audio_sink_get_type())
G_DECLARE_FINAL_TYPE(KelmarAudioSink, kelmar_audio_sink, KELMAR, AUDIO_SINK, GstBaseSink)

GST_ELEMENT_REGISTER_DECLARE(kelmaraudiosink)

G_END_DECLS

namespace kelmar {

// Retires a sender before its pipeline stops: the channel forgets it and it never attaches again.
void detachAudioBridgeSender(GstElement* element);

} // namespace kelmar
