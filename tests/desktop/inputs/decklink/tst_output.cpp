// The DeckLink program output over the stand-in add-on: kinds, the fill and key pair, frames,
// program audio through the PROGRAM tap, failures and restarts.
#include "audio/programaudiooutput.h"
#include "decklinkkit.h"
#include "inputs/decklink/decklinkoutput.h"
#include "inputs/decklink/decklinkruntime.h"
#include "support/testenv.h"

#include <gst/gst.h>

#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::waitFor;
using namespace decklinktest;

namespace {

const QString kOut1 = QStringLiteral("decklink://1/1/1/0");
const QString kOut2 = QStringLiteral("decklink://1/2/1/0");
const QString kOut3 = QStringLiteral("decklink://1/3/1/0");

// A picture of one BGRA pixel value repeated.
QByteArray uniform(int width, int height, const char pixel[4])
{
    // Widening before the multiplication keeps the byte count in qsizetype. The bytes start
    // uninitialized, and the loop covers them all because the size is a multiple of 4.
    QByteArray bytes(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); i += 4)
        memcpy(bytes.data() + i, pixel, 4);
    return bytes;
}

// Bytes in B, G, R, A order. The cast is needed where char is signed: 255 does not fit, and brace
// initialization rejects the narrowing.
const char kOpaque[4] = {10, 20, 30, char(255)};
// Premultiplied B 40, G 80, R 120 at alpha 128: straight 80, 159, 239.
const char kTransparent[4] = {40, 80, char(120), char(128)};

// The braces zero the fields that are not set here.
DeckLinkModeRecord mode(int width, int height)
{
    DeckLinkModeRecord record{};
    record.size = 168;
    record.width = width;
    record.height = height;
    return record;
}

// Fill on channel 2 and key on channel 3, both in mode 10, and no composite.
DeckLinkSettings fillAndKey()
{
    DeckLinkSettings s;
    s.outputEnabled = true;
    // The composite is on by default, as tests that set only its channel and mode rely on, so a
    // pair alone has to switch it off.
    s.compositeEnabled = false;
    s.fillEnabled = s.keyEnabled = true;
    s.fillChannel = kOut2;
    s.keyChannel = kOut3;
    s.fillMode = s.keyMode = 10;
    return s;
}

// The caller owns the returned reference and must unref it. The memset is needed because a fresh
// allocation has undefined contents.
GstBuffer* audioBuffer(gsize bytes)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buffer, 0, 0, bytes);
    return buffer;
}

// Takes exactly four bytes, zeros included, so a recorded pixel compares directly with a byte
// literal.
QByteArray pixel(const std::uint8_t bytes[4])
{
    return QByteArray(reinterpret_cast<const char*>(bytes), 4);
}

} // namespace

class DeckLinkOutputTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    // Null in tests that never call start(); cleanup() then skips the shutdown checks.
    std::unique_ptr<kelmar::DeckLinkRuntime> m_runtime;
    // Size of the pictures feedUntil() posts. One object serves all the tests, so init() sets it
    // back after a test that changes it.
    int m_width = 320;
    int m_height = 180;

    // The settings have to be in the file before the runtime exists, or it could begin with the
    // defaults.
    void start(const DeckLinkSettings& s)
    {
        writeDeckLinkSettings(s);
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
    }
    // Posts program frames, as the readback would, until the condition holds.
    bool feedUntil(const std::function<bool()>& condition, int timeoutMs = 15000)
    {
        // Both pictures go out with each post, so the same loop serves the composite, the fill and
        // the key in any combination.
        const QByteArray composite = uniform(m_width, m_height, kOpaque);
        const QByteArray fill = uniform(m_width, m_height, kTransparent);
        // The token is read again on every turn because a restarted output gets a new one and
        // frames with an old token are refused. Zero means no output is accepting frames, so
        // nothing is posted.
        return waitFor([&] {
            if (const qint64 token = deckLinkOutputToken())
                postDeckLinkFrame(composite, fill, m_width, m_height, quint64(token), 0);
            // qWait runs the event loop while it waits, and it paces the posts at about one every
            // 10 ms.
            QTest::qWait(10);
            return condition();
        }, timeoutMs);
    }
    // Index 0 is the composite, 1 the fill and 2 the key. The bits of deckLinkRunningOutputMask()
    // use the same numbers.
    DeckLinkOutputChannelStatus kind(int index) const { return deckLinkRuntimeStatus().outputChannels[index]; }

