/*
 * Keeps the live document sessions of decks 0 and 1 and hands them between the player's thread and
 * one worker thread. A started session goes into a deck slot for the player and into a
 * mutex-guarded list for the worker; releasing the deck empties the slot and sets a stop flag,
 * while the list entry remains until the worker forgets it. Steps and errors cross over through
 * per-session records. The worker can finish only after a stop request and with the list empty, so
 * shutdown detaches both decks before waiting. A thin manager forwards the player's calls to this
 * core.
 */
#include "documents/documentsessioncore.h"

#include <QtDebug>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <system_error>

namespace kelmar {

namespace {

constexpr auto kShutdownWait = std::chrono::seconds(20);

bool validDeck(int deck)
{
    return deck == 0 || deck == 1;
}

// Takes the pointer by reference and nulls it, so releasing twice is harmless: releaseVideoInput
// drops a session's contexts and the session's destructor then finds nothing left to drop.
void unrefContext(GstContext*& context)
{
    if (context)
        gst_context_unref(context);
    context = nullptr;
}

GstContext* refContext(GstContext* context)
{
    return context ? gst_context_ref(context) : nullptr;
}

} // namespace

const DocumentSessionTexts& documentSessionTexts(DocumentKind kind)
{
    // The twin texts side by side: PDF first, then PowerPoint.
    const auto make = [](bool pdf) {
        const auto pick = [pdf](const char* pdfText, const char* powerPointText) {
            return QString::fromUtf8(pdf ? pdfText : powerPointText);
        };
        DocumentSessionTexts t;
        t.deckPrefix = pick("pdf-deck-%1", "powerpoint-deck-%1");
        t.invalidRequest = pick("The PDF ON AIR source request is invalid.",
                                "The PowerPoint ON AIR source request is invalid.");
        t.noSession = pick("No PDF item is ON AIR.", "No PowerPoint item is ON AIR.");
        t.videoInput.noPipeline = pick("Could not create the PDF video input.",
                                       "Could not create the PowerPoint video input.");
        t.videoInput.noElements = pick("Could not create the PDF source elements.",
                                       "Could not create the PowerPoint source elements.");
        t.videoInput.notStarted = pick("Could not start the PDF video input.",
                                       "Could not start the PowerPoint video input.");
        t.videoInput.unknownBusError = pick("Unknown PDF input error", "Unknown PowerPoint input error");
        t.noFrame = pick("Could not allocate a PDF video frame.", "Could not allocate a PowerPoint video frame.");
        t.framesRefused = pick("The PDF video input stopped accepting frames.",
                               "The PowerPoint video input stopped accepting frames.");
        t.pumpNotStarted = pick("Could not start PDF capture worker: %1", "Could not start PowerPoint capture worker: %1");
        t.outputStalled = pick("PDF frame output stopped updating. Switch OFF AIR and prepare the item again.",
                               "PowerPoint capture stopped updating. Switch OFF AIR and prepare the item again.");
        t.unconfirmedNull = pick("PDF source did not confirm NULL state:", "PowerPoint source did not confirm NULL state:");
        t.retainedWorker = pick("Retaining PDF worker after unconfirmed shutdown",
                                "Retaining PowerPoint worker after unconfirmed shutdown");
        return t;
    };
    // Both sets are built once, on the first call, and live until the program ends. That lifetime
    // is what lets each core hold its texts by reference.
    static const DocumentSessionTexts pdf = make(true);
    static const DocumentSessionTexts powerPoint = make(false);
    return kind == DocumentKind::Pdf ? pdf : powerPoint;
}

// Contexts are still held here only if releaseVideoInput never succeeded for this session.
DocumentSession::~DocumentSession()
{
    unrefContext(appContext);
    unrefContext(displayContext);
}

// Direction and generation are read under one lock so that they belong together; the generation
// goes back to storeStepOutcome, where it shows whether the step is still the current one.
int DocumentSession::pendingStep(quint64* generation) const
{
    std::lock_guard lock(statusMutex);
    *generation = steps.navigationGeneration;
    return steps.pendingStep;
}

void DocumentSession::storeStepOutcome(quint64 generation, const DocumentStepResult& outcome)
{
    std::lock_guard lock(statusMutex);
    steps.store(generation, outcome);
}

// Sizes are clamped to at least 1, so a width of 0 or -5 becomes 1.
DocumentSessionCore::DocumentSessionCore(int width, int height, DocumentKind kind)
    : m_outputWidth(std::max(1, width)), m_outputHeight(std::max(1, height)), m_texts(documentSessionTexts(kind))
{
}

DocumentSessionCore::~DocumentSessionCore()
{
    unrefContext(m_appContext);
    unrefContext(m_displayContext);
}

// Whatever the cause, a failed thread start leaves here as the same "resource unavailable, try
// again" error, so callers see one uniform error text.
void DocumentSessionCore::startWorker(std::function<void(std::stop_token)> run)
{
    try {
        m_worker = std::jthread(std::move(run));
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void DocumentSessionCore::setContexts(GstContext* appContext, GstContext* displayContext)
{
    if (m_shuttingDown)
        return;
    // A display context is derived only when the caller gave an app context without one. The
    // derived reference belongs to this function, which is why it is dropped at the end, after the
    // member has taken its own.
    GstContext* derived = displayContext || !appContext ? nullptr : documentGlDisplayContext(appContext);
    if (derived)
        displayContext = derived;
    // An unchanged context is skipped: unreferencing it before referencing it again could free it
    // if this were the last reference.
    if (appContext != m_appContext) {
        unrefContext(m_appContext);
        m_appContext = refContext(appContext);
    }
    if (displayContext != m_displayContext) {
        unrefContext(m_displayContext);
        m_displayContext = refContext(displayContext);
    }
    if (derived)
        gst_context_unref(derived);
}

// The old session is detached before `make` runs, so the deck is already empty should `make`
// throw. The new session takes its own context references, so a later setContexts affects only
// sessions started after it.
bool DocumentSessionCore::startDeck(int deck, const QString& path, QString* error,
                                    const std::function<DocumentSessionPtr()>& make)
{
    if (error)
        error->clear();
    if (m_shuttingDown || !validDeck(deck) || path.isEmpty()) {
        if (error)
            *error = m_texts.invalidRequest;
        return false;
    }
    detach(deck);
    DocumentSessionPtr session = make();
    session->deck = deck;
    session->path = path;
    session->appContext = refContext(m_appContext);
    session->displayContext = refContext(m_displayContext);
    m_decks[std::size_t(deck)] = session;
    std::lock_guard lock(m_mutex);
    m_sessions.push_back(session);
    m_wake.notify_one();
    return true;
}

bool DocumentSessionCore::releaseDeck(int deck)
{
    if (!validDeck(deck))
        return false;
    detach(deck);
    return true;
}

// Only the slot's reference is given up; the worker's list still holds the session, so its
// pipeline is not torn down on this thread. The stop flag is set before the hook and the wake-up,
// so a worker that wakes sees it.
void DocumentSessionCore::detach(int deck)
{
    DocumentSessionPtr session = std::move(m_decks[std::size_t(deck)]);
    m_decks[std::size_t(deck)].reset();
    if (!session)
        return;
    session->stopRequested.store(true);
    if (m_detachHook)
        m_detachHook(*session);
    wakeWorker();
}

DocumentSessionPtr DocumentSessionCore::session(int deck) const
{
    return validDeck(deck) ? m_decks[std::size_t(deck)] : nullptr;
}

DocumentStepResult DocumentSessionCore::step(int deck, int direction)
{
    const DocumentSessionPtr s = session(deck);
    if (!s)
        return {int(DocumentStepStatus::Failed), m_texts.noSession};
    bool queued = false;
    DocumentStepResult result;
    {
        std::lock_guard lock(s->statusMutex);
        result = s->steps.request(direction, &queued);
    }
    // Woken only when the mailbox took the step, and after statusMutex is released, so it is never
    // held together with the manager mutex here.
    if (queued)
        wakeWorker();
    return result;
}

void DocumentSessionCore::cancelPendingNavigation(int deck)
{
    if (const DocumentSessionPtr s = session(deck)) {
        std::lock_guard lock(s->statusMutex);
        s->steps.cancel();
    }
}

bool DocumentSessionCore::takeError(int deck, quint64 lastSerial, quint64* serial, QString* message) const
{
    const DocumentSessionPtr s = session(deck);
    return s && s->errors.take(lastSerial, serial, message);
}

// Gives empty elements until the session is marked running, and again once releaseVideoInput
// clears that mark.
DocumentDeckElements DocumentSessionCore::elements(int deck) const
{
    const DocumentSessionPtr s = session(deck);
    if (!s || !s->running.load())
        return {};
    return {s->input.pipeline, s->input.appSink};
}

// The flag comes first so that startDeck refuses new sessions and the worker's list can only
// shrink. Returns without waiting; a repeated call finds both slots empty.
void DocumentSessionCore::beginShutdown()
{
    m_shuttingDown = true;
    detach(0);
    detach(1);
    m_worker.request_stop();
    wakeWorker();
}

// Waits only when this call is the one that begins the shutdown. After an earlier beginShutdown it
// just reports whether the worker has finished by now.
bool DocumentSessionCore::awaitShutdown()
{
    if (!m_shuttingDown) {
        beginShutdown();
        // Locked only after beginShutdown, which takes the same non-recursive mutex in wakeWorker
        // and would deadlock otherwise. The loop rechecks the flag because a wait may end without
        // the worker being done.
        std::unique_lock lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + kShutdownWait;
        while (!m_workerFinished.load() && std::chrono::steady_clock::now() < until)
            m_wake.wait_until(lock, until);
    }
    if (!m_workerFinished.load())
        return false;
    if (m_worker.joinable())
        m_worker.join();
    return true;
}

void DocumentSessionCore::wakeWorker()
{
    std::lock_guard lock(m_mutex);
    m_wake.notify_one();
}

// Returns on a wake-up, a spurious one included, or on the timeout. A notification sent while the
// worker is busy is lost, so the timeout bounds how long such work waits. The returned copy keeps
// its sessions alive while the worker uses them unlocked.
std::vector<DocumentSessionPtr> DocumentSessionCore::waitForWork(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, timeout);
    return m_sessions;
}

bool DocumentSessionCore::mayFinish(const std::stop_token& stop)
{
    if (!stop.stop_requested())
        return false;
    std::lock_guard lock(m_mutex);
    return m_sessions.empty();
}

bool DocumentSessionCore::releaseVideoInput(DocumentSession& session)
{
    // Freeing a pipeline that has not reached NULL could free a live backend.
    if (!confirmDocumentNullState(session.input.pipeline)) {
        qWarning().noquote() << m_texts.unconfirmedNull << session.path;
        return false;
    }
    // Cleared before the input is released, so elements() stops handing out the pipeline and sink
    // first.
    session.running.store(false);
    releaseDocumentVideoInput(&session.input);
    unrefContext(session.appContext);
    unrefContext(session.displayContext);
    return true;
}

// A session that is never forgotten keeps mayFinish false, and with it the worker running.
void DocumentSessionCore::forget(const DocumentSessionPtr& session)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_sessions, session);
}

