#include "runtime/logger.h"

#include "runtime/logbridge.h"
#include "runtime/startupdiagnostics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <cerrno>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmar {

namespace {

using namespace std::chrono_literals;

QByteArray utcTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                                     static_cast<int>(ms % 1000));
    return QByteArray(text, length);
}

void appendJsonString(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default:
            if (u < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
                out.append(escape, 6);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

QByteArray trimmedLine(const QByteArray& line)
{
    return line.trimmed();
}

QByteArray queueFullNotice(quint64 count, const QByteArray& time)
{
    QByteArray out;
    out.append("{\"level\":\"WARN\",\"message\":");
    appendJsonString(out, QStringLiteral("Dropped %1 records because the log queue was full").arg(count));
    out.append(",\"source\":\"LOGGER\",\"time\":\"").append(time).append("\"}\n");
    return out;
}

// The time member of a finished record, for the notice that precedes it.
QByteArray recordTime(const QByteArray& line)
{
    const int at = line.lastIndexOf("\"time\":\"");
    if (at < 0)
        return utcTimeNow();
    return line.mid(at + 8, 24);
}

// Appends a line to a queue whatever its length, preceded by the notice of what was refused
// before it; the lock is held.
void appendLocked(LoggerState& s, std::deque<QByteArray>& queue, const QByteArray& line)
{
    if (s.droppedCount > 0) {
        QByteArray notice = queueFullNotice(s.droppedCount, recordTime(line));
        s.recentLines.push_back(trimmedLine(notice));
        queue.push_back(std::move(notice));
        s.droppedCount = 0;
    }
    queue.push_back(line);
    s.recentLines.push_back(trimmedLine(line));
    while (s.recentLines.size() > static_cast<size_t>(kRecentLogLineLimit))
        s.recentLines.pop_front();
}

// Queues one finished line; the lock is held. False when the record is refused.
bool queueLocked(LoggerState& s, const QByteArray& line)
{
    if (!s.accepting || s.stopping)
        return false;
    if (s.recordQueue.size() >= static_cast<size_t>(kLogQueueLimit)) {
        ++s.droppedCount;
        return false;
    }
    appendLocked(s, s.recordQueue, line);
    return true;
}

// The functions below run with fileLock held.

// The log folder must be a real folder: a link there would lead the log, and the rotation that
// deletes old files, somewhere else. Checked without following links.
bool isRealFolderOrAbsent(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR; // nothing there: the folder is made, or fails to be
    return S_ISDIR(status.st_mode);
}

// A run whose log spans this long was a real session (a show, a rehearsal), not a quick start.
constexpr qint64 kRealSessionSeconds = 60;

// From the run's start in the file name (written in UTC) to the file's last write.
bool isRealSessionLog(const QFileInfo& file)
{
    static const QRegularExpression name(QStringLiteral(R"(^kelmar-(\d{8}-\d{6}-\d{3})-)"));
    const QRegularExpressionMatch match = name.match(file.fileName());
    if (!match.hasMatch())
        return false;
    QDateTime start = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!start.isValid())
        return false;
    start.setTimeSpec(Qt::UTC);
    return start.secsTo(file.lastModified()) >= kRealSessionSeconds;
}

// The ten newest files stay; so does the newest file of the last real session, so a row of short
// runs (a crash loop, a quick check) never rotates away the log of the last show.
void removeOldLogFiles(const QDir& folder)
{
    // Only our own files: a link in the folder is never followed to delete what it points at.
    const QFileInfoList files
        = folder.entryInfoList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files | QDir::NoSymLinks, QDir::Time);
    const auto lastRealSession = std::find_if(files.cbegin(), files.cend(), isRealSessionLog);
    const qsizetype spared = lastRealSession == files.cend() ? -1 : lastRealSession - files.cbegin();
    for (qsizetype i = kLogFilesKept; i < files.size(); ++i) {
        if (i != spared)
            QFile::remove(files.at(i).absoluteFilePath());
    }
}

