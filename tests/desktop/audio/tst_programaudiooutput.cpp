#include "audio/programaudiohost.h"
#include "audio/programaudiooutput.h"
#include "audio/programoutputreceivers.h"
#include "programclock/programclock.h"
#include "support/audiotestkit.h"

#include <QtTest>

#include <gst/base/gstbasesink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

using namespace kelmar;
using namespace kelmar::test;

// A stand-in output device: "device" like a real sink, with devices that refuse to open, that die
// right after they start playing, or that take long to open.
namespace {

std::atomic<ProgramAudioLevels*> g_levelsToInspect{nullptr};
std::atomic<int> g_levelsReadyAtOpen{-1};

struct TestSinkState {
    std::mutex mutex;
    std::string device;
    std::string failDevice = "broken";
    std::string dieDevice = "dead";
    std::string slowDevice = "slow";
    std::string slowToPlayDevice = "slow to play";
};

} // namespace

G_DECLARE_FINAL_TYPE(KelmarTestSink, kelmar_test_sink, KELMAR, TEST_SINK, GstBaseSink)
struct _KelmarTestSink {
    GstBaseSink parent;
    TestSinkState* state;
};
G_DEFINE_TYPE(KelmarTestSink, kelmar_test_sink, GST_TYPE_BASE_SINK)

namespace {

std::string deviceOf(KelmarTestSink* self)
{
    std::lock_guard lock(self->state->mutex);
    return self->state->device;
}

void testSinkSet(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_TEST_SINK(object);
    if (id != 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    std::lock_guard lock(self->state->mutex);
    const char* device = g_value_get_string(value);
    self->state->device = device ? device : "";
}

void testSinkGet(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_TEST_SINK(object);
    if (id != 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    std::lock_guard lock(self->state->mutex);
    g_value_set_string(value, self->state->device.c_str());
}

void testSinkFinalize(GObject* object)
{
    delete KELMAR_TEST_SINK(object)->state;
    G_OBJECT_CLASS(kelmar_test_sink_parent_class)->finalize(object);
}

gboolean testSinkStart(GstBaseSink* sink)
{
    auto* self = KELMAR_TEST_SINK(sink);
    if (ProgramAudioLevels* levels = g_levelsToInspect.load())
        g_levelsReadyAtOpen.store(levels->programLevelElement() != nullptr ? 1 : 0);
    const std::string device = deviceOf(self);
    if (device == self->state->slowDevice)
        g_usleep(1500 * 1000);
    if (device == self->state->failDevice) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("Could not open the device"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

GstFlowReturn testSinkRender(GstBaseSink*, GstBuffer*)
{
    return GST_FLOW_OK;
}

GstStateChangeReturn testSinkChangeState(GstElement* element, GstStateChange transition)
{
    // The sink changes first: this holds every element upstream of it in PAUSED with the clock.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING &&
        deviceOf(KELMAR_TEST_SINK(element)).rfind(KELMAR_TEST_SINK(element)->state->slowToPlayDevice, 0) == 0)
        g_usleep(300 * 1000);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(kelmar_test_sink_parent_class)->change_state(element, transition);
    auto* self = KELMAR_TEST_SINK(element);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING && deviceOf(self) == self->state->dieDevice)
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("The device was unplugged"), (nullptr));
    return result;
}

GstStaticPadTemplate testSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

} // namespace

static void kelmar_test_sink_class_init(KelmarTestSinkClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = testSinkSet;
    objectClass->get_property = testSinkGet;
    objectClass->finalize = testSinkFinalize;
    g_object_class_install_property(objectClass, 1,
                                    g_param_spec_string("device", "Device", "Output device", nullptr,
                                                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Test output", "Sink/Audio", "Test output",
                                          "KELMAR");
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &testSinkTemplate);
    GST_ELEMENT_CLASS(klass)->change_state = testSinkChangeState;
    GST_BASE_SINK_CLASS(klass)->start = testSinkStart;
    GST_BASE_SINK_CLASS(klass)->render = testSinkRender;
}

static void kelmar_test_sink_init(KelmarTestSink* self)
{
    self->state = new TestSinkState;
    gst_base_sink_set_sync(GST_BASE_SINK(self), FALSE);
    // No waiting for a first buffer: the change to PLAYING completes at once, so the "dead" device
    // always dies after PLAYING was reached, not during it.
    gst_base_sink_set_async_enabled(GST_BASE_SINK(self), FALSE);
}

// Holds the thread that pauses the PROGRAM output once the mix has paused, until the mix has made a
// block and a tenth of a second more: on a busy machine that thread waits for a core while the mix runs.
namespace {

struct MixPauseHold {
    std::mutex mutex;
    std::condition_variable blockMade;
    bool armed = false;
    bool made = false;
};
MixPauseHold g_mixPauseHold;

bool isMixer(GstElement* element)
{
    return g_strcmp0(GST_OBJECT_NAME(element), "program-audio-mixer") == 0;
}

void holdAfterTheMixPauses(GstTracer*, GstClockTime, GstElement* element, GstStateChange transition,
                           GstStateChangeReturn)
{
    if (transition != GST_STATE_CHANGE_READY_TO_PAUSED || !isMixer(element))
        return;
    std::unique_lock lock(g_mixPauseHold.mutex);
    if (!g_mixPauseHold.armed)
        return;
    g_mixPauseHold.armed = false;
    g_mixPauseHold.blockMade.wait_for(lock, std::chrono::seconds(5), [] { return g_mixPauseHold.made; });
    lock.unlock();
    g_usleep(100 * 1000);
}

void mixMadeABlock()
{
    {
        std::lock_guard lock(g_mixPauseHold.mutex);
        g_mixPauseHold.made = true;
    }
    g_mixPauseHold.blockMade.notify_all();
}

} // namespace

G_DECLARE_FINAL_TYPE(KelmarHoldTracer, kelmar_hold_tracer, KELMAR, HOLD_TRACER, GstTracer)
struct _KelmarHoldTracer {
    GstTracer parent;
};
G_DEFINE_TYPE(KelmarHoldTracer, kelmar_hold_tracer, GST_TYPE_TRACER)

static void kelmar_hold_tracer_class_init(KelmarHoldTracerClass*) {}

static void kelmar_hold_tracer_init(KelmarHoldTracer* self)
{
    gst_tracing_register_hook(GST_TRACER(self), "element-change-state-post", G_CALLBACK(holdAfterTheMixPauses));
}

namespace {

constexpr const char* kAppSink = "appsink sync=false async=false";
// One that plays in time, as a device does.
constexpr const char* kTimedAppSink = "appsink sync=true async=false";

// The PROGRAM output on the system clock with an appsink in place of the device, already playing.
struct PlayingProgram {
    ProgramAudioOutput output;
    SampleCollector out;

