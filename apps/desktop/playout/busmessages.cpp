/*
 * Turns GStreamer bus messages into log lines and plain values: an error is parsed, logged and
 * copied into a BusError, whose missing-media flag rests on the error's domain and code, and a
 * state change is only logged.
 */
#include "playout/busmessages.h"

#include <QDebug>

namespace kelmar {

bool isMissingMediaError(const GError* error)
{
    // A null error gives false, and so do other codes of the resource domain, such as a busy
    // device.
    return error && error->domain == GST_RESOURCE_ERROR
           && (error->code == GST_RESOURCE_ERROR_NOT_FOUND || error->code == GST_RESOURCE_ERROR_OPEN_READ
               || error->code == GST_RESOURCE_ERROR_READ);
}

void logStateChange(GstMessage* message)
{
    GstState old = GST_STATE_VOID_PENDING, now = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_message_parse_state_changed(message, &old, &now, &pending);
    qDebug().noquote() << "GST_STATE" << (GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "(NULL)")
                       << gst_element_state_get_name(old) << "->" << gst_element_state_get_name(now)
                       << "pending=" << gst_element_state_get_name(pending);
}

BusError takeBusError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    BusError result;
    result.text = QString::fromUtf8(error && error->message ? error->message : "");
    result.missingMedia = isMissingMediaError(error);
    qWarning().noquote() << "GST_BUS" << (result.text.isEmpty() ? QStringLiteral("Unknown error") : result.text)
                         << QString::fromUtf8(debug ? debug : "");
    // The parse hands over both allocations, so they are freed once their text is copied.
    g_clear_error(&error);
    g_free(debug);
    return result;
}

} // namespace kelmar
