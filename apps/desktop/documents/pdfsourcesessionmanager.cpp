#include "documents/pdfsourcesessionmanager.h"

#include "documents/pdfdocument.h"
#include "videooutput/programlayersink.h"

#include <QImage>
#include <QtDebug>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gl/gl.h>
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

namespace {

constexpr int kPageWidth = 1920;
constexpr int kPageHeight = 1080;
constexpr qsizetype kLineBytes = kPageWidth * 4;
constexpr qsizetype kFrameBytes = kLineBytes * kPageHeight;
constexpr qint64 kFramePeriodNs = 33'000'000;
constexpr qint64 kWatchdogMs = 5000;
constexpr auto kWorkerWake = std::chrono::milliseconds(10);
constexpr auto kShutdownWait = std::chrono::seconds(20);

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 steadyMs()
{
    return steadyNs() / 1'000'000;
}

bool validDeck(int deck)
{
    return deck == 0 || deck == 1;
}

QString validatePdfFrame(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("The PDF page could not be rendered.");
    if (image.size() != QSize(kPageWidth, kPageHeight))
        return QStringLiteral("The PDF renderer returned an unexpected frame size: %1 x %2.")
            .arg(image.width())
            .arg(image.height());
    if (image.format() != QImage::Format_ARGB32)
        return QStringLiteral("The PDF renderer returned an unsupported pixel format.");
    if (image.bytesPerLine() != kLineBytes || image.sizeInBytes() != kFrameBytes)
        return QStringLiteral("The PDF renderer returned an unsupported frame layout.");
    return {};
}

struct PdfCachedPage {
    int page = 0;
    QImage image;
};

void unrefObject(auto*& object)
{
    if (object)
        gst_object_unref(object);
    object = nullptr;
}

void unrefContext(GstContext*& context)
{
    if (context)
        gst_context_unref(context);
    context = nullptr;
}

} // namespace

struct PdfSourceSessionManager::Impl {
    struct Session {
        int deck = -1;
        QString path;
        std::unique_ptr<PdfDocumentHandle> document;
        int currentPage = 0;
        QString pageLabel;
        QString pageMessage;
        std::vector<PdfCachedPage> pageCache;
        std::mutex frameMutex;
        QImage currentFrame;
        GstElement* pipeline = nullptr;
        GstElement* appSource = nullptr;
        GstElement* appSink = nullptr;
        GstBus* bus = nullptr;
        std::jthread framePump;
        qint64 startedMs = 0;
        std::atomic<qint64> lastFramePushMs{0};
        DocumentErrorChannel errors;
        mutable std::mutex statusMutex;
        PdfDeckStatus status;
        DocumentStepMailbox steps;
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> stopOutput{false};
        std::atomic<bool> running{false};
        bool startedOnWorker = false;
        GstContext* appContext = nullptr;
        GstContext* displayContext = nullptr;
        QString videoInputFilter;

        ~Session()
        {
            // The release stops the pump first; this only covers a session that never ran.
            if (framePump.joinable()) {
                framePump.request_stop();
                framePump.join();
            }
            unrefContext(appContext);
            unrefContext(displayContext);
        }

        void recordError(const QString& text) { errors.record(text); }
    };
    using SessionPtr = std::shared_ptr<Session>;

    Impl(int width, int height) : outputWidth(std::max(1, width)), outputHeight(std::max(1, height)) {}
    ~Impl()
    {
        unrefContext(appContext);
        unrefContext(displayContext);
    }

    void run(std::stop_token stop);
    bool createPdfVideoInput(Session& s, QString& error);
    std::vector<PdfCachedPage> buildPdfPageCache(Session& s, int page, const QImage& image);
    QImage cachedPdfPage(const Session& s, int page) const;
    void publishPdfDeckStatus(Session& s);
    void startPdfFramePump(Session& s);
    static void pumpPdfFrames(std::stop_token stop, Session* s);
    void drainBus(Session& s);
    void carryOutStep(Session& s);
    void applyWatchdog(Session& s);
    void release(const SessionPtr& s);
    void detachDeck(int deck);