    // roomForALoadedMachine: the mix waits far longer for late input than it does on its own;
    // beforePlay sees the pipeline before it first plays.
    bool start(bool roomForALoadedMachine = true, const char* sinkDescription = kAppSink,
               const std::function<void(GstElement*)>& beforePlay = {})
    {
        if (!output.start(nullptr, nullptr, QString(), sinkDescription))
            return false;
        GstClock* clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(output.pipeline()), clock);
        gst_object_unref(clock);
        if (roomForALoadedMachine) {
            GstElement* mixer = gst_bin_get_by_name(GST_BIN(output.pipeline()), "program-audio-mixer");
            g_object_set(mixer, "latency", guint64(400 * GST_MSECOND), nullptr);
            gst_object_unref(mixer);
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(output.pipeline()), "program-audio-output");
        out.attach(sink);
        gst_object_unref(sink);
        if (beforePlay)
            beforePlay(output.pipeline());
        output.applyOutputDevice(true);
        return waitUntil([&] {
            output.applyOutputDevice(true);
            return !output.hasPendingDeviceChange() && output.isRunning();
        });
    }

    // Frames after `mark` once `skip` frames have gone by, so that a change made at `mark` holds.
    std::vector<float> windowAfter(std::size_t mark, std::size_t skip, std::size_t frames)
    {
        if (!waitUntil([&] { return out.frames() >= mark + skip + frames; }, 8000))
            return {};
        const auto s = out.samples();
        return std::vector<float>(s.begin() + (mark + skip) * 2, s.begin() + (mark + skip + frames) * 2);
    }

    // Until the senders' sound plays: a loaded machine may take seconds to start them.
    bool soundPlays()
    {
        return waitUntil([&] {
            const auto s = out.samples();
            return !s.empty() && s.back() != 0.0f;
        }, 15000);
    }

    // Fresh windows, each 100 ms after the last, until one reads as expected: a sender starved of
    // CPU leaves silence in the mix that reads as a quieter tone, and mixed with another tone it
    // leaves no run of zeros to find it by. A level that is wrong for good never reads right.
    bool aWindowReads(const std::function<bool(const std::vector<float>&)>& reads, int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const auto w = windowAfter(out.frames(), 4800, 9600);
            if (!w.empty() && reads(w))
                return true;
        } while (clock.elapsed() < timeoutMs);
        return false;
    }

