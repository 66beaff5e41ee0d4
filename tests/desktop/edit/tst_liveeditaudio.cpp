/*
 * Runs the live EDIT audio tap on a generated tone and checks what it delivers to the meters and
 * to the PFL ring, how it stops, and how it reports the end of the stream. The receiver factory
 * installed at the start hands a shared tone control to the source, so a test can pause or end the
 * tone while a tap runs. Readings and errors reach a test through repeated polling, and the ring
 * is read directly through its indices. Because the tone control is shared, its switches are put
 * back before each test. Two table tests cover the level message reader and the gain conversion
 * without a pipeline.
 */
#include "desktop/edit/livetonereceiver.h"
#include "edit/editpflfeed.h"
#include "edit/liveeditaudio.h"
#include "inputs/liveinputkinds.h"
#include "playlist/playlisttypes.h"
#include "support/audiotestkit.h"

#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr char kSource[] = "network-video://tone";
constexpr double kToneHz = 2500.0; // the middle band of the nominal equaliser

// Polls the tap as the session's tick would until the condition holds.
bool pollUntil(LiveEditAudio::Tap& tap, const std::function<bool()>& condition, QString* error = nullptr,
               int timeoutMs = 10000)
{
    return waitUntil([&] {
        tap.poll(error);
        return condition();
    }, timeoutMs);
}

// The tone amplitude of the newest whole blocks in the ring.
double ringToneAmplitude(const pfl::PflRingView& ring, double frequency)
{
    // Takes the eight blocks before the write index, so at least eight must have been written. The
    // index is unsigned and the loop ends by inequality, which also holds across a wrap: with
    // write at 3 it starts at 4294967291 and still makes eight passes.
    const std::uint32_t write = ring.writeIndex().load();
    std::vector<float> samples;
    for (std::uint32_t i = write - 8; i != write; ++i) {
        const pfl::PflBlock* block = ring.block(i);
        // A block holds two floats per frame, hence frames * 2 here and size() / 2 when the frames
        // are counted again below.
        samples.insert(samples.end(), block->samples, block->samples + block->frames * 2);
    }
    return toneAmplitude(samples.data(), samples.size() / 2, 0, frequency);
}

// Builds an element message named level with just the peak array. The caller owns the result and
// has to unref it.
GstMessage* levelMessage(const QList<double>& peaks)
{
    GValue array = G_VALUE_INIT;
    gst_value_array_init(&array, 2);
    for (double peak : peaks) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_DOUBLE);
        g_value_set_double(&value, peak);
        // The take calls move ownership, value into the array and the array into the structure, so
        // neither may be unset here.
        gst_value_array_append_and_take_value(&array, &value);
    }
    GstStructure* structure = gst_structure_new_empty("level");
    gst_structure_take_value(structure, "peak", &array);
    return gst_message_new_element(nullptr, structure);
}

} // namespace

class LiveEditAudioTest : public QObject {
    Q_OBJECT

    std::shared_ptr<LiveToneControl> m_tone;

private slots:
    void initTestCase()
    {
        initGStreamer();
        m_tone = std::make_shared<LiveToneControl>();
        m_tone->frequency = kToneHz;
        LiveInputKindServices kinds;
        // The address is ignored: whatever source string a test starts, the receiver plays the
        // tone that m_tone describes.
        kinds.createNetworkVideoAudioReceiver = [this](const QString&, GstElement* source) {
            return startLiveTone(m_tone, source);
        };
        setLiveInputKindServices(kinds);
    }

    void init()
    {
        // A test may leave the tone paused or set to end after a few buffers, and the next one
        // would then wait in vain for a level.
        m_tone->paused = false;
        m_tone->buffersBeforeEos = -1;
    }

