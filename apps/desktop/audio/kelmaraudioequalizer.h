/*
 * Declares the three-band equaliser element and the call that makes sure its factory is
 * registered.
 */
#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_AUDIO_EQUALIZER (kelmar_audio_equalizer_get_type())
G_DECLARE_FINAL_TYPE(KelmarAudioEqualizer, kelmar_audio_equalizer, KELMAR, AUDIO_EQUALIZER, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(kelmaraudioequalizer)

G_END_DECLS

namespace kelmar {

bool registerAudioEqualizerElement();

} // namespace kelmar
