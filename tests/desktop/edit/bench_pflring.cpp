// The PFL hand-off against the stock ways to move audio: 10 s of 10 ms buffers from a live test
// source, through the ring's probe to a reader process, against interaudiosink/interaudiosrc in one
// process and a pipe between two processes. Writer ns per buffer, latency from the buffer's
// sounding time to the reader (p50/p99), reader CPU per second of audio; then the PFL output
// program's CPU on a null sink against audiotestsrc ! pulsesink into it. One run, ratios printed.

#include "edit/editpflfeed.h"
#include "shm/sharedmemory.h"
#include "support/audiotestkit.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kSeconds = 10;
// 480 frames at 48000 Hz are the 10 ms of one buffer. The source's samplesperbuffer and the pipe's
// packet size have to agree with it.
constexpr std::size_t kFrames = 480;

// Adds user and system time. For example 1 s of user time and 250000 microseconds of system time
// give 1.25.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the CPU time of another process while it runs, which getrusage can't do. It returns 0 once
// the process is gone, so callers must take their last reading before it ends.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The process name stands in parentheses and may hold spaces, so the split into fields starts
    // after the last one. Field 3 of the line, the state, becomes index 0, which puts user and
    // system time, fields 14 and 15, at 11 and 12.
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    if (fields.size() < 13)
        return 0;
    // The kernel counts in clock ticks. At 100 ticks per second, 150 ticks are 1.5 s.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Takes a copy because it sorts the values. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is rounded down and kept within the list: of 1000 values, 0.5 picks index 500 and
    // 0.99 picks 990, while 1.0 would give 1000 and is held at 999.
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// A figure that could not be measured stays 0, and ratio() turns a zero divisor into 0 as well.
struct Figures {
    double writerNs = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double readerCpuMsPerSecond = 0;
};

// ---- the reader process: "--reader ring <name>" or "--reader pipe" (stdin); prints its figures.

int runReader(const QStringList& args)
{
    std::vector<double> latencies;
    std::size_t frames = 0;
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    if (args.value(1) == "ring") {
        std::unique_ptr<platform::SharedMemory> memory;
        // The mapping must already exist under this name. Otherwise the process ends without
        // printing, and readerFigures() leaves its figures at 0.
        if (platform::SharedMemory::open(args.value(2).toStdString(), pfl::kRingBytes, &memory) !=
            platform::SharedMemory::OpenResult::Opened)
            return 4;
        const pfl::PflRingView ring(memory->data());
        pfl::PflBlock block;
        // The stop request ends the loop even when blocks are still waiting. Those blocks are
        // missing from the latencies and from the audio time.
        while (ring.stopRequest().load() == 0) {
            const std::uint32_t r = ring.readIndex().load();
            // Equal indexes mean an empty ring. The acquire order keeps the copy of the block
            // below from being read ahead of the index that announces it.
            if (r == ring.writeIndex().load(std::memory_order_acquire)) {
                // Polling costs latency and CPU: a block can wait about a millisecond before it is
                // noticed, and each wake-up counts towards the reader's CPU time.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::memcpy(&block, ring.block(r), sizeof block);
            // Moved on only after the copy, since this gives the slot back. Done earlier, the
            // writer could overwrite the block while it is being copied.
            ring.readIndex().store(r + 1, std::memory_order_release);
            latencies.push_back(double(pfl::steadyClockNs() - block.timestamp) / 1e6);
            frames += block.frames;
        }
    } else {
        // A packet is an 8-byte time stamp followed by 480 frames of two 4-byte floats: 8 + 3840 =
        // 3848 bytes. measurePipe() builds the same layout.
        std::vector<char> packet(8 + kFrames * 8);
        for (;;) {
            std::size_t got = 0;
            // A read from a pipe may return only part of a packet, so reading goes on until the
            // packet is full. Otherwise later stamps would be taken from the middle of the
            // samples.
            while (got < packet.size()) {
                const ssize_t n = read(STDIN_FILENO, packet.data() + got, packet.size() - got);
                // Zero means the writer has closed its end. The jump leaves both loops, and a
                // packet cut short is dropped.
                if (n <= 0)
                    goto done;
                got += std::size_t(n);
            }
            std::int64_t stamp = 0;
            std::memcpy(&stamp, packet.data(), 8);
            latencies.push_back(double(pfl::steadyClockNs() - stamp) / 1e6);
            frames += kFrames;
        }
    }
done:
    // CPU time is set against the audio that really arrived: 480000 frames are 10 s, so 50 ms of
    // CPU gives 5 ms per second.
    const double audio = double(frames) / 48000.0;
    // readerFigures() splits this line at its spaces and expects exactly three numbers.
    std::printf("%f %f %f\n", percentile(latencies, 0.5), percentile(latencies, 0.99),
                audio > 0 ? (cpuSeconds(RUSAGE_SELF) - cpuStart) * 1000.0 / audio : 0.0);
    return 0;
}

// ---- the writers

struct TimedProbe {
    // Has to be set, like pipeline, before the pipeline plays, because onBuffer uses both without
    // a check. It runs on the streaming thread.
    std::function<void(GstBuffer*, std::int64_t)> write;
    GstElement* pipeline = nullptr;
    std::vector<double> ns;
    std::mutex mutex;

    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<TimedProbe*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstClock* clock = gst_element_get_clock(self->pipeline);
        if (!buffer || !clock)
            return GST_PAD_PROBE_OK;
        // Turns the buffer's time on the pipeline clock into steady clock time, which the reader
        // can compare with its own. With a base time of 100 s, a PTS of 2.00 s and a clock at
        // 102.01 s, the buffer was due 10 ms ago, so the stamp is the present steady time less 10
        // ms.
        const std::int64_t sounding = pfl::steadyClockNs() + std::int64_t(GST_BUFFER_PTS(buffer)) +
                                      std::int64_t(gst_element_get_base_time(self->pipeline)) -
                                      std::int64_t(gst_clock_get_time(clock));
        gst_object_unref(clock);
        // Only the call to write lies between the two readings. The stamp calculation above and
        // the locked push below stay out of the figure.
        const std::int64_t start = pfl::steadyClockNs();
        self->write(buffer, sounding);
        const std::int64_t spent = pfl::steadyClockNs() - start;
        std::lock_guard lock(self->mutex);
        self->ns.push_back(double(spent));
        return GST_PAD_PROBE_OK;
    }
};

