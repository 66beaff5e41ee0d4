#pragma once

#include "documents/documentsessioncore.h"
#include "presentation/slideshow.h"

#include <QString>

namespace kelmar {

using PowerPointDeckStatus = platform::PowerPointDeckStatus;

// Plays presentations as native slide shows for the two decks (0 and 1): one worker drives the
// office for both, each running session's capture thread pushes the show window's picture about 30
// times a second into a pipeline of its own whose app sink the deck hands to the compositor. Calls
// come from the player's thread and none of them waits, except the destructor.
class PowerPointSourceSessionManager : public DocumentSessionManager {
public:
    // Throws std::system_error when the worker cannot be started.
    PowerPointSourceSessionManager(int width, int height);
    ~PowerPointSourceSessionManager();

    bool startSession(int deck, const QString& path, QString* error);
    PowerPointDeckStatus deckStatus(int deck) const;
    DocumentStepResult nextSlide(int deck);
    DocumentStepResult previousSlide(int deck);
    bool isDeckNativeReady(int deck) const;
    void requestWarmUp();

    // Test seam: the capture thread waits in this before each capture (a capture that hangs).
    void setCaptureHookForTesting(std::function<void()> hook);

    struct Impl;

private:
    LeakOnStuckStop<Impl> d;
};

} // namespace kelmar
