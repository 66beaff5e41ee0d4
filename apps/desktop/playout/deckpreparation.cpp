// The standby load of a deck: prepare, the poll that brings it to ready, and the replacement of a
// file deck's playbin.

#include "playout/decksourcesession.h"

#include "audio/kelmaraudiosink.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "runtime/backgroundjob.h"
#include "videooutput/programgpuoutput.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kelmar {

namespace {

// Counts the stops not yet confirmed. One that ended without confirmation stays in the list and
// uses up a place, and at four replaceFilePipeline refuses to retire another playbin.
constexpr std::size_t kMaxRetiredStops = 4;
// How long a retired playbin's stop waits for the next preparation at most; a deck nobody polls
// must not keep its old pipeline for long.
constexpr int kStopDeferMaxMs = 1000;

} // namespace

// Opened when the deck's next preparation is over (or abandoned): the stop of the playbin it
// replaced waits for it, as tearing a pipeline down beside a preroll slows the preroll down.
struct DeckSourceSession::StopGate {
    // The flag is set under the mutex before the notify, so a waiter that is just about to sleep
    // cannot miss it. Opening twice does no harm.
    void open()
    {
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // Returns at once if the gate is already open, and after 1000 ms even if it never opens.
        condition.wait_for(lock, std::chrono::milliseconds(kStopDeferMaxMs), [this] { return opened; });
    }
    std::mutex mutex;
    std::condition_variable condition;
    bool opened = false;
};

// The start armed on the current preparation; run once, on the preparation's thread, when it ends.
struct DeckSourceSession::PreparedStartSlot {
    void run()
    {
        // Held while the action runs, so that a disarm waits for its end. The action must
        // therefore not arm, disarm or query this slot itself: the mutex is not recursive and the
        // thread would block on itself.
        std::lock_guard lock(mutex);
        // Set even when nothing is armed, so that a later armPreparedStart is refused instead of
        // storing a start that no one would run.
        ended = true;
        if (!start)
            return;
        const PreparedStart action = std::exchange(start, {});
        const std::shared_ptr<AsyncFilePreparation> prepared = preparation.lock();
        // The action runs only for a preparation that succeeded and still exists. A failed one, or
        // an action that returns false, ends as Refused.
        const bool started = prepared && prepared->status() == AsyncFilePreparation::Prepared
                             && action(prepared->result().hasVideo, prepared->result().hasAudio);
        state = started ? PreparedStartState::Started : PreparedStartState::Refused;
    }
    mutable std::mutex mutex;
    PreparedStart start;
    // Weak because the preparation's onFinished hook holds this slot; a strong pointer back could
    // keep both alive for good.
    std::weak_ptr<AsyncFilePreparation> preparation;
    bool ended = false;
    PreparedStartState state = PreparedStartState::None;
};

// False means the start was not stored and will not run: no preparation has been started yet, it
// has already ended, or an earlier start is still recorded in the slot.
bool DeckSourceSession::armPreparedStart(PreparedStart start)
{
    if (!m_preparedStart || !start)
        return false;
    std::lock_guard lock(m_preparedStart->mutex);
    if (m_preparedStart->ended || m_preparedStart->state != PreparedStartState::None)
        return false;
    m_preparedStart->start = std::move(start);
    m_preparedStart->state = PreparedStartState::Armed;
    return true;
}

DeckSourceSession::PreparedStartState DeckSourceSession::preparedStartState() const
{
    if (!m_preparedStart)
        return PreparedStartState::None;
    std::lock_guard lock(m_preparedStart->mutex);
    return m_preparedStart->state;
}

// Returns the state it found, which tells the caller who won the race: Armed means the action will
// not run any more, Started that it has run. Started is kept, as advanceFile still needs it; the
// other states go back to None.
DeckSourceSession::PreparedStartState DeckSourceSession::disarmPreparedStart()
{
    if (!m_preparedStart)
        return PreparedStartState::None;
    // The lock waits for a start that is running.
    std::lock_guard lock(m_preparedStart->mutex);
    m_preparedStart->start = {};
    const PreparedStartState state = m_preparedStart->state;
    if (state != PreparedStartState::Started)
        m_preparedStart->state = PreparedStartState::None;
    return state;
}

