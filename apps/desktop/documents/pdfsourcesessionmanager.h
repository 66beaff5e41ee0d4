#pragma once

#include "documents/documentsource.h"

#include <QString>

#include <functional>

typedef struct _GstContext GstContext;

namespace kelmar {

// The page state shown for a PDF deck.
struct PdfDeckStatus {
    bool active = false;
    bool busy = false;
    bool canGoPrevious = false;
    bool canGoNext = false;
    int currentPage = 0; // 1-based; 0 before the first publication
    int pageCount = 0;
    QString pageLabel;
    QString message;
};

// Plays PDF documents as live deck sources for the two decks (0 and 1): one render worker opens
// and renders the pages, each running session pushes its current 1920x1080 page about 30 times a
// second into a pipeline of its own whose app sink the deck hands to the compositor. Every call
// comes from the player's thread and none of them waits, except the destructor. Pipelines are freed
// only once their NULL state is confirmed; a manager whose worker never finishes stays alive.
class PdfSourceSessionManager {
public:
    // Throws std::system_error when the render worker cannot be started.
    PdfSourceSessionManager(int width, int height);
    ~PdfSourceSessionManager();
    PdfSourceSessionManager(const PdfSourceSessionManager&) = delete;
    PdfSourceSessionManager& operator=(const PdfSourceSessionManager&) = delete;

    // The compositor's GL contexts ("gst.gl.app_context" and "gst.gl.GLDisplay", which without a
    // display context of its own is taken from the app context's display); sessions started
    // afterwards give both to their pipeline before it leaves NULL.
    void setD3D11Context(GstContext* appContext, GstContext* displayContext = nullptr);

    bool startSession(int deck, const QString& path, QString* error);
    bool releaseDeck(int deck);
    PdfDeckStatus deckStatus(int deck) const;
    DocumentStepResult nextPage(int deck);
    DocumentStepResult previousPage(int deck);
    void cancelPendingNavigation(int deck);
    bool takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message);
    DocumentDeckElements deckElements(int deck) const;
    bool isDeckRunning(int deck) const;
    void stopOutput(int deck);
    void beginShutdown();
    bool isShutdownComplete() const;

    // Test seam: an element description put between the input queue and the layer sink of
    // sessions started afterwards (a filter that refuses its stop, say).
    void setVideoInputFilterForTesting(const QString& description);
    // Test seam: while held, the render worker leaves queued page steps queued, so they answer
    // "pending" as a busy document would; released, it carries them out.
    void setStepsHeldForTesting(bool held);

    struct Impl;

private:
    DocumentStepResult step(int deck, int direction);
    Impl* d = nullptr; // given up, not freed, when the worker never finished
};

} // namespace kelmar
