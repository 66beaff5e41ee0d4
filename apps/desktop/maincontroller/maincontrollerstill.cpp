/*
 * Saves the current program or EDIT frame as a PNG and adds it to the playlist that was active at
 * the request. captureStill checks and gathers everything on the calling side, saveStillCapture
 * grabs, scales and writes on the file worker, and finishStillCapture reports and adds the item.
 * One shared result object links the last two steps. stillCaptureInProgress allows a single
 * capture at a time and also makes a shutdown wait, which finishStillCapture then resumes.
 */
#include "maincontroller/maincontroller_p.h"

#include "edit/control/editsessioncontroller.h"
#include "edit/editplayer.h"
#include "inputs/ui/inputcontrolpanel.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/imageadddialog.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "settingsdialog/filemanagementsettingspage.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QSettings>
#include <QUuid>

namespace kelmar {

namespace {

const QString kCaptureSource = QStringLiteral("CAPTURE");

} // namespace

// Reads the settings file on each call, so a changed folder applies to the next capture. Blank
// text falls back to the default, and " C:/Stills/../Out " becomes "C:/Out".
QString MainController::Impl::StillCapture::stillCaptureDirectory()
{
    const QString configured = QSettings(settingsFilePath(), QSettings::IniFormat)
                                   .value(QLatin1String(kelmar::SettingsKey::StillCaptureDirectory))
                                   .toString()
                                   .trimmed();
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    return kelmar::defaultStillCaptureDirectory();
}

void MainController::Impl::StillCapture::captureStill(bool program, qlonglong durationMs)
{
    // A second request during a running capture is dropped without a message.
    if (d.shutdown.shuttingDown || stillCaptureInProgress || !d.model)
        return;
    // Only the grabbing function is fetched here; it is called later on the file worker. It stays
    // empty when the chosen player is absent or offers no capture, and then nothing is queued.
    std::function<QImage()> capture;
    if (program && d.playout)
        capture = d.playout->programFrameCapture();
    else if (!program && d.editSession)
        capture = d.editSession->player().captureFrame();
    if (!capture) {
        d.userInfo->showWarning(kCaptureSource, "input.still.no_frame");
        return;
    }
    // Playlist number and restore generation are fixed now and compared at the end, because the
    // operator can switch or replace playlists while the file is being written.
    const int playlistNumber = d.model->activePlaylistNumber();
    stillCaptureTargetPlaylist = playlistNumber;
    const quint64 generation = d.playlistFiles.restoreGeneration;
    const QString directory = stillCaptureDirectory();

    // Shared ownership keeps the result alive for both callbacks after this function has returned.
    auto result = std::make_shared<StillCaptureResult>();
    // Set before the job is queued, so a close request arriving from here on is postponed until
    // the capture has finished.
    stillCaptureInProgress = true;
    if (d.inputPanel)
        d.inputPanel->setCaptureInProgress(true);
    const bool queued = d.ioQueue->enqueue(
        [result, capture, directory, program, durationMs, playlistNumber] {
            *result = saveStillCapture(capture, directory, program, durationMs, playlistNumber);
        },
        [this, result, playlistNumber, generation](const QString& queueError) {
            finishStillCapture(result, playlistNumber, generation, queueError);
        });
    // Undoes the busy state for a job that was not accepted; left set, it would block later
    // captures and hold up the shutdown.
    if (!queued) {
        stillCaptureInProgress = false;
        if (d.inputPanel)
            d.inputPanel->setCaptureInProgress(false);
        d.userInfo->showWarning(kCaptureSource, "input.still.save_failed");
    }
}

// Runs on the file worker: no settings, no GUI objects.
MainController::Impl::StillCapture::StillCaptureResult MainController::Impl::StillCapture::saveStillCapture(
    const std::function<QImage()>& capture, const QString& directory, bool program, qlonglong durationMs,
    int playlistNumber)
{
    // An empty errorKey stands for success; each early return below fills it.
    StillCaptureResult result;
    const QImage image = capture ? capture() : QImage();
    if (image.isNull()) {
        result.errorKey = QStringLiteral("input.still.no_frame");
        return result;
    }
    // A relative folder is refused because its meaning would depend on the current directory.
    // mkpath also succeeds when the folder already exists.
    if (directory.isEmpty() || QDir::isRelativePath(directory) || !QDir().mkpath(directory)) {
        result.errorKey = QStringLiteral("input.still.save_failed");
        result.detail = directory;
        return result;
    }
    // Milliseconds alone could repeat, so a UUID is added to keep names distinct.
    const QString name = QStringLiteral("%1-%2-%3.png")
                             .arg(program ? QStringLiteral("program") : QStringLiteral("preview"),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz")),
                                  QUuid::createUuid().toString(QUuid::WithoutBraces));
    result.filePath = QDir(directory).filePath(name);

    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial PNG under the final name.
    QSaveFile file(result.filePath);
    // Every still becomes exactly 1920x1080 without bars: a 1440x1080 frame is stretched to a
    // third more width.
    const QImage scaled = image.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!file.open(QIODevice::WriteOnly) || !scaled.save(&file, "PNG") || !file.commit()) {
        result.errorKey = QStringLiteral("input.still.save_failed");
        result.detail = result.filePath + QLatin1Char('\n') + file.errorString();
        return result;
    }
    // The image is already on disk here, so if no item can be made the file stays and its path is
    // reported.
    result.item = kelmar::makeStillImageDraft(result.filePath, durationMs, playlistNumber);
    if (!result.item) {
        result.errorKey = QStringLiteral("input.still.add_failed");
        result.detail = result.filePath;
    }
    return result;
}

void MainController::Impl::StillCapture::finishStillCapture(const std::shared_ptr<StillCaptureResult>& result, int playlistNumber,
                                              quint64 generation, const QString& queueError)
{
    // Cleared before anything else; the beginShutdown call at the end would otherwise see a
    // running capture and postpone itself again.
    stillCaptureInProgress = false;
    if (d.inputPanel)
        d.inputPanel->setCaptureInProgress(false);

    bool playlistExists = false;
    if (d.model) {
        for (const PlaylistRecord& playlist : d.model->playlists())
            playlistExists = playlistExists || playlist.number == playlistNumber;
    }
    // The item is added only if the target is unchanged, no restore has begun since the request
    // and the playlist still exists.
    const bool targetValid =
        stillCaptureTargetPlaylist == playlistNumber && d.playlistFiles.restoreGeneration == generation && playlistExists;

    if (!queueError.isEmpty() || !result->errorKey.isEmpty()) {
        // A queue error comes without a key, so it gets the general save message; its text
        // replaces the result's detail.
        const QString key = result->errorKey.isEmpty() ? QStringLiteral("input.still.save_failed") : result->errorKey;
        d.userInfo->showErrorText(kCaptureSource, kelmar::trId(key.toUtf8().constData()),
                                queueError.isEmpty() ? result->detail : queueError);
    } else if (targetValid && result->item && !d.model->addItems({*result->item}).isEmpty()) {
        d.userInfo->showSuccessText(kCaptureSource, kelmar::trId("input.still.saved"), result->filePath);
    } else {
        // The file was saved but did not reach the playlist, so the path is shown for the operator
        // to find it.
        d.userInfo->showWarningText(kCaptureSource, kelmar::trId("input.still.add_failed"), result->filePath);
    }

    // Takes up the close request that beginShutdown set aside during the capture.
    if (closeAfterStillCapture)
        d.shutdown.beginShutdown();
}

} // namespace kelmar
