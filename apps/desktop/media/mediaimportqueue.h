#pragma once

#include "media/mediadurationprobe.h"
#include "runtime/backgroundjob.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kelmar {
class PlaylistModel;
}

namespace kelmar {

// One file's import, shared by the queue and its worker thread.
struct PendingMediaImport {
    quint64 itemId = 0;
    QString filePath;
    std::optional<qint64> displayDurationMs;   // engaged only for a PNG/JPEG still, then at least 1
    kelmar::MediaDurationProbeResult result;            // written by the worker before its job is done
    std::atomic<bool> cancelled{false};
    std::shared_ptr<kelmar::BackgroundJob> job; // the analysis, once started

    // The analysis has run; the worker touches nothing of the import after it.
    bool isFinished() const;
};

// Turns added media files into playlist items: a placeholder at once, then the files analysed one
// at a time on a background thread and completed or removed. A drained run's failures are reported
// together through importsFailed.
class MediaImportQueue : public QObject {
    Q_OBJECT

public:
    using Probe = std::function<kelmar::MediaDurationProbeResult(const QString&)>;

    MediaImportQueue(kelmar::PlaylistModel* model, QObject* parent, Probe probe);
    ~MediaImportQueue() override;

    // The new placeholder item's id, or 0 when nothing was added.
    quint64 enqueue(const QString& filePath, int playlistNumber, const std::optional<qint64>& displayDurationMs);
    void cancelAll();
    bool hasPendingImports() const;
    void beginShutdown();
    bool isShutdownComplete() const;
    // True from an enqueue until the run's last step has collected everything and reported it.
    bool isRunning() const { return m_running; }

signals:
    void importsFailed(QStringList details);

private slots:
    void startWorker();

private:
    void collect(const std::shared_ptr<PendingMediaImport>& import);
    bool isConverting(const PendingMediaImport& import) const;
    void onItemRemoved(quint64 itemId);
    void onModelReset();

    QPointer<kelmar::PlaylistModel> m_model;
    Probe m_probe;
    QList<std::shared_ptr<PendingMediaImport>> m_queue;
    std::shared_ptr<PendingMediaImport> m_current;
    QStringList m_failureDetails;
    bool m_shuttingDown = false;
    bool m_running = false; // from an enqueue until the run's last step; a call of startWorker is on its way
    kelmar::BackgroundJobs m_jobs;
};

// Ends the process with exit code 124 once `milliseconds` have passed; only the first call in a
// process counts. The last guard against a close that hangs.
void armShutdownWatchdog(qint64 milliseconds);

} // namespace kelmar
