#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <map>
#include <mutex>

#include <gst/gst.h>

// Routes Qt's messages, GStreamer's debug log and GLib's print output into the application log.

namespace kelmar {

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void installGStreamerLogBridge();
void gstreamerLogFunction(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                          gint line, GObject* object, GstDebugMessage* message, gpointer userData);
void glibPrintHandler(const gchar* text);
void glibPrintErrorHandler(const gchar* text);
void setDebugMode(bool on);

// Puts back every output the bridges replaced; run once when logging stops.
void removeLogBridges();
// Writes the counts of repeated GStreamer messages still open.
void flushGStreamerRepeats();

// GStreamer's thresholds while debug mode is on: warnings everywhere, information from the
// categories that matter for playout on this platform (OpenGL, PulseAudio, ALSA, V4L2, playbin).
inline constexpr char kDebugModeGStreamerThresholds[] = "*:2,gl*:4,pulse*:4,alsa*:4,v4l2*:4,playbin*:4";

QString logLevelForQtMessage(QtMsgType type);
QString logLevelForGStreamer(GstDebugLevel level);
QString gstreamerThresholdsForDebugMode(bool on);

// GStreamer messages that repeat: known-harmless ones (a probe's typefind failure, sink underflows) and any
// error or warning that comes again with the same source and text (a failing upload on every frame). The
// first of a minute is recorded as it comes, the rest of that minute are counted into one record, written
// when a message comes after the minute or when the bridge flushes.
class GStreamerRepeatCounter {
public:
    struct Record {
        QString level;
        QString source;
        QString message;
        bool operator==(const Record&) const = default;
    };
    static constexpr qint64 kWindowMs = 60 * 1000;
    // Distinct messages followed at once; beyond it a new message is written as it comes, uncounted.
    static constexpr std::size_t kMaxTracked = 256;

    // True when the counter took the message; *out gets the records to write now (maybe none).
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
    void closeEndedWindows(qint64 nowMs, QList<Record>* out);
    std::mutex m_lock;
    std::map<QString, Window> m_windows; // by source and message
};

} // namespace kelmar