    // The amplitude of a tone that must be present, 100 ms after now: the window is the first one with no
    // gap in channel 0, since a sender starved of CPU leaves silence in the mix that would read as
    // a quieter tone.
    double toneAfterChange(double frequency)
    {
        const std::size_t from = out.frames() + 4800;
        constexpr std::size_t frames = 9600, settle = 480, gapRun = 8;
        std::size_t start = 0;
        const bool found = waitUntil([&] {
            const auto s = out.samples();
            std::size_t zeros = 0;
            start = from;
            for (std::size_t i = from; i < s.size() / 2; ++i) {
                zeros = s[2 * i] == 0.0f ? zeros + 1 : 0;
                if (zeros >= gapRun)
                    start = i + 1 + settle; // the equaliser's state settles again after a gap
                else if (i + 1 >= start + frames)
                    return true;
            }
            return false;
        }, 15000);
        if (!found)
            return -1.0;
        const auto s = out.samples();
        return toneAmplitude(s.data() + 2 * start, frames, 0, frequency);
    }

    ~PlayingProgram() { output.stop(); }
};

QByteArray toneSender(const char* channel, double frequency, double volume)
{
    return QByteArray("audiotestsrc wave=sine samplesperbuffer=960 freq=") + QByteArray::number(frequency) +
           " volume=" + QByteArray::number(volume) + " ! " KELMAR_PCM_CAPS " ! kelmaraudiosink channel=" + channel;
}

bool near(double value, double expected, double relative)
{
    return std::fabs(value - expected) <= expected * relative + 1e-4;
}

std::vector<float> impulseAt(std::size_t frames, std::size_t at, int channel)
{
    std::vector<float> s(frames * 2, 0.0f);
    s[2 * at + channel] = 0.5f;
    return s;
}

// Where the first non-zero sample of a channel sits on the output timeline, in frames.
long long impulseFrame(const SampleCollector& out, int channel)
{
    // The blocks first: the samples read after them hold every block's frames even while more come.
    const auto blocks = out.blocks();
    const auto samples = out.samples();
    for (const auto& block : blocks) {
        for (std::size_t i = 0; i < block.frames; ++i) {
            if (samples[2 * (block.firstFrame + i) + channel] != 0.0f)
                return (long long)gst_util_uint64_scale_round(block.pts, 48000, GST_SECOND) + (long long)i;
        }
    }
    return -1;
}

QString sinkDevice(ProgramAudioOutput& output)
{
    GstElement* sink = gst_bin_get_by_name(GST_BIN(output.pipeline()), "program-audio-output");
    gchar* device = nullptr;
    g_object_get(sink, "device", &device, nullptr);
    const QString result = QString::fromUtf8(device ? device : "");
    g_free(device);
    gst_object_unref(sink);
    return result;
}

// Runs device switches until none is pending.
bool settle(ProgramAudioOutput& output)
{
    output.applyOutputDevice(true);
    return waitUntil([&] {
        if (output.isDeviceChangeRunning())
            return false;
        output.applyOutputDevice(true);
        return !output.hasPendingDeviceChange();
    }, 10000);
}

} // namespace

class ProgramAudioOutputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initGStreamer();
        QVERIFY(gst_element_register(nullptr, "kelmartestsink", GST_RANK_NONE, kelmar_test_sink_get_type()));
    }

    void templateIsTheOneThePipelineIsBuiltFrom()
    {
        QCOMPARE(int(qstrlen(ProgramAudioOutput::pipelineTemplate())), 1657);
    }

    void startBuildsOnceAndStaysInNull()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QString(), kAppSink));
        QVERIFY(!output.start(nullptr, nullptr, QString(), kAppSink));
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(output.pipeline(), &state, nullptr, 0);
        QCOMPARE(state, GST_STATE_NULL);
        QVERIFY(output.deckLevelElement(0) && output.deckLevelElement(1));
        QVERIFY(!output.deckLevelElement(2));
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.applied"));
        QVERIFY(output.stop());
        QVERIFY(!output.start(nullptr, nullptr, QString(), kAppSink));
    }

    void startFailsOnAPartialDescription_data()
    {
        QTest::addColumn<QByteArray>("sink");
        QTest::newRow("unknown property") << QByteArray("appsink no-such-property=1");
        QTest::newRow("unknown element") << QByteArray("nosuchsinkfactory");
    }

    void startFailsOnAPartialDescription()
    {
        QFETCH(QByteArray, sink);
        ProgramAudioOutput output;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create dual-deck Program output: "));
        QVERIFY(!output.start(nullptr, nullptr, QString(), sink.constData()));
        QVERIFY(!output.pipeline());
    }

    void settersClampAndReachTheirElements()
    {
        ProgramAudioOutput output;
        output.setMasterEq(20.0, -3.0, std::numeric_limits<double>::quiet_NaN()); // before start
        QVERIFY(output.start(nullptr, nullptr, QString(), kAppSink));
        GstElement* p = output.pipeline();
        auto number = [&](const char* name, const char* property) {
            GstElement* e = gst_bin_get_by_name(GST_BIN(p), name);
            double v = -1;
            g_object_get(e, property, &v, nullptr);
            gst_object_unref(e);
            return v;
        };
        QCOMPARE(number("program-audio-effects", "band0"), 15.0);
        QCOMPARE(number("program-audio-effects", "band1"), -3.0);
        QCOMPARE(number("program-audio-effects", "band2"), 0.0);

        output.setMasterVolume(3.0);
        QCOMPARE(output.masterVolume(), 2.0);
        QCOMPARE(number("program-audio-volume", "volume"), 2.0);
        output.setMasterVolume(1.0);
        output.setMasterFade(-1.0);
        QCOMPARE(output.masterFade(), 0.0);
        output.setMasterFade(0.5);
        QCOMPARE(number("program-audio-volume", "volume"), 0.5);
        output.setMasterMuted(true);
        QCOMPARE(number("program-audio-volume", "volume"), 0.0);
        output.setMasterMuted(false);
        QCOMPARE(number("program-audio-volume", "volume"), 0.5);
        output.setMasterFade(1.0);
        output.setMasterVolume(2.0);
        QCOMPARE(number("program-audio-volume", "volume"), 0.0);

        output.setBgmVolume(1.5);
        output.setBgmManualFadeGain(1.5);
        output.setBgmTransportGain(-1.0);
        QCOMPARE(number("bgm-control-volume", "volume"), 1.5);
        QCOMPARE(number("bgm-manual-fade-volume", "volume"), 1.0);
        QCOMPARE(number("bgm-transport-volume", "volume"), 0.0);

        output.setDeckOnAir(2, true); // no such deck
        output.setDeckOnAir(1, true);
        QCOMPARE(number("deck-b-take-volume", "volume"), 1.0);
        output.setDeckOnAir(1, false);
        QCOMPARE(number("deck-b-take-volume", "volume"), 0.0);
        QCOMPARE(number("deck-a-take-volume", "volume"), 0.0);

        output.setItemDelayFrames(0, 4);
        output.setItemDelayFrames(0, 7);
        output.setProgramDelayFrames(-1);
        GstElement* delay = gst_bin_get_by_name(GST_BIN(p), "deck-a-item-delay");
        int frames = 0;
        g_object_get(delay, "frames", &frames, nullptr);
        QCOMPARE(frames, 4);
        gst_object_unref(delay);
        output.setDeckItemEq(1, 0.0, -20.0, 0.0);
        QCOMPARE(number("deck-b-item-effects", "band1"), -15.0);
    }

    void tonesFromDeckAndBgmComeOutMixedWithMasterGainFadeAndMute()
    {
        PlayingProgram program;
        QVERIFY(program.start());
        program.output.setDeckOnAir(0, true);
        Pipeline deck(toneSender("deck-a-audio", 440, 0.25).constData());
        Pipeline bgm(toneSender("bgm-audio", 1000, 0.1).constData());
        const GstClockTime base = systemClockNow();
        deck.setBaseTime(base);
        bgm.setBaseTime(base);
        QVERIFY(deck.play() && bgm.play());

        QVERIFY(program.soundPlays());
        QString levels;
        const bool mixed = program.aWindowReads([&](const std::vector<float>& mix) {
            levels.clear();
            bool all = true;
            for (int channel : {0, 1}) {
                const double deckTone = toneAmplitude(mix.data(), 9600, channel, 440);
                const double bgmTone = toneAmplitude(mix.data(), 9600, channel, 1000);
                levels += QStringLiteral("deck A tone %1, BGM tone %2; ").arg(deckTone).arg(bgmTone);
                all = all && near(deckTone, 0.25, 0.02) && near(bgmTone, 0.1, 0.02);
            }
            return all;
        });
        QVERIFY2(mixed, qPrintable(levels));

        struct Step {
            const char* what;
            std::function<void()> change;
            double expected;
        };
        const Step steps[] = {
            {"volume 0.5", [&] { program.output.setMasterVolume(0.5); }, 0.125},
            {"fade 0.5", [&] { program.output.setMasterFade(0.5); }, 0.0625},
            {"muted", [&] { program.output.setMasterMuted(true); }, 0.0},
            {"unmuted", [&] { program.output.setMasterMuted(false); }, 0.0625},
            {"faded out", [&] { program.output.setMasterFade(1.0); }, 0.0},
        };
        for (const Step& step : steps) {
            step.change();
            double amplitude = -1.0;
            const bool reads = program.aWindowReads([&](const std::vector<float>& w) {
                amplitude = toneAmplitude(w.data(), 9600, 0, 440);
                return near(amplitude, step.expected, 0.02);
            });
            QVERIFY2(reads, qPrintable(QStringLiteral("%1: %2").arg(step.what).arg(amplitude)));
        }

        program.output.setMasterFade(0.0);
        program.output.setDeckOnAir(0, false); // the take volume closes: only BGM remains
        QVERIFY(program.aWindowReads([](const std::vector<float>& offAir) {
            return toneAmplitude(offAir.data(), 9600, 0, 440) < 1e-4 &&
                   near(toneAmplitude(offAir.data(), 9600, 0, 1000), 0.05, 0.02);
        }));
    }

    // The mix carries every PROGRAM sample between the raised receivers and the device: left at
    // normal priority, a busy machine stalls it and the receivers with it. It is raised while it
    // runs and put back by the stop, since GStreamer hands its thread on to other pipelines.
    // Beside a sink that never waits, the mix would produce silence as fast as it can before its
    // first input, and raised it would hold a whole CPU: it stays at normal priority there.
    void theMixRunsRaisedAndIsPutBackAtStop_data()
    {
        QTest::addColumn<QByteArray>("sinkDescription");
        QTest::addColumn<bool>("raised");
        QTest::newRow("a sink that keeps time") << QByteArray(kTimedAppSink) << true;
        QTest::newRow("a sink that never waits") << QByteArray(kAppSink) << false;
    }
    void theMixRunsRaisedAndIsPutBackAtStop()
    {
        QFETCH(QByteArray, sinkDescription);
        QFETCH(bool, raised);
        if (!realTimeGranted())
            QSKIP("this machine grants no real-time priority to an unprivileged thread");
        PlayingProgram program;
        StreamingThreadWatch mix;
        QVERIFY(program.start(true, sinkDescription.constData(), [&](GstElement* pipeline) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "program-audio-output");
            mix.attach(sink);
            gst_object_unref(sink);
        }));
        program.output.setDeckOnAir(0, true);
        Pipeline deck(toneSender("deck-a-audio", 440, 0.25).constData());
        QVERIFY(deck.play());
        QVERIFY(waitUntil([&] { return mix.seen->buffers.load() >= 20; }));
        QCOMPARE(mix.seen->raisedBuffers.load(), raised ? mix.seen->buffers.load() : 0);
        deck.stop();
        QVERIFY(program.output.stop());
        QVERIFY2(threadIsBackToNormal(mix.seen->thread.load()), "the mix stayed raised after the stop");
    }

    // A deck's sound that a busy machine delivers late still makes the mix: it waits for it rather
    // than playing silence in its place and dropping it when it comes. Past what it waits, the hole
    // is there (so the check sees one).
    void lateDeckSoundLeavesNoHole_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("hole");
        QTest::newRow("55 ms late") << 55 << false;
        QTest::newRow("300 ms late") << 300 << true;
    }
    void lateDeckSoundLeavesNoHole()
    {
        QFETCH(int, stallMs);
        QFETCH(bool, hole);
        PlayingProgram program;
        QVERIFY(program.start(false, kTimedAppSink));
        program.output.setDeckOnAir(0, true);
        // A square wave is never 0: a zero sample is silence the mix put in.
        Pipeline deck("audiotestsrc wave=square freq=100 volume=0.25 samplesperbuffer=480 ! " KELMAR_PCM_CAPS
                      " ! kelmaraudiosink name=sink channel=deck-a-audio");
        QVERIFY(deck);
        struct Stall {
            std::atomic<int> buffers{0};
            int ms = 0;
        };
        auto stall = std::make_shared<Stall>();
        stall->ms = stallMs;
        GstPad* pad = gst_element_get_static_pad(deck.element("sink"), "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                auto& s = **static_cast<std::shared_ptr<Stall>*>(data);
                if (++s.buffers == 60)
                    g_usleep(gulong(s.ms) * 1000);
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<Stall>(stall), [](gpointer data) { delete static_cast<std::shared_ptr<Stall>*>(data); });
        gst_object_unref(pad);
        QVERIFY(deck.play());
        // Until a second of the deck's sound has come out after the stall.
        std::vector<float> s;
        std::size_t first = 0;
        QVERIFY(waitUntil([&] {
            s = program.out.samples();
            first = 0;
            while (first < s.size() / 2 && s[2 * first] == 0.0f)
                ++first;
            return stall->buffers.load() > 60 && s.size() / 2 > first + 48000 + 4800 * stallMs / 100;
        }, 15000));
        std::size_t longest = 0, run = 0;
        for (std::size_t i = first; i < s.size() / 2; ++i) {
            run = s[2 * i] == 0.0f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        QVERIFY2((longest >= 480) == hole, qPrintable(QStringLiteral("longest silence %1 frames").arg(longest)));
    }

    void itemDelayShiftsTheDeckByExactSamples()
    {
        PlayingProgram program;
        QVERIFY(program.start());
        program.output.setDeckOnAir(0, true);
        program.output.setItemDelayFrames(0, 2);
        // The same instant on both senders: left channel through deck A, right channel through BGM.
        Pipeline deck(appSenderDescription("deck-a-audio").constData());
        Pipeline bgm(appSenderDescription("bgm-audio").constData());
        for (std::size_t first = 0; first < 24000; first += 960) {
            const std::size_t at = 9600 - first;
            auto left = first <= 9600 && 9600 < first + 960 ? impulseAt(960, at, 0) : std::vector<float>(1920);
            auto right = first <= 9600 && 9600 < first + 960 ? impulseAt(960, at, 1) : std::vector<float>(1920);
            const GstClockTime pts = gst_util_uint64_scale(first, GST_SECOND, 48000);
            gst_app_src_push_buffer(GST_APP_SRC(deck.element("src")), pcmBuffer(left, pts));
            gst_app_src_push_buffer(GST_APP_SRC(bgm.element("src")), pcmBuffer(right, pts));
        }
        // The shared instant lies ahead of both senders, prerolled, so neither reaches it late on a
        // loaded machine: the mix drops what comes after its time.
        QVERIFY(deck.pause() && bgm.pause());
        const GstClockTime base = systemClockNow() + 500 * GST_MSECOND;
        deck.setBaseTime(base);
        bgm.setBaseTime(base);
        QVERIFY(deck.play() && bgm.play());
        QVERIFY(waitUntil([&] { return impulseFrame(program.out, 0) >= 0 && impulseFrame(program.out, 1) >= 0; }, 15000));
        QCOMPARE(impulseFrame(program.out, 0) - impulseFrame(program.out, 1), 3200LL);
    }

    void equalisersShapeTheProgramTone()
    {
        PlayingProgram program;
        QVERIFY(program.start());
        program.output.setDeckOnAir(0, true);
        Pipeline deck(toneSender("deck-a-audio", 2500, 0.25).constData());
        QVERIFY(deck.play());
        QVERIFY(program.soundPlays());
        const double flat = program.toneAfterChange(2500);
        QVERIFY(near(flat, 0.25, 0.02));
        program.output.setDeckItemEq(0, 0.0, -15.0, 0.0);
        const double item = program.toneAfterChange(2500);
        QVERIFY2(std::fabs(toDb(item / flat) + 15.0) < 0.5, qPrintable(QString::number(toDb(item / flat))));
        program.output.setDeckItemEq(0, 0.0, 0.0, 0.0);
        program.output.setMasterEq(0.0, -15.0, 0.0);
        const double master = program.toneAfterChange(2500);
        QVERIFY2(std::fabs(toDb(master / flat) + 15.0) < 0.5, qPrintable(QString::number(toDb(master / flat))));
    }

    void failingDeviceSwitchRestoresTheOldDevice()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QStringLiteral("first"), "kelmartestsink"));
        QCOMPARE(sinkDevice(output), QStringLiteral("first"));
        QVERIFY(settle(output));
        QVERIFY(output.isRunning());
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.applied"));

        output.setOutputDeviceId(QStringLiteral("broken"));
        output.applyOutputDevice(false);
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.pending"));
        output.applyOutputDevice(true);
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.applying"));
        QVERIFY(settle(output));
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.failed"));
        QVERIFY(output.isRunning()); // back on the old device
        QCOMPARE(output.appliedDeviceId(), QStringLiteral("first"));
        QCOMPARE(sinkDevice(output), QStringLiteral("first"));
        output.applyOutputDevice(true); // nothing is retried while failed
        QVERIFY(!output.hasPendingDeviceChange());

        output.setOutputDeviceId(QStringLiteral("second"));
        QVERIFY(settle(output));
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.applied"));
        QCOMPARE(sinkDevice(output), QStringLiteral("second"));

        output.setOutputDeviceId(QStringLiteral("second")); // the applied one: no switch
        output.applyOutputDevice(true);
        QVERIFY(!output.hasPendingDeviceChange());
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.applied"));
    }

    void outputThatDiesAfterPlayingIsReportedFailed()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QString(), "kelmartestsink"));
        QCOMPARE(sinkDevice(output), QString()); // empty id: the system default device
        QVERIFY(settle(output));
        output.setOutputDeviceId(QStringLiteral("dead"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed after the device switch"));
        QVERIFY(settle(output));
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.failed"));
        QVERIFY(!output.isRunning());
    }

    void sinkWithoutDeviceCannotTakeANamedDevice()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QStringLiteral("somewhere"), kAppSink));
        output.applyOutputDevice(true);
        QVERIFY(!output.hasPendingDeviceChange());
        QCOMPARE(output.outputStatusKey(), QStringLiteral("settings.output.failed"));
    }

    // The pipeline hands out its clock before it reaches each element with the base time. A mix that
    // then timed out against an old base time ran seconds ahead, and the first sound to come was dropped.
    void theMixKeepsToTheClockWhileItStartsToPlay()
    {
        // Hooks stay for the process; this one acts only when armed.
        static GstTracer* hold = GST_TRACER(g_object_new(kelmar_hold_tracer_get_type(), nullptr));
        Q_UNUSED(hold);
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QStringLiteral("slow to play"), "kelmartestsink"));
        GstClock* clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(output.pipeline()), clock);
        struct Output {
            std::mutex mutex;
            std::vector<std::pair<GstClockTime, GstClockTime>> ptsAndClock;
            GstClock* clock;
        };
        auto seen = std::make_shared<Output>();
        seen->clock = clock;
        GstElement* mixer = gst_bin_get_by_name(GST_BIN(output.pipeline()), "program-audio-mixer");
        GstPad* src = gst_element_get_static_pad(mixer, "src");
        gst_pad_add_probe(
            src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto& s = **static_cast<std::shared_ptr<Output>*>(data);
                std::lock_guard lock(s.mutex);
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
                    s.ptsAndClock.emplace_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)),
                                               gst_clock_get_time(s.clock));
                    mixMadeABlock();
                } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START) {
                    // Each start of the mix: blocks of the run before are on the old base time.
                    s.ptsAndClock.clear();
                }
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<Output>(seen), [](gpointer data) { delete static_cast<std::shared_ptr<Output>*>(data); });
        gst_object_unref(src);
        gst_object_unref(mixer);
        // Once from stopped, and once more through a device switch, which starts from an old base time
        // on a busy machine.
        for (const char* device : {"slow to play", "slow to play again"}) {
            if (qstrcmp(device, "slow to play") != 0) {
                output.setOutputDeviceId(QString::fromLatin1(device));
                std::lock_guard lock(g_mixPauseHold.mutex);
                g_mixPauseHold.armed = true;
                g_mixPauseHold.made = false;
            }
            QVERIFY(settle(output));
            QVERIFY(output.isRunning());
            // A block of output in the clock's time, with no input: the mix produces on its timeouts alone.
            QVERIFY(waitUntil([&] {
                std::lock_guard lock(seen->mutex);
                return seen->ptsAndClock.size() >= 20;
            }));
            const GstClockTime base = gst_element_get_base_time(output.pipeline());
            std::lock_guard lock(seen->mutex);
            GstClockTimeDiff aheadMost = G_MININT64;
            for (const auto& [pts, at] : seen->ptsAndClock)
                aheadMost = std::max(aheadMost, GST_CLOCK_DIFF(GstClockTime(at - base), pts));
            QVERIFY2(aheadMost < GstClockTimeDiff(50 * GST_MSECOND),
                     qPrintable(QStringLiteral("%1: the mix ran %2 ms ahead of the clock")
                                    .arg(QString::fromLatin1(device))
                                    .arg(double(aheadMost) / GST_MSECOND)));
        }
        QVERIFY(!g_mixPauseHold.armed);
        QVERIFY(output.stop());
        gst_object_unref(clock);
    }

    void shutdownWaitsForTheDeviceSwitch()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QStringLiteral("slow"), "kelmartestsink"));
        output.applyOutputDevice(true);
        QVERIFY(output.isDeviceChangeRunning());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(output.stop());
        QVERIFY(timer.elapsed() >= 1000);
        QVERIFY(!output.isDeviceChangeRunning());
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(output.pipeline(), &state, nullptr, 0);
        QCOMPARE(state, GST_STATE_NULL);
    }

    void levelElementsReachTheMetersBeforeThePipelinePlays()
    {
        ProgramAudioHost host;
        g_levelsReadyAtOpen.store(-1);
        g_levelsToInspect.store(&host.levels());
        QVERIFY(host.start(QString(), "kelmartestsink"));
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return host.output().isRunning();
        }));
        g_levelsToInspect.store(nullptr);
        QCOMPARE(g_levelsReadyAtOpen.load(), 1);
        QCOMPARE(host.levels().programLevelElement(), host.output().programLevel());
        QCOMPARE(host.levels().bgmPostFaderLevelElement(), host.output().bgmPostFaderLevel());
        QVERIFY(host.shutdown());
    }

    void hostReportsBusErrorsAndMetersTheProgram()
    {
        ProgramAudioHost host;
        QVERIFY(host.start(QString(), kAppSink));
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return host.output().isRunning();
        }));
        host.setOnAirDeck(0, nullptr, nullptr);
        Pipeline deck(toneSender("deck-a-audio", 440, 0.5).constData());
        QVERIFY(deck.play());
        // Readings are released as the PROGRAM clock reaches them: about -6 dB for a 0.5 tone.
        QVERIFY(waitUntil([&] {
            const TimedMeters m = host.takeTimedMeters();
            return std::fabs(m.program.leftDb + 6.02) < 0.5 && std::fabs(m.deckItem.rightDb + 6.02) < 0.5;
        }));

        GstElement* mixer = gst_bin_get_by_name(GST_BIN(host.output().pipeline()), "program-audio-mixer");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^program output error:"));
        GST_ELEMENT_ERROR(mixer, STREAM, FAILED, ("injected"), (nullptr));
        gst_object_unref(mixer);
        host.poll(false);
        QVERIFY(!host.output().isRunning());
        QCOMPARE(host.output().outputStatusKey(), QStringLiteral("settings.output.failed"));
        QVERIFY(host.shutdown());
    }

    void latencyOwedDuringASwitchRunsWhenItIsCollected()
    {
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QString(), "kelmartestsink"));
        QVERIFY(settle(output));
        output.setOutputDeviceId(QStringLiteral("slow"));
        output.applyOutputDevice(true);
        QVERIFY(output.isDeviceChangeRunning());
        GstElement* level = output.programLevel();
        for (int i = 0; i < 5; ++i)
            gst_element_post_message(level, gst_message_new_latency(GST_OBJECT(level)));
        QVERIFY(waitUntil([&] { return output.isLatencyRecalculationOwed(); }));
        QVERIFY(output.isDeviceChangeRunning()); // deferred: the worker owns the pipeline now
        QVERIFY(settle(output));
        QVERIFY(output.isRunning());
        QVERIFY(!output.isLatencyRecalculationOwed());
    }

    void tapTimestampsFollowTheWallClock()
    {
        const std::uint64_t first = networkVideoTimestampNow();
        const std::uint64_t utcNow = std::uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000u;
        QVERIFY(first + 10000000u > utcNow && first < utcNow + 10000000u); // within a second
        QTest::qWait(20);
        const std::uint64_t later = networkVideoTimestampNow();
        QVERIFY(later >= first + 150000u); // at least 15 ms on
    }

    void latencyMessagesAfterStopReachNoOwner()
    {
        PlayingProgram program;
        QVERIFY(program.start());
        GstElement* level = program.output.programLevel();
        for (int i = 0; i < 5; ++i)
            gst_element_post_message(level, gst_message_new_latency(GST_OBJECT(level)));
        QCoreApplication::processEvents();
        program.output.stop();
        // After stop no queued call reaches the owner: nothing here may crash or warn.
        gst_element_post_message(level, gst_message_new_latency(GST_OBJECT(level)));
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(ProgramAudioOutputTest)
#include "tst_programaudiooutput.moc"
