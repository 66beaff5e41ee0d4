#pragma once

#include "documents/documentsource.h"
#include "runtime/leakonstuckstop.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

typedef struct _GstContext GstContext;

namespace kelmar {

// The two kinds of document a live deck plays.
enum class DocumentKind { Pdf, PowerPoint };

// The texts a document manager speaks in for its kind of document (messages, log lines, names).
struct DocumentSessionTexts {
    QString deckPrefix;        // element prefix, %1 the deck
    QString invalidRequest;    // startSession refused
    QString noSession;         // a step without a session
    DocumentVideoInputTexts videoInput;
    QString noFrame;           // a buffer could not be allocated or filled
    QString framesRefused;     // a push refused other than flushing
    QString pumpNotStarted;    // %1 the system error
    QString outputStalled;     // no good frame for more than 5000 ms
    QString unconfirmedNull;   // log, followed by the path
    QString retainedWorker;    // log at destruction
};
const DocumentSessionTexts& documentSessionTexts(DocumentKind kind);

// What every live document session keeps, whatever renders its pictures. The status record and
// the rendering state belong to the manager's own session type.
struct DocumentSession {
    explicit DocumentSession(bool ignoreEmptyErrors) : errors(ignoreEmptyErrors) {}
    virtual ~DocumentSession();
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    // The worker's half of the step protocol: the queued direction (0 for none) with the
    // navigation generation it was read at, and the outcome stored unless a cancel came between.
    int pendingStep(quint64* generation) const;
    void storeStepOutcome(quint64 generation, const DocumentStepResult& outcome);

    int deck = -1;
    QString path;
    DocumentVideoInput input;
    DocumentErrorChannel errors;
    mutable std::mutex statusMutex; // guards the manager's status record and `steps`
    DocumentStepMailbox steps;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    bool startedOnWorker = false;
    GstContext* appContext = nullptr;
    GstContext* displayContext = nullptr;
};
using DocumentSessionPtr = std::shared_ptr<DocumentSession>;

// One document manager's deck table (at most one session for each of decks 0 and 1), its worker's
// session list and wake-ups, and the worker's shutdown. Deck slots are touched only on the player's
// thread; the worker works on copies of the list, never under the manager mutex. A manager's
// implementation derives from it, so that a worker which never finished keeps all of it alive.
class DocumentSessionCore {
public:
    DocumentSessionCore(int width, int height, DocumentKind kind);
    virtual ~DocumentSessionCore();
    DocumentSessionCore(const DocumentSessionCore&) = delete;
    DocumentSessionCore& operator=(const DocumentSessionCore&) = delete;

    const DocumentSessionTexts& texts() const { return m_texts; }
    int outputWidth() const { return m_outputWidth; }
    int outputHeight() const { return m_outputHeight; }

    // Throws std::system_error when the thread cannot be started.
    void startWorker(std::function<void(std::stop_token)> run);

    // The player's side.
    void setContexts(GstContext* appContext, GstContext* displayContext);
    // Refused while shutting down, for a deck other than 0/1 or an empty path; otherwise releases the
    // deck's session and hands a new one from `make` (called after that release) to the worker.
    bool startDeck(int deck, const QString& path, QString* error, const std::function<DocumentSessionPtr()>& make);
    bool releaseDeck(int deck);
    DocumentSessionPtr session(int deck) const;
    template <class Session>
    std::shared_ptr<Session> sessionAs(int deck) const
    {
        return std::static_pointer_cast<Session>(session(deck));
    }
    DocumentStepResult step(int deck, int direction);
    void cancelPendingNavigation(int deck);
    bool takeError(int deck, quint64 lastSerial, quint64* serial, QString* message) const;
    DocumentDeckElements elements(int deck) const;
    void beginShutdown();
    bool isShuttingDown() const { return m_shuttingDown; }
    bool isShutdownComplete() const { return m_workerFinished.load(); }
    // Begins the shutdown unless it was begun before, and then waits up to 20 s for the worker;
    // true, with the worker joined, once it has finished.
    bool awaitShutdown();
    // Runs for every session a release or a new start takes out of its deck slot.
    void setDetachHook(std::function<void(DocumentSession&)> hook) { m_detachHook = std::move(hook); }
    void wakeWorker();