bool openNextLogFile(LoggerState& s)
{
    s.file.close();
    s.fileSize = 0;
    if (!isRealFolderOrAbsent(s.logDirectory)) {
        setLastLogError(QStringLiteral("The log folder is not a real folder: %1").arg(s.logDirectory));
        return false;
    }
    if (!QDir().mkpath(s.logDirectory)) {
        setLastLogError(QStringLiteral("Cannot create log directory: %1").arg(s.logDirectory));
        return false;
    }
    const QDir folder(s.logDirectory);
    s.file.setFileName(folder.filePath(kelmar::logFileName(s.fileBaseName, s.nextFileNumber++)));
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setLastLogError(s.file.errorString());
        return false;
    }
    removeOldLogFiles(folder);
    return true;
}

void openFirstLogFileOnce(LoggerState& s)
{
    if (s.firstFileAttempted)
        return;
    s.firstFileAttempted = true;
    s.fileUsable = openNextLogFile(s);
    if (!s.fileUsable) {
        s.standardErrorFallback.store(true);
        const QByteArray notice = "KELMAR: no log file could be started (" + lastLogError().toLocal8Bit()
            + "); the log of this run follows on the standard error output.\n";
        std::fwrite(notice.constData(), 1, size_t(notice.size()), stderr);
    }
}

void writeBatch(LoggerState& s, const std::deque<QByteArray>& batch)
{
    if (s.standardErrorFallback.load()) {
        for (const QByteArray& record : batch)
            std::fwrite(record.constData(), 1, size_t(record.size()), stderr);
        std::fflush(stderr);
        return;
    }
    for (const QByteArray& record : batch) {
        if (!s.fileUsable)
            continue;
        if (s.fileSize + record.size() > kLogFileSizeLimit) {
            s.fileUsable = openNextLogFile(s);
            if (!s.fileUsable)
                continue;
        }
        const qint64 written = s.file.write(record);
        if (written > 0)
            s.fileSize += written;
        if (written < record.size()) {
            setLastLogError(s.file.errorString());
            s.fileUsable = false;
        }
    }
    if (s.fileUsable && !batch.empty() && !s.file.flush()) {
        setLastLogError(s.file.errorString());
        s.fileUsable = false;
    }
}

void logWriterThreadMain()
{
    LoggerState& s = logger();
    {
        std::lock_guard file(s.fileLock);
        openFirstLogFileOnce(s);
    }
    for (;;) {
        std::deque<QByteArray> batch;
        bool stop = false;
        bool drain = false;
        {
            std::unique_lock lock(s.lock);
            s.wakeUp.wait_until(lock, std::chrono::steady_clock::now() + 200ms, [&s] {
                return s.stopping || s.drainRequested || (!s.recordQueue.empty() && !s.writerPaused);
            });
        }
        {
            // The file first, then the batch: a fatal record written in between then finds every
            // older record still queued and writes them ahead of itself, instead of leaving them in
            // a batch this thread never gets to write before the abort.
            std::lock_guard file(s.fileLock);
            {
                std::lock_guard lock(s.lock);
                if (!s.writerPaused || s.stopping) {
                    batch.swap(s.recordQueue);
                    drain = s.drainRequested;
                    s.drainRequested = false;
                }
                stop = s.stopping;
            }
            writeBatch(s, batch);
        }
        if (drain)
            s.drainedForShutdown.store(true);
        if (stop)
            break;
    }
    {
        std::lock_guard file(s.fileLock);
        s.file.close();
        s.fileUsable = false;
    }
    s.writerFinished.store(true);
}

// A run that ends through exit() (a usage error, the help text) still closes its log properly.
void stopLoggingAtExit()
{
    if (logger().writerThread.joinable())
        shutdownLogging();
}

} // namespace

LoggerState::~LoggerState()
{
    // Only reached with a running writer when the exit handler could not run: it is stopped,
    // writes what is queued and is joined.
    if (!writerThread.joinable())
        return;
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wakeUp.notify_one();
    if (writerThread.get_id() == std::this_thread::get_id())
        writerThread.detach(); // the writer ending the process cannot wait for itself
    else
        writerThread.join();
}

LoggerState& logger()
{
    static LoggerState state;
    return state;
}

QString cutLogMessage(const QString& message)
{
    if (message.size() <= kLogMessageLimit)
        return message;
    qsizetype length = kLogMessageLimit;
    // A pair cut in half would leave a lone surrogate, which has no UTF-8 form.
    if (message.at(length - 1).isHighSurrogate() && message.at(length).isLowSurrogate())
        --length;
    return message.left(length);
}

