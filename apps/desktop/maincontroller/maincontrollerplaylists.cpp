/*
 * Moves whole playlist documents between the model and files: export, import, and a session file
 * that is kept up to date while the program runs. Reading and writing mostly happen in jobs on
 * ioQueue, which work on copies or shared structs, while their completions touch the model and the
 * operator's notices. Import and session restore share one path, restorePlaylistFile then
 * finishPlaylistRestore, where generation and revision numbers reject results that are out of
 * date. Model changes arm a timer that leads to writeSessionSnapshot, and savePreviousSession ends
 * that cycle with a last write.
 */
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
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace kelmar {

namespace {

const QString kPlaylistSource = QStringLiteral("PLAYLIST");

QString rememberedPlaylistDirectory()
{
    return QSettings(settingsFilePath(), QSettings::IniFormat)
        .value(kelmar::SettingsKey::LastPlaylistDirectory)
        .toString();
}

// Only the folder is stored: for /shows/a/list.json that is /shows/a. Export calls this after a
// successful write, import as soon as the read has been queued.
void rememberPlaylistDirectory(const QString& filePath)
{
    kelmar::storeSettingsValue(kelmar::SettingsKey::LastPlaylistDirectory, QFileInfo(filePath).absolutePath());
}

} // namespace

// A queue that does not exist counts as having nothing pending.
bool MainController::Impl::PlaylistFiles::hasPendingImports() const
{
    return (d.mediaImports && d.mediaImports->hasPendingImports()) ||
           (d.documentImports && d.documentImports->hasPendingImports());
}

void MainController::Impl::PlaylistFiles::notifyPlaylistActionUnavailable(const char* menuTextId)
{
    if (d.userInfo)
        d.userInfo->showWarning(kPlaylistSource, TranslatableText("playlist.conversion.playlist_action_unavailable")
                                                   .arg(kelmar::trId(menuTextId)));
}

// Returns true when there is no macro runner or it is idle. Otherwise it has already warned the
// operator, so a caller only has to stop and needs no message of its own.
bool MainController::Impl::PlaylistFiles::ensureNoMacroRunning()
{
    if (!d.macroRunner || !d.macroRunner->isActive())
        return true;
    // Without a language manager the English text is used.
    const bool japanese = d.languageManager && d.languageManager->language() == kelmar::UiLanguage::Japanese;
    d.userInfo->showWarningText(QStringLiteral("MACRO"),
                              japanese ? QStringLiteral("プレイリストの読込・復元前にマクロを停止してください。")
                                       : QStringLiteral("Stop the macro before importing or restoring a playlist."));
    return false;
}

// Runs in two parts: the path and the document are settled here, then a queued job writes the file
// and its completion reports the result.
void MainController::Impl::PlaylistFiles::exportPlaylist()
{
    if (!d.model)
        return;
    // Items still being imported may not be in the document yet, so an export now could leave them
    // out.
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.export_playlist");
        return;
    }
    const QString directory = rememberedPlaylistDirectory();
    QString defaultPath = QStringLiteral("kelmar-export-%1.json")
                              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm")));
    // With no remembered folder the bare file name is proposed and the dialog decides where it
    // opens.
    if (!directory.isEmpty())
        defaultPath = QDir(directory).filePath(defaultPath);
    QString path = kelmar::askForFileToSave(d.controllerWindow.data(),
                                                kelmar::trId("file_dialog.export_playlist.title"), defaultPath,
                                                kelmar::trId("file_dialog.playlist.filter"));
    if (path.isEmpty())
        return;
    // Only a name without any suffix gets one: "show" becomes "show.json", while "show.txt" stays
    // as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1String(".json");

    // A copy taken now, so edits made while the job waits or writes do not reach the file. The
    // counts in the success notice come from the same copy and therefore match what was written.
    const PlaylistDocument snapshot = d.model->document();
    // Shared by the job, which fills it, and the completion, which reads it; both run after this
    // method has returned.
    auto error = std::make_shared<QString>();
    d.ioQueue->enqueue([path, snapshot, error] { writePlaylistFile(path, snapshot, error.get()); },
                     [this, path, snapshot, error](const QString& queueError) {
                         // A queue error takes precedence, because the job's own text says nothing
                         // useful if the job did not run properly.
                         const QString failure = queueError.isEmpty() ? *error : queueError;
                         if (!failure.isEmpty()) {
                             d.userInfo->showError(kPlaylistSource, "playlist.export.failed", failure);
                             return;
                         }
                         rememberPlaylistDirectory(path);
                         d.userInfo->showSuccess(kPlaylistSource, TranslatableText("playlist.export.succeeded")
                                                                    .argLongLong(snapshot.playlists.size())
                                                                    .argLongLong(snapshot.items.size()));
                     });
}

