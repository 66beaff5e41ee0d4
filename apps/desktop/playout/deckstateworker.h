#pragma once

#include <gst/gst.h>

#include <memory>

namespace kelmar {

// What a deck asks of its playbin that waits for locks its streaming threads hold (the sinks'
// preroll, the latency query through every element), tens of milliseconds on a busy machine, which
// the main thread must not wait for: made on a thread of the deck's own, in the order asked.
class DeckStateWorker {
public:
    // What became of one change; shared by the worker, the deck and a stop that must come after it.
    class Request {
    public:
        bool isDone() const;
        // Waits up to timeoutMs for the change to return; true once it has. A negative wait has no limit.
        bool waitDone(int timeoutMs) const;

    private:
        friend class DeckStateWorker;
        struct Shared;
        std::shared_ptr<Shared> m_shared;
    };

    DeckStateWorker();
    // The thread ends once what is queued has run; the exit reaper joins it.
    ~DeckStateWorker();
    DeckStateWorker(const DeckStateWorker&) = delete;
    DeckStateWorker& operator=(const DeckStateWorker&) = delete;

    enum class Change {
        // PLAYING; a start time left unset (the timeline placed by its base time beforehand) is
        // set again once the change returns, so a later pause and play run as usual.
        Playing,
        // The latency recalculated after an element's latency changed.
        Latency,
    };
    // Empty when no thread could be started: the caller then makes the change itself (runChange).
    std::shared_ptr<Request> post(GstElement* pipeline, Change change);
    // While held, what is posted waits without waking the thread, which would take the poster's
    // core at once (a TAKE); a wait for a request wakes it all the same.
    void holdWakes(bool hold);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

// The change the worker makes; false on a refusal.
bool runChange(GstElement* pipeline, DeckStateWorker::Change change);

} // namespace kelmar
