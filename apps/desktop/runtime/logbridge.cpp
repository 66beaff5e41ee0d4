/*
 * Turns messages from three libraries into records of the application log, each through a callback
 * that may run on whichever thread speaks. GStreamer's messages first pass a shared repeat
 * counter, which writes the first of a kind and later a single count for the rest; Qt's and GLib's
 * go straight to the logger. The handlers that were replaced are kept in the logger's state, with
 * flags telling what was installed, so that removal restores just that. Removal has to come while
 * the logger still accepts records, since it writes the open counts.
 */
#include "runtime/logbridge.h"

#include "runtime/displayloss.h"
#include "runtime/logger.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>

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
    // Critical and fatal messages end here, as does a type the switch does not know, so an unknown
    // one is not hidden as DEBUG.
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
    // Debug mode takes precedence over GST_DEBUG; turning it off goes back to that variable, or to
    // warnings everywhere when it is empty.
    if (on)
        return QLatin1String(kDebugModeGStreamerThresholds);
    const QString fromEnvironment = qEnvironmentVariable("GST_DEBUG");
    return fromEnvironment.isEmpty() ? QStringLiteral("*:2") : fromEnvironment;
}

namespace {

// Messages GStreamer repeats during normal work: a probe that tries formats a file does not have, a sink
// that waits for its first buffer, a pad that sees data before it is activated.
constexpr std::array<const char*, 4> kHarmlessRepeats{
    "Failed to typefind for caps",
    "Got underflow",
    "pad not activated yet",
    "fragment defaults",
};

} // namespace

bool GStreamerRepeatCounter::count(const QString& level, const QString& source, const QString& text, qint64 nowMs,
                                   QList<Record>* out)
{
    const auto known = std::find_if(kHarmlessRepeats.begin(), kHarmlessRepeats.end(), [&text](const char* words) {
        return text.contains(QLatin1String(words));
    });
    // A harmless message is keyed by its source and the known phrase only, so texts that differ in
    // a name or line number share one window, and its count later quotes the first text. Other
    // errors and warnings need the same level, source and full text to match.
    QString key;
    if (known != kHarmlessRepeats.end())
        key = source + QLatin1Char('\n') + QLatin1String(*known);
    else if (level == QLatin1String("ERROR") || level == QLatin1String("WARN"))
        key = level + QLatin1Char('\t') + source + QLatin1Char('\n') + text;
    else
        return false;
    std::lock_guard guard(m_lock);
    // Ended windows close before the lookup, so a message never adds to a window that is over.
    // With a first message at 0 ms and 59 repeats, one arriving at 60000 ms puts "Repeated 59 more
    // times" into out, then itself as the first of a new window.
    closeEndedWindows(nowMs, out);
    auto it = m_windows.find(key);
    if (it != m_windows.end()) {
        ++it->second.repeats;
        return true;
    }
    if (m_windows.size() >= kMaxTracked) {
        // Messages seen once owe no count; dropping them makes room for the ones that repeat.
        std::erase_if(m_windows, [](const auto& entry) { return entry.second.repeats == 0; });
        // Here every window still owes a count. The map never exceeds kMaxTracked, so being full
        // also means that no window was closed in this call: out has gained nothing, and the
        // caller loses no count when it ignores out after false.
        if (m_windows.size() >= kMaxTracked)
            return false;
    }
    m_windows.emplace(key, Window{nowMs, 0, level, source, text});
    out->append(Record{level, source, text});
    return true;
}

// Needs m_lock held by the caller. A window seen only once ends without a record, as its message
// was written when it came.
void GStreamerRepeatCounter::closeEndedWindows(qint64 nowMs, QList<Record>* out)
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (nowMs - it->second.startedMs < kWindowMs) {
            ++it;
            continue;
        }
        if (it->second.repeats > 0)
            out->append(summary(it->second));
        it = m_windows.erase(it);
    }
}

// Closes windows of whatever age; the next message of the same kind is then recorded as a first
// one again.
QList<GStreamerRepeatCounter::Record> GStreamerRepeatCounter::flush()
{
    std::lock_guard guard(m_lock);
    QList<Record> records;
    for (const auto& [key, window] : m_windows)
        if (window.repeats > 0)
            records.append(summary(window));
    m_windows.clear();
    return records;
}

GStreamerRepeatCounter::Record GStreamerRepeatCounter::summary(const Window& window)
{
    // The repeats leave out the first message, which has its own record. The number is filled in
    // before the text, so a "%1" inside the text is not taken for a placeholder.
    return Record{window.level, window.source,
                  QStringLiteral("Repeated %1 more times within a minute: %2").arg(window.repeats).arg(window.text)};
}

