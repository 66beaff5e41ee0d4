#include "runtime/logbridge.h"

#include "runtime/logger.h"

namespace kelmar {

QString logLevelForQtMessage(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtInfoMsg: return QStringLiteral("INFO");
    case QtWarningMsg: return QStringLiteral("WARN");
    case QtCriticalMsg:
    case QtFatalMsg: break;
    }
    return QStringLiteral("ERROR");
}

QString logLevelForGStreamer(GstDebugLevel level)
{
    if (level <= GST_LEVEL_ERROR)
        return QStringLiteral("ERROR");
    if (level == GST_LEVEL_WARNING)
        return QStringLiteral("WARN");
    return QStringLiteral("DEBUG");
}

QString gstreamerThresholdsForDebugMode(bool on)
{
    if (on)
        return QLatin1String(kDebugModeGStreamerThresholds);
    const QString fromEnvironment = qEnvironmentVariable("GST_DEBUG");
    return fromEnvironment.isEmpty() ? QStringLiteral("*:2") : fromEnvironment;
}

} // namespace kelmar

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString source = context.category ? QString::fromUtf8(context.category) : QStringLiteral("Qt");
    const QString level = kelmar::logLevelForQtMessage(type);
    if (type == QtFatalMsg) {
        // Qt aborts as soon as this returns; a queued record would never reach the file.
        kelmar::logRecordSynchronously(level, source, message);
        return;
    }
    logRecord(level, source, message);
}

void gstreamerLogFunction(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar*,
                          gint line, GObject*, GstDebugMessage* message, gpointer)
{
    if (level > GST_LEVEL_WARNING && !logger().debugMode.load(std::memory_order_relaxed))
        return;
    const gchar* text = gst_debug_message_get(message);
    const QString formatted = QStringLiteral("%1 (%2:%3)")
                                  .arg(QString::fromUtf8(text ? text : ""), QString::fromUtf8(file ? file : ""))
                                  .arg(line);
    const QString source = QStringLiteral("GST/") + QString::fromUtf8(gst_debug_category_get_name(category));
    logRecord(kelmar::logLevelForGStreamer(level), source, formatted);
}

void glibPrintHandler(const gchar* text)
{
    logRecord(QStringLiteral("INFO"), QStringLiteral("GLib"), QString::fromUtf8(text ? text : ""));
}

void glibPrintErrorHandler(const gchar* text)
{
    logRecord(QStringLiteral("WARN"), QStringLiteral("GLib"), QString::fromUtf8(text ? text : ""));
}

void installGStreamerLogBridge()
{
    LoggerState& s = logger();
    if (s.gstreamerBridgeInstalled)
        return;
    s.previousPrintHandler = g_set_print_handler(glibPrintHandler);
    s.previousPrintErrorHandler = g_set_printerr_handler(glibPrintErrorHandler);
    gst_debug_add_log_function(gstreamerLogFunction, nullptr, nullptr);
    if (qEnvironmentVariable("GST_DEBUG_FILE").isEmpty()) {
        gst_debug_remove_log_function(gst_debug_log_default);
        s.gstreamerDefaultOutputRemoved = true;
    }
    s.gstreamerBridgeInstalled = true;
    if (qEnvironmentVariable("GST_DEBUG").isEmpty())
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    gchar* version = gst_version_string();
    logRecord(QStringLiteral("INFO"), QStringLiteral("SYSTEM"), QString::fromUtf8(version));
    g_free(version);
}

void setDebugMode(bool on)
{
    LoggerState& s = logger();
    s.debugMode.store(on);
    if (s.gstreamerBridgeInstalled)
        gst_debug_set_threshold_from_string(kelmar::gstreamerThresholdsForDebugMode(on).toUtf8().constData(), TRUE);
    logRecord(QStringLiteral("INFO"), QStringLiteral("SYSTEM"),
              on ? QStringLiteral("Debug mode enabled") : QStringLiteral("Debug mode disabled"));
}

void removeLogBridges()
{
    LoggerState& s = logger();
    if (s.gstreamerBridgeInstalled) {
        gst_debug_remove_log_function(gstreamerLogFunction);
        if (s.gstreamerDefaultOutputRemoved)
            gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        g_set_print_handler(s.previousPrintHandler);
        g_set_printerr_handler(s.previousPrintErrorHandler);
        s.gstreamerBridgeInstalled = false;
        s.gstreamerDefaultOutputRemoved = false;
    }
    if (s.messageHandlerInstalled) {
        qInstallMessageHandler(s.previousMessageHandler);
        s.previousMessageHandler = nullptr;
        s.messageHandlerInstalled = false;
    }
}