    void levelMessages_data()
    {
        QTest::addColumn<QList<double>>("peaks");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<bool>("over");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("stereo") << QList<double>{-12.0, -3.0} << -12.0 << -3.0 << false;
        QTest::newRow("mono stands for both") << QList<double>{-9.0} << -9.0 << -9.0 << false;
        // Readings are held between -60 and +6 dB, so 9.0 becomes 6.0 and -80.0 becomes -60.0.
        QTest::newRow("+9 dB clamped, over") << QList<double>{9.0, -80.0} << 6.0 << -60.0 << true;
        QTest::newRow("0 dB is over") << QList<double>{0.0, -1.0} << 0.0 << -1.0 << true;
        // An infinite peak is shown as the -60 floor and still counts as over, so the flag has to
        // come from the raw peak and not from the clamped reading.
        QTest::newRow("+inf over") << QList<double>{inf, -inf} << -60.0 << -60.0 << true;
        QTest::newRow("NaN") << QList<double>{std::nan(""), -20.0} << -60.0 << -20.0 << false;
    }

    void levelMessages()
    {
        QFETCH(QList<double>, peaks);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(bool, over);
        GstMessage* message = levelMessage(peaks);
        LevelReading reading;
        QVERIFY(readLevelMessage(message, &reading));
        QCOMPARE(reading, (LevelReading{left, right, over}));
        gst_message_unref(message);

        GstMessage* empty = levelMessage({});
        QVERIFY(!readLevelMessage(empty, &reading));
        gst_message_unref(empty);
    }

    void emptySourceRunsNothing()
    {
        auto feed = std::make_shared<EditPflFeed>();
        LiveEditAudio::Tap tap(feed);
        QString error;
        // An empty source is a success with nothing to run, and isStopped is true at once, so code
        // waiting for the stop does not hang.
        QVERIFY(tap.start(QString(), PlaylistItemSettings{}, &error));
        QVERIFY(!tap.isRunning());
        QVERIFY(tap.isStopped());
        tap.poll(&error);
        QVERIFY(error.isEmpty());
        QCOMPARE(tap.inputLevel(), LevelReading{});
    }

    void toneReachesMetersAndRing()
    {
        auto feed = std::make_shared<EditPflFeed>();
        QVERIFY(feed->isMapped());
        const pfl::PflRingView& ring = *feed->view();
        // The test plays the reader of the ring: it sets pflOn here and moves readIndex itself in
        // drain.
        ring.pflOn().store(1);
        LiveEditAudio::Tap tap(feed);
        QString error;
        QVERIFY2(tap.start(kSource, PlaylistItemSettings{}, &error), qPrintable(error));
        QCOMPARE(ring.sourceActive().load(), 1u);
        // A 0.5 tone peaks near -6 dB before and after unity settings.
        QVERIFY(pollUntil(tap, [&] { return tap.inputLevel().left > -8.0 && tap.outputLevel().right > -8.0; }));
        QVERIFY(!tap.inputLevel().over);
        // Marks everything written so far as read. Waiting for 10 unread blocks afterwards ensures
        // that the eight blocks measured were written after this point.
        const auto drain = [&] { ring.readIndex().store(ring.writeIndex().load()); };
        drain();
        QVERIFY(pollUntil(tap, [&] { return ring.writeIndex().load() - ring.readIndex().load() >= 10; }));
        const double unity = ringToneAmplitude(ring, kToneHz);
        QVERIFY2(std::abs(unity - 0.5) < 0.05, qPrintable(QString::number(unity)));

        // Nominal volume: the output meter only; the ring is taken before it.
        PlaylistItemSettings quiet;
        // -200 tenths are -20 dB, so the -6 dB peak should drop to about -26, inside the window of
        // -32 to -22 below.
        quiet.nominalVolumeTenthsDb = -200;
        tap.applyNominalAudio(quiet);
        QVERIFY(pollUntil(tap, [&] { return tap.outputLevel().left < -22.0 && tap.outputLevel().left > -32.0; }));
        QVERIFY(tap.inputLevel().left > -8.0);
        drain();
        QVERIFY(pollUntil(tap, [&] { return ring.writeIndex().load() - ring.readIndex().load() >= 10; }));
        QVERIFY(std::abs(ringToneAmplitude(ring, kToneHz) - unity) < 0.05);

        // The nominal equaliser sits before the ring: it changes what PFL hears.
        PlaylistItemSettings cut = quiet;
        cut.nominalEqMidTenthsDb = -150;
        tap.applyNominalAudio(cut);
        QVERIFY(pollUntil(tap, [&] {
            // Each pass allows 120 ms for new blocks, so blocks from before the cut leave the
            // eight measured after a few passes. A full 15 dB cut would bring 0.5 down to about
            // 0.09, well under half of unity.
            drain();
            QThread::msleep(120);
            return ringToneAmplitude(ring, kToneHz) < unity * 0.5;
        }));

        // No level messages for more than 200 ms: both readings fall back to silence.
        m_tone->paused = true;
        QVERIFY(pollUntil(tap, [&] { return tap.inputLevel() == LevelReading{} && tap.outputLevel() == LevelReading{}; }));
        m_tone->paused = false;

        // After a stop the ring gets nothing more, even from a buffer under way.
        QVERIFY(pollUntil(tap, [&] { return tap.inputLevel().left > -8.0; }));
        tap.stop();
        QCOMPARE(ring.sourceActive().load(), 0u);
        // Read straight after stop() returns: the index may not move any more, although the
        // pipeline is still winding down.
        const std::uint32_t written = ring.writeIndex().load();
        QVERIFY(waitUntil([&] { return tap.isStopped(); }));
        QTest::qWait(100);
        QCOMPARE(ring.writeIndex().load(), written);
        QCOMPARE(tap.inputLevel(), LevelReading{});
        QCOMPARE(m_tone->alive.load(), 0);
    }