quint64 currentLogThreadNumber()
{
    thread_local const quint64 number = [] {
        const quint32 id = static_cast<quint32>(::syscall(SYS_gettid));
        quint64 hash = 14695981039346656037ull;
        for (int i = 0; i < 4; ++i) {
            hash ^= (id >> (8 * i)) & 0xFFu;
            hash *= 1099511628211ull;
        }
        return hash;
    }();
    return number;
}

QByteArray formatLogRecord(const QString& level, const QString& source, const QString& message)
{
    static const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    QByteArray out;
    out.reserve(96 + message.size() + source.size());
    out.append("{\"level\":");
    appendJsonString(out, level);
    out.append(",\"message\":");
    appendJsonString(out, cutLogMessage(message));
    out.append(",\"pid\":").append(pid).append(",\"source\":");
    appendJsonString(out, source);
    out.append(",\"thread\":\"").append(QByteArray::number(currentLogThreadNumber()));
    out.append("\",\"time\":\"").append(utcTimeNow()).append("\"}\n");
    return out;
}

namespace {

// last: the run ends right after it, so no record logged later reaches the file after it.
void writeRecordSynchronously(const QString& level, const QString& source, const QString& message, bool last)
{
    LoggerState& s = logger();
    const QByteArray line = formatLogRecord(level, source, message);
    const bool onWriter = s.writerThread.joinable() && s.writerThread.get_id() == std::this_thread::get_id();
    // Bounded: a writer stuck on a dead disk must not keep the process from aborting.
    const bool haveFile = !onWriter && s.fileLock.try_lock_for(2s);
    std::deque<QByteArray> batch;
    {
        std::lock_guard lock(s.lock);
        if (!haveFile) {
            if (!last)
                queueLocked(s, line);
            else if (s.accepting && !s.stopping)
                appendLocked(s, s.recordQueue, line);
            s.stopping = s.stopping || last;
        } else if (s.accepting && !s.stopping) {
            // Everything waiting goes out first; the fatal record is never refused for a full queue.
            batch.swap(s.recordQueue);
            appendLocked(s, batch, line);
            s.stopping = last;
        } else {
            s.fileLock.unlock();
            return;
        }
    }
    if (!haveFile) {
        s.wakeUp.notify_one();
        return;
    }
    openFirstLogFileOnce(s);
    writeBatch(s, batch);
    if (s.fileUsable)
        ::fsync(s.file.handle());
    s.fileLock.unlock();
}

} // namespace

void logRecordSynchronously(const QString& level, const QString& source, const QString& message)
{
    writeRecordSynchronously(level, source, message, false);
}

void logLastRecordSynchronously(const QString& level, const QString& source, const QString& message)
{
    writeRecordSynchronously(level, source, message, true);
}

void setLogWriterPaused(bool paused)
{
    LoggerState& s = logger();
    {
        std::lock_guard lock(s.lock);
        s.writerPaused = paused;
    }
    s.wakeUp.notify_one();
}

QString logFileName(const QString& baseName, int number)
{
    return QStringLiteral("%1-%2.jsonl").arg(baseName).arg(number, 4, 10, QLatin1Char('0'));
}

