/*
 * Carries out whole-playlist operations, their undo and the removal of single items. A request
 * first passes checks that change nothing (pending imports, BGM, items the playout will not give
 * up) and may then be put off until the edit player lets go of an item, in which case the work
 * runs later from a callback. An item without an import job is taken out in a fixed order: edit
 * session, playout, model. A snapshot of the document from before a bulk change goes to the model
 * for undo, but only once the change has succeeded.
 */
#include "maincontroller/maincontroller_p.h"

#include "documents/documentimportqueue.h"
#include "edit/control/editsessioncontroller.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/userinfo.h"

#include <QPointer>

namespace kelmar {

namespace {

const QString kPlaylistSource = QStringLiteral("PLAYLIST");

// These two take items out of the playlist, so they need the release steps and are refused while
// BGM plays from it.
bool removesItems(PlaylistBulkOperation operation)
{
    return operation == PlaylistBulkOperation::ClearPlaylist || operation == PlaylistBulkOperation::DeletePlaylist;
}

// The ids are copied up front because removal shifts the rows: with items A, B and C, taking out
// row 0 moves B into its place, and a loop by row would skip it.
QList<quint64> playlistItemIds(const PlaylistModel* model, int playlistNumber)
{
    const int count = model->itemCount(playlistNumber);
    QList<quint64> ids;
    ids.reserve(count);
    for (int row = 0; row < count; ++row)
        ids.append(model->itemIdAt(playlistNumber, row));
    return ids;
}

} // namespace

bool MainController::Impl::isBgmActive() const
{
    return playout && playout->isBgmActive();
}

// Gives 0 without a playout. Both users in this code test isBgmActive first, so that 0 is never
// compared with a playlist number.
int MainController::Impl::bgmPlaylistNumber() const
{
    return playout ? playout->bgmPlaylistNumber() : 0;
}

// True means done or accepted: a clear or delete that waits for the edit player also returns true,
// before anything has been removed.
bool MainController::Impl::applyPlaylistBulkOperation(PlaylistBulkOperation operation)
{
    if (!model || !playlistPanel || !editSession || !playout)
        return false;
    if (operation == PlaylistBulkOperation::Undo)
        return undoPlaylistBulkOperation();
    if (playlistFiles.hasPendingImports()) {
        userInfo->showWarning(kPlaylistSource, "playlist.bulk.pending_imports");
        return false;
    }
    const int playlistNumber = model->activePlaylistNumber();
    const PlaylistDocument snapshot = model->document();
    const bool isDelete = operation == PlaylistBulkOperation::DeletePlaylist;
    // The last playlist can be cleared but not deleted.
    if (isDelete && snapshot.playlists.size() < 2)
        return false;

    const bool bgmOnPlaylist = isBgmActive() && bgmPlaylistNumber() == playlistNumber;
    // PlayOnce, RepeatAll and Shuffle stay possible on the playlist BGM is playing from; changing
    // its mode or taking its items away does not.
    const bool changesMode = operation == PlaylistBulkOperation::SetBgmMode ||
                             operation == PlaylistBulkOperation::ClearBgmMode || removesItems(operation);
    if (bgmOnPlaylist && changesMode) {
        userInfo->showWarning(QStringLiteral("BGM"), "playlist.bulk.bgm_active");
        return false;
    }

    if (removesItems(operation)) {
        const QList<quint64> ids = playlistItemIds(model, playlistNumber);
        // Every item is asked before a deferral is set up, so one that cannot be deleted refuses
        // the request while nothing has changed.
        for (quint64 id : ids) {
            if (!playout->canDeleteItem(id))
                return false;
        }
        // The EDIT player may need time to let go of its item; the request then runs once it has.
        for (quint64 id : ids) {
            // The callback may outlive this object, hence the QPointer. The first item that must
            // be waited for ends the loop, because the deferred run handles the whole playlist and
            // one callback is enough.
            QPointer<Impl> self(this);
            if (editSession->deferUntilItemReleased(id, [self, playlistNumber, isDelete] {
                    if (self)
                        self->runDeferredBulkRequest(playlistNumber, isDelete);
                }))
                return true;
        }
    }

    bool succeeded = false;
    switch (operation) {
    case PlaylistBulkOperation::PlayOnce:
    case PlaylistBulkOperation::RepeatAll:
    case PlaylistBulkOperation::Shuffle:
    case PlaylistBulkOperation::SetBgmMode:
    case PlaylistBulkOperation::ClearBgmMode:
        succeeded = model->applyBulkOperation(playlistNumber, operation);
        break;
    case PlaylistBulkOperation::ClearPlaylist:
        succeeded = clearPlaylistItems(playlistNumber);
        break;
    case PlaylistBulkOperation::DeletePlaylist:
        succeeded = clearPlaylistItems(playlistNumber) && model->removePlaylist(playlistNumber);
        break;
    default:
        break;
    }
    if (succeeded) {
        model->recordBulkUndo(snapshot, playlistNumber);
        return true;
    }
    // Clearing and deleting were refused by a step that told the operator why.
    if (!removesItems(operation))
        userInfo->showWarning(kPlaylistSource, "playlist.bulk.failed");
    return false;
}

// Second half of a deferred clear or delete. Things may have changed during the wait, so the
// import, BGM and playlist count checks are repeated, and the snapshot is taken only now so that
// undo keeps edits made in the meantime.
void MainController::Impl::runDeferredBulkRequest(int playlistNumber, bool deletePlaylist)
{
    if (!model || playlistFiles.hasPendingImports())
        return;
    if (isBgmActive() && bgmPlaylistNumber() == playlistNumber)
        return;
    if (deletePlaylist && model->playlists().size() < 2)
        return;
    const PlaylistDocument snapshot = model->document();
    if (!clearPlaylistItems(playlistNumber))
        return;
    if (deletePlaylist && !model->removePlaylist(playlistNumber))
        return;
    model->recordBulkUndo(snapshot, playlistNumber);
}

// Each pass covers every item before the next starts, so nothing goes unless all could be freed.
bool MainController::Impl::clearPlaylistItems(int playlistNumber)
{
    if (!model || !editSession || !playout)
        return false;
    // An empty playlist gives no ids; each pass is then skipped and the result is true.
    const QList<quint64> ids = playlistItemIds(model, playlistNumber);
    for (quint64 id : ids) {
        if (!playout->canDeleteItem(id))
            return false;
    }
    for (quint64 id : ids) {
        if (!editSession->unloadItem(id))
            return false;
    }
    for (quint64 id : ids) {
        if (!playout->releaseItemForDeletion(id))
            return false;
    }
    for (quint64 id : ids) {
        if (!model->removeItem(id))
            return false;
    }
    return true;
}

bool MainController::Impl::undoPlaylistBulkOperation()
{
    if (!model)
        return false;
    // With nothing to undo, the panel is told too, so that it stops offering undo.
    if (!model->hasBulkUndo()) {
        if (playlistPanel)
            playlistPanel->setBulkUndoAvailable(false);
        return false;
    }
    if (playlistFiles.hasPendingImports()) {
        userInfo->showWarning(kPlaylistSource, "playlist.bulk.pending_imports");
        return false;
    }
    // An item id of 0 means that nothing is on air or on DSK. Undo is refused until both are empty
    // and BGM is off.
    if (model->onAirItemId() != 0 || model->dskItemId() != 0 || isBgmActive()) {
        userInfo->showWarning(kPlaylistSource, "playlist.bulk.undo.playout_active");
        return false;
    }
    QString error;
    bool keptLaterChanges = false;
    if (!model->undoBulkOperation(&error, &keptLaterChanges)) {
        userInfo->showError(kPlaylistSource, "playlist.bulk.undo.failed", error);
        return false;
    }
    // Keeping later changes still counts as a successful undo; the operator is only informed.
    if (keptLaterChanges)
        userInfo->showSuccess(kPlaylistSource, "playlist.bulk.undo.kept_later_changes");
    return true;
}

bool MainController::Impl::removePlaylistItem(quint64 itemId)
{
    if (!model || !editSession || !playout)
        return false;
    // An item that still has an import job is cancelled through the queue, and the next job is
    // started so the queue moves on. The release steps below are not used for it.
    if (documentImports && documentImports->hasJob(itemId)) {
        documentImports->cancel(itemId, true);
        documentImports->startNext();
        return true;
    }
    if (!playout->canDeleteItem(itemId))
        return false;
    QPointer<Impl> self(this);
    // The callback runs this method from the top, so the import and deletion checks are made again
    // at that later time. True here means the removal is pending.
    if (editSession->deferUntilItemReleased(itemId, [self, itemId] {
            if (self)
                self->removePlaylistItem(itemId);
        }))
        return true;
    if (!editSession->unloadItem(itemId) || !playout->releaseItemForDeletion(itemId))
        return false;
    return model->removeItem(itemId);
}

} // namespace kelmar
