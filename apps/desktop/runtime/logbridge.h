#pragma once

#include <QString>
#include <QtGlobal>

#include <gst/gst.h>

// Routes Qt's messages, GStreamer's debug log and GLib's print output into the application log.

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void installGStreamerLogBridge();
void gstreamerLogFunction(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                          gint line, GObject* object, GstDebugMessage* message, gpointer userData);
void glibPrintHandler(const gchar* text);
void glibPrintErrorHandler(const gchar* text);
void setDebugMode(bool on);

// Puts back every output the bridges replaced; run once when logging stops.
void removeLogBridges();

namespace kelmar {
// GStreamer's thresholds while debug mode is on: warnings everywhere, information from the
// categories that matter for playout on this platform (OpenGL, PulseAudio, ALSA, V4L2, playbin).
inline constexpr char kDebugModeGStreamerThresholds[] = "*:2,gl*:4,pulse*:4,alsa*:4,v4l2*:4,playbin*:4";

QString logLevelForQtMessage(QtMsgType type);
QString logLevelForGStreamer(GstDebugLevel level);
QString gstreamerThresholdsForDebugMode(bool on);
} // namespace kelmar
