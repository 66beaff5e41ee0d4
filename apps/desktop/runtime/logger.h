#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The application log: one compact JSON object per line, written by one writer thread into rotating
// files. Callers format a record and queue it; nobody but the writer waits on the disk.

namespace kelmar {

using GLibPrintFunc = void (*)(const char*);

struct LoggerState {
    ~LoggerState();
    std::mutex lock;
    std::condition_variable wakeUp;
    std::deque<QByteArray> recordQueue;      // finished lines, each with its line feed
    std::deque<QByteArray> recentLines;      // newest accepted records, trimmed, oldest first
    QString logDirectory;
    QString fileBaseName;
    QString lastError;
    std::thread writerThread;
    std::atomic<bool> writerFinished{true};
    bool shutdownBegun = false;
    bool accepting = false;
    bool stopping = false;
    bool gstreamerBridgeInstalled = false;
    bool gstreamerDefaultOutputRemoved = false;
    quint64 droppedCount = 0;
    std::atomic<bool> debugMode{false};
    QtMessageHandler previousMessageHandler = nullptr;
    bool messageHandlerInstalled = false;
    GLibPrintFunc previousPrintHandler = nullptr;
    GLibPrintFunc previousPrintErrorHandler = nullptr;

    // The open file and its sequence number belong to the writer; a fatal message borrows them
    // under fileLock so its record is on disk before the process aborts.
    std::timed_mutex fileLock;
    QFile file;
    bool fileUsable = false;
    bool firstFileAttempted = false;
    // No log file could be started: the records go to the standard error output for the run.
    std::atomic<bool> standardErrorFallback{false};
    qint64 fileSize = 0;
    int nextFileNumber = 0;

    // Set by the writer once everything queued before beginLoggingShutdown has been written.
    bool drainRequested = false;
    std::atomic<bool> drainedForShutdown{false};
    bool writerPaused = false; // test and benchmark hook: the writer takes nothing while set
};

inline constexpr int kLogQueueLimit = 4096;
inline constexpr int kRecentLogLineLimit = 2000;
inline constexpr qint64 kLogFileSizeLimit = 10 * 1024 * 1024;
inline constexpr int kLogFilesKept = 10;
inline constexpr int kLogMessageLimit = 8192;

LoggerState& logger();

void initializeLogging(const QString& folder);
void logRecord(const QString& level, const QString& source, const QString& message);
// The close sequence's step: the writer catches up with everything queued so far, and logging goes
// on, so the rest of the teardown is still recorded.
void beginLoggingShutdown();
// The last step of a run: "Shutdown complete" as the final record, the bridges undone, the writer
// joined; later records are discarded.
void shutdownLogging();
// True once no writer runs, or once the writer has caught up after beginLoggingShutdown.
bool isLogWriterFinished();
QString lastLogError();
void setLastLogError(const QString& error);
QString currentLogDirectory();
// Why this run's log goes to the standard error output (no log file could be started); empty while
// it goes to a file.
QString logFallbackReason();
QStringList recentLogLines();
bool isDebugModeEnabled();

// The record line (with its line feed) exactly as the logger queues it.
QByteArray formatLogRecord(const QString& level, const QString& source, const QString& message);

// A message cut to the record limit without splitting a surrogate pair.
QString cutLogMessage(const QString& message);

// The stable number of the calling thread written as "thread".
quint64 currentLogThreadNumber();

// Queues the record and writes everything waiting to disk before returning (fatal messages only).
void logRecordSynchronously(const QString& level, const QString& source, const QString& message);
// The same for the last record of a run that ends at once (_exit): the log takes no record after it.
void logLastRecordSynchronously(const QString& level, const QString& source, const QString& message);

// Holds the writer back while set, so a test or a benchmark can see a full queue.
void setLogWriterPaused(bool paused);

// The file name of a given sequence number in this run.
QString logFileName(const QString& baseName, int number);

} // namespace kelmar
