/*
 * Plays generated stills and clips through the DSK player and judges the result by pixels read
 * back from the GPU output on a virtual X display. The media, windows, GPU output and a red deck
 * picture are made once and shared by the tests, while init gives each test a new player whose two
 * layers are attached to that output. cueAndWait drives a cue by polling the buses, display puts
 * it on air, and shows samples captured frames until the expected colour appears. Without an X
 * server the windows and GPU output stay null, which init and the cleanup steps allow for. The
 * tests run in declaration order, and the last one changes the process for good.
 */
#include "playout/dskplayback.h"

#include "support/playertestkit.h"

#include "support/messagecapture.h"
#include "support/xvfbserver.h"
#include "videooutput/programlayersink.h"

#include <QApplication>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QSize kOutput(320, 180);
constexpr int kWaitMs = 20000;

// A solid colour on a compositor layer: the deck picture under the key, or a stand-in sink.
class ColourSource {
public:
    // The pipeline is only built here and stays stopped until play(). With glMemory false it ends
    // in a plain appsink, so its frames stay in system memory.
    ColourSource(quint32 argb, bool glMemory = true)
    {
        const QString tail = glMemory ? programLayerSinkDescription(QStringLiteral("sink"), false)
                                      : QStringLiteral("appsink name=sink max-buffers=1 drop=true sync=false");
        // The colour goes in as a decimal number, and before the tail is appended, so a percent
        // sign in the tail could not be taken for a placeholder.
        const QString description = QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1 ! "
                                                   "video/x-raw,format=RGBA,width=64,height=36,framerate=30/1 ! ")
                                        .arg(argb)
                                    + tail;
        pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        // This lookup returns a reference of its own, which the destructor gives back separately
        // from the pipeline's.
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    }
    ~ColourSource()
    {
        // GStreamer wants an element in the NULL state before its last reference goes, so this
        // comes ahead of both unrefs.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    // True means only that the change was not refused. It may still be under way, so a caller that
    // needs a picture has to wait for a frame.
    bool play() { return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

} // namespace

class DskPlaybackTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // Members are destroyed in reverse order, so the player, the deck and the GPU output all go
    // before the windows whose ids the output was created with.
    std::unique_ptr<OutputWindows> m_windows;
    std::unique_ptr<ProgramGpuOutput> m_gpu;
    std::unique_ptr<ColourSource> m_deck;
    std::unique_ptr<DskPlayback> m_dsk;
    QString m_key, m_blue, m_green;

    // The point is given as fractions of the frame: {0.25, 0.5} in a 320 x 180 frame is pixel (79,
    // 89). Missing frames are retried, and seen keeps the last sampled colour for the failure
    // message.
    bool shows(QPointF at, QRgb expected, QRgb* seen, int tolerance = 24)
    {
        return waitUntil([&] {
            const auto capture = m_gpu->frameCapture();
            const QImage frame = capture ? capture() : QImage();
            if (frame.isNull())
                return false;
            *seen = frame.pixel(int(at.x() * (frame.width() - 1)), int(at.y() * (frame.height() - 1)));
            return near(*seen, expected, tolerance);
        }, kWaitMs);
    }

    // Cues the file and waits for the cued layer to become ready (or fail).
    DskLayerState cueAndWait(const QString& path, qint64 inMs = 0, qint64 outMs = -1)
    {
        // A refused cue returns at once with whatever state the standby side is in.
        if (!m_dsk->cue(path, inMs, outMs))
            return m_dsk->standbyState();
        // The buses are polled on every pass so that the player can act on its pipelines'
        // messages. If the wait runs out, the result is still Preparing.
        waitUntil([&] {
            m_dsk->pollBuses();
            return m_dsk->standbyState() != DskLayerState::Preparing;
        }, kWaitMs);
        return m_dsk->standbyState();
    }

    // Also called at the end of tests that pointed layer 0 at another source, while that source
    // still exists.
    void attachLayers()
    {
        for (int layer = 0; layer < 2; ++layer)
            QVERIFY(m_gpu->attachDskLayer(layer, m_dsk->playbin(layer), m_dsk->appSink(layer)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        // The key: green over its left half at half alpha, clear on the right.
        QImage key(160, 90, QImage::Format_ARGB32);
        key.fill(Qt::transparent);
        // Alpha 128 of 255 is about 0.502. Over the red deck that leaves 255 x 0.498 = 127 of red
        // and adds 128 of green, the colour expected on the left half.
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 80; ++x)
                key.setPixelColor(x, y, QColor(0, 255, 0, 128));
        m_key = m_media.path("key.png");
        QVERIFY(writeImage(m_key, key));
        GeneratedClip blue, green;
        blue.rgb = 0x0000ff;
        green.rgb = 0x00ff00;
        blue.durationMs = green.durationMs = 3000;
        m_blue = m_media.make("blue.mp4", blue);
        m_green = m_media.make("green.mp4", green);
        QVERIFY(!m_blue.isEmpty() && !m_green.isEmpty());
        if (!xvfbServer() || !xvfbServer()->isRunning())
            return;
        m_windows = std::make_unique<OutputWindows>(kOutput);
        QVERIFY(m_windows->exposed());
        m_gpu = ProgramGpuOutput::create(m_windows->product.winId(), m_windows->monitor.winId(), kOutput);
        QVERIFY(m_gpu->startOutput());
        m_deck = std::make_unique<ColourSource>(0xFFFF0000u);
        QVERIFY(m_gpu->attachDeckLayer(0, m_deck->pipeline, m_deck->sink));
        QVERIFY(m_deck->play());
        // The deck must have delivered a frame before the tests can take red as the background.
        QVERIFY(waitUntil([&] { return m_gpu->deckLayerHasFrame(0); }));
        QVERIFY(m_gpu->setDeckMix(0, 1.f, -1, 0.f));
    }

    void init()
    {
        // A new player for each test and each data row lets the tests count on the first cue
        // landing on layer 0.
        m_dsk = std::make_unique<DskPlayback>();
        QVERIFY(m_dsk->buildPipelines());
        if (m_gpu) {
            attachLayers();
            m_dsk->setGpuOutput(m_gpu.get());
        }
    }

    void cleanup()
    {
        // Layers are stopped apart; the player goes once their stops are confirmed.
        if (m_dsk && m_gpu)
            m_dsk->turnOff();
        // The player is already gone after the test that resets it itself.
        if (m_dsk)
            QVERIFY(waitUntil([&] { return !m_dsk->hasRunningStop(); }, kWaitMs));
        m_dsk.reset();
    }

    void keyShowsOverTheDeckWithItsAlpha_data()
    {
        QTest::addColumn<bool>("transition");
        QTest::newRow("cut") << false;
        QTest::newRow("cross-fade") << true;
    }

    void keyShowsOverTheDeckWithItsAlpha()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(bool, transition);
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Ready);
        QCOMPARE(m_dsk->cuedLayer(), 0);
        QVERIFY(m_dsk->display(true, false, 1.f));
        QRgb seen = 0;
        QVERIFY2(shows({0.5, 0.5}, qRgb(0, 0, 255), &seen), qPrintable(describe(seen)));

        // The still's In and Out give way to 0 and -1; it goes to the free layer.
        QCOMPARE(cueAndWait(m_key, 500, 2000), DskLayerState::Ready);
        QCOMPARE(m_dsk->cuedLayer(), 1);
        QCOMPARE(m_dsk->layerInMs(1), qint64(0));
        QCOMPARE(m_dsk->layerOutMs(1), qint64(-1));
        QVERIFY(m_dsk->display(false, transition, 1.f));
        QCOMPARE(m_dsk->isTransitionActive(), transition);
        if (transition) {
            // Progress past the end counts as 1: it completes the cross-fade and leaves layer 1 as
            // the displayed one.
            QVERIFY(m_dsk->setTransitionProgress(1.5f));
            QVERIFY(!m_dsk->isTransitionActive());
        }
        QCOMPARE(m_dsk->displayedLayer(), 1);
        QVERIFY(waitUntil([&] { return m_dsk->layerState(0) == DskLayerState::Idle; })); // the outgoing one reset
        // Half-alpha green over the red deck on the left; the deck alone on the right.
        QVERIFY2(shows({0.25, 0.5}, qRgb(127, 128, 0), &seen), qPrintable(describe(seen)));
        QVERIFY2(shows({0.75, 0.5}, qRgb(255, 0, 0), &seen), qPrintable(describe(seen)));
    }

    void crossFadeOpacitiesFollowProgressAndLevels()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Ready);
        QVERIFY(m_dsk->display(false, false, 0.8f));
        QCOMPARE(cueAndWait(m_green), DskLayerState::Ready);
        QVERIFY(m_dsk->display(false, true, 1.f));
        QVERIFY(!m_dsk->cue(m_key, 0, -1)); // no cue while a cross-fade runs
        QVERIFY(m_dsk->setTransitionProgress(0.5f));
        // Blue at (1 - 0.5) x 0.8 over red, then green at 0.5 x 1.0 over that.
        QRgb seen = 0;
        // Blue at 0.4 over red gives (153, 0, 102). Green at 0.5 over that gives (76.5, 127.5,
        // 51), rounded to the expected colour.
        QVERIFY2(shows({0.5, 0.5}, qRgb(77, 128, 51), &seen, 14), qPrintable(describe(seen)));
        QVERIFY(m_dsk->setTransitionProgress(-0.3f)); // clamped: the old layer alone at its level
        // Progress 0 leaves blue at 0.8 over red: 255 x 0.2 = 51 and 255 x 0.8 = 204. A lost level
        // would show pure blue, 51 off in two channels.
        QVERIFY2(shows({0.5, 0.5}, qRgb(51, 0, 204), &seen, 14), qPrintable(describe(seen)));
        QVERIFY(m_dsk->setTransitionProgress(1.f));
        QVERIFY(!m_dsk->isTransitionActive());
        QVERIFY(waitUntil([&] { return m_dsk->layerState(0) == DskLayerState::Idle; }));
        QVERIFY2(shows({0.5, 0.5}, qRgb(0, 255, 0), &seen), qPrintable(describe(seen)));
    }

    void soundOfAClipNeverReachesTheProgram()
    {
        KELMAR_REQUIRE_XVFB();
        std::vector<std::unique_ptr<Pipeline>> receivers;
        std::vector<std::unique_ptr<SampleCollector>> heard;
        for (const char* channel : {"deck-a-audio", "deck-b-audio", "bgm-audio"}) {
            receivers.push_back(std::make_unique<Pipeline>(appReceiverDescription(channel).constData()));
            heard.push_back(std::make_unique<SampleCollector>());
            heard.back()->attach(receivers.back()->element("out"));
            QVERIFY(receivers.back()->play());
        }
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Ready);
        QVERIFY(m_dsk->display(true, false, 1.f));
        QVERIFY(waitUntil([&] { return m_dsk->positionMs() > 1000; }, kWaitMs)); // a second of its tone played
        // Every sample must be exactly zero. A channel that delivered no samples passes too, since
        // all_of is true for an empty range.
        for (const auto& collector : heard) {
            const std::vector<float> samples = collector->samples();
            QVERIFY(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.f; }));
        }
    }

    void cueWhoseFirstFrameNeverArrivesFails()
    {
        KELMAR_REQUIRE_XVFB();
        // Never played, so layer 0 gets no frame from it even though the DSK's own pipeline runs.
        ColourSource elsewhere(0xFF000000u);
        QVERIFY(m_gpu->attachDskLayer(0, elsewhere.pipeline, elsewhere.sink)); // layer 0 no longer sees the DSK
        // Well below kWaitMs, so the player's own deadline ends the wait in cueAndWait.
        m_dsk->setPreparationTimeoutMs(1500);
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Failed);
        QCOMPARE(m_dsk->lastError(), QStringLiteral("No DSK frame arrived before the preparation deadline."));
        QString message;
        QCOMPARE(m_dsk->takeEvent(message), DskPlayback::StandbyFailed);
        attachLayers();
    }

    void displayedLayerTheRendererCannotDrawHidesTheKey()
    {
        KELMAR_REQUIRE_XVFB();
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Ready);
        QVERIFY(m_dsk->display(true, false, 1.f));
        // System memory frames on the displayed layer: the renderer drops the DSK.
        ColourSource broken(0xFF00FFFFu, false);
        QVERIFY(m_gpu->attachDskLayer(0, broken.pipeline, broken.sink));
        QVERIFY(broken.play());
        QString message;
        // Polling and taking the event share one loop because the failure shows up only some time
        // after the bad frames start.
        QVERIFY(waitUntil([&] {
            m_dsk->pollBuses();
            return m_dsk->takeEvent(message) == DskPlayback::DisplayedFailed;
        }, kWaitMs));
        QCOMPARE(message, QStringLiteral("GPU composition of the DSK frame failed. Base video will continue."));
        QCOMPARE(m_dsk->state(), DskLayerState::Failed);
        QRgb seen = 0;
        QVERIFY2(shows({0.5, 0.5}, qRgb(255, 0, 0), &seen), qPrintable(describe(seen))); // the deck goes on
        attachLayers();
    }

    void everyOperationRefusesAfterTheShutdown()
    {
        KELMAR_REQUIRE_XVFB();
        // With a cue ready, display and cancelStandby have something to act on, so their refusals
        // below come from the shutdown and not from an empty standby.
        QCOMPARE(cueAndWait(m_blue), DskLayerState::Ready);
        QVERIFY(waitUntil([&] { return !m_dsk->hasRunningStop(); }));
        QVERIFY(m_dsk->ensureNullState());
        QVERIFY(!m_dsk->cue(m_key, 0, -1));
        QVERIFY(!m_dsk->display(true, false, 1.f));
        QVERIFY(!m_dsk->cancelStandby());
        QVERIFY(!m_dsk->setLevel(0.5f));
        QVERIFY(!m_dsk->turnOff());
        QVERIFY(!m_dsk->play());
        QVERIFY(!m_dsk->pause());
        QVERIFY(!m_dsk->returnToInPoint(true));
        QVERIFY(!m_dsk->setTransitionProgress(1.f));
    }

    // Last: takes "capsfilter" out of this process's registry for good.
    void videoBinThatParsesWithErrorsFailsTheBuild()
    {
        // init built this player while the element was still registered. The build under test
        // needs a new one, made after the removal.
        m_dsk.reset();
        QVERIFY(removeFromRegistry("capsfilter"));
        MessageCapture log;
        DskPlayback dsk;
        QVERIFY(!dsk.buildPipelines());
        // One message is expected although there are two layers.
        QCOMPARE(log.startingWith("Failed to create DSK GL appsink output:").size(), 1);
        QVERIFY(!dsk.cue(m_key, 0, -1));
    }

    void cleanupTestCase()
    {
        // The player and the deck, whose sinks are attached to the output, go before it is
        // stopped.
        m_dsk.reset();
        m_deck.reset();
        if (m_gpu)
            m_gpu->stopOutput();
    }
};

KELMAR_XVFB_TEST_MAIN(DskPlaybackTest)
#include "tst_dskplayback.moc"
