/*
 * Runs AsyncFilePreparation against real playbins and checks the status, the result and the state
 * the pipeline is left in. A test builds a TestPlaybin, hands its playbin and a Request to
 * start(), waits for isFinished() and then reads status() and result(). The numeric statuses seen
 * here are 1 for a pipeline ready in PAUSED, 2 for offline, 3 for a failure with a message and 4
 * once the preparation is retired. The media is generated once in initTestCase() and shared by the
 * tests, while a fresh playbin per run keeps seeks and state from leaking between them.
 */
#include "playout/asyncfilepreparation.h"

#include "support/audiotestkit.h"
#include "support/generatedmedia.h"
#include "support/hostilefiles.h"
#include "support/testenv.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kTimeoutMs = 20000;

// A bare playbin into fake sinks, counting the seeks that reach its video sink.
class TestPlaybin {
public:
    TestPlaybin()
    {
        // The factory returns a floating reference; sinking it makes this object an owner, which
        // is what the unref in the destructor relies on.
        playbin = gst_element_factory_make("playbin", nullptr);
        gst_object_ref_sink(playbin);
        GstElement* video = gst_element_factory_make("fakesink", nullptr);
        GstElement* audio = gst_element_factory_make("fakesink", nullptr);
        // Without clock sync the fake sinks take data as fast as it comes, so a test does not wait
        // in real time.
        g_object_set(video, "sync", FALSE, nullptr);
        g_object_set(audio, "sync", FALSE, nullptr);
        GstPad* pad = gst_element_get_static_pad(video, "sink");
        // A seek travels upstream from the sinks, so a probe for upstream events on the sink's own
        // pad sees it. The probe keeps a raw pointer to this object, which must therefore stay at
        // its address while the pipeline runs.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, countSeek, this, nullptr);
        gst_object_unref(pad);
        g_object_set(playbin, "video-sink", video, "audio-sink", audio, nullptr);
    }
    ~TestPlaybin()
    {
        // GStreamer requires an element to be in NULL before its last reference goes; this also
        // ends the streaming threads that could still call countSeek().
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
    GstState state() const
    {
        GstState current = GST_STATE_VOID_PENDING;
        // With a timeout of 0 this reports the state at this moment and does not wait for a
        // pending change.
        gst_element_get_state(playbin, &current, nullptr, 0);
        return current;
    }
    qint64 positionMs() const
    {
        gint64 position = -1;
        gst_element_query_position(playbin, GST_FORMAT_TIME, &position);
        return position / qint64(GST_MSECOND);
    }
    qint64 durationMs() const
    {
        // A failed query leaves -1, and -1 / 1000000 is 0 in integer division, so a caller tests
        // for a value above 0 to know that the duration is real. The division also cuts to whole
        // milliseconds: 2000900000 ns becomes 2000.
        gint64 duration = -1;
        gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration);
        return duration / qint64(GST_MSECOND);
    }
    QString videoFilterFactory() const
    {
        GstElement* filter = nullptr;
        // The getter hands over a reference of its own, dropped below once the name has been
        // copied into the QString.
        g_object_get(playbin, "video-filter", &filter, nullptr);
        if (!filter)
            return {};
        // A bin stands for the first element it holds.
        GstElement* first = filter;
        // GstBin puts new children at the front of its list, so the last entry is the element that
        // was added first.
        if (GST_IS_BIN(filter) && GST_BIN_CHILDREN(GST_BIN(filter)))
            first = GST_ELEMENT(g_list_last(GST_BIN_CHILDREN(GST_BIN(filter)))->data);
        const QString name = QString::fromUtf8(GST_OBJECT_NAME(gst_element_get_factory(first)));
        gst_object_unref(filter);
        return name;
    }

    GstElement* playbin = nullptr;
    // Atomic because the probe may run on a GStreamer or worker thread while the test reads the
    // count on its own.
    std::atomic<int> seeks{0};

private:
    static GstPadProbeReturn countSeek(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEEK)
            ++static_cast<TestPlaybin*>(self)->seeks;
        // Returning OK lets the event go on upstream; counting must not change what the seek does.
        return GST_PAD_PROBE_OK;
    }
};

// The defaults describe a plain file: start at 0, no Out point (-1) and no still detection.
AsyncFilePreparation::Request request(const QString& path, qint64 inMs = 0, qint64 outMs = -1, bool still = false)
{
    AsyncFilePreparation::Request r;
    r.path = path;
    r.inMs = inMs;
    r.outMs = outMs;
    r.detectStillImage = still;
    return r;
}

bool waitFinished(const std::shared_ptr<AsyncFilePreparation>& preparation)
{
    return waitUntil([&] { return preparation->isFinished(); }, kTimeoutMs);
}

} // namespace

class AsyncFilePreparationTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // Stays -1 until the first row of outPointBoundByTheDurationInWholeMs() has measured the clip.
    // Qt Test runs the rows on one object, so later rows reuse the value.
    qint64 m_clipDurationMs = -1;

