#include "documents/powerpointsourcesessionmanager.h"

#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmar {

using namespace platform;

namespace {

constexpr auto kWorkerWait = std::chrono::milliseconds(100);
constexpr auto kCaptureStopWait = std::chrono::milliseconds(2000);
constexpr auto kShutdownWait = std::chrono::seconds(20);
constexpr qint64 kFramePeriodNs = 33'000'000;
constexpr qint64 kStaleCaptureMs = 5000;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool validDeck(int deck)
{
    return deck == 0 || deck == 1;
}

void unrefContext(GstContext*& context)
{
    if (context)
        gst_context_unref(context);
    context = nullptr;
}

const DocumentVideoInputTexts kTexts{QStringLiteral("Could not create the PowerPoint video input."),
                                     QStringLiteral("Could not create the PowerPoint source elements."),
                                     QStringLiteral("Could not start the PowerPoint video input."),
                                     QStringLiteral("Unknown PowerPoint input error")};

} // namespace

struct PowerPointSourceSessionManager::Impl {
    struct Session {
        int deck = -1;
        QString path;
        std::unique_ptr<NativeSlideShow> slideShow;
        DocumentVideoInput input;
        std::jthread captureThread;
        std::mutex captureMutex;
        std::condition_variable captureEnded;
        bool captureRunning = false;
        std::atomic<quint64> lastFrameTick{0};
        std::atomic<bool> nativeReady{false};
        DocumentErrorChannel errors{false};
        mutable std::mutex statusMutex;
        PowerPointDeckStatus status;
        DocumentStepMailbox steps;
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> running{false};
        GstContext* appContext = nullptr;
        GstContext* displayContext = nullptr;
        bool startedOnWorker = false;
        bool countedUnfinished = false;
        std::function<void()> captureHook;

        ~Session()
        {
            unrefContext(appContext);
            unrefContext(displayContext);
        }
    };
    using SessionPtr = std::shared_ptr<Session>;

    Impl(int width, int height) : outputWidth(std::max(1, width)), outputHeight(std::max(1, height)) {}
    ~Impl()
    {
        unrefContext(appContext);
        unrefContext(displayContext);
    }

    void run(std::stop_token stop);
    void start(const SessionPtr& s);
    void service(const SessionPtr& s);
    bool release(const SessionPtr& s);
    void applyStatus(Session& s, const PowerPointDeckStatus& status);
    void startCaptureThread(Session& s);
    static void captureLoop(std::stop_token stop, Session* s, SlideShowWindowId window, QString display, int width,
                            int height);
    void detachDeck(int deck);

    const int outputWidth;
    const int outputHeight;
    GstContext* appContext = nullptr;
    GstContext* displayContext = nullptr;
    std::array<SessionPtr, 2> deckSessions;
    bool shuttingDown = false;
    std::atomic<bool> workerShutdownComplete{false};
    std::mutex mutex;
    bool warmUpRequested = false;
    std::atomic<bool> applicationWarm{false};
    std::condition_variable wake;
    std::vector<SessionPtr> sessions;
    std::function<void()> captureHook;
    std::unique_ptr<PowerPointConnection> connection; // the worker's, made and ended on it
    std::jthread worker;
};

void PowerPointSourceSessionManager::Impl::run(std::stop_token stop)
{
    connection = std::make_unique<PowerPointConnection>();
    for (;;) {
        std::vector<SessionPtr> copy;
        bool warmUp = false;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, kWorkerWait);
            copy = sessions;
            warmUp = std::exchange(warmUpRequested, false);
        }
        if (warmUp && !stop.stop_requested() && !applicationWarm.load()) {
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
        for (const SessionPtr& s : copy) {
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
        if (stop.stop_requested()) {
            std::lock_guard lock(mutex);
            if (sessions.empty())
                break;
        }
    }
    {
        PowerPointAutomationLock lock;
        releasePowerPointApplication(*connection);
        applicationWarm.store(false);
        workerShutdownComplete.store(true);
    }
    connection.reset();
    std::lock_guard lock(mutex);
    wake.notify_all();
}