void initializeLogging(const QString& folder)
{
    LoggerState& s = logger();
    if (s.writerThread.joinable()) {
        qWarning("The application log is already running.");
        return;
    }
    s.logDirectory = !folder.isEmpty()
        ? folder
        : QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("logs"));
    s.fileBaseName = QStringLiteral("kelmar-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        std::lock_guard file(s.fileLock);
        s.file.close();
        s.fileUsable = false;
        s.firstFileAttempted = false;
        s.standardErrorFallback.store(false);
        s.nextFileNumber = 0;
        s.fileSize = 0;
    }
    {
        std::lock_guard lock(s.lock);
        s.stopping = false;
        s.gstreamerBridgeInstalled = false;
        s.gstreamerDefaultOutputRemoved = false;
        s.debugMode.store(false);
        s.recentLines.clear();
        s.recordQueue.clear();
        s.lastError.clear();
        s.droppedCount = 0;
        s.shutdownBegun = false;
        s.accepting = true;
        s.drainRequested = false;
        s.drainedForShutdown.store(false);
        s.writerFinished.store(false);
    }
    try {
        s.writerThread = std::thread(logWriterThreadMain);
    } catch (const std::exception& error) {
        {
            std::lock_guard lock(s.lock);
            s.accepting = false;
        }
        s.writerFinished.store(true);
        qWarning().noquote() << "Could not start application log writer:" << QString::fromLocal8Bit(error.what());
        return;
    }
    static const bool exitHandlerRegistered = std::atexit(stopLoggingAtExit) == 0;
    Q_UNUSED(exitHandlerRegistered);
    s.previousMessageHandler = qInstallMessageHandler(qtMessageHandler);
    s.messageHandlerInstalled = true;

    const QString executable = QCoreApplication::instance()
        ? QCoreApplication::applicationFilePath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    logRecord(QStringLiteral("INFO"), QStringLiteral("SYSTEM"),
              QStringLiteral("Started KELMAR; Qt %1; OS %2; executable %3; build %4 %5")
                  .arg(QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(), executable,
                       QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
    logStartupDiagnostics(QLatin1String(kelmar::kStartupPhaseBeforeSettings));
}

void logRecord(const QString& level, const QString& source, const QString& message)
{
    LoggerState& s = logger();
    if (level == QLatin1String("DEBUG") && !s.debugMode.load(std::memory_order_relaxed))
        return;
    const QByteArray line = kelmar::formatLogRecord(level, source, message);
    bool queued = false;
    {
        std::lock_guard lock(s.lock);
        queued = queueLocked(s, line);
    }
    if (queued)
        s.wakeUp.notify_one();
}

void beginLoggingShutdown()
{
    // Only asks the writer to catch up: the teardown after this still has to reach the file, so
    // the last record and the stop belong to shutdownLogging.
    LoggerState& s = logger();
    {
        std::lock_guard lock(s.lock);
        if (s.shutdownBegun)
            return;
        s.shutdownBegun = true;
        s.drainRequested = true;
    }
    s.wakeUp.notify_one();
}

void shutdownLogging()
{
    LoggerState& s = logger();
    beginLoggingShutdown();
    removeLogBridges();
    {
        // The last record and the stop in one step, so no other thread's record can follow it; a
        // full queue does not refuse it.
        std::lock_guard lock(s.lock);
        if (!s.stopping) {
            if (s.accepting)
                appendLocked(s, s.recordQueue,
                             kelmar::formatLogRecord(QStringLiteral("INFO"), QStringLiteral("SYSTEM"),
                                                     QStringLiteral("Shutdown complete")));
            s.stopping = true;
        }
    }
    s.wakeUp.notify_one();
    if (s.writerThread.joinable()) {
        if (s.writerThread.get_id() == std::this_thread::get_id()) {
            qWarning("The application log writer cannot wait for itself.");
            s.writerThread.detach(); // it returns right after this, having seen the stop
        } else {
            s.writerThread.join();
        }
    }
    std::lock_guard lock(s.lock);
    s.accepting = false;
}

bool isLogWriterFinished()
{
    const LoggerState& s = logger();
    return s.writerFinished.load() || s.drainedForShutdown.load();
}

QString lastLogError()
{
    LoggerState& s = logger();
    std::lock_guard lock(s.lock);
    return s.lastError;
}

void setLastLogError(const QString& error)
{
    LoggerState& s = logger();
    std::lock_guard lock(s.lock);
    s.lastError = error;
}

QString currentLogDirectory()
{
    return logger().logDirectory;
}

QString logFallbackReason()
{
    return logger().standardErrorFallback.load() ? lastLogError() : QString();
}

QStringList recentLogLines()
{
    LoggerState& s = logger();
    std::deque<QByteArray> copy;
    {
        std::lock_guard lock(s.lock);
        copy = s.recentLines;
    }
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(copy.size()));
    for (const QByteArray& line : copy)
        lines.append(QString::fromUtf8(line));
    return lines;
}

bool isDebugModeEnabled()
{
    return logger().debugMode.load();
}

} // namespace kelmar
