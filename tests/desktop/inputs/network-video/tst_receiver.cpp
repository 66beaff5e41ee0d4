// An NDI source received through the loopback add-on into appsrc ! appsink on the system clock.
#include "fakeaddoncount.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoreceiver.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "support/testenv.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QtTest>

#include <memory>
#include <vector>

using namespace kelmar;

using kelmar::test::waitFor;

namespace {

// Must match what the feed publishes: initTestCase() sets the host to "FEEDHOST" and init()
// creates the sender "Feed", which together give "FEEDHOST (Feed)". Change all three together, or
// no receiver finds its source.
const QString kSource = QStringLiteral("FEEDHOST (Feed)");

// Owns one reference each to the pipeline, source and sink. The tests hand src to a receiver
// declared after the Pipeline, so the receiver is destroyed first, while the source is still alive
// and playing.
struct Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* sink = nullptr;
    Pipeline()
    {
        // With sync=false the sink hands samples over as they arrive, whatever their timestamps,
        // so the tests can read timestamps without waiting for them. With async=false the change
        // to PLAYING does not wait for a first buffer, which comes only when a test sends one.
        pipeline = gst_parse_launch("appsrc name=src format=time is-live=true ! appsink name=sink sync=false async=false", nullptr);
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), gst_system_clock_obtain());
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Live: playing without preroll once the source has the pipeline's clock.
        waitFor([&] {
            GstClock* clock = gst_element_get_clock(src);
            if (clock)
                gst_object_unref(clock);
            // The reference is already given back here, so the pointer is only compared with null
            // and not followed.
            return clock != nullptr;
        }, 5000);
    }
    ~Pipeline()
    {
        // GStreamer elements have to be in the NULL state before their last reference goes, so
        // this comes ahead of the unrefs.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    // Returns null on timeout or end of stream. The caller owns the sample, which is why the tests
    // wrap it in Sample.
    GstSample* pull(int ms = 5000) { return gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(ms) * GST_MSECOND); }
    // The next error or end of stream on the bus, or null.
    GstMessage* next(int ms)
    {
        GstBus* bus = gst_element_get_bus(pipeline);
        // Messages of other types that come first are popped and discarded. With ms = 0 this only
        // looks at what is already queued. The caller has to unref the returned message.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(ms) * GST_MSECOND,
                                                         GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        gst_object_unref(bus);
        return message;
    }
};

// Takes error messages only, so callers check the type first. The message stays the caller's to
// unref.
QString errorText(GstMessage* message)
{
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

// Holds the reference from pull() and drops it at the end of the scope. A null sample may be
// stored, but the accessors need a real one, so the tests verify sample before using them.
struct Sample {
    GstSample* sample;
    explicit Sample(GstSample* s) : sample(s) {}
    ~Sample() { if (sample) gst_sample_unref(sample); }
    GstBuffer* buffer() const { return gst_sample_get_buffer(sample); }
    QString format() const
    {
        return QString::fromUtf8(gst_structure_get_string(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "format"));
    }
    bool discont() const { return GST_BUFFER_FLAG_IS_SET(buffer(), GST_BUFFER_FLAG_DISCONT); }
    QByteArray bytes() const
    {
        QByteArray out(int(gst_buffer_get_size(buffer())), '\0');
        gst_buffer_extract(buffer(), 0, out.data(), out.size());
        return out;
    }
};

} // namespace

