// The program output published through the loopback add-on, checked by receivers of its names.
#include "audio/programaudiooutput.h"
#include "audio/programoutputreceivers.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideooutput.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "support/testenv.h"

#include <gst/gst.h>

#include <QtTest>

#include <memory>
#include <vector>

using namespace kelmar;

using kelmar::test::waitFor;

namespace {

// Runs one NetworkVideoRuntime with its four outputs for the whole test class and catches what
// they send with receivers made through a second add-on instance. That works because the loopback
// keeps its senders and receivers per process, not per context. Frames are posted with the
// runtime's output token and audio is pushed with timestamps; capture then polls the loopback,
// whose callbacks store the results in a Caught. Receivers have to exist before something is sent,
// or they miss it.
struct Caught {
    QByteArray pixels;
    int hasAlpha = -1;
    std::vector<qint64> audioTimes;
    int audioFrames = 0;
};

void onVideo(void* user, const NetworkVideoVideoFrame* frame)
{
    auto* caught = static_cast<Caught*>(user);
    // A deep copy, because the loopback's pixels last only as long as the callback. A later frame
    // replaces an earlier one.
    caught->pixels = QByteArray(reinterpret_cast<const char*>(frame->pixels), frame->lineStride * frame->height);
    caught->hasAlpha = frame->hasAlpha;
}
void onAudio(void* user, const NetworkVideoAudioFrame* frame)
{
    auto* caught = static_cast<Caught*>(user);
    // Unlike video, audio accumulates, so the tests can check the sequence of timestamps and the
    // total length.
    caught->audioTimes.push_back(frame->timestamp);
    caught->audioFrames += frame->samplesPerChannel;
}

// Silence of the given length; the caller owns the reference. A stereo float frame takes 8 bytes,
// so 480 * 8 bytes are 480 frames.
GstBuffer* audioBuffer(gsize bytes)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buffer, 0, 0, bytes);
    return buffer;
}

// One premultiplied pixel: B 40, G 80, R 120, A 128; and a transparent one.
const QByteArray kFill("\x28\x50\x78\x80\x0a\x14\x1e\x00", 8);
// Opaque, with different colour bytes throughout, so swapped channels or pixels would show in the
// comparison.
const QByteArray kComposite("\x01\x02\x03\xff\x04\x05\x06\xff", 8);

} // namespace

// The slots depend on their order, which Qt Test takes from the declaration: published expects an
// audio clock still at zero, and fillFails replaces the output names the earlier tests listen to.
class NetworkVideoOutputTest : public QObject {
    Q_OBJECT
private:
    // Declared before the runtime and so destroyed after it.
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<kelmar::NetworkVideoRuntime> m_runtime;
    std::unique_ptr<NetworkVideoAddonLibrary> m_watch;

