#include "maincontroller/maincontroller_p.h"

#include "documents/documentimportqueue.h"
#include "edit/control/editsessioncontroller.h"
#include "macros/macrorunner.h"
#include "media/mediaimportqueue.h"
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "playlist/sessionsnapshot.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

const QString kPlaylistSource = QStringLiteral("PLAYLIST");

QString rememberedPlaylistDirectory()
{
    return QSettings(settingsFilePath(), QSettings::IniFormat)
        .value(kelmar::SettingsKey::LastPlaylistDirectory)
        .toString();
}

void rememberPlaylistDirectory(const QString& filePath)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(kelmar::SettingsKey::LastPlaylistDirectory, QFileInfo(filePath).absolutePath());
}

} // namespace

bool MainController::Impl::hasPendingImports() const
{
    return (mediaImports && mediaImports->hasPendingImports()) ||
           (documentImports && documentImports->hasPendingImports());
}

void MainController::Impl::notifyPlaylistActionUnavailable(const char* menuTextId)
{
    if (userInfo)
        userInfo->showWarning(kPlaylistSource, TranslatableText("playlist.conversion.playlist_action_unavailable")
                                                   .arg(kelmar::trId(menuTextId)));
}

bool MainController::Impl::ensureNoMacroRunning()
{
    if (!macroRunner || !macroRunner->isActive())
        return true;
    const bool japanese = languageManager && languageManager->language() == kelmar::UiLanguage::Japanese;
    userInfo->showWarningText(QStringLiteral("MACRO"),
                              japanese ? QStringLiteral("プレイリストの読込・復元前にマクロを停止してください。")
                                       : QStringLiteral("Stop the macro before importing or restoring a playlist."));
    return false;
}

void MainController::Impl::exportPlaylist()
{
    if (!model)
        return;
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.export_playlist");
        return;
    }
    const QString directory = rememberedPlaylistDirectory();
    QString defaultPath = QStringLiteral("kelmar-export-%1.json")
                              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm")));
    if (!directory.isEmpty())
        defaultPath = QDir(directory).filePath(defaultPath);
    QString path = QFileDialog::getSaveFileName(controllerWindow.data(),
                                                kelmar::trId("file_dialog.export_playlist.title"), defaultPath,
                                                kelmar::trId("file_dialog.playlist.filter"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1String(".json");

    const PlaylistDocument snapshot = model->document();
    auto error = std::make_shared<QString>();
    ioQueue->enqueue([path, snapshot, error] { writePlaylistFile(path, snapshot, error.get()); },
                     [this, path, snapshot, error](const QString& queueError) {
                         const QString failure = queueError.isEmpty() ? *error : queueError;
                         if (!failure.isEmpty()) {
                             userInfo->showError(kPlaylistSource, "playlist.export.failed", failure);
                             return;
                         }
                         rememberPlaylistDirectory(path);
                         userInfo->showSuccess(kPlaylistSource, TranslatableText("playlist.export.succeeded")
                                                                    .argLongLong(snapshot.playlists.size())
                                                                    .argLongLong(snapshot.items.size()));
                     });
}

void MainController::Impl::importPlaylist()
{
    if (!ensureNoMacroRunning())
        return;
    if (!model)
        return;
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.import_playlist");
        return;
    }
    const QString path = QFileDialog::getOpenFileName(controllerWindow.data(),
                                                      kelmar::trId("file_dialog.import_playlist.title"),
                                                      rememberedPlaylistDirectory(),
                                                      kelmar::trId("file_dialog.playlist.filter"));
    if (path.isEmpty())
        return;
    if (restorePlaylistFile(path, PlaylistRestoreSource::ImportFile))
        rememberPlaylistDirectory(path);
}

void MainController::Impl::restorePreviousSession()
{
    if (!ensureNoMacroRunning())
        return;
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.restore_previous_session");
        return;
    }
    const QString path = previousSessionFilePath();
    if (path.isEmpty()) {
        userInfo->showError(kPlaylistSource, "playlist.restore_previous.failed",
                            QStringLiteral("The local application data directory is unavailable."));
        return;
    }
    restorePlaylistFile(path, PlaylistRestoreSource::PreviousSession);
}

bool MainController::Impl::restorePlaylistFile(const QString& path, PlaylistRestoreSource source)
{
    if (!ensureNoMacroRunning() || shuttingDown || hasPendingImports())
        return false;
    if (restoreCancelFlag)
        restoreCancelFlag->store(true);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    restoreCancelFlag = cancel;

    auto restore = std::make_shared<PendingPlaylistRestore>();
    restore->path = path;
    restore->source = source;
    restore->generation = ++restoreGeneration;
    restore->revision = playlistRevision;
    return ioQueue->enqueue(
        [restore, cancel] {
            QString error;
            std::optional<PreparedPlaylistFile> prepared =
                restore->source == PlaylistRestoreSource::PreviousSession
                    ? prepareSessionRestore(restore->path, &error, cancel.get())
                    : preparePlaylistFile(restore->path, &error, cancel.get());
            if (prepared)
                restore->prepared = std::make_shared<PreparedPlaylistFile>(std::move(*prepared));
            restore->errorText = error;
        },
        [this, restore](const QString& queueError) {
            if (!queueError.isEmpty())
                restore->errorText = queueError;
            finishPlaylistRestore(restore);
        });
}

