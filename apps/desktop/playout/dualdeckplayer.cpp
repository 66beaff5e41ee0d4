/*
 * Assembles the whole playout chain from two decks, background music, the downstream key, program
 * audio and the GPU compositor, and takes it apart again. Construction runs in a fixed order,
 * because later parts use the windows, level elements and sinks of earlier ones. Shutdown goes in
 * steps that do not wait: each call returns while something is still running, and polling
 * isShutdownComplete carries it on until a worker thread has stopped everything. If the stops are
 * not confirmed, the implementation is kept alive and not destroyed.
 */
#include "playout/dualdeckplayer.h"

#include "inputs/uvcsourcesessionmanager.h"
#include "playout/dualdeckplayer_p.h"
#include "runtime/backgroundjob.h"

#include <QDebug>

#include <system_error>

namespace kelmar {

DualDeckPlayer::Impl::Impl(ProgramOutputHost* program, ProgramOutputHost* monitor, bool uhdOutput,
                           UvcSourceSessionManager* uvc, Options opts)
    : programHost(program), monitorHost(monitor), uvcSessions(uvc), outputWidth(uhdOutput ? 3840 : 1920),
      outputHeight(uhdOutput ? 2160 : 1080), options(std::move(opts))
{
    // An explicit size takes precedence over the UHD choice: with uhdOutput set and an outputSize
    // of 1280x720, the output is 1280x720.
    if (options.outputSize.isValid()) {
        outputWidth = options.outputSize.width();
        outputHeight = options.outputSize.height();
    }
    // When construct returns false the object still exists with started false, and shutdown has to
    // stop whatever was built until then.
    started = construct();
}

bool DualDeckPlayer::Impl::createOutputWindows()
{
    // Both hosts are checked before either window is created, so a refusal leaves no single window
    // behind.
    if (!programHost || !monitorHost || !programHost->canHoldOutput() || !monitorHost->canHoldOutput())
        return false;
    programWindow = programHost->createOutputWindow(QStringLiteral("program-gpu-output"));
    monitorWindow = monitorHost->createOutputWindow(QStringLiteral("monitor-gpu-output"));
    return true;
}

// Builds the parts in order of need. Missing windows, pipelines, audio or UVC sessions end it with
// false, while trouble with the compositor's start, the GL context or a layer connection is only
// logged.
bool DualDeckPlayer::Impl::construct()
{
    if (!createOutputWindows())
        return false;
    for (int deck = 0; deck < 2; ++deck) {
        if (!decks[deck].initialize(deck, outputWidth, outputHeight, &ProgramAudioHost::busSyncHandler, &audio))
            return false;
        if (options.preparationTimeoutMs > 0)
            decks[deck].setPreparationTimeoutMs(options.preparationTimeoutMs);
    }
    // Has to come before the audio start, which takes the level element of this pipeline.
    if (!bgm.buildPipeline(&ProgramAudioHost::busSyncHandler, &audio))
        return false;
    if (options.preparationTimeoutMs > 0)
        bgm.setPreparationTimeoutMs(options.preparationTimeoutMs);
    // The output, its meters and the first device switch; every pipeline runs on the system clock.
    if (!audio.start(programOutputDeviceId(), options.audioSinkFactory, bgm.levelElement()))
        return false;
    if (!dsk.buildPipelines())
        return false;
    if (options.preparationTimeoutMs > 0)
        dsk.setPreparationTimeoutMs(options.preparationTimeoutMs);

    programHost->raiseOutputWindow();
    monitorHost->raiseOutputWindow();

    gpuOutput = ProgramGpuOutput::create(programWindow, monitorWindow, QSize(outputWidth, outputHeight));
    for (ProgramFrameHook& hook : options.frameHooks)
        gpuOutput->addFrameHook(std::move(hook));
    // The hooks have been moved from, so the empty shells are dropped.
    options.frameHooks.clear();
    // The compositor draws only what changed: a window shown, uncovered or resized asks it for a frame.
    // The monitor's copy is made at the size the monitor window shows it.
    exposeWatch = std::make_unique<QObject>();
    ProgramGpuOutput* output = gpuOutput.get();
    QObject::connect(monitorHost->notices(), &OutputHostNotices::outputResized, exposeWatch.get(),
                     [output](QSize pixels) { output->setMonitorSize(pixels); });
    for (ProgramOutputHost* host : {programHost, monitorHost})
        QObject::connect(host->notices(), &OutputHostNotices::frameNeeded, exposeWatch.get(),
                         [output] { output->requestRedraw(); });
    // The signal reports later changes only, so the present size is passed on once by hand.
    gpuOutput->setMonitorSize(monitorHost->outputPixels());
    if (!gpuOutput->startOutput())
        qWarning().noquote() << "Failed to start the ON AIR GPU compositor";

    // A worker that cannot be started passes to the caller as its system error.
    powerPointSessions = std::make_unique<PowerPointSourceSessionManager>(outputWidth, outputHeight);
    pdfSessions = std::make_unique<PdfSourceSessionManager>(outputWidth, outputHeight);

    if (!uvcSessions) {
        qWarning().noquote() << "UVC source session manager is unavailable";
        return false;
    }
    if (GstContext* context = gpuOutput->createGlContext()) {
        uvcSessions->setD3D11Context(context);
        powerPointSessions->setD3D11Context(context);
        pdfSessions->setD3D11Context(context);
        // Drops the reference that createGlContext gave to this method.
        gst_context_unref(context);
    } else {
        qWarning().noquote() << "Failed to create the shared UVC GL context";
    }
    for (int deck = 0; deck < 2; ++deck) {
        decks[deck].setServices(uvcSessions, gpuOutput.get(), pdfSessions.get(), powerPointSessions.get());
        if (!gpuOutput->attachDeckLayer(deck, decks[deck].playbin(), decks[deck].videoAppSink()))
            qWarning().noquote() << "Failed to connect Deck" << deck << "to the ON AIR GPU compositor";
    }
    for (int layer = 0; layer < 2; ++layer) {
        if (!gpuOutput->attachDskLayer(layer, dsk.playbin(layer), dsk.appSink(layer)))
            qWarning().noquote() << "Failed to connect DSK" << layer << "to the ON AIR GPU compositor";
    }
    // Until this is set the key refuses each cue, so none can start before its layers have been
    // offered to the compositor.
    dsk.setGpuOutput(gpuOutput.get());
    return true;
}

bool DualDeckPlayer::Impl::restartAllowed()
{
    // Never move the PROGRAM output to another device under a playing deck, a crossfade or BGM.
    if (shuttingDown)
        return false;
    const BgmPlaybackState bgmState = bgm.currentState();
    // An output that is not running can be moved freely. A running one must have the decks
    // stopped, no crossfade under way and the music empty, ready or stopped at its In point.
    return !audio.output().isRunning()
           || (onAirStopped && !crossfade.running
               && (bgmState == BgmPlayback::Empty || bgmState == BgmPlayback::Ready
                   || bgmState == BgmPlayback::StoppedAtIn));
}

// Asks the document sessions to end and tells whether they have. It is meant to be called again:
// the request goes out once, and later calls only look at the progress.
bool DualDeckPlayer::Impl::prepareShutdown()
{
    started = false;
    stopCrossfadeTimeline();
    if (!documentShutdownRequested) {
        // On refusal the request flag stays unset, so the next call tries this step again.
        if (gpuOutput && !gpuOutput->detachCallbacks())
            return false;
        documentShutdownRequested = true;
        if (powerPointSessions)
            powerPointSessions->beginShutdown();
        if (pdfSessions)
            pdfSessions->beginShutdown();
    }
    return (!powerPointSessions || powerPointSessions->isShutdownComplete()) &&
           (!pdfSessions || pdfSessions->isShutdownComplete());
}

void DualDeckPlayer::Impl::detachCallbacks()
{
    // Both shutdown and the destructor come here, and the flag makes the second call do nothing.
    if (callbacksDetached)
        return;
    callbacksDetached = true;
    for (DeckSourceSession& deck : decks)
        deck.detachBusCallbacks();
    bgm.detachBusHandler();
    audio.output().detachBusCallbacks();
    dsk.detachBusHandlers();
}

// Goes as far as it can without waiting and returns early while something is unfinished, so it has
// to be called until the worker has started. The first block runs once and closes the player to
// further use.
void DualDeckPlayer::Impl::shutdown()
{
    if (!shuttingDown) {
        started = false;
        shuttingDown = true;
        audio.levels().setDeckLevelElements(nullptr, nullptr, false);
        for (DeckSourceSession& deck : decks)
            deck.disarmPreparedStart();
    }
    if (stopWorkerStarted)
        return;
    if (!prepareShutdown())
        return;
    detachCallbacks();
    // The worker must not run alongside a device change or a stop already under way. For the key
    // this also decides the result, because ensureNullState would count a stop that is still
    // running as unconfirmed.
    if (audio.output().isDeviceChangeRunning())
        return;
    for (const DeckSourceSession& deck : decks) {
        if (deck.isMappedAudioStopPending())
            return;
    }
    if (dsk.hasRunningStop())
        return;
    stopWorkerStarted = true;
    try {
        // A stop may stick in a pipeline's change to NULL; an unconfirmed stop keeps this alive for good.
        kelmar::startReapedThread("player shutdown", [this] { stopWorker(); });
    } catch (const std::system_error& error) {
        qCritical().noquote() << "Could not start player shutdown worker:" << error.what();
        // Without a thread nothing has been stopped, so the flag is taken back and a later call
        // can try again.
        stopWorkerStarted = false;
    }
}

void DualDeckPlayer::Impl::stopWorker()
{
    bool decksConfirmed = true;
    for (DeckSourceSession& deck : decks)
        decksConfirmed = deck.stopForShutdown() && decksConfirmed;
    const bool bgmConfirmed = bgm.ensureNullState();
    const bool dskConfirmed = dsk.ensureNullState();
    const bool programConfirmed = audio.shutdown();
    // The compositor reads the decks' and the DSK's sinks: it stops only once they are confirmed stopped.
    const bool compositorConfirmed = !gpuOutput || (decksConfirmed && dskConfirmed && gpuOutput->stopOutput());
    backendsConfirmed = decksConfirmed && bgmConfirmed && dskConfirmed && programConfirmed && compositorConfirmed;
    // The release store comes last. Whoever reads true with acquire also sees the final
    // backendsConfirmed, which is a plain variable.
    stopWorkerFinished.store(true, std::memory_order_release);
}

DualDeckPlayer::Impl::~Impl()
{
    stopCrossfadeTimeline();
    shutdown();
    detachCallbacks();
    if (!backendsConfirmed) {
        qWarning().noquote() << "Skipping unsafe dual-deck backend release after shutdown could not be confirmed";
        return;
    }
    for (DeckSourceSession& deck : decks)
        deck.releaseResources();
}

// ---- the handle ----

DualDeckPlayer::DualDeckPlayer(ProgramOutputHost* programHost, ProgramOutputHost* monitorHost, bool uhdOutput,
                               UvcSourceSessionManager* uvcSessions, Options options)
    : d(std::make_unique<Impl>(programHost, monitorHost, uhdOutput, uvcSessions, std::move(options)))
{
    preparePipelineStops(); // the first TAKE then starts no thread of its own
}

// Does not wait for the worker. An owner that wants everything released must call shutdown and
// poll isShutdownComplete until it is true before destroying the player.
DualDeckPlayer::~DualDeckPlayer()
{
    d->shutdown();
    // Unless both hold, a stop may still run or never be confirmed: the implementation stays alive
    // with all it holds for the rest of the process.
    if (!d->stopWorkerFinished.load(std::memory_order_acquire) || !d->backendsConfirmed)
        d.abandon();
}

bool DualDeckPlayer::isAvailable() const
{
    return d->available();
}

bool DualDeckPlayer::prepareShutdown()
{
    return d->prepareShutdown();
}

void DualDeckPlayer::shutdown()
{
    d->shutdown();
}

// Also drives the shutdown: while the worker has not started, each poll repeats the steps that
// were waiting. Before shutdown has been requested it changes nothing and answers false. True
// means that the worker has finished, not that every stop was confirmed.
bool DualDeckPlayer::isShutdownComplete()
{
    if (d->shuttingDown && !d->stopWorkerStarted)
        d->shutdown();
    return d->stopWorkerFinished.load(std::memory_order_acquire);
}

DualDeckPlayer::OutputFrameStats DualDeckPlayer::outputFrameStats() const
{
    // Without a running compositor the caller gets default values instead of a size with a stale
    // count.
    if (!d->available() || !d->gpuOutput || !d->gpuOutput->isRunning())
        return {};
    return {QSize(d->outputWidth, d->outputHeight), d->gpuOutput->presentedFrameCount()};
}

std::function<QImage()> DualDeckPlayer::programFrameCapture() const
{
    if (!d->available() || !d->gpuOutput)
        return {};
    return d->gpuOutput->frameCapture();
}

void DualDeckPlayer::setBackgroundColor(const QColor& color)
{
    if (d->gpuOutput)
        d->gpuOutput->setBackgroundColor(color.rgb() & 0xFFFFFFu);
}

void DualDeckPlayer::setProgramAudioDeviceId(const QString& id)
{
    // Once shutdown has begun a new device is ignored, since a device change would hold up the
    // stop worker.
    if (!d->shuttingDown)
        d->audio.output().setOutputDeviceId(id);
}

BgmPlayback& DualDeckPlayer::bgm()
{
    return d->bgm;
}

DskPlayback& DualDeckPlayer::dsk()
{
    return d->dsk;
}

ProgramAudioOutput& DualDeckPlayer::programAudioOutput()
{
    return d->audio.output();
}

ProgramAudioLevels& DualDeckPlayer::programAudioLevels()
{
    return d->audio.levels();
}

DeckSourceSession* DualDeckPlayer::deckForTesting(int index) const
{
    return d->validDeck(index) ? &d->decks[index] : nullptr;
}

ProgramGpuOutput* DualDeckPlayer::gpuOutputForTesting() const
{
    return d->gpuOutput.get();
}

bool DualDeckPlayer::backendsConfirmedForTesting() const
{
    return d->backendsConfirmed;
}

} // namespace kelmar
