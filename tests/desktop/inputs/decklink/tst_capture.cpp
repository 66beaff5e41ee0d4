// DeckLink captures shared by receivers, fed from the stand-in add-on into appsrc ! appsink pipelines.
#include "decklinkkit.h"
#include "inputs/decklink/decklinkreceiver.h"
#include "inputs/decklink/decklinkruntime.h"
#include "support/testenv.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <optional>

using kelmar::DeckLinkReceiver;
using kelmar::test::waitFor;
using namespace decklinktest;

namespace {

// Holds copies of an error's parts, so that the GStreamer message and its GError can be freed
// before the test looks at them.
struct PostedError {
    // A GST_RESOURCE_ERROR code, or -1 when the error came from another domain, since equal
    // numbers mean different things in different domains.
    int code = 0;
    QString message;
    QString debug;
};

// One consumer pipeline: a live appsrc the receiver pushes into, an appsink the test pulls from.
struct Consumer {
    // The sink holds one buffer and drops the older one, so a slow test sees a recent frame and
    // never blocks the pipeline. With sync=false buffers arrive without waiting for their
    // presentation time.
    Consumer()
    {
        pipeline = gst_parse_launch("appsrc name=src is-live=true format=time ! appsink name=sink sync=false "
                                    "max-buffers=1 drop=true",
                                    nullptr);
        // gst_bin_get_by_name() returns a new reference, which the destructor has to release for
        // both elements.
        source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Consumer()
    {
        // The receiver goes first because it pushes into the source; the pipeline is stopped and
        // the references are released after that.
        receiver.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(source);
        gst_object_unref(pipeline);
    }
    void receive(const QString& uri, bool audio = false)
    {
        // The new receiver is built before an earlier one would be destroyed. Tests that need the
        // old one gone first reset it themselves or use a second consumer.
        receiver = std::make_unique<DeckLinkReceiver>(uri, source, audio);
    }
    // The newest sample, or null after the wait.
    GstSample* pull(int ms = 10000) { return gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(ms) * GST_MSECOND); }
    // Waits up to ten seconds for a sample and gives it back at once; for tests that care about
    // arrival and not content.
    bool receives()
    {
        GstSample* sample = pull();
        if (sample)
            gst_sample_unref(sample);
        return sample != nullptr;
    }
    // Takes the next error off the bus, or gives nothing once the time is up. With 0 it doesn't
    // wait, which is how tests check that nothing was posted so far. The error is removed, so a
    // second call finds a later one or none.
    std::optional<PostedError> error(int ms = 10000)
    {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(ms) * GST_MSECOND, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!message)
            return std::nullopt;
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        // The texts are copied here, before the originals are freed below.
        PostedError posted{error->domain == GST_RESOURCE_ERROR ? error->code : -1, QString::fromUtf8(error->message),
                           QString::fromUtf8(debug)};
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
        return posted;
    }
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* sink = nullptr;
    // Tests reset this on its own to end a subscription while the pipeline keeps playing.
    std::unique_ptr<DeckLinkReceiver> receiver;
};

// Device 1, channel 0, connection 1, mode 0.
const QString kInput = QStringLiteral("decklink://1/0/1/0");
// Two input channels, 0 and 1, of the same device, for the tests that run two captures at once.
const char kTwoInputs[] = "in:1:0:1:Card A:7=320x180=180p 50;in:1:1:1:Card A:7=320x180=180p 50";

// Lets the stand-in make a few more frames than it has so far.
bool framesPass(int count)
{
    // Counts from now: with 12 frames made so far and a count of 3 it waits for 15. Gives false
    // after ten seconds.
    const int start = fakeCount("frames");
    return waitFor([&] { return fakeCount("frames") >= start + count; }, 10000);
}

} // namespace

class DeckLinkCaptureTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        useFakeAddon();
    }
    void init() { resetFake(); }
    void cleanup()
    {
        QVERIFY(waitFor([] { return deckLinkRuntimeState().activeCaptures == 0; }, 10000));
        QCOMPARE(fakeCount("inputs"), 0);
        resetFake();
        // Turns input back on after disablingInputEndsEveryCapture(); the later tests need it
        // enabled.
        applyDeckLinkSettings(DeckLinkSettings{});
    }

    void receiversShareOneCapture()
    {
        const int starts = fakeCount("startInput");
        Consumer first, second, other;
        first.receive(kInput);
        second.receive(kInput);
        // Subscriber ids count from 1 within a capture; 0 means that the receiver did not
        // subscribe, as for the refused one below.
        QCOMPARE(first.receiver->subscriberId(), 1u);
        QCOMPARE(second.receiver->subscriberId(), 2u);
        QVERIFY(first.receives());
        QVERIFY(second.receives());
        // Both receivers are served, yet the input was started once.
        QCOMPARE(fakeCount("startInput"), starts + 1);

        // Another connection of the busy channel is refused; the running capture goes on.
        other.receive(QStringLiteral("decklink://1/0/2/0"));
        const std::optional<PostedError> busy = other.error();
        QVERIFY(busy);
        QCOMPARE(busy->code, int(GST_RESOURCE_ERROR_BUSY));
        QCOMPARE(busy->message, QStringLiteral("This DeckLink channel is already capturing another connection or format."));
        QCOMPARE(busy->debug, QStringLiteral("DeckLink input channel is busy"));
        QCOMPARE(other.receiver->subscriberId(), 0u);

        // The capture must outlive the receiver that began it: frames go on and one input stays
        // open until the second receiver leaves too.
        first.receiver.reset();
        QVERIFY(framesPass(3));
        QVERIFY(second.receives());
        QCOMPARE(fakeCount("inputs"), 1);
        second.receiver.reset();
        QVERIFY(waitFor([] { return fakeCount("inputs") == 0; }, 10000));
        // Neither sharing, the refused neighbour nor leaving may post an error to these two
        // pipelines.
        QVERIFY(!first.error(0) && !second.error(0));
    }

    void replacementWaitsForTheOldWorker()
    {
        Consumer old, replacement;
        old.receive(kInput);
        QVERIFY(old.receives());
        // Read after the first frame has arrived, so the start of the old capture is already
        // included.
        const int starts = fakeCount("startInput");
        old.receiver.reset();
        // Mode 7 instead of 0 makes this a different request for the same channel. It must not be
        // refused as busy, because the old capture has no receiver left and is just ending.
        replacement.receive(QStringLiteral("decklink://1/0/1/7"));
        QVERIFY(replacement.receives());
        QCOMPARE(fakeCount("startInput"), starts + 1);
        // At most one input was open at any time, so the new capture waited until the old one had
        // closed its own.
        QCOMPARE(fakeCount("peakInputs"), 1);
        QVERIFY(!replacement.error(0));
    }

    void channelsRunApart()
    {
        setFake("channels", kTwoInputs);
        Consumer zero, one;
        zero.receive(kInput);
        one.receive(QStringLiteral("decklink://1/1/1/0"));
        QVERIFY(zero.receives());
        QVERIFY(one.receives());
        // A capture belongs to a channel and not to a device: both inputs of the card are open
        // together.
        QCOMPARE(fakeCount("inputs"), 2);
        QVERIFY(!zero.error(0) && !one.error(0));
    }

    void watchdogs_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The earliest time at which the error may come; a sooner one would mean that the watchdog
        // gives up too quickly.
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("message");
        QTest::newRow("no signal") << QByteArray("nosignal") << 3000 << "DeckLink input has no signal.";
        QTest::newRow("frames stop") << QByteArray("stall=3") << 5000
                                     << "No DeckLink input frames arrived; check signal and input format.";
    }
    void watchdogs()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, afterMs);
        QFETCH(QString, message);
        setFake("input", input.constData());
        Consumer video, audio;
        QElapsedTimer clock;
        // Started before the receivers, so a slow start of the worker can only lengthen the
        // measured time and never break the lower bound.
        clock.start();
        video.receive(kInput);
        audio.receive(kInput, true);
        // The wait is far longer than the longest watchdog row, to leave room on a loaded machine.
        const std::optional<PostedError> error = video.error(30000);
        QVERIFY(error);
        QVERIFY(clock.elapsed() >= afterMs);
        QCOMPARE(error->code, int(GST_RESOURCE_ERROR_READ));
        QCOMPARE(error->message, message);
        QCOMPARE(error->debug, QStringLiteral("DeckLink input"));
        // The audio receiver shares the capture and has to hear of its end as well, with the same
        // message.
        const std::optional<PostedError> audioError = audio.error();
        QVERIFY(audioError);
        QCOMPARE(audioError->message, message);
    }

    void videoChecks_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The size after row padding is removed. UYVY takes 2 bytes a pixel, 1920 x 1080 x 2 =
        // 4147200; BGRA takes 4, 320 x 180 x 4 = 230400.
        QTest::addColumn<int>("bytes"); // 0: skipped
        QTest::addColumn<QString>("caps");
        QTest::newRow("UYVY 1080") << QByteArray("format=uyvy,width=1920,height=1080") << 4147200
                                   << "video/x-raw, format=(string)UYVY, width=(int)1920, height=(int)1080, "
                                      "framerate=(fraction)50/1, pixel-aspect-ratio=(fraction)1/1, "
                                      "interlace-mode=(string)progressive";
        // Rows of 3848 bytes carry 8 bytes of padding after 1920 x 2 = 3840 of picture, so the
        // expected size is the same as without padding.
        QTest::newRow("UYVY padded rows") << QByteArray("format=uyvy,width=1920,height=1080,rowbytes=3848") << 4147200 << "";
        // 3848 x 1080 is 4155840, but the frame claims 4147200; reading it by rows would run past
        // its end, so it is skipped.
        QTest::newRow("size not rows x height")
            << QByteArray("format=uyvy,width=1920,height=1080,rowbytes=3848,size=4147200") << 0 << "";
        QTest::newRow("BGRA 4096x2160") << QByteArray("width=4096,height=2160,interval=80") << 35389440 << "";
        // One line more than the row above, which is still accepted at 2160.
        QTest::newRow("BGRA 4096x2161") << QByteArray("width=4096,height=2161,interval=80") << 0 << "";
        // 320 BGRA pixels need 1280 bytes a row, so 1000 can't hold one.
        QTest::newRow("row bytes too short") << QByteArray("width=320,height=180,rowbytes=1000") << 0 << "";
        QTest::newRow("upper field first") << QByteArray("field=upper") << 230400
                                           << "video/x-raw, format=(string)BGRA, width=(int)320, height=(int)180, "
                                              "framerate=(fraction)50/1, pixel-aspect-ratio=(fraction)1/1, "
                                              "interlace-mode=(string)interleaved, field-order=(string)top-field-first";
        QTest::newRow("lower field first") << QByteArray("field=lower") << 230400
                                           << "video/x-raw, format=(string)BGRA, width=(int)320, height=(int)180, "
                                              "framerate=(fraction)50/1, pixel-aspect-ratio=(fraction)1/1, "
                                              "interlace-mode=(string)interleaved, field-order=(string)bottom-field-first";
    }
    void videoChecks()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, bytes);
        QFETCH(QString, caps);
        setFake("input", input.constData());
        Consumer consumer;
        consumer.receive(kInput);
        if (bytes == 0) {
            QVERIFY(framesPass(4));
            GstSample* sample = consumer.pull(0);
            QVERIFY(!sample);
            return;
        }
        GstSample* sample = consumer.pull();
        QVERIFY(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        QCOMPARE(int(gst_buffer_get_size(buffer)), bytes);
        // The stand-in fills row padding with 0xEE: none of it may reach the consumer.
        GstMapInfo map;
        QVERIFY(gst_buffer_map(buffer, &map, GST_MAP_READ));
        // Searches the whole buffer, so it relies on the picture itself never containing 0xEE. The
        // result is kept until after the unmap, so that a failed check doesn't leave the buffer
        // mapped.
        const bool padding = memchr(map.data, 0xEE, map.size) != nullptr;
        gst_buffer_unmap(buffer, &map);
        QVERIFY(!padding);
        // A frame lasts 20 ms at 50 frames a second; rows with interval=80 expect four times that,
        // 80 ms.
        QCOMPARE(GST_BUFFER_DURATION(buffer), GstClockTime(20 * GST_MSECOND) * (input.contains("interval=80") ? 4 : 1));
        // Rows without caps check just size, padding and duration.
        if (!caps.isEmpty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            QCOMPARE(QString::fromUtf8(text), caps);
            g_free(text);
        }
        gst_sample_unref(sample);
    }

    void audioOnly()
    {
        setFake("input", "video=0,audio=480");
        Consumer video, audio;
        video.receive(kInput);
        audio.receive(kInput, true);
        GstSample* sample = audio.pull();
        QVERIFY(sample);
        // 480 samples x 2 channels x 4 bytes are 3840 bytes, and 480 / 48000 s is the 10 ms
        // checked next.
        QCOMPARE(gst_buffer_get_size(gst_sample_get_buffer(sample)), gsize(3840));
        QCOMPARE(GST_BUFFER_DURATION(gst_sample_get_buffer(sample)), GstClockTime(10 * GST_MSECOND));
        gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
        QCOMPARE(QString::fromUtf8(text),
                 QStringLiteral("audio/x-raw, format=(string)S32LE, rate=(int)48000, channels=(int)2, "
                                "layout=(string)interleaved"));
        g_free(text);
        gst_sample_unref(sample);
        // Audio has arrived by now, so the shared capture is running; the video receiver must not
        // have been given anything from it.
        QVERIFY(!video.pull(0));
    }

    // Presentation times are in each consumer's own running time, also after the input's clock
    // went back (the anchor is renewed) and for a consumer that joined late.
    void presentationTimes()
    {
        setFake("input", "back=40");
        Consumer early;
        early.receive(kInput);
        QVERIFY(early.receives());
        // Sets the two pipelines apart, so that their running times differ and a timestamp meant
        // for one would not be exact for the other.
        QTest::qWait(300);
        Consumer late;
        late.receive(kInput);
        // A frame captured before a consumer started has no time of its own there and is held at 0;
        // that happens only before the consumer's first later frame, which a delayed capture thread
        // makes likely for the late one.
        const auto check = [](Consumer& consumer, bool& timed) {
            GstSample* sample = consumer.pull();
            if (!sample)
                return false;
            const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
            // Read after the sample was pulled, so a correct timestamp can't lie ahead of it.
            const GstClockTime running = gst_element_get_current_running_time(consumer.pipeline);
            // The time has to be set, not in the future and less than two seconds old.
            if (!GST_CLOCK_TIME_IS_VALID(pts) || pts > running || running - pts >= 2 * GST_SECOND)
                return false;
            // Zero is accepted until the first real time has been seen, and refused from then on.
            if (pts == 0)
                return !timed;
            timed = true;
            return true;
        };
        // The early consumer has already received a frame and run for a while, so zero is refused
        // for it from the start.
        bool earlyTimed = true, lateTimed = false;
        const int start = fakeCount("frames");
        while (fakeCount("frames") < start + 60) {
            QVERIFY(check(early, earlyTimed));
            QVERIFY(check(late, lateTimed));
        }
        // Without this the late consumer would pass with nothing but zeros.
        QVERIFY(lateTimed);
    }

    void disablingInputEndsEveryCapture()
    {
        setFake("channels", kTwoInputs);
        Consumer zero, one;
        zero.receive(kInput);
        one.receive(QStringLiteral("decklink://1/1/1/0"));
        QVERIFY(zero.receives());
        QVERIFY(one.receives());
        DeckLinkSettings off;
        off.inputEnabled = false;
        applyDeckLinkSettings(off);
        // Both captures end with the same message, though they run on separate channels.
        for (Consumer* consumer : {&zero, &one}) {
            const std::optional<PostedError> error = consumer->error();
            QVERIFY(error);
            QCOMPARE(error->message, QStringLiteral("DeckLink input was disabled."));
        }
        // The setting also holds for receivers made afterwards; they get the error instead of a
        // capture.
        Consumer later;
        later.receive(kInput);
        const std::optional<PostedError> error = later.error();
        QVERIFY(error);
        QCOMPARE(error->message, QStringLiteral("DeckLink input was disabled."));
    }

    void startFailures_data()
    {
        QTest::addColumn<QByteArray>("fail");
        QTest::addColumn<QString>("message");
        QTest::newRow("with a text") << QByteArray("startInput=3:Input is in use by another application") << "Input is in use by another application";
        // Without a text from the add-on the receiver falls back to its own message.
        QTest::newRow("without a text") << QByteArray("startInput=3") << "Selected DeckLink input is unavailable.";
        // Here the input starts and the failure comes when a frame is read; it reaches the
        // pipeline in the same way.
        QTest::newRow("read fails") << QByteArray("readInputFrame=5:Card removed") << "Card removed";
    }
    void startFailures()
    {
        QFETCH(QByteArray, fail);
        QFETCH(QString, message);
        setFake("fail", fail.constData());
        Consumer consumer;
        consumer.receive(kInput);
        const std::optional<PostedError> error = consumer.error();
        QVERIFY(error);
        // The add-on's own result codes, 3 and 5 in the rows, are not passed on; the pipeline sees
        // a read error each time.
        QCOMPARE(error->code, int(GST_RESOURCE_ERROR_READ));
        QCOMPARE(error->message, message);
    }

    // A worker that cannot start leaves no count behind and tells its subscriber; the next
    // receiver of the channel starts a capture of its own.
    void workerStartFailure()
    {
        failNextDeckLinkThreadStart();
        Consumer failed;
        failed.receive(kInput);
        // No waiting: the error must already be on the bus when the receiver has been constructed.
        const std::optional<PostedError> error = failed.error(0);
        QVERIFY(error);
        QCOMPARE(error->message, QStringLiteral("DeckLink capture worker failed."));
        // A count left behind would make cleanup() and anything else that waits for the captures
        // to end wait in vain.
        QCOMPARE(deckLinkRuntimeState().activeCaptures.load(), 0u);
        Consumer next;
        next.receive(kInput);
        QVERIFY(next.receives());
    }

    void refusedSources()
    {
        Consumer consumer;
        DeckLinkReceiver noElement(kInput, nullptr, false);
        // Without an element to push into there is no subscription, and constructing the receiver
        // must not fail.
        QCOMPARE(noElement.subscriberId(), 0u);
        // "01" is not the canonical spelling of device 1, so the address is refused before any
        // capture is made.
        consumer.receive(QStringLiteral("decklink://01/0/1/0"));
        QCOMPARE(consumer.receiver->subscriberId(), 0u);
        QCOMPARE(deckLinkRuntimeState().activeCaptures.load(), 0u);
    }
};

// No display is needed. The moc output is included after the class because Q_OBJECT is used in a
// source file and not in a header.
QTEST_GUILESS_MAIN(DeckLinkCaptureTest)
#include "tst_capture.moc"