    NetworkVideoSettings allKinds()
    {
        NetworkVideoSettings s;
        s.outputEnabled = true;
        s.outputName = "Prog";
        s.fillEnabled = s.keyEnabled = s.alphaEnabled = true;
        return s;
    }
    void* receiver(const QString& name, bool audio)
    {
        // The loopback compares whole strings, so the host must be the one set in initTestCase.
        // The temporary UTF-8 text lasts until the call returns, and createReceiver keeps its own
        // copy.
        return m_watch->api->createReceiver(m_watch->context, ("OUTHOST (" + name + ")").toUtf8().constData(), audio);
    }
    // The runtime takes program audio only when its lock is free (the streaming thread never
    // waits) and drops it otherwise; a busy sender under load holds it now and then. Pushes again
    // until the block is taken, seen by the audio clock moving on.
    static bool pushAudioTaken(gsize bytes, quint64 timestamp)
    {
        NetworkVideoRuntimeState& state = networkVideoRuntimeState();
        const auto clock = [&state] {
            std::lock_guard lock(state.mutex);
            return state.nextProgramAudioTimestamp;
        };
        // Read before the first push: a change from this value is the sign that a block was taken,
        // and stops the repeats so that it is not sent twice.
        const quint64 before = clock();
        GstBuffer* buffer = audioBuffer(bytes);
        const bool taken = waitFor([&] {
            kelmar::NetworkVideoRuntime::pushProgramAudio(buffer, timestamp);
            return clock() != before;
        }, 10000);
        // The buffer is reused for each attempt, so its reference is dropped after the last one.
        gst_buffer_unref(buffer);
        return taken;
    }
    // The same for a frame: posted again while its receiver has none; a frame the senders took
    // reaches it within a pass.
    bool postUntilCaught(void* handle, Caught& caught, quint64 token)
    {
        // Each of up to 100 rounds posts once and then captures for up to 20 passes of 50 ms,
        // about a second. More than one frame may therefore go out before the first is caught.
        for (int i = 0; i < 100 && caught.pixels.isEmpty(); ++i) {
            postNetworkVideoFrame(kComposite, kFill, 2, 1, token, 1234);
            capture(handle, false, caught, [&] { return !caught.pixels.isEmpty(); }, 20);
        }
        return !caught.pixels.isEmpty();
    }
    // Captures until the condition holds; each pass waits at most 50 ms for data.
    bool capture(void* handle, bool audio, Caught& caught, const std::function<bool()>& done, int passes = 100)
    {
        // The condition is tested before each pass, so one already met costs no wait. The default
        // of 100 passes allows about five seconds.
        for (int i = 0; i < passes && !done(); ++i)
            m_watch->api->captureFrames(m_watch->context, handle, audio, onVideo, onAudio, &caught, 50);
        return done();
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        // The host name and the settings must be in place before the runtime starts, as the sender
        // names are built from both.
        qputenv("KELMAR_FAKE_NDI_HOST", "OUTHOST");
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        writeNetworkVideoSettings(allKinds());
        m_runtime = std::make_unique<kelmar::NetworkVideoRuntime>();
        m_watch = std::make_unique<NetworkVideoAddonLibrary>();
        QVERIFY(m_watch->context);
        // 15 is 1 + 2 + 4 + 8, one bit for each of the four kinds.
        QVERIFY(waitFor([] { return networkVideoRuntimeState().activeOutputMask == 15; }, 10000));
    }
    void cleanupTestCase()
    {
        // The watching instance goes first, then the runtime is stopped and waited for, so it has
        // finished before its object is destroyed.
        m_watch.reset();
        m_runtime->stop();
        QVERIFY(waitFor([&] { return m_runtime->isFinished(); }, 10000));
    }

