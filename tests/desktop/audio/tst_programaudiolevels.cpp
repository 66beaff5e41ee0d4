/*
 * Feeds hand-made GStreamer level messages to ProgramAudioLevels and checks which readings
 * takeTimedMeters() hands out. A message's source element decides which meter it belongs to, and
 * its running time decides when it is due. ClockedPipeline supplies a known running time without
 * playing anything, so the tests need neither sound nor waiting. Further tests cover the queue
 * limit, a busy lock and the resets, and the last one runs a real level element from end to end.
 */
#include "audio/programaudiolevels.h"
#include "support/audiotestkit.h"

#include <QtTest>

#include <limits>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Builds the same shape a level element posts: a "level" structure with a running time and an
// array of peaks in dB, one per channel. The caller owns the returned message; feed() releases it.
GstMessage* levelMessage(GstElement* src, GstClockTime runningTime, std::vector<double> peaks, bool withTime = true)
{
    // GLib marks GValueArray as deprecated, but it is the type used for the peaks here, so the
    // warnings are silenced for this stretch.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GValueArray* array = g_value_array_new(0);
    for (double peak : peaks) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_DOUBLE);
        g_value_set_double(&v, peak);
        // The array stores a copy, so v can be unset straight away.
        g_value_array_append(array, &v);
        g_value_unset(&v);
    }
    GstStructure* s = gst_structure_new_empty("level");
    if (withTime)
        gst_structure_set(s, "running-time", G_TYPE_UINT64, guint64(runningTime), nullptr);
    GValue holder = G_VALUE_INIT;
    g_value_init(&holder, g_value_array_get_type());
    // Ownership moves twice, from the array into the holder and from the holder into the
    // structure, so nothing is freed here.
    g_value_take_boxed(&holder, array);
    gst_structure_take_value(s, "peak", &holder);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return gst_message_new_element(GST_OBJECT(src), s);
}

// The handler does not take over the message, so the reference is dropped here after each call.
void feed(ProgramAudioLevels& levels, GstMessage* message)
{
    levels.handleLevelMessage(message);
    gst_message_unref(message);
}

// A pipeline on the system clock whose running time is about one second, without playing it.
struct ClockedPipeline {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    ClockedPipeline()
    {
        GstClock* clock = gst_system_clock_obtain();
        gst_element_set_clock(pipeline, clock);
        // Running time is clock time minus base time, so a base one second in the past gives about
        // one second.
        gst_element_set_base_time(pipeline, gst_clock_get_time(clock) - GST_SECOND);
        // The pipeline keeps its own reference to the clock.
        gst_object_unref(clock);
    }
    ~ClockedPipeline() { gst_object_unref(pipeline); }
};

// Measured against a running time of about one second: 500 ms has already passed, while 1000 s
// stays in the future for the whole test.
constexpr GstClockTime kDue = 500 * GST_MSECOND;
constexpr GstClockTime kLater = 1000 * GST_SECOND;

} // namespace

class ProgramAudioLevelsTest : public QObject {
    Q_OBJECT

    GstElement* program = nullptr;
    GstElement* bgmInput = nullptr;
    GstElement* bgmPost = nullptr;
    GstElement* deckInput = nullptr;
    GstElement* deckItem = nullptr;

