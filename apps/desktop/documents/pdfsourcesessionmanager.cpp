/*
 * Plays PDF documents on decks by splitting the work between a worker loop and a frame pump thread
 * for a session that has started. The worker loop opens the document, renders the first page,
 * starts the video input and the pump, and on later passes carries out page steps, watches for
 * stalled output and releases stopped sessions. The pump keeps sending whatever currentFrame
 * holds, so a page change is just a swap of that image under frameMutex. Status for callers is
 * published as a whole under statusMutex. A release must join the pump before the input, the frame
 * and the document go.
 */
#include "documents/pdfsourcesessionmanager.h"

#include "documents/pdfdocument.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmar {

namespace {

constexpr int kPageWidth = 1920;
constexpr int kPageHeight = 1080;
constexpr qsizetype kLineBytes = kPageWidth * 4;
// One frame is 1920 * 4 = 7680 bytes per line times 1080 lines, 8,294,400 bytes in all.
constexpr qsizetype kFrameBytes = kLineBytes * kPageHeight;
constexpr qint64 kWatchdogMs = 5000;
constexpr auto kWorkerWake = std::chrono::milliseconds(10);

// Shares the pacer's clock, cut to whole milliseconds: 1,999,999 ns gives 1.
qint64 steadyMs()
{
    return DocumentFramePacer::nowNs() / 1'000'000;
}

// Returns an empty string for a usable frame, otherwise the reason. The pump hands the pixels on
// as one unbroken block, so size, format and line length must match exactly. The null test comes
// first because a null image would otherwise be reported as a wrong size of 0 x 0.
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
    // Zero-based index, as renderPdfPage takes it.
    int page = 0;
    QImage image;
};

} // namespace

struct PdfSourceSessionManager::Impl : DocumentSessionCore {
    // The document, its pages and the frame the pump pushes; the rest is every session's.
    struct Session : DocumentSession {
        Session() : DocumentSession(true) {}
        ~Session() override
        {
            // The release stops the pump first; this only covers a session that never ran.
            if (framePump.joinable()) {
                // The join has to happen in this body: stopOutput and lastFramePushMs are declared
                // after framePump, so they would be destroyed before the jthread's own destructor
                // joined a pump still using them.
                framePump.request_stop();
                framePump.join();
            }
        }

        std::unique_ptr<PdfDocumentHandle> document;
        // Zero-based, while the published status counts from 1. Written by the worker alone.
        int currentPage = 0;
        QString pageLabel;
        QString pageMessage;
        std::vector<PdfCachedPage> pageCache;
        // Guards currentFrame, which the worker replaces while the pump copies it.
        std::mutex frameMutex;
        QImage currentFrame;
        std::jthread framePump;
        qint64 startedMs = 0;
        // 0 until the first successful push; the watchdog then measures from startedMs instead.
        std::atomic<qint64> lastFramePushMs{0};
        PdfDeckStatus status;
        // Ends the pump without ending the session, and tells the watchdog that the silence is
        // intended.
        std::atomic<bool> stopOutput{false};
        QString videoInputFilter;

        void recordError(const QString& text) { errors.record(text); }
    };
    using SessionPtr = std::shared_ptr<Session>;

    Impl(int width, int height) : DocumentSessionCore(width, height, DocumentKind::Pdf) {}

    void run(std::stop_token stop);
    bool createPdfVideoInput(Session& s, QString& error);
    std::vector<PdfCachedPage> buildPdfPageCache(Session& s, int page, const QImage& image);
    QImage cachedPdfPage(const Session& s, int page) const;
    void publishPdfDeckStatus(Session& s);
    void startPdfFramePump(Session& s);
    void pumpPdfFrames(std::stop_token stop, Session* s) const;
    void carryOutStep(Session& s);
    void applyWatchdog(Session& s);
    void release(const SessionPtr& s);

    QString videoInputFilter;
    std::atomic<bool> stepsHeld{false};
};