    const int outputWidth;
    const int outputHeight;
    GstContext* appContext = nullptr;
    GstContext* displayContext = nullptr;
    std::array<SessionPtr, 2> deckSessions;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<SessionPtr> sessions;
    std::atomic<bool> workerShutdownComplete{false};
    bool shuttingDown = false;
    QString videoInputFilter;
    std::atomic<bool> stepsHeld{false};
    std::jthread worker;
};

void PdfSourceSessionManager::Impl::run(std::stop_token stop)
{
    for (;;) {
        std::vector<SessionPtr> copy;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, kWorkerWake);
            copy = sessions;
        }
        for (const SessionPtr& s : copy) {
            if (s->stopRequested.load()) {
                release(s);
                continue;
            }
            if (!s->startedOnWorker) {
                s->startedOnWorker = true;
                try {
                    QString error;
                    if (!createPdfVideoInput(*s, error))
                        s->recordError(error);
                } catch (const std::exception& e) {
                    s->recordError(QString::fromUtf8(e.what()));
                }
                continue;
            }
            if (s->bus)
                drainBus(*s);
            if (!s->running.load())
                continue;
            carryOutStep(*s);
            applyWatchdog(*s);
        }
        if (stop.stop_requested()) {
            std::lock_guard lock(mutex);
            if (sessions.empty())
                break;
        }
    }
    workerShutdownComplete.store(true);
    std::lock_guard lock(mutex);
    wake.notify_all();
}

bool PdfSourceSessionManager::Impl::createPdfVideoInput(Session& s, QString& error)
{
    s.document = std::make_unique<PdfDocumentHandle>();
    s.document->setCancelFlag(&s.stopRequested);
    // A stop ends the worker under way; that is no failure to report.
    if (!openPdfDocument(*s.document, s.path, QString())) {
        if (s.stopRequested.load())
            return true;
        error = s.document->errorText();
        return false;
    }
    s.path = s.document->path();
    const int count = s.document->pageCount();
    if (count < 1 || count > kPdfMaxPages) {
        error = QStringLiteral("The PDF page count is outside the supported range of 1 to %1.").arg(kPdfMaxPages);
        return false;
    }
    if (s.stopRequested.load())
        return true;
    const QImage first = renderPdfPage(*s.document, 0, kPdfMaxCanvas);
    if (s.stopRequested.load())
        return true;
    if (const QString check = validatePdfFrame(first); !check.isEmpty()) {
        error = s.document->errorText().isEmpty() ? check : s.document->errorText();
        return false;
    }
    s.pageLabel = s.document->pageLabel(0);
    s.pageCache.clear();
    s.pageCache.reserve(3);
    s.pageCache.push_back({0, first});
    {
        std::lock_guard lock(s.frameMutex);
        s.currentFrame = first;
    }
    s.pageCache = buildPdfPageCache(s, 0, first);
    if (s.stopRequested.load())
        return true;

    const QString prefix = QStringLiteral("pdf-deck-%1").arg(s.deck);
    static const DocumentVideoInputTexts texts{QStringLiteral("Could not create the PDF video input."),
                                               QStringLiteral("Could not create the PDF source elements."),
                                               QStringLiteral("Could not start the PDF video input."),
                                               QStringLiteral("Unknown PDF input error")};
    DocumentVideoInput input;
    const bool started = startDocumentVideoInput(prefix, kPageWidth, kPageHeight, s.videoInputFilter, s.appContext,
                                                 s.displayContext, texts, s.errors, &input, &error);
    s.pipeline = input.pipeline;
    s.appSource = input.appSource;
    s.appSink = input.appSink;
    s.bus = input.bus;
    s.startedMs = steadyMs();
    if (!started)
        return false;
    if (!s.stopRequested.load()) {
        startPdfFramePump(s);
        publishPdfDeckStatus(s);
        s.running.store(true);
    }
    return true;
}

