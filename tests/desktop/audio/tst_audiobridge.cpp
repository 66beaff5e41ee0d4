/*
 * Joins pairs of GStreamer pipelines through a named channel, with kelmaraudiosink ending the
 * sender and kelmaraudiosrc starting the receiver, and checks what crosses: samples, stamps,
 * flags, latency and end of stream. Many tests queue numbered or constant frames in the sender's
 * appsrc and read them back from a collector behind the receiver, so that lost, stale or foreign
 * audio shows in the sample values. The elements are registered once, before the tests run. Each
 * test uses channel names of its own, so that one test's sender or receiver does not meet
 * another's.
 */
#include "audio/audiobridge.h"
#include "support/audiotestkit.h"

#include <QtTest>

#include <atomic>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// A constant or ramp signal whose every frame says which frame it is.
std::vector<float> rampFrames(std::size_t first, std::size_t frames)
{
    // Left and right carry the same value, rising by one millionth per frame: frame 960 is
    // 0.00096. For the two seconds used here at most, a float is far finer than that step, so the
    // index can be recovered.
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = float(double(first + i) * 1e-6);
    return out;
}

// Undoes rampFrames. Rounding instead of truncating matters, as the float nearest to 0.00096 may
// give slightly less than 960 when scaled back.
long frameIndexOf(float value)
{
    return std::lround(double(value) * 1e6);
}

// Queues the ramp in one go; the stamps, not the calls, say when each buffer is due. Frame 480 is
// stamped 10 ms after `startPts`. `totalFrames` should be a multiple of `perBuffer`, because the
// last buffer is pushed whole too.
void pushRamp(GstElement* appsrc, std::size_t totalFrames, std::size_t perBuffer, GstClockTime startPts = 0)
{
    for (std::size_t first = 0; first < totalFrames; first += perBuffer) {
        GstBuffer* buffer = pcmBuffer(rampFrames(first, perBuffer),
                                      startPts + gst_util_uint64_scale(first, GST_SECOND, 48000));
        // The push takes over the buffer's reference, so it is not released here.
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    }
}

// Like pushRamp, but the value tells which sender a frame came from, not which frame it is.
void pushConstant(GstElement* appsrc, float value, std::size_t totalFrames, std::size_t perBuffer)
{
    for (std::size_t first = 0; first < totalFrames; first += perBuffer) {
        std::vector<float> data(perBuffer * 2, value);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc),
                                pcmBuffer(data, gst_util_uint64_scale(first, GST_SECOND, 48000)));
    }
}