// Gives each session one action per pass: release it, start it, or service it. The stop test comes
// first, so a session stopped before its start is released without its document being opened.
void PdfSourceSessionManager::Impl::run(std::stop_token stop)
{
    for (;;) {
        for (const DocumentSessionPtr& entry : waitForWork(kWorkerWake)) {
            const SessionPtr s = std::static_pointer_cast<Session>(entry);
            if (s->stopRequested.load()) {
                release(s);
                continue;
            }
            if (!s->startedOnWorker) {
                // Set before the attempt, so a start that fails or throws is not repeated on the
                // next pass.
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
            // Drained before the running test, so that messages from an input whose start failed
            // still reach the error record.
            drainDocumentBus(s->input.bus, s->errors, texts().videoInput.unknownBusError);
            if (!s->running.load())
                continue;
            carryOutStep(*s);
            applyWatchdog(*s);
        }
        if (mayFinish(stop))
            break;
    }
    workerFinished();
}

// Returns false only with a failure to report. A stop noticed on the way returns true but leaves
// running unset, and the worker's next look at stopRequested leads to the release.
bool PdfSourceSessionManager::Impl::createPdfVideoInput(Session& s, QString& error)
{
    s.document = std::make_unique<PdfDocumentHandle>();
    // The document keeps a pointer to the session's own flag, so it must not outlive the session;
    // a stop can then interrupt a long open or render.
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
    // The first page is rendered and checked before the pipeline starts, so a document that cannot
    // be shown never gets a video input.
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
        // The frame must be in place before the pump starts, because the pump gives up on a null
        // image.
        std::lock_guard lock(s.frameMutex);
        s.currentFrame = first;
    }
    s.pageCache = buildPdfPageCache(s, 0, first);
    if (s.stopRequested.load())
        return true;

    const bool started =
        startDocumentVideoInput(texts().deckPrefix.arg(s.deck), kPageWidth, kPageHeight, s.videoInputFilter,
                                s.appContext, s.displayContext, texts().videoInput, s.errors, &s.input, &error);
    // Taken after the input has started, so the time spent opening and rendering does not count
    // towards the watchdog's 5000 ms.
    s.startedMs = steadyMs();
    if (!started)
        return false;
    // A stop that came while the input was starting leaves the pump unstarted; the release takes
    // the input down.
    if (!s.stopRequested.load()) {
        startPdfFramePump(s);
        publishPdfDeckStatus(s);
        s.running.store(true);
    }
    return true;
}

// A null image means the page is not cached; callers then render it.
QImage PdfSourceSessionManager::Impl::cachedPdfPage(const Session& s, int page) const
{
    for (const PdfCachedPage& cached : s.pageCache)
        if (cached.page == page)
            return cached.image;
    return {};
}

// Builds the window of the page and its two neighbours, reusing what the old cache holds. Moving
// from index 4 to 5 finds 4 in the old cache, takes 5 from the argument and renders only 6. The
// result is a separate vector because the old cache is still being searched while it fills.
std::vector<PdfCachedPage> PdfSourceSessionManager::Impl::buildPdfPageCache(Session& s, int page, const QImage& image)
{
    std::vector<PdfCachedPage> cache;
    cache.reserve(3);
    const int count = s.document ? s.document->pageCount() : 0;
    for (int q = page - 1; q <= page + 1; ++q) {
        // Rendering a neighbour can take a while, so a stop cuts the window short and the partial
        // cache is returned.
        if (s.stopRequested.load())
            break;
        if (q < 0 || q >= count)
            continue;
        QImage candidate = q == page ? image : cachedPdfPage(s, q);
        if (candidate.isNull())
            candidate = renderPdfPage(*s.document, q, kPdfMaxCanvas);
        // A neighbour that fails to render is left out without an error; it is rendered again, and
        // its failure reported, if a step goes there.
        if (validatePdfFrame(candidate).isEmpty())
            cache.push_back({q, candidate});
    }
    return cache;
}

// Builds the status from worker-owned fields before taking the lock, which is then held just for
// the assignment. With 3 pages and index 2 it shows page 3 of 3, previous allowed and next not.
// The first call ends the busy state set by startSession.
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

// The thread holds a reference to the session, so it must be joined before the session is
// destroyed. An earlier pump is joined first, which keeps it to one pump per session.
void PdfSourceSessionManager::Impl::startPdfFramePump(Session& s)
{
    if (s.framePump.joinable()) {
        s.framePump.request_stop();
        s.framePump.join();
    }
    try {
        s.framePump = std::jthread([this, &s](std::stop_token stop) { pumpPdfFrames(stop, &s); });
    } catch (const std::system_error& e) {
        s.recordError(texts().pumpNotStarted.arg(QString::fromLocal8Bit(e.what())));
    }
}

// Frames leave every 33 ms, each claiming a thirtieth of a second.
void PdfSourceSessionManager::Impl::pumpPdfFrames(std::stop_token stop, Session* s) const
{
    DocumentFramePacer pacer;
    for (;;) {
        if (stop.stop_requested() || s->stopOutput.load())
            return;
        QImage frame;
        {
            // Copying a QImage shares its pixels, so the lock is brief and a page step that
            // replaces currentFrame leaves the frame being pushed intact.
            std::lock_guard lock(s->frameMutex);
            frame = s->currentFrame;
        }
        if (const QString check = validatePdfFrame(frame); !check.isEmpty()) {
            s->recordError(check);
            return;
        }
        const PushOutcome pushed = pushFrame(*s, frame.constBits(), std::size_t(frame.sizeInBytes()));
        if (pushed == PushOutcome::Failed)
            return;
        // Only a real push feeds the watchdog. Any outcome other than Pushed or Failed keeps the
        // loop going unless a stop was requested.
        if (pushed == PushOutcome::Pushed)
            s->lastFramePushMs.store(steadyMs());
        else if (stop.stop_requested())
            return;
        pacer.sleepUntilNext();
    }
}

