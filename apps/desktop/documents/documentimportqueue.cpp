/*
 * Turns documents into playlist items one after another, keeping a slow conversion off the calling
 * thread. Enqueueing puts a placeholder item into the model and files a job under that item's id;
 * it starts nothing, so startNext must be called afterwards. startNext runs the oldest usable job
 * on a worker thread, and finishImport then settles the placeholder with the result and calls
 * startNext again. The job object carries the settings, the cancel flag and the result between the
 * threads. Shutdown refuses new jobs, cancels the known ones and waits a limited time for the
 * worker.
 */
#include "documents/documentimportqueue.h"

#include "documents/generatedmedia.h"
#include "playlist/playlistmodel.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/settingskeys.h"
#include "runtime/userinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace kelmar {

namespace {

const QString kSource = QStringLiteral("PLAYLIST");

// Maps an import phase to the stage shown on the placeholder. Phases other than the two named ones
// count as Preparing.
int stageForPdfPhase(PdfImportPhase phase)
{
    switch (phase) {
    case PdfImportPhase::RenderingPages:
        return int(PlaylistConversionStage::RenderingPages);
    case PdfImportPhase::EncodingVideo:
        return int(PlaylistConversionStage::EncodingVideo);
    default:
        return int(PlaylistConversionStage::Preparing);
    }
}

int stageForPowerPointPhase(PowerPointImportPhase phase)
{
    switch (phase) {
    case PowerPointImportPhase::ExportingSlides:
        return int(PlaylistConversionStage::ExportingSlides);
    case PowerPointImportPhase::EncodingVideo:
        return int(PlaylistConversionStage::EncodingVideo);
    default:
        return int(PlaylistConversionStage::Preparing);
    }
}

using Job = DocumentImportQueue::Job;

bool isPowerPoint(const Job& job)
{
    return job->kind == DocumentImportQueue::PendingDocumentImport::PowerPoint;
}

// Only the settings that match the job's kind are filled in by enqueue. The other set keeps its
// defaults, whose method is Native, so reading the wrong one would make a conversion look native.
int methodOf(const Job& job)
{
    return isPowerPoint(job) ? job->powerPointSettings.method : job->pdfSettings.method;
}

} // namespace

DocumentImportQueue::DocumentImportQueue(PlaylistModel* model, UserInfoCenter* userInfo, BackgroundIoQueue* ioQueue,
                                         QObject* parent)
    : QObject(parent), model(model), userInfo(userInfo), ioQueue(ioQueue), pdfImporter(&PdfImportService::importFile),
      powerPointImporter(&PowerPointImportService::importFile)
{
}

DocumentImportQueue::~DocumentImportQueue()
{
    // Shutdown must come first: it blocks startNext, so no further import can begin while the
    // running one is waited for.
    beginShutdown();
    waitForRunningImport();
    pending.clear();
    jobs.clear();
}

bool DocumentImportQueue::enqueuePdf(const QString& path, const PdfAddSettings& settings, int playlistNumber,
                                     QString* error)
{
    return enqueue(PendingDocumentImport::Pdf, path, settings, playlistNumber, error);
}

bool DocumentImportQueue::enqueuePowerPoint(const QString& path, const PowerPointAddSettings& settings,
                                            int playlistNumber, QString* error)
{
    return enqueue(PendingDocumentImport::PowerPoint, path, settings, playlistNumber, error);
}

