#pragma once

#include <QString>

#include <gst/gst.h>

namespace kelmar {

// A file that cannot be found or read: the ON AIR control shows it as media offline.
bool isMissingMediaError(const GError* error);

// The debug line of a state change: "GST_STATE", the source, old "->" new, "pending=" pending.
void logStateChange(GstMessage* message);

// An error message as the players take it: logged as "GST_BUS" with its detail; its text (empty
// when GStreamer gives none) and whether it names missing media.
struct BusError {
    QString text;
    bool missingMedia = false;
};
BusError takeBusError(GstMessage* message);

} // namespace kelmar
