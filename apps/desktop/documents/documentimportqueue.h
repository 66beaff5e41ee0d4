#pragma once

#include "documents/documentaddsettings.h"
#include "documents/pdfimportservice.h"
#include "documents/powerpointimportservice.h"
#include "runtime/uilanguage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
namespace kelmar {

class UserInfoCenter;

class PlaylistModel;
class BackgroundIoQueue;

// What a presentation conversion asks of the ON AIR playout control: native slide shows give way
// for it (a cued one is released) and come back afterwards. The main controller passes its
// control in; without one, conversions of presentations are refused.
class PowerPointConversionHold {
public:
    virtual ~PowerPointConversionHold() = default;
    // False with the message and its detail when the conversion may not start now. The control may
    // set the flag later to stop the conversion.
    virtual bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* detail,
                                                TranslatableText* message) = 0;
    virtual void resumeAfterPowerPointConversion() = 0;
};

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
        PowerPointAddSettings powerPointSettings;
        PdfAddSettings pdfSettings;
        std::shared_ptr<std::atomic<bool>> cancelRequested = std::make_shared<std::atomic<bool>>(false);
        QThread* worker = nullptr;
        bool powerPointPlayoutPrepared = false;
        bool silent = false;
        PowerPointImportResult powerPointResult;
        PdfImportResult pdfResult;
    };
    using Job = std::shared_ptr<PendingDocumentImport>;
    using PdfImporter = std::function<PdfImportResult(const QString& path, const PdfAddSettings& settings,
                                                      int playlistNumber, QWidget* parent, std::atomic<bool>* cancel,
                                                      const PdfImportService::Progress& progress,
                                                      const QString& outputRoot)>;
    using PowerPointImporter = std::function<PowerPointImportResult(
        const QString& path, const PowerPointAddSettings& settings, int playlistNumber, QWidget* parent,
        std::atomic<bool>* cancel, const PowerPointImportService::Progress& progress, const QString& outputRoot)>;

    static constexpr int kShutdownWaitMs = 20000;

    DocumentImportQueue(PlaylistModel* model, UserInfoCenter* userInfo, BackgroundIoQueue* ioQueue,
                        QObject* parent = nullptr);
    ~DocumentImportQueue() override;

    bool enqueuePdf(const QString& path, const PdfAddSettings& settings, int playlistNumber, QString* error);
    bool enqueuePowerPoint(const QString& path, const PowerPointAddSettings& settings, int playlistNumber,
                           QString* error);
    // The ON AIR control's two calls for presentation conversions (not owned; may be null).
    void setPowerPointConversionHold(PowerPointConversionHold* hold) { conversionHold = hold; }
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
    int queuedCount() const { return int(pending.size()); }

    // Test seams: the PDF importer the worker calls, and the wait at shutdown.
    void setPdfImporterForTesting(PdfImporter importer) { pdfImporter = std::move(importer); }
    void setPowerPointImporterForTesting(PowerPointImporter importer) { powerPointImporter = std::move(importer); }

signals:
    void powerPointSettingsRemembered(kelmar::PowerPointAddSettings settings);

public:
    void setShutdownWaitForTesting(int milliseconds) { shutdownWaitMs = milliseconds; }

private:
    bool enqueue(int kind, const QString& path, const DocumentAddSettings& settings, int playlistNumber,
                 QString* error);
    void finishImport(const Job& job);
    QString outputPathFor(const QString& name) const;
    void updateConversionState(quint64 id, int stage, int progress);
    void removeGeneratedArtifacts(const QString& directory, const QString& root, bool powerPoint);

    QList<Job> pending;
    QHash<quint64, Job> jobs;
    Job running;
    QPointer<PlaylistModel> model;
    QPointer<UserInfoCenter> userInfo;
    QPointer<BackgroundIoQueue> ioQueue;
    bool shuttingDown = false;
    PdfImporter pdfImporter;
    PowerPointImporter powerPointImporter;
    PowerPointConversionHold* conversionHold = nullptr;
    int shutdownWaitMs = kShutdownWaitMs;
};

} // namespace kelmar
