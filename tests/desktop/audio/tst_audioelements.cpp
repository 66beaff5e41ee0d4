/*
 * Runs the audio elements for delay, take gain, equaliser and effects through small GStreamer
 * pipelines and compares the samples and GAP flags that come out with what went in. A test builds
 * an ElementRun around one element, sets properties, starts it, pushes stereo float buffers and
 * calls finish, after which the collected output can be read. Where a property change or a clear
 * must fall between two buffers, the earlier buffer is waited for first, because the pipeline
 * streams on its own thread. The equaliser core is also driven directly, without a pipeline, to
 * check its filter memory and its return codes.
 */
#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/kelmaraudioequalizer.h"
#include "audio/kelmartakegain.h"
#include "audio/threebandequalizer.h"
#include "support/audiotestkit.h"

#include <QtTest>

#include <limits>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// One buffer to push: interleaved left and right samples, plus flags to set on the buffer. The
// sample count need not be even; several tests use 3 floats to make a buffer that ends in the
// middle of a stereo frame.
struct Input {
    std::vector<float> samples;
    GstBufferFlags flags = GstBufferFlags(0);
};

// Runs buffers through one element as fast as they go and returns what came out, buffer by buffer.
class ElementRun {
public:
    // The element text goes into a launch description, so it may carry properties, as in
    // "kelmaraudioequalizer band0=15"; the name is appended after them. With max-bytes=0 the
    // source queue has no byte limit, and with sync=false the sink does not hold buffers back
    // until their timestamps.
    explicit ElementRun(const QByteArray& element)
        : m_pipeline(("appsrc name=src format=time max-bytes=0 caps=" KELMAR_PCM_CAPS " ! " + element +
                      " name=e ! appsink name=out sync=false")
                         .constData())
    {
        m_out.attach(m_pipeline.element("out"));
    }

    GstElement* element() const { return m_pipeline.element("e"); }
    // Only an outright failure counts. The state change may still be going on when this returns
    // true, since a sink that waits for its first buffer reports an asynchronous change.
    bool start() { return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    void push(const Input& input)
    {
        GstBuffer* buffer = pcmBuffer(input.samples, m_pts);
        GST_BUFFER_FLAG_SET(buffer, input.flags);
        // Timestamps follow on from each other without holes. The duration has to be read before
        // the push, which hands the buffer over to appsrc; that is also why nothing is
        // unreferenced here.
        m_pts += GST_BUFFER_DURATION(buffer);
        gst_app_src_push_buffer(GST_APP_SRC(m_pipeline.element("src")), buffer);
    }

    // Pushes and waits until the buffer came out.
    void pushAndWait(const Input& input)
    {
        // Counted before the push, because the buffer may reach the sink before push returns and
        // would then never be seen as new.
        const std::size_t before = m_out.blocks().size();
        push(input);
        waitUntil([&] { return m_out.blocks().size() > before; });
    }

    // Returns true only when end of stream reached the sink. An error message and five seconds
    // without either message both give false, but error is filled in only for the former. The end
    // of stream queues behind the pushed buffers, so after a true result the output is complete.
    bool finish(QString* error = nullptr)
    {
        gst_app_src_end_of_stream(GST_APP_SRC(m_pipeline.element("src")));
        GstBus* bus = gst_element_get_bus(m_pipeline.get());
        GstMessage* m =
            gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        const bool eos = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (m && !eos && error) {
            GError* e = nullptr;
            // The parsed error belongs to the caller, so its text is copied into the QString
            // before it is freed.
            gst_message_parse_error(m, &e, nullptr);
            *error = QString::fromUtf8(e->message);
            g_error_free(e);
        }
        if (m)
            gst_message_unref(m);
        return eos;
    }

    const SampleCollector& out() const { return m_out; }
    Pipeline& pipeline() { return m_pipeline; }

private:
    Pipeline m_pipeline;
    SampleCollector m_out;
    GstClockTime m_pts = 0;
};

// Makes stereo frames whose value tells their position: the left channel climbs through 997 steps
// and the right is its negative, so swapped channels show up. As 997 does not divide 1600, a delay
// wrong by one video frame also shows: it lands 603 steps away in the cycle.
std::vector<float> impulseTrain(std::size_t frames)
{
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = float(i % 997) / 997.0f + 0.001f; // never zero, never repeating within a frame period
        out[2 * i + 1] = -out[2 * i];
    }
    return out;
}

