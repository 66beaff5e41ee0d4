#include "media/mediaimportqueue.h"

#include "playlist/playlistmodel.h"
#include "runtime/backgroundjob.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>

#include <chrono>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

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

[[noreturn]] void endProcessForWatchdog()
{
    _exit(124);
}

} // namespace

MediaImportQueue::MediaImportQueue(PlaylistModel* model, QObject* parent, Probe probe)
    : QObject(parent), model(model), probe(std::move(probe))
{
    if (model) {
        connect(model, &PlaylistModel::itemRemoved, this,
                [this](qulonglong itemId, int) { onItemRemoved(itemId); });
        connect(model, &PlaylistModel::modelReset, this, &MediaImportQueue::onModelReset);
    }
}

bool PendingMediaImport::isFinished() const
{
    return job && job->isDone();
}

MediaImportQueue::~MediaImportQueue()
{
    // A running analysis keeps its own references and goes to the exit reaper (see jobs).
    cancelAll();
}

quint64 MediaImportQueue::enqueue(const QString& filePath, int playlistNumber,
                                  const std::optional<qint64>& displayDurationMs)
{
    if (shuttingDown || !model)
        return 0;
    if (displayDurationMs && *displayDurationMs < 1)
        return 0;
    const quint64 itemId = model->addPendingFileItem(filePath, playlistNumber, PlaylistSourceType::File);
    if (itemId == 0)
        return 0;
    auto import = std::make_shared<PendingMediaImport>();
    import->itemId = itemId;
    const auto item = model ? model->item(itemId) : std::nullopt;
    import->filePath = item ? item->filePath : QFileInfo(filePath).absoluteFilePath();
    import->displayDurationMs = displayDurationMs;
    queue.append(import);
    // The analysis starts once control is back in the event loop, as the caller expects.
    if (!running) {
        running = true;
        QMetaObject::invokeMethod(this, &MediaImportQueue::startWorker, Qt::QueuedConnection);
    }
    return itemId;
}

bool MediaImportQueue::isConverting(const PendingMediaImport& import) const
{
    return model && model->isItemConverting(import.itemId);
}

void MediaImportQueue::collect(const std::shared_ptr<PendingMediaImport>& import)
{
    if (import->cancelled.load() || !isConverting(*import))
        return;
    MediaDurationProbeResult& result = import->result;
    if (!import->job->error().isEmpty()) {
        result.succeeded = false;
        result.errorMessage = import->job->error();
    }
    if (result.succeeded && model->completeMediaAnalysis(import->itemId, result.mediaType, result.durationMs))
        return;
    model->removeItem(import->itemId);
    const QString reason =
        result.errorMessage.isEmpty() ? QStringLiteral("The media item could not be registered.") : result.errorMessage;
    failureDetails.append(QStringLiteral("%1: %2").arg(QFileInfo(import->filePath).fileName(), reason));
}

void MediaImportQueue::startWorker()
{
    if (!model) {
        running = false;
        return;
    }
    if (current && !current->isFinished())
        return;
    if (current) {
        const auto finished = std::move(current);
        current.reset();
        collect(finished);
        // Removing a failed item reaches back here through itemRemoved; the model may be gone now.
        if (!model) {
            running = false;
            return;
        }
    }
    for (;;) {
        if (queue.isEmpty()) {
            running = false;
            if (!failureDetails.isEmpty()) {
                const QStringList details = std::exchange(failureDetails, {});
                emit importsFailed(details);
            }
            return;
        }
        std::shared_ptr<PendingMediaImport> next = queue.takeFirst();
        if (next->cancelled.load() || !isConverting(*next))
            continue;
        current = next;
        model->setItemConversionState(next->itemId, qint32(PlaylistConversionStage::Analysing), 0);
        // The exit reaper takes an analysis still running when the queue ends: a probe may be
        // stuck in GStreamer on a file that does not answer, and it holds only its own import.
        next->job = jobs.start([next, probe = probe](const kelmar::BackgroundJob&) { analyse(*next, probe); },
                               [this] { startWorker(); },
                               {QStringLiteral("Media analysis failed unexpectedly."),
                                QStringLiteral("The media analysis worker could not start."),
                                kelmar::BackgroundJobs::AtEnd::HandOverAtEnd});
        return;
    }
}

void MediaImportQueue::cancelAll()
{
    QList<quint64> itemIds;
    if (current && !current->cancelled.exchange(true))
        itemIds.append(current->itemId);
    for (const auto& import : std::as_const(queue))
        if (!import->cancelled.exchange(true))
            itemIds.append(import->itemId);
    queue.clear();
    failureDetails.clear();
    if (model)
        for (const quint64 itemId : std::as_const(itemIds))
            model->removeItem(itemId);
}

bool MediaImportQueue::hasPendingImports() const
{
    if (!model)
        return false;
    if (current && !current->cancelled.load() && isConverting(*current))
        return true;
    for (const auto& import : queue)
        if (!import->cancelled.load() && isConverting(*import))
            return true;
    return false;
}

void MediaImportQueue::beginShutdown()
{
    shuttingDown = true;
    cancelAll();
}

bool MediaImportQueue::isShutdownComplete() const
{
    return !current || current->isFinished();
}

void MediaImportQueue::onItemRemoved(quint64 itemId)
{
    if (current && current->itemId == itemId)
        current->cancelled.store(true);
    for (const auto& import : std::as_const(queue))
        if (import->itemId == itemId)
            import->cancelled.store(true);
}

void MediaImportQueue::onModelReset()
{
    if (current)
        current->cancelled.store(true);
    queue.clear();
    failureDetails.clear();
}

void armShutdownWatchdog(qint64 milliseconds)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::nanoseconds(std::chrono::milliseconds(milliseconds));
    try {
        kelmar::startJobThread([deadline] {
            while (Clock::now() < deadline)
                std::this_thread::sleep_until(deadline);
            endProcessForWatchdog();
        });
    } catch (...) {
        endProcessForWatchdog();
    }
}