    void twoStartsLeaveOnePipeline()
    {
        auto feed = std::make_shared<EditPflFeed>();
        LiveEditAudio::Tap tap(feed);
        QVERIFY(tap.start(kSource, PlaylistItemSettings{}));
        // A second start replaces the running pipeline instead of failing. The count of one right
        // after it shows that the first receiver is already gone.
        QVERIFY(tap.start(kSource, PlaylistItemSettings{}));
        QCOMPARE(m_tone->alive.load(), 1);
        QVERIFY(pollUntil(tap, [&] { return tap.inputLevel().left > -8.0; }));
        QVERIFY(waitUntil([&] { return tap.isStopped(); })); // the first pipeline's stop has finished
        tap.stop();
        QVERIFY(waitUntil([&] { return tap.isStopped(); }));
        QCOMPARE(m_tone->alive.load(), 0);
    }

    void endOfStreamStopsTheTap()
    {
        m_tone->buffersBeforeEos = 5;
        auto feed = std::make_shared<EditPflFeed>();
        LiveEditAudio::Tap tap(feed);
        QVERIFY(tap.start(kSource, PlaylistItemSettings{}));
        QString error;
        // The end of the stream arrives as an error from poll(). By then the tap has stopped
        // itself, without a call to stop().
        QVERIFY(pollUntil(tap, [&] { return !error.isEmpty(); }, &error));
        QCOMPARE(error, QStringLiteral("EDIT live audio input ended."));
        QVERIFY(!tap.isRunning());
        QCOMPARE(feed->view()->sourceActive().load(), 0u);
        QVERIFY(waitUntil([&] { return tap.isStopped(); }));
    }

    void gainFromTenths_data()
    {
        QTest::addColumn<int>("tenths");
        QTest::addColumn<double>("gain");
        QTest::newRow("0 dB") << 0 << 1.0;
        // The lowest setting gives exactly zero, not the 0.0000158 that the formula 10^(tenths /
        // 200) would yield. One tenth higher the formula applies again: -959 / 200 is -4.795.
        QTest::newRow("-96 dB is silence") << -960 << 0.0;
        QTest::newRow("-95.9 dB") << -959 << std::pow(10.0, -4.795);
        QTest::newRow("+6 dB") << 60 << std::pow(10.0, 0.3);
    }

    void gainFromTenths()
    {
        QFETCH(int, tenths);
        QFETCH(double, gain);
        QCOMPARE(gainFromTenthsDb(tenths), gain);
    }
};

QTEST_MAIN(LiveEditAudioTest)
#include "tst_liveeditaudio.moc"