private slots:
    void initTestCase()
    {
        // GStreamer must be initialized before the first buffer or pipeline is made.
        gst_init(nullptr, nullptr);
        useFakeAddon();
    }
    void init()
    {
        // The tests wait for counts such as frames >= 3, which a count left by an earlier test
        // would meet at once.
        resetFake();
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        m_width = 320;
        m_height = 180;
    }
    void cleanup()
    {
        if (m_runtime) {
            // stop() may return before the worker has ended, so isStopped() is polled before the
            // runtime is destroyed.
            m_runtime->stop();
            QVERIFY(waitFor([&] { return m_runtime->isStopped(); }, 10000));
            m_runtime.reset();
            // Nothing is reported as running once the output is gone.
            const DeckLinkRuntimeStatus status = deckLinkRuntimeStatus();
            QVERIFY(!status.outputActive);
            for (const DeckLinkOutputChannelStatus& channel : status.outputChannels)
                QVERIFY(!channel.running);
            QCOMPARE(deckLinkOutputToken(), 0);
            QCOMPARE(deckLinkRunningOutputMask(), 0u);
        }
        // Checked even when no runtime was made: a context still counted here would mean that a
        // worker had not released the add-on.
        QCOMPARE(fakeCount("contexts"), 0);
        // The environment outlives a test, so the table chosen by fillAndKeyPair() would otherwise
        // reach the tests after it.
        qunsetenv("KELMAR_FAKE_DECKLINK_TABLE");
        resetFake();
        m_settings.reset();
    }

    // Runs before any runtime: the mailbox and the audio queue on their own.
    void mailboxAndAudioQueue()
    {
        DeckLinkRuntimeState& state = deckLinkRuntimeState();
        // Setting the token and mask by hand imitates a running output. With no worker to take
        // frames out, the mailbox keeps whatever was accepted last.
        state.outputToken = 77;
        // Bit 0 alone means that only the composite runs, so the posts below may leave the fill
        // picture empty.
        state.runningOutputMask = 1;
        const QByteArray good = uniform(2, 2, kOpaque);
        // Returns a copy made under the mutex, so the checks read it without holding the lock.
        const auto pending = [&] {
            std::lock_guard lock(state.mutex);
            return state.pendingFrame;
        };
        // Token 76 is not the current 77, so the frame is refused and the mailbox stays empty.
        postDeckLinkFrame(good, {}, 2, 2, 76, 5);
        QCOMPARE(pending().token, 0u);
        // A 2x2 picture needs 2 * 2 * 4 = 16 bytes; 12 are too few.
        postDeckLinkFrame(good.left(12), {}, 2, 2, 77, 5);
        QCOMPARE(pending().token, 0u);
        postDeckLinkFrame(good, {}, 4097, 1, 77, 5);
        QCOMPARE(pending().token, 0u);
        postDeckLinkFrame(good, {}, 2, 2, 77, 5);
        QCOMPARE(pending().token, 77u);
        QCOMPARE(pending().timestamp, 5);
        // Bit 1 alone means that only the fill runs, and now it is the fill picture that must be
        // present.
        state.runningOutputMask = 2;
        postDeckLinkFrame(good, {}, 2, 2, 77, 0);
        QCOMPARE(pending().timestamp, 5); // the fill picture is missing: kept the one before
        // The composite may be empty when only the fill runs. The timestamp passed is 0, yet the
        // stored one must exceed 5: the frame was replaced and given a time of its own.
        postDeckLinkFrame({}, good, 2, 2, 77, 0);
        QVERIFY(pending().timestamp > 5);

        // Pushes one buffer with timestamp 9 and returns the queue's byte total. The lock is taken
        // only after the push has returned, and the buffer's own reference is dropped here.
        const auto push = [](gsize bytes) {
            GstBuffer* buffer = audioBuffer(bytes);
            kelmar::DeckLinkRuntime::pushProgramAudio(buffer, 9);
            gst_buffer_unref(buffer);
            std::lock_guard lock(deckLinkRuntimeState().mutex);
            return deckLinkRuntimeState().queuedAudioBytes;
        };
        // Eight bytes over the limit of 384,000, so the buffer is refused even though the queue is
        // empty.
        QCOMPARE(push(384'008), 0u);
        // 12 is not a multiple of 8, while every size accepted below is.
        QCOMPARE(push(12), 0u);
        QCOMPARE(push(380'000), 380'000u);
        // 380,000 + 8,000 would pass the limit. The new buffer is dropped whole and the older
        // audio stays.
        QCOMPARE(push(8'000), 380'000u);
        // 380,000 + 4,000 lands exactly on the limit, which is still allowed.
        QCOMPARE(push(4'000), 384'000u);
        state.outputToken = 0;
        QCOMPARE(push(8), 384'000u);
        std::lock_guard lock(state.mutex);
        // The two entries are the 380,000 and the 4,000 byte buffers, oldest first.
        QCOMPARE(state.audioQueue.size(), size_t(2));
        QCOMPARE(state.audioQueue.front().timestamp, 9);
        // This state is shared with the runtimes of later tests, so the queue, its byte total, the
        // frame and the mask are emptied together.
        state.audioQueue.clear();
        state.queuedAudioBytes = 0;
        state.pendingFrame = {};
        state.runningOutputMask = 0;
    }

    void pictures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("premultiplied");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("composite") << 0 << false << QByteArray("\x0a\x14\x1e\xff", 4);
        // Straight colour is value * 255 / alpha: 40 gives 79.7, so 80 (0x50); 80 gives 159
        // (0x9f); 120 gives 239 (0xef). The output alpha is always 255 in these rows.
        QTest::newRow("fill straight") << 1 << false << QByteArray("\x50\x9f\xef\xff", 4);
        // The premultiplied 40, 80, 120 pass through unchanged as 0x28, 0x50, 0x78; only the alpha
        // becomes 255.
        QTest::newRow("fill premultiplied") << 1 << true << QByteArray("\x28\x50\x78\xff", 4);
        // The key shows the fill's alpha as grey: 128 is 0x80 in all three colour bytes.
        QTest::newRow("key") << 2 << false << QByteArray("\x80\x80\x80\xff", 4);
    }
    void pictures()
    {
        QFETCH(int, kind);
        QFETCH(bool, premultiplied);
        QFETCH(QByteArray, expected);
        DeckLinkPendingFrame frame{uniform(16, 9, kOpaque), uniform(16, 9, kTransparent), 16, 9, 1, 0, 0};
        // One target has the picture's own size and the other needs scaling. Scaling a uniform
        // picture must leave its colour alone, so both are held to the same expected pixel.
        for (const DeckLinkModeRecord& target : {mode(16, 9), mode(64, 36)}) {
            const QByteArray picture = convertDeckLinkOutputFrame(frame, kind, target, premultiplied);
            QCOMPARE(picture.size(), qsizetype(target.width) * target.height * 4);
            QCOMPARE(picture.left(4), expected);
            // Half the size is 288 or 4,608 bytes, both multiples of 4, so the slice begins on a
            // pixel.
            QCOMPARE(picture.mid(picture.size() / 2, 4), expected);
        }
        frame.fill.clear();
        // Without a fill picture, kinds 1 and 2 yield an empty result; the composite does not
        // depend on it.
        QCOMPARE(convertDeckLinkOutputFrame(frame, kind, mode(16, 9), premultiplied).isEmpty(), kind != 0);
    }

    // The composite plays the opaque program; a 1280x720 program is scaled to the mode's 1920x1080.
    void compositeScaledToTheMode()
    {
        m_width = 1280;
        m_height = 720;
        DeckLinkSettings s;
        s.outputEnabled = true;
        s.outputChannel = kOut1;
        s.outputMode = 12;
        start(s);
        QVERIFY(feedUntil([] { return fakeOutput(1, 1).frames >= 3; }));
        const FakeDeckLinkOutputRecord record = fakeOutput(1, 1);
        QCOMPARE(record.started, 1);
        QCOMPARE(record.mode, 12);
        // The recorded size is that of the mode, not of the 1280x720 picture that was posted.
        QCOMPARE(record.width, 1920);
        QCOMPARE(record.height, 1080);
        QCOMPARE(pixel(record.centrePixel), QByteArray(kOpaque, 4));
        QVERIFY(record.startTime > 0);
        const DeckLinkRuntimeStatus status = deckLinkRuntimeStatus();
        QVERIFY(status.outputActive);
        QVERIFY(status.outputChannels[0].running);
        QVERIFY(status.outputFramesTotal >= 3);
        QVERIFY(status.outputMessages.isEmpty());
        QCOMPARE(deckLinkRunningOutputMask(), 1u);
    }

    void fillAndKeyPair_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("synchronized");
        QTest::addColumn<QString>("message");
        QTest::newRow("output table") << QByteArray() << true << QString();
        // Without the output table the pair still plays, but unsynchronized and with a message in
        // the status.
        QTest::newRow("no output table") << QByteArray("no-output") << false
                                         << "Update the DeckLink add-on for synchronized playback support.";
    }
    void fillAndKeyPair()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, synchronized);
        QFETCH(QString, message);
        // Must be set before start(), so that the runtime meets the chosen table from the
        // beginning.
        qputenv("KELMAR_FAKE_DECKLINK_TABLE", table);
        start(fillAndKey());
        QVERIFY(feedUntil([] { return fakeOutput(1, 2).frames >= 2 && fakeOutput(1, 3).frames >= 2; }));
        const FakeDeckLinkOutputRecord fill = fakeOutput(1, 2);
        const FakeDeckLinkOutputRecord key = fakeOutput(1, 3);
        // Reads 2 for channels started as a synchronized pair and 1 for a channel started in the
        // ordinary way, like the composite above.
        QCOMPARE(fill.started, synchronized ? 2 : 1);
        QCOMPARE(key.started, synchronized ? 2 : 1);
        QCOMPARE(bool(fill.synchronized), synchronized);
        // Holds for both rows: even without synchronized playback, fill and key are given the same
        // start time.
        QCOMPARE(fill.startTime, key.startTime);
        QCOMPARE(pixel(fill.firstPixel), QByteArray("\x50\x9f\xef\xff", 4));
        QCOMPARE(pixel(key.firstPixel), QByteArray("\x80\x80\x80\xff", 4));
        const DeckLinkRuntimeStatus status = deckLinkRuntimeStatus();
        QCOMPARE(status.fillKeySynchronized, synchronized);
        QCOMPARE(status.fillKeyMessage, message);
        QVERIFY(status.outputChannels[1].running && status.outputChannels[2].running);
        // 6 is bit 1 for the fill (2) plus bit 2 for the key (4).
        QCOMPARE(deckLinkRunningOutputMask(), 6u);
    }

    void refusedConfigurations_data()
    {
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QString>("fillChannel");
        QTest::addColumn<bool>("key");
        QTest::addColumn<quint32>("keyMode");
        QTest::addColumn<QString>("message");
        // The two entries differ only in their third number, so they are two connectors of one
        // hardware channel. The modes are unsigned literals because the column type is quint32 and
        // Qt Test checks the type.
        QTest::newRow("composite and fill on one hardware channel")
            << QByteArray("out:1:1:1:Card A:10=320x180=a;out:1:1:2:Card A:10=320x180=a") << "decklink://1/1/2/0" << false
            << 10u << "Each enabled output must use a different DeckLink hardware channel.";
        QTest::newRow("fill channel not discovered") << QByteArray() << "decklink://1/9/1/0" << false << 10u
                                                     << "Select an available DeckLink output channel and video format.";
        // Both channels exist here; only the modes, 10 and 11, differ.
        QTest::newRow("fill and key formats differ") << QByteArray() << kOut2 << true << 11u
                                                     << "Fill and Key must use the same video format.";
    }
    void refusedConfigurations()
    {
        QFETCH(QByteArray, channels);
        QFETCH(QString, fillChannel);
        QFETCH(bool, key);
        QFETCH(quint32, keyMode);
        QFETCH(QString, message);
        if (!channels.isEmpty())
            setFake("channels", channels.constData());
        DeckLinkSettings s;
        s.outputEnabled = true;
        s.outputChannel = kOut1;
        s.outputMode = 10;
        s.fillEnabled = true;
        s.fillChannel = fillChannel;
        s.fillMode = 10;
        s.keyEnabled = key;
        s.keyChannel = kOut3;
        s.keyMode = keyMode;
        start(s);
        // The refusal lands on the fill, not on the composite. No pictures are posted in this
        // test, so running below means started, not playing frames.
        QVERIFY(waitFor([&] { return kind(1).error == message; }, 10000));
        // A fault of the pair is reported on both its members.
        if (key)
            QCOMPARE(kind(2).error, message);
        QVERIFY(!kind(1).running);
        QCOMPARE(deckLinkRuntimeStatus().outputMessages.contains(message), true);
        // The composite runs unless it shares the fill's hardware channel.
        QCOMPARE(fakeOutput(1, 1).running == 1, !channels.contains("out:1:1:2"));
    }

    // The PROGRAM pipeline feeds the composite through its tap; the key alone gets no audio.
    void programAudio()
    {
        DeckLinkSettings s;
        s.outputEnabled = true;
        s.outputChannel = kOut1;
        s.outputMode = 10;
        s.keyEnabled = true;
        s.keyChannel = kOut3;
        s.keyMode = 10;
        start(s);
        // 5 is the composite (1) plus the key (4).
        QVERIFY(feedUntil([] { return deckLinkRunningOutputMask() == 5u; }));
        kelmar::ProgramAudioOutput output;
        // The appsink stands in for a sound device. With sync off it does not wait for the clock,
        // and with async off it does not hold up the state change.
        QVERIFY(output.start(nullptr, nullptr, QString(), "appsink sync=false async=false"));
        // The device change is applied again on each turn until none is pending and the pipeline
        // runs.
        QVERIFY(waitFor([&] {
            output.applyOutputDevice(true);
            return !output.hasPendingDeviceChange() && output.isRunning();
        }, 10000));
        // Waiting for key frames as well shows that the key was playing, so its zero audio calls
        // below are not just those of an idle channel.
        QVERIFY(feedUntil([] { return fakeOutput(1, 1).audioFrames >= 4800 && fakeOutput(1, 3).frames >= 3; }));
        output.stop();
        QCOMPARE(fakeOutput(1, 3).audioCalls, 0);
    }

    // A fill channel gone from discovery stops fill and key; both return a second later at the earliest.
    void pairChannelGoneAndBack()
    {
        start(fillAndKey());
        QVERIFY(feedUntil([] { return deckLinkRunningOutputMask() == 6u; }));
        // The list lacks only the fill's 1:2 entry. The key's channel is still there, but it must
        // stop with its partner.
        setFake("channels", "out:1:1:1:Card A:10=320x180=a;out:1:3:1:Card A:10=320x180=a");
        const QString gone = QStringLiteral("Select an available DeckLink output channel and video format.");
        QVERIFY(waitFor([&] { return kind(1).error == gone && kind(2).error == gone; }, 10000));
        QCOMPARE(deckLinkRunningOutputMask(), 0u);
        QVERIFY(!fakeOutput(1, 2).running && !fakeOutput(1, 3).running);
        setFake("channels", nullptr);
        QVERIFY(feedUntil([] { return fakeOutput(1, 2).running && fakeOutput(1, 3).running; }));
        const FakeDeckLinkOutputRecord fill = fakeOutput(1, 2);
        // The times are in nanoseconds: 0.8 s, a little under the full second, leaves slack for
        // when each was recorded.
        QVERIFY(fill.startedAt - fill.stoppedAt >= 800'000'000);
        QVERIFY(waitFor([&] { return kind(1).running && kind(1).error.isEmpty(); }, 10000));
    }

    // A failing output is stopped with its message and tried again.
    void sendFailures_data()
    {
        QTest::addColumn<QByteArray>("fail");
        QTest::addColumn<QString>("message");
        // A failure is written as the call, a code and optionally a text after a colon. The text
        // replaces the general message, as the two start rows show.
        QTest::newRow("video") << QByteArray("sendVideo=2") << "DeckLink video output failed.";
        QTest::newRow("check") << QByteArray("checkOutput=2") << "DeckLink output disconnected or failed.";
        QTest::newRow("start with a text") << QByteArray("startOutput=2:Channel in use") << "Channel in use";
        QTest::newRow("start") << QByteArray("startOutput=2") << "DeckLink output could not start.";
    }
    void sendFailures()
    {
        QFETCH(QByteArray, fail);
        QFETCH(QString, message);
        DeckLinkSettings s;
        s.outputEnabled = true;
        s.outputChannel = kOut1;
        s.outputMode = 10;
        setFake("fail", fail.constData());
        start(s);
        // Pictures must keep coming, since a failure to send video shows only when there is a
        // frame to send.
        QVERIFY(feedUntil([&] { return kind(0).error == message; }));
        QVERIFY(!kind(0).running);
        setFake("fail", nullptr);
        QVERIFY(feedUntil([&] { return kind(0).running && fakeOutput(1, 1).frames > 0; }));
        QVERIFY(kind(0).error.isEmpty());
    }

    // Changing only the input settings leaves the running output alone.
    void inputSettingsRestartNothing()
    {
        DeckLinkSettings s;
        s.outputEnabled = true;
        s.outputChannel = kOut1;
        s.outputMode = 10;
        start(s);
        QVERIFY(feedUntil([] { return fakeOutput(1, 1).frames >= 2; }));
        // A copy, so the later start time and frame count can be held against it.
        const FakeDeckLinkOutputRecord before = fakeOutput(1, 1);
        const qint64 token = deckLinkOutputToken();
        s.inputMode = 7;
        s.inputEnabled = false;
        writeDeckLinkSettings(s);
        // Five more frames give the runtime time to notice the new settings before the start time
        // and token are compared.
        QVERIFY(feedUntil([&] { return fakeOutput(1, 1).frames >= before.frames + 5; }));
        QCOMPARE(fakeOutput(1, 1).startedAt, before.startedAt);
        QCOMPARE(deckLinkOutputToken(), token);

        // The counterpart: an output setting does restart the output, and the larger token makes
        // frames posted with the old one stale.
        s.outputMode = 11;
        writeDeckLinkSettings(s);
        QVERIFY(feedUntil([&] { return fakeOutput(1, 1).mode == 11 && fakeOutput(1, 1).frames > 0; }));
        QVERIFY(deckLinkOutputToken() > token);
        QCOMPARE(fakeOutput(1, 1).width, 640);
    }
};

QTEST_GUILESS_MAIN(DeckLinkOutputTest)
#include "tst_output.moc"
