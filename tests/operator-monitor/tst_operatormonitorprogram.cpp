// kelmar-operator-monitor as a process against a test writer of the shared blocks.
#include "shm/sharedmutex.h"
#include "support/sharedmutexholder.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <cstring>

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

// 24 header bytes and room for 1920 * 1080 * 4 pixel bytes.
constexpr std::size_t kFrameBytes = 8294424;
// An 8-byte sequence, a 4-byte length and up to 16384 message bytes take 16396 of these.
constexpr std::size_t kInfoBytes = 16400;

QString program()
{
    return kelmar::test::programFolder() + QStringLiteral("/kelmar-operator-monitor");
}

// The controller's side of the two blocks, written as the controller writes them.
struct TestWriter {
    TestWriter() : base(QStringLiteral("/kelmar-test-monitor-%1").arg(QUuid::createUuid().toString(QUuid::Id128)).toStdString())
    {
        std::string error;
        frame = SharedMemory::create(base, kFrameBytes, &error);
        frameMutex = SharedMutex::create(base + "-mutex", &error);
        info = SharedMemory::create(base + "-info", kInfoBytes, &error);
        infoMutex = SharedMutex::create(base + "-info-mutex", &error);
    }
    bool ready() const { return frame && frameMutex && info && infoMutex; }
    // Writes the header alone and leaves the pixels as they are, since these tests count frames
    // and do not look at them. The age is taken off the present tick: 1600 makes a frame that
    // already looks 1.6 s old. The sequence goes up last, under the mutex, which marks the header
    // as a new frame.
    void writeFrame(std::uint32_t width, std::uint32_t height, std::int64_t ageMs)
    {
        auto* block = static_cast<unsigned char*>(frame->data());
        frameMutex->lock();
        const std::uint64_t tick = std::uint64_t(std::int64_t(kelmar::platform::monotonicMilliseconds()) - ageMs);
        std::memcpy(block + 8, &tick, 8);
        std::memcpy(block + 16, &width, 4);
        std::memcpy(block + 20, &height, 4);
        std::uint64_t sequence;
        std::memcpy(&sequence, block, 8);
        ++sequence;
        std::memcpy(block, &sequence, 8);
        frameMutex->unlock();
    }
    void writeInfo(const QByteArray& message, std::uint32_t length)
    {
        auto* block = static_cast<unsigned char*>(info->data());
        infoMutex->lock();
        std::memcpy(block + 12, message.constData(), std::size_t(std::min<qsizetype>(message.size(), 16384)));
        std::memcpy(block + 8, &length, 4);
        std::uint64_t sequence;
        std::memcpy(&sequence, block, 8);
        ++sequence;
        std::memcpy(block, &sequence, 8);
        infoMutex->unlock();
    }
    std::string base;
    std::unique_ptr<SharedMemory> frame, info;
    std::unique_ptr<SharedMutex> frameMutex, infoMutex;
};

// The viewer with its diagnostics line, and the frames it says it has shown.
struct Viewer {
    explicit Viewer(const TestWriter& writer, qint64 parent = QCoreApplication::applicationPid())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELMAR_OPERATOR_MONITOR_DIAGNOSTICS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(program(), {QString::fromStdString(writer.base), QString::number(parent), QStringLiteral("Return Monitor")});
    }
    // A failed check returns early from its test, so the process is ended here and does not
    // outlive it.
    ~Viewer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // Adds what has arrived to output and splits the whole text again, so the result covers the
    // run from its start. That lets a test count how often a line was printed, and lets the
    // callers below compare list sizes.
    QStringList lines()
    {
        output += process.readAllStandardOutput();
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Frames shown as the latest statistics line tells, -1 before the first line.
    int framesShown()
    {
        const QStringList all = lines();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all.at(i).startsWith(QLatin1String("OPERATOR_MONITOR_STATS ")))
                return all.at(i).split(QLatin1Char(' ')).at(2).toInt();
        return -1;
    }
    // Waits for a statistics line printed after the call.
    int framesAfterNextLine()
    {
        const int seen = int(lines().size());
        // One new line may have been printed before the call and still be in the pipe, so two are
        // awaited: with 5 lines seen, it waits for 7. The wait runs the event loop, through which
        // QProcess receives output. A timeout gives -2, apart from the -1 of framesShown.
        if (!QTest::qWaitFor([&] { return lines().size() > seen + 1; }, 5000))
            return -2;
        return framesShown();
    }
    QProcess process;
    QByteArray output;
};

} // namespace