    void names_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        // The rows cover three steps: outer blanks are trimmed, an empty result falls back to the
        // default name, and characters such as ':', '/' and '|' become spaces. Kinds 1 to 3 add a
        // suffix.
        QTest::newRow("blank") << QString("   ") << 0 << QString("KELMAR-NDI-OUTPPUT");
        QTest::newRow("blank fill") << QString("   ") << 1 << QString("KELMAR-NDI-OUTPPUT Fill");
        QTest::newRow("colon and slash") << QString("Cam:1/2") << 0 << QString("Cam 1 2");
        QTest::newRow("key") << QString(" Prog ") << 2 << QString("Prog Key");
        QTest::newRow("alpha") << QString("a|b") << 3 << QString("a b Alpha");
    }
    void names()
    {
        QFETCH(QString, configured);
        QFETCH(int, kind);
        QFETCH(QString, name);
        NetworkVideoSettings s;
        s.outputName = configured;
        QCOMPARE(networkVideoOutputName(s, kind), name);
        // The status shows the full source name with the host, while networkVideoOutputName gives
        // the bare one.
        QCOMPARE(networkVideoRuntimeStatus().outputs[0].name, QString("OUTHOST (Prog)"));
    }

    void pixels_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("premultiplied");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("composite") << 0 << false << kComposite;
        // Straight colour is colour * 255 / alpha, rounded: 40 * 255 / 128 = 79.7 gives 80 (0x50),
        // 80 gives 159 (0x9f) and 120 gives 239 (0xef). Alpha zero cannot be divided by and yields
        // black. The result is opaque.
        QTest::newRow("straight fill") << 1 << false << QByteArray("\x50\x9f\xef\xff\x00\x00\x00\xff", 8);
        // With the premultiplied flag the colours pass through, even those of the transparent
        // pixel, and just alpha is forced to 255.
        QTest::newRow("premultiplied fill") << 1 << true << QByteArray("\x28\x50\x78\xff\x0a\x14\x1e\xff", 8);
        // The key carries the fill's alpha as grey: 128 becomes 0x80 in all three colours.
        QTest::newRow("key") << 2 << false << QByteArray("\x80\x80\x80\xff\x00\x00\x00\xff", 8);
        // The flag is set here yet the colours are still straight, as it does not affect this
        // kind. Alpha is kept.
        QTest::newRow("alpha") << 3 << true << QByteArray("\x50\x9f\xef\x80\x00\x00\x00\x00", 8);
    }
    void pixels()
    {
        QFETCH(int, kind);
        QFETCH(bool, premultiplied);
        QFETCH(QByteArray, expected);
        NetworkVideoSenderQueue frame;
        frame.composite = kComposite;
        frame.fill = kFill;
        frame.width = 2;
        frame.height = 1;
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(convertNetworkVideoOutputFrame(frame, kind, premultiplied).toHex(), expected.toHex());
    }

    // Every kind reaches the receivers of its name; audio goes everywhere but the key.
    void published()
    {
        const QStringList names{"Prog", "Prog Fill", "Prog Key", "Prog Alpha"};
        std::vector<void*> video, audio;
        for (const QString& name : names) {
            video.push_back(receiver(name, false));
            audio.push_back(receiver(name, true));
        }
        NetworkVideoRuntimeState& state = networkVideoRuntimeState();
        // Frames are accepted for this token only, so it is read once the outputs are running.
        const quint64 token = state.outputToken;
        QVERIFY(token != 0);
        const QByteArray expected[4] = {kComposite, QByteArray("\x50\x9f\xef\xff\x00\x00\x00\xff", 8),
                                        QByteArray("\x80\x80\x80\xff\x00\x00\x00\xff", 8),
                                        QByteArray("\x50\x9f\xef\x80\x00\x00\x00\x00", 8)};
        for (int kind = 0; kind < 4; ++kind) {
            // Only the composite needs posting. The same frame goes to all four senders, and the
            // other receivers, which already exist, have theirs queued.
            Caught caught;
            QVERIFY2(kind == 0 ? postUntilCaught(video[0], caught, token)
                               : capture(video[kind], false, caught, [&] { return !caught.pixels.isEmpty(); }),
                     qPrintable(names[kind]));
            QCOMPARE(caught.pixels.toHex(), expected[kind].toHex());
            QCOMPARE(caught.hasAlpha, kind == 3 ? 1 : 0);
        }
        // Counted once each sender has returned: four for every frame the senders took.
        QVERIFY(waitFor([] {
            const quint64 sent = networkVideoRuntimeStatus().outputFramesSent;
            return sent >= 4 && sent % 4 == 0;
        }, 5000));
        // The reference for the check at the end that a stale frame adds nothing.
        const quint64 sentBefore = networkVideoRuntimeStatus().outputFramesSent;

        // Ignored: too large, and not whole stereo frames.
        for (gsize bytes : {gsize(76808), gsize(12)}) {
            // 76808 bytes are 9601 whole frames, so size alone is the reason to refuse them; 12
            // bytes are one and a half frames.
            GstBuffer* buffer = audioBuffer(bytes);
            kelmar::NetworkVideoRuntime::pushProgramAudio(buffer, 5'000'000);
            gst_buffer_unref(buffer);
        }
        {
            std::lock_guard lock(state.mutex);
            // Still zero, so neither block started the clock. This holds only while no earlier
            // test has pushed audio.
            QCOMPARE(state.nextProgramAudioTimestamp, quint64(0));
        }
        // 10 ms blocks: 50 ms away continues the clock, 150 ms away jumps.
        const quint64 t0 = 100'000'000;
        // Units are 100 ns, so 480 frames, or 10 ms, are 100'000. The second block is 500'000 away
        // from the expected t0 + 100'000 and the third 1'500'000 away from t0 + 200'000.
        const quint64 times[3] = {t0, t0 + 100'000 + 500'000, t0 + 200'000 + 1'500'000};
        for (quint64 t : times)
            QVERIFY(pushAudioTaken(480 * 8, t));
        for (int kind : {0, 1, 3}) {
            Caught caught;
            QVERIFY2(capture(audio[kind], true, caught, [&] { return caught.audioTimes.size() >= 3; }),
                     qPrintable(names[kind]));
            // The second block gets the expected time instead of its own; the third was too far
            // off and keeps its own.
            QCOMPARE(caught.audioTimes, (std::vector<qint64>{qint64(t0), qint64(t0 + 100'000), qint64(times[2])}));
            QCOMPARE(caught.audioFrames, 3 * 480);
        }
        Caught key;
        // Absence: a few passes after the others had theirs.
        QVERIFY(!capture(audio[2], true, key, [&] { return !key.audioTimes.empty(); }, 4));

        // A frame read for another token is not sent.
        postNetworkVideoFrame(kComposite, kFill, 2, 1, token + 7, 1);
        Caught stale;
        QVERIFY(!capture(video[0], false, stale, [&] { return !stale.pixels.isEmpty(); }, 4));
        // The counter covers all four kinds, so this also rules out a stale frame on the outputs
        // not captured here.
        QCOMPARE(networkVideoRuntimeStatus().outputFramesSent, sentBefore);
        // Receivers left behind would stay in the loopback's list and go on collecting copies of
        // later frames.
        for (void* handle : video)
            m_watch->api->destroyReceiver(m_watch->context, handle);
        for (void* handle : audio)
            m_watch->api->destroyReceiver(m_watch->context, handle);
    }

    // The PROGRAM pipeline, an appsink in place of the device, feeds the senders through its tap.
    void programTap()
    {
        // The tap is a process-wide hook, so it is cleared again below, after the output has
        // stopped.
        kelmar::setNetworkVideoProgramAudioReceiver(&kelmar::NetworkVideoRuntime::pushProgramAudio);
        void* composite = receiver("Prog", true);
        void* key = receiver("Prog Key", true);
        kelmar::ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QString(), "appsink sync=false async=false"));
        // The device change may not complete on the first call, so it is applied again until
        // nothing is pending and the output runs.
        QVERIFY(waitFor([&] {
            output.applyOutputDevice(true);
            return !output.hasPendingDeviceChange() && output.isRunning();
        }, 10000));
        Caught caught;
        // 4800 frames are 100 ms at 48 kHz, several blocks rather than a single one.
        QVERIFY(capture(composite, true, caught, [&] { return caught.audioFrames >= 4800; }));
        QVERIFY(caught.audioTimes.front() > 0);
        Caught none;
        QVERIFY(!capture(key, true, none, [&] { return !none.audioTimes.empty(); }, 4));
        output.stop();
        kelmar::setNetworkVideoProgramAudioReceiver(nullptr);
        m_watch->api->destroyReceiver(m_watch->context, composite);
        m_watch->api->destroyReceiver(m_watch->context, key);
    }

    // A fill sender that cannot be made fails the fill and key slots only.
    void fillFails()
    {
        // The bare name, without the host, is what the loopback compares. It must be set before
        // the settings are applied, because the add-on reads it when its entry point is called.
        qputenv("KELMAR_FAKE_NDI_SENDER_FAIL", "Prog2 Fill");
        NetworkVideoSettings s = allKinds();
        s.outputName = "Prog2";
        s.alphaEnabled = false;
        applyNetworkVideoSettings(s);
        // Waits for both outcomes, so the checks below do not look at a half-finished start. The
        // variable is cleared only after the failure has been seen.
        QVERIFY(waitFor([] {
            const NetworkVideoStatus status = networkVideoRuntimeStatus();
            return status.outputs[0].started && !status.outputs[1].errorText.isEmpty();
        }, 10000));
        qunsetenv("KELMAR_FAKE_NDI_SENDER_FAIL");
        NetworkVideoStatus status = networkVideoRuntimeStatus();
        QCOMPARE(status.outputs[1].errorText, QString("NDI output could not be started."));
        // The key's own name is not refused; its slot fails along with the fill.
        QCOMPARE(status.outputs[2].errorText, QString("NDI output could not be started."));
        QCOMPARE(status.outputs[0].errorText, QString());
        // Just bit 0, the composite; alpha is switched off in these settings.
        QCOMPARE(networkVideoRuntimeState().activeOutputMask.load(), 1u);
        // The token is read again, not carried over from before the settings were applied.
        postNetworkVideoFrame(kComposite, kFill, 2, 1, networkVideoRuntimeState().outputToken, 1);
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().outputs[0].sending; }, 5000));
        QVERIFY(!networkVideoRuntimeStatus().outputs[1].sending);
    }
};

QTEST_GUILESS_MAIN(NetworkVideoOutputTest)
#include "tst_output.moc"
