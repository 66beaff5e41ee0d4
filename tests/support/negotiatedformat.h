#pragma once

#include <QString>

#include <gst/gst.h>

namespace kelmar::test {

// The video format an element's pad negotiated ("I420", "RGBA" ...), empty before caps are set.
inline QString negotiatedFormat(GstElement* element, const char* padName = "sink")
{
    QString format;
    GstPad* pad = element ? gst_element_get_static_pad(element, padName) : nullptr;
    if (GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr) {
        if (const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"))
            format = QString::fromLatin1(name);
        gst_caps_unref(caps);
    }
    if (pad)
        gst_object_unref(pad);
    return format;
}

} // namespace kelmar::test
