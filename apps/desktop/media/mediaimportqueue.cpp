/*
 * Imports media files into the playlist one at a time. enqueue puts a pending item in the model at
 * once; startWorker then runs the analysis of each file as a background job and is called again
 * when the job ends, so that collect can complete the item or remove it. m_running stays true from
 * the first enqueue until the queue is drained, when the failures gathered on the way go out in
 * one signal. Removing an item or resetting the model only marks or drops its import; a probe
 * under way runs to its end and its result is ignored.
 */
#include "media/mediaimportqueue.h"

#include "playlist/playlistmodel.h"
#include "runtime/backgroundjob.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>

#include <chrono>
#include <thread>
#include <utility>

#include <unistd.h>

namespace kelmar {

namespace {

// Runs in the background job and touches only its own import, which collect reads after the job is
// done. A display duration is accepted for still images alone: 5,000 ms on a PNG becomes its
// duration, while on a video it turns a successful probe into a failure.
void analyse(PendingMediaImport& import, const MediaImportQueue::Probe& probe)
{
    MediaDurationProbeResult& result = import.result;
    const QFileInfo info(import.filePath);
    if (!info.exists()) {
        result.errorMessage = QStringLiteral("The media file does not exist.");
    } else if (!info.isFile()) {
        result.errorMessage = kelmar::trId("media.import.not_regular_file");
    } else if (!import.cancelled.load()) {
        result = probe(import.filePath);
        if (result.succeeded && import.displayDurationMs) {
            if (result.mediaType == PlaylistMediaType::StillImage) {
                result.durationMs = import.displayDurationMs;
            } else {
                result.succeeded = false;
                result.errorMessage = QStringLiteral("The selected PNG/JPEG file is not a playable still image.");
            }
        }
    }
}

// Leaves without exit handlers or static destructors, which could block on the very thread that
// hangs.
[[noreturn]] void endProcessForWatchdog()
{
    _exit(124);
}

} // namespace

MediaImportQueue::MediaImportQueue(PlaylistModel* model, QObject* parent, Probe probe)
    : QObject(parent), m_model(model), m_probe(std::move(probe))
{
    if (model) {
        connect(model, &PlaylistModel::itemRemoved, this,
                [this](qulonglong itemId, int) { onItemRemoved(itemId); });
        connect(model, &PlaylistModel::modelReset, this, &MediaImportQueue::onModelReset);
    }
}

// False while no job has been assigned yet.
bool PendingMediaImport::isFinished() const
{
    return job && job->isDone();
}

MediaImportQueue::~MediaImportQueue()
{
    // A running analysis keeps its own references and goes to the exit reaper (see m_jobs).
    cancelAll();
}

// Returns the new item's id, or 0 when nothing was queued: during shutdown, without a model, for a
// display duration below 1 ms, or when the model refuses the file.
quint64 MediaImportQueue::enqueue(const QString& filePath, int playlistNumber,
                                  const std::optional<qint64>& displayDurationMs)
{
    if (m_shuttingDown || !m_model)
        return 0;
    if (displayDurationMs && *displayDurationMs < 1)
        return 0;
    const quint64 itemId = m_model->addPendingFileItem(filePath, playlistNumber, PlaylistSourceType::File);
    if (itemId == 0)
        return 0;
    auto import = std::make_shared<PendingMediaImport>();
    import->itemId = itemId;
    // The path as the model keeps it is the one analysed; the argument stands in only if the item
    // cannot be found.
    const auto item = m_model ? m_model->item(itemId) : std::nullopt;
    import->filePath = item ? item->filePath : QFileInfo(filePath).absoluteFilePath();
    import->displayDurationMs = displayDurationMs;
    m_queue.append(import);
    // The analysis starts once control is back in the event loop, as the caller expects.
    if (!m_running) {
        // Set here and not in startWorker, so several files added before the event loop runs again
        // schedule one start only.
        m_running = true;
        QMetaObject::invokeMethod(this, &MediaImportQueue::startWorker, Qt::QueuedConnection);
    }
    return itemId;
}

bool MediaImportQueue::isConverting(const PendingMediaImport& import) const
{
    return m_model && m_model->isItemConverting(import.itemId);
}

// Applies a finished analysis unless its item was cancelled or is no longer converting. A job
// error overrides whatever the probe left in the result. A refusal by the model counts as a
// failure too, and then the default reason is used, since a successful probe normally leaves no
// message.
void MediaImportQueue::collect(const std::shared_ptr<PendingMediaImport>& import)
{
    if (import->cancelled.load() || !isConverting(*import))
        return;
    MediaDurationProbeResult& result = import->result;
    if (!import->job->error().isEmpty()) {
        result.succeeded = false;
        result.errorMessage = import->job->error();
    }
    if (result.succeeded && m_model->completeMediaAnalysis(import->itemId, result.mediaType, result.durationMs))
        return;
    m_model->removeItem(import->itemId);
    const QString reason =
        result.errorMessage.isEmpty() ? QStringLiteral("The media item could not be registered.") : result.errorMessage;
    m_failureDetails.append(QStringLiteral("%1: %2").arg(QFileInfo(import->filePath).fileName(), reason));
}

// May be entered while an analysis is running; it then returns, and the job's end callback brings
// it back.
void MediaImportQueue::startWorker()
{
    if (!m_model) {
        m_running = false;
        return;
    }
    if (m_current && !m_current->isFinished())
        return;
    if (m_current) {
        // Moved out before collect, so that signals raised by removing the item find no current
        // import.
        const auto finished = std::move(m_current);
        m_current.reset();
        collect(finished);
        // Removing a failed item reaches back here through itemRemoved; the model may be gone now.
        if (!m_model) {
            m_running = false;
            return;
        }
    }
    for (;;) {
        if (m_queue.isEmpty()) {
            m_running = false;
            if (!m_failureDetails.isEmpty()) {
                // The list is emptied and m_running cleared before the signal, so a slot that
                // enqueues more files starts a fresh run.
                const QStringList details = std::exchange(m_failureDetails, {});
                emit importsFailed(details);
            }
            return;
        }
        std::shared_ptr<PendingMediaImport> next = m_queue.takeFirst();
        // Cancelled imports stay in the queue until they are skipped here.
        if (next->cancelled.load() || !isConverting(*next))
            continue;
        // Set before the model is told, so onItemRemoved can still mark this import if its item
        // goes away.
        m_current = next;
        m_model->setItemConversionState(next->itemId, qint32(PlaylistConversionStage::Analysing), 0);
        // The exit reaper takes an analysis still running when the queue ends: a probe may be
        // stuck in GStreamer on a file that does not answer, and it holds only its own import.
        next->job = m_jobs.start([next, probe = m_probe](const kelmar::BackgroundJob&) { analyse(*next, probe); },
                                 [this] { startWorker(); },
                                 {QStringLiteral("Media analysis failed unexpectedly."),
                                  QStringLiteral("The media analysis worker could not start."),
                                  kelmar::BackgroundJobs::AtEnd::HandOverAtEnd});
        return;
    }
}

// Marks the imports and empties the queue first, then removes the items, because each removal
// comes back through onItemRemoved, which walks the queue. exchange picks up only imports not
// cancelled earlier. Failures not yet reported are dropped, and a running analysis stays in
// m_current until it ends.
void MediaImportQueue::cancelAll()
{
    QList<quint64> itemIds;
    if (m_current && !m_current->cancelled.exchange(true))
        itemIds.append(m_current->itemId);
    for (const auto& import : std::as_const(m_queue))
        if (!import->cancelled.exchange(true))
            itemIds.append(import->itemId);
    m_queue.clear();
    m_failureDetails.clear();
    if (m_model)
        for (const quint64 itemId : std::as_const(itemIds))
            m_model->removeItem(itemId);
}

// A cancelled analysis that is still running does not count here, though isShutdownComplete does
// wait for it.
bool MediaImportQueue::hasPendingImports() const
{
    if (!m_model)
        return false;
    if (m_current && !m_current->cancelled.load() && isConverting(*m_current))
        return true;
    for (const auto& import : m_queue)
        if (!import->cancelled.load() && isConverting(*import))
            return true;
    return false;
}

void MediaImportQueue::beginShutdown()
{
    // Set first, so nothing reacting to the removals can enqueue again.
    m_shuttingDown = true;
    cancelAll();
}

bool MediaImportQueue::isShutdownComplete() const
{
    return !m_current || m_current->isFinished();
}

// Only sets flags; the entry stays queued, which keeps the list unchanged for callers and loops in
// progress.
void MediaImportQueue::onItemRemoved(quint64 itemId)
{
    if (m_current && m_current->itemId == itemId)
        m_current->cancelled.store(true);
    for (const auto& import : std::as_const(m_queue))
        if (import->itemId == itemId)
            import->cancelled.store(true);
}

// Unlike cancelAll, it removes nothing from the model, whose items are already replaced.
void MediaImportQueue::onModelReset()
{
    if (m_current)
        m_current->cancelled.store(true);
    m_queue.clear();
    m_failureDetails.clear();
}

// Ends the process if it is still alive at the deadline; it cannot be disarmed. Only the first
// call counts, so a later one neither extends nor shortens the wait.
void armShutdownWatchdog(qint64 milliseconds)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    using Clock = std::chrono::steady_clock;
    // A steady clock, so changing the system time does not move the deadline.
    const auto deadline = Clock::now() + std::chrono::nanoseconds(std::chrono::milliseconds(milliseconds));
    try {
        // The one thread nobody joins, not even the exit reaper: it ends the process itself.
        std::thread([deadline] {
            // A sleep may return early, hence the loop.
            while (Clock::now() < deadline)
                std::this_thread::sleep_until(deadline);
            endProcessForWatchdog();
        }).detach();
    } catch (...) {
        // Without a thread nothing would enforce the deadline, so the process ends at once.
        endProcessForWatchdog();
    }
}

} // namespace kelmar