QImage PdfSourceSessionManager::Impl::cachedPdfPage(const Session& s, int page) const
{
    for (const PdfCachedPage& cached : s.pageCache)
        if (cached.page == page)
            return cached.image;
    return {};
}

std::vector<PdfCachedPage> PdfSourceSessionManager::Impl::buildPdfPageCache(Session& s, int page, const QImage& image)
{
    std::vector<PdfCachedPage> cache;
    cache.reserve(3);
    const int count = s.document ? s.document->pageCount() : 0;
    for (int q = page - 1; q <= page + 1; ++q) {
        if (s.stopRequested.load())
            break;
        if (q < 0 || q >= count)
            continue;
        QImage candidate = q == page ? image : cachedPdfPage(s, q);
        if (candidate.isNull())
            candidate = renderPdfPage(*s.document, q, kPdfMaxCanvas);
        if (validatePdfFrame(candidate).isEmpty())
            cache.push_back({q, candidate});
    }
    return cache;
}

void PdfSourceSessionManager::Impl::publishPdfDeckStatus(Session& s)
{
    const int count = s.document ? s.document->pageCount() : 0;
    PdfDeckStatus status;
    status.active = true;
    status.busy = false;
    status.canGoPrevious = s.currentPage > 0;
    status.canGoNext = s.currentPage + 1 < count;
    status.currentPage = s.currentPage + 1;
    status.pageCount = count;
    status.pageLabel = s.pageLabel;
    status.message = s.pageMessage;
    std::lock_guard lock(s.statusMutex);
    s.status = status;
}

void PdfSourceSessionManager::Impl::startPdfFramePump(Session& s)
{
    if (s.framePump.joinable()) {
        s.framePump.request_stop();
        s.framePump.join();
    }
    try {
        s.framePump = std::jthread(pumpPdfFrames, &s);
    } catch (const std::system_error& e) {
        s.recordError(QStringLiteral("Could not start PDF capture worker: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

// Frames leave every 33 ms, each claiming a thirtieth of a second; after a stall the pump picks up
// at the current time instead of catching up in a burst.
void PdfSourceSessionManager::Impl::pumpPdfFrames(std::stop_token stop, Session* s)
{
    qint64 deadline = steadyNs();
    for (;;) {
        if (stop.stop_requested() || s->stopOutput.load())
            return;
        QImage frame;
        {
            std::lock_guard lock(s->frameMutex);
            frame = s->currentFrame;
        }
        if (const QString check = validatePdfFrame(frame); !check.isEmpty()) {
            s->recordError(check);
            return;
        }
        const gsize bytes = gsize(frame.sizeInBytes());
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        if (!buffer) {
            s->recordError(QStringLiteral("Could not allocate a PDF video frame."));
            return;
        }
        if (gst_buffer_fill(buffer, 0, frame.constBits(), bytes) != bytes) {
            gst_buffer_unref(buffer);
            s->recordError(QStringLiteral("Could not allocate a PDF video frame."));
            return;
        }
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, 1, 30);
        const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(s->appSource), buffer);
        if (pushed == GST_FLOW_OK) {
            s->lastFramePushMs.store(steadyMs());
        } else if (pushed == GST_FLOW_FLUSHING) {
            if (stop.stop_requested())
                return;
        } else {
            s->recordError(QStringLiteral("The PDF video input stopped accepting frames."));
            return;
        }
        deadline += kFramePeriodNs;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, deadline - steadyNs())));
        if (steadyNs() - deadline > kFramePeriodNs)
            deadline = steadyNs();
    }
}

void PdfSourceSessionManager::Impl::drainBus(Session& s)
{
    drainDocumentBus(s.bus, s.errors, QStringLiteral("Unknown PDF input error"));
}

