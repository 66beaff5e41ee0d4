/*
 * Puts a GL filter into the pipeline that draws no picture itself: for each frame it emits a
 * "draw" signal with the GL context and the output texture, and a connected handler paints there.
 * If the emission comes back FALSE, the output is cleared to opaque black and the stream
 * continues. Class setup installs the callbacks and creates the signal, whose id is kept in a
 * static array that the frame callback reads.
 */
#include "videooutput/programoverlay.h"

#include "runtime/gstplugin.h"

#include <gst/gl/gstglfuncs.h>

struct _KelmarProgramOverlay {
    GstGLFilter parent;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_program_overlay_debug);
#define GST_CAT_DEFAULT kelmar_program_overlay_debug

G_DEFINE_TYPE_WITH_CODE(KelmarProgramOverlay, kelmar_program_overlay, GST_TYPE_GL_FILTER,
                        GST_DEBUG_CATEGORY_INIT(kelmar_program_overlay_debug, "kelmarprogramoverlay", 0,
                                                "KELMAR program overlay"))

namespace {

enum { SignalDraw, SignalCount };
// Filled by class init, which GObject runs before the first instance exists, so filterTexture
// never emits with an unset id.
guint overlaySignals[SignalCount];

// Runs with the output texture attached to the bound framebuffer, so a plain clear fills that
// texture.
gboolean clearTarget(gpointer data)
{
    auto* context = static_cast<GstGLContext*>(data);
    const GstGLFuncs* gl = context->gl_vtable;
    gl->ClearColor(0.f, 0.f, 0.f, 1.f);
    gl->Clear(GL_COLOR_BUFFER_BIT);
    return TRUE;
}

gboolean filterTexture(GstGLFilter* filter, GstGLMemory* /*input*/, GstGLMemory* output)
{
    GstGLContext* context = GST_GL_BASE_FILTER(filter)->context;
    gboolean drawn = FALSE;
    // With no handler connected the emission yields FALSE too, so a missing handler and a refusing
    // one take the same path below.
    g_signal_emit(filter, overlaySignals[SignalDraw], 0, context, output, &drawn);
    if (!drawn) {
        GST_LOG_OBJECT(filter, "no handler drew the frame; it stays black");
        gst_gl_framebuffer_draw_to_texture(filter->fbo, output, clearTarget, context);
    }
    // A frame that could not be drawn is the compositor's to report; the stream goes on.
    return TRUE;
}

// The program frame keeps the size and rate of its source; nothing downstream may rescale it.
GstCaps* transformCaps(GstBaseTransform*, GstPadDirection, GstCaps* caps, GstCaps* filter)
{
    // The caller owns the returned caps, hence the extra reference here; the intersection below is
    // already a new one.
    if (!filter)
        return gst_caps_ref(caps);
    // The filter comes first, so its order of preference decides the order of the result.
    return gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
}

} // namespace

static void kelmar_program_overlay_class_init(KelmarProgramOverlayClass* klass)
{
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_metadata(elementClass, "KELMAR program overlay", "Filter/Effect/Video",
                                   "Draws the program picture over each frame with OpenGL", "KELMAR");
    gst_gl_filter_add_rgba_pad_templates(GST_GL_FILTER_CLASS(klass));
    GST_GL_FILTER_CLASS(klass)->filter_texture = filterTexture;
    GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = transformCaps;
    GST_GL_BASE_FILTER_CLASS(klass)->supported_gl_api =
        GstGLAPI(GST_GL_API_OPENGL | GST_GL_API_OPENGL3 | GST_GL_API_GLES2);

    // There is no accumulator, so with several handlers the last one to run decides the result.
    // The target travels as a bare pointer and gets no reference for the handler.
    overlaySignals[SignalDraw] = g_signal_new("draw", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_BOOLEAN, 2, GST_TYPE_GL_CONTEXT,
                                              G_TYPE_POINTER);
}

static void kelmar_program_overlay_init(KelmarProgramOverlay*)
{
}

GST_ELEMENT_REGISTER_DEFINE(kelmarprogramoverlay, "kelmarprogramoverlay", GST_RANK_NONE, KELMAR_TYPE_PROGRAM_OVERLAY)

namespace kelmar {

bool kelmar_program_overlay_register()
{
    static constexpr kelmar::PluginElementRegistration kElements[] = {KELMAR_PLUGIN_ELEMENT(kelmarprogramoverlay)};
    return kelmar::registerKelmarPluginElements(kElements);
}

} // namespace kelmar