// The checks come before the dialog so the operator does not pick a file in vain. They are made
// again in restorePlaylistFile, since a macro or an import may have started while the dialog was
// open.
void MainController::Impl::PlaylistFiles::importPlaylist()
{
    if (!ensureNoMacroRunning())
        return;
    if (!d.model)
        return;
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.import_playlist");
        return;
    }
    const QString path = kelmar::askForFileToOpen(d.controllerWindow.data(),
                                                      kelmar::trId("file_dialog.import_playlist.title"),
                                                      rememberedPlaylistDirectory(),
                                                      kelmar::trId("file_dialog.playlist.filter"));
    if (path.isEmpty())
        return;
    // True here means the read was queued, not that the playlist has been replaced; that is
    // decided later in finishPlaylistRestore.
    if (restorePlaylistFile(path, PlaylistRestoreSource::ImportFile))
        rememberPlaylistDirectory(path);
}

void MainController::Impl::PlaylistFiles::restorePreviousSession()
{
    if (!ensureNoMacroRunning())
        return;
    if (hasPendingImports()) {
        notifyPlaylistActionUnavailable("menu.file.restore_previous_session");
        return;
    }
    const QString path = previousSessionFilePath();
    if (path.isEmpty()) {
        d.userInfo->showError(kPlaylistSource, "playlist.restore_previous.failed",
                            QStringLiteral("The local application data directory is unavailable."));
        return;
    }
    restorePlaylistFile(path, PlaylistRestoreSource::PreviousSession);
}