// The live source paces the buffers in real time, and the identity element gives the probe a pad
// that can be found by name.
constexpr char kSource[] = "audiotestsrc is-live=true samplesperbuffer=480 ! " KELMAR_PCM_CAPS " ! identity name=tap";

// Runs the description for kSeconds and returns the median write time. The description must
// contain an element named tap.
double runWriter(const char* description, TimedProbe& probe)
{
    Pipeline pipeline(description);
    probe.pipeline = pipeline.get();
    GstPad* pad = gst_element_get_static_pad(pipeline.element("tap"), "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TimedProbe::onBuffer, &probe, nullptr);
    gst_object_unref(pad);
    pipeline.play();
    // The calling thread sleeps and handles no events, while the probe works on the streaming
    // thread. A writer that needs the event loop, as the pipe does, can't use this function.
    QThread::sleep(kSeconds);
    pipeline.stop();
    // Read without the mutex, which is why the pipeline is stopped first.
    return percentile(probe.ns, 0.5);
}

// The reader has to be told to end beforehand, by the ring's stop request or by closing its input.
// If its output isn't three numbers, the figures stay at 0.
Figures readerFigures(QProcess& reader)
{
    reader.waitForFinished(10000);
    const QList<QByteArray> parts = reader.readAllStandardOutput().trimmed().split(' ');
    Figures figures;
    if (parts.size() == 3) {
        figures.p50Ms = parts[0].toDouble();
        figures.p99Ms = parts[1].toDouble();
        figures.readerCpuMsPerSecond = parts[2].toDouble();
    }
    return figures;
}

Figures measureRing()
{
    // The ring reference below points into this feed, so the feed has to outlive the probe and the
    // reader's last figures.
    auto feed = std::make_shared<EditPflFeed>();
    const pfl::PflRingView& ring = *feed->view();
    QProcess reader;
    // Starts this same program again in its reader mode, so that the hand-off crosses a real
    // process border.
    reader.start(QCoreApplication::applicationFilePath(), {"--reader", "ring", feed->mappingName()});
    reader.waitForStarted();
    TimedProbe probe;
    probe.write = [&ring](GstBuffer* buffer, std::int64_t sounding) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            writePflBuffer(ring, ring.generation().load(), sounding, map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
    };
    const QByteArray description = QByteArray(kSource) + " ! fakesink sync=true";
    const double writerNs = runWriter(description.constData(), probe);
    // Set only after the writer has stopped, so the reader follows the whole run. Without it the
    // reader would never leave its loop.
    ring.stopRequest().store(1);
    Figures figures = readerFigures(reader);
    figures.writerNs = writerNs;
    return figures;
}

Figures measurePipe()
{
    QProcess reader;
    reader.start(QCoreApplication::applicationFilePath(), {"--reader", "pipe"});
    reader.waitForStarted();
    TimedProbe probe;
    const QByteArray description = QByteArray(kSource) + " ! fakesink sync=true";
    Pipeline pipeline(description.constData());
    probe.pipeline = pipeline.get();
    // QProcess is not thread-safe: hand the packets to the main thread.
    probe.write = [&](GstBuffer* buffer, std::int64_t sounding) {
        QByteArray bytes(int(8 + kFrames * 8), Qt::Uninitialized);
        std::memcpy(bytes.data(), &sounding, 8);
        gst_buffer_extract(buffer, 0, bytes.data() + 8, kFrames * 8);
        // The lambda keeps its own share of the bytes, as it runs later on the main thread. The
        // writer figure therefore covers building and posting the packet but not the write into
        // the pipe, whose delay shows up in the latency.
        QMetaObject::invokeMethod(&reader, [&reader, bytes] { reader.write(bytes); }, Qt::QueuedConnection);
    };
    GstPad* pad = gst_element_get_static_pad(pipeline.element("tap"), "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TimedProbe::onBuffer, &probe, nullptr);
    gst_object_unref(pad);
    pipeline.play();
    QElapsedTimer timer;
    timer.start();
    // The main thread has to process events instead of sleeping: the posted packets are handed to
    // the process here, and QProcess sends them on from the event loop.
    while (timer.elapsed() < kSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pipeline.stop();
    // Delivers packets posted just before the stop, while the channel is still open.
    QCoreApplication::processEvents();
    // Gives the reader its end of file, the only thing that ends its loop in pipe mode.
    reader.closeWriteChannel();
    Figures figures = readerFigures(reader);
    figures.writerNs = percentile(probe.ns, 0.5);
    return figures;
}

Figures measureInterAudio()
{
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<std::int64_t> stamps; // by sequence number, carried in the first sample
    TimedProbe probe;
    probe.write = [&](GstBuffer* buffer, std::int64_t sounding) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
            return;
        std::lock_guard lock(mutex);
        // Writes the buffer's number, starting at 1, over the first left sample. About 1000
        // buffers pass in a run, far below the 16777216 up to which a float holds every whole
        // number.
        reinterpret_cast<float*>(map.data)[0] = float(stamps.size() + 1);
        stamps.push_back(sounding);
        gst_buffer_unmap(buffer, &map);
    };
    // Without sync the appsink hands samples over as they arrive, so its own waiting doesn't add
    // to the latency. The buffer time is in nanoseconds, here 200 ms.
    Pipeline receiver("interaudiosrc channel=pflbench buffer-time=200000000 ! " KELMAR_PCM_CAPS
                      " ! appsink name=out sync=false");
    GstAppSinkCallbacks callbacks{};
    // The callback is a plain function pointer and can't capture, so it reaches the local
    // variables through this struct. They must stay alive until the receiver is stopped.
    struct Context {
        std::mutex* mutex;
        std::vector<double>* latencies;
        std::vector<std::int64_t>* stamps;
    } context{&mutex, &latencies, &stamps};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        auto* c = static_cast<Context*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_FLUSHING;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto* s = reinterpret_cast<const float*>(map.data);
            // A frame is 8 bytes, two floats. Every frame is searched because the receiver's
            // buffers need not begin where the writer's did, so a marker can lie anywhere.
            for (std::size_t i = 0; i < map.size / 8; ++i) {
                const float v = s[2 * i];
                if (v >= 1.0f && v == std::floor(v)) { // a marker, not the tone (|tone| < 1)
                    std::lock_guard lock(*c->mutex);
                    // Marker 1 belongs to the first stamp, at index 0.
                    const std::size_t k = std::size_t(v) - 1;
                    if (k < c->stamps->size())
                        c->latencies->push_back(double(pfl::steadyClockNs() - (*c->stamps)[k]) / 1e6);
                }
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(receiver.element("out")), &callbacks, &context, nullptr);
    receiver.play();
    // Taken after the receiver has started, so its start-up is mostly left out, while the writer's
    // pipeline is included in full.
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const QByteArray description = QByteArray(kSource) + " ! interaudiosink channel=pflbench";
    const double writerNs = runWriter(description.constData(), probe);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    receiver.stop();
    Figures figures;
    figures.writerNs = writerNs;
    std::lock_guard lock(mutex);
    figures.p50Ms = percentile(latencies, 0.5);
    figures.p99Ms = percentile(latencies, 0.99);
    figures.readerCpuMsPerSecond = cpu * 1000.0 / kSeconds; // writer and reader share the process
    return figures;
}

// ---- the program on a null sink against audiotestsrc ! pulsesink

double programCpuMsPerSecond()
{
    auto feed = std::make_shared<EditPflFeed>();
    const pfl::PflRingView& ring = *feed->view();
    // Both flags are set before the program starts, so it finds them on when it first looks at the
    // ring.
    ring.pflOn().store(1);
    ring.sourceActive().store(1);
    QProcess program;
    program.start(programFolder() + "/kelmar-pfl-output",
                  {feed->mappingName(), "@system-default", QString::number(QCoreApplication::applicationPid())});
    TimedProbe probe;
    probe.write = [&ring](GstBuffer* buffer, std::int64_t sounding) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            writePflBuffer(ring, ring.generation().load(), sounding, map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
    };
    // Keeps the program's start-up out of the CPU figure. After ten seconds the measurement goes
    // on in any case.
    waitUntil([&] { return ring.state().load() == pfl::PflRunning; }, 10000);
    const double start = processCpuSeconds(program.processId());
    const QByteArray description = QByteArray(kSource) + " ! fakesink sync=true";
    // The run only feeds the program here, so the returned write time is not used.
    runWriter(description.constData(), probe);
    // Read before the stop request: once the program has ended, its entry under /proc is gone and
    // the reading would be 0.
    const double cpu = processCpuSeconds(program.processId()) - start;
    ring.stopRequest().store(1);
    program.waitForFinished(5000);
    return cpu * 1000.0 / kSeconds;
}

double stockPlaybackCpuMsPerSecond()
{
    QProcess launch;
    // Uses the rate and buffer size of the ring's source, so that both figures stand for the same
    // amount of audio.
    launch.start("gst-launch-1.0", {"-q", "audiotestsrc", "is-live=true", "samplesperbuffer=480", "!",
                                    "audio/x-raw,format=F32LE,rate=48000,channels=2", "!", "pulsesink",
                                    QStringLiteral("device=") + PulseAudioServer::kNullSinkName});
    if (!launch.waitForStarted())
        return 0;
    // Two seconds for start-up pass before the first reading and stay out of the result.
    QThread::sleep(2);
    const double start = processCpuSeconds(launch.processId());
    QThread::sleep(kSeconds);
    const double cpu = processCpuSeconds(launch.processId()) - start;
    // The test source has no end of its own, so the process is killed, after its CPU time has been
    // read.
    launch.kill();
    launch.waitForFinished(5000);
    return cpu * 1000.0 / kSeconds;
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The reader branches off before GStreamer is set up, which it doesn't need. Its arguments are
    // the switch at 0, the kind at 1 and the ring's name at 2.
    if (args.value(0) == "--reader")
        return runReader(args);
    initGStreamer();
    // The three hand-offs run one after another, so none of them competes with the next for the
    // CPU.
    const Figures ring = measureRing();
    const Figures inter = measureInterAudio();
    const Figures pipe = measurePipe();
    std::printf("%-22s %12s %10s %10s %16s\n", "hand-off", "writer ns", "p50 ms", "p99 ms", "reader CPU ms/s");
    const auto row = [](const char* name, const Figures& f) {
        std::printf("%-22s %12.0f %10.2f %10.2f %16.3f\n", name, f.writerNs, f.p50Ms, f.p99Ms, f.readerCpuMsPerSecond);
    };
    row("PFL ring", ring);
    row("interaudiosink/src", inter);
    row("pipe", pipe);
    std::printf("(interaudio: CPU of writer and reader together, they share one process)\n");
    std::printf("ring / interaudio: writer %.2f, p50 %.2f, p99 %.2f\n", ratio(ring.writerNs, inter.writerNs),
                ratio(ring.p50Ms, inter.p50Ms), ratio(ring.p99Ms, inter.p99Ms));
    std::printf("ring / pipe: writer %.2f, p50 %.2f, p99 %.2f, reader CPU %.2f\n", ratio(ring.writerNs, pipe.writerNs),
                ratio(ring.p50Ms, pipe.p50Ms), ratio(ring.p99Ms, pipe.p99Ms),
                ratio(ring.readerCpuMsPerSecond, pipe.readerCpuMsPerSecond));

    PulseAudioServer server;
    QString whyNot;
    // Only the program figures need this server. The hand-off results are already printed, so its
    // absence ends the run normally.
    if (!server.start(&whyNot)) {
        std::printf("no PulseAudio server for the program figures: %s\n", qPrintable(whyNot));
        return 0;
    }
    // Set before the two playback processes start, because they inherit the environment and find
    // the private server through it.
    qputenv("PULSE_SERVER", server.address().toUtf8());
    const double programCpu = programCpuMsPerSecond();
    const double stockCpu = stockPlaybackCpuMsPerSecond();
    std::printf("kelmar-pfl-output CPU %.3f ms/s, audiotestsrc ! pulsesink %.3f ms/s, ratio %.2f\n", programCpu,
                stockCpu, ratio(programCpu, stockCpu));
    return 0;
}
