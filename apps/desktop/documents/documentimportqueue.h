#pragma once

#include "documents/documentaddsettings.h"
#include "documents/pdfimportservice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class BackgroundIoQueue;
class PlaylistModel;
class QThread;
class UserInfoCenter;

namespace kelmar {

// Turns the documents the operator adds into playlist items, one at a time on a worker thread:
// each gets a placeholder item at once, which shows the conversion's progress and is then replaced
// by the converted items, completed (native) or removed with the reason. Main thread only.
class DocumentImportQueue : public QObject {
    Q_OBJECT
public:
    struct PendingDocumentImport {
        enum Kind { PowerPoint = 0, Pdf = 1 };
        int kind = Pdf;
        quint64 placeholderId = 0;
        QString sourcePath;
        QString outputRoot;
        PdfAddSettings pdfSettings;
        std::shared_ptr<std::atomic<bool>> cancelRequested = std::make_shared<std::atomic<bool>>(false);
        QThread* worker = nullptr;
        bool silent = false;
        PdfImportResult pdfResult;
    };
    using Job = std::shared_ptr<PendingDocumentImport>;
    using PdfImporter = std::function<PdfImportResult(const QString& path, const PdfAddSettings& settings,
                                                      int playlistNumber, QWidget* parent, std::atomic<bool>* cancel,
                                                      const PdfImportService::Progress& progress,
                                                      const QString& outputRoot)>;

    static constexpr int kShutdownWaitMs = 20000;

    DocumentImportQueue(PlaylistModel* model, UserInfoCenter* userInfo, BackgroundIoQueue* ioQueue,
                        QObject* parent = nullptr);
    ~DocumentImportQueue() override;

    bool enqueuePdf(const QString& path, const PdfAddSettings& settings, int playlistNumber, QString* error);
    void startNext();
    void cancel(quint64 placeholderId, bool removeItem);
    void cancelAll(bool removeItems);
    void beginShutdown();
    // Waits at most kShutdownWaitMs for the running conversion; one that does not end is left
    // running with its job (and logged) rather than holding up the exit.
    bool waitForRunningImport();

    bool isRunning() const { return running != nullptr; }
    // A conversion is queued or running.
    bool hasPendingImports() const { return !jobs.isEmpty(); }
    // The conversion job of a placeholder item, queued or running.
    bool hasJob(quint64 placeholderId) const { return jobs.contains(placeholderId); }
    // No job runs and no worker thread is left.
    bool isIdle() const { return !running; }
    int queuedCount() const { return int(pending.size()); }

    // Test seams: the PDF importer the worker calls, and the wait at shutdown.
    void setPdfImporterForTesting(PdfImporter importer) { pdfImporter = std::move(importer); }
    void setShutdownWaitForTesting(int milliseconds) { shutdownWaitMs = milliseconds; }

private:
    void finishImport(const Job& job);
    QString outputPathFor(const QString& name) const;
    void updateConversionState(quint64 id, int stage, int progress);
    void removeGeneratedArtifacts(const QString& directory, const QString& root);

    QList<Job> pending;
    QHash<quint64, Job> jobs;
    Job running;
    QPointer<PlaylistModel> model;
    QPointer<UserInfoCenter> userInfo;
    QPointer<BackgroundIoQueue> ioQueue;
    bool shuttingDown = false;
    PdfImporter pdfImporter;
    int shutdownWaitMs = kShutdownWaitMs;
};

} // namespace kelmar