// Carries out one queued step: find or render the target, commit it if the request still stands,
// then publish the status and store the outcome under the request's generation.
void PdfSourceSessionManager::Impl::carryOutStep(Session& s)
{
    quint64 generation = 0;
    const int direction = s.pendingStep(&generation);
    // A held step is not consumed; it stays pending for a later pass.
    if (direction == 0 || stepsHeld.load())
        return;
    DocumentStepResult outcome;
    const int target = s.currentPage + direction;
    const int count = s.document ? s.document->pageCount() : 0;
    // From index 0 a step of -1 gives target -1, and from the last index +1 gives count; both are
    // answered without rendering.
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
                // Rendering may have taken long, so the stop flag and the generation are checked
                // again under statusMutex, and a superseded step changes nothing. Where both locks
                // are needed, statusMutex is taken before frameMutex; keep that order. The scope
                // must close before publishPdfDeckStatus locks statusMutex again.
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
                // Neighbours are rendered after the commit, so the new page is already on output
                // while they are prepared.
                s.pageCache = buildPdfPageCache(s, target, image);
                outcome.status = int(DocumentStepStatus::Moved);
            } else {
                outcome.status = int(DocumentStepStatus::Failed);
            }
        }
    }
    // Published before the outcome is stored, so the page number is already new when the step
    // reads as moved.
    publishPdfDeckStatus(s);
    s.storeStepOutcome(generation, outcome);
}

// Records a stall once more than 5000 ms have passed since the last push, or since the start if
// nothing was pushed. With a last push at 12000, 17000 still passes and 17001 does not.
void PdfSourceSessionManager::Impl::applyWatchdog(Session& s)
{
    const qint64 last = s.lastFramePushMs.load();
    const qint64 since = last != 0 ? last : s.startedMs;
    if (s.stopOutput.load() || since == 0)
        return;
    if (steadyMs() - since > kWatchdogMs)
        s.recordError(texts().outputStalled);
}

// Takes a stopped session down in order: pump, video input, images, document. The pump goes first
// because it pushes into the input.
void PdfSourceSessionManager::Impl::release(const SessionPtr& s)
{
    if (s->framePump.joinable()) {
        s->framePump.request_stop();
        s->framePump.join();
    }
    // If the input cannot be released yet, the session keeps its document and is not forgotten, so
    // a later pass can try again; the pump is no longer joinable by then.
    if (!releaseVideoInput(*s))
        return;
    s->pageCache.clear();
    {
        std::lock_guard lock(s->frameMutex);
        s->currentFrame = QImage();
    }
    s->document.reset();
    forget(s);
}

PdfSourceSessionManager::PdfSourceSessionManager(int width, int height)
    : d(launch(std::make_unique<Impl>(width, height)))
{
}

// The factory creates the session as active and busy, which is what callers see until the worker
// publishes the first page.
bool PdfSourceSessionManager::startSession(int deck, const QString& path, QString* error)
{
    return d->startDeck(deck, path, error, [this] {
        auto session = std::make_shared<Impl::Session>();
        session->videoInputFilter = d->videoInputFilter;
        session->status.active = true;
        session->status.busy = true;
        return session;
    });
}

PdfDeckStatus PdfSourceSessionManager::deckStatus(int deck) const
{
    PdfDeckStatus status = documentDeckStatus<PdfDeckStatus>(d->sessionAs<Impl::Session>(deck));
    // While the deck is busy neither direction is offered, whatever the stored status says.
    if (status.busy) {
        status.canGoPrevious = false;
        status.canGoNext = false;
    }
    return status;
}

DocumentStepResult PdfSourceSessionManager::nextPage(int deck)
{
    return step(deck, +1);
}

DocumentStepResult PdfSourceSessionManager::previousPage(int deck)
{
    return step(deck, -1);
}

// Only sets a flag: the pump leaves at its next turn, and the session itself stays until it is
// stopped. A deck without a session is ignored.
void PdfSourceSessionManager::stopOutput(int deck)
{
    if (const Impl::SessionPtr s = d->sessionAs<Impl::Session>(deck))
        s->stopOutput.store(true);
}

void PdfSourceSessionManager::setVideoInputFilterForTesting(const QString& description)
{
    d->videoInputFilter = description;
}

void PdfSourceSessionManager::setStepsHeldForTesting(bool held)
{
    d->stepsHeld.store(held);
    // Wakes the worker so that a step queued while held is picked up after the hold is lifted.
    d->wakeWorker();
}

PdfSourceSessionManager::~PdfSourceSessionManager()
{
    settle(d);
}

} // namespace kelmar