// Sends a 0.25 sine through the element with one band set and returns the level change in dB.
// Output amplitude 0.25 gives 0 dB and about 0.044 gives -15 dB. Even the +12 dB row stays just
// below 1.0, at about 0.995.
double gainAfterEq(const char* element, const char* property, double gainDb, double frequency)
{
    ElementRun run(element);
    g_object_set(run.element(), property, gainDb, nullptr);
    run.start();
    const std::size_t frames = 48000;
    run.push({sineFrames(frequency, 0.25, frames)});
    run.finish();
    // The samples are interleaved, so an offset of 48000 floats is stereo frame 24000, the start
    // of the second half, and 24000 frames are left to measure.
    const auto s = run.out().samples();
    // Measure the second half, after the filter settled.
    return toDb(toneAmplitude(s.data() + frames, frames / 2, 0, frequency) / 0.25);
}

} // namespace

class AudioElementsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before the other tests and skips them if it fails. Registration has to fail
    // before GStreamer is initialised and succeed after it, so the first check must stay above
    // initGStreamer. The effects element is registered twice to show that a repeated call still
    // reports success.
    void initTestCase()
    {
        QVERIFY(!registerAudioDelayElement());
        initGStreamer();
        QVERIFY(registerAudioDelayElement());
        QVERIFY(registerAudioEqualizerElement());
        QVERIFY(registerAudioEffectsElement());
        QVERIFY(registerAudioEffectsElement());
        QVERIFY(registerTakeGainElement());
    }

    void delayShiftsByWholeVideoFrames_data()
    {
        QTest::addColumn<int>("frames");
        QTest::newRow("1 frame") << 1;
        QTest::newRow("6 frames") << 6;
    }

    void delayShiftsByWholeVideoFrames()
    {
        QFETCH(int, frames);
        ElementRun run("kelmaraudiodelay");
        g_object_set(run.element(), "frames", frames, nullptr);
        QVERIFY(run.start());
        // One video frame is 1600 audio frames here, so 6 video frames shift the sound by 9600.
        const std::size_t shift = std::size_t(frames) * 1600;
        const auto input = impulseTrain(24000);
        // A first buffer made only of the line's silence is marked GAP.
        run.push({std::vector<float>(input.begin(), input.begin() + 1600 * 2)});
        // These buffers are half a video frame long, so the delay has to hold across buffers that
        // do not match its own length.
        for (std::size_t first = 1600; first < 24000; first += 800)
            run.push({std::vector<float>(input.begin() + first * 2, input.begin() + (first + 800) * 2)});
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        // The output is exactly as long as the input: the silence at the front takes the place of
        // the last shift frames, which stay in the line at end of stream.
        QCOMPARE(out.size(), input.size());
        // Comparing with 0.0f lets no rounding through, since QCOMPARE's tolerance for floats is
        // relative to the smaller value.
        for (std::size_t i = 0; i < shift * 2; ++i)
            QCOMPARE(out[i], 0.0f);
        for (std::size_t i = shift * 2; i < out.size(); ++i)
            QCOMPARE(out[i], input[i - shift * 2]);
        QVERIFY(run.out().blocks()[0].flags & GST_BUFFER_FLAG_GAP);
    }

    // The frames property is left at its default. The 0.5 samples under a GAP flag must come out
    // as they are, so neither the flag nor the content may be acted on.
    void delayOfZeroPassesBuffersUntouched()
    {
        ElementRun run("kelmaraudiodelay");
        QVERIFY(run.start());
        run.push({std::vector<float>(960 * 2, 0.5f), GST_BUFFER_FLAG_GAP});
        std::vector<float> odd(3, 0.25f); // 12 bytes: passes because nothing is processed
        run.push({odd});
        QVERIFY(run.finish());
        const auto blocks = run.out().blocks();
        QCOMPARE(int(blocks.size()), 2);
        QVERIFY(blocks[0].flags & GST_BUFFER_FLAG_GAP);
        QCOMPARE(run.out().samples()[0], 0.5f);
    }

    void delayRefusesBadSizesAndCounts()
    {
        ElementRun run("kelmaraudiodelay");
        // A count of 7 is refused, while 6 is used as a valid delay above. An unknown element name
        // or a null pipeline also returns false instead of failing harder.
        QVERIFY(!setDelayFramesByName(run.pipeline().get(), "e", 7));
        QVERIFY(!setDelayFramesByName(run.pipeline().get(), "missing", 1));
        QVERIFY(!setDelayFramesByName(nullptr, "e", 1));
        QVERIFY(setDelayFramesByName(run.pipeline().get(), "e", 2));
        int frames = 0;
        g_object_get(run.element(), "frames", &frames, nullptr);
        QCOMPARE(frames, 2);
        QVERIFY(run.start());
        // Twelve bytes are one and a half stereo frames. With a delay of 2 the samples must go
        // through the line, so the size that passes at zero delay now stops the stream.
        run.push({std::vector<float>(3, 0.25f)});
        QString error;
        QVERIFY(!run.finish(&error));
    }

    void delayChangeRestartsTheLineWithSilence()
    {
        ElementRun run("kelmaraudiodelay");
        g_object_set(run.element(), "frames", 3, nullptr);
        QVERIFY(run.start());
        const auto input = impulseTrain(20000);
        // Waiting puts the property change between the two buffers. At this point the line holds
        // 4800 frames, input 5200 to 9999, and none of them may come out later.
        run.pushAndWait({std::vector<float>(input.begin(), input.begin() + 10000 * 2)});
        g_object_set(run.element(), "frames", 2, nullptr);
        run.push({std::vector<float>(input.begin() + 10000 * 2, input.end())});
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        // The new delay of 2 starts with its full 3200 frames of silence, output 10000 to 13199.
        // Output 13200 is then input 10000, the first frame pushed after the change.
        for (std::size_t i = 10000; i < 10000 + 3200; ++i)
            QCOMPARE(out[2 * i], 0.0f);
        for (std::size_t i = 10000 + 3200; i < 20000; ++i)
            QCOMPARE(out[2 * i], input[2 * (i - 3200)]);
    }

    // The line holds 1600 frames. The first buffer fills it with 0.5, which the second would push
    // out if DISCONT did not empty it. After the third buffer the line ends in 800 frames of 0.25,
    // which the last buffer would push out if the clear did not work.
    void delayForgetsOldAudioOnDiscontAndOnClear()
    {
        ElementRun run("kelmaraudiodelay");
        g_object_set(run.element(), "frames", 1, nullptr);
        QVERIFY(run.start());
        run.pushAndWait({std::vector<float>(1600 * 2, 0.5f)});
        run.pushAndWait({std::vector<float>(800 * 2, 0.0f), GST_BUFFER_FLAG_DISCONT});
        run.pushAndWait({std::vector<float>(800 * 2, 0.25f)});
        clearAudioDelayByName(run.pipeline().get(), "e");
        // An unknown name must be ignored and leave the stream running.
        clearAudioDelayByName(run.pipeline().get(), "missing");
        run.push({std::vector<float>(1600 * 2, 0.0f)});
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        for (std::size_t i = 1600 * 2; i < out.size(); ++i)
            QCOMPARE(out[i], 0.0f); // neither the 0.5 before the DISCONT nor the 0.25 before the clear
        const auto blocks = run.out().blocks();
        QVERIFY(blocks.back().flags & GST_BUFFER_FLAG_GAP);
    }

    // Checks both sides of the clear: the 0.5 already in the line must go, and the 0.25 pushed
    // right after it must survive. A clear that took effect one buffer late would let the 0.5 out
    // and wipe the 0.25.
    void delayClearWithoutWaitingEmptiesTheLineBeforeTheNextBuffer()
    {
        ElementRun run("kelmaraudiodelay");
        g_object_set(run.element(), "frames", 1, nullptr);
        QVERIFY(run.start());
        run.pushAndWait({std::vector<float>(1600 * 2, 0.5f)});
        clearAudioDelay(run.element());
        clearAudioDelay(nullptr);
        run.push({std::vector<float>(1600 * 2, 0.25f)});
        run.push({std::vector<float>(1600 * 2, 0.0f)});
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        QCOMPARE(out.size(), std::size_t(3 * 1600 * 2));
        for (std::size_t i = 1600 * 2; i < 2 * 1600 * 2; ++i)
            QCOMPARE(out[i], 0.0f); // not the 0.5 in the line at the clear
        for (std::size_t i = 2 * 1600 * 2; i < out.size(); ++i)
            QCOMPARE(out[i], 0.25f); // what came after the clear goes on
    }

    // A closed gain turns the buffer into silence and marks it GAP, while an open one keeps the
    // samples and any GAP flag. The value 20 is limited to 10, so 0.5 becomes 5.0: the limit is on
    // the gain, not on the samples.
    void takeGainScalesSilencesOrPasses_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("flags");
        QTest::addColumn<float>("expected");
        QTest::addColumn<bool>("gap");
        QTest::newRow("closed") << 0.0 << 0 << 0.0f << true;
        QTest::newRow("open") << 1.0 << 0 << 0.5f << false;
        QTest::newRow("open, a gap stays one") << 1.0 << int(GST_BUFFER_FLAG_GAP) << 0.5f << true;
        QTest::newRow("half") << 0.5 << 0 << 0.25f << false;
        QTest::newRow("above the range") << 20.0 << 0 << 5.0f << false;
    }

    void takeGainScalesSilencesOrPasses()
    {
        QFETCH(double, gain);
        QFETCH(int, flags);
        QFETCH(float, expected);
        QFETCH(bool, gap);
        ElementRun run("kelmartakegain");
        setTakeGain(run.element(), gain);
        // Starts outside the valid gains, so a property that was not read cannot pass the
        // comparison.
        double read = -1;
        g_object_get(run.element(), "volume", &read, nullptr);
        QCOMPARE(read, std::min(gain, 10.0));
        QVERIFY(run.start());
        run.push({std::vector<float>(960 * 2, 0.5f), GstBufferFlags(flags)});
        QVERIFY(run.finish());
        for (float v : run.out().samples())
            QCOMPARE(v, expected);
        QCOMPARE(bool(run.out().blocks()[0].flags & GST_BUFFER_FLAG_GAP), gap);
    }

    void takeGainSetWhileFlowingTakesTheNextBuffer()
    {
        ElementRun run("kelmartakegain");
        g_object_set(run.element(), "volume", 0.0, nullptr);
        QVERIFY(run.start());
        run.pushAndWait({std::vector<float>(960 * 2, 0.5f)});
        setTakeGain(run.element(), 1.0);
        run.pushAndWait({std::vector<float>(960 * 2, 0.5f)});
        setTakeGain(run.element(), 0.0);
        // A null element is ignored; the gain set just before stays at 0.
        setTakeGain(nullptr, 1.0);
        run.push({std::vector<float>(960 * 2, 0.5f)});
        QVERIFY(run.finish());
        const auto blocks = run.out().blocks();
        QCOMPARE(int(blocks.size()), 3);
        const auto out = run.out().samples();
        const float expected[] = {0.0f, 0.5f, 0.0f};
        // Each buffer holds 1920 floats, so the division gives the index of the buffer a sample
        // came from.
        for (std::size_t i = 0; i < out.size(); ++i)
            QCOMPARE(out[i], expected[i / (960 * 2)]);
        QVERIFY(blocks[0].flags & GST_BUFFER_FLAG_GAP);
        QVERIFY(!(blocks[1].flags & GST_BUFFER_FLAG_GAP));
        QVERIFY(blocks[2].flags & GST_BUFFER_FLAG_GAP);
    }

    void delayGapInputDrainsTheLine()
    {
        ElementRun run("kelmaraudiodelay");
        g_object_set(run.element(), "frames", 2, nullptr);
        QVERIFY(run.start());
        run.push({std::vector<float>(3200 * 2, 0.5f)});
        // The 0.9 under the GAP flag must count as silence. This buffer drives the stored 0.5 out
        // and so loses its flag; the next one finds only silence in the line and keeps it. Had the
        // 0.9 been stored, the third buffer would carry sound.
        run.push({std::vector<float>(3200 * 2, 0.9f), GST_BUFFER_FLAG_GAP});
        run.push({std::vector<float>(3200 * 2, 0.9f), GST_BUFFER_FLAG_GAP});
        QVERIFY(run.finish());
        const auto blocks = run.out().blocks();
        const auto out = run.out().samples();
        QVERIFY(!(blocks[1].flags & GST_BUFFER_FLAG_GAP));
        QCOMPARE(out[3200 * 2], 0.5f);
        QVERIFY(blocks[2].flags & GST_BUFFER_FLAG_GAP);
    }

    void equaliserGainsOnSineTones_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QByteArray>("band");
        QTest::addColumn<double>("gainDb");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("expectedDb");
        QTest::addColumn<double>("toleranceDb");
        // The same rows run on both elements, which must shape the tone alike. The effects element
        // is given a slot because it refuses to start without one.
        for (const QByteArray& element : {QByteArray("kelmaraudioequalizer"),
                                         QByteArray("kelmaraudioeffects slot=master")}) {
            // At its corner of 100 Hz a shelf reaches half its gain in dB, so 6 dB gives 3. Far
            // above the corner, at 5000 Hz, the low shelf must leave the tone alone. The peak band
            // is measured at 2500 Hz, where its full -15 dB is expected.
            QTest::newRow(element + " low shelf at the corner") << element << QByteArray("band0") << 6.0 << 100.0
                                                                << 3.0 << 0.5;
            QTest::newRow(element + " low shelf far above") << element << QByteArray("band0") << 6.0 << 5000.0
                                                            << 0.0 << 0.2;
            QTest::newRow(element + " peak cut") << element << QByteArray("band1") << -15.0 << 2500.0 << -15.0
                                                 << 0.3;
            QTest::newRow(element + " high shelf boost") << element << QByteArray("band2") << 12.0 << 20000.0
                                                         << 12.0 << 1.5;
        }
    }

    void equaliserGainsOnSineTones()
    {
        QFETCH(QByteArray, element);
        QFETCH(QByteArray, band);
        QFETCH(double, gainDb);
        QFETCH(double, frequency);
        QFETCH(double, expectedDb);
        QFETCH(double, toleranceDb);
        const double measured = gainAfterEq(element.constData(), band.constData(), gainDb, frequency);
        QVERIFY2(std::fabs(measured - expectedDb) <= toleranceDb, qPrintable(QString::number(measured)));
    }

    // With all gains at zero the filter is bypassed: samples, the GAP flag and even a buffer of
    // one and a half frames go through.
    void equaliserAtZeroIsBitExact()
    {
        ElementRun run("kelmaraudioequalizer");
        g_object_set(run.element(), "band1", 0.0, nullptr);
        QVERIFY(run.start());
        const auto input = impulseTrain(4800);
        run.push({input, GST_BUFFER_FLAG_GAP});
        run.push({std::vector<float>(3, 0.1f)}); // not a whole frame, but nothing is processed
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        for (std::size_t i = 0; i < input.size(); ++i)
            QCOMPARE(out[i], input[i]);
        QVERIFY(run.out().blocks()[0].flags & GST_BUFFER_FLAG_GAP);
    }

    void equaliserClampsAndIgnoresUnchangedGains()
    {
        // Values that are not finite become 0, not the nearest limit, so infinity gives no boost
        // at all. Finite values are held between -15 and 15.
        QCOMPARE(clampEqGainDb(std::numeric_limits<double>::quiet_NaN()), 0.0);
        QCOMPARE(clampEqGainDb(std::numeric_limits<double>::infinity()), 0.0);
        QCOMPARE(clampEqGainDb(-std::numeric_limits<double>::infinity()), 0.0);
        QCOMPARE(clampEqGainDb(20.0), 15.0);
        QCOMPARE(clampEqGainDb(-20.0), -15.0);
        QCOMPARE(clampEqGainDb(3.5), 3.5);

        GstElement* eq = gst_element_factory_make("kelmaraudioequalizer", nullptr);
        setEqualizerBandGains(eq, 3.0, -20.0, std::numeric_limits<double>::quiet_NaN());
        setEqualizerBandGains(nullptr, 1.0, 1.0, 1.0);
        // The high band starts at 1 so that the expected 0 can only have come from the element,
        // where the NaN was turned into 0.
        double low = 0, mid = 0, high = 1;
        g_object_get(eq, "band0", &low, "band1", &mid, "band2", &high, nullptr);
        QCOMPARE(low, 3.0);
        QCOMPARE(mid, -15.0);
        QCOMPARE(high, 0.0);
        gst_object_unref(eq);

        ThreeBandEqualizer core;
        // Valid bands are 0 to 2. Setting band 3 does nothing and reading it gives 0.
        core.setBandGain(3, 5.0);
        QCOMPARE(core.bandGain(3), 0.0);
        core.setBandGain(1, 6.0);
        // Run a tone, set the same gain again mid-stream: the output continues as if nothing happened.
        auto runTone = [](ThreeBandEqualizer& q, bool touch) {
            auto tone = sineFrames(2500, 0.25, 9600);
            GstBuffer* a = pcmBuffer(std::vector<float>(tone.begin(), tone.begin() + 9600), 0);
            GstBuffer* b = pcmBuffer(std::vector<float>(tone.begin() + 9600, tone.end()), 0);
            q.processBuffer(a);
            if (touch)
                q.setBandGain(1, 6.0);
            q.processBuffer(b);
            auto out = bufferSamples(b);
            gst_buffer_unref(a);
            gst_buffer_unref(b);
            return out;
        };
        ThreeBandEqualizer other;
        other.setBandGain(1, 6.0);
        // Comparing whole vectors uses plain equality, so the two runs must agree to the last bit.
        QCOMPARE(runTone(core, true), runTone(other, false));
    }

    void equaliserForgetsRingingOnDiscontAndEvents()
    {
        ThreeBandEqualizer core;
        core.setBandGain(0, 15.0);
        GstBuffer* loud = pcmBuffer(sineFrames(100, 0.9, 4800), 0);
        QCOMPARE(core.processBuffer(loud), GST_FLOW_OK);
        GstBuffer* silence = pcmBuffer(std::vector<float>(960 * 2, 0.0f), 0);
        // The 15 dB low shelf is still ringing from the loud tone. DISCONT has to clear that
        // memory before the samples are filtered, which makes the output exact zeros and lets the
        // buffer be marked GAP.
        GST_BUFFER_FLAG_SET(silence, GST_BUFFER_FLAG_DISCONT);
        QCOMPARE(core.processBuffer(silence), GST_FLOW_OK);
        for (float v : bufferSamples(silence))
            QCOMPARE(v, 0.0f);
        QVERIFY(GST_BUFFER_FLAG_IS_SET(silence, GST_BUFFER_FLAG_GAP));

        // Without a reset a GAP buffer carries the tail, until it decays to nothing.
        QCOMPARE(core.processBuffer(loud), GST_FLOW_OK);
        // The 0.7 must be taken as silence because of the flag. The filter's tail is written over
        // it, and the GAP flag has to go because the buffer now carries sound.
        GstBuffer* gap = pcmBuffer(std::vector<float>(960 * 2, 0.7f), 0);
        GST_BUFFER_FLAG_SET(gap, GST_BUFFER_FLAG_GAP);
        QCOMPARE(core.processBuffer(gap), GST_FLOW_OK);
        QVERIFY(!GST_BUFFER_FLAG_IS_SET(gap, GST_BUFFER_FLAG_GAP));
        bool settled = false;
        // The tail fades over many buffers, and the first one still marked GAP shows that the
        // filter has come to rest. The cap of 2000 buffers makes a tail that never ends fail the
        // test instead of hanging it.
        for (int i = 0; i < 2000 && !settled; ++i) {
            GstBuffer* more = pcmBuffer(std::vector<float>(960 * 2, 0.7f), 0);
            GST_BUFFER_FLAG_SET(more, GST_BUFFER_FLAG_GAP);
            core.processBuffer(more);
            settled = GST_BUFFER_FLAG_IS_SET(more, GST_BUFFER_FLAG_GAP);
            gst_buffer_unref(more);
        }
        QVERIFY(settled);

        // With a band in use, a buffer that is not a whole number of 8-byte stereo frames gives an
        // error, unlike the bypass at zero gain.
        GstBuffer* odd = gst_buffer_new_allocate(nullptr, 12, nullptr);
        QCOMPARE(core.processBuffer(odd), GST_FLOW_ERROR);
        for (GstBuffer* b : {loud, silence, gap, odd})
            gst_buffer_unref(b);

        // A new segment clears the element's memory too.
        ElementRun run("kelmaraudioequalizer band0=15");
        QVERIFY(run.start());
        // The loud buffer must be out before the flush, which can drop data still on its way and
        // would shift the position the final check starts from.
        run.pushAndWait({sineFrames(100, 0.9, 4800)});
        gst_element_send_event(run.pipeline().element("src"), gst_event_new_flush_start());
        gst_element_send_event(run.pipeline().element("src"), gst_event_new_flush_stop(TRUE));
        run.push({std::vector<float>(960 * 2, 0.0f)});
        QVERIFY(run.finish());
        const auto out = run.out().samples();
        for (std::size_t i = 4800 * 2; i < out.size(); ++i)
            QCOMPARE(out[i], 0.0f);
    }

    // Without a slot the element refuses to start and posts the reason as an error. The rest reads
    // its defaults and checks the numbers and names of the slot enum, which would change if its
    // values were reordered.
    void effectsNeedAnExplicitSlot()
    {
        ElementRun run("kelmaraudioeffects");
        QVERIFY(!run.start());
        QCOMPARE(run.pipeline().takeError(), QStringLiteral("Audio effects require an explicit slot"));

        GstElement* fx = gst_element_factory_make("kelmaraudioeffects", nullptr);
        gint slot = 0;
        // g_object_get writes a gboolean, which is the size of an int, through this pointer, so a
        // C++ bool would be too small. Both variables start with values other than the expected
        // defaults.
        gboolean audible = TRUE;
        g_object_get(fx, "slot", &slot, "vst-audible", &audible, nullptr);
        QCOMPARE(slot, int(KELMAR_AUDIO_EFFECTS_SLOT_NONE));
        QVERIFY(!audible);
        setAudioEffectsVstAudible(fx, true);
        setAudioEffectsVstAudible(nullptr, true);
        g_object_get(fx, "vst-audible", &audible, nullptr);
        QVERIFY(audible);
        // The class reference keeps the enum's value table available, so the names are read before
        // it is released.
        GEnumClass* slotEnum = G_ENUM_CLASS(g_type_class_ref(KELMAR_TYPE_AUDIO_EFFECTS_SLOT));
        QCOMPARE(QByteArray(g_enum_get_value(slotEnum, 2)->value_nick), QByteArray("master"));
        QCOMPARE(QByteArray(g_enum_get_value(slotEnum, -1)->value_name), QByteArray("Unassigned"));
        g_type_class_unref(slotEnum);
        gst_object_unref(fx);
    }

    void effectsMatchTheEqualiserWhilePluginsAreDisabled_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::newRow("item") << QByteArray("item");
        QTest::newRow("edit") << QByteArray("edit");
    }

    // Feeds the same tone to both elements with the same three gains. The vectors are compared for
    // plain equality, so the effects element may add no processing of its own, not even a rounding
    // difference.
    void effectsMatchTheEqualiserWhilePluginsAreDisabled()
    {
        QFETCH(QByteArray, slot);
        const auto input = sineFrames(2500, 0.3, 9600);
        ElementRun fx("kelmaraudioeffects band0=4 band1=-7 band2=9 slot=" + slot);
        ElementRun eq("kelmaraudioequalizer band0=4 band1=-7 band2=9");
        QVERIFY(fx.start() && eq.start());
        fx.push({input});
        eq.push({input});
        QVERIFY(fx.finish() && eq.finish());
        QCOMPARE(fx.out().samples(), eq.out().samples());
    }
};

// Runs the tests with a core application, so no display is needed. The moc include has to follow
// the class, because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(AudioElementsTest)
#include "tst_audioelements.moc"
