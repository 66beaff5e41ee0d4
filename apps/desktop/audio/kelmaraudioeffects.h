/*
 * Declares the in-place audio effects element and the enum that routes it to a plug-in slot.
 */
#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

typedef enum {
    // start refuses this value; the others go to VstService::processBlock as plain numbers, so
    // renumbering them would reroute the sound.
    KELMAR_AUDIO_EFFECTS_SLOT_NONE = -1,
    KELMAR_AUDIO_EFFECTS_SLOT_EDIT = 0,
    KELMAR_AUDIO_EFFECTS_SLOT_ITEM = 1,
    KELMAR_AUDIO_EFFECTS_SLOT_MASTER = 2,
} KelmarAudioEffectsSlot;

GType kelmar_audio_effects_slot_get_type(void);
#define KELMAR_TYPE_AUDIO_EFFECTS_SLOT (kelmar_audio_effects_slot_get_type())

#define KELMAR_TYPE_AUDIO_EFFECTS (kelmar_audio_effects_get_type())
G_DECLARE_FINAL_TYPE(KelmarAudioEffects, kelmar_audio_effects, KELMAR, AUDIO_EFFECTS, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(kelmaraudioeffects)

G_END_DECLS

namespace kelmar {

bool registerAudioEffectsElement();
void setAudioEffectsVstAudible(GstElement* element, bool audible);

} // namespace kelmar