// Plays both ends of a connection. The test publishes frames through its own add-on handle, a
// NetworkVideoReceiver under test picks them up and pushes them into the appsrc of a Pipeline, and
// the test reads the result from the appsink or the bus. One runtime serves the whole class, while
// init() and cleanup() give each test a new feed. A test waits until the fake add-on counts one
// receiver before it sends or removes anything.
class NetworkVideoReceiverTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<kelmar::NetworkVideoRuntime> m_runtime;
    // The sending side, separate from the runtime's use of the add-on. m_sender belongs to this
    // context, so it is destroyed before the library is reset.
    std::unique_ptr<NetworkVideoAddonLibrary> m_feed;
    void* m_sender = nullptr;

    void sendVideo(int width, int height, int stride, bool alpha, unsigned char mark)
    {
        std::vector<unsigned char> pixels(size_t(stride) * size_t(height), 0x55);
        // The first byte identifies the frame, so a test can tell which of several sent frames
        // came out.
        pixels[0] = mark;
        NetworkVideoVideoFrame frame{pixels.data(), width, height, stride, 30000, 1001, alpha ? 1 : 0, 0};
        m_feed->api->sendVideo(m_feed->context, m_sender, &frame);
    }
    void sendAudio(int channels, int frames, float base = 0.f)
    {
        std::vector<float> samples(size_t(channels) * size_t(frames));
        // Interleaved, and each channel holds one constant value: with base 0, channel 0 is 0.0,
        // channel 1 is 0.1 and channel 5 is 0.5. A mixed-up channel therefore shows in the value
        // itself.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = base + float(i % size_t(channels)) / 10.f;
        NetworkVideoAudioFrame frame{samples.data(), 48000, channels, frames, 0, 0};
        m_feed->api->sendAudio(m_feed->context, m_sender, &frame);
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        qputenv("KELMAR_FAKE_NDI_HOST", "FEEDHOST");
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        NetworkVideoSettings s;
        s.inputEnabled = true;
        writeNetworkVideoSettings(s);
        m_runtime = std::make_unique<kelmar::NetworkVideoRuntime>();
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000));
    }
    void init()
    {
        m_feed = std::make_unique<NetworkVideoAddonLibrary>();
        QVERIFY(m_feed->context);
        m_sender = m_feed->api->createSender(m_feed->context, "Feed");
        QVERIFY(m_sender);
    }
    void cleanup()
    {
        // Null when lostSource() has already destroyed the sender or init() did not get one.
        if (m_sender)
            m_feed->api->destroySender(m_feed->context, m_sender);
        m_sender = nullptr;
        m_feed.reset();
        // The next test waits for a count of exactly 1, so a receiver left over from this one
        // would satisfy that wait too early.
        QVERIFY(waitFor([] { return fakeCount("receivers") == 0; }, 5000));
    }
    void cleanupTestCase()
    {
        m_runtime->stop();
        QVERIFY(waitFor([&] { return m_runtime->isFinished(); }, 10000));
    }

    // BGRx then BGRA: caps set once per change with DISCONT; bad frames dropped without a word.
    void video()
    {
        Pipeline p;
        // The last argument is false for video and true for audio. Held by pointer so that it can
        // be destroyed in the middle of the test.
        auto receiver = std::make_shared<kelmar::NetworkVideoReceiver>(networkVideoUriForSource(kSource), p.src, false);
        QVERIFY(waitFor([] { return fakeCount("receivers") == 1; }, 5000));
        sendVideo(4, 2, 20, false, 1);
        Sample first(p.pull());
        QVERIFY(first.sample);
        QCOMPARE(first.format(), QString("BGRx"));
        QVERIFY(first.discont());
        // The lines were sent with a stride of 20 for 16 bytes of pixels. The result is 32 bytes
        // and not 40, so the padding is removed.
        QCOMPARE(first.bytes().size(), 4 * 4 * 2);
        // One frame at 30000/1001 per second lasts 33366666 ns after rounding down.
        QCOMPARE(GST_BUFFER_DURATION(first.buffer()), gst_util_uint64_scale(GST_SECOND, 1001, 30000));
        GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(first.sample), 0);
        int n = 0, d = 0;
        QVERIFY(gst_structure_get_fraction(s, "framerate", &n, &d));
        QCOMPARE(n, 30000);
        QCOMPARE(d, 1001);

        sendVideo(8193, 100, 8193 * 4, true, 2); // too wide
        sendVideo(4, 2, 15, true, 3);            // stride shorter than a line
        sendVideo(4, 2, 16, true, 4);
        sendVideo(4, 2, 16, true, 5);
        Sample second(p.pull());
        QVERIFY(second.sample);
        // Marks 2 and 3 belong to the refused frames, so the next sample has to be mark 4. It also
        // brings the change to BGRA and with it DISCONT, while mark 5 has the same caps and no
        // flag.
        QCOMPARE(second.bytes().at(0), char(4));
        QCOMPARE(second.format(), QString("BGRA"));
        QVERIFY(second.discont());
        Sample third(p.pull());
        QVERIFY(third.sample);
        QCOMPARE(third.bytes().at(0), char(5));
        QVERIFY(!third.discont());
        QVERIFY(!p.next(0));

        // Destroying it while the source sends posts nothing.
        sendVideo(4, 2, 16, true, 6);
        receiver.reset();
        sendVideo(4, 2, 16, true, 7);
        QVERIFY(!p.next(100));
    }

    void channels_data()
    {
        QTest::addColumn<int>("channels");
        // The value expected in the second output channel. The output is stereo in both rows: mono
        // is copied to both sides (0.0), and of six channels the first two are kept (0.1).
        QTest::addColumn<float>("right");
        QTest::newRow("mono") << 1 << 0.0f;
        QTest::newRow("six") << 6 << 0.1f;
    }
    void channels()
    {
        QFETCH(int, channels);
        QFETCH(float, right);
        Pipeline p;
        kelmar::NetworkVideoReceiver receiver(networkVideoUriForSource(kSource), p.src, true);
        QVERIFY(waitFor([] { return fakeCount("receivers") == 1; }, 5000));
        sendAudio(channels, 480);
        Sample sample(p.pull());
        QVERIFY(sample.sample);
        QCOMPARE(sample.format(), QString("F32LE"));
        const QByteArray bytes = sample.bytes();
        // 480 frames of two 4-byte floats make 3840 bytes, whatever the number of channels sent.
        QCOMPARE(bytes.size(), 480 * 8);
        const auto* f = reinterpret_cast<const float*>(bytes.constData());
        for (int i = 0; i < 480; ++i) {
            QCOMPARE(f[2 * i], 0.0f);
            QCOMPARE(f[2 * i + 1], right);
        }
        QCOMPARE(GST_BUFFER_DURATION(sample.buffer()), 10 * GST_MSECOND);
    }

    // Blocks continue their own time line until the clock is more than 200 ms away.
    void audioClock()
    {
        // Nothing sleeps here. Running time is clock time minus base time, so lowering the
        // source's base time makes the next block look late by that amount.
        Pipeline p;
        kelmar::NetworkVideoReceiver receiver(networkVideoUriForSource(kSource), p.src, true);
        QVERIFY(waitFor([] { return fakeCount("receivers") == 1; }, 5000));
        sendAudio(2, 480);
        Sample a(p.pull());
        QVERIFY(a.sample && a.discont());
        const GstClockTime start = GST_BUFFER_PTS(a.buffer());
        QVERIFY(GST_CLOCK_TIME_IS_VALID(start));
        // Arriving 150 ms late: the running time moves on, the time line does not.
        gst_element_set_base_time(p.src, gst_element_get_base_time(p.src) - 150 * GST_MSECOND);
        sendAudio(2, 480);
        Sample b(p.pull());
        QVERIFY(b.sample);
        QVERIFY(!b.discont());
        // 480 frames at 48 kHz last 10 ms, so the block joins directly onto the first, although
        // the clock is some 140 ms further on.
        QCOMPARE(GST_BUFFER_PTS(b.buffer()), start + 10 * GST_MSECOND);
        // 250 ms: re-anchored on the clock.
        gst_element_set_base_time(p.src, gst_element_get_base_time(p.src) - 100 * GST_MSECOND);
        sendAudio(2, 480);
        Sample c(p.pull());
        QVERIFY(c.sample);
        QVERIFY(c.discont());
        // The shifts add up to 250 ms while the time line stood at start + 20 ms, a gap of at
        // least 230 ms. The real time spent between the blocks comes on top, hence >= and not
        // equality.
        QVERIFY(GST_BUFFER_PTS(c.buffer()) >= start + 250 * GST_MSECOND);
    }

    void lostSource()
    {
        Pipeline p;
        kelmar::NetworkVideoReceiver receiver(networkVideoUriForSource(kSource), p.src, false);
        QVERIFY(waitFor([] { return fakeCount("receivers") == 1; }, 5000));
        m_feed->api->destroySender(m_feed->context, m_sender);
        // Keeps cleanup() from destroying the sender a second time.
        m_sender = nullptr;
        GstMessage* error = p.next(5000);
        QVERIFY(error && GST_MESSAGE_TYPE(error) == GST_MESSAGE_ERROR);
        QCOMPARE(errorText(error), QString("NDI input was disconnected."));
        gst_message_unref(error);
        // Nothing reached the sink, so it holds the end of stream without a bus message.
        QVERIFY(waitFor([&] { return gst_app_sink_is_eos(GST_APP_SINK(p.sink)); }, 5000));
    }

    // Output settings leave a running receiver alone; disabling input ends it, without an error.
    void admission()
    {
        Pipeline p;
        kelmar::NetworkVideoReceiver receiver(networkVideoUriForSource(kSource), p.src, false);
        QVERIFY(waitFor([] { return fakeCount("receivers") == 1; }, 5000));
        // Starts from the settings in force, so that the output name is the only difference.
        NetworkVideoSettings s = networkVideoRuntimeState().settings;
        s.outputName = "Elsewhere";
        applyNetworkVideoSettings(s);
        sendVideo(4, 2, 16, false, 9);
        Sample sample(p.pull());
        QVERIFY(sample.sample);
        QVERIFY(!p.next(0));

        s.inputEnabled = false;
        applyNetworkVideoSettings(s);
        GstMessage* eos = p.next(5000);
        QVERIFY(eos);
        // next() returns whichever comes first, so an error posted before the end of stream would
        // fail here. Unlike in lostSource(), a frame has already reached the sink.
        QCOMPARE(GST_MESSAGE_TYPE(eos), GST_MESSAGE_EOS);
        gst_message_unref(eos);
        // The runtime is shared by all tests in this class, so input has to be available again
        // before the next one.
        s.inputEnabled = true;
        applyNetworkVideoSettings(s);
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000));
    }

    void refused()
    {
        Pipeline p;
        // An address without a source name, which is refused with the same text as a disabled
        // input.
        kelmar::NetworkVideoReceiver receiver("network-video://", p.src, false);
        GstMessage* error = p.next(5000);
        QVERIFY(error && GST_MESSAGE_TYPE(error) == GST_MESSAGE_ERROR);
        QCOMPARE(errorText(error), QString("NDI input is disabled, unavailable, or refers to this KELMAR's own output."));
        gst_message_unref(error);
        // The refusal is reported once: no second error and no end of stream follows on the bus.
        QVERIFY(!p.next(100));
    }
};

QTEST_GUILESS_MAIN(NetworkVideoReceiverTest)
#include "tst_receiver.moc"
