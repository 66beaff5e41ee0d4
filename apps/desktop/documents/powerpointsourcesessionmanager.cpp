/*
 * Plays PowerPoint slide shows on decks by capturing the show's window and pushing the pixels into
 * a video input. A worker loop owns the connection to PowerPoint; it starts shows, carries out
 * slide steps, refreshes their status and releases them. A capture thread per show waits until the
 * status reports a slide, then captures and pushes frames at a steady pace. The two threads meet
 * in the session through atomics, the status lock and the captureRunning flag, which lets a
 * release wait for the capture to end with a time limit. Release order matters: capture thread,
 * video input, then the show.
 */
#include "documents/powerpointsourcesessionmanager.h"

#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmar {

using namespace platform;

namespace {

constexpr auto kWorkerWait = std::chrono::milliseconds(100);
constexpr auto kCaptureStopWait = std::chrono::milliseconds(2000);
// A ready show whose last capture is older than this is reported as stalled.
constexpr qint64 kStaleCaptureMs = 5000;

quint64 tickMs()
{
    return quint64(DocumentFramePacer::nowNs() / 1'000'000);
}

} // namespace

struct PowerPointSourceSessionManager::Impl : DocumentSessionCore {
    // The slide show and its capture thread; the rest is every session's.
    struct Session : DocumentSession {
        Session() : DocumentSession(false) {}

        std::unique_ptr<NativeSlideShow> slideShow;
        std::jthread captureThread;
        // Guards captureRunning, and pairs with captureEnded so that a release can wait for the
        // loop's end.
        std::mutex captureMutex;
        std::condition_variable captureEnded;
        bool captureRunning = false;
        // Time of the last successful capture; 0 means none yet, which the stall check leaves
        // alone.
        std::atomic<quint64> lastFrameTick{0};
        // Set once the show reports a valid slide and not cleared again here. It opens the capture
        // loop and the stall check.
        std::atomic<bool> nativeReady{false};
        PowerPointDeckStatus status;
        // True while this session is part of the unfinished count, so the count is lowered just
        // once.
        bool countedUnfinished = false;
        std::function<void()> captureHook;
    };
    using SessionPtr = std::shared_ptr<Session>;

    Impl(int width, int height) : DocumentSessionCore(width, height, DocumentKind::PowerPoint)
    {
        // Undoes the assigned count raised in startSession when a session is detached. The
        // unfinished count falls later, once the show is really released.
        setDetachHook([](DocumentSession&) { assignedNativeSessionCount().fetch_sub(1); });
    }

    void run(std::stop_token stop);
    void start(const SessionPtr& s);
    void service(const SessionPtr& s);
    bool release(const SessionPtr& s);
    void applyStatus(Session& s, const PowerPointDeckStatus& status);
    void startCaptureThread(Session& s);
    void captureLoop(std::stop_token stop, Session* s, SlideShowWindowId window, QString display, int width,
                     int height) const;

    std::atomic<bool> warmUpRequested{false};
    std::atomic<bool> applicationWarm{false};
    std::function<void()> captureHook;
    std::unique_ptr<PowerPointConnection> connection; // the worker's, made and ended on it
};

// Handles a warm-up request first, then gives each session one action: release, start or service.
// The connection is created and reset here so that its whole life stays on this thread.
void PowerPointSourceSessionManager::Impl::run(std::stop_token stop)
{
    connection = std::make_unique<PowerPointConnection>();
    for (;;) {
        const std::vector<DocumentSessionPtr> copy = waitForWork(kWorkerWait);
        // Takes the request and clears it in one step, so a request made during the warm-up is
        // kept for the next pass.
        const bool warmUp = warmUpRequested.exchange(false);
        if (warmUp && !stop.stop_requested() && !applicationWarm.load()) {
            // The lock's scope closes before the session loop, where start and release take it
            // themselves.
            PowerPointAutomationLock lock;
            QElapsedTimer timer;
            timer.start();
            QString error;
            if (connectPowerPointApplication(*connection, &error)) {
                applicationWarm.store(true);
                qInfo().noquote() << "PowerPoint application warmup ms:" << timer.elapsed();
            } else {
                qWarning().noquote() << "PowerPoint application warmup failed:" << error;
            }
        }
        for (const DocumentSessionPtr& entry : copy) {
            const SessionPtr s = std::static_pointer_cast<Session>(entry);
            if (s->stopRequested.load()) {
                release(s);
            } else if (!s->startedOnWorker) {
                try {
                    start(s);
                } catch (const std::exception& e) {
                    s->errors.record(QString::fromUtf8(e.what()));
                }
            } else {
                service(s);
            }
        }
        pumpThreadMessages();
        if (mayFinish(stop))
            break;
    }
    {
        PowerPointAutomationLock lock;
        // The application is let go and the warm flag cleared before the worker reports that it
        // has finished, all under the automation lock.
        releasePowerPointApplication(*connection);
        applicationWarm.store(false);
        workerFinished();
    }
    connection.reset();
}

