#pragma once

#include <gst/gl/gl.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_PROGRAM_OVERLAY (kelmar_program_overlay_get_type())
G_DECLARE_FINAL_TYPE(KelmarProgramOverlay, kelmar_program_overlay, KELMAR, PROGRAM_OVERLAY, GstGLFilter)

GST_ELEMENT_REGISTER_DECLARE(kelmarprogramoverlay)

G_END_DECLS

namespace kelmar {

// The program picture's render step: a GL filter whose output texture is drawn by the "draw"
// signal's handler, on the element's GL thread:
//   gboolean draw(KelmarProgramOverlay*, GstGLContext* context, GstGLMemory* target, gpointer user_data)
// A frame the handler does not draw (no handler, or FALSE) leaves black.
// Adds the factory "kelmarprogramoverlay" to the program's plug-in once per process; false without
// GStreamer.
bool kelmar_program_overlay_register();

} // namespace kelmar
