#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <mutex>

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

// Known-harmless GStreamer messages that repeat (a probe's typefind failure, sink underflows): the first
// of a minute is recorded as it comes, the rest of that minute are counted into one record, written when
// the next such message comes after the minute or when the bridge flushes.
class HarmlessRepeatCounter {
public:
    struct Record {
        QString level;
        QString source;
        QString message;
        bool operator==(const Record&) const = default;
    };
    static constexpr qint64 kWindowMs = 60 * 1000;

    // True when the text is a known-harmless one; *out gets the records to write now (maybe none).
    bool count(const QString& level, const QString& source, const QString& text, qint64 nowMs, QList<Record>* out);
    // The counts still open, as records.
    QList<Record> flush();

private:
    struct Window {
        qint64 startedMs = 0;
        int repeats = 0;
        QString level;
        QString source;
        QString text;
    };
    static Record summary(const Window& window);
    std::mutex m_lock;
    std::map<QString, Window> m_windows; // by source and the known message
};
} // namespace kelmar