// Starts reading a file in the background and returns whether the job was accepted. The model is
// untouched until finishPlaylistRestore. The newest request wins: it cancels the one before it and
// makes that one's result obsolete.
bool MainController::Impl::PlaylistFiles::restorePlaylistFile(const QString& path, PlaylistRestoreSource source)
{
    if (!ensureNoMacroRunning() || d.shutdown.shuttingDown || hasPendingImports())
        return false;
    // Each request has its own flag, so raising the old one cannot stop the read about to be
    // queued. The cancelled read may still complete, but its generation is then outdated and its
    // result is dropped without a message.
    if (restoreCancelFlag)
        restoreCancelFlag->store(true);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    restoreCancelFlag = cancel;

    auto restore = std::make_shared<PendingPlaylistRestore>();
    restore->path = path;
    restore->source = source;
    // The generation identifies the latest request, the revision the playlist as it stood when
    // reading began. finishPlaylistRestore compares both with the current values.
    restore->generation = ++restoreGeneration;
    restore->revision = playlistRevision;
    return d.ioQueue->enqueue(
        [restore, cancel] {
            // The job uses only the shared restore struct and the cancel flag, no members of this
            // object, so it does not compete with the code that changes them.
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

// Applies a finished read, or refuses it. It may run several times for one restore while the EDIT
// item is being released, so all conditions are tested afresh on each pass.
void MainController::Impl::PlaylistFiles::finishPlaylistRestore(const std::shared_ptr<PendingPlaylistRestore>& restore)
{
    if (d.shutdown.shuttingDown || restore->generation != restoreGeneration)
        return;
    if (!ensureNoMacroRunning())
        return;
    const bool previous = restore->source == PlaylistRestoreSource::PreviousSession;
    const char* failureText = previous ? "playlist.restore_previous.failed" : "playlist.import.failed";
    // An error text refuses the file even when a prepared document exists.
    if (!restore->prepared || !restore->errorText.isEmpty()) {
        d.userInfo->showError(kPlaylistSource, failureText, restore->errorText);
        return;
    }
    // Replacing the document now would discard work done since the read began. If it was queued at
    // revision 7 and an item was added, the revision is 8 and the import is refused.
    if (hasPendingImports() || playlistRevision != restore->revision) {
        d.userInfo->showError(kPlaylistSource, failureText,
                            QStringLiteral("The playlist changed while the file was being read. Please import it "
                                           "again."));
        return;
    }
    // Checked before anything is released: a refused import leaves the cue and EDIT as they were.
    if (d.model->onAirItemId() != 0 || d.model->dskItemId() != 0 || d.isBgmActive()) {
        d.userInfo->showWarning(kPlaylistSource, previous ? "playlist.restore_previous.playout_active"
                                                        : "playlist.import.playout_active");
        return;
    }

    // Release what the new document would leave dangling: the cued item, and the EDIT item, whose
    // player may take a while to stop (the restore is tried again then).
    if (const quint64 cued = d.model->cueItemId(); cued != 0 && d.playout && !d.playout->releaseItemForDeletion(cued))
        return;
    if (const quint64 inEdit = d.model->editItemId(); inEdit != 0 && d.editSession) {
        // The callback is empty because the timer does the waiting: every 25 ms this method starts
        // over with the same restore, until the item is released or a check fails.
        if (d.editSession->deferUntilItemReleased(inEdit, [] {})) {
            QTimer::singleShot(25, &d, [this, restore] { finishPlaylistRestore(restore); });
            return;
        }
        if (!d.editSession->unloadItem(inEdit))
            return;
    }

    QString error;
    const PlaylistDocument& document = restore->prepared->document;
    if (!d.model->importDocument(document, &error, &restore->prepared->missingItemIds)) {
        d.userInfo->showError(kPlaylistSource, failureText, error);
        return;
    }
    d.userInfo->showSuccess(kPlaylistSource,
                          TranslatableText(previous ? "playlist.restore_previous.succeeded" : "playlist.import.succeeded")
                              .argLongLong(document.playlists.size())
                              .argLongLong(document.items.size()));
}

// Empty when the platform offers no local data folder; restorePreviousSession turns that into an
// error notice.
QString MainController::Impl::PlaylistFiles::previousSessionFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(QStringLiteral("previous-session.json"));
}

// The flag is set even when the timer may not start, because savePreviousSession and saveShowNow
// use it to tell whether there is anything to store.
void MainController::Impl::PlaylistFiles::scheduleSessionSnapshot()
{
    sessionChanged = true;
    // Not restarted by later changes: a stream of changes is still written within the delay.
    if (!previousSessionSaveStarted && !d.shutdown.shuttingDown && !sessionSnapshotTimer.isActive())
        sessionSnapshotTimer.start(sessionSnapshotDelayMs);
}

// Copies the document here and leaves the file work to a queued job. The result goes to
// noteSessionSaved, which arranges another attempt after a failure.
void MainController::Impl::PlaylistFiles::writeSessionSnapshot()
{
    if (!d.model)
        return;
    struct Outcome {
        QString error;
        QString setAside;
        bool storedChecked = false;
    };
    const QString path = previousSessionFilePath();
    const PlaylistDocument snapshot = d.model->document();
    // Read before queuing, so the job need not look at a member. Once a check has succeeded, later
    // writes skip it.
    const bool checkStored = !storedSessionChecked;
    auto outcome = std::make_shared<Outcome>();
    d.ioQueue->enqueue(
        [path, snapshot, checkStored, outcome] {
            // A stored session this build cannot read goes aside before anything is written.
            if (checkStored) {
                // If the old file cannot be set aside, nothing is written over it. storedChecked
                // then stays false and the next attempt checks again.
                if (!setAsideUnreadableSession(path, &outcome->setAside, &outcome->error))
                    return;
                outcome->storedChecked = true;
            }
            storeSessionSnapshot(path, snapshot, &outcome->error);
        },
        [this, outcome](const QString& queueError) {
            // Combined with the old value, so the completion of a job that skipped the check does
            // not clear the flag.
            storedSessionChecked = storedSessionChecked || outcome->storedChecked;
            if (!outcome->setAside.isEmpty())
                d.userInfo->showWarning(kPlaylistSource,
                                      TranslatableText("session.unreadable_set_aside").arg(outcome->setAside));
            noteSessionSaved(queueError.isEmpty() ? outcome->error : queueError);
        });
}

// Writes in the calling thread and has the result on return, unlike writeSessionSnapshot. An empty
// string means the session was stored or there was nothing to store.
QString MainController::Impl::PlaylistFiles::saveShowNow()
{
    if (!d.model || !sessionChanged)
        return {};
    const QString path = previousSessionFilePath();
    QString error;
    if (!storedSessionChecked && !setAsideUnreadableSession(path, nullptr, &error))
        return error;
    storedSessionChecked = true;
    storeSessionSnapshot(path, d.model->document(), &error);
    return error;
}

// Notices appear only when the state changes: three failures followed by a success give one error
// and one success notice, though each failure is logged.
void MainController::Impl::PlaylistFiles::noteSessionSaved(const QString& failure)
{
    if (failure.isEmpty()) {
        if (std::exchange(sessionSaveFailing, false))
            d.userInfo->showSuccess(kPlaylistSource, "session.save_restored");
        return;
    }
    qWarning().noquote() << "Could not save the previous session:" << failure;
    if (!std::exchange(sessionSaveFailing, true))
        d.userInfo->showError(kPlaylistSource, "session.save_failed", failure);
    // Tried again until it lands, so the show on screen is kept without another change.
    sessionChanged = true;
    // This start passes the retry delay, which replaces the timer's interval;
    // scheduleSessionSnapshot passes its own delay again.
    if (!previousSessionSaveStarted && !d.shutdown.shuttingDown && !sessionSnapshotTimer.isActive())
        sessionSnapshotTimer.start(sessionSaveRetryMs);
}

// The last write of a run, done at most once.
void MainController::Impl::PlaylistFiles::savePreviousSession()
{
    if (previousSessionSaveStarted || !d.model)
        return;
    // Set before the write is queued: from here on neither a model change nor a failed write
    // starts the timer again.
    previousSessionSaveStarted = true;
    sessionSnapshotTimer.stop();
    // A run that changed nothing leaves the stored session as it is.
    if (sessionChanged)
        writeSessionSnapshot();
}

} // namespace kelmar