// The flag is set before the mutex is taken: awaitShutdown checks it under that mutex, so it
// either sees true or is already waiting when the notification comes.
void DocumentSessionCore::workerFinished()
{
    m_workerFinished.store(true);
    std::lock_guard lock(m_mutex);
    m_wake.notify_all();
}

DocumentSessionCore::PushOutcome DocumentSessionCore::pushFrame(DocumentSession& session, const void* bytes,
                                                                std::size_t size) const
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    // A short copy counts as a failure. The buffer is still owned here and must be unreferenced;
    // from the push on, the app source owns it, even when it refuses it.
    if (!buffer || gst_buffer_fill(buffer, 0, bytes, size) != size) {
        if (buffer)
            gst_buffer_unref(buffer);
        session.errors.record(m_texts.noFrame);
        return PushOutcome::Failed;
    }
    // Timestamps come from the app source; each picture claims a thirtieth of a second.
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, 1, 30);
    const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(session.input.appSource), buffer);
    if (pushed == GST_FLOW_OK)
        return PushOutcome::Pushed;
    // Flushing is reported apart from failure and records no error, so the operator sees no
    // message for it.
    if (pushed == GST_FLOW_FLUSHING)
        return PushOutcome::Flushing;
    session.errors.record(m_texts.framesRefused);
    return PushOutcome::Failed;
}

