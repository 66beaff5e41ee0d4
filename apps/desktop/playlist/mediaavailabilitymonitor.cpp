/*
 * Finds playlist items whose media files are absent by testing paths on a worker thread, so that a
 * dead network path does not block the playlist. One timer starts scans; a faster one polls the
 * shared scan record, and a valid result replaces the offline set and is announced through the
 * model. Playlist edits raise a counter that makes a running scan's result stale. A check that
 * exceeds its time limit has its scan set aside in a bounded list while a new scan goes on without
 * that path.
 */
#include "playlist/mediaavailabilitymonitor.h"

#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "runtime/backgroundjob.h"

#include <QDebug>
#include <QHash>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace kelmar {

namespace {
qint64 steadyNowMs()
{
    // A steady clock keeps changes of the system time from triggering or delaying the check
    // timeout.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every worker of every monitor, so that the process can wait for them (bounded) before it ends.
struct WorkerCount
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

WorkerCount &workers()
{
    static WorkerCount *count = new WorkerCount; // never destroyed: workers may outlive statics
    return *count;
}

void runScan(std::shared_ptr<MediaAvailabilityScan> scan, std::function<bool(const QString &)> exists)
{
    try {
        // Items may share a file, so each path is tested once per scan and checkingIndex names the
        // first item that has it.
        QHash<QString, bool> tested;
        for (qsizetype i = 0; i < scan->entries.size(); ++i) {
            if (scan->cancelRequested.load())
                break;
            const MediaAvailabilityScan::Entry &entry = scan->entries.at(i);
            auto known = tested.constFind(entry.filePath);
            bool present = false;
            if (known != tested.constEnd()) {
                present = *known;
            } else {
                // Stored before the index, because pollScan takes an index of 0 or more to mean
                // that this time belongs to the current check.
                scan->checkStartedMs.store(steadyNowMs());
                scan->checkingIndex.store(int(i));
                present = exists(entry.filePath);
                scan->checkingIndex.store(-1);
                tested.insert(entry.filePath, present);
            }
            if (!present)
                scan->offlineItemIds.insert(entry.itemId);
        }
        scan->completed = !scan->cancelRequested.load();
    } catch (...) {
        scan->completed = false;
    }
    // Pairs with the acquire load in pollScan, which reads completed and offlineItemIds only after
    // it has seen this flag.
    scan->finished.store(true, std::memory_order_release);
    // Let go before the worker is counted out, so a count of 0 means that no worker still holds a
    // scan record.
    scan.reset();
    WorkerCount &count = workers();
    {
        // Changed under the mutex so that a waiter cannot test the count and then miss the
        // wake-up.
        std::lock_guard lock(count.mutex);
        --count.running;
    }
    count.changed.notify_all();
}
} // namespace

MediaAvailabilityMonitor::MediaAvailabilityMonitor(PlaylistModel *model,
                                                   std::function<bool(const QString &)> fileExists,
                                                   unsigned checkTimeoutMs)
    : model(model), checkTimeoutMs(checkTimeoutMs), fileExists(std::move(fileExists))
{
    // The timers and connections belong to the model but capture this, so the monitor must stay
    // alive as long as the model can deliver these signals.
    auto *scanTimer = new QTimer(model);
    scanTimer->setInterval(5000);
    scanTimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(scanTimer, &QTimer::timeout, model, [this] { startScan(); });
    scanTimer->start();
    pollTimer = new QTimer(model);
    pollTimer->setInterval(25);
    QObject::connect(pollTimer, &QTimer::timeout, model, [this] { pollScan(); });
    const auto stale = [this] { invalidate(); };
    QObject::connect(model, &PlaylistModel::itemAdded, model, stale);
    QObject::connect(model, &PlaylistModel::itemRemoved, model, stale);
    QObject::connect(model, &PlaylistModel::itemReplaced, model, stale);
    QObject::connect(model, &PlaylistModel::modelReset, model, stale);
}

// Does not wait for workers: the shared pointer each one holds keeps its record alive until the
// check returns.
MediaAvailabilityMonitor::~MediaAvailabilityMonitor()
{
    if (scan)
        scan->cancelRequested.store(true);
    for (const auto &entry : std::as_const(abandoned))
        entry.first->cancelRequested.store(true);
    scan.reset();
    abandoned.clear();
}

void MediaAvailabilityMonitor::pruneAbandoned()
{
    abandoned.removeIf([](const auto &entry) { return entry.first->finished.load(std::memory_order_acquire); });
}

void MediaAvailabilityMonitor::startScan()
{
    if (shutDown)
        return;
    // Sent before the test for a running scan, so it also goes out on ticks that start none.
    emit model->mediaAvailabilityCheckRequested();
    if (scan) {
        rescanRequested = true;
        return;
    }
    pruneAbandoned();
    // Workers stuck on dead paths are bounded; the timer tries again once one has returned.
    if (abandoned.size() >= MaxAbandonedScans)
        return;
    QSet<QString> hungPaths;
    for (const auto &entry : std::as_const(abandoned))
        hungPaths.insert(entry.second);

    auto next = std::make_shared<MediaAvailabilityScan>();
    next->generation = changeCounter;
    model->forEachItem([&](const PlaylistItemRecord &item) {
        // These items are not tested as files. pollScan carries over the marks of InputReport
        // items, while an item under conversion loses its mark when a result is applied.
        if (sourceKind(item).offline == SourceOffline::InputReport || model->isItemConverting(item.id))
            return;
        // A path whose check never returned stays offline until that check comes back.
        if (hungPaths.contains(item.filePath)) {
            next->offlineItemIds.insert(item.id);
            return;
        }
        next->entries.append({item.id, item.filePath});
    });
    if (next->entries.isEmpty())
        return;
    rescanRequested = false;
    scan = next;
    try {
        {
            std::lock_guard lock(workers().mutex);
            // Counted before the thread starts, so waitForWorkers cannot see 0 in between; the
            // handler below takes it back if the start fails.
            ++workers().running;
        }
        try {
            // A check of a dead network path may never return; the scan holds only its own record.
            kelmar::startReapedThread("media availability scan", [next, exists = fileExists]() mutable {
                runScan(std::move(next), std::move(exists));
            });
        } catch (...) {
            std::lock_guard lock(workers().mutex);
            --workers().running;
            throw;
        }
        pollTimer->start();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Could not start media availability scan:" << e.what();
        scan.reset();
    }
}

void MediaAvailabilityMonitor::abandonScan()
{
    // The index is -1 if the worker has just finished that check; the path stays empty then, and
    // no path is held as hung.
    const int index = scan->checkingIndex.load();
    const QString path = index >= 0 ? scan->entries.at(index).filePath : QString();
    abandoned.append({scan, path});
    scan.reset();
    pollTimer->stop();
    rescanRequested = false;
}

void MediaAvailabilityMonitor::pollScan()
{
    if (!scan)
        return;
    if (!scan->finished.load(std::memory_order_acquire)) {
        const int index = scan->checkingIndex.load();
        // A cancelled scan still waits on its check: it is given up on the time limit as well.
        if (shutDown || index < 0)
            return;
        // The limit applies to one path, not to the scan: with a limit of 2000 ms, 1000 paths of
        // 10 ms each never reach it.
        if (steadyNowMs() - scan->checkStartedMs.load() < qint64(checkTimeoutMs))
            return;
        const MediaAvailabilityScan::Entry entry = scan->entries.at(index);
        // The item is marked only if the playlist is unchanged since the scan began and the item
        // still has this path.
        const auto item = model->item(entry.itemId);
        if (scan->generation == changeCounter && item && item->filePath == entry.filePath)
            model->markMediaOffline(entry.itemId);
        scan->cancelRequested.store(true);
        // Waiting for a check that may never return would freeze every other mark: give the
        // scan up and go on without its path.
        abandonScan();
        startScan();
        return;
    }

    // The scan state is settled before signals go out, so an edit made by a receiver finds no scan
    // in progress.
    const std::shared_ptr<MediaAvailabilityScan> done = std::move(scan);
    scan.reset();
    pollTimer->stop();
    const bool rescan = std::exchange(rescanRequested, false);
    pruneAbandoned();
    // A cancelled, failed or outdated scan leaves the existing marks as they are.
    if (!done->completed || done->generation != changeCounter) {
        if (rescan)
            startScan();
        return;
    }
    // Scans skip InputReport items, so their marks are carried over; otherwise each result would
    // clear them.
    QSet<quint64> next = done->offlineItemIds;
    for (const quint64 id : std::as_const(offlineItemIds)) {
        const auto item = model->item(id);
        if (item && sourceKind(*item).offline == SourceOffline::InputReport)
            next.insert(id);
    }
    // Only differences are announced: going from {1, 2} to {2, 3} reports items 1 and 3.
    QList<quint64> changes;
    for (const quint64 id : std::as_const(offlineItemIds))
        if (!next.contains(id))
            changes.append(id);
    for (const quint64 id : std::as_const(next))
        if (!offlineItemIds.contains(id))
            changes.append(id);
    // Replaced before the signals, so a receiver that calls isItemOffline gets the new state.
    offlineItemIds = std::move(next);
    // Every change is announced even when a receiver edits the playlist meanwhile; only items
    // that are gone by then are left out.
    for (const quint64 id : std::as_const(changes))
        if (model->item(id))
            emit model->itemMediaAvailabilityChanged(id, offlineItemIds.contains(id));
    if (rescan)
        startScan();
}

void MediaAvailabilityMonitor::invalidate()
{
    // The counter voids the result even when the cancel request comes too late to stop the worker.
    // With no scan running, the next timer tick picks up the change.
    ++changeCounter;
    if (scan) {
        scan->cancelRequested.store(true);
        rescanRequested = true;
    }
}

bool MediaAvailabilityMonitor::isItemOffline(quint64 itemId) const
{
    return offlineItemIds.contains(itemId);
}

// Changes the set without a signal. The next applied scan result overrides the mark unless the
// item is of the InputReport kind.
void MediaAvailabilityMonitor::setItemOffline(quint64 itemId, bool offline)
{
    if (offline)
        offlineItemIds.insert(itemId);
    else
        offlineItemIds.remove(itemId);
}

void MediaAvailabilityMonitor::replaceOfflineSet(QSet<quint64> ids)
{
    offlineItemIds = std::move(ids);
}

// Only asks the workers to stop; the bounded wait is left to waitForWorkers.
void MediaAvailabilityMonitor::beginShutdown()
{
    rescanRequested = false;
    shutDown = true;
    if (scan)
        scan->cancelRequested.exchange(true);
    for (const auto &entry : std::as_const(abandoned))
        entry.first->cancelRequested.store(true);
}

bool MediaAvailabilityMonitor::isScanIdle() const
{
    // After shutdown this is true even while a worker is still inside a check.
    return shutDown || !scan || scan->finished.load(std::memory_order_acquire);
}

bool MediaAvailabilityMonitor::waitForWorkers(int timeoutMs)
{
    WorkerCount &count = workers();
    std::unique_lock lock(count.mutex);
    // Returns true at once when no worker runs, and false if the time passes first.
    return count.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&count] { return count.running == 0; });
}

} // namespace kelmar