// Clears a Started state as well. The disarm takes the same mutex and so has to be over before the
// lock below.
void DeckSourceSession::forgetPreparedStart()
{
    disarmPreparedStart();
    if (!m_preparedStart)
        return;
    std::lock_guard lock(m_preparedStart->mutex);
    m_preparedStart->state = PreparedStartState::None;
}

// Settles an old mapped audio stop first, then hands over to the function for the kind of source.
// A load that cannot begin yet is stored and reported as Preparing, so the caller simply goes on
// with pollPreparation.
DeckSourceSession::PreparationResult DeckSourceSession::prepare(const DeckSource& source, double volume,
                                                                GstClock* clock)
{
    if (!m_playbin)
        return {Failed, QStringLiteral("No standby player is available.")};
    if (m_mappedPipeline || m_mappedAudioStop) {
        if (!releaseSource())
            return {Failed, QStringLiteral("Could not release the previous standby input.")};
        // The new load waits for the old audio pipeline to end; pollPreparation starts it then.
        if (m_mappedAudioStop && !m_mappedAudioStop->isFinished()) {
            deferLoad(source, volume, clock);
            return {Preparing, QString()};
        }
        // Finished but not confirmed: the old pipeline may still be running and feeding the deck's
        // channel, so no new source is put beside it.
        if (m_mappedAudioStop && !m_mappedAudioStop->isConfirmed()) {
            m_status = Failed;
            m_lastError = QStringLiteral("The previous mapped UVC audio could not be stopped. The deck cannot be reused.");
            return {m_status, m_lastError};
        }
        m_mappedAudioStop.reset();
    }
    m_releaseConfirmed = false;

    bool ok = false;
    switch (source.kind) {
    case SourceDeck::MediaFile:
        ok = prepareFile(source.path, source.inMs, source.outMs, source.rate, volume);
        break;
    case SourceDeck::LiveInput:
        ok = prepareLiveInput(source.path, source.secondText, volume, clock);
        break;
    case SourceDeck::PowerPoint:
        ok = preparePowerPoint(source.path);
        break;
    case SourceDeck::Pdf:
        ok = preparePdf(source.path);
        break;
    default:
        break;
    }
    if (ok)
        return {m_status, m_lastError};
    // An empty error from a live input means its device is still busy: try again later.
    if (source.kind == SourceDeck::LiveInput && m_lastError.isEmpty()) {
        deferLoad(source, volume, clock);
        return {Preparing, QString()};
    }
    m_status = Failed;
    // A failure also ends the preparation: a retired playbin need not sit out its full wait, and a
    // postponed spare is built now.
    preparationSettled();
    return {Failed, m_lastError};
}

// Keeps all that prepare needs for a second call. The clock gets a reference of its own, as the
// caller's may be gone by the time of the retry.
void DeckSourceSession::deferLoad(const DeckSource& source, double volume, GstClock* clock)
{
    m_deferredSource = source;
    m_deferredVolume = volume;
    m_deferredClock.reset();
    if (clock)
        m_deferredClock = std::shared_ptr<GstClock>(GST_CLOCK(gst_object_ref(clock)),
                                                    [](GstClock* c) { gst_object_unref(c); });
    m_status = Preparing;
    m_lastError.clear();
}

void DeckSourceSession::clearDeferred()
{
    m_deferredSource.reset();
    m_deferredClock.reset();
    m_deferredVolume = 1.0;
}

