/*
 * Checks the logger from the shape of one record to the files it leaves behind. Records go into a
 * limited queue, a writer takes them to numbered files, and the newest lines are also kept in
 * memory, so tests compare these three places. The logger is one state for the whole process: a
 * test starts it on a temporary folder through LogRun, which shuts it down at the end. Pausing the
 * writer makes a full queue repeatable. The fatal message is tested in a child process, which is
 * this program started again with a variable that main looks for.
 */
#include "runtime/logger.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelmar;

namespace {

// Every line of every log file in the folder, files in name order.
QList<QByteArray> readLogLines(const QString& folder, QStringList* fileNames = nullptr)
{
    QList<QByteArray> lines;
    // Only the logger's own files count; sorting by name puts the numbered files of one run in the
    // order they were written.
    const QStringList names = QDir(folder).entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files, QDir::Name);
    if (fileNames)
        *fileNames = names;
    for (const QString& name : names) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = file.readAll();
        for (const QByteArray& line : all.split('\n')) {
            // The last line ends with a line feed, so the split leaves an empty piece behind it.
            if (!line.isEmpty())
                lines.append(line);
        }
    }
    return lines;
}

QJsonObject parse(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

// Takes the logger's lock, as the writer and other threads change the queue meanwhile; the number
// may be out of date once returned.
qsizetype queuedRecords()
{
    LoggerState& s = logger();
    std::lock_guard lock(s.lock);
    return static_cast<qsizetype>(s.recordQueue.size());
}

// An empty queue says that the writer took the records, not that the file has them already; tests
// that compare file sizes go on polling after this.
bool waitForEmptyQueue()
{
    return QTest::qWaitFor([] { return queuedRecords() == 0; }, 10000);
}

// Runs the logger on a temporary folder for one test and stops it at the end.
class LogRun {
public:
    // Without a folder the run uses its own temporary one. The path is read from m_dir here, so
    // m_dir has to stay declared before m_folder.
    explicit LogRun(const QString& folder = QString())
        : m_folder(folder.isEmpty() ? m_dir.path() : folder)
    {
        initializeLogging(m_folder);
    }
    // Runs before m_dir removes its folder, so the log is closed first. Several tests have shut
    // the logger down by then, which makes this a second call.
    ~LogRun() { shutdownLogging(); }
    QString folder() const { return m_folder; }

private:
    QTemporaryDir m_dir;
    QString m_folder;
};

// Threads that log a "busy" record after another until stopped.
class BusyLoggers {
public:
    BusyLoggers()
    {
        // The threads start in the constructor's body, when the flag they read is already set.
        for (int i = 0; i < 4; ++i)
            m_threads.emplace_back([this] {
                while (m_running.load())
                    logRecord("INFO", "WORKER", "busy");
            });
    }
    ~BusyLoggers() { stop(); }
    // Clearing the list after the joins lets the destructor call this again after a test did: it
    // finds no thread left to join.
    void stop()
    {
        m_running = false;
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_running{true};
    std::vector<std::thread> m_threads;
};

} // namespace

class LoggerTest : public QObject {
    Q_OBJECT
private slots:
    void recordShape()
    {
        // The text holds what needs escaping, a line feed, quotes, a backslash and a control
        // character, plus Japanese that has to stay as it is.
        const QByteArray line = kelmar::formatLogRecord("INFO", "SYSTEM", "two\nlines \"quoted\" \\ \x01 日本");
        QVERIFY(line.endsWith("\n"));
        // One record is one line: the line feed in the message is escaped, so the one at the end
        // is the only one.
        QCOMPARE(line.count('\n'), 1);
        const QByteArray text = line.chopped(1);
        static const QRegularExpression shape(
            R"re(^\{"level":"INFO","message":"(.*)","pid":\d+,"source":"SYSTEM","thread":"\d+","time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"\}$)re");
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        QCOMPARE(match.captured(1), QStringLiteral(R"(two\nlines \"quoted\" \\ \u0001 日本)"));
        const QJsonObject object = parse(text);
        QCOMPARE(object.value("message").toString(), QStringLiteral("two\nlines \"quoted\" \\ \x01 日本"));
        QCOMPARE(object.value("pid").toInteger(), QCoreApplication::applicationPid());
        const QDateTime time = QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
        // Allows a minute between writing and checking; a local time written as UTC would be off
        // by far more in most time zones.
        QVERIFY(qAbs(time.msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
    }

    void threadNumberIsStablePerThread()
    {
        const quint64 mine = kelmar::currentLogThreadNumber();
        QCOMPARE(kelmar::currentLogThreadNumber(), mine);
        quint64 other = 0;
        // The join makes sure that the number is written before it is read here.
        std::thread([&other] { other = kelmar::currentLogThreadNumber(); }).join();
        QVERIFY(other != 0);
        QVERIFY(other != mine);
    }

    // Lengths are in UTF-16 units, where the emoji takes two. After 8191 letters only one unit is
    // left up to 8192, so the cut falls back to 8191; after 8190 the pair just fits.
    void messageCut_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("expectedLength");
        const QString pair = QString::fromUtf8("😀");
        QTest::newRow("short") << QString(10, 'a') << 10;
        QTest::newRow("exact") << QString(8192, 'a') << 8192;
        QTest::newRow("long") << QString(10000, 'a') << 8192;
        // The pair would straddle the limit: it is left out whole.
        QTest::newRow("pair across the cut") << QString(8191, 'a') + pair + QString(10, 'b') << 8191;
        QTest::newRow("pair before the cut") << QString(8190, 'a') + pair + QString(10, 'b') << 8192;
    }

    void messageCut()
    {
        QFETCH(QString, message);
        QFETCH(int, expectedLength);
        const QString cut = kelmar::cutLogMessage(message);
        QCOMPARE(cut.size(), expectedLength);
        // A high surrogate at the end would be half a character, which has no valid UTF-8 form.
        QVERIFY(!cut.back().isHighSurrogate());
        const QByteArray line = kelmar::formatLogRecord("INFO", "T", message);
        // Valid UTF-8 survives a round trip unchanged.
        QCOMPARE(QString::fromUtf8(line).toUtf8(), line);
        // The record was made from the uncut message, so formatting has to cut by itself.
        QCOMPARE(parse(line).value("message").toString(), cut);
    }

    void debugRecordsNeedDebugMode()
    {
        LogRun run;
        logRecord("DEBUG", "T", "hidden-debug");
        logRecord("INFO", "T", "visible-info");
        QVERIFY(!recentLogLines().join('\n').contains("hidden-debug"));
        QVERIFY(recentLogLines().join('\n').contains("visible-info"));
        // A debug record left out for its level is no loss and must not lead to a notice about
        // dropped records.
        QCOMPARE(logger().droppedCount, quint64(0));
        logger().debugMode = true;
        logRecord("DEBUG", "T", "shown-debug");
        QVERIFY(recentLogLines().last().contains("shown-debug"));
        // Stops the logger before reading, so that what is still queued has reached the file.
        shutdownLogging();
        const QByteArray all = readLogLines(run.folder()).join('\n');
        QVERIFY(!all.contains("hidden-debug"));
        QVERIFY(all.contains("shown-debug"));
        QVERIFY(!all.contains("Dropped"));
    }

    void startRecordsComeFirst()
    {
        LogRun run;
        // Called here instead of leaving it to LogRun, because the temporary folder goes away
        // together with the run.
        shutdownLogging();
        QStringList names;
        const QList<QByteArray> lines = readLogLines(run.folder(), &names);
        QCOMPARE(names.size(), 1);
        // The name holds date, time with milliseconds, a UUID and the file's number within the
        // run, which starts at 0000.
        QVERIFY(QRegularExpression(R"(^kelmar-\d{8}-\d{6}-\d{3}-[0-9a-f-]{36}-0000\.jsonl$)")
                    .match(names.first())
                    .hasMatch());
        QVERIFY(parse(lines.first()).value("message").toString().startsWith("Started KELMAR; Qt "));
        QCOMPARE(parse(lines.at(1)).value("source").toString(), QStringLiteral("STARTUP"));
        QCOMPARE(parse(lines.last()).value("message").toString(), QStringLiteral("Shutdown complete"));
        for (const QByteArray& line : lines)
            QCOMPARE(parse(line).keys(), (QStringList{"level", "message", "pid", "source", "thread", "time"}));
    }

    void fullQueueDropsAndNotifies()
    {
        LogRun run;
        // With the writer at work the queue would drain while it is being filled, and the number
        // of dropped records could not be foreseen.
        kelmar::setLogWriterPaused(true);
        while (queuedRecords() < kLogQueueLimit)
            logRecord("INFO", "T", "filler");
        // The queue is at its limit now, so this record is refused and counted, and the queue
        // keeps its length.
        logRecord("INFO", "T", "dropped-record");
        QCOMPARE(queuedRecords(), qsizetype(kLogQueueLimit));
        QCOMPARE(logger().droppedCount, quint64(1));
        kelmar::setLogWriterPaused(false);
        QVERIFY(waitForEmptyQueue());
        // The notice is not written when the space returns but with the next accepted record,
        // directly before it.
        logRecord("INFO", "T", "after-drain");
        const QStringList recent = recentLogLines();
        QCOMPARE(recent.size(), kRecentLogLineLimit);
        const QJsonObject notice = parse(recent.at(recent.size() - 2).toUtf8());
        const QJsonObject next = parse(recent.last().toUtf8());
        // The notice carries neither pid nor thread, unlike an ordinary record, and has the same
        // time as the record it precedes.
        QCOMPARE(notice.keys(), (QStringList{"level", "message", "source", "time"}));
        QCOMPARE(notice.value("message").toString(),
                 QStringLiteral("Dropped 1 records because the log queue was full"));
        QCOMPARE(notice.value("level").toString(), QStringLiteral("WARN"));
        QCOMPARE(notice.value("source").toString(), QStringLiteral("LOGGER"));
        QCOMPARE(notice.value("time"), next.value("time"));
        QCOMPARE(next.value("message").toString(), QStringLiteral("after-drain"));
        shutdownLogging();
        const QList<QByteArray> lines = readLogLines(run.folder());
        QVERIFY(!lines.join('\n').contains("dropped-record"));
        // The file has to show the same order as the recent lines, so the record found needs at
        // least one line before it.
        const qsizetype at = lines.indexOf(recent.last().toUtf8());
        QVERIFY(at > 0);
        QCOMPARE(lines.at(at - 1), recent.at(recent.size() - 2).toUtf8());
    }

    void rotatesAtTheExactSize()
    {
        LogRun run;
        logRecord("INFO", "T", "x");
        QVERIFY(waitForEmptyQueue());
        const QString first = QDir(run.folder()).filePath(kelmar::logFileName(logger().fileBaseName, 0));
        const QString second = QDir(run.folder()).filePath(kelmar::logFileName(logger().fileBaseName, 1));
        // The bytes of a record without its message. They stay the same for records from this
        // thread, so a message of n ASCII letters makes a line of overhead + n bytes.
        const qint64 overhead = kelmar::formatLogRecord("INFO", "T", "").size();
        // Fill to a few kilobytes below the limit, then top up to exactly the limit.
        const QString big(8000, 'f');
        // Waits until the file on disk has the size the logger has counted, as the sum below
        // starts from it.
        QTRY_COMPARE(QFileInfo(first).size(), logger().fileSize);
        // Stops two big records short of the limit, leaving the rest to the slower loop that looks
        // at the file after each record.
        const qint64 count = (kLogFileSizeLimit - QFileInfo(first).size()) / (overhead + big.size()) - 2;
        for (qint64 i = 0; i < count; ++i)
            logRecord("INFO", "T", big);
        QVERIFY(waitForEmptyQueue());
        QTRY_COMPARE(QFileInfo(first).size(), logger().fileSize);
        // Goes on until one message can fill the rest without being cut. A pass adds overhead +
        // 8000 bytes while more than overhead + 8192 are free, so more than 192 bytes remain for
        // the last record.
        while (kLogFileSizeLimit - QFileInfo(first).size() > overhead + kLogMessageLimit) {
            logRecord("INFO", "T", big);
            QVERIFY(waitForEmptyQueue());
            QTRY_COMPARE(QFileInfo(first).size(), logger().fileSize);
        }
        QVERIFY(!QFileInfo::exists(second));
        const qint64 room = kLogFileSizeLimit - QFileInfo(first).size();
        // With room bytes left, a message of room - overhead letters ends exactly at the limit.
        // That must still fit the first file; only the record after it opens the second.
        logRecord("INFO", "T", QString(room - overhead, 'z'));
        QVERIFY(waitForEmptyQueue());
        QTRY_COMPARE(QFileInfo(first).size(), kLogFileSizeLimit);
        QVERIFY(!QFileInfo::exists(second));
        logRecord("INFO", "T", "next-file");
        shutdownLogging();
        QCOMPARE(QFileInfo(first).size(), kLogFileSizeLimit);
        QFile firstFile(first);
        QVERIFY(firstFile.open(QIODevice::ReadOnly));
        const QByteArray content = firstFile.readAll();
        QVERIFY(content.endsWith("\"}\n"));
        // The number of line feeds less one is the index of the last full line, since the split
        // adds an empty piece at the end.
        QVERIFY(parse(content.split('\n').at(content.count('\n') - 1)).value("message").toString().startsWith("zzz"));
        QFile secondFile(second);
        QVERIFY(secondFile.open(QIODevice::ReadOnly));
        QCOMPARE(parse(secondFile.readLine()).value("message").toString(), QStringLiteral("next-file"));
    }

    void existingNextFileStopsFileOutput()
    {
        LogRun run;
        const QString second = QDir(run.folder()).filePath(kelmar::logFileName(logger().fileBaseName, 1));
        // Takes the name the logger will want for its second file, as if another program had made
        // it first.
        QVERIFY(kelmar::test::writeFile(second, "someone else's file\n"));
        const QString big(8000, 'f');
        // Over 11 MB in all, to take the first file past its limit so that the second one is
        // needed.
        for (int i = 0; i < 1400; ++i)
            logRecord("INFO", "T", big);
        QVERIFY(waitForEmptyQueue());
        QTRY_VERIFY(!lastLogError().isEmpty());
        logRecord("INFO", "T", "after-failure");
        shutdownLogging();
        QFile file(second);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("someone else's file\n"));
        // After the failure the run writes to no file any more: not to the one in the way, not to
        // the first, and not to one with the next number.
        QVERIFY(!readLogLines(run.folder()).join('\n').contains("after-failure"));
        QVERIFY(!QFileInfo::exists(QDir(run.folder()).filePath(kelmar::logFileName(logger().fileBaseName, 2))));
    }

    void keepsTheTenNewestFiles()
    {
        QTemporaryDir dir;
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int i = 0; i < 12; ++i) {
            const QString path = dir.filePath(QStringLiteral("kelmar-old-%1.jsonl").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(kelmar::test::writeFile(path, "{}\n"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The files are a minute apart by their modification time, with 00 the oldest; without
            // this they would all be about equally new.
            QVERIFY(file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        QVERIFY(kelmar::test::writeFile(dir.filePath("notes.txt"), "keep"));
        {
            // Starting a run clears old files. Its own file is one of the ten, so nine of the
            // twelve stay, 03 to 11.
            LogRun run(dir.path());
        }
        QStringList names = QDir(dir.path()).entryList({"kelmar-*.jsonl"}, QDir::Files, QDir::Name);
        QCOMPARE(names.size(), 10);
        for (int i = 3; i < 12; ++i)
            QVERIFY2(names.contains(QStringLiteral("kelmar-old-%1.jsonl").arg(i, 2, 10, QLatin1Char('0'))),
                     qPrintable(names.join(',')));
        QVERIFY(QFileInfo::exists(dir.filePath("notes.txt")));
    }

    // Twelve quick runs after a show: the show's newest file stays beside the ten newest; older
    // files of the show and quick runs older than it go.
    void quickRunsKeepTheLastRealSession()
    {
        QTemporaryDir dir;
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // Makes a file named like a real log, with the start time in its name and the last write
        // as its modification time; the two together tell how long a run lasted. Returns an empty
        // name on failure, which is checked once for all files below.
        const auto make = [&dir](const QDateTime& start, int number, qint64 lastWriteSeconds) {
            const QString runName = "kelmar-" + start.toString("yyyyMMdd-HHmmss-zzz") + "-"
                + QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString path = dir.filePath(kelmar::logFileName(runName, number));
            QFile file(path);
            const bool made = kelmar::test::writeFile(path, "{}\n") && file.open(QIODevice::ReadWrite)
                && file.setFileTime(start.addSecs(lastWriteSeconds), QFileDevice::FileModificationTime);
            return made ? QFileInfo(path).fileName() : QString();
        };
        const QString oldQuickRun = make(base, 0, 2);
        const QString showStart = make(base.addSecs(60), 0, 1800);
        // The show's last write comes an hour after its start, while the quick runs last 3
        // seconds. They begin two hours after the base time, so by age alone the show's file would
        // be removed.
        const QString showEnd = make(base.addSecs(60), 1, 3600);
        QStringList quickRuns;
        for (int i = 0; i < 12; ++i)
            quickRuns << make(base.addSecs(7200 + i * 60), 0, 3);
        QVERIFY(!quickRuns.contains(QString()) && !oldQuickRun.isEmpty() && !showStart.isEmpty() && !showEnd.isEmpty());
        {
            LogRun run(dir.path());
        }
        const QStringList names = QDir(dir.path()).entryList({"kelmar-*.jsonl"}, QDir::Files, QDir::Name);
        // Ten newest, which are this run's file and the quick runs 3 to 11, plus the show's newest
        // file.
        QCOMPARE(names.size(), 11);
        QVERIFY2(names.contains(showEnd), qPrintable(names.join(',')));
        QVERIFY(!names.contains(showStart));
        QVERIFY(!names.contains(oldQuickRun));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!names.contains(quickRuns.at(i)));
        for (int i = 3; i < 12; ++i)
            QVERIFY(names.contains(quickRuns.at(i)));
    }

    void shutdownCompleteIsTheLastRecord()
    {
        LogRun run;
        beginLoggingShutdown();
        // The second call must change nothing: the record of the shutdown is counted further down
        // and has to be there once.
        beginLoggingShutdown();
        QTRY_VERIFY(isLogWriterFinished());
        // The teardown after the close sequence still reaches the file.
        logRecord("WARN", "T", "teardown-record");
        // Other threads keep logging while the logger stops, to show that none of their records
        // gets in behind the last one.
        BusyLoggers busy;
        QTest::qWait(20);
        shutdownLogging();
        logRecord("INFO", "T", "after-stop");
        // The threads are stopped only after the shutdown, so they also log to a logger that has
        // already ended.
        busy.stop();
        const QList<QByteArray> lines = readLogLines(run.folder());
        const QByteArray all = lines.join('\n');
        QVERIFY(all.contains("teardown-record"));
        QVERIFY(!all.contains("after-stop"));
        QCOMPARE(all.count("Shutdown complete"), 1);
        QCOMPARE(parse(lines.last()).value("message").toString(), QStringLiteral("Shutdown complete"));
        QVERIFY(isLogWriterFinished());
    }

    void aRunEndedAtOnceKeepsItsLastRecordLast()
    {
        // The display's loss ends the run with _exit right after its last record: what other
        // threads log meanwhile (a demuxer's warning) must not follow it into the file.
        LogRun run;
        BusyLoggers busy;
        // Waits until the threads' records really reach the file; otherwise a last record at the
        // end would prove little.
        QTRY_VERIFY(readLogLines(run.folder()).join('\n').contains("busy"));
        kelmar::logLastRecordSynchronously("INFO", "SYSTEM", "last-record");
        QTRY_VERIFY(isLogWriterFinished());
        busy.stop();
        // What the threads queued after the last record has to leave the queue too, yet the file
        // must still end with the last record.
        QVERIFY(waitForEmptyQueue());
        const QList<QByteArray> lines = readLogLines(run.folder());
        QCOMPARE(parse(lines.last()).value("message").toString(), QStringLiteral("last-record"));
    }

    void shutdownRecordIsKeptByAFullQueue()
    {
        // A burst of records during the teardown must not push out the last record of the run.
        LogRun run;
        kelmar::setLogWriterPaused(true);
        while (queuedRecords() < kLogQueueLimit)
            logRecord("INFO", "T", "filler");
        for (int i = 0; i < 3; ++i)
            logRecord("INFO", "T", "dropped-record");
        // The shutdown is asked for with the queue full and the writer paused, and still has to
        // get its record into the file.
        shutdownLogging();
        // Lifted again so that the tests that follow do not start with a paused writer.
        kelmar::setLogWriterPaused(false);
        const QList<QByteArray> lines = readLogLines(run.folder());
        QVERIFY(lines.size() >= 2);
        QCOMPARE(parse(lines.last()).value("message").toString(), QStringLiteral("Shutdown complete"));
        // The three refused records are told by a notice, which goes before the closing record and
        // not behind it.
        QCOMPARE(parse(lines.at(lines.size() - 2)).value("message").toString(),
                 QStringLiteral("Dropped 3 records because the log queue was full"));
        QVERIFY(!lines.join('\n').contains("dropped-record"));
    }

    void folderThatCannotBeCreated()
    {
        QTemporaryDir dir;
        QVERIFY(kelmar::test::writeFile(dir.filePath("blocker"), "file"));
        // The parent of this path is a plain file, so creating the folder fails whatever rights
        // the user has.
        const QString folder = dir.filePath("blocker/logs");
        LogRun run(folder);
        QTRY_COMPARE(lastLogError(), QStringLiteral("Cannot create log directory: %1").arg(folder));
        logRecord("INFO", "T", "still accepted");
        // Records stay readable in memory even though no file takes them.
        QVERIFY(recentLogLines().last().contains("still accepted"));
        QCOMPARE(currentLogDirectory(), folder);
    }

    // A log folder that is no real folder leads the log nowhere else: the run logs to the standard
    // error output, and the rotation deletes nothing outside.
    void aLogFolderThatIsNoRealFolderFallsBackToStandardError_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link to a folder of other files") << true;
        QTest::newRow("a file") << false;
    }
    void aLogFolderThatIsNoRealFolderFallsBackToStandardError()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("elsewhere"));
        // Twelve files named like logs are more than the rotation keeps, so if it followed the
        // link, some of them would be missing below.
        for (int i = 0; i < 12; ++i)
            QVERIFY(kelmar::test::writeFile(dir.filePath(QStringLiteral("elsewhere/kelmar-other-%1.jsonl").arg(i)), "{}\n"));
        const QString folder = dir.filePath("logs");
        if (link)
            QVERIFY(QFile::link(dir.filePath("elsewhere"), folder));
        else
            QVERIFY(kelmar::test::writeFile(folder, "a file"));
        {
            LogRun run(folder);
            logRecord("INFO", "T", "still accepted");
            QTRY_VERIFY(!logFallbackReason().isEmpty());
            QVERIFY(recentLogLines().last().contains("still accepted"));
        }
        // Still twelve: none was deleted, and the run put no file of its own there either.
        QCOMPARE(QDir(dir.filePath("elsewhere")).entryList(QDir::Files).size(), 12);
        if (link)
            QCOMPARE(lastLogError(), QStringLiteral("The log folder is not a real folder: %1").arg(folder));
    }

    // qFatal ends the process, so it happens in a child: this same program, which main sends down
    // another path when it sees the variable. The parent then reads the files the child left.
    void fatalMessageReachesTheFile()
    {
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELMAR_TEST_FATAL_LOG_DIR", dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        // Makes sure that the child ended by the fatal message and not by returning from main.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> lines = readLogLines(dir.path());
        QVERIFY(!lines.isEmpty());
        const QJsonObject last = parse(lines.last());
        QCOMPARE(last.value("message").toString(), QStringLiteral("fatal-marker"));
        QCOMPARE(last.value("level").toString(), QStringLiteral("ERROR"));
        QVERIFY(lines.join('\n').contains("queued-before-fatal"));
        // The child overfilled its queue, so a notice about dropped records stands right before
        // the fatal record.
        QVERIFY(parse(lines.at(lines.size() - 2)).value("message").toString().startsWith("Dropped "));
    }
};

// Either runs the tests or, with the variable set, plays the child of fatalMessageReachesTheFile
// and ends in qFatal, so the test run below is not reached.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("KELMAR_TEST_FATAL_LOG_DIR")) {
        QCoreApplication app(argc, argv);
        initializeLogging(qEnvironmentVariable("KELMAR_TEST_FATAL_LOG_DIR"));
        // The writer stays paused up to the end, so the records queued here reach the file only if
        // the fatal path writes them itself.
        kelmar::setLogWriterPaused(true);
        logRecord("INFO", "T", "queued-before-fatal");
        // A full queue must not keep the fatal record out.
        for (int i = 0; i < kLogQueueLimit + 10; ++i)
            logRecord("INFO", "T", "filler");
        qFatal("fatal-marker");
    }
    QCoreApplication app(argc, argv);
    LoggerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