qint64 DocumentFramePacer::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DocumentFramePacer::DocumentFramePacer() : m_deadline(nowNs()) {}

void DocumentFramePacer::restart()
{
    m_deadline = nowNs();
}

// With a deadline of 100 ms, the next is 133: at 110 it sleeps 23 ms. At 150 it does not sleep
// and, being only 17 ms late, keeps 133, so the following frame is due at 166. At 200 it is 67 ms
// late, more than one period, and restarts from 200.
void DocumentFramePacer::sleepUntilNext()
{
    m_deadline += DocumentSessionCore::kFramePeriodNs;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<qint64>(0, m_deadline - nowNs())));
    if (nowNs() - m_deadline > DocumentSessionCore::kFramePeriodNs)
        m_deadline = nowNs();
}

DocumentSessionManager::~DocumentSessionManager() = default;

// True also without a core, when nothing was launched or settle has already run. False makes
// settle abandon the implementation, since the worker may still be using it.
bool DocumentSessionManager::awaitWorker()
{
    if (!m_core || m_core->awaitShutdown())
        return true;
    qWarning().noquote() << m_core->texts().retainedWorker;
    return false;
}

void DocumentSessionManager::setD3D11Context(GstContext* appContext, GstContext* displayContext)
{
    m_core->setContexts(appContext, displayContext);
}

bool DocumentSessionManager::releaseDeck(int deck)
{
    return m_core->releaseDeck(deck);
}

void DocumentSessionManager::cancelPendingNavigation(int deck)
{
    m_core->cancelPendingNavigation(deck);
}

bool DocumentSessionManager::takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message)
{
    return m_core->takeError(deck, lastSerial, serial, message);
}

DocumentDeckElements DocumentSessionManager::deckElements(int deck) const
{
    return m_core->elements(deck);
}

bool DocumentSessionManager::isDeckRunning(int deck) const
{
    const DocumentDeckElements elements = deckElements(deck);
    return elements.pipeline && elements.sink;
}

void DocumentSessionManager::beginShutdown()
{
    m_core->beginShutdown();
}

bool DocumentSessionManager::isShutdownComplete() const
{
    return m_core->isShutdownComplete();
}

DocumentStepResult DocumentSessionManager::step(int deck, int direction)
{
    return m_core->step(deck, direction);
}

} // namespace kelmar
