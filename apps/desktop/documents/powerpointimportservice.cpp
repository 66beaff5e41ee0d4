/*
 * Converts a presentation into playlist drafts, either as a native item or by exporting its slides
 * to PNG and, for video, encoding those into an MP4. Converted media is built in a staging
 * directory and renamed to its final name once complete, so a finished name stands for finished
 * media. Failures and cancellation before that rename remove the staging directory, and the result
 * carries either an error text or the cancelled flag. Drafts are created after the rename because
 * they must hold the final paths.
 */
#include "documents/powerpointimportservice.h"

#include "documents/documentvideoencoder.h"
#include "documents/generatedmedia.h"
#include "media/mediadurationprobe.h"
#include "playlist/sourcekinds.h"
#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"
#include "runtime/uilanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kelmar {

namespace {

// A null flag means the import cannot be cancelled.
bool isCancelled(std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// Builds the draft shared by stills and video. outMs is the slide's display time for a still and
// the probed length for a video.
PlaylistItemDraft fileDraft(const QString& path, const QString& name, PlaylistMediaType mediaType, PowerPointMode mode,
                            qint64 outMs, int playlistNumber)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.displayName = name;
    draft.sourceType = PlaylistSourceType::File;
    draft.mediaType = mediaType;
    draft.powerPointMode = mode;
    draft.settings.outPointMs = outMs;
    draft.playlistNumber = playlistNumber;
    return draft;
}

} // namespace

QString PowerPointImportService::generatedMediaDirectory()
{
    return defaultGeneratedMediaRoot(GeneratedMediaKind::PowerPoint);
}

bool PowerPointImportService::removeGeneratedDirectory(const QString& path, const QString& root)
{
    // The kelmar:: prefix is needed: inside the class the bare name finds this two-argument member
    // and hides the free function.
    return kelmar::removeGeneratedDirectory(GeneratedMediaKind::PowerPoint, path, root);
}

// Checks the file before the application, so a bad file is reported as such even where PowerPoint
// is missing.
QString powerPointImportReadinessError(const QString& path)
{
    if (const QString reason = platform::validatePowerPointFile(path); !reason.isEmpty())
        return reason;
    if (platform::isPowerPointAvailable())
        return {};
    return QStringLiteral("Microsoft PowerPoint is not installed or its COM registration is unavailable.");
}