void MainController::Impl::finishPlaylistRestore(const std::shared_ptr<PendingPlaylistRestore>& restore)
{
    if (shuttingDown || restore->generation != restoreGeneration)
        return;
    if (!ensureNoMacroRunning())
        return;
    const bool previous = restore->source == PlaylistRestoreSource::PreviousSession;
    const char* failureText = previous ? "playlist.restore_previous.failed" : "playlist.import.failed";
    if (!restore->prepared || !restore->errorText.isEmpty()) {
        userInfo->showError(kPlaylistSource, failureText, restore->errorText);
        return;
    }
    if (hasPendingImports() || playlistRevision != restore->revision) {
        userInfo->showError(kPlaylistSource, failureText,
                            QStringLiteral("The playlist changed while the file was being read. Please import it "
                                           "again."));
        return;
    }
    // Checked before anything is released: a refused import leaves the cue and EDIT as they were.
    if (model->onAirItemId() != 0 || model->dskItemId() != 0 || isBgmActive()) {
        userInfo->showWarning(kPlaylistSource, previous ? "playlist.restore_previous.playout_active"
                                                        : "playlist.import.playout_active");
        return;
    }

    // Release what the new document would leave dangling: the cued item, and the EDIT item, whose
    // player may take a while to stop (the restore is tried again then).
    if (const quint64 cued = model->cueItemId(); cued != 0 && playout && !playout->releaseItemForDeletion(cued))
        return;
    if (const quint64 inEdit = model->editItemId(); inEdit != 0 && editSession) {
        if (editSession->deferUntilItemReleased(inEdit, [] {})) {
            QTimer::singleShot(25, this, [this, restore] { finishPlaylistRestore(restore); });
            return;
        }
        if (!editSession->unloadItem(inEdit))
            return;
    }

    QString error;
    const PlaylistDocument& document = restore->prepared->document;
    if (!model->importDocument(document, &error, &restore->prepared->missingItemIds)) {
        userInfo->showError(kPlaylistSource, failureText, error);
        return;
    }
    userInfo->showSuccess(kPlaylistSource,
                          TranslatableText(previous ? "playlist.restore_previous.succeeded" : "playlist.import.succeeded")
                              .argLongLong(document.playlists.size())
                              .argLongLong(document.items.size()));
}

QString MainController::Impl::previousSessionFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(QStringLiteral("previous-session.json"));
}

void MainController::Impl::scheduleSessionSnapshot()
{
    sessionChanged = true;
    // Not restarted by later changes: a stream of changes is still written within the delay.
    if (!previousSessionSaveStarted && !shuttingDown && !sessionSnapshotTimer.isActive())
        sessionSnapshotTimer.start(sessionSnapshotDelayMs);
}

void MainController::Impl::writeSessionSnapshot()
{
    if (!model)
        return;
    struct Outcome {
        QString error;
        QString setAside;
        bool storedChecked = false;
    };
    const QString path = previousSessionFilePath();
    const PlaylistDocument snapshot = model->document();
    const bool checkStored = !storedSessionChecked;
    auto outcome = std::make_shared<Outcome>();
    ioQueue->enqueue(
        [path, snapshot, checkStored, outcome] {
            // A stored session this build cannot read goes aside before anything is written.
            if (checkStored) {
                if (!setAsideUnreadableSession(path, &outcome->setAside, &outcome->error))
                    return;
                outcome->storedChecked = true;
            }
            storeSessionSnapshot(path, snapshot, &outcome->error);
        },
        [this, outcome](const QString& queueError) {
            storedSessionChecked = storedSessionChecked || outcome->storedChecked;
            if (!outcome->setAside.isEmpty())
                userInfo->showWarning(kPlaylistSource,
                                      TranslatableText("session.unreadable_set_aside").arg(outcome->setAside));
            noteSessionSaved(queueError.isEmpty() ? outcome->error : queueError);
        });
}

QString MainController::Impl::saveShowNow()
{
    if (!model || !sessionChanged)
        return {};
    const QString path = previousSessionFilePath();
    QString error;
    if (!storedSessionChecked && !setAsideUnreadableSession(path, nullptr, &error))
        return error;
    storedSessionChecked = true;
    storeSessionSnapshot(path, model->document(), &error);
    return error;
}

void MainController::Impl::noteSessionSaved(const QString& failure)
{
    if (failure.isEmpty()) {
        if (std::exchange(sessionSaveFailing, false))
            userInfo->showSuccess(kPlaylistSource, "session.save_restored");
        return;
    }
    qWarning().noquote() << "Could not save the previous session:" << failure;
    if (!std::exchange(sessionSaveFailing, true))
        userInfo->showError(kPlaylistSource, "session.save_failed", failure);
    // Tried again until it lands, so the show on screen is kept without another change.
    sessionChanged = true;
    if (!previousSessionSaveStarted && !shuttingDown && !sessionSnapshotTimer.isActive())
        sessionSnapshotTimer.start(sessionSaveRetryMs);
}

void MainController::Impl::savePreviousSession()
{
    if (previousSessionSaveStarted || !model)
        return;
    previousSessionSaveStarted = true;
    sessionSnapshotTimer.stop();
    // A run that changed nothing leaves the stored session as it is.
    if (sessionChanged)
        writeSessionSnapshot();
}
