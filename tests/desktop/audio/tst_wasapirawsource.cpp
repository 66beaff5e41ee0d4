/*
 * Runs the kelmarwasapirawsrc element against a PulseAudio server started for the test, and checks
 * its age and caps helpers with plain tables. FifoTone objects write tones into FIFOs that the
 * server exposes as sources; the element captures them, and an appsink callback hands every buffer
 * to a RawCollector. The test functions poll that collector and the pipeline's error until a
 * condition holds or a timeout passes. initTestCase must come first, since it registers the
 * element, points PULSE_SERVER at the server and loads the shared sources. The data tables and the
 * empty-device check need no server.
 */
#include "audio/kelmarwasapirawsrc.h"
#include "audio/pulsecapture.h"
#include "support/audiotestkit.h"
#include "support/fifotone.h"
#include "support/pulseaudioserver.h"

#include <QtTest>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;
using kelmar::platform::CaptureFormat;
using kelmar::platform::CaptureSampleType;
using kelmar::platform::CaptureSpeaker;

// Lets CaptureFormat be a test data column and be read back with QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(kelmar::platform::CaptureFormat)

namespace {

// What the appsink behind the element received: raw bytes, and per buffer its time and flags with
// the running time at which it arrived.
class RawCollector {
public:
    struct Block {
        GstClockTime pts;
        GstClockTime duration;
        bool discont;
        // Running time like pts, so arrival minus pts is the age of the packet when it reached the
        // sink.
        GstClockTime arrival;
        // Kept per buffer, so a format change after a restart shows up in the later blocks.
        QString caps;
    };

    // Call before the pipeline starts. The sink gets a bare pointer to this collector and no
    // destroy callback, so the collector must stay alive until the last sample has arrived.
    void attach(GstElement* appsink, GstElement* pipeline)
    {
        m_pipeline = pipeline;
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &RawCollector::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    }
    // Returns a copy made under the lock, so a test can walk the blocks while capture goes on
    // appending.
    std::vector<Block> blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_blocks.clear();
        m_bytes.clear();
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }

private:
    // Called on the streaming thread, while the test thread reads through the locked accessors.
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<RawCollector*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // A pull yields no sample once the sink has stopped or reached the end of the stream.
        if (!sample)
            return GST_FLOW_FLUSHING;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // The clock is read before taking the lock, so waiting for a reader does not add to the
        // measured age.
        const GstClockTime now = systemClockNow();
        const GstClockTime base = gst_element_get_base_time(self->m_pipeline);
        gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
        GstMapInfo map;
        std::lock_guard lock(self->m_mutex);
        // Bytes from successive buffers are joined without gaps. The block below is recorded even
        // if mapping fails, so count() follows buffers, not bytes.
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            self->m_bytes.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        self->m_blocks.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer),
                                  GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT), now - base,
                                  QString::fromUtf8(caps)});
        g_free(caps);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    GstElement* m_pipeline = nullptr;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::vector<Block> m_blocks;
    QByteArray m_bytes;
};

// With sync=false the sink passes buffers on at once instead of waiting for their timestamps, so
// the arrival time reflects the capture delay and not the sink's schedule.
QByteArray capturePipeline(const QByteArray& device)
{
    return "kelmarwasapirawsrc name=src device=\"" + device + "\" ! appsink name=out sync=false";
}

// Amplitude of one frequency in the left channel of stereo 16-bit samples.
double s16ToneAmplitude(const QByteArray& bytes, int rate, double frequency)
{
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
    // A frame is two channels of two bytes, so 88200 bytes are 22050 frames.
    const std::size_t frames = std::size_t(bytes.size()) / 4;
    const double pi = std::acos(-1.0);
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * pi * frequency * double(i) / rate;
        re += samples[2 * i] / 32768.0 * std::cos(phase);
        im -= samples[2 * i] / 32768.0 * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(frames);
}

