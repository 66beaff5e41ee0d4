/*
 * Builds GStreamer elements from text descriptions, as a whole pipeline or as a bin, and passes
 * both results through one check that turns a reported error into null plus its text.
 */
#include "videooutput/programpipeline.h"

#include <gst/gst.h>

namespace kelmar {

namespace {

// A parse that reported any error gives nothing, even when it built something.
GstElement* parsedOrNull(GstElement* parsed, GError* error, QString* errorText)
{
    if (!error)
        return parsed;
    // The text must be copied before the error is freed below.
    if (errorText)
        *errorText = QString::fromUtf8(error->message);
    g_clear_error(&error);
    // An element built despite the error still carries a reference, which would leak if only null
    // were returned.
    if (parsed)
        gst_object_unref(parsed);
    return nullptr;
}

} // namespace

GstElement* parseProgramPipeline(const QByteArray& description, QString* errorText)
{
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch_full(description.constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    return parsedOrNull(parsed, error, errorText);
}

GstElement* parseProgramBin(const QByteArray& description, bool ghostUnlinkedPads, QString* errorText)
{
    GError* error = nullptr;
    GstElement* parsed = gst_parse_bin_from_description_full(description.constData(), ghostUnlinkedPads, nullptr,
                                                             GST_PARSE_FLAG_FATAL_ERRORS, &error);
    return parsedOrNull(parsed, error, errorText);
}

} // namespace kelmar