// The pad keeps a share of the counts, as a pipeline may outlive the counter.
struct EventCounter {
    // Atomic, because the probe counts on GStreamer's threads while the test reads.
    struct Counts {
        std::atomic<int> flushStops{0};
        std::atomic<int> segments{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    // These references point into `counts`, so they have to stay declared after it: members are
    // initialised in the order of declaration.
    std::atomic<int>& flushStops = counts->flushStops;
    std::atomic<int>& segments = counts->segments;

    void attach(GstElement* element)
    {
        GstPad* pad = gst_element_get_static_pad(element, "sink");
        // Flush events are not part of EVENT_BOTH and have to be asked for by their own flag;
        // without it `flushStops` would stay at 0. The probe owns a heap copy of the shared
        // pointer, which the last argument deletes when the probe goes away.
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_BOTH | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &EventCounter::probe, new std::shared_ptr<Counts>(counts),
                          [](gpointer share) { delete static_cast<std::shared_ptr<Counts>*>(share); });
        gst_object_unref(pad);
    }
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        Counts& self = **static_cast<std::shared_ptr<Counts>*>(data);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
            ++self.flushStops;
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
            ++self.segments;
        // The probe just watches: OK lets the event travel on.
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

// Qt Test runs initTestCase first and then the other slots one by one, with
// malformedBuffersFailTheSender_data supplying the rows for the slot of that name. The tests build
// their own pipelines and share no members, so a new one needs little more than an unused channel
// name.
class AudioBridgeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!registerProgramAudioBridgeElements()); // before GStreamer runs
        initGStreamer();
        QVERIFY(registerProgramAudioBridgeElements());
        // Registering a second time has to succeed as well, so callers need not keep track of
        // whether it was done.
        QVERIFY(registerProgramAudioBridgeElements());
        for (const char* name : {"kelmaraudiosink", "kelmaraudiosrc"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            QVERIFY2(factory, name);
            // Rank NONE keeps GStreamer's automatic element selection from picking the bridge as
            // an ordinary audio source or sink.
            QCOMPARE(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), guint(GST_RANK_NONE));
            gst_object_unref(factory);
        }
    }

    void propertiesHaveTheirDefaults()
    {
        GstElement* src = gst_element_factory_make("kelmaraudiosrc", nullptr);
        GstElement* sink = gst_element_factory_make("kelmaraudiosink", nullptr);
        gchar* channel = nullptr;
        guint64 bufferTime = 0, latencyTime = 0;
        g_object_get(src, "channel", &channel, "buffer-time", &bufferTime, "latency-time", &latencyTime, nullptr);
        QCOMPARE(QByteArray(channel), QByteArray("default"));
        // In nanoseconds: 200 ms of queue and 10 ms of latency. latencyFollowsTheCurrentSender
        // counts on both values.
        QCOMPARE(bufferTime, guint64(200000000));
        QCOMPARE(latencyTime, guint64(10000000));
        g_free(channel);
        // A null name has to fall back to the default channel, not leave the element without one.
        // Reading a string property hands out a copy, hence the g_free after each read.
        g_object_set(sink, "channel", nullptr, nullptr);
        g_object_get(sink, "channel", &channel, nullptr);
        QCOMPARE(QByteArray(channel), QByteArray("default"));
        g_free(channel);
        gboolean sync = FALSE;
        g_object_get(sink, "sync", &sync, nullptr);
        QVERIFY(sync);
        gst_object_unref(src);
        gst_object_unref(sink);
    }

    // A block is 960 frames, 20 ms at 48 kHz. One buffer of 4096 frames therefore arrives as four
    // full blocks and a rest of 256, stamped 100, 120, 140, 160 and 180 ms.
    void timestampsSurviveAndBuffersSplitIntoTwentyMsBlocks()
    {
        Pipeline receiver(appReceiverDescription("bridge-ts").constData());
        Pipeline sender(appSenderDescription("bridge-ts").constData());
        QVERIFY(receiver && sender);
        SampleCollector out;
        out.attach(receiver.element("out"));
        // With the same base time a stamp means the same instant in both pipelines, so the stamps
        // can be compared directly. The 20 ms ahead leave time to start both.
        const GstClockTime base = systemClockNow() + 20 * GST_MSECOND;
        receiver.setBaseTime(base);
        sender.setBaseTime(base);
        QVERIFY(receiver.play());

        GstBuffer* buffer = pcmBuffer(rampFrames(0, 4096), 100 * GST_MSECOND);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        gst_app_src_push_buffer(GST_APP_SRC(sender.element("src")), buffer);
        QVERIFY(sender.play());

        QVERIFY(waitUntil([&] { return out.frames() >= 4096; }));
        const auto blocks = out.blocks();
        QCOMPARE(int(blocks.size()), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(blocks[i].frames, std::size_t(i < 4 ? 960 : 256));
            QCOMPARE(blocks[i].pts, 100 * GST_MSECOND + GstClockTime(i) * 20 * GST_MSECOND);
            // The mark on the pushed buffer belongs to its first block; repeated on the others it
            // would announce gaps that are not there.
            QCOMPARE(bool(blocks[i].flags & GST_BUFFER_FLAG_DISCONT), i == 0);
        }
        const auto samples = out.samples();
        for (std::size_t i = 0; i < 4096; ++i)
            QCOMPARE(frameIndexOf(samples[2 * i]), long(i));
    }

    // The first sender plays 0.1 and the second 0.2, so each sample tells whose it is. Once the
    // second has been heard, nothing of the first may follow, even though the first is still
    // playing at that moment.
    void laterSenderTakesTheChannelOver()
    {
        Pipeline receiver(appReceiverDescription("bridge-takeover").constData());
        Pipeline first(appSenderDescription("bridge-takeover").constData());
        Pipeline second(appSenderDescription("bridge-takeover").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        EventCounter events;
        events.attach(receiver.element("out"));
        QVERIFY(receiver.play());
        pushConstant(first.element("src"), 0.1f, 48000, 480);
        QVERIFY(first.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 2400; }));

        pushConstant(second.element("src"), 0.2f, 48000, 480);
        QVERIFY(second.play());
        auto secondHeard = [&] {
            const auto s = out.samples();
            // Comparing floats exactly is intended: the bridge has to hand samples on unchanged.
            return !s.empty() && s.back() == 0.2f;
        };
        QVERIFY(waitUntil(secondHeard));
        // The takeover has to flush what the first sender left downstream. The count is kept to
        // show at the end that stopping the first sender caused no further flush.
        const int flushesAtTakeover = events.flushStops.load();
        QVERIFY(flushesAtTakeover >= 1);

        first.stop(); // the replaced sender leaves the channel alone
        const std::size_t before = out.frames();
        // 4800 frames are 100 ms, long enough for an effect of the stop to show in the samples.
        QVERIFY(waitUntil([&] { return out.frames() >= before + 4800; }));
        const auto samples = out.samples();
        const auto blocks = out.blocks();
        std::size_t firstSecond = 0;
        // Needs no bound, as `secondHeard` has already seen a 0.2 in the collected samples.
        while (samples[2 * firstSecond] != 0.2f)
            ++firstSecond;
        for (std::size_t i = 2 * firstSecond; i < samples.size(); ++i)
            QVERIFY2(samples[i] == 0.2f, qPrintable(QStringLiteral("frame %1 of %2 after the takeover at %3")
                                                        .arg(i / 2).arg(samples.size() / 2).arg(firstSecond)));
        for (const auto& block : blocks) {
            // A block that starts exactly at the change of sender has to carry the mark, since its
            // sound does not continue the block before it.
            if (block.firstFrame == firstSecond)
                QVERIFY(block.flags & GST_BUFFER_FLAG_DISCONT);
        }
        QCOMPARE(events.flushStops.load(), flushesAtTakeover);
    }

    // The receiver may queue 50 ms but is held for 400 ms. The queue then has to be given up as a
    // whole and playback resumed from current audio after a flush, not carried on late.
    void overflowDropsTheWholeQueueAndRestartsWithAFlush()
    {
        Pipeline receiver(appReceiverDescription("bridge-overflow", "buffer-time=50000000").constData());
        Pipeline sender(appSenderDescription("bridge-overflow").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        EventCounter events;
        events.attach(receiver.element("out"));
        QVERIFY(receiver.play());
        pushRamp(sender.element("src"), 96000, 480);
        QVERIFY(sender.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));

        // The receiver stops pulling for a while: its streaming thread is held on its way out.
        GstPad* pad = gst_element_get_static_pad(receiver.element("src"), "src");
        // A blocking probe without a callback holds the streaming thread at this pad until the
        // probe is removed.
        const gulong block = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, nullptr, nullptr, nullptr);
        QTest::qWait(400);
        // Both counts are taken while the pad is still held, so that what comes after belongs to
        // the restart.
        const int flushesBefore = events.flushStops.load();
        const std::size_t framesBefore = out.frames();
        gst_pad_remove_probe(pad, block);
        gst_object_unref(pad);
        QVERIFY(waitUntil([&] { return out.frames() >= framesBefore + 4800; }));

        QVERIFY(events.flushStops.load() > flushesBefore);
        const auto samples = out.samples();
        const auto blocks = out.blocks();
        long jump = 0;
        bool sawDiscont = false;
        for (std::size_t b = 1; b < blocks.size(); ++b) {
            // Inside the ramp a block starts one index after the end of the block before. If one
            // ends at 1919 and the next starts at 15360, 13440 frames are missing. The loop starts
            // at block 1 because block 0 has none before it.
            const long previousLast = frameIndexOf(samples[2 * (blocks[b].firstFrame - 1)]);
            const long firstHere = frameIndexOf(samples[2 * blocks[b].firstFrame]);
            if (firstHere != previousLast + 1) {
                jump = std::max(jump, firstHere - previousLast - 1);
                // It is enough that one of the gaps found carries the mark.
                sawDiscont = sawDiscont || (blocks[b].flags & GST_BUFFER_FLAG_DISCONT);
            }
        }
        // Most of the 400 ms were dropped, not delivered late, and the restart was marked.
        QVERIFY2(jump >= 48000 * 200 / 1000, qPrintable(QString::number(jump)));
        QVERIFY(sawDiscont);
    }

    // Without a receiver the sender has to go on at its own pace and drop its sound, neither
    // failing nor storing it up for whoever comes later.
    void senderWithoutReceiverDropsAndLateReceiverHearsOnlyNewAudio()
    {
        Pipeline sender(appSenderDescription("bridge-late").constData());
        pushRamp(sender.element("src"), 48000, 480);
        QVERIFY(sender.play());
        QTest::qWait(250);
        QVERIFY(sender.takeError().isEmpty());

        Pipeline receiver(appReceiverDescription("bridge-late").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        QVERIFY(receiver.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));
        // The sender ran for 250 ms before the receiver existed, so the first frame heard has to
        // be number 9600 (200 ms) or later. The 50 ms between allow for the sender's start. Stored
        // audio would begin near frame 0.
        QVERIFY(frameIndexOf(out.samples()[0]) >= 48000 * 200 / 1000);
    }

    // The sender's and the receiver's streaming threads run raised while they carry the sound, and
    // are put back when their element stops, since GStreamer hands its threads on to other work.
    void bridgeThreadsAreRaisedWhileTheyCarrySoundAndPutBackWhenStopped()
    {
        if (!realTimeGranted())
            QSKIP("this machine grants no real-time priority to an unprivileged thread");
        Pipeline receiver(appReceiverDescription("bridge-priority").constData());
        Pipeline sender(appSenderDescription("bridge-priority").constData());
        QVERIFY(receiver && sender);
        SampleCollector out;
        out.attach(receiver.element("out"));
        StreamingThreadWatch sending, receiving;
        // Attached before either pipeline plays, so that the first buffers are counted too.
        sending.attach(sender.element("sink"));
        receiving.attach(receiver.element("out"));
        QVERIFY(receiver.play());
        pushRamp(sender.element("src"), 9600, 480);
        QVERIFY(sender.play());
        // Waits for all but one block of 960 frames, so the check does not hang on the very end of
        // the ramp.
        QVERIFY(waitUntil([&] { return out.frames() >= 9600 - 960; }));
        // The sender's first buffer arrives before its sink raised the thread; every later one after.
        QCOMPARE(sending.seen->raisedBuffers.load(), sending.seen->buffers.load() - 1);
        QVERIFY(receiving.seen->buffers.load() > 0);
        // Unlike the sender's, the receiver's thread has to be raised before its first buffer
        // leaves, so the two counts are equal.
        QCOMPARE(receiving.seen->raisedBuffers.load(), receiving.seen->buffers.load());
        sender.stop();
        // The thread is looked up by the id noted while it carried buffers, and checked after the
        // stop.
        QVERIFY2(threadIsBackToNormal(sending.seen->thread.load()), "the sender stayed raised after its stop");
        receiver.stop();
        QVERIFY2(threadIsBackToNormal(receiving.seen->thread.load()), "the receiver stayed raised after its stop");
    }

    // A channel takes one receiver. The second has to be refused in the state change itself, with
    // a message that names the cause, and the first has to keep working.
    void secondReceiverFailsToStart()
    {
        Pipeline first(appReceiverDescription("bridge-two").constData());
        Pipeline second(appReceiverDescription("bridge-two").constData());
        QVERIFY(first.play());
        QCOMPARE(gst_element_set_state(second.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        QCOMPARE(second.takeError(), QStringLiteral("PROGRAM audio channel already has a receiver"));

        // Sound still reaches the first receiver, so the refused start did not take or damage the
        // channel.
        Pipeline sender(appSenderDescription("bridge-two").constData());
        SampleCollector out;
        out.attach(first.element("out"));
        pushRamp(sender.element("src"), 9600, 480);
        QVERIFY(sender.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));
    }

    // A stereo float frame is 8 bytes, so 12 bytes are one and a half frames. 7680 bytes are a
    // proper 20 ms block, which leaves the lacking stamp as that row's only defect. An empty
    // `error` means the buffer has to be accepted.
    void malformedBuffersFailTheSender_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("withPts");
        QTest::addColumn<QString>("error");
        QTest::newRow("12 bytes") << 12 << true << "PROGRAM audio requires timestamped 48 kHz stereo float PCM";
        QTest::newRow("no PTS") << 7680 << false << "PROGRAM audio requires timestamped 48 kHz stereo float PCM";
        QTest::newRow("empty") << 0 << true << QString();
    }

    void malformedBuffersFailTheSender()
    {
        QFETCH(int, bytes);
        QFETCH(bool, withPts);
        QFETCH(QString, error);
        Pipeline receiver(appReceiverDescription("bridge-bad").constData());
        QVERIFY(receiver.play());
        // Built by hand with no caps stated, so the odd buffer gets as far as the sink, whose own
        // check is under test.
        Pipeline sender("appsrc name=src format=time ! kelmaraudiosink channel=bridge-bad");
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(bytes), nullptr);
        gst_buffer_memset(buffer, 0, 0, gsize(bytes));
        GST_BUFFER_PTS(buffer) = withPts ? 0 : GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(sender.element("src")), buffer);
        // Gives the accepted row an end to wait for; in the failing rows the error is expected
        // first.
        gst_app_src_end_of_stream(GST_APP_SRC(sender.element("src")));
        gst_element_set_state(sender.get(), GST_STATE_PLAYING); // the error may fail the change itself
        GstBus* bus = gst_element_get_bus(sender.get());
        // Returns whichever of the two comes first, or null after 3 s, which the check below turns
        // into a failure.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 3 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        gst_object_unref(bus);
        QVERIFY(message);
        if (error.isEmpty()) {
            QCOMPARE(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
        } else {
            QCOMPARE(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            QCOMPARE(QString::fromUtf8(e->message), error);
            QCOMPARE(e->code, int(GST_STREAM_ERROR_FORMAT));
            g_error_free(e);
        }
        gst_message_unref(message);
    }

    // The receiver's timeline starts 160 ms after the sender's. The eight blocks due before that
    // have no place on it and are dropped, and the ninth, starting at frame 7680, is stamped 0.
    void audioFromBeforeTheReceiverStartedIsDroppedAndMarked()
    {
        Pipeline receiver(appReceiverDescription("bridge-early").constData());
        Pipeline sender(appSenderDescription("bridge-early").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        const GstClockTime now = systemClockNow();
        sender.setBaseTime(now);
        // 160 ms is a whole number of 20 ms blocks, so the receiver's start falls on a block
        // boundary and the first index and stamp can be checked exactly.
        receiver.setBaseTime(now + 160 * GST_MSECOND);
        QVERIFY(receiver.play());
        pushRamp(sender.element("src"), 19200, 960);
        QVERIFY(sender.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));
        const auto blocks = out.blocks();
        // The first block follows dropped audio, so it has to be marked as a break.
        QVERIFY(blocks[0].flags & GST_BUFFER_FLAG_DISCONT);
        // The first block heard is the one due at the receiver's start, stamped from its timeline.
        QCOMPARE(frameIndexOf(out.samples()[0]), long(48000 * 160 / 1000));
        QCOMPARE(blocks[0].pts, GstClockTime(0));
    }

    // The receiver reports its own latency plus that of the current sender. Alone it gives 10 ms
    // at least and 200 ms at most, its two default times; a sender with 40 ms makes that 50 and
    // 240.
    void latencyFollowsTheCurrentSender()
    {
        Pipeline receiver(appReceiverDescription("bridge-latency").constData());
        QVERIFY(receiver.play());
        GstElement* src = receiver.element("src");
        // Succeeds only if the element answers and calls itself live; the two figures come back
        // through the references.
        auto query = [&](GstClockTime& min, GstClockTime& max) {
            GstQuery* q = gst_query_new_latency();
            const bool ok = gst_element_query(src, q);
            gboolean live = FALSE;
            gst_query_parse_latency(q, &live, &min, &max);
            gst_query_unref(q);
            return ok && live;
        };
        GstClockTime min = 0, max = 0;
        QVERIFY(query(min, max));
        QCOMPARE(min, 10 * GST_MSECOND);
        QCOMPARE(max, 200 * GST_MSECOND);

        // A live sender whose pipeline latency is one 40 ms buffer.
        Pipeline sender("audiotestsrc is-live=true samplesperbuffer=1920 ! " KELMAR_PCM_CAPS
                        " ! kelmaraudiosink channel=bridge-latency processing-deadline=0");
        GstBus* bus = gst_element_get_bus(receiver.get());
        // Switching the bus to flushing and back empties it, so the latency messages from the
        // receiver's own start are not counted below.
        gst_bus_set_flushing(bus, TRUE);
        gst_bus_set_flushing(bus, FALSE);
        QVERIFY(sender.play());
        // The sender's latency reaches the receiver some time after the start, so the query is
        // repeated until it shows.
        const bool announced = waitUntil([&] { return query(min, max) && min == 50 * GST_MSECOND; });
        QVERIFY2(announced, qPrintable(QString::number(min)));
        QCOMPARE(max, 240 * GST_MSECOND);
        // Leaves time for surplus messages to arrive before they are counted.
        QTest::qWait(200);
        int latencyMessages = 0;
        // Messages of other types are discarded on the way, which is fine as nothing here reads
        // them later.
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_LATENCY)) {
            if (GST_MESSAGE_SRC(m) == GST_OBJECT(src))
                ++latencyMessages;
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        // One change of latency has to be announced once: each message makes an application
        // recalculate the whole pipeline's latency.
        QCOMPARE(latencyMessages, 1);
    }

    // The receiver's pipeline plays a block its own latency after the block's stamp: the part beyond
    // what the sender asked for reaches the sender as its render delay, so the sender's pipeline (its
    // picture) waits as long as the sound takes after the bridge. Neither side's figure feeds back.
    void senderRendersAheadByTheReceiversLatencyAfterTheBridge()
    {
        // 10 ms of the receiver itself and a sink that reports 50 ms of its own.
        Pipeline receiver("kelmaraudiosrc name=src channel=bridge-downstream ! "
                          "fakesink sync=true async=false processing-deadline=0 render-delay=50000000");
        QVERIFY(receiver.play());
        Pipeline sender("audiotestsrc is-live=true samplesperbuffer=1920 ! " KELMAR_PCM_CAPS
                        " ! kelmaraudiosink name=bridge channel=bridge-downstream processing-deadline=0 "
                        "cover-receiver-latency=true");
        QVERIFY(sender.play());
        GstElement* sink = sender.element("bridge");
        // Read from the sink's property because the receiver's figure arrives after the start; the
        // tests poll it until it settles.
        auto renderDelay = [&] {
            guint64 delay = 0;
            g_object_get(sink, "render-delay", &delay, nullptr);
            return delay;
        };
        auto latencyOf = [](GstElement* element, GstClockTime& min) {
            GstQuery* q = gst_query_new_latency();
            const bool ok = gst_element_query(element, q);
            gboolean live = FALSE;
            GstClockTime max = 0;
            gst_query_parse_latency(q, &live, &min, &max);
            gst_query_unref(q);
            return ok && live;
        };
        // 60 ms are the receiver's own 10 ms plus the 50 ms its sink reports.
        QVERIFY2(waitUntil([&] { return renderDelay() == 60 * GST_MSECOND; }), qPrintable(QString::number(renderDelay())));

        // The sender's pipeline covers its 40 ms buffer and the 60 ms after the bridge.
        GstClockTime min = 0;
        QVERIFY(latencyOf(sender.get(), min));
        QCOMPARE(min, 100 * GST_MSECOND);
        // Spreads the new latency through the sender's pipeline, from where the bridge learns what
        // to ask of the receiver.
        QVERIFY(gst_bin_recalculate_latency(GST_BIN(sender.get())));
        // The receiver is asked to cover the 40 ms only: the rest is rendered ahead.
        GstElement* src = receiver.element("src");
        // 50 ms are the 40 ms asked for by the sender and the receiver's own 10 ms. Were the 60 ms
        // of render delay included, the delay would be counted twice.
        QVERIFY(waitUntil([&] { return latencyOf(src, min) && min == 50 * GST_MSECOND; }));
        QVERIFY(gst_bin_recalculate_latency(GST_BIN(receiver.get())));
        QVERIFY(latencyOf(receiver.get(), min));
        // The source's 50 ms and the sink's 50 ms. Both pipelines now come to 100 ms, which keeps
        // picture and sound together.
        QCOMPARE(min, 100 * GST_MSECOND);
        QTest::qWait(100);
        // Both sides have recalculated by now. If one side's figure fed the other's, the delay
        // would have moved away from 60 ms.
        QCOMPARE(renderDelay(), 60 * GST_MSECOND);

        // A sender not asked to cover it (no picture waits for its sound) renders on time.
        Pipeline plainReceiver("kelmaraudiosrc channel=bridge-plain ! "
                               "fakesink sync=true async=false processing-deadline=0 render-delay=50000000");
        QVERIFY(plainReceiver.play());
        Pipeline plain("audiotestsrc is-live=true samplesperbuffer=1920 ! " KELMAR_PCM_CAPS
                       " ! kelmaraudiosink name=bridge channel=bridge-plain processing-deadline=0");
        QVERIFY(plain.play());
        // Starts at 1, so that a 0 has to come from the property and not from the variable.
        guint64 plainDelay = 1;
        g_object_get(plain.element("bridge"), "render-delay", &plainDelay, nullptr);
        QCOMPARE(plainDelay, guint64(0));
        QVERIFY(latencyOf(plain.get(), min));
        // Just the 40 ms buffer: without cover-receiver-latency the receiver's 60 ms stay out of
        // the sender's pipeline.
        QCOMPARE(min, 40 * GST_MSECOND);

        // A receiver whose sink reports nothing of its own lets the sender render on time again.
        Pipeline quiet("kelmaraudiosrc name=src channel=bridge-quiet ! fakesink sync=false async=false");
        QVERIFY(quiet.play());
        Pipeline alone("audiotestsrc ! " KELMAR_PCM_CAPS " ! kelmaraudiosink channel=bridge-quiet cover-receiver-latency=true");
        QVERIFY(alone.play());
        GstClockTime aloneMin = 1;
        QVERIFY(latencyOf(alone.get(), aloneMin));
        QCOMPARE(aloneMin, GstClockTime(0));
    }

    // A sender that renders ahead for the receiver's latency ends its stream when its last sound is
    // heard, not when it entered the channel: what ends on EOS (an End Mode) follows the sound.
    void endOfStreamComesWhenTheLastSoundIsHeard()
    {
        // The sink's 150 ms and the receiver's own 10 ms make the render delay of 160 ms awaited
        // below.
        Pipeline receiver("kelmaraudiosrc name=src channel=bridge-eos ! "
                          "fakesink sync=true async=false processing-deadline=0 render-delay=150000000");
        QVERIFY(receiver.play());
        // 200 ms of sound.
        Pipeline sender("audiotestsrc num-buffers=10 samplesperbuffer=960 ! " KELMAR_PCM_CAPS
                        " ! kelmaraudiosink name=bridge channel=bridge-eos cover-receiver-latency=true");
        GstElement* sink = sender.element("bridge");
        // Paused first, so that the delay is known and the latency recalculated before the clock
        // starts to count.
        QVERIFY(sender.pause());
        QVERIFY(waitUntil([&] {
            guint64 delay = 0;
            g_object_get(sink, "render-delay", &delay, nullptr);
            return delay == 160 * GST_MSECOND;
        }));
        QVERIFY(gst_bin_recalculate_latency(GST_BIN(sender.get())));
        GstBus* bus = gst_element_get_bus(sender.get());
        // Read before the change to playing, so the time measured includes all of the playback.
        const GstClockTime started = systemClockNow();
        QVERIFY(sender.play());
        GstMessage* eos = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const GstClockTime ended = systemClockNow();
        QVERIFY(eos && GST_MESSAGE_TYPE(eos) == GST_MESSAGE_EOS);
        gst_message_unref(eos);
        gst_object_unref(bus);
        // 200 ms of sound plus 160 ms of delay are 360 ms, checked with 10 ms to spare. An end
        // reported when the last sound entered the channel would come near 200 ms.
        QVERIFY2(ended - started >= 350 * GST_MSECOND, qPrintable(QString::number((ended - started) / GST_MSECOND)));
    }

    void detachedSenderNeverFeedsTheChannelAgain()
    {
        // Neither null nor an element that is no bridge sender may upset the call.
        detachAudioBridgeSender(nullptr);
        GstElement* other = gst_element_factory_make("fakesink", nullptr);
        detachAudioBridgeSender(other);
        gst_object_unref(other);

        Pipeline receiver(appReceiverDescription("bridge-detach").constData());
        Pipeline sender(appSenderDescription("bridge-detach").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        QVERIFY(receiver.play());
        // Two seconds of sound, so the sender still has plenty queued when it is detached and
        // silence cannot come from running dry.
        pushRamp(sender.element("src"), 96000, 480);
        QVERIFY(sender.play());
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));
        detachAudioBridgeSender(sender.element("sink"));
        // Lets a block that was under way at the detach arrive before the count is taken.
        QTest::qWait(50);
        const std::size_t afterDetach = out.frames();
        QTest::qWait(200);
        QVERIFY(out.frames() <= afterDetach + 960); // at most the block already on its way

        sender.stop();
        // Detaching lasts beyond a restart: the sender may start again without failing, but its
        // sound must not reach the channel.
        QCOMPARE(gst_element_set_state(sender.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE, false);
        pushRamp(sender.element("src"), 9600, 480);
        const std::size_t restarted = out.frames();
        QTest::qWait(200);
        // Exact this time, without the allowance of one block, because the sender was stopped and
        // nothing is on its way any more.
        QCOMPARE(out.frames(), restarted);
    }

    // A new name set during playback is ignored and the old one is still reported, so the element
    // does not claim a channel it is not using.
    void channelNameIsFixedWhileStarted()
    {
        Pipeline receiver(appReceiverDescription("bridge-name").constData());
        QVERIFY(receiver.play());
        GstElement* src = receiver.element("src");
        g_object_set(src, "channel", "bridge-other", nullptr);
        gchar* name = nullptr;
        g_object_get(src, "channel", &name, nullptr);
        QCOMPARE(QByteArray(name), QByteArray("bridge-name"));
        g_free(name);
        receiver.stop();
        // Starting again on the same channel works because the stop gave it up; a channel still
        // held would refuse the receiver, as in secondReceiverFailsToStart.
        QVERIFY(receiver.play());
        Pipeline sender(appSenderDescription("bridge-name").constData());
        SampleCollector out;
        out.attach(receiver.element("out"));
        pushRamp(sender.element("src"), 9600, 480);
        QVERIFY(sender.play());
        // Sound sent to the old name arrives, which shows that the refused name was not kept for
        // the next start either.
        QVERIFY(waitUntil([&] { return out.frames() >= 960; }));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AudioBridgeTest)
#include "tst_audiobridge.moc"