// Starts the video input, then prepares the show, then starts the capture. Failures are recorded
// on the session and not thrown, and whatever was already set up is left for the release to take
// down.
void PowerPointSourceSessionManager::Impl::start(const SessionPtr& s)
{
    // Set first, so a failed start is not repeated on the next pass.
    s->startedOnWorker = true;
    QElapsedTimer timer;
    timer.start();
    PowerPointAutomationLock lock;
    if (const QString reason = validatePowerPointFile(s->path); !reason.isEmpty()) {
        s->errors.record(reason);
        return;
    }
    QString error;
    // The pipeline runs empty while the office opens the presentation and starts the show.
    if (!startDocumentVideoInput(texts().deckPrefix.arg(s->deck), 1920, 1080, QString(), s->appContext,
                                 s->displayContext, texts().videoInput, s->errors, &s->input, &error)) {
        s->errors.record(error);
        return;
    }
    // Set before the show exists; service therefore has to cope with an empty slideShow.
    s->running.store(true);
    if (s->stopRequested.load())
        return;
    std::unique_ptr<NativeSlideShow> show;
    error.clear();
    // The second attempt is only for a lost COM connection, for example when PowerPoint was closed
    // after the warm-up: the dead connection is forgotten and a fresh one made. Any other failure
    // ends the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectPowerPointApplication(*connection, &error))
            break;
        show = std::make_unique<NativeSlideShow>();
        HResult code = 0;
        if (prepareNativeSlideShow(*show, connection->application, s->path, &error, &code)) {
            // Drops a message left by a failed first attempt.
            error.clear();
            claimOwnedPowerPointProcess(*connection);
            break;
        }
        // The half-prepared show goes before the connection it was built on is forgotten.
        show.reset();
        if (!isComConnectionLost(code))
            break;
        forgetPowerPointApplication(*connection);
    }
    s->slideShow = std::move(show);
    if (!s->slideShow) {
        // Cleared so that a later requestWarmUp is not turned away as already done.
        applicationWarm.store(false);
        s->errors.record(error);
        return;
    }
    applicationWarm.store(true);
    // The show is already stored in the session, so a stop at this point leaves it where the
    // release will close it.
    if (s->stopRequested.load())
        return;
    const NativeSlideShow& show_ = *s->slideShow;
    // The capture size is known only now that the show is prepared, so the source's caps are set
    // here, before the first frame. The app source keeps its own reference, hence the unref below.
    GstCaps* caps = gst_caps_from_string(
        QStringLiteral("video/x-raw,format=BGRA,width=%1,height=%2,pixel-aspect-ratio=1/1,framerate=%3/1")
            .arg(show_.captureWidth)
            .arg(show_.captureHeight)
            .arg(30)
            .toUtf8()
            .constData());
    gst_app_src_set_caps(GST_APP_SRC(s->input.appSource), caps);
    gst_caps_unref(caps);
    applyStatus(*s, s->slideShow->status);
    startCaptureThread(*s);
    qInfo().noquote() << "PowerPoint native preparation ms:" << timer.elapsed() << s->path;
}

// Stores the status and opens the capture once, when the show is active, not busy, free of
// messages and on a real slide: slide 0 of 10 does not count, slide 1 of 10 does. Takes
// statusMutex, so callers must not hold it.
void PowerPointSourceSessionManager::Impl::applyStatus(Session& s, const PowerPointDeckStatus& status)
{
    std::lock_guard lock(s.statusMutex);
    s.status = status;
    if (status.active && !status.busy && status.text.isEmpty() && status.currentSlide >= 1 &&
        status.currentSlide <= status.slideCount && !s.nativeReady.load()) {
        s.nativeReady.store(true);
        qInfo().noquote() << "PowerPoint native ready:" << s.path << "slide" << status.currentSlide << "/"
                          << status.slideCount;
    }
}