    // The worker's side.
    std::vector<DocumentSessionPtr> waitForWork(std::chrono::milliseconds timeout);
    // True once the stop was asked for and every session has left the list.
    bool mayFinish(const std::stop_token& stop);
    // Stops nothing itself: the caller has stopped the session's pump. True once the pipeline is
    // confirmed NULL and its elements and contexts are dropped; else logs and keeps everything.
    bool releaseVideoInput(DocumentSession& session);
    void forget(const DocumentSessionPtr& session);
    void workerFinished();

    // The frame push: one period of the pump and the push of one BGRA picture.
    static constexpr qint64 kFramePeriodNs = 33'000'000;
    enum class PushOutcome { Pushed, Flushing, Failed };
    // Copies `bytes` into a buffer of a thirtieth of a second and pushes it; Failed with the reason
    // recorded on the session.
    PushOutcome pushFrame(DocumentSession& session, const void* bytes, std::size_t size) const;

private:
    void detach(int deck);

    const int m_outputWidth;
    const int m_outputHeight;
    const DocumentSessionTexts& m_texts;
    GstContext* m_appContext = nullptr;
    GstContext* m_displayContext = nullptr;
    std::array<DocumentSessionPtr, 2> m_decks;
    bool m_shuttingDown = false;
    std::function<void(DocumentSession&)> m_detachHook;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<DocumentSessionPtr> m_sessions;
    std::atomic<bool> m_workerFinished{false};
    std::jthread m_worker;
};

// Paces a frame pump: a deadline that advances one period a frame and, after a stall, picks up at
// the current time instead of catching up in a burst.
class DocumentFramePacer {
public:
    DocumentFramePacer();
    static qint64 nowNs(); // the steady clock
    void restart();
    void sleepUntilNext();

private:
    qint64 m_deadline = 0;
};

// A copy of a session's status record, busy while a step is pending; an empty record without one.
template <class Status, class Session>
Status documentDeckStatus(const std::shared_ptr<Session>& session)
{
    if (!session)
        return {};
    std::lock_guard lock(session->statusMutex);
    Status status = session->status;
    status.busy = status.busy || session->steps.pendingStep != 0;
    return status;
}

// The operations both live document managers offer the player. The core lives in the manager's
// implementation, which the manager owns; when its worker never finished, the manager's destructor
// leaves it alive on purpose.
class DocumentSessionManager {
public:
    // The compositor's GL contexts ("gst.gl.app_context" and "gst.gl.GLDisplay", which without a
    // display context of its own is taken from the app context's display); sessions started
    // afterwards give both to their pipeline before it leaves NULL. Ignored while shutting down.
    void setD3D11Context(GstContext* appContext, GstContext* displayContext = nullptr);
    bool releaseDeck(int deck);
    void cancelPendingNavigation(int deck);
    bool takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message);
    DocumentDeckElements deckElements(int deck) const;
    bool isDeckRunning(int deck) const;
    void beginShutdown();
    bool isShutdownComplete() const;

protected:
    DocumentSessionManager() = default;
    ~DocumentSessionManager();
    DocumentSessionManager(const DocumentSessionManager&) = delete;
    DocumentSessionManager& operator=(const DocumentSessionManager&) = delete;

    // Starts the implementation's worker (its `run(std::stop_token)`); the manager keeps what it returns.
    template <class Impl>
    LeakOnStuckStop<Impl> launch(std::unique_ptr<Impl> impl)
    {
        Impl* raw = impl.get();
        impl->startWorker([raw](std::stop_token stop) { raw->run(stop); });
        m_core = raw;
        return LeakOnStuckStop<Impl>(std::move(impl));
    }
    // For the manager's destructor: waits for the worker and gives the implementation up, not freed,
    // when it never finished.
    template <class Impl>
    void settle(LeakOnStuckStop<Impl>& impl)
    {
        if (!awaitWorker())
            impl.abandon();
        m_core = nullptr;
    }
    DocumentStepResult step(int deck, int direction);

private:
    bool awaitWorker();

    DocumentSessionCore* m_core = nullptr; // the manager's implementation, owned by the manager
};

} // namespace kelmar
