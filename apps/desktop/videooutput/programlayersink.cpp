#include "videooutput/programlayersink.h"

#include <gst/gst.h>

namespace {

bool systemMemoryCaps(GstCaps* caps)
{
    GstCapsFeatures* features = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_features(caps, 0) : nullptr;
    return features && gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY);
}

// Once the upload has answered: its pools and allocators go, the metas it accepts stay.
GstPadProbeReturn declineGlPool(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) || !query
        || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (!systemMemoryCaps(caps))
        return GST_PAD_PROBE_OK;
    while (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_remove_nth_allocation_pool(query, 0);
    while (gst_query_get_n_allocation_params(query) > 0)
        gst_query_remove_nth_allocation_param(query, 0);
    return GST_PAD_PROBE_OK;
}

} // namespace

namespace kelmar {

QString programLayerSinkDescription(const QString& sinkName, bool sync, ProgramLayerFormats formats)
{
    // The converter passes a listed format through untouched and turns any other into RGBA.
    const QString format =
        formats == ProgramLayerFormats::RgbaOrYuv ? QStringLiteral("{RGBA,I420,NV12}") : QStringLiteral("RGBA");
    return QStringLiteral("glupload ! glcolorconvert ! video/x-raw(memory:GLMemory),format=%3,texture-target=2D ! "
                          "appsink name=%1 max-buffers=1 drop=true sync=%2 enable-last-sample=false")
        .arg(sinkName, sync ? QStringLiteral("true") : QStringLiteral("false"), format);
}

void keepProgramLayerOnTime(GstElement* bin, GstElement* sink)
{
    // What video sinks allow by default.
    constexpr gint64 kMaxLatenessNs = 20 * GST_MSECOND;
    // A frame handed over is drawn at the compositor's next tick and shown at the blank after it,
    // about one and a half frames of the 60 fps program picture later: the sink hands it over that
    // much ahead and reports it as latency, so the deck's sound waits for it. Alone in its pipeline
    // (no sound) the frame comes as soon as before.
    constexpr guint64 kDrawAndShowNs = 25 * GST_MSECOND;
    g_object_set(sink, "qos", TRUE, "max-lateness", kMaxLatenessNs, "render-delay", kDrawAndShowNs, nullptr);
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        // A late frame is not converted at all: on a software GL that is the costly step.
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "glcolorconvert"))
            g_object_set(element, "qos", TRUE, nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

void keepUpstreamFramesOutOfGlPool(GstElement* bin)
{
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "glupload")) {
            if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, declineGlPool, nullptr, nullptr);
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

} // namespace kelmar
