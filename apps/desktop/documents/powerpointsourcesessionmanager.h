#pragma once

#include "documents/documentsource.h"
#include "presentation/slideshow.h"

#include <QString>

typedef struct _GstContext GstContext;

namespace kelmar {

using PowerPointDeckStatus = platform::PowerPointDeckStatus;

// Plays presentations as native slide shows for the two decks (0 and 1): one worker drives the
// office for both, each running session's capture thread pushes the show window's picture about 30
// times a second into a pipeline of its own whose app sink the deck hands to the compositor. Calls
// come from the player's thread and none of them waits, except the destructor.
class PowerPointSourceSessionManager {
public:
    // Throws std::system_error when the worker cannot be started.
    PowerPointSourceSessionManager(int width, int height);
    ~PowerPointSourceSessionManager();
    PowerPointSourceSessionManager(const PowerPointSourceSessionManager&) = delete;
    PowerPointSourceSessionManager& operator=(const PowerPointSourceSessionManager&) = delete;

    void setD3D11Context(GstContext* appContext, GstContext* displayContext = nullptr);
    bool startSession(int deck, const QString& path, QString* error);
    bool releaseDeck(int deck);
    PowerPointDeckStatus deckStatus(int deck) const;
    DocumentStepResult nextSlide(int deck);
    DocumentStepResult previousSlide(int deck);
    void cancelPendingNavigation(int deck);
    bool takeDeckError(int deck, quint64 lastSerial, quint64* serial, QString* message);
    DocumentDeckElements deckElements(int deck) const;
    bool isDeckRunning(int deck) const;
    bool isDeckNativeReady(int deck) const;
    void requestWarmUp();
    void beginShutdown();
    bool isShutdownComplete() const;

    // Test seam: the capture thread waits in this before each capture (a capture that hangs).
    void setCaptureHookForTesting(std::function<void()> hook);

    struct Impl;

private:
    DocumentStepResult step(int deck, int direction);
    Impl* d = nullptr; // given up, not freed, when the worker never finished
};

} // namespace kelmar
