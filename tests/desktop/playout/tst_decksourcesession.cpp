/*
 * Tests DeckSourceSession from its setup, through preparing a source and showing it in the program
 * picture, to stopping and being thrown away. prepare() starts a load and the test drives it on by
 * calling pollPreparation() until the status leaves Preparing. Replacing a file swaps in a new
 * playbin, and the old one goes to a list of retired stops that finish in the background. The
 * decks share one ProgramGpuOutput, which exists only when a virtual X server runs, so tests that
 * need frames start with KELMAR_REQUIRE_XVFB. The rows that remove registry elements must come
 * last.
 */
#include "support/playertestkit.h"

#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "support/messagecapture.h"
#include "support/negotiatedformat.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

#include <gst/app/gstappsink.h>

#include <chrono>
#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QSize kOutput(320, 180);
constexpr int kWaitMs = 20000;

// A deck stopped the way the player's shutdown stops it before it goes.
struct ShutDownDeck {
    void operator()(DeckSourceSession* deck) const
    {
        // Runs on every way out of a test, also when a failed check returns early, so the deck is
        // stopped before it is deleted.
        deck->stopForShutdown();
        delete deck;
    }
};
using Deck = std::unique_ptr<DeckSourceSession, ShutDownDeck>;

} // namespace

class DeckSourceSessionTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // Declared before m_gpu because members are destroyed in reverse order: the output goes before
    // the windows it was created on.
    std::unique_ptr<OutputWindows> m_windows;
    std::unique_ptr<ProgramGpuOutput> m_gpu;
    QList<GstElement*> m_stalls;

    // Returns an empty pointer when a step fails, and the half-made deck is then still shut down
    // by its deleter. Without an X server m_gpu is null, no layer is attached, and the deck can
    // serve tests that show no picture.
    Deck makeDeck(int index)
    {
        Deck deck(new DeckSourceSession);
        if (!deck->initialize(index, kOutput.width(), kOutput.height(), nullptr, nullptr))
            return {};
        deck->setServices(nullptr, m_gpu.get());
        if (m_gpu && !m_gpu->attachDeckLayer(index, deck->playbin(), deck->videoAppSink()))
            return {};
        return deck;
    }

    // Loads the source and polls until the deck leaves preparing.
    DeckStatus load(DeckSourceSession& deck, const DeckSource& source, double volume = 1.0)
    {
        // When the wait runs out, the last polled status, Preparing, is returned, and the caller's
        // comparison with Ready fails with a readable value.
        DeckSourceSession::PreparationResult result = deck.prepare(source, volume, nullptr);
        waitUntil([&] {
            result = deck.pollPreparation();
            return result.status != DeckSourceSession::Preparing;
        }, kWaitMs);
        return result.status;
    }

    QString media(const QString& name, quint32 rgb, int width = 320, int height = 180, qint64 durationMs = 1000)
    {
        GeneratedClip clip;
        clip.rgb = rgb;
        clip.width = width;
        clip.height = height;
        clip.durationMs = durationMs;
        return m_media.make(name, clip);
    }

    // The position is given as fractions of the frame. Scaling by width - 1 keeps 1.0 on the last
    // pixel: in a 320 pixel wide frame 0.97 gives int(309.43) = 309. The colour read last stays in
    // seen, so that a failing check can print it.
    bool programShows(QPointF at, QRgb expected, QRgb* seen, int tolerance = 24)
    {
        return waitUntil([&] {
            const auto capture = m_gpu->frameCapture();
            // The capture can be an empty function or return a null image while there is no frame
            // yet; both mean try again.
            const QImage frame = capture ? capture() : QImage();
            if (frame.isNull())
                return false;
            *seen = frame.pixel(int(at.x() * (frame.width() - 1)), int(at.y() * (frame.height() - 1)));
            return near(*seen, expected, tolerance);
        }, kWaitMs);
    }

    // The qualified name is needed: inside the class the plain name would find this method and not
    // the helper.
    void stallNextStop(DeckSourceSession& deck) { m_stalls.append(kelmar::test::stallNextStop(deck)); }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        // Registered before any deck exists, so that refusedPlayingOfTheMappedAudio() meets a
        // capture source that refuses to start.
        QVERIFY(registerRefusingSource("kelmarwasapirawsrc"));
        QString error;
        QVERIFY2(!m_media.clip(&error).isEmpty(), qPrintable(error));
        QVERIFY(!media("red.mp4", 0xff0000).isEmpty());
        // Colours and shapes are chosen for their tests: 240x180 leaves bars at the sides of a
        // 16:9 output, and the ten second clip leaves room on both sides of an In and Out point.
        QVERIFY(!media("four-three.mp4", 0xff0000, 240, 180).isEmpty());
        QVERIFY(!media("ten-seconds.mp4", 0x0000ff, 160, 90, 10000).isEmpty());
        QVERIFY(!media("three-seconds.mp4", 0x00ff00, 320, 180, 3000).isEmpty());
        // Without a display, m_windows and m_gpu stay null and the tests that need no picture
        // still run.
        if (!xvfbServer() || !xvfbServer()->isRunning())
            return;
        m_windows = std::make_unique<OutputWindows>(kOutput);
        QVERIFY(m_windows->exposed());
        m_gpu = ProgramGpuOutput::create(m_windows->product.winId(), m_windows->monitor.winId(), kOutput);
        QVERIFY(m_gpu->startOutput());
    }

    void cleanup()
    {
        releaseStalls(m_stalls);
        if (m_gpu) {
            // The output outlives the test, so the mix and the background are reset here;
            // otherwise the next test would start with the settings of this one.
            m_gpu->setDeckMix(-1, 0.f, -1, 0.f);
            m_gpu->setBackgroundColor(0);
        }
    }

    void initializeRefusesASecondCallAndABadIndex()
    {
        DeckSourceSession deck;
        // An index out of range is refused before a playbin is made, and the same object can still
        // be initialized correctly afterwards.
        QVERIFY(!deck.initialize(2, 1920, 1080, nullptr, nullptr));
        QCOMPARE(deck.playbin(), nullptr);
        QVERIFY(deck.initialize(0, 1920, 1080, nullptr, nullptr));
        GstElement* first = deck.playbin();
        // The second call must change nothing: the deck keeps its playbin and its index 0.
        QVERIFY(!deck.initialize(1, 1920, 1080, nullptr, nullptr));
        QCOMPARE(deck.playbin(), first);
        QCOMPARE(deck.index(), 0);
        QVERIFY(deck.stopForShutdown());
    }

    void sourcesWithoutTheirServiceAreRefused_data()
    {
        QTest::addColumn<SourceDeck>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString missing = "UVC device identification is missing.";
        // The accepted form of the URI for the device id "mic". The first row adds "=" to it,
        // because only the form without padding is to be accepted.
        const QString canonical = liveAudioUriFromDeviceId("mic");
        QTest::newRow("padded live audio") << SourceDeck::LiveInput << canonical + "=" << missing;
        // "+" belongs to plain base64 and not to the URL-safe alphabet, so this id cannot be
        // decoded.
        QTest::newRow("not base64url") << SourceDeck::LiveInput << "live-audio://a+b/" << missing;
        QTest::newRow("empty live path") << SourceDeck::LiveInput << "" << missing;
        // A plain device path passes the identification check and fails one step later, since
        // makeDeck() gives the deck no session manager.
        QTest::newRow("camera") << SourceDeck::LiveInput << "/dev/video0" << "The shared UVC session is unavailable.";
        QTest::newRow("PowerPoint") << SourceDeck::PowerPoint << "show.pptx" << "PowerPoint playback is unavailable.";
        QTest::newRow("PDF") << SourceDeck::Pdf << "doc.pdf" << "PDF playback is unavailable.";
    }

    void sourcesWithoutTheirServiceAreRefused()
    {
        QFETCH(SourceDeck, kind);
        QFETCH(QString, path);
        QFETCH(QString, message);
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        DeckSource source;
        source.kind = kind;
        source.path = path;
        // The refusal comes straight from prepare(); no polling is needed to learn of it.
        const DeckSourceSession::PreparationResult result = deck->prepare(source, 1.0, nullptr);
        QCOMPARE(result.status, DeckStatus::Failed);
        QCOMPARE(result.message, message);
    }

    void preparedFileReachesTheProgramPictureAndItsChannel_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("channel");
        QTest::newRow("deck 0") << 0 << QByteArray("deck-a-audio");
        QTest::newRow("deck 1") << 1 << QByteArray("deck-b-audio");
    }

    // Follows a file all the way: its picture to the program output and its tone to the channel of
    // its own deck. Both decks are tested, as the channel and the volume element are named by the
    // index.
    void preparedFileReachesTheProgramPictureAndItsChannel()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(int, index);
        QFETCH(QByteArray, channel);
        Pipeline receiver(appReceiverDescription(channel.constData()).constData());
        SampleCollector heard;
        heard.attach(receiver.element("out"));
        QVERIFY(receiver.play());

        Deck deck = makeDeck(index);
        QVERIFY(deck);
        QCOMPARE(load(*deck, fileSource(m_media.path("red.mp4")), 0.75), DeckStatus::Ready);
        QVERIFY(deck->hasVideo());
        QVERIFY(deck->hasAudio());
        // Ready must mean that the compositor already holds a frame, so the deck can be put on air
        // without showing an empty layer.
        QVERIFY(m_gpu->deckLayerHasFrame(index));
        // The decoder's planes go to the compositor unconverted; it turns them into RGB as it draws.
        QCOMPARE(kelmar::test::negotiatedFormat(deck->videoAppSink()), QStringLiteral("I420"));
        // The file starts at the item volume the player passes, not at unity.
        GstElement* volume = gst_bin_get_by_name(GST_BIN(deck->playbin()),
                                                 index == 0 ? "deck-a-item-audio-volume" : "deck-b-item-audio-volume");
        QVERIFY(volume);
        gdouble level = 0;
        g_object_get(volume, "volume", &level, nullptr);
        gst_object_unref(volume);
        QCOMPARE(level, 0.75);

        // This deck gets the full share of the mix, and -1 leaves the second place empty.
        QVERIFY(m_gpu->setDeckMix(index, 1.f, -1, 0.f));
        QVERIFY(deck->setPipelineState(GST_STATE_PLAYING));
        QRgb seen = 0;
        QVERIFY2(programShows({0.5, 0.5}, qRgb(255, 0, 0), &seen), qPrintable(QString::number(seen, 16)));
        // Waits for 9600 frames although 4800 are measured, so the measured tail lies clear of the
        // start of the sound.
        QVERIFY(waitUntil([&] { return heard.frames() >= 9600; }, kWaitMs));
        const std::vector<float> samples = heard.samples();
        const std::size_t frames = 4800;
        // Two floats per frame: the last 4800 frames begin 9600 floats before the end.
        const float* tail = samples.data() + samples.size() - 2 * frames;
        QVERIFY(toneAmplitude(tail, frames, 0, 440.0) > 0.2);
    }

    // The decoder's planes converted by the composite: the colorimetry the decoder gives (BT.601 for
    // SD sizes, BT.709 above) read with its own matrix, so a clip's colour shows as encoded.
    void aClipShowsItsColourThroughTheDecoderPlanes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("320x180") << QSize(320, 180);
        QTest::newRow("1280x720") << QSize(1280, 720);
    }
    // 0xc86432 is (200, 100, 50). Encoded with BT.601 and read with the BT.709 matrix it would
    // come out near (209, 107, 47), which the usual tolerance of 24 would let through; a tolerance
    // of 4 does not.
    void aClipShowsItsColourThroughTheDecoderPlanes()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QSize, size);
        const QString name = QStringLiteral("orange-%1.mp4").arg(size.width());
        QVERIFY(!media(name, 0xc86432, size.width(), size.height()).isEmpty());
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        QCOMPARE(load(*deck, fileSource(m_media.path(name))), DeckStatus::Ready);
        QCOMPARE(kelmar::test::negotiatedFormat(deck->videoAppSink()), QStringLiteral("I420"));
        QVERIFY(m_gpu->setDeckMix(0, 1.f, -1, 0.f));
        QRgb seen = 0;
        QVERIFY2(programShows({0.5, 0.5}, qRgb(200, 100, 50), &seen, 4), qPrintable(QString::number(seen, 16)));
    }

    // A 240x180 clip in a 320x180 output leaves (320 - 240) / 2 = 40 pixels on each side. The
    // points tested at 0.03 and 0.97 are columns 9 and 309, well inside those bars.
    void fourByThreeClipShowsTheBackgroundBesideIt()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        QCOMPARE(load(*deck, fileSource(m_media.path("four-three.mp4"))), DeckStatus::Ready);
        m_gpu->setBackgroundColor(0x00ff00);
        QVERIFY(m_gpu->setDeckMix(0, 1.f, -1, 0.f));
        QRgb seen = 0;
        QVERIFY2(programShows({0.5, 0.5}, qRgb(255, 0, 0), &seen), qPrintable(QString::number(seen, 16)));
        for (double x : {0.03, 0.97})
            QVERIFY2(programShows({x, 0.5}, qRgb(0, 255, 0), &seen), qPrintable(QString::number(seen, 16)));
    }

    void seekAndRateStayBetweenInAndOut()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        SeekRecorder seeks(deck->videoAppSink());
        QCOMPARE(load(*deck, fileSource(m_media.path("ten-seconds.mp4"), 5000, 8000)), DeckStatus::Ready);

        // With In at 5000 and Out at 8000, a seek to 0 goes to 5000 and one to 99999 goes to 8000,
        // where start and stop are equal. The stop is sent with every seek so that Out stays in
        // force.
        QVERIFY(deck->seek(0));
        QCOMPARE(seeks.last().startMs, qint64(5000));
        QCOMPARE(seeks.last().stopMs, qint64(8000));
        QVERIFY(deck->seek(99999));
        QCOMPARE(seeks.last().startMs, qint64(8000));
        QCOMPARE(seeks.last().stopMs, qint64(8000));
        QVERIFY(deck->seek(6000));
        // The reverse play below starts from the current position, so the deck has to have arrived
        // at 6000 first.
        QVERIFY(waitUntil([&] { return qAbs(deck->positionMs() - 6000) < 100; }, kWaitMs));

        const int before = seeks.count();
        // GStreamer does not allow a seek with rate 0; it must be refused before one is sent,
        // hence the unchanged count.
        QVERIFY(!deck->setPlaybackRate(0.0));
        QCOMPARE(seeks.count(), before);
        // Backwards runs to the In point, never into what lies before it.
        QVERIFY(deck->setPlaybackRate(-1.0));
        // With a negative rate GStreamer plays from the segment's stop back to its start, so the
        // current position becomes the stop and In the start.
        QCOMPARE(seeks.last().rate, -1.0);
        QCOMPARE(seeks.last().startMs, qint64(5000));
        QVERIFY(qAbs(seeks.last().stopMs - 6000) < 100);
        QCOMPARE(deck->rate(), 1.0);
    }

    // A conversion slower than the frame rate, as on a busy machine: the deck drops late frames
    // (the converter skips them) instead of falling behind the clock, and its end comes on time.
    void aSlowConversionDropsFramesInsteadOfFallingBehind()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        GstElement* sink = deck->videoAppSink();
        GstElement* convert = nullptr;
        // The converter sits in the same bin as the sink, so the search starts from the sink's
        // parent. The returned reference is dropped after the loop.
        GstObject* bin = gst_object_get_parent(GST_OBJECT(sink));
        QVERIFY(bin);
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
        GValue item = G_VALUE_INIT;
        while (!convert && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (g_str_equal(GST_OBJECT_NAME(gst_element_get_factory(element)), "glcolorconvert"))
                convert = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        gst_object_unref(bin);
        QVERIFY(convert);
        GstPad* converted = gst_element_get_static_pad(convert, "src");
        gst_object_unref(convert);
        // Off during the preparation, which should run at normal speed, and switched on just
        // before playing. Atomic because the probe reads it on the streaming thread.
        std::atomic<bool> slow{false};
        const gulong probe = gst_pad_add_probe(
            converted, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer slowOn) {
                if (static_cast<std::atomic<bool>*>(slowOn)->load())
                    g_usleep(70000); // 1.75 frame intervals of a 25 fps clip
                return GST_PAD_PROBE_OK;
            },
            &slow, nullptr);

        QCOMPARE(load(*deck, fileSource(m_media.path("three-seconds.mp4"))), DeckStatus::Ready);
        // The frames the compositor would take, taken here instead.
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &none, nullptr, nullptr);
        slow.store(true);
        QVERIFY(deck->setPipelineState(GST_STATE_PLAYING));
        const auto started = std::chrono::steady_clock::now();
        GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(deck->playbin()));
        QVERIFY(clock);
        qint64 worstLateMs = 0;
        int frames = 0;
        // The 20 second limit ends the loop if the end of stream never comes; the check after the
        // loop then reports it.
        while (!gst_app_sink_is_eos(GST_APP_SINK(sink))
               && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
            // The short timeout brings the loop back to its end conditions while frames are being
            // dropped. A null sample means a timeout or the end of stream.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND);
            if (!sample)
                continue;
            // Running time is the clock's time less the base time. The frame's timestamp is mapped
            // to the same scale through its segment, so the difference is its lateness: due at
            // 1000 ms and taken at 1080 ms gives 80.
            const GstClockTime runningNow = gst_clock_get_time(clock) - gst_element_get_base_time(deck->playbin());
            const GstClockTime due = gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME,
                                                                 GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
            // Both times are made signed before subtracting, since a frame taken early would wrap
            // around in unsigned arithmetic. Early frames count as 0.
            worstLateMs = std::max(worstLateMs, (qint64(runningNow) - qint64(due)) / qint64(GST_MSECOND));
            ++frames;
            gst_sample_unref(sample);
        }
        const qint64 endMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                    - started)
                                 .count();
        gst_object_unref(clock);
        slow.store(false);
        // The probe uses the local flag, so it is taken off before the checks below can return.
        gst_pad_remove_probe(converted, probe);
        gst_object_unref(converted);
        QVERIFY(gst_app_sink_is_eos(GST_APP_SINK(sink)));
        // Guards against passing by dropping nearly everything: some frames have to get through.
        QVERIFY2(frames >= 5, qPrintable(QString::number(frames)));
        // Two frames of lateness plus the slow step itself; without dropping it grows to seconds.
        QVERIFY2(worstLateMs < 200, qPrintable(QString::number(worstLateMs)));
        // Three seconds at 25 fps are 75 frames; converting them all at 70 ms each would take 5250
        // ms, so staying under 4300 ms needs dropping.
        QVERIFY2(endMs < 4300, qPrintable(QString::number(endMs)));
    }

    void durationIsUnknownWhilePreparing()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        deck->prepare(fileSource(m_media.clip()), 1.0, nullptr);
        QCOMPARE(deck->durationMs(), qint64(-1));
        // The first poll starts the worker; before it the request is only stored. The duration
        // must read -1 in both phases.
        deck->pollPreparation();
        // The worker owns the playbin until the deck has taken its result, even once it could answer.
        while (deck->hasPreparation() && deck->pollPreparation().status == DeckStatus::Preparing) {
            QCOMPARE(deck->durationMs(), qint64(-1));
            QTest::qWait(5);
        }
        QVERIFY(waitUntil([&] { return deck->pollPreparation().status != DeckStatus::Preparing; }, kWaitMs));
        QVERIFY(deck->durationMs() > 0);
    }

    void secondFileReplacesThePlaybinAndTheOldOneStopsApart()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        // The stall goes into the first playbin, whose stop is the one that has to hang when the
        // second file replaces it.
        stallNextStop(*deck);
        QCOMPARE(load(*deck, fileSource(m_media.clip())), DeckStatus::Ready);
        // Kept for comparing addresses only; no reference is taken.
        GstElement* first = deck->playbin();

        QCOMPARE(deck->prepare(fileSource(m_media.path("red.mp4")), 1.0, nullptr).status, DeckStatus::Preparing);
        // The new file gets a playbin of its own at once and does not wait for the old one, whose
        // stop is still open.
        QVERIFY(deck->playbin() != first);
        QCOMPARE(deck->retiredStopCount(), std::size_t(1));
        QVERIFY(!deck->retiredStops().front()->isConfirmed());
        releaseStalls(m_stalls);
        QVERIFY(waitUntil([&] { return deck->retiredStops().front()->isConfirmed(); }, kWaitMs));
        QVERIFY(waitUntil([&] { return deck->pollPreparation().status != DeckStatus::Preparing; }, kWaitMs));
        QCOMPARE(deck->status(), DeckStatus::Ready);

        // The confirmed stop is pruned by the next replacement.
        QCOMPARE(deck->prepare(fileSource(m_media.clip()), 1.0, nullptr).status, DeckStatus::Preparing);
        // Still 1: the confirmed stop was removed and the one of the playbin just replaced was
        // added.
        QCOMPARE(deck->retiredStopCount(), std::size_t(1));
    }

    // The old playbin's stop waits for the next preparation, but not for good: once the deck is
    // ready nothing of it runs on, and a deck nobody polls still lets its old playbin go.
    void replacedPlaybinStopsOnceTheNextFileIsReadyOrLeftAlone()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        QCOMPARE(load(*deck, fileSource(m_media.clip())), DeckStatus::Ready);
        // This load replaces the first file's playbin, which is the one retired stop counted
        // below.
        QCOMPARE(load(*deck, fileSource(m_media.path("red.mp4"))), DeckStatus::Ready);
        QCOMPARE(deck->retiredStopCount(), std::size_t(1));
        QVERIFY(waitUntil([&] { return !deck->hasBackgroundWork(); }, kWaitMs));
        QVERIFY(deck->retiredStops().front()->isConfirmed());

        // Never polled, so its preparation never starts: the stop goes ahead all the same.
        QCOMPARE(deck->prepare(fileSource(m_media.clip()), 1.0, nullptr).status, DeckStatus::Preparing);
        QCOMPARE(deck->retiredStopCount(), std::size_t(1));
        QVERIFY(waitUntil([&] { return deck->retiredStops().front()->isConfirmed(); }, kWaitMs));
        // The request is kept while the old playbin stops, so a later poll can still begin the
        // preparation.
        QVERIFY(deck->hasPendingFileRequest());
    }

    void fourStalledStopsRefuseTheNextReplacement()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(1);
        QVERIFY(deck);
        // Round 0 fills the empty deck and retires nothing; rounds 1 to 4 each retire a stalled
        // playbin, which makes four. The playbin of round 4 gets no stall and stays as the current
        // one.
        for (int round = 0; round < 5; ++round) {
            deck->prepare(fileSource(m_media.clip()), 1.0, nullptr);
            if (round < 4)
                stallNextStop(*deck); // before the preparation worker touches the new playbin
            QVERIFY(waitUntil([&] { return deck->pollPreparation().status != DeckStatus::Preparing; }, kWaitMs));
            QCOMPARE(deck->status(), DeckStatus::Ready);
        }
        // Waits until the stops have given up. Finished but not confirmed, they still count
        // towards the limit, as only confirmed ones are pruned.
        QVERIFY(waitUntil([&] {
            return std::all_of(deck->retiredStops().begin(), deck->retiredStops().end(),
                               [](const auto& stop) { return stop->isFinished(); });
        }, kWaitMs));
        QCOMPARE(deck->retiredStopCount(), std::size_t(4));
        GstElement* current = deck->playbin();

        // Out equal to In is refused before anything is released.
        QCOMPARE(deck->prepare(fileSource(m_media.clip(), 500, 500), 1.0, nullptr).status, DeckStatus::Failed);
        QCOMPARE(deck->playbin(), current);
        QCOMPARE(deck->kind(), DeckSourceSession::File);
        // A request that is refused for its own values leaves no error on the deck, whose current
        // source is untouched.
        QVERIFY(deck->lastError().isEmpty());

        const DeckSourceSession::PreparationResult refused = deck->prepare(fileSource(m_media.clip()), 1.0, nullptr);
        QCOMPARE(refused.status, DeckStatus::Failed);
        QCOMPARE(refused.message, QStringLiteral("Could not stop the previous input on the standby player."));
        // A refused replacement leaves the old file in place: same playbin, same kind and no fifth
        // stop.
        QCOMPARE(deck->playbin(), current);
        QCOMPARE(deck->kind(), DeckSourceSession::File);
        QCOMPARE(deck->retiredStopCount(), std::size_t(4));
    }

    // Out of time with the file there (a busy machine): the preparation fails, but the file is
    // never called missing, so nothing marks it offline.
    void frameThatNeverArrivesFailsWithoutCallingTheFileMissing()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        // Shortened so that the test does not sit through the normal wait. With the layer hidden
        // below, no frame arrives and the time has to run out.
        deck->setPreparationTimeoutMs(1500);
        QCOMPARE(deck->prepare(fileSource(m_media.clip()), 1.0, nullptr).status, DeckStatus::Preparing);
        deck->setLayerVisible(false); // after the release of the idle source, which shows the layer
        QVERIFY(waitUntil([&] { return deck->pollPreparation().status != DeckStatus::Preparing; }, kWaitMs));
        QCOMPARE(deck->status(), DeckStatus::Failed);
        QVERIFY(!deck->mediaOffline());
        QCOMPARE(deck->lastError(), slowPreparationMessage(m_media.clip()));
        QVERIFY(!deck->lastError().contains(QStringLiteral("missing")));
        QVERIFY(!deck->lastError().contains(QStringLiteral("could not be found")));
        deck->setLayerVisible(true);
    }

    // When the playbin does not reach NULL, shutdown reports failure, and deleting the deck must
    // keep the resources that are still in use instead of freeing them.
    void stalledPlaybinIsRetainedAtShutdown()
    {
        KELMAR_REQUIRE_XVFB();
        Deck deck = makeDeck(0);
        QVERIFY(deck);
        stallNextStop(*deck);
        QCOMPARE(load(*deck, fileSource(m_media.clip())), DeckStatus::Ready);
        MessageCapture log;
        QVERIFY(!deck->stopForShutdown());
        QVERIFY(!deck->releaseConfirmed());
        // Taken out of the smart pointer because its deleter would call stopForShutdown() a second
        // time, and the log is expected to hold exactly one line about the playbin.
        delete deck.release();
        QCOMPARE(log.startingWith("Retaining deck resources without confirmed shutdown").size(), 1);
        QCOMPARE(log.startingWith("dual-deck playbin did not reach GST_STATE_NULL").size(), 1);
    }

    void refusedPlayingOfTheMappedAudio()
    {
        // The capture source this process knows never starts (it was registered in its place).
        UvcSourceSessionManager sessions(false);
        DeckSourceSession deck;
        QVERIFY(deck.initialize(0, 1920, 1080, nullptr, nullptr));
        deck.setServices(&sessions, nullptr);
        DeckSource source;
        source.kind = SourceDeck::LiveInput;
        source.path = liveAudioUriFromDeviceId("mic");
        const DeckSourceSession::PreparationResult result = deck.prepare(source, 1.0, nullptr);
        QCOMPARE(result.status, DeckStatus::Failed);
        QCOMPARE(result.message, QStringLiteral("Could not start the mapped audio input."));
        QCOMPARE(deck.mappedPipeline(), nullptr); // handed to its stop
        // The failed audio pipeline is stopped in the background, so the deck is shut down after
        // that stop has ended, and the session manager last.
        QVERIFY(waitUntil([&] { return !deck.isMappedAudioStopPending(); }));
        QVERIFY(deck.stopForShutdown());
        sessions.beginShutdown();
        QVERIFY(waitUntil([&] { return sessions.isShutdownComplete(); }, 10000));
    }

    // Last: each row takes an element out of this process's registry for good.
    void initializeFailsWithoutAnElementItNeeds_data()
    {
        // The removals add up: the second row runs without level and glupload and the third
        // without all three, yet each row must still log its own warning. The rows therefore
        // depend on their order.
        QTest::addColumn<QByteArray>("factory");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("playbinMade");
        QTest::newRow("a bin that parses with errors") << QByteArray("level") << "Failed to create deck audio output:"
                                                       << true;
        // Here the playbin exists already when the check fails, while the missing scaletempo in
        // the next row is found before a playbin is made.
        QTest::newRow("GL upload") << QByteArray("glupload") << "Required GL appsink elements are unavailable" << true;
        QTest::newRow("scaletempo") << QByteArray("scaletempo")
                                    << "Required playback-rate audio element scaletempo is unavailable" << false;
    }

    void initializeFailsWithoutAnElementItNeeds()
    {
        QFETCH(QByteArray, factory);
        QFETCH(QString, warning);
        QFETCH(bool, playbinMade);
        QVERIFY(removeFromRegistry(factory.constData()));

        MessageCapture log;
        // A deck of its own, not one from makeDeck(), since the state after a failed initialize()
        // is what is examined.
        DeckSourceSession deck;
        QVERIFY(!deck.initialize(0, 1920, 1080, nullptr, nullptr));
        QCOMPARE(log.startingWith(warning).size(), 1);
        QCOMPARE(deck.playbin() != nullptr, playbinMade);
        QCOMPARE(deck.videoAppSink(), nullptr);
        // A deck that is only partly set up must still shut down cleanly, with or without a
        // playbin.
        QVERIFY(deck.stopForShutdown());
    }
};

KELMAR_XVFB_TEST_MAIN(DeckSourceSessionTest)
#include "tst_decksourcesession.moc"