// Runs the viewer as a separate process and judges it by its output and exit code: 0 when the
// parent ends, 1 for bad arguments, 3 when frames stay away.
class OperatorMonitorProgramTest : public QObject {
    Q_OBJECT

private slots:
    void badArgumentsExitOneWithoutOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString pid = QString::number(QCoreApplication::applicationPid());
        QTest::newRow("two") << QStringList{"/base", pid};
        QTest::newRow("four") << QStringList{"/base", pid, "Title", "more"};
        QTest::newRow("pid 0") << QStringList{"/base", "0", "Title"};
        QTest::newRow("letters") << QStringList{"/base", "abc", "Title"};
        // A reading that stopped at the first letter would take this for process 12.
        QTest::newRow("digits then letters") << QStringList{"/base", "12ab", "Title"};
        QProcess ended;
        ended.start(QStringLiteral("true"));
        ended.waitForStarted();
        // Read while the process is still known to QProcess, which gives 0 once it has finished.
        // The wait after it reaps the process, so the number no longer names a running one.
        const qint64 endedPid = ended.processId();
        ended.waitForFinished();
        QTest::newRow("an ended process") << QStringList{"/base", QString::number(endedPid), "Title"};
    }
    void badArgumentsExitOneWithoutOutput()
    {
        QFETCH(QStringList, arguments);
        QProcess viewer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        viewer.setProcessEnvironment(environment);
        viewer.start(program(), arguments);
        QVERIFY(viewer.waitForFinished(10000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer.exitCode(), 1);
        QVERIFY(viewer.readAllStandardOutput().isEmpty());
    }

    // A sleep process plays the parent, because it can be killed while the test goes on. The ready
    // line is awaited first, so the kill meets a viewer that is already showing frames. The limit
    // of 2 s is below the 5 s without frames, and code 0 differs from 3, so the end must come from
    // the parent.
    void theParentsEndEndsTheViewer()
    {
        TestWriter writer;
        QVERIFY(writer.ready());
        QProcess parent;
        parent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(parent.waitForStarted());
        Viewer viewer(writer, parent.processId());
        QVERIFY(viewer.process.waitForStarted());
        writer.writeFrame(64, 36, 0);
        QTRY_VERIFY(viewer.lines().contains(QStringLiteral("OPERATOR_MONITOR_READY")));
        parent.kill();
        parent.waitForFinished();
        QVERIFY(viewer.process.waitForFinished(2000));
        QCOMPARE(viewer.process.exitCode(), 0);
    }

    // No writer has made blocks under this name, so the viewer finds nothing to open. The lower
    // bound shows that it keeps trying for the whole 5 s before it gives up with 3.
    void noFramesEndsWithThreeAfterFiveSeconds()
    {
        QProcess viewer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        viewer.setProcessEnvironment(environment);
        QElapsedTimer elapsed;
        elapsed.start();
        viewer.start(program(), {QStringLiteral("/kelmar-test-monitor-none"),
                                 QString::number(QCoreApplication::applicationPid()), QStringLiteral("Title")});
        QVERIFY(viewer.waitForFinished(20000));
        QVERIFY(elapsed.elapsed() >= 5000);
        QCOMPARE(viewer.exitCode(), 3);
    }

    void framesAreCheckedBeforeTheyAreShown()
    {
        TestWriter writer;
        QVERIFY(writer.ready());
        Viewer viewer(writer);
        QVERIFY(viewer.process.waitForStarted());
        // A first line with a count of 0 shows that the viewer is already polling before a frame
        // is written.
        QTRY_VERIFY(viewer.framesShown() == 0);
        struct Case {
            std::uint32_t width, height;
            std::int64_t ageMs;
            bool shown;
        } cases[] = {// refusals alternate with frames shown, so the viewer never goes 5 s without one;
                     // the exact limits are the poll step's suite's, on its own clock
                     {1920, 1080, 0, true}, {1921, 1080, 0, false}, {64, 36, 1000, true},
                     {1920, 1081, 0, false}, {64, 36, 0, true},     {64, 36, 1600, false},
                     {64, 36, 0, true}};
        int shown = 0;
        for (const Case& c : cases) {
            writer.writeFrame(c.width, c.height, c.ageMs);
            // The expected count rises for accepted frames alone, so a refused one must leave the
            // viewer's count as it was. The seven cases end at 4.
            shown += c.shown ? 1 : 0;
            QCOMPARE(viewer.framesAfterNextLine(), shown);
        }
        QCOMPARE(viewer.framesAfterNextLine(), shown); // one sequence is shown and counted once
        QCOMPARE(viewer.lines().count(QStringLiteral("OPERATOR_MONITOR_READY")), 1);

        // A writer killed while it held the frame mutex leaves it to be taken over.
        const pid_t holder = kelmar::test::holdSharedMutexInChild(writer.base + "-mutex");
        QVERIFY(holder > 0);
        kelmar::test::killSharedMutexHolder(holder);
        // Either this lock or the viewer's poll may be the first to meet the abandoned mutex, and
        // both have to get past it for the count to rise.
        writer.writeFrame(64, 36, 0);
        QCOMPARE(viewer.framesAfterNextLine(), shown + 1);
        QCOMPARE(viewer.lines().count(QStringLiteral("OPERATOR_MONITOR_READY")), 1);

        // Blank after 1.5 s, ended after 5 s without frames.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.lines().last().endsWith(QLatin1String(" 0 0")), 4000);
        QVERIFY(viewer.process.waitForFinished(8000));
        QCOMPARE(viewer.process.exitCode(), 3);
    }
};

// This process needs no window system of its own, as the windows belong to the viewer processes,
// which run offscreen.
QTEST_GUILESS_MAIN(OperatorMonitorProgramTest)
#include "tst_operatormonitorprogram.moc"