// Registers the placeholder first and the job second, so a failure leaves no job behind. On
// failure it returns false and fills error if one was given; on success it clears error.
bool DocumentImportQueue::enqueue(int kind, const QString& path, const DocumentAddSettings& settings, int playlistNumber,
                                  QString* error)
{
    if (shuttingDown) {
        if (error)
            *error = QStringLiteral("Document import is shutting down.");
        return false;
    }
    const bool powerPoint = kind == PendingDocumentImport::PowerPoint;
    const PlaylistSourceType source = powerPoint ? PlaylistSourceType::PowerPoint : PlaylistSourceType::Pdf;
    // 0 means no item. It stays 0 without a model, which ends in the registration error below.
    quint64 id = 0;
    if (model) {
        if (settings.method == DocumentAddSettings::Native) {
            id = model->addPendingFileItem(path, playlistNumber, source);
        } else {
            PlaylistItemDraft draft;
            draft.filePath = path;
            // The PowerPoint name keeps its extension, the PDF name loses only the last one:
            // "plan.v2.pptx" stays as it is, while "plan.v2.pdf" becomes "plan.v2".
            draft.displayName = powerPoint ? QFileInfo(path).fileName() : QFileInfo(path).completeBaseName();
            draft.sourceType = source;
            draft.mediaType = powerPoint ? PlaylistMediaType::Presentation : PlaylistMediaType::Pdf;
            if (powerPoint)
                draft.powerPointMode = PowerPointMode::Native;
            draft.settings.startMode = PlaylistStartMode::Play;
            draft.settings.endMode = PlaylistEndMode::Pause;
            draft.playlistNumber = playlistNumber;
            draft.conversionState = PlaylistItemConversionState{qint32(PlaylistConversionStage::Waiting), 0};
            const QList<quint64> ids = model->addItems({draft});
            // One draft went in, so anything but exactly one id counts as a failed registration.
            id = ids.size() == 1 ? ids.first() : 0;
        }
    }
    if (id == 0) {
        if (error)
            *error = powerPoint ? QStringLiteral("The PowerPoint conversion item could not be registered.")
                                : QStringLiteral("The PDF conversion item could not be registered.");
        return false;
    }
    auto job = std::make_shared<PendingDocumentImport>();
    job->kind = kind;
    job->placeholderId = id;
    // Resolved now, so a relative path does not depend on the working directory at the time the
    // worker runs.
    job->sourcePath = QFileInfo(path).absoluteFilePath();
    // The settings arrive as the common base, so just the base part is assigned. The two derived
    // types add no fields, and nothing is lost.
    if (powerPoint)
        static_cast<DocumentAddSettings&>(job->powerPointSettings) = settings;
    else
        static_cast<DocumentAddSettings&>(job->pdfSettings) = settings;
    pending.append(job);
    jobs.insert(id, job);
    if (error)
        error->clear();
    return true;
}

void DocumentImportQueue::startNext()
{
    // One import runs at a time. A call during an import is harmless, because finishImport calls
    // again when that import ends.
    if (shuttingDown || running)
        return;
    Job job;
    // Jobs are taken in the order they were added; one whose placeholder has left the playlist is
    // passed over.
    while (!pending.isEmpty()) {
        Job candidate = pending.takeFirst();
        if (jobs.contains(candidate->placeholderId) && model && model->item(candidate->placeholderId)) {
            job = candidate;
            break;
        }
    }
    if (!job)
        return;
    // Takes the slot before the preparation below, so a startNext call arriving in the meantime
    // returns at once.
    running = job;
    const bool powerPoint = isPowerPoint(job);
    const bool native = methodOf(job) == DocumentAddSettings::Native;
    updateConversionState(job->placeholderId,
                          int(native ? PlaylistConversionStage::Analysing : PlaylistConversionStage::Preparing), 0);
    // Only a PowerPoint conversion needs the playout prepared; PDF jobs and native presentations
    // skip this. Without a conversionHold the job fails here in the same way as a refused
    // preparation.
    if (powerPoint && !native) {
        QString detail;
        TranslatableText message("playlist.conversion.failed");
        const bool prepared =
            conversionHold ? conversionHold->prepareForPowerPointConversion(job->cancelRequested, &detail, &message)
                           : false;
        if (!conversionHold)
            detail = QStringLiteral("PowerPoint conversion preparation is unavailable.");
        if (!prepared) {
            jobs.remove(job->placeholderId);
            running.reset();
            if (model)
                model->removeItem(job->placeholderId);
            if (userInfo)
                userInfo->showWarning(kSource, message, detail);
            // Goes through the event loop instead of calling itself, so a row of jobs that all
            // fail preparation does not nest deeper with each one.
            QTimer::singleShot(0, this, &DocumentImportQueue::startNext);
            return;
        }
        // Records that a resume is owed. Whoever performs it clears the flag first, so each
        // preparation is answered by one resume at most.
        job->powerPointPlayoutPrepared = true;
    }
    job->outputRoot = outputPathFor(powerPoint ? QStringLiteral("PowerPoint") : QStringLiteral("PDF"));

    QPointer<DocumentImportQueue> self(this);
    // Called on the worker thread; the queued call carries the progress over to the queue's own
    // thread, where the model is updated.
    const auto post = [self, id = job->placeholderId](int stage, int value) {
        QMetaObject::invokeMethod(
            self.data(), [self, id, stage, value] {
                if (self)
                    self->updateConversionState(id, stage, value);
            },
            Qt::QueuedConnection);
    };
    // Copied, so the worker uses the importers as they were at the start and does not read the
    // queue's members.
    const PdfImporter pdf = pdfImporter;
    const PowerPointImporter presentation = powerPointImporter;
    QThread* worker = QThread::create([job, pdf, presentation, native, post, powerPoint] {
        // A native import gets no output folder and no progress callback, so its placeholder stays
        // at Analysing with 0 until it ends.
        const QString root = native ? QString() : job->outputRoot;
        if (powerPoint) {
            PowerPointImportService::Progress progress;
            if (!native)
                progress = [post](PowerPointImportPhase phase, int value) { post(stageForPowerPointPhase(phase), value); };
            job->powerPointResult = presentation(job->sourcePath, job->powerPointSettings, 1, nullptr,
                                                 job->cancelRequested.get(), progress, root);
        } else {
            PdfImportService::Progress progress;
            if (!native)
                progress = [post](PdfImportPhase phase, int value) { post(stageForPdfPhase(phase), value); };
            job->pdfResult =
                pdf(job->sourcePath, job->pdfSettings, 1, nullptr, job->cancelRequested.get(), progress, root);
        }
    });
    worker->setParent(this);
    job->worker = worker;
    // With the queue as context the slot runs on the queue's thread. The importers write their
    // results into the job before the thread finishes, so finishImport reads them without a lock.
    // The captured job stays alive until then.
    connect(worker, &QThread::finished, this, [this, job, worker] {
        job->worker = nullptr;
        finishImport(job);
        worker->deleteLater();
    });
    worker->start(QThread::InheritPriority);
}

