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

int stageForPdfPhase(PdfImportPhase phase)
{
    switch (phase) {
    case PdfImportPhase::RenderingPages:
        return 3;
    case PdfImportPhase::EncodingVideo:
        return 4;
    default:
        return 1;
    }
}

} // namespace

DocumentImportQueue::DocumentImportQueue(PlaylistModel* model, UserInfoCenter* userInfo, BackgroundIoQueue* ioQueue,
                                         QObject* parent)
    : QObject(parent), model(model), userInfo(userInfo), ioQueue(ioQueue), pdfImporter(&PdfImportService::importFile)
{
}

DocumentImportQueue::~DocumentImportQueue()
{
    beginShutdown();
    waitForRunningImport();
    pending.clear();
    jobs.clear();
}

bool DocumentImportQueue::enqueuePdf(const QString& path, const PdfAddSettings& settings, int playlistNumber,
                                     QString* error)
{
    if (shuttingDown) {
        if (error)
            *error = QStringLiteral("Document import is shutting down.");
        return false;
    }
    quint64 id = 0;
    if (model) {
        if (settings.method == DocumentAddSettings::Native) {
            id = model->addPendingFileItem(path, playlistNumber, PlaylistSourceType::Pdf);
        } else {
            PlaylistItemDraft draft;
            draft.filePath = path;
            draft.displayName = QFileInfo(path).completeBaseName();
            draft.sourceType = PlaylistSourceType::Pdf;
            draft.mediaType = PlaylistMediaType::Pdf;
            draft.settings.startMode = PlaylistStartMode::Play;
            draft.settings.endMode = PlaylistEndMode::Pause;
            draft.playlistNumber = playlistNumber;
            draft.conversionState = PlaylistItemConversionState{0, 0};
            const QList<quint64> ids = model->addItems({draft});
            id = ids.size() == 1 ? ids.first() : 0;
        }
    }
    if (id == 0) {
        if (error)
            *error = QStringLiteral("The PDF conversion item could not be registered.");
        return false;
    }
    auto job = std::make_shared<PendingDocumentImport>();
    job->kind = PendingDocumentImport::Pdf;
    job->placeholderId = id;
    job->sourcePath = QFileInfo(path).absoluteFilePath();
    job->pdfSettings = settings;
    pending.append(job);
    jobs.insert(id, job);
    if (error)
        error->clear();
    return true;
}

void DocumentImportQueue::startNext()
{
    if (shuttingDown || running)
        return;
    Job job;
    while (!pending.isEmpty()) {
        Job candidate = pending.takeFirst();
        if (jobs.contains(candidate->placeholderId) && model && model->item(candidate->placeholderId)) {
            job = candidate;
            break;
        }
    }
    if (!job)
        return;
    running = job;
    const bool native = job->pdfSettings.method == DocumentAddSettings::Native;
    updateConversionState(job->placeholderId, native ? 6 : 1, 0);
    job->outputRoot = outputPathFor(QStringLiteral("PDF"));

    QPointer<DocumentImportQueue> self(this);
    const PdfImporter importer = pdfImporter;
    QThread* worker = QThread::create([job, importer, native, self] {
        PdfImportService::Progress progress;
        if (!native) {
            progress = [self, id = job->placeholderId](PdfImportPhase phase, int value) {
                const int stage = stageForPdfPhase(phase);
                QMetaObject::invokeMethod(
                    self.data(), [self, id, stage, value] {
                        if (self)
                            self->updateConversionState(id, stage, value);
                    },
                    Qt::QueuedConnection);
            };
        }
        job->pdfResult = importer(job->sourcePath, job->pdfSettings, 1, nullptr, job->cancelRequested.get(), progress,
                                  native ? QString() : job->outputRoot);
    });
    worker->setParent(this);
    job->worker = worker;
    connect(worker, &QThread::finished, this, [this, job, worker] {
        job->worker = nullptr;
        finishImport(job);
        worker->deleteLater();
    });
    worker->start(QThread::InheritPriority);
}

void DocumentImportQueue::finishImport(const Job& job)
{
    if (running == job)
        running.reset();
    jobs.remove(job->placeholderId);
    const PdfImportResult& result = job->pdfResult;
    const bool cancelled = job->cancelRequested->load() || result.cancelled;
    const bool native = job->pdfSettings.method == DocumentAddSettings::Native;

    if (!model || !model->item(job->placeholderId)) {
        removeGeneratedArtifacts(result.outputDirectory, result.mediaRoot);
        startNext();
        return;
    }
    if (!cancelled && result.success) {
        QList<quint64> ids;
        if (native) {
            if (result.items.size() == 1 && model->completeDocumentConversion(job->placeholderId))
                ids = {job->placeholderId};
        } else {
            ids = model->replaceItem(job->placeholderId, result.items);
        }
        if (ids.size() == result.items.size()) {
            if (userInfo)
                userInfo->showSuccess(kSource, TranslatableText("pdf.import.succeeded").argLongLong(ids.size()),
                                      QString());
        } else {
            removeGeneratedArtifacts(result.outputDirectory, result.mediaRoot);
            model->removeItem(job->placeholderId);
            if (userInfo)
                userInfo->showWarning(kSource, TranslatableText("playlist.conversion.failed"),
                                      QStringLiteral("The converted items could not replace the pending playlist item."));
        }
    } else {
        model->removeItem(job->placeholderId);
        removeGeneratedArtifacts(result.outputDirectory, result.mediaRoot);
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
    return directory.isEmpty() ? QString() : QDir(directory).filePath(name);
}

void DocumentImportQueue::updateConversionState(quint64 id, int stage, int progress)
{
    if (jobs.contains(id) && model)
        model->setItemConversionState(id, stage, progress);
}

void DocumentImportQueue::removeGeneratedArtifacts(const QString& directory, const QString& root)
{
    if (directory.isEmpty())
        return;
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
    const auto work = [directory, root, removed] { *removed = PdfImportService::removeGeneratedDirectory(directory, root); };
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
    if (job != running) {
        pending.removeAll(job);
        jobs.remove(placeholderId);
    }
    if (removeItem && model)
        model->removeItem(placeholderId);
}

void DocumentImportQueue::cancelAll(bool removeItems)
{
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
    if (worker->wait(QDeadlineTimer(shutdownWaitMs)))
        return true;
    // The worker and its job stay alive on their own; destroying a running thread would end the process.
    qWarning().noquote() << "Document import did not finish within" << shutdownWaitMs
                         << "ms; leaving its worker running:" << running->sourcePath;
    disconnect(worker, nullptr, this, nullptr);
    worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    running->worker = nullptr;
    return false;
}

} // namespace kelmar