// Runs the import from start to finish on the calling thread. Checks that need no files come
// first, so a refusal there leaves nothing on disk; once staging exists, each early return must
// remove it.
PowerPointImportResult PowerPointImportService::importFile(const QString& path, const PowerPointAddSettings& settings,
                                                           int playlistNumber, QWidget*, std::atomic<bool>* cancel,
                                                           const Progress& progress, const QString& outputRoot)
{
    PowerPointImportResult result;
    const auto report = [&progress](PowerPointImportPhase phase, int permille) {
        if (progress)
            progress(phase, permille);
    };
    if (isCancelled(cancel)) {
        result.cancelled = true;
        return result;
    }
    if (const QString reason = powerPointImportReadinessError(path); !reason.isEmpty()) {
        result.error = reason;
        return result;
    }
    const int method = settings.method;
    if (method == DocumentAddSettings::Native) {
        // The readiness check may have taken time, so cancellation is looked at again before the
        // native item is returned.
        if (isCancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        // A native item refers to the original presentation, so it returns before the session
        // check and before any directory is created.
        PlaylistItemDraft draft;
        draft.filePath = path;
        applySourceKind(draft, SourceKind::Presentation);
        draft.settings.startMode = PlaylistStartMode::Play;
        draft.settings.endMode = PlaylistEndMode::Pause;
        draft.settings.outPointMs = -1;
        draft.playlistNumber = playlistNumber;
        result.items.append(draft);
        result.success = true;
        return result;
    }
    const double slideSeconds = settings.durationSeconds;
    // Only stills have their duration checked here; for video the encoder's validateRequest judges
    // it. The finite test is needed because NaN passes both range comparisons.
    if (method == DocumentAddSettings::PngSequence &&
        (!std::isfinite(slideSeconds) || slideSeconds < 0.1 || slideSeconds > 600.0)) {
        result.error = QStringLiteral("The slide duration must be between 0.1 and 600.0 seconds.");
        return result;
    }
    // Rounded to whole milliseconds and used only for stills: 2.5 seconds becomes 2500.
    const qint64 slideOutMs = std::llround(slideSeconds * 1000.0);
    // Applies to conversions alone, since the native method has already returned. An active native
    // session refuses the export.
    if (platform::isPowerPointSessionActive()) {
        result.error = trId("powerpoint.import.native_source_active");
        return result;
    }
    result.mediaRoot = outputRoot.isEmpty() ? generatedMediaDirectory() : outputRoot;
    if (result.mediaRoot.isEmpty() || !QDir().mkpath(result.mediaRoot)) {
        result.error = QStringLiteral("The PowerPoint generated-media directory is unavailable.");
        return result;
    }
    const QString stem = powerPointDocumentStem(path);
    const QString base = generatedConversionBaseName(stem);
    const QDir root(result.mediaRoot);
    // Staging lies beside the final directory under the same root, so the commit is a plain rename
    // and no files need copying.
    const QString staging = root.filePath(base + QStringLiteral(".staging"));
    const QString finalPath = root.filePath(base);
    if (!QDir().mkpath(staging)) {
        result.error = QStringLiteral("Could not create the PowerPoint staging directory.");
        return result;
    }
    const auto removeStaging = [&] { removeGeneratedDirectory(staging, result.mediaRoot); };
    report(PowerPointImportPhase::Preparing, 0);

    // Per mille given to the slide export. Video leaves the rest to the encoder: 3 of 10 slides
    // report 450 * 3 / 10 = 135, while a still import reports 300.
    const int exportShare = method == DocumentAddSettings::Video ? 450 : 1000;
    const platform::PowerPointSlideExportResult exported =
        platform::exportSlidesToPng(path, staging, cancel, [&](int done, int total) {
            report(PowerPointImportPhase::ExportingSlides, total < 1 ? 0 : exportShare * done / total);
        });

    DocumentVideoResult video;
    QString encodeError;
    const QString videoPath = QDir(staging).filePath(stem + QStringLiteral("-converted.mp4"));
    // Encoding is skipped after a failed or cancelled export; the checks below then decide what is
    // returned.
    if (method == DocumentAddSettings::Video && exported.success && !exported.cancelled && !isCancelled(cancel)) {
        const DocumentVideoRequest request{settings.durationSeconds, settings.crossDissolve,
                                           settings.crossDissolveSeconds};
        const int slides = int(exported.slideFiles.size());
        if (slides < 1) {
            encodeError = QStringLiteral("The slide duration is invalid.");
        } else if (!DocumentVideoEncoder::validateRequest(slides, request, &encodeError)) {
            // The encoder's messages speak of pages, so the wording is changed to slides for this
            // import.
            encodeError.replace(QStringLiteral("page duration"), QStringLiteral("slide duration"));
        } else {
            video = DocumentVideoEncoder::encode(exported.slideFiles, videoPath, request, cancel,
                                                 [&](qint64 frames, qint64 total) {
                                                     // Continues where the export ended: 150 of 300
                                                     // frames report 450 + 275 = 725, and the last frame
                                                     // gives 1000.
                                                     report(PowerPointImportPhase::EncodingVideo,
                                                            total < 1 ? 450 : int(450 + 550 * frames / total));
                                                 });
            if (!video.success && !video.cancelled)
                encodeError = video.error;
        }
    }

    // Cancellation is tested before failure, so an export or encode that was interrupted is
    // returned as cancelled and not as an error. This is the last look at the flag; a later
    // request lets the import finish.
    if (isCancelled(cancel) || exported.cancelled || video.cancelled) {
        result.cancelled = true;
        removeStaging();
        return result;
    }
    if (!exported.success) {
        result.error = exported.error;
        removeStaging();
        return result;
    }
    qint64 videoMs = 0;
    if (method == DocumentAddSettings::Video) {
        if (!encodeError.isEmpty() || !video.success) {
            result.error = encodeError.isEmpty() ? video.error : encodeError;
            removeStaging();
            return result;
        }
        // The MP4 is probed while still in staging, so a file without a video stream or a length
        // of at least 1 ms never reaches the final name.
        const MediaDurationProbeResult probe = probeMediaDuration(videoPath);
        if (!probe.succeeded || probe.mediaType != PlaylistMediaType::Video || !probe.durationMs ||
            *probe.durationMs < 1) {
            result.error = probe.errorMessage.isEmpty() ? QStringLiteral("The generated MP4 video could not be validated.")
                                                        : probe.errorMessage;
            removeStaging();
            return result;
        }
        videoMs = *probe.durationMs;
        // For video the slide images were just encoder input and must not be committed with the
        // MP4. One that is already gone is accepted; one that cannot be deleted fails the import.
        for (const QString& slide : exported.slideFiles) {
            if (QFileInfo::exists(slide) && !QFile::remove(slide)) {
                result.error = QStringLiteral("Could not remove a temporary PowerPoint slide image.");
                removeStaging();
                return result;
            }
        }
    }
    // The commit: before it the final name does not exist for this import, after it the directory
    // is complete.
    if (!QDir(result.mediaRoot).rename(base + QStringLiteral(".staging"), base)) {
        result.error = QStringLiteral("Could not commit the generated PowerPoint media directory.");
        removeStaging();
        return result;
    }
    result.outputDirectory = QFileInfo(finalPath).absoluteFilePath();
    const QDir committed(result.outputDirectory);
    if (method == DocumentAddSettings::PngSequence) {
        // The exported paths still point into staging, which no longer exists under that name, so
        // only the file names are kept and joined to the committed directory.
        for (const QString& slide : exported.slideFiles) {
            const QFileInfo file(slide);
            result.items.append(fileDraft(committed.filePath(file.fileName()), file.completeBaseName(),
                                          PlaylistMediaType::StillImage, PowerPointMode::PngSequence, slideOutMs,
                                          playlistNumber));
        }
    } else {
        result.items.append(fileDraft(committed.filePath(QFileInfo(videoPath).fileName()),
                                      stem + QStringLiteral("-converted"), PlaylistMediaType::Video,
                                      PowerPointMode::Video, videoMs, playlistNumber));
    }
    // An export that succeeded with no slides leaves no items. The directory is already committed
    // by then, so it is removed under its final name and the path is cleared from the result.
    result.success = !result.items.isEmpty();
    if (!result.success) {
        result.error = QStringLiteral("PowerPoint conversion produced no playlist items.");
        removeGeneratedDirectory(result.outputDirectory, result.mediaRoot);
        result.outputDirectory.clear();
    }
    return result;
}

} // namespace kelmar
