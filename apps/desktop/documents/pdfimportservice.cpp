/*
 * Turns one PDF into playlist drafts, after an opening pass that checks the document and counts
 * its pages. The native method stops there and writes nothing. The other two draw the pages as PNG
 * files into a staging folder, and the video method then encodes them into one file and deletes
 * them. Renaming the staging folder to its final name is the commit step, so generated drafts
 * point only at finished folders. Failures and cancellation after the staging folder exists go
 * through its removal.
 */
#include "documents/pdfimportservice.h"

#include "documents/documentvideoencoder.h"
#include "documents/generatedmedia.h"
#include "media/mediadurationprobe.h"
#include "playlist/sourcekinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>

namespace kelmar {

namespace {

// A null flag means the import cannot be cancelled.
bool isCancelled(std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// Removes a generated folder; on failure names it in the result so the queue can try again.
bool cleanUp(PdfImportResult& result, const QString& directory)
{
    // Needs result.mediaRoot to be set already, because the removal accepts only a folder directly
    // inside that root.
    if (PdfImportService::removeGeneratedDirectory(directory, result.mediaRoot))
        return true;
    const QString absolute = QFileInfo(directory).absoluteFilePath();
    const QString text = QStringLiteral("Generated PDF artifacts could not be removed: %1")
                             .arg(QDir::toNativeSeparators(absolute));
    // Appended to an earlier error, so the reason the import failed stays readable in front of the
    // removal problem.
    result.error = result.error.isEmpty() ? text : result.error + QLatin1Char(' ') + text;
    result.outputDirectory = absolute;
    return false;
}

// outMs becomes the out point: the display time of a still, or the measured length of a video. The
// display name drops only the last suffix, so "Plan 1.2.png" shows as "Plan 1.2".
PlaylistItemDraft fileDraft(const QString& path, PlaylistMediaType mediaType, qint64 outMs, int playlistNumber)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.displayName = QFileInfo(path).completeBaseName();
    draft.sourceType = PlaylistSourceType::File;
    draft.mediaType = mediaType;
    draft.settings.outPointMs = outMs;
    draft.playlistNumber = playlistNumber;
    return draft;
}

} // namespace

QString PdfImportService::generatedMediaDirectory()
{
    return defaultGeneratedMediaRoot(GeneratedMediaKind::Pdf);
}

bool PdfImportService::removeGeneratedDirectory(const QString& path, const QString& root)
{
    // The qualified name is needed: inside the class, the plain name finds this two-argument
    // member and not the free function.
    return kelmar::removeGeneratedDirectory(GeneratedMediaKind::Pdf, path, root);
}

// The steps run from cheap to costly: settings, opening, folder creation, drawing, encoding. The
// earlier checks can thus return without cleaning up, whereas each exit between creating the
// staging folder and the commit must call cleanUp.
PdfImportResult PdfImportService::importFile(const QString& path, const PdfAddSettings& settings, int playlistNumber,
                                             QWidget*, std::atomic<bool>* cancel, const Progress& progress,
                                             const QString& outputRoot)
{
    PdfImportResult result;
    const auto report = [&progress](PdfImportPhase phase, int permille) {
        if (progress)
            progress(phase, permille);
    };
    const int method = settings.method;
    // The method arrives as a plain integer, so unknown values are refused here and later code may
    // treat "not PngSequence" as video once native has returned.
    if (method != DocumentAddSettings::Native && method != DocumentAddSettings::Video &&
        method != DocumentAddSettings::PngSequence) {
        result.error = QStringLiteral("The PDF add method is invalid.");
        return result;
    }
    const double pageSeconds = settings.durationSeconds;
    // The finite test is needed because NaN would pass both range comparisons. Only stills use
    // this range; the video method has its timing checked by validateRequest.
    if (method == DocumentAddSettings::PngSequence &&
        (!std::isfinite(pageSeconds) || pageSeconds < 0.1 || pageSeconds > 600.0)) {
        result.error = QStringLiteral("The PDF PNG-sequence page duration must be between 0.1 and 600.0 seconds.");
        return result;
    }
    if (isCancelled(cancel)) {
        result.cancelled = true;
        return result;
    }

    int pageCount = 0;
    QString absolutePath;
    {
        // Opened only for the path and page count, before any folder is made, so an unreadable PDF
        // leaves nothing on disk. The block ends the handle's life here, and drawing opens its
        // own.
        PdfDocumentHandle handle;
        handle.setCancelFlag(cancel);
        if (!openPdfDocument(handle, path, QString())) {
            result.errorCode = int(handle.errorCode());
            result.error = handle.errorText();
            return result;
        }
        absolutePath = handle.path();
        pageCount = handle.pageCount();
    }

    if (method == DocumentAddSettings::Native) {
        if (isCancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        PlaylistItemDraft draft;
        // The draft refers to the user's own PDF, which is not copied, so moving that file later
        // breaks the item.
        draft.filePath = absolutePath;
        draft.displayName = QFileInfo(absolutePath).completeBaseName();
        applySourceKind(draft, SourceKind::Pdf);
        draft.settings.startMode = PlaylistStartMode::Play;
        draft.settings.endMode = PlaylistEndMode::Pause;
        draft.playlistNumber = playlistNumber;
        result.items.append(draft);
        result.success = true;
        return result;
    }

    const DocumentVideoRequest request{settings.durationSeconds, settings.crossDissolve, settings.crossDissolveSeconds};
    // The page count is part of the check, so it has to follow the opening; a refusal writes its
    // reason straight into result.error.
    if (method == DocumentAddSettings::Video && !DocumentVideoEncoder::validateRequest(pageCount, request, &result.error))
        return result;

    // Stored in the result before the staging folder is created, since cleanUp takes the root from
    // there.
    result.mediaRoot = outputRoot.isEmpty() ? generatedMediaDirectory() : outputRoot;
    if (result.mediaRoot.isEmpty() || !QDir().mkpath(result.mediaRoot)) {
        result.error = QStringLiteral("The PDF generated-media directory is unavailable.");
        return result;
    }
    const QString stem = pdfDocumentStem(absolutePath);
    // The time stamp and random digits in the name give repeated imports of the same PDF separate
    // folders.
    const QString base = generatedConversionBaseName(stem);
    const QDir root(result.mediaRoot);
    // Staging and final folder are both direct children of the root: the removal guard demands it,
    // and the commit stays a rename within one directory.
    const QString staging = root.filePath(base + QStringLiteral(".staging"));
    const QString finalPath = root.filePath(base);
    if (!QDir().mkpath(staging)) {
        result.error = QStringLiteral("Could not create the PDF staging directory.");
        return result;
    }
    report(PdfImportPhase::Preparing, 0);

    // Rendering: one page at a time, each on disk before the next is rendered.
    const int renderShare = method == DocumentAddSettings::Video ? 400 : 1000;
    QStringList pages;
    bool renderCancelled = false;
    int renderCode = 0;
    QString renderError;
    {
        PdfDocumentHandle handle;
        handle.setCancelFlag(cancel);
        if (!openPdfDocument(handle, absolutePath, QString())) {
            renderCode = int(handle.errorCode());
            renderError = handle.errorText();
        } else {
            const int count = handle.pageCount();
            // The first page that fails ends the loop, and the import with it; a partly drawn
            // document is never committed.
            for (int i = 0; i < count; ++i) {
                if (isCancelled(cancel)) {
                    renderCancelled = true;
                    break;
                }
                const QString label = handle.pageLabel(i);
                const QImage image = renderPdfPage(handle, i, kPdfMaxCanvas);
                // Cancelling during a render also arrives here as a null image with an error. The
                // cancel test after encoding comes before the error test, so it is still reported
                // as cancelled.
                if (image.isNull()) {
                    renderCode = int(handle.errorCode());
                    renderError = handle.errorText();
                    break;
                }
                const QString file = QDir(staging).filePath(pdfPageFileName(stem, label, i, count));
                if (!image.save(file, "PNG")) {
                    renderCode = int(PdfDocumentError::RenderFailed);
                    renderError = QStringLiteral("A rendered PDF page could not be saved as PNG.");
                    break;
                }
                // These paths lie in the staging folder and stop being valid at the rename; after
                // that only their file names are used.
                pages.append(QFileInfo(file).absoluteFilePath());
                // Drawing takes the first 400 per mille for video and the full 1000 for stills:
                // page 3 of 10 reports 120 or 300.
                report(PdfImportPhase::RenderingPages, renderShare * (i + 1) / count);
            }
        }
    }
    const bool rendered = !renderCancelled && renderError.isEmpty() && renderCode == 0 && !isCancelled(cancel) &&
                          !pages.isEmpty();

    DocumentVideoResult video;
    // Written inside the staging folder, so the one rename commits it too.
    const QString videoPath = QDir(staging).filePath(stem + QStringLiteral("-converted.mp4"));
    if (method == DocumentAddSettings::Video && rendered) {
        // Encoding fills the range from 400 to 1000: frame 150 of 300 reports 700. The test for a
        // total below 1 avoids dividing by zero.
        video = DocumentVideoEncoder::encode(pages, videoPath, request, cancel, [&](qint64 frames, qint64 total) {
            report(PdfImportPhase::EncodingVideo, total < 1 ? 400 : int(400 + 600 * frames / total));
        });
    }

    // Tested before the failure branches, because an interrupted render or encode also looks like
    // a failure.
    if (isCancelled(cancel) || renderCancelled || video.cancelled) {
        result.cancelled = true;
        // A folder that could not be removed turns the cancellation into an error, so the message
        // and outputDirectory filled in by cleanUp are not passed over as a plain cancel.
        if (!cleanUp(result, staging))
            result.cancelled = false;
        return result;
    }
    if (!rendered) {
        result.errorCode = renderCode;
        result.error = renderError.isEmpty() ? QStringLiteral("PDF conversion produced no rendered pages.") : renderError;
        cleanUp(result, staging);
        return result;
    }
    qint64 videoMs = 0;
    if (method == DocumentAddSettings::Video) {
        if (!video.success) {
            result.error = video.error;
            cleanUp(result, staging);
            return result;
        }
        // The out point comes from the finished file, not from pages times duration, and a file
        // that is not a video or is shorter than 1 ms is refused.
        const MediaDurationProbeResult probe = probeMediaDuration(videoPath);
        if (!probe.succeeded || probe.mediaType != PlaylistMediaType::Video || !probe.durationMs ||
            *probe.durationMs < 1) {
            result.error = probe.errorMessage.isEmpty() ? QStringLiteral("The generated PDF video could not be validated.")
                                                        : probe.errorMessage;
            cleanUp(result, staging);
            return result;
        }
        videoMs = *probe.durationMs;
        // The page images were only input for the encoder. They go before the commit, so a failed
        // deletion can still discard the whole staging folder.
        for (const QString& page : std::as_const(pages)) {
            if (QFileInfo::exists(page) && !QFile::remove(page)) {
                result.error = QStringLiteral("Could not remove a temporary PDF page image.");
                cleanUp(result, staging);
                return result;
            }
        }
    }

    // After this succeeds the staging path no longer exists, and later steps must use the final
    // folder.
    if (!QDir(result.mediaRoot).rename(base + QStringLiteral(".staging"), base)) {
        result.error = QStringLiteral("Could not commit the generated PDF media directory.");
        cleanUp(result, staging);
        return result;
    }
    result.outputDirectory = QFileInfo(finalPath).absoluteFilePath();
    const QDir committed(result.outputDirectory);
    if (method == DocumentAddSettings::PngSequence) {
        // Rounding turns 2.5 s into 2500 ms and avoids losing a millisecond when the product falls
        // just below a whole number.
        const qint64 outMs = std::llround(pageSeconds * 1000.0);
        for (const QString& page : std::as_const(pages))
            result.items.append(fileDraft(committed.filePath(QFileInfo(page).fileName()), PlaylistMediaType::StillImage,
                                          outMs, playlistNumber));
    } else {
        // Joins the video's file name to the committed folder, because videoPath still names the
        // staging one.
        result.items.append(fileDraft(committed.filePath(QFileInfo(videoPath).fileName()), PlaylistMediaType::Video,
                                      videoMs, playlistNumber));
    }
    result.success = !result.items.isEmpty();
    if (!result.success) {
        result.error = QStringLiteral("PDF conversion produced no playlist items.");
        // The folder already has its final name here, so that one is removed. If removal fails,
        // outputDirectory stays set and tells the caller what is left.
        if (PdfImportService::removeGeneratedDirectory(result.outputDirectory, result.mediaRoot))
            result.outputDirectory.clear();
    }
    return result;
}

} // namespace kelmar