void PowerPointSourceSessionManager::Impl::start(const SessionPtr& s)
{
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
    if (!startDocumentVideoInput(QStringLiteral("powerpoint-deck-%1").arg(s->deck), 1920, 1080, QString(),
                                 s->appContext, s->displayContext, kTexts, s->errors, &s->input, &error)) {
        s->errors.record(error);
        return;
    }
    s->running.store(true);
    if (s->stopRequested.load())
        return;
    std::unique_ptr<NativeSlideShow> show;
    error.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectPowerPointApplication(*connection, &error))
            break;
        show = std::make_unique<NativeSlideShow>();
        HResult code = 0;
        if (prepareNativeSlideShow(*show, connection->application, s->path, &error, &code)) {
            error.clear();
            claimOwnedPowerPointProcess(*connection);
            break;
        }
        show.reset();
        if (!isComConnectionLost(code))
            break;
        forgetPowerPointApplication(*connection);
    }
    s->slideShow = std::move(show);
    if (!s->slideShow) {
        applicationWarm.store(false);
        s->errors.record(error);
        return;
    }
    applicationWarm.store(true);
    if (s->stopRequested.load())
        return;
    const NativeSlideShow& show_ = *s->slideShow;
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

void PowerPointSourceSessionManager::Impl::service(const SessionPtr& s)
{
    drainDocumentBus(s->input.bus, s->errors, kTexts.unknownBusError);
    if (!s->slideShow)
        return;
    const quint64 last = s->lastFrameTick.load();
    if (s->nativeReady.load() && last != 0 && quint64(steadyNs() / 1'000'000) > last + kStaleCaptureMs)
        s->errors.record(QStringLiteral("PowerPoint capture stopped updating. Switch OFF AIR and prepare the item again."));
    int direction = 0;
    quint64 generation = 0;
    {
        std::lock_guard lock(s->statusMutex);
        direction = s->steps.pendingStep;
        generation = s->steps.navigationGeneration;
    }
    if (direction != 0) {
        const SlideStepResult outcome = nextPowerPointSlide(*s->slideShow, direction > 0);
        std::lock_guard lock(s->statusMutex);
        s->steps.store(generation, DocumentStepResult{outcome.status, outcome.message});
    }
    try {
        const PowerPointDeckStatus status = refreshSlideShowStatus(*s->slideShow);
        if (!status.active)
            s->errors.record(QStringLiteral("The PowerPoint slide-show window closed. Select the item again to prepare it."));
        applyStatus(*s, status);
    } catch (const ComFailure& failure) {
        std::lock_guard lock(s->statusMutex);
        s->status.active = true;
        s->status.busy = isComCallBusy(failure);
        s->status.text = failure.message;
        if (!s->status.busy)
            s->errors.record(failure.message);
    } catch (const std::exception& e) {
        std::lock_guard lock(s->statusMutex);
        s->status.active = true;
        s->status.text = QString::fromUtf8(e.what());
        s->errors.record(s->status.text);
    }
}

