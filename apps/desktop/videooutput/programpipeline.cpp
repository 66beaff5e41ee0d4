#include "videooutput/programpipeline.h"

#include <gst/gst.h>

GstElement* parseProgramPipeline(const QByteArray& description, QString* errorText)
{
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch_full(description.constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error) {
        if (errorText)
            *errorText = QString::fromUtf8(error->message);
        g_clear_error(&error);
        if (parsed)
            gst_object_unref(parsed);
        return nullptr;
    }
    return parsed;
}
