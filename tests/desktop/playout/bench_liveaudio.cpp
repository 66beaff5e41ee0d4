// A live-audio deck against a stock pulsesrc ! audioconvert ! audioresample ! pulsesink, on one
// private PulseAudio server in one run: CPU time per second of audio, and the added latency from
// the capture device to the output device (tone bursts written into a FIFO source, found again on
// the output's monitor).
#include "audio/programaudiohost.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "support/fifotone.h"
#include "support/playertestkit.h"
#include "support/pulseaudioserver.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Must match the rate given to the pipe source module and the monitor's caps, or burst times
// counted in frames drift from the wall clock.
constexpr int kRate = 48000;
constexpr char kLive[] = "kelmar_live";

using SteadyClock = std::chrono::steady_clock;

// User plus system time of every thread in this process, so the feeder and the monitor pipeline
// count in both runs; other processes are left out.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Notes when each burst arrives on the output's monitor.
struct BurstDetector {
    // Guards the fields below: onSample runs on a GStreamer streaming thread while the main thread
    // clears and reads the arrivals.
    std::mutex lock;
    std::vector<SteadyClock::time_point> arrivals;
    SteadyClock::time_point quietUntil;

    static GstFlowReturn onSample(GstAppSink* sink, gpointer self)
    {
        auto* detector = static_cast<BurstDetector*>(self);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_FLUSHING;
        const std::vector<float> samples = bufferSamples(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        // One time serves the whole buffer, wherever in it the burst begins, so an arrival is no
        // finer than the buffer length.
        const auto now = SteadyClock::now();
        std::lock_guard guard(detector->lock);
        // A 50 ms burst can span several buffers. Ignoring the 500 ms after a hit records it once
        // and ends well before the next burst, a second later.
        if (now < detector->quietUntil)
            return GST_FLOW_OK;
        for (float s : samples) {
            if (std::abs(s) > 0.2f) {
                detector->arrivals.push_back(now);
                detector->quietUntil = now + std::chrono::milliseconds(500);
                break;
            }
        }
        return GST_FLOW_OK;
    }
};

// A 50 ms burst at the start of every second: burst k is due k seconds after the feeder started.
double burstLevel(std::int64_t frame)
{
    // At 48000 Hz the burst is 2400 frames: frames 0 to 2399 give 1.0, 2400 to 47999 give 0.0, and
    // 48000 starts the next one.
    return frame % kRate < kRate / 20 ? 1.0 : 0.0;
}

// Median of arrival - due over the bursts that arrived within a second of being due.
double medianLatencyMs(SteadyClock::time_point first, SteadyClock::time_point from, SteadyClock::time_point to,
                       const std::vector<SteadyClock::time_point>& arrived)
{
    std::vector<double> latencies;
    // Counts from the feeder's start rather than from the window's, which keeps the due times on
    // the feeder's one-second grid.
    for (auto burst = first; burst < to; burst += std::chrono::seconds(1)) {
        if (burst < from)
            continue;
        for (const auto& arrival : arrived) {
            const double ms = std::chrono::duration<double, std::milli>(arrival - burst).count();
            // A burst due at 3.000 s and heard at 3.120 s gives 120 ms. One with no arrival in its
            // second adds nothing to the median.
            if (ms >= 0 && ms < 1000) {
                latencies.push_back(ms);
                break;
            }
        }
    }
    return percentile(latencies, 0.5);
}

struct Figures {
    double cpuPerAudioSecond = 0;
    double latencyMs = 0;
};

// The path under test must already be playing. Old arrivals are dropped first, so the deck's
// bursts cannot count for the baseline.
Figures measure(const FifoTone& feeder, BurstDetector& detector, int seconds)
{
    {
        std::lock_guard guard(detector.lock);
        detector.arrivals.clear();
    }
    const double cpuStart = cpuSeconds();
    const auto wallStart = SteadyClock::now();
    waitUntil([&] { return SteadyClock::now() - wallStart > std::chrono::seconds(seconds); }, (seconds + 5) * 1000);
    // The time really elapsed, since the wait can overrun. Live audio runs in real time, so wall
    // seconds stand for audio seconds: 0.3 s of CPU over 15 s gives 0.02, printed as 20.0 ms.
    const double audioSeconds = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    Figures figures;
    figures.cpuPerAudioSecond = (cpuSeconds() - cpuStart) / audioSeconds;
    std::lock_guard guard(detector.lock);
    figures.latencyMs = medianLatencyMs(feeder.startTime(), wallStart, SteadyClock::now(), detector.arrivals);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!initPlayerTestProcess())
        return 1;
    // Text that is not a number converts to 0 and is raised to 3, like any smaller value.
    const int seconds = argc > 1 ? std::max(3, QByteArray(argv[1]).toInt()) : 15;
    // Without this, writing to the FIFO after its reader has closed would kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    PulseAudioServer server;
    QString why;
    if (!server.start(&why)) {
        std::printf("skipped: the private PulseAudio server cannot start here: %s\n", qPrintable(why));
        return 0;
    }
    // Set before any pipeline or host connects, because PulseAudio clients take their server from
    // this variable.
    qputenv("PULSE_SERVER", server.address().toUtf8());
    QTemporaryDir fifos;
    const QString fifo = fifos.filePath(kLive);
    if (server.loadModule("module-pipe-source", QStringLiteral("source_name=%1 file=%2 format=s16le rate=48000 channels=2")
                                                    .arg(QString::fromLatin1(kLive), fifo))
        < 0)
        return 1;
    FifoTone feeder(fifo, kRate, 1000.0, burstLevel);
    feeder.start();