// The regular poll of a standby deck. A stored load is looked at first and, once nothing blocks
// it, goes through prepare again from the start; otherwise errors of the source are collected and
// the current preparation moves on one step.
DeckSourceSession::PreparationResult DeckSourceSession::pollPreparation()
{
    if (m_deferredSource) {
        if (m_mappedAudioStop && !m_mappedAudioStop->isFinished())
            return {Preparing, QString()};
        // A busy device is tried again once its capture worker has ended.
        if (m_deferredSource->kind == SourceDeck::LiveInput && m_uvcSessions
            && m_uvcSessions->isCaptureWorkerActive(m_deferredSource->path))
            return {Preparing, QString()};
        // Copied out before clearDeferred, because prepare may defer the same load again and write
        // these members anew. The local clock pointer keeps the clock alive during the call.
        const DeckSource source = *m_deferredSource;
        const double volume = m_deferredVolume;
        const std::shared_ptr<GstClock> clock = m_deferredClock;
        clearDeferred();
        return prepare(source, volume, clock.get());
    }
    QString error;
    // The error sets Failed, so advancePreparation returns at its first check and leaves the text
    // alone.
    if (takeSourceError(error)) {
        m_status = Failed;
        m_lastError = error;
    }
    advancePreparation();
    // Runs again on later polls of a settled deck; by then the gate is gone and the spare flag
    // cleared, so neither step is repeated.
    if (m_status != Preparing)
        preparationSettled();
    return {m_status, m_lastError};
}

void DeckSourceSession::preparationSettled()
{
    // Whatever ended the preparation before its seek, the layer takes frames again.
    if (m_kind == File && m_inMs > 0 && m_gpuOutput)
        m_gpuOutput->setDeckLayerVisible(m_index, true);
    // Frees the stop of the playbin this preparation replaced, including when the preparation
    // failed before its hook could do so.
    openStopGate();
    if (m_spareDeferred) {
        m_spareDeferred = false;
        prefetchSpare();
    }
}

// One step of the current preparation; it does nothing unless the status is Preparing, so Ready
// and Failed stay as they are.
void DeckSourceSession::advancePreparation()
{
    if (m_status != Preparing)
        return;
    // Covers the whole load, including a request not yet handed to a preparation. The file is
    // looked up only now, to tell a missing file from a slow one.
    if (m_kind == File && m_deadline.hasExpired()) {
        m_mediaOffline = preparationFileIsMissing(m_filePath);
        m_status = Failed;
        m_lastError = m_mediaOffline ? mediaOfflineMessage() : slowPreparationMessage(m_filePath);
        return;
    }
    if (m_index < 0) {
        m_status = Failed;
        m_lastError = QStringLiteral("No standby player is available.");
        return;
    }
    switch (m_kind) {
    case File:
        advanceFile();
        return;
    case LiveInput:
        advanceLive();
        return;
    case PowerPoint:
        advanceDocument();
        return;
    case Pdf:
        advanceDocument();
        return;
    default:
        return;
    }
}