bool PowerPointSourceSessionManager::Impl::release(const SessionPtr& s)
{
    PowerPointAutomationLock lock;
    if (s->captureThread.joinable()) {
        s->captureThread.request_stop();
        std::unique_lock wait(s->captureMutex);
        if (!s->captureEnded.wait_for(wait, kCaptureStopWait, [&] { return !s->captureRunning; })) {
            s->errors.record(QStringLiteral("PowerPoint capture did not stop within two seconds. The source is retained "
                                            "until it can be released safely."));
            qWarning().noquote() << "PowerPoint capture shutdown timed out:" << s->path;
            return false;
        }
        wait.unlock();
        s->captureThread.join();
    }
    if (!confirmDocumentNullState(s->input.pipeline)) {
        qWarning().noquote() << "PowerPoint source did not confirm NULL state:" << s->path;
        return false;
    }
    s->running.store(false);
    releaseDocumentVideoInput(&s->input);
    s->slideShow.reset(); // the show ends and the presentation closes
    unrefContext(s->appContext);
    unrefContext(s->displayContext);
    if (s->countedUnfinished) {
        s->countedUnfinished = false;
        unfinishedNativeSessionCount().fetch_sub(1);
    }
    std::lock_guard guard(mutex);
    std::erase(sessions, s);
    return true;
}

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
            s.captureRunning = true;
        }
        s.captureThread = std::jthread(captureLoop, &s, show.windowHandle, show.displayName, show.captureWidth,
                                       show.captureHeight);
    } catch (const std::system_error& e) {
        std::lock_guard lock(s.captureMutex);
        s.captureRunning = false;
        s.errors.record(QStringLiteral("Could not start PowerPoint capture worker: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

// One capture every 33 ms while the show reports a slide; after a late one the next follows at
// once, without a burst.
void PowerPointSourceSessionManager::Impl::captureLoop(std::stop_token stop, Session* s, SlideShowWindowId window,
                                                      QString displayName, int width, int height)
{
    SlideShowDisplay display(displayName);
    std::vector<std::uint8_t> pixels;
    qint64 deadline = steadyNs();
    const auto finish = [s] {
        std::lock_guard lock(s->captureMutex);
        s->captureRunning = false;
        s->captureEnded.notify_all();
    };
    while (!stop.stop_requested()) {
        if (!s->nativeReady.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            deadline = steadyNs();
            continue;
        }
        if (s->captureHook)
            s->captureHook();
        const quint64 tick = quint64(steadyNs() / 1'000'000);
        QString error;
        if (!display.capture(window, width, height, &pixels, &error)) {
            s->errors.record(error);
            break;
        }
        s->lastFrameTick.store(tick);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, pixels.size(), nullptr);
        if (!buffer || gst_buffer_fill(buffer, 0, pixels.data(), pixels.size()) != pixels.size()) {
            if (buffer)
                gst_buffer_unref(buffer);
            s->errors.record(QStringLiteral("Could not allocate a PowerPoint video frame."));
            break;
        }
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, 1, 30);
        const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(s->input.appSource), buffer);
        if (pushed == GST_FLOW_FLUSHING) {
            if (stop.stop_requested())
                break;
        } else if (pushed != GST_FLOW_OK) {
            s->errors.record(QStringLiteral("The PowerPoint video input stopped accepting frames."));
            break;
        }
        deadline += kFramePeriodNs;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, deadline - steadyNs())));
        if (steadyNs() - deadline > kFramePeriodNs)
            deadline = steadyNs();
    }
    finish();
}

void PowerPointSourceSessionManager::Impl::detachDeck(int deck)
{
    SessionPtr session = std::move(deckSessions[std::size_t(deck)]);
    deckSessions[std::size_t(deck)].reset();
    if (!session)
        return;
    session->stopRequested.store(true);
    assignedNativeSessionCount().fetch_sub(1);
    std::lock_guard lock(mutex);
    wake.notify_one();
}

