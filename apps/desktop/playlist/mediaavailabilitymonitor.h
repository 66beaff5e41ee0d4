#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

namespace kelmar {

class PlaylistModel;

// The state of one background existence scan, shared by the monitor and its worker thread.
struct MediaAvailabilityScan
{
    struct Entry
    {
        quint64 itemId = 0;
        QString filePath;
    };

    quint64 generation = 0;
    QList<Entry> entries;
    QSet<quint64> offlineItemIds;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finished{false};
    bool completed = false;
    std::atomic<int> checkingIndex{-1};
    std::atomic<qint64> checkStartedMs{0};
};

// Keeps the one set of offline item ids. Media items are checked on a worker thread about every
// 5 s; the GUI thread only builds the path list and merges the result.
class MediaAvailabilityMonitor
{
public:
    MediaAvailabilityMonitor(PlaylistModel *model, std::function<bool(const QString &)> fileExists,
                             unsigned checkTimeoutMs);
    ~MediaAvailabilityMonitor();

    void startScan();
    void pollScan();
    void invalidate();
    bool isItemOffline(quint64 itemId) const;
    void setItemOffline(quint64 itemId, bool offline);
    void replaceOfflineSet(QSet<quint64> ids);
    void beginShutdown();
    bool isScanIdle() const;

    // Workers still blocked in a check after their scan was given up; at most this many at once.
    static constexpr int MaxAbandonedScans = 4;
    // Waits up to timeoutMs for every worker of every monitor to return; true when none runs.
    static bool waitForWorkers(int timeoutMs);

private:
    void abandonScan();
    void pruneAbandoned();

    PlaylistModel *model;
    unsigned checkTimeoutMs;
    std::function<bool(const QString &)> fileExists;
    QSet<quint64> offlineItemIds;
    std::shared_ptr<MediaAvailabilityScan> scan;
    QTimer *pollTimer = nullptr;
    quint64 changeCounter = 0;
    bool rescanRequested = false;
    bool shutDown = false;
    // Scans given up on a hung check, with the path each is stuck on.
    QList<std::pair<std::shared_ptr<MediaAvailabilityScan>, QString>> abandoned;
};

} // namespace kelmar
