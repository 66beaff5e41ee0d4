#pragma once

#include "documents/documentsessioncore.h"

#include <QString>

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
class PdfSourceSessionManager : public DocumentSessionManager {
public:
    // Throws std::system_error when the render worker cannot be started.
    PdfSourceSessionManager(int width, int height);
    ~PdfSourceSessionManager();

    bool startSession(int deck, const QString& path, QString* error);
    PdfDeckStatus deckStatus(int deck) const;
    DocumentStepResult nextPage(int deck);
    DocumentStepResult previousPage(int deck);
    void stopOutput(int deck);

    // Test seam: an element description put between the input queue and the layer sink of
    // sessions started afterwards (a filter that refuses its stop, say).
    void setVideoInputFilterForTesting(const QString& description);
    // Test seam: while held, the render worker leaves queued page steps queued, so they answer
    // "pending" as a busy document would; released, it carries them out.
    void setStepsHeldForTesting(bool held);

    struct Impl;

private:
    LeakOnStuckStop<Impl> d;
};

} // namespace kelmar