PowerPointSourceSessionManager::PowerPointSourceSessionManager(int width, int height) : d(new Impl(width, height))
{
    try {
        d->worker = std::jthread([impl = d](std::stop_token stop) { impl->run(stop); });
    } catch (const std::system_error&) {
        delete d;
        d = nullptr;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

PowerPointSourceSessionManager::~PowerPointSourceSessionManager()
{
    if (!d)
        return;
    const bool begun = d->shuttingDown;
    beginShutdown();
    if (begun && !d->workerShutdownComplete.load()) {
        qWarning().noquote() << "Retaining PowerPoint worker after unconfirmed shutdown";
        d = nullptr;
        return;
    }
    {
        std::unique_lock lock(d->mutex);
        const auto until = std::chrono::steady_clock::now() + kShutdownWait;
        while (!d->workerShutdownComplete.load() && std::chrono::steady_clock::now() < until)
            d->wake.wait_until(lock, until);
    }
    if (!d->workerShutdownComplete.load()) {
        qWarning().noquote() << "Retaining PowerPoint worker after unconfirmed shutdown";
        d = nullptr;
        return;
    }
    d->worker.join();
    delete d;
}

void PowerPointSourceSessionManager::setD3D11Context(GstContext* appContext, GstContext* displayContext)
{
    GstContext* derived = displayContext || !appContext ? nullptr : documentGlDisplayContext(appContext);
    if (derived)
        displayContext = derived;
    if (appContext != d->appContext) {
        unrefContext(d->appContext);
        d->appContext = appContext ? gst_context_ref(appContext) : nullptr;
    }
    if (displayContext != d->displayContext) {
        unrefContext(d->displayContext);
        d->displayContext = displayContext ? gst_context_ref(displayContext) : nullptr;
    }
    if (derived)
        gst_context_unref(derived);
}

bool PowerPointSourceSessionManager::startSession(int deck, const QString& path, QString* error)
{
    if (error)
        error->clear();
    if (d->shuttingDown || !validDeck(deck) || path.isEmpty()) {
        if (error)
            *error = QStringLiteral("The PowerPoint ON AIR source request is invalid.");
        return false;
    }
    d->detachDeck(deck);
    auto session = std::make_shared<Impl::Session>();
    session->deck = deck;
    session->path = path;
    session->appContext = d->appContext ? gst_context_ref(d->appContext) : nullptr;
    session->displayContext = d->displayContext ? gst_context_ref(d->displayContext) : nullptr;
    session->status.active = true;
    session->status.busy = true;
    session->countedUnfinished = true;
    session->captureHook = d->captureHook;
    unfinishedNativeSessionCount().fetch_add(1);
    assignedNativeSessionCount().fetch_add(1);
    d->deckSessions[std::size_t(deck)] = session;
    std::lock_guard lock(d->mutex);
    d->sessions.push_back(session);
    d->wake.notify_one();
    return true;
}

bool PowerPointSourceSessionManager::releaseDeck(int deck)
{
    if (!validDeck(deck))
        return false;
    d->detachDeck(deck);
    return true;
}

PowerPointDeckStatus PowerPointSourceSessionManager::deckStatus(int deck) const
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return {};
    const Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    std::lock_guard lock(s.statusMutex);
    PowerPointDeckStatus status = s.status;
    status.busy = status.busy || s.steps.pendingStep != 0;
    return status;
}

DocumentStepResult PowerPointSourceSessionManager::step(int deck, int direction)
{
    const Impl::SessionPtr session = validDeck(deck) ? d->deckSessions[std::size_t(deck)] : nullptr;
    if (!session)
        return {int(DocumentStepStatus::Failed), QStringLiteral("No PowerPoint item is ON AIR.")};
    bool queued = false;
    DocumentStepResult result;
    {
        std::lock_guard lock(session->statusMutex);
        result = session->steps.request(direction, &queued);
    }
    if (queued) {
        std::lock_guard lock(d->mutex);
        d->wake.notify_one();
    }
    return result;
}

DocumentStepResult PowerPointSourceSessionManager::nextSlide(int deck)
{
    return step(deck, +1);
}

DocumentStepResult PowerPointSourceSessionManager::previousSlide(int deck)
{
    return step(deck, -1);
}

void PowerPointSourceSessionManager::cancelPendingNavigation(int deck)
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return;
    Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    std::lock_guard lock(s.statusMutex);
    s.steps.cancel();
}

bool PowerPointSourceSessionManager::takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message)
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return false;
    return d->deckSessions[std::size_t(deck)]->errors.take(lastSerial, serial, message);
}

DocumentDeckElements PowerPointSourceSessionManager::deckElements(int deck) const
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return {};
    const Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    if (!s.running.load())
        return {};
    return {s.input.pipeline, s.input.appSink};
}

bool PowerPointSourceSessionManager::isDeckRunning(int deck) const
{
    const DocumentDeckElements elements = deckElements(deck);
    return elements.pipeline && elements.sink;
}

bool PowerPointSourceSessionManager::isDeckNativeReady(int deck) const
{
    return validDeck(deck) && d->deckSessions[std::size_t(deck)] &&
           d->deckSessions[std::size_t(deck)]->nativeReady.load();
}

void PowerPointSourceSessionManager::requestWarmUp()
{
    if (d->shuttingDown || d->applicationWarm.load())
        return;
    std::lock_guard lock(d->mutex);
    d->warmUpRequested = true;
    d->wake.notify_one();
}

void PowerPointSourceSessionManager::beginShutdown()
{
    d->shuttingDown = true;
    d->detachDeck(0);
    d->detachDeck(1);
    d->worker.request_stop();
    std::lock_guard lock(d->mutex);
    d->wake.notify_one();
}

bool PowerPointSourceSessionManager::isShutdownComplete() const
{
    return d->workerShutdownComplete.load();
}

void PowerPointSourceSessionManager::setCaptureHookForTesting(std::function<void()> hook)
{
    d->captureHook = std::move(hook);
}

} // namespace kelmar
