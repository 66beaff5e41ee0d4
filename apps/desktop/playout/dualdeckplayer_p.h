#pragma once

// The player's implementation object, shared by its files (construction and shutdown, TAKE, the
// poll, transport, release).

#include "audio/programaudiohost.h"
#include "playout/bgmplayback.h"
#include "playout/decksourcesession.h"
#include "playout/dskplayback.h"
#include "playout/dualdeckplayer.h"
#include "playout/outputhost.h"

#include <QString>

#include <atomic>
#include <memory>

namespace kelmar {

// The time on the clock every pipeline of the player runs on.
inline GstClockTime systemClockNow()
{
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

struct DualDeckPlayer::Impl {
    Impl(ProgramOutputHost* programHost, ProgramOutputHost* monitorHost, bool uhdOutput,
         UvcSourceSessionManager* uvcSessions, Options options);
    ~Impl();

    bool available() const { return started && !shuttingDown; }
    bool validDeck(int deck) const { return deck == 0 || deck == 1; }

    // Construction and shutdown.
    bool createOutputWindows();
    bool construct();
    bool prepareShutdown();
    void shutdown();
    void detachCallbacks();
    void stopWorker();
    bool restartAllowed();

    // Standby and TAKE.
    bool prepareStandby(const DeckSource& source);
    void pollStandbyPreparation();
    bool stopDeck(int deck, const QString& message);
    bool releaseDeck(int deck, const QString& message);

    // The poll.
    void pollBuses();
    void pollBus(GstBus* bus, int deck);
    void routeError(int deck, const QString& text);
    void takeDeckError(int deck);
    void setDeckMeterSources(int deck, bool metering);
    void clearEvent();

    // The crossfade's picture on the pipeline clock (see runCrossfade).
    struct CrossfadeTimeline;
    void stopCrossfadeTimeline();

    // The hand-over at the ON AIR file's end (see cueStandbyAtOnAirEnd).
    struct CuedStart {
        int deck = -1;
        GstClockTime at = GST_CLOCK_TIME_NONE; // when its first sample and frame are due
    };
    GstClockTime onAirEndsAt();
    void withdrawCuedStart();
    // An armed start that ran becomes the cued start; takeBack also takes one back that has not run.
    void settleArmedStart(bool takeBack);

    // Transport.
    bool setOnAirDeckState(GstState state);
    // The first play after a TAKE: the deck's timeline joins the outgoing sound (see takeSoundCutAt).
    bool joinTakeSoundCut(DeckSourceSession& deck);
    void releaseTakeSoundCut(DeckSourceSession& deck);
    DeckSourceSession* onAir();

    // The host windows, used while the player is made; afterwards only their notices reach it.
    ProgramOutputHost* programHost = nullptr;
    ProgramOutputHost* monitorHost = nullptr;
    WId programWindow = 0;
    WId monitorWindow = 0;
    UvcSourceSessionManager* uvcSessions = nullptr;
    // Declared before the compositor, so it goes after it.
    std::unique_ptr<PowerPointSourceSessionManager> powerPointSessions;
    std::unique_ptr<PdfSourceSessionManager> pdfSessions;
    bool documentShutdownRequested = false;
    int outputWidth = 1920;
    int outputHeight = 1080;
    Options options;
    std::unique_ptr<ProgramGpuOutput> gpuOutput;
    std::unique_ptr<QObject> exposeWatch; // after the compositor, so it goes first
    DskPlayback dsk;
    DeckSourceSession decks[2];
    BgmPlayback bgm;
    ProgramAudioHost audio; // the PROGRAM output and the meter state
    std::atomic<int> onAirDeck{-1};
    int standbyDeck = -1;
    // The TAKE's crossfade while it runs: the decks it mixes and the picture's timeline.
    struct Crossfade {
        bool running = false;
        int inDeck = -1;
        int outDeck = -1;
        std::shared_ptr<CrossfadeTimeline> timeline;
    };
    Crossfade crossfade;
    float deckGroupFade = 1.f;
    DeckStatus standbyStatus = DeckStatus::Idle;
    QString lastError;
    bool started = false;
    bool shuttingDown = false;
    bool stopWorkerStarted = false;
    std::atomic<bool> stopWorkerFinished{false};
    bool callbacksDetached = false;
    bool backendsConfirmed = false;
    bool onAirStopped = true;
    bool onAirLayerHidden = false;
    // A play waiting for the ON AIR deck's preroll, and since when (monotonic clock).
    struct Preroll {
        bool pending = false;
        qint64 startedUs = 0;
    };
    Preroll preroll;
    // When the outgoing deck's sound went off air at the last TAKE (system clock), until the
    // incoming deck plays: its sound then starts from that moment, so the cut leaves no hole.
    GstClockTime takeSoundCutAt = GST_CLOCK_TIME_NONE;
    CuedStart cuedStart;
    // A cued start armed on the standby's preparation, made by the thread that finishes it, and
    // whether the state change it made there was refused.
    CuedStart armedStart;
    std::shared_ptr<std::atomic<bool>> armedStartBroken;
    double itemVolume = 1.0;
    double ftbLevel = 0.0;
    // The program event not yet taken, its message and the deck it came from.
    struct PendingEvent {
        ProgramEvent kind = ProgramEvent::NoEvent;
        QString message;
        int deck = -2;
    };
    PendingEvent pendingEvent;
};

} // namespace kelmar
