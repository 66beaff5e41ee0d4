/*
 * Runs the PFL output program as a child process and checks it from outside: by its exit code, by
 * the fields it leaves in the shared ring and by the sound recorded from the test sink's monitor.
 * The failure tests expect one code per cause: 2 for arguments, 3 for an ended parent, 4 for no
 * mapping, 5 for a ring it refuses and 6 for a missing device. For playback, EditPflFeed supplies
 * the mapping, a thread fills it with a tone, and the program is followed through the ring's
 * state. The playback and device tests need the sound server that initTestCase starts, and skip
 * without it.
 */
#include "edit/editpflfeed.h"
#include "shm/sharedmemory.h"
#include "support/audiotestkit.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

QString program()
{
    return programFolder() + QStringLiteral("/kelmar-pfl-output");
}

// The test process serves as a parent that is sure to be alive, so a run given this id gets past
// the parent check.
QString ownPid()
{
    return QString::number(QCoreApplication::applicationPid());
}

// Returns -1 for a program that did not start, hung for 20 s or crashed. The tests expect codes of
// 2 and above, so none of these can pass for a result.
int runProgram(const QStringList& arguments)
{
    QProcess process;
    process.start(program(), arguments);
    if (!process.waitForFinished(20000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Writes a 1 kHz tone into the ring in real time, as the EDIT player's probe would.
class ToneWriter {
public:
    // Keeps only a reference: the ring has to outlive the writer, so the feed is declared before
    // it.
    explicit ToneWriter(const pfl::PflRingView& ring) : m_ring(ring) {}
    // A failed QVERIFY returns from the test early, and destroying a std::thread that is still
    // joinable would end the whole process.
    ~ToneWriter() { stop(); }
    void start()
    {
        // Set before the thread exists, or its loop could read false and end at once.
        m_running = true;
        m_thread = std::thread([this] {
            const std::int64_t start = pfl::steadyClockNs();
            std::size_t block = 0;
            while (m_running) {
                // Counted from the start and not from the last write, so late wake-ups do not add
                // up: block 100 is due exactly 1 s after block 0.
                const std::int64_t due = start + std::int64_t(block) * 10000000;
                // With 60 ms of lead, blocks 0 to 6 are written at once; block 7, due at 70 ms,
                // waits until 10 ms have passed.
                if (pfl::steadyClockNs() >= due - 60000000) { // well ahead: a stalled machine leaves no gap
                    const std::vector<float> frames = sineFrames(1000.0, 0.5, 480, block * 480);
                    // The generation is read anew for each block, so a block carries the one in
                    // force when it is written.
                    writePflBlocks(m_ring, m_ring.generation().load(), due, frames.data(), 480);
                    ++block;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        });
    }
    void stop()
    {
        // May be called twice, by the test and then by the destructor: after the first join the
        // thread is no longer joinable.
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const pfl::PflRingView& m_ring;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// The envelope's rise or fall in frames: from the first (or last) frame above a trace to the first
// (or last) at 90 % of the tone's amplitude.
std::size_t firstAbove(const std::vector<float>& samples, std::size_t from, float level)
{
    // Only the left sample of each stereo frame is looked at; the result is a frame index.
    for (std::size_t i = from; i < samples.size() / 2; ++i) {
        if (std::fabs(samples[2 * i]) > level)
            return i;
    }
    // Not found gives the sample count, twice the number of frames, which no real frame index can
    // reach.
    return samples.size();
}

} // namespace

class PflOutputProgramTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    // Why the server did not start; the tests that need it give this as their reason to skip.
    QString m_skip;

private slots:
    void initTestCase()
    {
        initGStreamer();
        // Set in this process's environment, so that the programs started later inherit it. A
        // failed start does not skip here, because the exit code tests run without a server.
        if (m_server.start(&m_skip))
            qputenv("PULSE_SERVER", m_server.address().toUtf8());
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("no argument") << QStringList{} << 2;
        QTest::newRow("--list with more") << QStringList{"--list", "x"} << 2;
        // No such mapping exists, yet 2 and not 4 is expected: the arguments are judged before the
        // mapping is looked for.
        QTest::newRow("an empty device") << QStringList{"/KELMAR-EDIT-PFL-x", "", ownPid()} << 2;
        QTest::newRow("parent 0") << QStringList{"/KELMAR-EDIT-PFL-x", "d", "0"} << 2;
        QTest::newRow("parent -5") << QStringList{"/KELMAR-EDIT-PFL-x", "d", "-5"} << 2;
        // The whole text has to be a number; reading only the leading digits would accept this as
        // 12.
        QTest::newRow("parent 12ab") << QStringList{"/KELMAR-EDIT-PFL-x", "d", "12ab"} << 2;
        QTest::newRow("no mapping") << QStringList{"/KELMAR-EDIT-PFL-nothing-here", "d", ownPid()} << 4;
    }

    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QCOMPARE(runProgram(arguments), code);
    }

    void anEndedParentIsRefused()
    {
        // The id of a process that has ended and been reaped.
        QProcess probe;
        probe.start("sh", {"-c", "echo $$"});
        QVERIFY(probe.waitForFinished());
        const QString gone = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        EditPflFeed feed;
        // The mapping is a valid one, so only the parent can be the cause.
        QCOMPARE(runProgram({feed.mappingName(), "d", gone}), 3);
        QCOMPARE(feed.view()->heartbeat().load(), 0u);
    }

    void aRingItCannotTrustIsLeftAlone_data()
    {
        QTest::addColumn<bool>("shortObject");
        QTest::newRow("version 2") << false;
        QTest::newRow("a short object") << true;
    }

    void aRingItCannotTrustIsLeftAlone()
    {
        QFETCH(bool, shortObject);
        if (shortObject) {
            std::string error;
            const std::string name = "/KELMAR-EDIT-PFL-short-" + std::to_string(QCoreApplication::applicationPid());
            auto memory = platform::SharedMemory::create(name, 4096, &error);
            QVERIFY(memory);
            QCOMPARE(runProgram({QString::fromStdString(name), "d", ownPid()}), 5);
            return;
        }
        EditPflFeed feed;
        // Everything else in the ring stays as the feed made it, so the refusal can only come from
        // the version.
        feed.view()->u32(pfl::kVersionOffset).store(2);
        QCOMPARE(runProgram({feed.mappingName(), "d", ownPid()}), 5);
        QCOMPARE(feed.view()->heartbeat().load(), 0u);
        QCOMPARE(feed.view()->state().load(), 0u);
    }

    void playsTheRingOnTheDevice()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
        Pipeline recorder("pulsesrc device=kelmar_test.monitor ! " KELMAR_PCM_CAPS
                          " ! appsink name=out sync=false");
        QVERIFY(recorder);
        SampleCollector recording;
        recording.attach(recorder.element("out"));
        // Recording starts before the program does, so the onset of the tone is sure to be in it.
        QVERIFY(recorder.play());

        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        ring.pflOn().store(1);
        ring.sourceActive().store(1);
        // Set by the test, so the change to PflRunning awaited below has to come from the program.
        ring.state().store(pfl::PflStarting);
        ToneWriter writer(ring);
        writer.start();
        QProcess process;
        process.start(program(), {feed.mappingName(), "@system-default", ownPid()});
        QVERIFY(QTest::qWaitFor([&] { return ring.state().load() == pfl::PflRunning; }, 15000));
        QVERIFY(QTest::qWaitFor([&] {
            const std::vector<float> samples = recording.samples();
            const std::size_t onset = firstAbove(samples, 0, 0.01f);
            // The first condition also guards the subtraction: with no onset found, the unsigned
            // difference would wrap to a huge number and end the wait.
            return onset < samples.size() && samples.size() / 2 - onset > 48000 / 2;
        }, 15000));

        std::vector<float> samples = recording.samples();
        const std::size_t onset = firstAbove(samples, 0, 1e-3f);
        double amplitude = 0; // the tone's level in its best 50 ms
        // Starts 10 ms after the onset, clear of the fade-in. Each window of 2400 frames holds 50
        // whole periods, and taking the best one lets a dropout in another pass.
        for (std::size_t at = onset + 480; at + 2400 <= samples.size() / 2; at += 2400)
            amplitude = std::max(amplitude, toneAmplitude(&samples[2 * at], 2400, 0, 1000.0));
        QVERIFY2(std::fabs(amplitude - 0.5) < 0.03, qPrintable(QString::number(amplitude)));
        // The 5 ms fade-in: nowhere in its first 240 frames above the fade's line (give or take the few
        // frames the tone spends below the onset trace).
        for (std::size_t k = 0; k < 240; ++k)
            QVERIFY2(std::fabs(samples[2 * (onset + k)]) <= 0.5f * float(k + 12) / 240.0f + 1e-3f, qPrintable(QString::number(k)));

        // PFL off: faded within 5 ms, the queued blocks dropped.
        recording.clear();
        ring.pflOn().store(0);
        // The writer keeps running up to 60 ms ahead, so the indexes meet only if the program
        // discards blocks before they are due.
        QVERIFY(QTest::qWaitFor([&] { return ring.readIndex().load() == ring.writeIndex().load(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return recording.frames() > 48000 / 2; }, 10000));
        samples = recording.samples();
        std::size_t last = 0;
        for (std::size_t i = 0; i < samples.size() / 2; ++i) {
            if (std::fabs(samples[2 * i]) > 1e-3f)
                last = i;
        }
        std::size_t lastFull = 0;
        for (std::size_t i = 0; i <= last; ++i) {
            if (std::fabs(samples[2 * i]) > 0.45f)
                lastFull = i;
        }
        // 240 frames are the 5 ms fade. The 48 more are one period of the tone, which rises above
        // 0.45 only near its peaks, 24 frames apart.
        QVERIFY2(last - lastFull <= 240 + 48, qPrintable(QString("%1 %2").arg(last).arg(lastFull)));
        QVERIFY(last < samples.size() / 2 - 4800); // silent since

        // A stop request: PFL on cleared, state 0, exit 0.
        ring.pflOn().store(1);
        // PFL was just turned on again so that the 0 read below is the program's doing and not
        // left from the step before.
        ring.stopRequest().store(1);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(ring.state().load(), 0u);
        QCOMPARE(ring.pflOn().load(), 0u);
        writer.stop();
    }

    void theParentsEndEndsIt()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
        // Stands in for the parent, as a process the test can end without ending itself.
        QProcess parent;
        parent.start("sleep", {"60"});
        QVERIFY(parent.waitForStarted());
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        ring.state().store(pfl::PflStarting);
        QProcess process;
        process.start(program(), {feed.mappingName(), "@system-default", QString::number(parent.processId())});
        // The parent may only be killed once the program runs; earlier, the start itself would be
        // refused with 3.
        QVERIFY(QTest::qWaitFor([&] { return ring.state().load() == pfl::PflRunning; }, 15000));
        parent.kill();
        QVERIFY(parent.waitForFinished(5000));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(ring.state().load(), 0u);
    }

    void aMissingDeviceFails()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        ring.state().store(pfl::PflStarting);
        QCOMPARE(runProgram({feed.mappingName(), "kelmar_no_such_sink", ownPid()}), 6);
        // This failure is also reported in the ring: the state moves on from PflStarting and the
        // result holds an error code.
        QCOMPARE(ring.state().load(), 3u);
        QCOMPARE(ring.result().load(), 0x80070490u);
    }
};

QTEST_GUILESS_MAIN(PflOutputProgramTest)
#include "tst_pfloutputprogram.moc"