// One pass for a started session: drain the bus, check for a stall, carry out a queued step, then
// refresh the status, so the refresh already sees the slide the step led to.
void PowerPointSourceSessionManager::Impl::service(const SessionPtr& s)
{
    drainDocumentBus(s->input.bus, s->errors, texts().videoInput.unknownBusError);
    // A start that failed leaves no show; its bus is still drained, but there is nothing to step
    // or query.
    if (!s->slideShow)
        return;
    const quint64 last = s->lastFrameTick.load();
    // With a last capture at 20000 the stall is recorded from 25001 on. Adding to the old tick
    // avoids an unsigned subtraction that could wrap.
    if (s->nativeReady.load() && last != 0 && tickMs() > last + kStaleCaptureMs)
        s->errors.record(texts().outputStalled);
    quint64 generation = 0;
    const int direction = s->pendingStep(&generation);
    if (direction != 0) {
        const SlideStepResult outcome = nextPowerPointSlide(*s->slideShow, direction > 0);
        s->storeStepOutcome(generation, DocumentStepResult{outcome.status, outcome.message});
    }
    try {
        const PowerPointDeckStatus status = refreshSlideShowStatus(*s->slideShow);
        if (!status.active)
            s->errors.record(QStringLiteral("The PowerPoint slide-show window closed. Select the item again to prepare it."));
        applyStatus(*s, status);
    } catch (const ComFailure& failure) {
        // A busy COM call is shown as a busy deck and tried again on the next pass; any other COM
        // failure is recorded as an error.
        std::lock_guard lock(s->statusMutex);
        s->status.active = true;
        s->status.busy = isComCallBusy(failure);
        s->status.text = failure.loggedForOperator("status");
        if (!s->status.busy)
            s->errors.record(s->status.text);
    } catch (const std::exception& e) {
        std::lock_guard lock(s->statusMutex);
        s->status.active = true;
        s->status.text = QString::fromUtf8(e.what());
        s->errors.record(s->status.text);
    }
}

// Returns false when something could not be let go yet. The session is then not forgotten and
// keeps what it still holds, so a later pass can call this again.
bool PowerPointSourceSessionManager::Impl::release(const SessionPtr& s)
{
    PowerPointAutomationLock lock;
    if (s->captureThread.joinable()) {
        s->captureThread.request_stop();
        std::unique_lock wait(s->captureMutex);
        // A join has no time limit, so the loop's end is awaited through captureRunning for up to
        // 2000 ms first.
        if (!s->captureEnded.wait_for(wait, kCaptureStopWait, [&] { return !s->captureRunning; })) {
            s->errors.record(QStringLiteral("PowerPoint capture did not stop within two seconds. The source is retained "
                                            "until it can be released safely."));
            qWarning().noquote() << "PowerPoint capture shutdown timed out:" << s->path;
            // The capture loop still uses the session, its input and the show's window, so none of
            // them may be freed here; the thread stays joinable for the next try.
            return false;
        }
        wait.unlock();
        // The loop has already announced its end, so this join has next to nothing left to wait
        // for.
        s->captureThread.join();
    }
    if (!releaseVideoInput(*s))
        return false;
    s->slideShow.reset(); // the show ends and the presentation closes
    if (s->countedUnfinished) {
        s->countedUnfinished = false;
        unfinishedNativeSessionCount().fetch_sub(1);
    }
    forget(s);
    return true;
}

// The thread gets copies of the window, display and size, so it never reads slideShow, but it does
// keep a pointer to the session and must be joined before that goes.
void PowerPointSourceSessionManager::Impl::startCaptureThread(Session& s)
{
    if (s.captureThread.joinable()) {
        s.captureThread.request_stop();
        s.captureThread.join();
    }
    const NativeSlideShow& show = *s.slideShow;
    try {
        {
            std::lock_guard lock(s.captureMutex);
            // Set before the thread exists. Set afterwards, it could overwrite the false of a loop
            // that ended at once, and a release would wait for an end that had already passed.
            s.captureRunning = true;
        }
        s.captureThread = std::jthread([this, &s, window = show.windowHandle, display = show.displayName,
                                        width = show.captureWidth, height = show.captureHeight](std::stop_token stop) {
            captureLoop(stop, &s, window, display, width, height);
        });
    } catch (const std::system_error& e) {
        std::lock_guard lock(s.captureMutex);
        // No thread came into being, so no loop will clear the flag.
        s.captureRunning = false;
        s.errors.record(texts().pumpNotStarted.arg(QString::fromLocal8Bit(e.what())));
    }
}

