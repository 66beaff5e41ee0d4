/*
 * Offers a GL context to the elements upstream of an app sink through its sink pad. The context is
 * held as data on the pad, and a probe there answers the elements' context queries with whatever
 * is held at that moment.
 */
#include "videooutput/layeruploadcontext.h"

#include <gst/gl/gl.h>

namespace kelmar {

namespace {

constexpr char kContextKey[] = "kelmar-layer-upload-context";
constexpr char kProbeKey[] = "kelmar-layer-upload-probe";

gpointer refContext(gpointer context, gpointer)
{
    return context ? gst_object_ref(context) : nullptr;
}

// Answers a GL element's look for a neighbour's context with the one offered on the pad.
GstPadProbeReturn answerLocalContext(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    const gchar* type = nullptr;
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT || !gst_query_parse_context_type(query, &type)
        || g_strcmp0(type, "gst.gl.local_context") != 0)
        return GST_PAD_PROBE_OK;
    // A reference taken under the object's data lock: an attach may replace it meanwhile.
    auto* context = static_cast<GstGLContext*>(g_object_dup_data(G_OBJECT(pad), kContextKey, refContext, nullptr));
    if (!context)
        return GST_PAD_PROBE_OK;
    // The answer takes its own reference to the context, and the query one to the answer, so both
    // local references are dropped below. HANDLED ends the query here, before the sink can answer
    // it differently.
    GstContext* answer = gst_context_new("gst.gl.local_context", FALSE);
    gst_structure_set(gst_context_writable_structure(answer), "context", GST_TYPE_GL_CONTEXT, context, nullptr);
    gst_query_set_context(query, answer);
    gst_context_unref(answer);
    gst_object_unref(context);
    return GST_PAD_PROBE_HANDLED;
}

bool pipelineStopped(GstElement* element)
{
    GstElement* top = GST_ELEMENT(gst_object_ref(element));
    // Each parent comes with a new reference, which replaces the one held on the child.
    while (GstObject* parent = gst_object_get_parent(GST_OBJECT(top))) {
        gst_object_unref(top);
        top = GST_ELEMENT(parent);
    }
    GST_OBJECT_LOCK(top);
    // The NULL state alone is not enough: a pipeline on its way up still shows it until the first
    // change is done.
    const bool stopped = GST_STATE(top) == GST_STATE_NULL && GST_STATE_PENDING(top) == GST_STATE_VOID_PENDING
                         && GST_STATE_NEXT(top) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(top);
    gst_object_unref(top);
    return stopped;
}

} // namespace

void offerLayerUploadContext(GstElement* appSink, GstGLContext* context)
{
    GstPad* pad = appSink ? gst_element_get_static_pad(appSink, "sink") : nullptr;
    if (!pad)
        return;
    GObject* object = G_OBJECT(pad);
    const bool stopped = pipelineStopped(appSink);
    // A stopped pipeline takes the new context, or none if null is passed. A running one that
    // holds A and is offered B only loses A; B is stored if it is offered again once stopped.
    if (g_object_get_data(object, kContextKey) != context && (stopped || g_object_get_data(object, kContextKey)))
        g_object_set_data_full(object, kContextKey, stopped && context ? gst_object_ref(context) : nullptr,
                               gst_object_unref);
    // The probe reads the pad's data at each query, so one per pad serves later contexts too; the
    // mark prevents a second.
    if (stopped && context && !g_object_get_data(object, kProbeKey)) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerLocalContext, nullptr, nullptr);
        g_object_set_data(object, kProbeKey, GINT_TO_POINTER(1));
    }
    gst_object_unref(pad);
}

} // namespace kelmar