// Works in two phases over several polls: the first poll with a pending request starts the
// preparation on its own thread, later ones read its status until it is Ready or Failed.
void DeckSourceSession::advanceFile()
{
    if (m_pendingFileRequest) {
        // Time spent since the load began counts: of 10000 ms with 3000 ms gone, the preparation
        // gets 7000 ms. A deadline set to Forever reports -1, and the full timeout is used
        // instead.
        const qint64 left = m_deadline.remainingTime();
        AsyncFilePreparation::Hooks hooks;
        disarmPreparedStart();
        auto startSlot = std::make_shared<PreparedStartSlot>();
        // Runs on the preparation's thread and so captures the gate and the slot, not the deck.
        // The gate opens first, so the retired playbin's stop does not wait for the armed start
        // too. It is null when no playbin was replaced.
        hooks.onFinished = [gate = m_stopGate, startSlot] {
            if (gate)
                gate->open();
            startSlot->run();
        };
        // The frame at 0 that the preroll before the seek to In brings is never shown, and the
        // compositor does not draw it while the seek's own frame is being uploaded.
        if (m_gpuOutput && m_pendingFileRequest->inMs > 0) {
            m_gpuOutput->setDeckLayerVisible(m_index, false);
            hooks.beforeSeek = [gpu = m_gpuOutput, index = m_index] { gpu->setDeckLayerVisible(index, true); };
        }
        m_preparation = AsyncFilePreparation::start(m_playbin, *m_pendingFileRequest,
                                                    int(left < 0 ? m_preparationTimeoutMs : left), std::move(hooks));
        {
            // Needed because the hook may already be running on the preparation's thread.
            std::lock_guard lock(startSlot->mutex);
            startSlot->preparation = m_preparation;
        }
        // Published only after the slot knows its preparation, so a start that was armed cannot
        // meet an empty pointer in run().
        m_preparedStart = std::move(startSlot);
        m_pendingFileRequest.reset();
    }
    if (!m_preparation)
        return;
    const int status = m_preparation->status();
    if (status == AsyncFilePreparation::Running)
        return;
    if (status == AsyncFilePreparation::Prepared) {
        // Sound alone is enough for Ready; a file with video also waits until the compositor holds
        // its frame.
        m_hasVideo = m_preparation->result().hasVideo;
        m_hasAudio = m_preparation->result().hasAudio;
        // A deck already started for a hand-over shows its first frame when it is due, not before.
        if (m_hasVideo && !(m_gpuOutput && m_gpuOutput->deckLayerHasFrame(m_index))
            && preparedStartState() != PreparedStartState::Started) {
            // Until then m_preparation stays set, so that the next poll comes back to this check.
            if (m_deadline.hasExpired()) {
                m_status = Failed;
                m_lastError = QStringLiteral("No video frame arrived before the preparation deadline.");
            }
            return;
        }
        if (m_preparation->result().durationEstimated)
            measureLength();
        m_preparation.reset();
        m_status = Ready;
        return;
    }
    // The MediaOffline status is read as a timeout only. Whether the user sees offline media or a
    // slow file depends on the file lookup on the next line.
    const bool timedOut = status == AsyncFilePreparation::MediaOffline;
    m_mediaOffline = timedOut && preparationFileIsMissing(m_filePath);
    m_status = Failed;
    if (m_mediaOffline)
        m_lastError = mediaOfflineMessage();
    else if (timedOut)
        m_lastError = slowPreparationMessage(m_filePath);
    else if (m_preparation->isFinished())
        m_lastError = m_preparation->result().message;
    else
        m_lastError = QStringLiteral("Media preparation was cancelled.");
}

// Releases the old source before it checks for the manager, so a missing manager leaves the deck
// without a source. The kind is set only on success.
bool DeckSourceSession::beginSource(Kind kind)
{
    if (!releaseSource(kind == File)) {
        m_status = Failed;
        m_lastError = QStringLiteral("Could not stop the previous input on the standby player.");
        return false;
    }
    const char* missing = nullptr;
    if (kind == LiveInput && !m_uvcSessions)
        missing = "The shared UVC session is unavailable.";
    else if (kind == PowerPoint && !m_powerPointSessions)
        missing = "The PowerPoint source manager is unavailable.";
    else if (kind == Pdf && !m_pdfSessions)
        missing = "The PDF source manager is unavailable.";
    if (missing) {
        m_status = Failed;
        m_lastError = QString::fromLatin1(missing);
        return false;
    }
    m_kind = kind;
    return true;
}

void DeckSourceSession::resetSourceFields()
{
    // Must come before the slot is dropped: the hook holds its own pointer to it and would
    // otherwise still run an armed start for a source that is gone.
    forgetPreparedStart();
    m_preparedStart.reset();
    m_lengthMeasure.reset(); // a measure still running finishes unread
    m_measuredLengthMs.reset();
    m_kind = Idle;
    m_hasVideo = false;
    m_hasAudio = false;
    m_inMs = 0;
    m_outMs = -1;
    m_knownPositionMs = -1;
    m_rate = 1.0;
    m_status = StatusIdle;
    m_lastError.clear();
    m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    m_livePath.clear();
    m_liveErrorSerial = 0;
    m_livePaused = false;
    m_pdfPath.clear();
    m_pdfErrorSerial = 0;
    m_powerPointPath.clear();
    m_powerPointErrorSerial = 0;
    m_documentLayerAttached = false;
}

