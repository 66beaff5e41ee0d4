/*
 * Declares the GObject type and the element registration for kelmaraudiosrc, a final subclass of
 * GstPushSrc.
 */
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_AUDIO_SOURCE (kelmar_audio_source_get_type())
G_DECLARE_FINAL_TYPE(KelmarAudioSource, kelmar_audio_source, KELMAR, AUDIO_SOURCE, GstPushSrc)

GST_ELEMENT_REGISTER_DECLARE(kelmaraudiosrc)

G_END_DECLS
