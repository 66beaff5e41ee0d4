#include "videooutput/programlayersink.h"

#include <gst/gl/gl.h>
#include <gst/gst.h>
#include <gst/video/video.h>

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

// Frames in flight after the upload: the app sink's, the one the compositor draws and the one it
// drew last; the pool keeps two more, so a buffer is written again only frames after its last draw.
constexpr guint kUploadPoolBuffers = 5;

// The upload's GL buffers, kept from frame to frame for one stream's caps and GL context.
struct UploadPool {
    GstElement* upload = nullptr; // not owned: the probe goes with the upload's pad
    GstVideoInfo info;
    bool haveInfo = false;
    bool unusable = false; // no pool for these caps or this context: frames pass as they come
    GstGLContext* context = nullptr;
    GstBufferPool* pool = nullptr;

    void clear()
    {
        if (pool) {
            gst_buffer_pool_set_active(pool, FALSE);
            gst_object_unref(pool);
            pool = nullptr;
        }
        if (context) {
            gst_object_unref(context);
            context = nullptr;
        }
        unusable = false;
    }
};

void deleteUploadPool(gpointer data)
{
    auto* state = static_cast<UploadPool*>(data);
    state->clear();
    delete state;
}

// The frame's other metas go with the copy; the pool's buffer has its own layout.
gboolean copyMetaButLayout(GstBuffer* from, GstMeta** meta, gpointer to)
{
    const GstMetaInfo* info = (*meta)->info;
    if (info->api == GST_VIDEO_META_API_TYPE || !info->transform_func)
        return TRUE;
    GstMetaTransformCopy region = {FALSE, 0, gsize(-1)};
    info->transform_func(static_cast<GstBuffer*>(to), *meta, from, g_quark_from_static_string("gst-copy"), &region);
    return TRUE;
}

bool makeUploadPool(UploadPool& state, GstGLContext* context)
{
    state.context = context;
    GstCaps* caps = gst_video_info_to_caps(&state.info);
    state.pool = gst_gl_buffer_pool_new(context);
    GstStructure* config = gst_buffer_pool_get_config(state.pool);
    gst_buffer_pool_config_set_params(config, caps, guint(state.info.size), kUploadPoolBuffers, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_GL_SYNC_META);
    gst_caps_unref(caps);
    return gst_buffer_pool_set_config(state.pool, config) && gst_buffer_pool_set_active(state.pool, TRUE);
}

// A frame in system memory is copied into one of the pool's GL buffers, whose textures stay: the
// upload would otherwise make and free a texture and a transfer buffer for every plane of every
// frame. A frame it cannot copy passes on as it came, and the upload then wraps every later frame
// of the stream as before.
GstBuffer* copyIntoUploadPool(UploadPool& state, GstBuffer* buffer)
{
    if (!state.haveInfo || state.unusable || GST_VIDEO_INFO_VIEWS(&state.info) != 1
        || gst_buffer_n_memory(buffer) == 0 || gst_is_gl_memory(gst_buffer_peek_memory(buffer, 0)))
        return nullptr;
    GstGLContext* context = nullptr;
    g_object_get(state.upload, "context", &context, nullptr);
    if (!context)
        return nullptr;
    if (context != state.context) {
        state.clear();
        if (!makeUploadPool(state, context)) {
            state.unusable = true;
            return nullptr;
        }
    } else {
        gst_object_unref(context);
    }
    GstBuffer* copy = nullptr;
    if (gst_buffer_pool_acquire_buffer(state.pool, &copy, nullptr) != GST_FLOW_OK || !copy)
        return nullptr;
    GstVideoFrame in;
    GstVideoFrame out;
    bool copied = false;
    if (gst_video_frame_map(&in, &state.info, buffer, GST_MAP_READ)) {
        if (gst_video_frame_map(&out, &state.info, copy, GST_MAP_WRITE)) {
            copied = gst_video_frame_copy(&out, &in);
            gst_video_frame_unmap(&out);
        }
        gst_video_frame_unmap(&in);
    }
    if (!copied) {
        gst_buffer_unref(copy);
        return nullptr;
    }
    gst_buffer_copy_into(copy, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                         gsize(-1));
    gst_buffer_foreach_meta(buffer, copyMetaButLayout, copy);
    return copy;
}

GstPadProbeReturn uploadThroughPool(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& state = *static_cast<UploadPool*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo next;
            const bool video = systemMemoryCaps(caps) && gst_video_info_from_caps(&next, caps);
            if (!video || !state.haveInfo || !gst_video_info_is_equal(&next, &state.info)) {
                state.clear();
                state.haveInfo = video;
                if (video)
                    state.info = next;
            }
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstBuffer* copy = buffer ? copyIntoUploadPool(state, buffer) : nullptr;
    if (copy) {
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = copy;
    }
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
                auto* state = new UploadPool;
                state->upload = element;
                gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                  uploadThroughPool, state, deleteUploadPool);
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

} // namespace kelmar
