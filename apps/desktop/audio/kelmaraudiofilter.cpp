/*
 * Gives the in-place PCM filters their common set-up: the same caps on both pads, base class
 * modes, band gain properties, the choice of events that reset a filter, and the gap flag. It
 * keeps no running state; class init and instance init call the set-up helpers, and the filters
 * call the rest as events and buffers pass.
 */
#include "audio/kelmaraudiofilter.h"

#include "audio/pcmformat.h"

namespace kelmar::audiofilter {

namespace {

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));

} // namespace

void initClass(GstElementClass* klass, const char* longName, const char* description)
{
    gst_element_class_set_static_metadata(klass, longName, "Filter/Effect/Audio", description, "KELMAR");
    gst_element_class_add_static_pad_template(klass, &sinkTemplate);
    gst_element_class_add_static_pad_template(klass, &srcTemplate);
}

void initInstance(GstBaseTransform* filter)
{
    gst_base_transform_set_in_place(filter, TRUE);
    // Makes the filter answerable for the gap flag: it must clear the flag once its output is no
    // longer silence, or later elements may drop real sound.
    gst_base_transform_set_gap_aware(filter, TRUE);
}

bool resetsState(GstEvent* event)
{
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
        return true;
    default:
        return false;
    }
}

void installBandGainProperties(GObjectClass* klass, guint firstId, const char* blurb)
{
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    // G_PARAM_STATIC_STRINGS makes GObject keep the pointers, so these names and the caller's
    // blurb must be string literals or live as long.
    const char* names[] = {"band0", "band1", "band2"};
    for (guint i = 0; i < 3; ++i)
        g_object_class_install_property(klass, firstId + i,
                                        g_param_spec_double(names[i], names[i], blurb, -15.0, 15.0, 0.0, flags));
}

void markGap(GstBuffer* buffer, bool silent)
{
    if (silent)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
    else
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
}

} // namespace kelmar::audiofilter
