// Time from a deck's prepare to ready (status 2, its first frame in the compositor layer) at In 0
// and at In 30 s, against a stock playbin prerolled to PAUSED and sought to the same In on the
// same file in the same run; and the main-thread time of each prepare and pollPreparation call.
// The stock playbin runs twice: into fake sinks, and with its picture into a stock GL upload and
// conversion on the compositor's GL device, the work the deck must do beyond a preroll.
#include "audio/audiobridge.h"
#include "playout/decksourcesession.h"
#include "support/generatedmedia.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {

constexpr int kRounds = 12;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A stock picture sink that uploads and converts each frame on the compositor's GL device, as the
// deck's layer sink does.
GstElement* stockGlSink(const ProgramGpuOutput& gpu)
{
    GstElement* bin = gst_parse_bin_from_description(
        "glupload ! glcolorconvert ! video/x-raw(memory:GLMemory),format=RGBA,texture-target=2D ! "
        "appsink max-buffers=1 drop=true",
        TRUE, nullptr);
    if (bin)
        gpu.setGlContextsOn(bin);
    return bin;
}

// A plain playbin into fake sinks (or with its picture into a GL sink): PAUSED, then an accurate
// flushing seek to In when there is one.
double stockPlaybinMs(const QString& path, qint64 inMs, const ProgramGpuOutput* gpu = nullptr)
{
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    gst_object_ref_sink(playbin);
    GstElement* videoSink = gpu ? stockGlSink(*gpu) : nullptr;
    if (!videoSink)
        videoSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "video-sink", videoSink, "audio-sink", gst_element_factory_make("fakesink", nullptr),
                 nullptr);
    gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
    QElapsedTimer timer;
    timer.start();
    g_object_set(playbin, "uri", uri, nullptr);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    gst_element_get_state(playbin, nullptr, nullptr, 20 * GST_SECOND);
    if (inMs > 0) {
        gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                inMs * GST_MSECOND);
        gst_element_get_state(playbin, nullptr, nullptr, 20 * GST_SECOND);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    g_free(uri);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return ms;
}

struct DeckFigures {
    std::vector<double> readyMs;
    std::vector<double> prepareUs;
    std::vector<double> pollUs;
};

// The deck is polled every millisecond, as tightly as a player could.
void deckRound(DeckSourceSession& deck, const QString& path, qint64 inMs, DeckFigures& figures)
{
    DeckSource source;
    source.path = path;
    source.inMs = inMs;
    QElapsedTimer total, call;
    total.start();
    call.start();
    DeckSourceSession::Status status = deck.prepare(source, 1.0, nullptr).status;
    figures.prepareUs.push_back(call.nsecsElapsed() / 1e3);
    while (status == DeckSourceSession::Preparing && total.elapsed() < 20000) {
        QCoreApplication::processEvents();
        call.restart();
        status = deck.pollPreparation().status;
        figures.pollUs.push_back(call.nsecsElapsed() / 1e3);
        if (status == DeckSourceSession::Preparing)
            QThread::usleep(1000);
    }
    if (status == DeckSourceSession::Ready)
        figures.readyMs.push_back(total.nsecsElapsed() / 1e6);
    else
        std::printf("round failed: status %d %s\n", static_cast<int>(status), qPrintable(deck.lastError()));
}

// What a deck does after ready (the stop of its old playbin, the build of its next one) is over
// before either side is timed again, as it is between two loads by an operator.
void settle(const DeckSourceSession& deck)
{
    QElapsedTimer waited;
    waited.start();
    while (deck.hasBackgroundWork() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::usleep(1000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    QApplication app(argc, argv);
    kelmar::test::initTestGStreamer();
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        return 0;
    }
    registerProgramAudioBridgeElements();
    kelmar::test::GeneratedMediaFolder media;
    kelmar::test::GeneratedClip clip;
    clip.width = 1280;
    clip.height = 720;
    clip.durationMs = 40000;
    QString error;
    const QString path = media.make("bench.mp4", clip, &error);
    if (path.isEmpty()) {
        std::printf("could not generate the clip: %s\n", qPrintable(error));
        return 1;
    }

    QWidget product, monitor;
    for (QWidget* w : {&product, &monitor}) {
        w->setAttribute(Qt::WA_NativeWindow);
        w->resize(320, 180);
        w->show();
    }
    if (!QTest::qWaitForWindowExposed(&product) || !QTest::qWaitForWindowExposed(&monitor))
        return 1;
    auto gpu = ProgramGpuOutput::create(product.winId(), monitor.winId(), QSize(1920, 1080));
    DeckSourceSession deck;
    if (!gpu->startOutput() || !deck.initialize(0, 1920, 1080, nullptr, nullptr))
        return 1;
    deck.setServices(nullptr, gpu.get());
    if (!gpu->attachDeckLayer(0, deck.playbin(), deck.videoAppSink()))
        return 1;

    DeckFigures all;
    for (qint64 inMs : {qint64(0), qint64(30000)}) {
        DeckFigures figures;
        std::vector<double> stock, stockGl;
        for (int round = 0; round < kRounds; ++round) {
            settle(deck);
            deckRound(deck, path, inMs, figures);
            settle(deck);
            stock.push_back(stockPlaybinMs(path, inMs));
            stockGl.push_back(stockPlaybinMs(path, inMs, gpu.get()));
        }
        const double ours = median(figures.readyMs), theirs = median(stock), theirsGl = median(stockGl);
        std::printf("In %lld ms: prepare->ready deck p50=%.1f ms max=%.1f ms, stock playbin p50=%.1f ms max=%.1f ms, "
                    "ratio=%.2f\n",
                    static_cast<long long>(inMs), ours, maximum(figures.readyMs), theirs, maximum(stock),
                    theirs > 0 ? ours / theirs : 0.0);
        std::printf("In %lld ms: stock playbin with GL upload p50=%.1f ms max=%.1f ms, ratio=%.2f\n",
                    static_cast<long long>(inMs), theirsGl, maximum(stockGl), theirsGl > 0 ? ours / theirsGl : 0.0);
        all.prepareUs.insert(all.prepareUs.end(), figures.prepareUs.begin(), figures.prepareUs.end());
        all.pollUs.insert(all.pollUs.end(), figures.pollUs.begin(), figures.pollUs.end());
    }
    // One program frame is 16.7 ms at 60 fps: the main thread must stay far below it.
    std::printf("main thread: prepare p50=%.0f us max=%.0f us, pollPreparation p50=%.0f us max=%.0f us "
                "(%zu polls), max/frame period ratio=%.3f\n",
                median(all.prepareUs), maximum(all.prepareUs), median(all.pollUs), maximum(all.pollUs),
                all.pollUs.size(), std::max(maximum(all.prepareUs), maximum(all.pollUs)) / 16667.0);
    deck.stopForShutdown();
    return 0;
}
