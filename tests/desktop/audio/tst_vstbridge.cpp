// The processing call through the shared block, against the scripted stand-in host: chunks and
// sequences, the one budget per call, and every way an answer can be refused, each leaving the
// caller's audio exactly as it came.
#include "audio/vstbridge.h"
#include "support/audiotestkit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace kelmar;

namespace {

// The channel HostedBridge publishes on and the tests pass to processBlock(). Rows share it, so a
// transport left published by one row would be met by the next.
constexpr int kChannel = 2;

// Resolved against the test binary's own directory, so the working directory does not matter.
QString fakeHost()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath("audio-addons/kelmar-vst3-addon");
}

// A transport with a stand-in host behind it, published on the MASTER channel once ready.
struct HostedBridge {
    std::shared_ptr<vst::Bridge> bridge;
    QProcess process;

    // The transport is made first because its name goes on the host's command line, and it is
    // published last. With waitReady false it is published without a look at the ready flag.
    bool start(const QString& behaviour, bool waitReady = true)
    {
        QString error;
        bridge = vst::createBridge(&error);
        if (!bridge)
            return false;
        process.start(fakeHost(), {"--run", QString::fromStdString(bridge->name), "--module", "/none.lv2", "--class",
                                   behaviour, "--parent", QString::number(getpid())});
        if (!process.waitForStarted(10000))
            return false;
        // Without this wait a call could come before the host is ready and pass straight through,
        // as the "not ready" row expects.
        if (waitReady && !test::waitUntil([this] { return bridge->block->ready.load() != 0; }, 20000))
            return false;
        vst::publishBridge(kChannel, bridge);
        return true;
    }
    // The channel is cleared before the host is killed, so no later call finds a transport whose
    // host is gone. Waiting for the exit keeps QProcess from being destroyed while its child still
    // runs.
    ~HostedBridge()
    {
        vst::publishBridge(kChannel, nullptr);
        process.kill();
        process.waitForFinished(5000);
    }
};

// A file that cannot be opened counts as no requests. Rows that expect none rely on this, since
// init() removes the log before each row.
QStringList loggedRequests(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& l) { return !l.startsWith("request "); });
    return lines;
}

} // namespace

class VstBridgeTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_log;

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(fakeHost()).isExecutable());
        m_log = m_dir.filePath("requests.log");
        // The child process inherits the environment, so this must be set before any HostedBridge
        // starts one.
        qputenv("KELMAR_FAKE_VST_LOG", m_log.toUtf8());
        vst::pluginsEnabledFlag().store(true);
    }
    void init() { QFile::remove(m_log); }

    void blockIsLaidOutForTheHost()
    {
        QString error;
        const auto bridge = vst::createBridge(&error);
        QVERIFY(bridge);
        // "/KelmarVst-", this process, 32 hex digits: a later start can tell a dead run's objects.
        QVERIFY(QRegularExpression(QStringLiteral("^/KelmarVst-pid%1-[0-9a-f]{32}$").arg(QCoreApplication::applicationPid()))
                    .match(QString::fromStdString(bridge->name))
                    .hasMatch());
        // Read by byte offset, not through a field: the host is another process and shares only
        // the memory, so a member that moved must fail here.
        const auto* bytes = reinterpret_cast<const unsigned char*>(bridge->block);
        QCOMPARE(bridge->block->layout, 2u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes + 65600), 4), QByteArray("KMCQ"));
        QCOMPARE(bridge->timing->version, 1u);
        QCOMPARE(bridge->timing->size, 72u);
        QCOMPARE(bridge->timing->frequency, std::int64_t(1000000000));
        // Linux shows POSIX shared memory objects under /dev/shm. The name brings its own leading
        // slash.
        QVERIFY(QFile::exists("/dev/shm" + QString::fromStdString(bridge->name)));
        // Names go at retirement; a second transport never takes over the first one's objects.
        bridge->unlinkNames();
        QVERIFY(!QFile::exists("/dev/shm" + QString::fromStdString(bridge->name)));
    }

    // "code" is the failureCode expected after the call and "requests" the number of chunks the
    // host logged. 65536 frames make 16 chunks of 4096; one frame more is refused before the host
    // is asked.
    void callsOutcome_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<unsigned>("frames");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("requests");
        QTest::newRow("5000 as 4096 + 904") << "gain" << 5000u << 0 << 2;
        QTest::newRow("65536 in one budget") << "gain" << 65536u << 0 << 16;
        QTest::newRow("65537 refused") << "gain" << 65537u << 1 << 0;
        QTest::newRow("no ack under hostActive is late") << "noack" << 960u << 3 << 1;
        QTest::newRow("answer past the deadline") << "late" << 960u << 3 << 1;
        QTest::newRow("NaN in the last chunk") << "nan-short" << 5000u << 5 << 2;
        QTest::newRow("host error") << "hosterror" << 960u << 2 << 1;
        QTest::newRow("no frames") << "gain" << 0u << 0 << 0;
    }
    void callsOutcome()
    {
        QFETCH(QString, behaviour);
        QFETCH(unsigned, frames);
        QFETCH(int, code);
        QFETCH(int, requests);
        HostedBridge host;
        QVERIFY(host.start(behaviour));
        const std::vector<float> input = test::rampFrames(frames);
        std::vector<float> samples = input;
        vst::processBlock(kChannel, samples.data(), frames);

        QCOMPARE(host.bridge->failureCode.load(), code);
        QCOMPARE(host.bridge->halted.load(), code != 0);
        if (code != 0 || frames == 0) {
            QVERIFY(samples == input); // bit for bit, also the chunks that had come back
        } else {
            for (std::size_t i = 0; i < samples.size(); ++i)
                QCOMPARE(samples[i], input[i] * 0.5f);
            // The same 50 ms holds for 5000 frames in two chunks and 65536 in sixteen: the budget
            // belongs to the call and does not grow with the chunks.
            QCOMPARE(host.bridge->budgetMs.load(), 50u);
        }
        // A refused size or an empty call leaves this at 0, while a call that fails later still
        // records its size: 960 for the late answer.
        QCOMPARE(host.bridge->bufferFrames.load(), frames == 0 || code == 1 ? 0u : frames);
        const QStringList lines = loggedRequests(m_log);
        QCOMPARE(lines.size(), requests);
        for (int i = 0; i < lines.size(); ++i) {
            const unsigned chunk = std::min(4096u, frames - unsigned(i) * 4096u);
            QCOMPARE(lines.at(i), QString("request %1 %2").arg(i + 1).arg(chunk));
        }
        // A halted transport passes everything through from then on, without asking the host.
        if (code != 0) {
            std::vector<float> again = test::rampFrames(960);
            vst::processBlock(kChannel, again.data(), 960);
            QVERIFY(again == test::rampFrames(960));
            QCOMPARE(loggedRequests(m_log).size(), requests);
        }
    }

    void passesThroughWithoutRecording_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("bypassed") << "bypassed";
        QTest::newRow("not ready") << "not ready";
        QTest::newRow("lock held") << "lock held";
        QTest::newRow("plug-ins off") << "plug-ins off";
        QTest::newRow("not published") << "not published";
    }
    // Each state makes processBlock() step aside without counting a failure: audio unchanged, no
    // code, no halt, no recorded size and no request to the host.
    void passesThroughWithoutRecording()
    {
        QFETCH(QString, state);
        HostedBridge host;
        QVERIFY(host.start(state == "not ready" ? "neverready" : "gain", state != "not ready"));
        if (state == "not ready")
            vst::publishBridge(kChannel, host.bridge);
        if (state == "bypassed")
            host.bridge->bypass.store(true);
        // Made unlocked and taken in one row only. This same thread then calls processBlock(), so
        // that call must give up on a held lock; waiting for it would hang the test. Declared
        // after host, it unlocks before the transport is let go.
        std::unique_lock<std::mutex> held(host.bridge->lock, std::defer_lock);
        if (state == "lock held")
            held.lock();
        if (state == "plug-ins off")
            vst::pluginsEnabledFlag().store(false);
        if (state == "not published")
            vst::publishBridge(kChannel, nullptr);
        std::vector<float> samples = test::rampFrames(960);
        vst::processBlock(kChannel, samples.data(), 960);
        // Put back before the checks, because a failing QVERIFY returns at once and would leave
        // plug-ins off for the tests that follow.
        vst::pluginsEnabledFlag().store(true);
        QVERIFY(samples == test::rampFrames(960));
        QCOMPARE(host.bridge->failureCode.load(), 0);
        QVERIFY(!host.bridge->halted.load());
        QCOMPARE(host.bridge->bufferFrames.load(), 0u);
        QVERIFY(loggedRequests(m_log).isEmpty());
    }

    void graveyardReleasesOnlyUnheldTransports()
    {
        QString error;
        auto held = vst::createBridge(&error);
        QVERIFY(held);
        // Copied now, since held is moved from below and the name is still needed to look for the
        // object.
        const std::string name = held->name;
        const int before = vst::graveyardSize();
        // A second owner, standing for an audio thread still inside a call. Burial must halt the
        // transport and remove its name at once, yet keep it in the graveyard while this copy
        // lives.
        std::shared_ptr<vst::Bridge> audioThreadCopy = held;
        vst::buryBridge(std::move(held));
        QVERIFY(audioThreadCopy->halted.load());
        QVERIFY(!QFile::exists("/dev/shm" + QString::fromStdString(name)));
        QCOMPARE(vst::graveyardSize(), before + 1);
        // The audio thread's copy keeps it; once dropped, the next tick releases it here.
        audioThreadCopy.reset();
        QVERIFY(test::waitUntil([&] { return vst::graveyardSize() == before; }, 5000));
    }
};

QTEST_MAIN(VstBridgeTest)
#include "tst_vstbridge.moc"