    // Sets up which element feeds which meter, then the two switches. With both off, PROGRAM
    // readings are dropped, so tests that read them turn one on.
    void wire(ProgramAudioLevels& levels, bool deckOn, bool bgmOn)
    {
        levels.setOutputLevelElements(program, bgmInput, bgmPost);
        levels.setDeckLevelElements(deckInput, deckItem, deckOn);
        levels.setBgmMetering(bgmOn);
    }

private slots:
    void initTestCase()
    {
        initGStreamer();
        // A new element has a floating reference. Sinking it makes the fixture the owner until
        // cleanupTestCase().
        for (GstElement** e : {&program, &bgmInput, &bgmPost, &deckInput, &deckItem})
            *e = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("level", nullptr)));
    }

    void cleanupTestCase()
    {
        for (GstElement* e : {program, bgmInput, bgmPost, deckInput, deckItem})
            gst_object_unref(e);
    }

    void peaksBecomeClampedReadings_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("leftDb");
        QTest::addColumn<double>("rightDb");
        QTest::addColumn<bool>("clipped");
        // Clipping is judged before the value is limited: 0.5 reads as 0.0 and still sets the
        // flag. One channel is enough.
        QTest::newRow("over full scale") << 0.5 << -3.0 << 0.0 << -3.0 << true;
        QTest::newRow("below the floor") << -80.0 << -12.0 << -60.0 << -12.0 << false;
        // Comparisons with NaN are false, so it can slip through a plain range check; it has to
        // read as the floor, -60.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << -6.0 << -60.0 << -6.0 << false;
        // The limit itself counts as clipped, not only values above it.
        QTest::newRow("exactly full scale") << -1.0 << 0.0 << -1.0 << 0.0 << true;
    }

    void peaksBecomeClampedReadings()
    {
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, leftDb);
        QFETCH(double, rightDb);
        QFETCH(bool, clipped);
        ProgramAudioLevels levels;
        wire(levels, true, false);
        ClockedPipeline p;
        feed(levels, levelMessage(program, kDue, {left, right}));
        const TimedMeters m = levels.takeTimedMeters(nullptr, p.pipeline);
        QCOMPARE(m.program.leftDb, leftDb);
        QCOMPARE(m.program.rightDb, rightDb);
        QCOMPARE(m.program.clipped, clipped);
    }

    // Each message has one defect: no running time, an invalid one, no peaks, peaks of the wrong
    // type, a foreign structure name. After all five the PROGRAM meter must still be at its
    // default.
    void malformedMessagesChangeNothing()
    {
        ProgramAudioLevels levels;
        wire(levels, true, true);
        ClockedPipeline p;
        feed(levels, levelMessage(program, kDue, {-3.0, -3.0}, false));
        feed(levels, levelMessage(program, GST_CLOCK_TIME_NONE, {-3.0, -3.0}));
        feed(levels, levelMessage(program, kDue, {}));
        GstStructure* s = gst_structure_new("level", "running-time", G_TYPE_UINT64, guint64(kDue), "peak",
                                            G_TYPE_STRING, "loud", nullptr);
        feed(levels, gst_message_new_element(GST_OBJECT(program), s));
        feed(levels, gst_message_new_element(GST_OBJECT(program), gst_structure_new_empty("other")));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).program, AudioMeterReading{});
    }

    void monoPeaksMeterBothSides()
    {
        // Both start at 0, so finding -9 in each shows that the single peak was written to both
        // sides.
        double left = 0, right = 0;
        GValue array = G_VALUE_INIT;
        // A GStreamer array this time, not the GValueArray that levelMessage() builds; the peak
        // reader accepts both.
        g_value_init(&array, GST_TYPE_ARRAY);
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_DOUBLE);
        g_value_set_double(&v, -9.0);
        gst_value_array_append_value(&array, &v);
        QVERIFY(ProgramAudioLevels::readLevelPeaks(&array, left, right));
        QCOMPARE(left, -9.0);
        QCOMPARE(right, -9.0);
        g_value_unset(&v);
        g_value_unset(&array);
    }

    void onlyBgmInputMetersWhileMeteringIsOff()
    {
        ProgramAudioLevels levels;
        wire(levels, false, false);
        ClockedPipeline p;
        feed(levels, levelMessage(program, kDue, {-3.0, -3.0}));
        // The BGM input meter does not wait for the running time: a message stamped far in the
        // future shows at once, and with both switches off.
        feed(levels, levelMessage(bgmInput, kLater, {-9.0, -8.0}));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).program, AudioMeterReading{});
        QCOMPARE(levels.bgmInputMeter(), (AudioMeterReading{-9.0, -8.0, false}));
    }

    void bgmPostFaderNeedsBgmMetering()
    {
        ProgramAudioLevels levels;
        wire(levels, true, false);
        ClockedPipeline p;
        feed(levels, levelMessage(bgmPost, kDue, {-3.0, -3.0}));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).bgmPostFader, AudioMeterReading{});
        levels.setBgmMetering(true);
        // The same message again, now accepted: only the switch has changed.
        feed(levels, levelMessage(bgmPost, kDue, {-3.0, -3.0}));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).bgmPostFader, (AudioMeterReading{-3.0, -3.0, false}));
    }

    void readingsWaitForTheirRunningTime()
    {
        ProgramAudioLevels levels;
        wire(levels, true, true);
        // Deck and PROGRAM readings come from different pipelines, so each takes its own running
        // time.
        ClockedPipeline deckPipeline;
        ClockedPipeline programPipeline;
        feed(levels, levelMessage(program, 100 * GST_MSECOND, {-30.0, -30.0}));
        feed(levels, levelMessage(program, 200 * GST_MSECOND, {-20.0, -20.0}));
        feed(levels, levelMessage(program, 300 * GST_MSECOND, {-10.0, -11.0}));
        // The future sample is queued last and is the newest of all, yet it must not win, since it
        // is not due.
        feed(levels, levelMessage(program, kLater, {-1.0, -1.0}));
        feed(levels, levelMessage(deckInput, kDue, {-5.0, -5.0}));
        feed(levels, levelMessage(deckItem, kDue, {-6.0, -6.0}));
        TimedMeters m = levels.takeTimedMeters(deckPipeline.pipeline, programPipeline.pipeline);
        QCOMPARE(m.program, (AudioMeterReading{-10.0, -11.0, false})); // the newest due one wins
        QCOMPARE(m.deckInput, (AudioMeterReading{-5.0, -5.0, false}));
        QCOMPARE(m.deckItem, (AudioMeterReading{-6.0, -6.0, false}));
        // A stopped PROGRAM pipeline freezes its readings; the future sample stays queued.
        m = levels.takeTimedMeters(nullptr, nullptr);
        QCOMPARE(m.program, (AudioMeterReading{-10.0, -11.0, false}));
    }

    void queuesKeepTheNewest2048()
    {
        ProgramAudioLevels levels;
        wire(levels, true, false);
        ClockedPipeline p;
        feed(levels, levelMessage(program, 1, {-10.0, -10.0}));
        // One due sample and 2047 future ones make 2048, which just fits, so the due one is still
        // there.
        for (int i = 0; i < 2047; ++i)
            feed(levels, levelMessage(program, kLater + GstClockTime(i), {-20.0, -20.0}));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).program, (AudioMeterReading{-10.0, -10.0, false}));

        ProgramAudioLevels full;
        wire(full, true, false);
        feed(full, levelMessage(program, 1, {-10.0, -10.0}));
        // One more makes 2049 and pushes out the oldest, the only sample that is due, so the meter
        // stays at its default.
        for (int i = 0; i < 2048; ++i)
            feed(full, levelMessage(program, kLater + GstClockTime(i), {-20.0, -20.0}));
        QCOMPARE(full.takeTimedMeters(nullptr, p.pipeline).program, AudioMeterReading{}); // the oldest was evicted
    }

    // The streaming threads that post readings run raised; the GUI thread that fetches them may be
    // kept off its CPU while it holds the state, and a reading must not wait for it.
    void aReadingThatFindsTheStateBusyIsDroppedAtOnce()
    {
        ProgramAudioLevels levels;
        wire(levels, true, false);
        ClockedPipeline p;
        std::atomic<bool> handled{false};
        {
            auto held = levels.lockedForTesting();
            // The reading has to come from another thread, as this one holds the lock. If the
            // handler waited, handled would stay false until the unlock.
            std::thread poster([&] {
                feed(levels, levelMessage(program, kDue, {-3.0, -3.0}));
                handled.store(true);
            });
            const bool returned = waitUntil([&] { return handled.load(); }, 2000);
            held.unlock(); // a poster that waits finishes before the verdict
            poster.join();
            // Checked after the join because a failed check returns from the function, and
            // destroying a thread that is still joinable would end the process.
            QVERIFY2(returned, "the reading waited for the lock");
        }
        // The reading was dropped for good, not delivered late; the next one, with the lock free,
        // gets through.
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).program, AudioMeterReading{});
        feed(levels, levelMessage(program, kDue, {-3.0, -3.0}));
        QCOMPARE(levels.takeTimedMeters(nullptr, p.pipeline).program, (AudioMeterReading{-3.0, -3.0, false}));
    }

    void resetsClearWhatTheyOwn()
    {
        ProgramAudioLevels levels;
        wire(levels, true, true);
        ClockedPipeline p;
        // Later checks are relative to this start value, because wiring the elements may already
        // have moved the counter.
        const std::uint64_t g = levels.generation();
        levels.setBgmMetering(true); // unchanged: nothing happens
        QCOMPARE(levels.generation(), g);

        feed(levels, levelMessage(program, kLater, {-3.0, -3.0}));
        feed(levels, levelMessage(deckItem, kDue, {-4.0, -4.0}));
        levels.resetBgmMeters(); // leaves the PROGRAM queue alone
        QCOMPARE(levels.generation(), g);
        feed(levels, levelMessage(bgmPost, kDue, {-5.0, -5.0}));
        levels.setBgmMetering(false); // clears PROGRAM and BGM post-fader, not the deck
        // Switching BGM metering really changed something, so the generation goes up by one;
        // resetBgmMeters() and the repeated switch left it alone.
        QCOMPARE(levels.generation(), g + 1);
        TimedMeters m = levels.takeTimedMeters(nullptr, p.pipeline);
        // The deck reading comes out even though no deck pipeline is passed.
        QCOMPARE(m.deckItem, (AudioMeterReading{-4.0, -4.0, false}));
        QCOMPARE(m.bgmPostFader, AudioMeterReading{});

        feed(levels, levelMessage(deckItem, kDue, {-7.0, -7.0}));
        // Passing true also turns the deck off, as isDeckPlaying() shows below; it stays off until
        // setDeckMetering(true).
        levels.resetDeckMeters(true);
        QCOMPARE(levels.generation(), g + 2);
        QVERIFY(!levels.isDeckPlaying());
        m = levels.takeTimedMeters(nullptr, p.pipeline);
        QCOMPARE(m.deckItem, AudioMeterReading{});
        levels.setDeckMetering(true);
        QVERIFY(levels.isDeckPlaying());
    }

    void realLevelElementsFeedTheMeters()
    {
        ProgramAudioLevels levels;
        // The interval is in nanoseconds, so a level message comes every 5 ms.
        Pipeline pipeline("audiotestsrc is-live=true wave=sine volume=0.5 ! " KELMAR_PCM_CAPS
                          " ! level name=lv post-messages=true interval=5000000 ! fakesink sync=false");
        levels.setOutputLevelElements(pipeline.element("lv"), nullptr, nullptr);
        levels.setDeckMetering(true);
        GstBus* bus = gst_element_get_bus(pipeline.get());
        // The handler runs in the thread that posts the message, so no main loop is needed.
        // Returning GST_BUS_PASS leaves the message with the bus.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer data) {
                static_cast<ProgramAudioLevels*>(data)->handleLevelMessage(message);
                return GST_BUS_PASS;
            },
            &levels, nullptr);
        QVERIFY(pipeline.play());
        QVERIFY(waitUntil([&] {
            const TimedMeters m = levels.takeTimedMeters(nullptr, pipeline.get());
            // A sine with peak 0.5 measures 20 * log10(0.5), about -6.02 dB. The check is repeated
            // because the first readings have to arrive and come due.
            return std::fabs(m.program.leftDb + 6.02) < 0.3 && !m.program.clipped;
        }));
        pipeline.stop();
        // Removed only after the pipeline has stopped, and before levels goes out of scope, since
        // the handler holds a bare pointer to it.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
};

QTEST_GUILESS_MAIN(ProgramAudioLevelsTest)
#include "tst_programaudiolevels.moc"