void DocumentImportQueue::finishImport(const Job& job)
{
    // Resumes before startNext is reached, so a following PowerPoint job makes its own preparation
    // from a resumed state.
    if (job->powerPointPlayoutPrepared) {
        job->powerPointPlayoutPrepared = false;
        if (conversionHold)
            conversionHold->resumeAfterPowerPointConversion();
    }
    if (running == job)
        running.reset();
    jobs.remove(job->placeholderId);
    const bool powerPoint = isPowerPoint(job);
    // A common view of the two result types. items refers to the list inside the job, which the
    // caller keeps alive, so resetting running does not invalidate it.
    struct {
        bool success;
        bool cancelled;
        const QList<PlaylistItemDraft>& items;
        QString outputDirectory;
        QString mediaRoot;
        QString error;
    } result = powerPoint ? decltype(result){job->powerPointResult.success, job->powerPointResult.cancelled,
                                             job->powerPointResult.items, job->powerPointResult.outputDirectory,
                                             job->powerPointResult.mediaRoot, job->powerPointResult.error}
                          : decltype(result){job->pdfResult.success, job->pdfResult.cancelled, job->pdfResult.items,
                                             job->pdfResult.outputDirectory, job->pdfResult.mediaRoot,
                                             job->pdfResult.error};
    // A cancel that arrives after the importer succeeded but before this runs still wins, and the
    // generated files are removed.
    const bool cancelled = job->cancelRequested->load() || result.cancelled;
    const bool native = methodOf(job) == DocumentAddSettings::Native;
    const auto removeArtifacts = [&] {
        removeGeneratedArtifacts(result.outputDirectory, result.mediaRoot, powerPoint);
    };

    // The item was removed while the import ran, so there is nothing to fill: the files go and no
    // message is shown.
    if (!model || !model->item(job->placeholderId)) {
        removeArtifacts();
        startNext();
        return;
    }
    if (!cancelled && result.success) {
        QList<quint64> ids;
        // A native import keeps its placeholder and merely completes it, which requires exactly
        // one result item. A conversion replaces the placeholder with all its results.
        if (native) {
            if (result.items.size() == 1 && model->completeDocumentConversion(job->placeholderId))
                ids = {job->placeholderId};
        } else {
            ids = model->replaceItem(job->placeholderId, result.items);
        }
        // All or nothing: 12 result items need 12 ids. With fewer, the generated files and the
        // placeholder are removed and a warning is shown.
        if (ids.size() == result.items.size()) {
            if (powerPoint && job->powerPointSettings.rememberForSession)
                emit powerPointSettingsRemembered(job->powerPointSettings);
            if (userInfo)
                userInfo->showSuccess(kSource,
                                      TranslatableText(powerPoint ? "powerpoint.import.succeeded" : "pdf.import.succeeded")
                                          .argLongLong(ids.size()),
                                      QString());
        } else {
            removeArtifacts();
            model->removeItem(job->placeholderId);
            if (userInfo)
                userInfo->showWarning(kSource, TranslatableText("playlist.conversion.failed"),
                                      QStringLiteral("The converted items could not replace the pending playlist item."));
        }
    } else {
        model->removeItem(job->placeholderId);
        removeArtifacts();
        // cancel sets silent, so a job cancelled through the queue ends without a message. A
        // cancellation reported by the importer alone is still shown.
        if (!job->silent && userInfo)
            userInfo->showWarning(kSource,
                                  TranslatableText(cancelled ? "playlist.conversion.canceled" : "playlist.conversion.failed"),
                                  result.error);
    }
    startNext();
}