// The waiting stop holds its own pointer to the gate, so the deck can drop its one right after
// opening.
void DeckSourceSession::openStopGate()
{
    if (m_stopGate)
        m_stopGate->open();
    m_stopGate.reset();
}

// Spares the deck the wait for its old playbin: a fresh one takes its place and the old one is
// stopped in the background. The early false returns leave the old playbin in the deck, though an
// armed start is already cancelled; a false at the end comes after the swap and means the stop
// failed at once.
bool DeckSourceSession::replaceFilePipeline(bool fileFollows)
{
    if (m_kind != File || !m_gpuOutput)
        return false;
    // An armed start never reaches the playbin that goes.
    disarmPreparedStart();
    openStopGate();
    if (m_pendingFileRequest && !m_preparation) {
        // The playbin was never touched.
        m_pendingFileRequest.reset();
        resetSourceFields();
        // With no file to follow, no later preparation would do this.
        if (!fileFollows)
            preparationSettled();
        return true;
    }
    // Confirmed stops free their places before the limit is checked.
    std::erase_if(m_retiredStops, [](const auto& stop) { return stop->isConfirmed(); });
    if (m_retiredStops.size() >= kMaxRetiredStops)
        return false;

    std::shared_ptr<DeckSourceSession> fresh = takeSpare();
    // The layer moves to the fresh sink while the old playbin still exists, so the compositor is
    // not left with a sink that is being torn down.
    const bool ready = fresh && m_gpuOutput->attachDeckLayer(m_index, fresh->m_playbin, fresh->m_videoAppSink);
    if (!ready) {
        if (fresh) {
            fresh->detachBusCallbacks();
            if (fresh->stopForShutdown())
                fresh->releaseResources();
        }
        return false;
    }

    detachBusCallbacks();
    if (m_playbin) {
        GstElement* audioSink = nullptr;
        // The property read returns a reference, given back below.
        g_object_get(m_playbin, "audio-sink", &audioSink, nullptr);
        if (audioSink && GST_IS_BIN(audioSink)) {
            const QByteArray name = QByteArray(m_index == 0 ? "deck-a" : "deck-b") + "-audio-output";
            if (GstElement* sender = gst_bin_get_by_name(GST_BIN(audioSink), name.constData())) {
                detachAudioBridgeSender(sender);
                gst_object_unref(sender);
            }
        }
        if (audioSink)
            gst_object_unref(audioSink);
    }
    // These members belong together: one left out would keep pointing into the other pipeline.
    // After the swaps, fresh holds the retired playbin and this deck the new one.
    std::swap(m_playbin, fresh->m_playbin);
    std::swap(m_bus, fresh->m_bus);
    std::swap(m_busCallbacks, fresh->m_busCallbacks);
    std::swap(m_inputLevel, fresh->m_inputLevel);
    std::swap(m_itemVolume, fresh->m_itemVolume);
    std::swap(m_videoAppSink, fresh->m_videoAppSink);
    std::swap(m_preparation, fresh->m_preparation);

    // The retired object goes with the stop's completion once NULL is confirmed, on the stop's thread.
    std::function<void()> waiter = AsyncFilePreparation::retire(fresh->m_preparation);
    // A change to PLAYING still on its way would start the retired playbin again after its stop.
    m_playRequest.reset();
    // The waits are nested so that the stop's thread runs them in a fixed order: the last state
    // request without a time limit, then what retire returned, then the gate. The retire result
    // may be empty, hence the checks.
    if (std::shared_ptr<DeckStateWorker::Request> last = std::exchange(m_lastRequest, nullptr)) {
        waiter = [previous = std::move(waiter), last] {
            last->waitDone(-1);
            if (previous)
                previous();
        };
    }
    // Only a following file opens a gate at the end of its preparation; without one the stop need
    // not be held back.
    if (fileFollows) {
        auto gate = std::make_shared<StopGate>();
        m_stopGate = gate;
        waiter = [previous = std::move(waiter), gate] {
            if (previous)
                previous();
            gate->wait();
        };
    }
    GstElement* oldPlaybin = fresh->m_playbin;
    auto stop = startPipelineStop(
        oldPlaybin, [retired = fresh] { retired->m_releaseConfirmed = true; }, std::move(waiter));
    // Leaves the completion as the holder of the retired session, so that it is not destroyed here
    // on the caller's thread.
    fresh.reset();
    const bool result = !(stop->isFinished() && !stop->isConfirmed());
    m_retiredStops.push_back(std::move(stop));
    m_pendingFileRequest.reset();
    resetSourceFields();
    // With a file to follow, the next spare is built once that preparation has settled, so the two
    // do not compete; otherwise it is started right away.
    m_spareDeferred = fileFollows;
    if (!fileFollows)
        prefetchSpare();
    return result;
}