private slots:
    void initTestCase()
    {
        initTestGStreamer();
        QString error;
        QVERIFY2(!m_media.clip(&error).isEmpty(), qPrintable(error));
        QVERIFY2(!m_media.awkwardlyNamedClip(&error).isEmpty(), qPrintable(error));
        QVERIFY2(!m_media.still(&error).isEmpty(), qPrintable(error));
        QVERIFY2(!m_media.videoOnlyClip(&error).isEmpty(), qPrintable(error));
        QVERIFY2(!m_media.audioOnlyClip(&error).isEmpty(), qPrintable(error));
        // 4096 bytes of 'x' under a media extension: the file exists, so it has to fail on its
        // content (status 3) and not as a missing file (status 2).
        QVERIFY(writeFile(m_media.path("not-media.mp4"), QByteArray(4096, 'x')));
    }

    void preparesWithTheStreamsItFinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::newRow("clip") << "clip.mp4" << 1 << true << true;
        QTest::newRow("video only") << "video-only.mp4" << 1 << true << false;
        QTest::newRow("audio only") << "audio-only.m4a" << 1 << false << true;
        QTest::newRow("name needing escapes") << awkwardFileName(".mp4") << 1 << true << true;
        QTest::newRow("not media") << "not-media.mp4" << 3 << false << false;
    }

    // The result flags must match the streams in the file. Success also needs the pipeline resting
    // in PAUSED, and a failure needs a message that can be shown.
    void preparesWithTheStreamsItFinds()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        TestPlaybin pipeline;
        auto preparation = AsyncFilePreparation::start(pipeline.playbin, request(m_media.path(name)), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), status);
        QCOMPARE(preparation->result().hasVideo, video);
        QCOMPARE(preparation->result().hasAudio, audio);
        if (status == 1)
            QCOMPARE(pipeline.state(), GST_STATE_PAUSED);
        else
            QVERIFY(!preparation->result().message.isEmpty());
    }

    // A missing file gives status 2 with an empty message, unlike a broken one. The unset uri and
    // the NULL state show that the playbin was never given the path.
    void missingFileIsOfflineAtOnceWithoutTouchingThePipeline()
    {
        TestPlaybin pipeline;
        auto preparation =
            AsyncFilePreparation::start(pipeline.playbin, request(m_media.path("gone.mp4")), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), 2);
        QVERIFY(preparation->result().message.isEmpty());
        gchar* uri = nullptr;
        g_object_get(pipeline.playbin, "uri", &uri, nullptr);
        QCOMPARE(uri, nullptr);
        QCOMPARE(pipeline.state(), GST_STATE_NULL);
    }

    // The request asks for an In point of 3000 ms, which has no meaning for a still: no seek may
    // be sent and the position has to stay near zero.
    void stillImagePlaysFromZeroThroughTheFreeze()
    {
        TestPlaybin pipeline;
        auto preparation =
            AsyncFilePreparation::start(pipeline.playbin, request(m_media.still(), 3000, -1, true), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), 1);
        QVERIFY(preparation->result().isStillImage);
        QCOMPARE(pipeline.videoFilterFactory(), QStringLiteral("imagefreeze"));
        QCOMPARE(pipeline.seeks.load(), 0);
        QVERIFY(pipeline.positionMs() < 100);
        // Each repeat costs an upload and a conversion: a still repeats a few times a second, not
        // at a video rate.
        GstElement* filter = nullptr;
        g_object_get(pipeline.playbin, "video-filter", &filter, nullptr);
        QVERIFY(filter);
        GstPad* out = gst_element_get_static_pad(filter, "src");
        // The negotiated caps hold the rate really in use; without a pad or caps, rated below
        // becomes false and the test fails there.
        GstCaps* caps = out ? gst_pad_get_current_caps(out) : nullptr;
        gint numerator = 0, denominator = 1;
        const bool rated = caps && gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &numerator,
                                                              &denominator);
        // The references are dropped before the checks, since a failing QVERIFY returns from the
        // function at once.
        if (caps)
            gst_caps_unref(caps);
        if (out)
            gst_object_unref(out);
        gst_object_unref(filter);
        QVERIFY(rated);
        // The comparison avoids dividing: 5/1 passes as 5 <= 5, 25/1 fails as 25 > 5. A numerator
        // of 0, which GStreamer uses for a variable or unknown rate, fails too.
        QVERIFY2(numerator > 0 && numerator <= 5 * denominator, qPrintable(QStringLiteral("%1/%2").arg(numerator).arg(denominator)));
    }

    // Refused from the header before the pipeline is given the file: decoding it would take GBs
    // and the GL upload would fail on every frame.
    void hugeStillFailsWithAMessageBeforeThePipeline_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("detectStill"); // the DSK asks; the decks play stills as files
        QTest::newRow("16000x16000") << QSize(16000, 16000) << true;
        QTest::newRow("30000x30000") << QSize(30000, 30000) << true;
        // Only 30 million pixels against the 256 million of 16000x16000, so this row covers a
        // still that is too long on one side.
        QTest::newRow("20000x1500") << QSize(20000, 1500) << true;
        QTest::newRow("30000x30000 on a deck") << QSize(30000, 30000) << false;
    }

    void hugeStillFailsWithAMessageBeforeThePipeline()
    {
        QFETCH(QSize, size);
        QFETCH(bool, detectStill);
        const QString path = m_media.path("huge.png");
        // Each row writes its own size over the same file name.
        QVERIFY(writePngBomb(path, size));
        TestPlaybin pipeline;
        auto preparation =
            AsyncFilePreparation::start(pipeline.playbin, request(path, 0, -1, detectStill), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), 3);
        const QString expected = QStringLiteral("The still image is %1x%2 pixels, larger than can be shown")
                                     .arg(size.width())
                                     .arg(size.height());
        // Only the start is compared, so the message may go on after the pixel size.
        QVERIFY2(preparation->result().message.startsWith(expected), qPrintable(preparation->result().message));
        QCOMPARE(pipeline.state(), GST_STATE_NULL);
    }

    void outPointBoundByTheDurationInWholeMs_data()
    {
        QTest::addColumn<int>("beyond");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("equal") << 0 << 1 << QString();
        QTest::newRow("one ms more") << 1 << 3 << "The In or Out point exceeds the media duration.";
    }

    // An Out point equal to the clip's duration is accepted and one millisecond more is refused,
    // with both sides counted in whole milliseconds.
    void outPointBoundByTheDurationInWholeMs()
    {
        QFETCH(int, beyond);
        QFETCH(int, status);
        QFETCH(QString, message);
        if (m_clipDurationMs < 0) {
            TestPlaybin probe;
            auto plain = AsyncFilePreparation::start(probe.playbin, request(m_media.clip()), kTimeoutMs);
            QVERIFY(waitFinished(plain));
            // Measured with the same truncation the test compares against, from a playbin already
            // prepared, as the duration can be queried once the file has been opened.
            m_clipDurationMs = probe.durationMs();
        }
        QVERIFY(m_clipDurationMs > 0);
        TestPlaybin pipeline;
        auto preparation = AsyncFilePreparation::start(
            pipeline.playbin, request(m_media.clip(), 100, m_clipDurationMs + beyond), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), status);
        QCOMPARE(preparation->result().message, message);
    }

    void onlyARequestWithInOutOrRateSeeks_data()
    {
        QTest::addColumn<qint64>("inMs");
        QTest::addColumn<int>("seeks");
        QTest::newRow("plain") << qint64(0) << 0;
        QTest::newRow("In 500") << qint64(500) << 1;
    }

    void onlyARequestWithInOutOrRateSeeks()
    {
        QFETCH(qint64, inMs);
        QFETCH(int, seeks);
        TestPlaybin pipeline;
        auto preparation = AsyncFilePreparation::start(pipeline.playbin, request(m_media.clip(), inMs), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), 1);
        QCOMPARE(pipeline.seeks.load(), seeks);
        // A tolerance of 250 ms leaves room for a seek that lands on a nearby frame instead of
        // exactly on In.
        QVERIFY(qAbs(pipeline.positionMs() - inMs) <= 250);
    }

    // With a timeout of 0 the deadline has passed on entry. Status 2 must show straight after
    // start(), and the worker finishing later must not replace it.
    void passedDeadlineIsOffline()
    {
        TestPlaybin pipeline;
        auto preparation = AsyncFilePreparation::start(pipeline.playbin, request(m_media.clip()), 0);
        QCOMPARE(preparation->status(), 2);
        QVERIFY(waitFinished(preparation));
        QCOMPARE(preparation->status(), 2);
    }

    void retireWaitsOnlyForARunningWorker()
    {
        // With nothing to retire there is no waiter, and the returned callable is empty.
        QVERIFY(!AsyncFilePreparation::retire(nullptr));

        TestPlaybin pipeline;
        auto preparation = AsyncFilePreparation::start(pipeline.playbin, request(m_media.clip()), kTimeoutMs);
        QVERIFY(waitFinished(preparation));
        auto waiter = AsyncFilePreparation::retire(preparation);
        QVERIFY(waiter);
        // Shared and captured by value because the thread is detached: if the wait below fails,
        // the test returns while the thread may still write the flag.
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread([waiter, returned] {
            // The worker has already finished, so the waiter has nothing to wait for and must
            // return; calling it on another thread turns a hang into a failed check.
            waiter();
            *returned = true;
        }).detach();
        QVERIFY(waitUntil([&] { return returned->load(); }));
        QCOMPARE(preparation->status(), 4);
    }
};

// Runs under a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AsyncFilePreparationTest)
#include "tst_asyncfilepreparation.moc"
