// Cost of one processing call through the plug-in host program, against the same LV2 plug-in run
// in-process by GStreamer's stock lv2 element, and against a bare two-process semaphore
// ping-pong (the floor of any hand-off between processes). Run by hand from the folder that holds
// the host in "audio-addons"; prints p50/p99 in microseconds and the ratios.
// `bench_vsthost --soak MINUTES [--load]`: 20 ms blocks through the host at the pace of the audio
// clock for that long, with one nice-10 CPU hog per core under `--load`; prints the calls over one
// block and over the 50 ms deadline, the slowest call, and whether the host dropped out.
#include "audio/vstservice.h"
#include "shm/namedevent.h"
#include "support/audiotestkit.h"
#include "support/cpuhogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelmar;

namespace {

constexpr int kRounds = 3000;
constexpr char kPluginUri[] = "http://drobilla.net/plugins/mda/RingMod";
constexpr char kStockElement[] = "drobilla-net-plugins-mda-RingMod";

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double microsSince(std::int64_t start)
{
    return double(platform::monotonicNanoseconds() - start) / 1000.0;
}

Figures throughHost(unsigned frames)
{
    std::vector<float> block = test::sineFrames(440, 0.5, frames);
    std::vector<double> us;
    for (int i = 0; i < kRounds + 100; ++i) {
        std::vector<float> samples = block;
        const std::int64_t start = platform::monotonicNanoseconds();
        VstService::processBlock(2, samples.data(), frames);
        if (i >= 100) // the first calls warm caches on both sides
            us.push_back(microsSince(start));
    }
    return figures(us);
}

Figures throughStockElement(unsigned frames)
{
    const QByteArray description = QByteArray("appsrc name=in is-live=true format=time ! audio/x-raw,format=F32LE,"
                                              "rate=48000,channels=2,layout=interleaved ! ")
                                   + kStockElement + " ! appsink name=out sync=false";
    test::Pipeline pipeline(description.constData());
    // The sink prerolls on the first pushed buffer: no waiting for PLAYING before it.
    if (!pipeline || gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "the stock element did not play\n");
        return {};
    }
    GstAppSrc* in = GST_APP_SRC(pipeline.element("in"));
    GstAppSink* out = GST_APP_SINK(pipeline.element("out"));
    const std::vector<float> block = test::sineFrames(440, 0.5, frames);
    std::vector<double> us;
    for (int i = 0; i < kRounds + 100; ++i) {
        GstBuffer* buffer = test::pcmBuffer(block, GstClockTime(i) * gst_util_uint64_scale(frames, GST_SECOND, 48000));
        const std::int64_t start = platform::monotonicNanoseconds();
        gst_app_src_push_buffer(in, buffer);
        GstSample* sample = gst_app_sink_pull_sample(out);
        if (i >= 100)
            us.push_back(microsSince(start));
        if (!sample) {
            std::fprintf(stderr, "the stock element gave no sample: %s\n", qPrintable(pipeline.takeError()));
            return {};
        }
        gst_sample_unref(sample);
    }
    return figures(us);
}

Figures pingPong()
{
    const std::string name = "/KelmarBenchPing-" + std::to_string(getpid());
    std::string error;
    auto ping = platform::NamedEvent::create(name + "-a", &error);
    auto pong = platform::NamedEvent::create(name + "-b", &error);
    if (!ping || !pong)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        auto a = platform::NamedEvent::open(name + "-a", &error);
        auto b = platform::NamedEvent::open(name + "-b", &error);
        for (int i = 0; i < kRounds + 100; ++i) {
            a->wait(5000);
            b->signal();
        }
        _exit(0);
    }
    std::vector<double> us;
    for (int i = 0; i < kRounds + 100; ++i) {
        const std::int64_t start = platform::monotonicNanoseconds();
        ping->signal();
        pong->wait(5000);
        if (i >= 100)
            us.push_back(microsSince(start));
    }
    waitpid(child, nullptr, 0);
    return figures(us);
}

// Real-time pace: each block is due one block period after the last, as a sound card asks for it.
int soak(VstService* service, double minutes, bool load)
{
    constexpr unsigned kFrames = 960;
    const auto period = std::chrono::microseconds(1000000LL * kFrames / 48000);
    auto hogs = std::make_unique<test::CpuHogs>(load ? QThread::idealThreadCount() : 0, 10);
    const std::vector<float> block = test::sineFrames(440, 0.5, kFrames);
    std::int64_t calls = 0, overPeriod = 0, overDeadline = 0;
    double slowestUs = 0;
    QString dropped;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::ratio<60>>(minutes);
    auto due = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::vector<float> samples = block;
        const std::int64_t start = platform::monotonicNanoseconds();
        VstService::processBlock(2, samples.data(), kFrames);
        const double us = microsSince(start);
        ++calls;
        slowestUs = std::max(slowestUs, us);
        overPeriod += us > 20000.0;
        overDeadline += us > 50000.0;
        if (calls % 50 == 0) {
            QCoreApplication::processEvents();
            if (!service->isActive(2)) {
                dropped = service->applyError(2);
                break;
            }
        }
        due += period;
        std::this_thread::sleep_until(due);
    }
    hogs.reset();
    QCoreApplication::processEvents();
    if (dropped.isEmpty() && !service->isActive(2))
        dropped = service->applyError(2);
    std::printf("soak %.1f min%s: %lld blocks of 20 ms, %lld over 20 ms, %lld over the 50 ms deadline, slowest %.1f ms; %s\n",
                minutes, load ? " with one nice-10 hog per core" : "", static_cast<long long>(calls),
                static_cast<long long>(overPeriod), static_cast<long long>(overDeadline), slowestUs / 1000.0,
                dropped.isEmpty() ? "the host kept running" : qPrintable(QStringLiteral("dropped out: ") + dropped));
    return dropped.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    test::initGStreamer();
    if (!VstService::hostAvailable()) {
        std::fprintf(stderr, "no host program in %s/audio-addons\n", qPrintable(QCoreApplication::applicationDirPath()));
        return 1;
    }
    // The system's folders for both: the stock element's plug-in loads every bundle it finds.
    qunsetenv("LV2_PATH");
    test::ScopedSettingsFile settings;
    VstService* service = VstService::instance();
    service->setPluginsEnabled(true);
    service->applyPlugin(2, QStringLiteral("/usr/lib/lv2/mda.lv2"),
                         QCryptographicHash::hash(kPluginUri, QCryptographicHash::Md5).toHex());
    if (!test::waitFor([&] { return service->isActive(2); }, 20000)) {
        std::fprintf(stderr, "the plug-in did not start: %s\n", qPrintable(service->applyError(2)));
        return 1;
    }

    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--soak")); at >= 0 && at + 1 < args.size()) {
        const int result = soak(service, args.at(at + 1).toDouble(), args.contains(QStringLiteral("--load")));
        service->shutdown();
        return result;
    }

    const Figures floor = pingPong();
    std::printf("semaphore ping-pong between two processes: p50 %.1f us, p99 %.1f us\n", floor.p50, floor.p99);
    for (unsigned frames : {960u, 4096u}) {
        const Figures host = throughHost(frames);
        const Figures stock = throughStockElement(frames);
        std::printf("%u frames: host program p50 %.1f us, p99 %.1f us; stock lv2 element p50 %.1f us, p99 %.1f us; "
                    "ratio host/stock p50 %.2f, p99 %.2f\n",
                    frames, host.p50, host.p99, stock.p50, stock.p99, host.p50 / stock.p50, host.p99 / stock.p99);
    }
    service->shutdown();
    return 0;
}