// A fresh playbin takes a frame period or more to build (its GL branch parses slowly), so the next
// one is built on a worker ahead of its use; the one built by the worker has never left NULL.
struct DeckSourceSession::SpareSession {
    ~SpareSession()
    {
        // A spare nobody took gets the same mark as a retired playbin whose NULL is confirmed.
        // After takeSpare has moved the session out, the pointer is null and nothing is marked.
        if (session)
            session->m_releaseConfirmed = true;
    }
    bool isDone() const { return job && job->isDone(); }

    std::shared_ptr<BackgroundJob> job;
    // Needs no lock, because takeSpare reads it only after isDone().
    std::shared_ptr<DeckSourceSession> session; // written by the job before it is done
};

// Keeps at most one spare, whether it is finished or still being built.
void DeckSourceSession::prefetchSpare()
{
    if (m_spare || m_index < 0)
        return;
    auto spare = std::make_shared<SpareSession>();
    // Its GL contexts too are given on the worker, not at the attach of a TAKE.
    std::function<void(GstElement*)> shareGl = m_gpuOutput ? m_gpuOutput->glContextSharing() : nullptr;
    // The job works on copies of the deck's values and holds the spare itself, so the deck may
    // drop m_spare while the build is still running.
    spare->job = m_jobs.start(
        [spare, index = m_index, width = m_outputWidth, height = m_outputHeight, handler = m_busHandler,
         context = m_busHandlerContext, shareGl = std::move(shareGl)](const BackgroundJob&) {
            auto session = std::make_shared<DeckSourceSession>();
            if (session->initialize(index, width, height, handler, context)) {
                if (shareGl)
                    shareGl(session->m_playbin);
                spare->session = std::move(session);
            } else {
                session->m_releaseConfirmed = true;
            }
        },
        {}, {QStringLiteral("The spare playbin could not be built."),
             QStringLiteral("The spare playbin worker could not start.")});
    if (spare->job->isDone() && !spare->job->error().isEmpty())
        return; // the next replacement builds its playbin in place
    m_spare = std::move(spare);
}

// Takes the spare if it is finished. One still being built is dropped, not waited for, and a
// playbin is built here on the caller's thread; null means that this failed too.
std::shared_ptr<DeckSourceSession> DeckSourceSession::takeSpare()
{
    std::shared_ptr<DeckSourceSession> fresh;
    if (m_spare && m_spare->isDone())
        fresh = std::move(m_spare->session);
    m_spare.reset();
    if (fresh) {
        // From here on the session is in use, and its release has to be confirmed by a real stop.
        fresh->m_releaseConfirmed = false;
        return fresh;
    }
    fresh = std::make_shared<DeckSourceSession>();
    if (fresh->initialize(m_index, m_outputWidth, m_outputHeight, m_busHandler, m_busHandlerContext))
        return fresh;
    fresh->detachBusCallbacks();
    if (fresh->stopForShutdown())
        fresh->releaseResources();
    return nullptr;
}

// True while a spare is being built or a retired playbin is still stopping. A stop that ended
// unconfirmed does not count here, though it still takes up one of the four places.
bool DeckSourceSession::hasBackgroundWork() const
{
    if (m_spare && !m_spare->isDone())
        return true;
    return std::any_of(m_retiredStops.begin(), m_retiredStops.end(),
                       [](const auto& stop) { return !stop->isFinished(); });
}

} // namespace kelmar