    BurstDetector detector;
    // With sync=false the appsink hands over buffers as they come; waiting for the clock would add
    // to the measured latency. This one monitor serves both runs.
    Pipeline monitor("pulsesrc device=kelmar_test.monitor ! audioconvert ! audioresample ! "
                     "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! appsink name=out sync=false");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &BurstDetector::onSample;
    // The detector is passed as a bare pointer; being declared before the monitor, it is destroyed
    // after it.
    gst_app_sink_set_callbacks(GST_APP_SINK(monitor.element("out")), &callbacks, &detector, nullptr);
    if (!monitor.play(10 * GST_SECOND))
        return 1;

    Figures ours, stock;
    {
        // The block ends the host and the deck before the baseline starts, keeping their CPU time
        // and sound out of the second run.
        ProgramAudioHost host;
        if (!host.start(QString::fromLatin1(PulseAudioServer::kNullSinkName)))
            return 1;
        waitUntil([&] {
            host.poll(true);
            return host.output().isRunning();
        }, 20000);
        UvcSourceSessionManager sessions(false);
        DeckSourceSession deck;
        deck.initialize(0, 1920, 1080, &ProgramAudioHost::busSyncHandler, &host);
        deck.setServices(&sessions, nullptr);
        DeckSource source;
        source.kind = SourceDeck::LiveInput;
        source.path = liveAudioUriFromDeviceId(kLive);
        deck.prepare(source, 1.0, nullptr);
        // Preparation is asynchronous and moves on by polling; a timeout and a failed preparation
        // both end the run here.
        if (!waitUntil([&] { return deck.pollPreparation().status != DeckSourceSession::Preparing; }, 20000)
            || deck.status() != DeckSourceSession::Ready) {
            std::printf("the live-audio deck did not prepare: %s\n", qPrintable(deck.lastError()));
            return 1;
        }
        host.output().setDeckOnAir(0, true);
        ours = measure(feeder, detector, seconds);
        host.output().setDeckOnAir(0, false);
        deck.releaseUvcAudio();
        // The deck is stopped only after this wait for its audio stop, and the session manager
        // shuts down after the deck.
        waitUntil([&] { return !deck.isMappedAudioStopPending(); });
        deck.stopForShutdown();
        sessions.beginShutdown();
        waitUntil([&] { return sessions.isShutdownComplete(); }, 10000);
    }
    {
        Pipeline baseline("pulsesrc device=kelmar_live ! audioconvert ! audioresample ! pulsesink device=kelmar_test");
        if (!baseline.play(10 * GST_SECOND))
            return 1;
        stock = measure(feeder, detector, seconds);
    }
    std::printf("live-audio deck to PROGRAM output: CPU %.1f ms per audio second, capture-to-output latency %.1f ms\n",
                ours.cpuPerAudioSecond * 1000, ours.latencyMs);
    std::printf("pulsesrc ! audioconvert ! audioresample ! pulsesink: CPU %.1f ms per audio second, latency %.1f ms\n",
                stock.cpuPerAudioSecond * 1000, stock.latencyMs);
    std::printf("ratios (deck/stock): CPU=%.2f latency=%.2f (added latency %.1f ms)\n",
                stock.cpuPerAudioSecond > 0 ? ours.cpuPerAudioSecond / stock.cpuPerAudioSecond : 0.0,
                stock.latencyMs > 0 ? ours.latencyMs / stock.latencyMs : 0.0, ours.latencyMs - stock.latencyMs);
    return 0;
}