// One capture every 33 ms while the show reports a slide; after a late one the next follows at
// once, without a burst.
void PowerPointSourceSessionManager::Impl::captureLoop(std::stop_token stop, Session* s, SlideShowWindowId window,
                                                      QString displayName, int width, int height) const
{
    SlideShowDisplay display(displayName);
    std::vector<std::uint8_t> pixels;
    DocumentFramePacer pacer;
    // Must run on the way out of the loop, since the release relies on the flag to know that the
    // thread can be joined.
    const auto finish = [s] {
        std::lock_guard lock(s->captureMutex);
        s->captureRunning = false;
        s->captureEnded.notify_all();
    };
    while (!stop.stop_requested()) {
        // Until the show is ready the loop just polls. Restarting the pacer keeps this waiting
        // time from being taken for lateness.
        if (!s->nativeReady.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            pacer.restart();
            continue;
        }
        if (s->captureHook)
            s->captureHook();
        // Taken before the capture and stored after it succeeds, so the stall check measures from
        // the moment the picture was asked for.
        const quint64 tick = tickMs();
        QString error;
        if (!display.capture(window, width, height, &pixels, &error)) {
            s->errors.record(error);
            break;
        }
        s->lastFrameTick.store(tick);
        const PushOutcome pushed = pushFrame(*s, pixels.data(), pixels.size());
        // A flushing input alone does not end the loop; it does so only together with a stop
        // request. A failed push always ends it.
        if (pushed == PushOutcome::Failed || (pushed == PushOutcome::Flushing && stop.stop_requested()))
            break;
        pacer.sleepUntilNext();
    }
    finish();
}

PowerPointSourceSessionManager::PowerPointSourceSessionManager(int width, int height)
    : d(launch(std::make_unique<Impl>(width, height)))
{
}

// Each new session raises two counts: assigned falls when the session is detached from its deck,
// unfinished when its show has been released. The capture hook is copied in, so a hook set later
// reaches later sessions only.
bool PowerPointSourceSessionManager::startSession(int deck, const QString& path, QString* error)
{
    return d->startDeck(deck, path, error, [this] {
        auto session = std::make_shared<Impl::Session>();
        session->status.active = true;
        session->status.busy = true;
        session->countedUnfinished = true;
        session->captureHook = d->captureHook;
        unfinishedNativeSessionCount().fetch_add(1);
        assignedNativeSessionCount().fetch_add(1);
        return session;
    });
}

PowerPointDeckStatus PowerPointSourceSessionManager::deckStatus(int deck) const
{
    return documentDeckStatus<PowerPointDeckStatus>(d->sessionAs<Impl::Session>(deck));
}

DocumentStepResult PowerPointSourceSessionManager::nextSlide(int deck)
{
    return step(deck, +1);
}

DocumentStepResult PowerPointSourceSessionManager::previousSlide(int deck)
{
    return step(deck, -1);
}

// False for a deck without a session as well as for a show that has not yet reported a slide.
bool PowerPointSourceSessionManager::isDeckNativeReady(int deck) const
{
    const Impl::SessionPtr s = d->sessionAs<Impl::Session>(deck);
    return s && s->nativeReady.load();
}

// Does nothing during shutdown or when the application is already warm. The flag is set before the
// wake, so the woken worker finds it.
void PowerPointSourceSessionManager::requestWarmUp()
{
    if (d->isShuttingDown() || d->applicationWarm.load())
        return;
    d->warmUpRequested.store(true);
    d->wakeWorker();
}

void PowerPointSourceSessionManager::setCaptureHookForTesting(std::function<void()> hook)
{
    d->captureHook = std::move(hook);
}

PowerPointSourceSessionManager::~PowerPointSourceSessionManager()
{
    settle(d);
}

} // namespace kelmar