void PdfSourceSessionManager::Impl::carryOutStep(Session& s)
{
    int direction = 0;
    quint64 generation = 0;
    {
        std::lock_guard lock(s.statusMutex);
        direction = s.steps.pendingStep;
        generation = s.steps.navigationGeneration;
    }
    if (direction == 0 || stepsHeld.load())
        return;
    DocumentStepResult outcome;
    const int target = s.currentPage + direction;
    const int count = s.document ? s.document->pageCount() : 0;
    if (target < 0 || target >= count) {
        outcome.status = int(DocumentStepStatus::OutOfRange);
    } else {
        QImage image = cachedPdfPage(s, target);
        if (image.isNull())
            image = renderPdfPage(*s.document, target, kPdfMaxCanvas);
        if (const QString check = validatePdfFrame(image); !check.isEmpty()) {
            const QString text = s.document->errorText().isEmpty() ? check : s.document->errorText();
            s.pageMessage = text;
            outcome = {int(DocumentStepStatus::Failed), text};
        } else {
            const QString label = s.document->pageLabel(target);
            bool committed = false;
            {
                std::lock_guard status(s.statusMutex);
                if (!s.stopRequested.load() && s.steps.navigationGeneration == generation) {
                    std::lock_guard frame(s.frameMutex);
                    s.currentFrame = image;
                    s.currentPage = target;
                    s.pageLabel = label;
                    s.pageMessage.clear();
                    committed = true;
                }
            }
            if (committed) {
                s.pageCache = buildPdfPageCache(s, target, image);
                outcome.status = int(DocumentStepStatus::Moved);
            } else {
                outcome.status = int(DocumentStepStatus::Failed);
            }
        }
    }
    publishPdfDeckStatus(s);
    std::lock_guard lock(s.statusMutex);
    s.steps.store(generation, outcome);
}

void PdfSourceSessionManager::Impl::applyWatchdog(Session& s)
{
    const qint64 last = s.lastFramePushMs.load();
    const qint64 since = last != 0 ? last : s.startedMs;
    if (s.stopOutput.load() || since == 0)
        return;
    if (steadyMs() - since > kWatchdogMs)
        s.recordError(QStringLiteral("PDF frame output stopped updating. Switch OFF AIR and prepare the item again."));
}

void PdfSourceSessionManager::Impl::release(const SessionPtr& s)
{
    if (s->framePump.joinable()) {
        s->framePump.request_stop();
        s->framePump.join();
    }
    if (!confirmDocumentNullState(s->pipeline)) {
        qWarning().noquote() << "PDF source did not confirm NULL state:" << s->path;
        return;
    }
    unrefObject(s->bus);
    unrefObject(s->appSink);
    unrefObject(s->appSource);
    unrefObject(s->pipeline);
    s->pageCache.clear();
    {
        std::lock_guard lock(s->frameMutex);
        s->currentFrame = QImage();
    }
    s->document.reset();
    unrefContext(s->appContext);
    unrefContext(s->displayContext);
    std::lock_guard lock(mutex);
    std::erase(sessions, s);
}

void PdfSourceSessionManager::Impl::detachDeck(int deck)
{
    SessionPtr session = std::move(deckSessions[std::size_t(deck)]);
    deckSessions[std::size_t(deck)].reset();
    if (!session)
        return;
    session->stopRequested.store(true);
    std::lock_guard lock(mutex);
    wake.notify_one();
}