namespace {

kelmar::GStreamerRepeatCounter& gstreamerRepeats()
{
    // Never destroyed: streaming threads still log while exit() runs the exit handlers, and the
    // last of them flushes it.
    static auto* counter = new kelmar::GStreamerRepeatCounter;
    return *counter;
}

// Counts from its first call on an elapsed timer rather than the time of day, so setting the
// system clock neither stretches nor cuts a window.
qint64 bridgeMilliseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

void writeRecords(const QList<kelmar::GStreamerRepeatCounter::Record>& records)
{
    for (const auto& record : records)
        logRecord(record.level, record.source, record.message);
}

} // namespace

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt calls exit() right after telling that the display went away; the run ends here instead.
    kelmar::endRunIfDisplayLost(message);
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
    // This holds even when GST_DEBUG asks for more detail: without debug mode, nothing beyond
    // warnings gets past this line, and the cost of formatting is saved.
    if (level > GST_LEVEL_WARNING && !logger().debugMode.load(std::memory_order_relaxed))
        return;
    const gchar* text = gst_debug_message_get(message);
    const QString formatted = QStringLiteral("%1 (%2:%3)")
                                  .arg(QString::fromUtf8(text ? text : ""), QString::fromUtf8(file ? file : ""))
                                  .arg(line);
    const QString source = QStringLiteral("GST/") + QString::fromUtf8(gst_debug_category_get_name(category));
    const QString levelName = kelmar::logLevelForGStreamer(level);
    QList<kelmar::GStreamerRepeatCounter::Record> due;
    // True with an empty list means the message was only counted. The records are written after
    // count() has released its lock, so the counter's lock is never held while the logger takes
    // its own.
    if (gstreamerRepeats().count(levelName, source, formatted, bridgeMilliseconds(), &due))
        return writeRecords(due);
    logRecord(levelName, source, formatted);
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
    // A second installation would save our own print handlers as the previous ones, and removal
    // could no longer restore the real ones.
    if (s.gstreamerBridgeInstalled)
        return;
    s.previousPrintHandler = g_set_print_handler(glibPrintHandler);
    s.previousPrintErrorHandler = g_set_printerr_handler(glibPrintErrorHandler);
    gst_debug_add_log_function(gstreamerLogFunction, nullptr, nullptr);
    // GStreamer's default log function is what writes to the file named by GST_DEBUG_FILE, so it
    // stays when the user asked for one. Otherwise it goes, and the flag makes removal add it
    // again.
    if (qEnvironmentVariable("GST_DEBUG_FILE").isEmpty()) {
        gst_debug_remove_log_function(gst_debug_log_default);
        s.gstreamerDefaultOutputRemoved = true;
    }
    s.gstreamerBridgeInstalled = true;
    // Thresholds given in GST_DEBUG are left as the user set them.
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
    // TRUE clears the thresholds set before, so switching off really takes "gl*:4" and the others
    // back. Before the bridge is installed, only the flag changes.
    if (s.gstreamerBridgeInstalled)
        gst_debug_set_threshold_from_string(kelmar::gstreamerThresholdsForDebugMode(on).toUtf8().constData(), TRUE);
    logRecord(QStringLiteral("INFO"), QStringLiteral("SYSTEM"),
              on ? QStringLiteral("Debug mode enabled") : QStringLiteral("Debug mode disabled"));
}

void flushGStreamerRepeats()
{
    writeRecords(gstreamerRepeats().flush());
}

void removeLogBridges()
{
    LoggerState& s = logger();
    if (s.gstreamerBridgeInstalled) {
        // The log function is taken out before the flush, so that new messages do not open further
        // counts behind it.
        gst_debug_remove_log_function(gstreamerLogFunction);
        flushGStreamerRepeats();
        // Added only if it was removed; otherwise it would be registered twice and print each
        // message twice.
        if (s.gstreamerDefaultOutputRemoved)
            gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        g_set_print_handler(s.previousPrintHandler);
        g_set_printerr_handler(s.previousPrintErrorHandler);
        s.gstreamerBridgeInstalled = false;
        s.gstreamerDefaultOutputRemoved = false;
    }
    // Qt's handler goes last, so what Qt reports during the steps above still reaches the log. The
    // cleared flags make a second call do nothing.
    if (s.messageHandlerInstalled) {
        qInstallMessageHandler(s.previousMessageHandler);
        s.previousMessageHandler = nullptr;
        s.messageHandlerInstalled = false;
    }
}

} // namespace kelmar