QString DocumentImportQueue::outputPathFor(const QString& name) const
{
    const QString directory = readPathSetting(SettingsKey::DocumentConversionDirectory, defaultDocumentConversionDirectory());
    // An empty setting gives an empty path instead of a folder relative to the working directory;
    // "/data/out" with "PDF" gives "/data/out/PDF".
    return directory.isEmpty() ? QString() : QDir(directory).filePath(name);
}

void DocumentImportQueue::updateConversionState(quint64 id, int stage, int progress)
{
    // Progress is queued and can arrive after its job has ended; the lookup in jobs drops such
    // late reports.
    if (jobs.contains(id) && model)
        model->setItemConversionState(id, stage, progress);
}

void DocumentImportQueue::removeGeneratedArtifacts(const QString& directory, const QString& root, bool powerPoint)
{
    if (directory.isEmpty())
        return;
    // Shared by the two callbacks below: the work stores its outcome here, and the completion
    // reads it to decide whether to warn.
    auto removed = std::make_shared<bool>(false);
    QPointer<UserInfoCenter> info = userInfo;
    const auto completion = [directory, removed, info](const QString& error) {
        if (*removed && error.isEmpty())
            return;
        QString text = QStringLiteral("Generated conversion artifacts could not be removed: %1")
                           .arg(QDir::toNativeSeparators(directory));
        if (!error.isEmpty())
            text += QLatin1Char(' ') + error;
        qWarning().noquote() << text;
        if (info)
            info->showWarning(kSource, TranslatableText("playlist.conversion.failed"), text);
    };
    const auto work = [directory, root, removed, powerPoint] {
        *removed = powerPoint ? PowerPointImportService::removeGeneratedDirectory(directory, root)
                              : PdfImportService::removeGeneratedDirectory(directory, root);
    };
    // If the work cannot be queued, the completion is called directly; removed is still false, so
    // the leftover folder is reported.
    if (!ioQueue || !ioQueue->enqueue(work, completion))
        completion(QStringLiteral("The background file queue is unavailable."));
}

void DocumentImportQueue::cancel(quint64 placeholderId, bool removeItem)
{
    const Job job = jobs.value(placeholderId);
    if (!job)
        return;
    job->silent = true;
    job->cancelRequested->store(true);
    // A waiting job is dropped at once. The running one stays in jobs until its worker notices the
    // flag and finishImport cleans up.
    if (job != running) {
        pending.removeAll(job);
        jobs.remove(placeholderId);
    }
    if (removeItem && model)
        model->removeItem(placeholderId);
}

void DocumentImportQueue::cancelAll(bool removeItems)
{
    // Works on a copy of the ids, because cancel removes entries from jobs.
    const QList<quint64> ids = jobs.keys();
    for (quint64 id : ids)
        cancel(id, removeItems);
}

void DocumentImportQueue::beginShutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    cancelAll(true);
}

bool DocumentImportQueue::waitForRunningImport()
{
    if (!running || !running->worker)
        return true;
    QThread* worker = running->worker;
    // Blocks the calling thread for at most shutdownWaitMs.
    if (worker->wait(QDeadlineTimer(shutdownWaitMs))) {
        // The finished slot may never run during shutdown: give the ON AIR control its decks back here.
        if (running && running->powerPointPlayoutPrepared) {
            running->powerPointPlayoutPrepared = false;
            if (conversionHold)
                conversionHold->resumeAfterPowerPointConversion();
        }
        return true;
    }
    // The worker and its job stay alive on their own; destroying a running thread would end the process.
    qWarning().noquote() << "Document import did not finish within" << shutdownWaitMs
                         << "ms; leaving its worker running:" << running->sourcePath;
    // Cutting the connection keeps finishImport from running for this job, and clearing the parent
    // keeps the queue's destructor from deleting a running thread. The thread then deletes itself
    // when it finishes.
    disconnect(worker, nullptr, this, nullptr);
    worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // A later call, such as the one in the destructor, finds no worker and does not wait a second
    // time.
    running->worker = nullptr;
    return false;
}

} // namespace kelmar