// The property is read into a gboolean because g_object_get writes a value of int size through the
// pointer, which would overrun a bool.
bool rawActive(GstElement* element)
{
    gboolean active = FALSE;
    g_object_get(element, "raw-active", &active, nullptr);
    return active;
}

// Builds the complete message for exact comparison, so a change of wording in the element has to
// be repeated here.
QString errorText(const char* step, const char* hresult)
{
    return QStringLiteral("Could not capture the selected audio input in RAW mode (%1, HRESULT %2). "
                          "Check device availability and RAW support.")
        .arg(QLatin1String(step), QLatin1String(hresult));
}

// A negative blockAlign asks for the matching value: 24 bits in 6 channels give 24 * 6 / 8 = 18
// bytes. An explicit value is stored unchanged, so a test can pass a wrong one.
CaptureFormat format(CaptureSampleType type, int bits, quint32 rate, std::vector<CaptureSpeaker> positions,
                     int blockAlign = -1)
{
    CaptureFormat f;
    f.sampleType = type;
    f.bitsPerSample = bits;
    f.rate = rate;
    f.channels = int(positions.size());
    f.blockAlign = blockAlign >= 0 ? blockAlign : bits * f.channels / 8;
    // Moved last, since the channel count above is taken from the size of positions.
    f.positions = std::move(positions);
    return f;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them. Members are destroyed in reverse order, so the server outlives the
// FIFO directory and the tones.
class WasapiRawSourceTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    QString m_skip;
    QTemporaryDir m_fifos;
    std::unique_ptr<FifoTone> m_tone;
    std::unique_ptr<FifoTone> m_tone2;

    void requireServer()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
    }

    // A FIFO source of the server in 16-bit stereo at the given rate; its module index, or -1.
    int loadFifoSource(const QString& name, int rate)
    {
        // The first arg() fills %1 and %2 in one pass, and the second fills the remaining %3. The
        // rate must equal that of the FifoTone writing to the same FIFO, or the tone comes out at
        // another pitch.
        return m_server.loadModule("module-pipe-source", QStringLiteral("source_name=%1 file=%2 format=s16le rate=%3 "
                                                                        "channels=2")
                                                             .arg(name, m_fifos.filePath(name))
                                                             .arg(rate));
    }

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN); // a FIFO whose source is unloaded
        initGStreamer();
        QVERIFY(ensureWasapiRawSourceRegistered());
        QVERIFY(ensureWasapiRawSourceRegistered()); // again: still there, still true
        // Without a server this returns without failing, so the tests that need none still run.
        if (!m_server.start(&m_skip))
            return;
        // Set before any pipeline is built, as the PulseAudio client library takes its server
        // address from this variable.
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        QVERIFY(loadFifoSource("kelmar_tone", 44100) >= 0);
        // A rate unlike the first source's, so the caps alone tell which of the two is being
        // captured.
        QVERIFY(loadFifoSource("kelmar_tone2", 32000) >= 0);
        // The pipe source module creates the FIFO, so the tones come after both modules are
        // loaded.
        m_tone = std::make_unique<FifoTone>(m_fifos.filePath("kelmar_tone"), 44100, 1000.0);
        m_tone2 = std::make_unique<FifoTone>(m_fifos.filePath("kelmar_tone2"), 32000, 440.0);
        m_tone->start();
        m_tone2->start();
        // Has kelmar_tone as its master, so that source must exist already. It serves as the
        // processed input that refusedDevices expects to be turned down.
        QVERIFY(m_server.loadModule("module-remap-source",
                                    "source_name=kelmar_remap master=kelmar_tone channels=1 channel_map=mono") >= 0);
        // Its auxiliary positions correspond to no speaker, so no channel mask can describe them.
        QVERIFY(m_server.loadModule("module-null-source",
                                    "source_name=kelmar_aux channels=3 channel_map=aux0,aux1,aux2") >= 0);
        QVERIFY(m_server.setDefaultSource("kelmar_tone"));
    }

    void cleanupTestCase()
    {
        m_tone.reset();
        m_tone2.reset();
    }

    // The library gives a source that ran ahead of its clock (a burst of backlog) a latency that
    // wraps around until the stream has received more than it: read as an age, every packet looked
    // centuries old and was dropped while the input delivered.
    void packetAges_data()
    {
        QTest::addColumn<quint64>("latencyUsec");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<quint64>("ageNs");
        // 20000 microseconds times 1000 are 20000000 nanoseconds.
        QTest::newRow("on time") << quint64(20000) << false << quint64(20000000);
        QTest::newRow("flagged negative") << quint64(1600000) << true << quint64(0);
        // The subtraction wraps to 2^64 - 1599406, with the negative flag unset. Only the size of
        // the value shows that it is really below zero, and the age must then be 0.
        QTest::newRow("wrapped 1.6 s ahead") << quint64(0) - 1599406 << false << quint64(0);
        QTest::newRow("wrapped 1 us ahead") << quint64(0) - 1 << false << quint64(0);
        // 2^62 is still positive as a signed 64-bit number, so it does not count as wrapped, but a
        // thousand times it overflows. The expected age is the largest multiple of 1000 that fits:
        // 18446744073709551615 less 615.
        QTest::newRow("beyond what nanoseconds hold") << (quint64(1) << 62) << false
                                                      << quint64(0) - 1 - (quint64(0) - 1) % 1000;
    }

    void packetAges()
    {
        QFETCH(quint64, latencyUsec);
        QFETCH(bool, negative);
        QFETCH(quint64, ageNs);
        QCOMPARE(quint64(platform::captureAgeNs(latencyUsec, negative)), ageNs);
    }

    void caps_data()
    {
        using S = CaptureSpeaker;
        QTest::addColumn<CaptureFormat>("input");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("float stereo") << format(CaptureSampleType::F32LE, 32, 48000, {S::FrontLeft, S::FrontRight})
                                      << "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, "
                                         "rate=(int)48000, channels=(int)2, channel-mask=(bitmask)0x0000000000000003";
        // A single channel carries no channel-mask, even when its position is a named speaker.
        QTest::newRow("mono whatever its position") << format(CaptureSampleType::S16LE, 16, 44100, {S::FrontCenter})
                                                    << "audio/x-raw, format=(string)S16LE, "
                                                       "layout=(string)interleaved, rate=(int)44100, channels=(int)1";
        QTest::newRow("8-bit") << format(CaptureSampleType::U8, 8, 8000, {S::Mono})
                               << "audio/x-raw, format=(string)U8, layout=(string)interleaved, rate=(int)8000, "
                                  "channels=(int)1";
        QTest::newRow("5.1 in 24 bits")
            << format(CaptureSampleType::S24LE, 24, 48000,
                      {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::RearLeft, S::RearRight})
            << "audio/x-raw, format=(string)S24LE, layout=(string)interleaved, rate=(int)48000, channels=(int)6, "
               "channel-mask=(bitmask)0x000000000000003f";
        // The side speakers are bits 10 and 11 in GStreamer's mask, 0xc00, which together with 0x3
        // for the front pair makes 0xc03.
        QTest::newRow("side channels in 32 bits")
            << format(CaptureSampleType::S32LE, 32, 96000, {S::FrontLeft, S::FrontRight, S::SideLeft, S::SideRight})
            << "audio/x-raw, format=(string)S32LE, layout=(string)interleaved, rate=(int)96000, channels=(int)4, "
               "channel-mask=(bitmask)0x0000000000000c03"; // GStreamer's own bits
        QTest::newRow("auxiliary channels") << format(CaptureSampleType::F32LE, 32, 48000, {S::Other, S::Other, S::Other})
                                            << "";
        // Mono means the only channel of a stream, so it cannot stand beside a speaker position.
        QTest::newRow("mono among others") << format(CaptureSampleType::F32LE, 32, 48000, {S::Mono, S::FrontLeft})
                                           << "";
        // A mask holds no order: interleaved channels are taken in the order of its bits, so
        // accepting this input would swap left and right.
        QTest::newRow("positions out of mask order")
            << format(CaptureSampleType::F32LE, 32, 48000, {S::FrontRight, S::FrontLeft}) << "";
        // Two channels would share one bit, leaving a mask with fewer bits than channels.
        QTest::newRow("a position twice") << format(CaptureSampleType::F32LE, 32, 48000, {S::FrontLeft, S::FrontLeft})
                                          << "";
        QTest::newRow("unsupported sample type")
            << format(CaptureSampleType::Unsupported, 32, 48000, {S::FrontLeft, S::FrontRight}) << "";
        // The block alignment follows from the 24 bits, 24 * 2 / 8 = 6, so the width against the
        // sample type is the only mismatch.
        QTest::newRow("wrong width for the type")
            << format(CaptureSampleType::S16LE, 24, 48000, {S::FrontLeft, S::FrontRight}) << "";
        // 16 bits in two channels need 4 bytes a frame, not 8.
        QTest::newRow("block alignment off")
            << format(CaptureSampleType::S16LE, 16, 48000, {S::FrontLeft, S::FrontRight}, 8) << "";
        QTest::newRow("no rate") << format(CaptureSampleType::S16LE, 16, 0, {S::Mono}) << "";
        std::vector<CaptureSpeaker> nineteen(19, S::Other);
        QTest::newRow("19 channels") << format(CaptureSampleType::S16LE, 16, 48000, nineteen) << "";
    }

    void caps()
    {
        QFETCH(CaptureFormat, input);
        QFETCH(QString, expected);
        GstCaps* caps = rawCaptureCaps(input);
        if (expected.isEmpty()) {
            QVERIFY(!caps);
            return;
        }
        QVERIFY(caps);
        GstCaps* wanted = gst_caps_from_string(expected.toUtf8().constData());
        gchar* text = gst_caps_to_string(caps);
        const QString got = QString::fromUtf8(text);
        g_free(text);
        // Compares caps as structures, so the order of fields in the text does not matter. Both
        // are released before the check, because a failing QVERIFY2 returns at once.
        const bool equal = gst_caps_is_equal(caps, wanted);
        gst_caps_unref(wanted);
        gst_caps_unref(caps);
        QVERIFY2(equal, qPrintable(got));
    }

    // The failure must come on the way to READY, before a device would be opened, so this runs
    // without a server.
    void anEmptyDeviceFailsBeforeAnythingStarts()
    {
        Pipeline pipeline("kelmarwasapirawsrc name=src ! fakesink");
        QVERIFY(pipeline);
        QCOMPARE(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        QCOMPARE(pipeline.takeError(), errorText("Selected capture endpoint required", "0x80070057"));
    }

    void capturesTheSourceInItsOwnFormat()
    {
        requireServer();
        QString sources;
        QVERIFY(m_server.pactl({"list", "short", "sources"}, &sources));
        // Confirms the server's own view of the source first; otherwise matching caps would not
        // prove that the native format was kept.
        QVERIFY2(sources.contains(QRegularExpression("kelmar_tone\\s.*s16le 2ch 44100Hz")), qPrintable(sources));

        Pipeline pipeline(capturePipeline("kelmar_tone"));
        QVERIFY(pipeline);
        RawCollector collector;
        collector.attach(pipeline.element("out"), pipeline.get());
        QVERIFY(!rawActive(pipeline.element("src")));
        QVERIFY(pipeline.play());
        // 44100 frames of 4 bytes, halved: 88200 bytes.
        QVERIFY(waitUntil([&] { return collector.bytes().size() >= 44100 * 4 / 2; }, 15000)); // half a second
        QVERIFY(rawActive(pipeline.element("src")));
        QVERIFY(pipeline.takeError().isEmpty());
        const std::vector<RawCollector::Block> blocks = collector.blocks();
        // The first buffer follows nothing, so it must be flagged as a discontinuity.
        QVERIFY(blocks.front().discont);
        QVERIFY(blocks.front().caps.contains("format=(string)S16LE"));
        QVERIFY(blocks.front().caps.contains("rate=(int)44100"));
        QVERIFY(blocks.front().caps.contains("channels=(int)2"));
        QVERIFY(blocks.front().caps.contains("channel-mask=(bitmask)0x0000000000000003"));
        std::size_t laterDisconts = 0; // a packet dropped on a stalled machine flags the next one
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const RawCollector::Block& block = blocks[i];
            QVERIFY(GST_CLOCK_TIME_IS_VALID(block.pts));
            QVERIFY(block.duration > 0);
            if (i > 0) {
                QVERIFY(block.pts >= blocks[i - 1].pts);
                laterDisconts += block.discont ? 1 : 0;
            }
            // Stamped at capture, so never ahead of its arrival and never older than the limit.
            QVERIFY2(block.pts <= block.arrival, qPrintable(QString::number(block.arrival - block.pts)));
            // The times are unsigned. The check above rules out a pts later than the arrival, so
            // this difference cannot wrap.
            QVERIFY2(block.arrival - block.pts < GST_SECOND, qPrintable(QString::number(block.arrival - block.pts)));
        }
        QVERIFY2(laterDisconts < blocks.size() / 2, qPrintable(QString::number(laterDisconts)));
        const QByteArray bytes = collector.bytes();
        // The source carries 1000 Hz. The 1500 Hz reading is a control: noise or broken samples
        // would raise it too, so it must stay below a twentieth of the tone.
        const double tone = s16ToneAmplitude(bytes, 44100, 1000.0);
        const double other = s16ToneAmplitude(bytes, 44100, 1500.0);
        QVERIFY2(tone > 0.3 && other < tone / 20, qPrintable(QString("%1 %2").arg(tone).arg(other)));
        pipeline.stop();
        QVERIFY(!rawActive(pipeline.element("src")));
    }

    void refusedDevices_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("error");
        QTest::newRow("an output") << QByteArray(PulseAudioServer::kNullSinkName)
                                   << errorText("Capture endpoint required", "0x80070057");
        QTest::newRow("an output's monitor") << QByteArray("kelmar_test.monitor")
                                             << errorText("Capture endpoint required", "0x80070057");
        QTest::newRow("processed capture") << QByteArray("kelmar_remap")
                                           << errorText("SetClientProperties(RAW)", "0x80004001");
        QTest::newRow("auxiliary channels") << QByteArray("kelmar_aux")
                                            << errorText("Capture PCM format/channel layout", "0x88890008");
        QTest::newRow("no such source") << QByteArray("kelmar_nothing")
                                        << errorText("Resolve selected capture endpoint", "0x80004005");
        // Without its braces the alias is looked up as an ordinary source name, and no source is
        // called that.
        QTest::newRow("the alias without braces") << QByteArray("2EEF81BE-33FA-4800-9670-1CD474972C3F")
                                                  << errorText("Resolve selected capture endpoint", "0x80004005");
    }

    void refusedDevices()
    {
        requireServer();
        QFETCH(QByteArray, device);
        QFETCH(QString, error);
        Pipeline pipeline(capturePipeline(device));
        QVERIFY(pipeline);
        RawCollector collector;
        collector.attach(pipeline.element("out"), pipeline.get());
        // The error may fail the change to PLAYING while the sink still waits for its first buffer.
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        QString posted;
        // The lambda stores the text in posted because the comparison takes place after the wait
        // has ended.
        QVERIFY(waitUntil([&] { return !(posted = pipeline.takeError()).isEmpty(); }, 10000));
        QCOMPARE(posted, error);
        QCOMPARE(collector.count(), std::size_t(0));
        QVERIFY(!rawActive(pipeline.element("src")));
    }

    // Each row breaks a running capture differently: the source disappears, it is suspended, or it
    // stays loaded while its FIFO gets no more data.
    void aLostSourceIsReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::newRow("unloaded") << "unload" << errorText("GetNextPacketSize", "0x80004005");
        QTest::newRow("suspended") << "suspend" << errorText("Capture event", "0x80004005");
        QTest::newRow("silent for two seconds") << "starve" << errorText("Capture event", "0x800705b4");
    }

    void aLostSourceIsReported()
    {
        requireServer();
        QFETCH(QString, how);
        QFETCH(QString, error);
        // Uses a source of its own, so unloading or suspending it leaves the shared ones intact
        // for other tests.
        const int module = loadFifoSource("kelmar_lost", 48000);
        QVERIFY(module >= 0);
        FifoTone tone(m_fifos.filePath("kelmar_lost"), 48000, 500.0);
        tone.start();
        Pipeline pipeline(capturePipeline("kelmar_lost"));
        RawCollector collector;
        collector.attach(pipeline.element("out"), pipeline.get());
        QVERIFY(pipeline.play());
        // Several buffers must have arrived first, so the error that follows comes from the loss
        // and not from a failed start.
        QVERIFY(waitUntil([&] { return collector.count() > 5; }, 10000));
        if (how == "unload")
            QVERIFY(m_server.unloadModule(module));
        else if (how == "suspend")
            QVERIFY(m_server.pactl({"suspend-source", "kelmar_lost", "1"}));
        else
            tone.stop();
        QString posted;
        QVERIFY(waitUntil([&] { return !(posted = pipeline.takeError()).isEmpty(); }, 15000));
        QCOMPARE(posted, error);
        // Polled because the flag may drop slightly after the error is posted. It is checked
        // before stop(), so the element has to clear it by itself.
        QVERIFY(waitUntil([&] { return !rawActive(pipeline.element("src")); }, 5000));
        pipeline.stop();
        tone.stop();
        // The unload row has already removed the module. The others remove it here, so the next
        // row can load the same source name again.
        if (how != "unload")
            QVERIFY(m_server.unloadModule(module));
    }

    void theDefaultAliasFollowsTheDefaultSourceAtEachStart()
    {
        requireServer();
        Pipeline pipeline(capturePipeline("{2eef81be-33fa-4800-9670-1cd474972c3f}"));
        RawCollector collector;
        collector.attach(pipeline.element("out"), pipeline.get());
        QVERIFY(pipeline.play());
        QVERIFY(waitUntil([&] { return collector.count() > 3; }, 10000));
        QVERIFY(collector.blocks().front().caps.contains("rate=(int)44100"));

        // Pausing must end the capture, so that the next start resolves the alias again. A live
        // source may answer with no-preroll instead of success, hence only failure is excluded.
        QVERIFY(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE);
        QVERIFY(!rawActive(pipeline.element("src")));
        QVERIFY(m_server.setDefaultSource("kelmar_tone2"));
        collector.clear();
        QVERIFY(pipeline.play());
        // Looks at the newest block, so a late one from the first run at 44100 Hz cannot decide
        // the outcome.
        QVERIFY(waitUntil([&] {
            const auto blocks = collector.blocks();
            return !blocks.empty() && blocks.back().caps.contains("rate=(int)32000");
        }, 10000));
        QVERIFY(pipeline.takeError().isEmpty());
        pipeline.stop();
        // Restores the default that initTestCase set, as the server is shared by all tests.
        QVERIFY(m_server.setDefaultSource("kelmar_tone"));
    }
};

// Creates no GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(WasapiRawSourceTest)
#include "tst_wasapirawsource.moc"
