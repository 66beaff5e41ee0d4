/*
 * Limits video decoder threads while a pipeline assembles itself: capDecoderThreads connects one
 * signal, whose handler passes each announced element to capDecoderThreadsOf. Elements already
 * present are not visited, so connect before decoders are created.
 */
#include "runtime/decoderthreads.h"

#include <QThread>

#include <gst/gst.h>

#include <algorithm>

namespace kelmar {
namespace {

void onElement(GstElement*, GstElement* element, gpointer)
{
    capDecoderThreadsOf(element);
}

void onDeepElement(GstBin*, GstBin*, GstElement* element, gpointer)
{
    capDecoderThreadsOf(element);
}

} // namespace

int decoderThreadCap()
{
    // 2 cores give 2, 16 give 4; the lower bound keeps the result at 1 or more.
    return std::clamp(QThread::idealThreadCount(), 1, kMaxDecoderThreads);
}

bool capDecoderThreadsOf(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory)
        return false;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (!klass || !g_strrstr(klass, "Decoder") || !g_strrstr(klass, "Video"))
        return false;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    // g_object_set reads its variadic argument by the property's type, so an int may go only to an
    // int property.
    if (!spec || spec->value_type != G_TYPE_INT || !(spec->flags & G_PARAM_WRITABLE))
        return false;
    g_object_set(element, "max-threads", decoderThreadCap(), nullptr);
    return true;
}

void capDecoderThreads(GstElement* pipeline)
{
    if (!pipeline)
        return;
    if (g_signal_lookup("element-setup", G_OBJECT_TYPE(pipeline)))
        g_signal_connect(pipeline, "element-setup", G_CALLBACK(onElement), nullptr);
    else if (GST_IS_BIN(pipeline))
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElement), nullptr);
}

} // namespace kelmar