PdfSourceSessionManager::PdfSourceSessionManager(int width, int height) : d(new Impl(width, height))
{
    try {
        d->worker = std::jthread([impl = d](std::stop_token stop) { impl->run(stop); });
    } catch (const std::system_error&) {
        delete d;
        d = nullptr;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

PdfSourceSessionManager::~PdfSourceSessionManager()
{
    if (!d)
        return;
    if (!d->shuttingDown) {
        beginShutdown();
        std::unique_lock lock(d->mutex);
        const auto until = std::chrono::steady_clock::now() + kShutdownWait;
        while (!d->workerShutdownComplete.load() && std::chrono::steady_clock::now() < until)
            d->wake.wait_until(lock, until);
    }
    if (!d->workerShutdownComplete.load()) {
        // Freeing a pipeline that never confirmed NULL could free a live backend.
        qWarning().noquote() << "Retaining PDF worker after unconfirmed shutdown";
        d = nullptr;
        return;
    }
    d->worker.join();
    delete d;
}

void PdfSourceSessionManager::setD3D11Context(GstContext* appContext, GstContext* displayContext)
{
    if (d->shuttingDown)
        return;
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

bool PdfSourceSessionManager::startSession(int deck, const QString& path, QString* error)
{
    if (error)
        error->clear();
    if (d->shuttingDown || !validDeck(deck) || path.isEmpty()) {
        if (error)
            *error = QStringLiteral("The PDF ON AIR source request is invalid.");
        return false;
    }
    d->detachDeck(deck);
    auto session = std::make_shared<Impl::Session>();
    session->deck = deck;
    session->path = path;
    session->appContext = d->appContext ? gst_context_ref(d->appContext) : nullptr;
    session->displayContext = d->displayContext ? gst_context_ref(d->displayContext) : nullptr;
    session->videoInputFilter = d->videoInputFilter;
    session->status.active = true;
    session->status.busy = true;
    d->deckSessions[std::size_t(deck)] = session;
    std::lock_guard lock(d->mutex);
    d->sessions.push_back(session);
    d->wake.notify_one();
    return true;
}

bool PdfSourceSessionManager::releaseDeck(int deck)
{
    if (!validDeck(deck))
        return false;
    d->detachDeck(deck);
    return true;
}

PdfDeckStatus PdfSourceSessionManager::deckStatus(int deck) const
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return {};
    const Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    std::lock_guard lock(s.statusMutex);
    PdfDeckStatus status = s.status;
    status.busy = status.busy || s.steps.pendingStep != 0;
    if (status.busy) {
        status.canGoPrevious = false;
        status.canGoNext = false;
    }
    return status;
}

DocumentStepResult PdfSourceSessionManager::step(int deck, int direction)
{
    const Impl::SessionPtr session = validDeck(deck) ? d->deckSessions[std::size_t(deck)] : nullptr;
    if (!session)
        return {int(DocumentStepStatus::Failed), QStringLiteral("No PDF item is ON AIR.")};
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

DocumentStepResult PdfSourceSessionManager::nextPage(int deck)
{
    return step(deck, +1);
}

DocumentStepResult PdfSourceSessionManager::previousPage(int deck)
{
    return step(deck, -1);
}

void PdfSourceSessionManager::cancelPendingNavigation(int deck)
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return;
    Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    std::lock_guard lock(s.statusMutex);
    s.steps.cancel();
}

bool PdfSourceSessionManager::takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message)
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return false;
    return d->deckSessions[std::size_t(deck)]->errors.take(lastSerial, serial, message);
}

DocumentDeckElements PdfSourceSessionManager::deckElements(int deck) const
{
    if (!validDeck(deck) || !d->deckSessions[std::size_t(deck)])
        return {};
    const Impl::Session& s = *d->deckSessions[std::size_t(deck)];
    if (!s.running.load())
        return {};
    return {s.pipeline, s.appSink};
}

bool PdfSourceSessionManager::isDeckRunning(int deck) const
{
    const DocumentDeckElements elements = deckElements(deck);
    return elements.pipeline && elements.sink;
}

void PdfSourceSessionManager::stopOutput(int deck)
{
    if (validDeck(deck) && d->deckSessions[std::size_t(deck)])
        d->deckSessions[std::size_t(deck)]->stopOutput.store(true);
}

void PdfSourceSessionManager::beginShutdown()
{
    d->shuttingDown = true;
    d->detachDeck(0);
    d->detachDeck(1);
    d->worker.request_stop();
    std::lock_guard lock(d->mutex);
    d->wake.notify_one();
}

bool PdfSourceSessionManager::isShutdownComplete() const
{
    return d->workerShutdownComplete.load();
}

void PdfSourceSessionManager::setVideoInputFilterForTesting(const QString& description)
{
    d->videoInputFilter = description;
}

void PdfSourceSessionManager::setStepsHeldForTesting(bool held)
{
    d->stepsHeld.store(held);
    std::lock_guard lock(d->mutex);
    d->wake.notify_one();
}

} // namespace kelmar
