// The operator actions the panel owns: selection by id, number and step, removal of the selected
// item, copy and paste of its state, and the guard of the bulk operations.
#include "playlistpanel/playlistpanel.h"
#include "playlistpanel/playlistrowentry.h"

#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistitemoperations.h"
#include "playlistpanel/playlistlistwidget.h"

namespace kelmar {

namespace {
using CO = ControllerOperations;
}

// Selection by number and by step is reduced to an item id and sent through SelectItem, so every
// route ends in selectItemFromOperation.
void PlaylistPanel::bindSelectionOperations()
{
    CO* operations = m_operations;
    // Only rows of the active playlist exist in the list, so an item of another playlist could not
    // be made current.
    operations->setGuard(CO::SelectItem, this, [this](qulonglong itemId) {
        const std::optional<PlaylistItemRecord> record = item(itemId);
        return record && record->playlistNumber == m_model->activePlaylistNumber();
    });
    operations->bind(CO::SelectItem, this,
                     [this](qulonglong itemId) { return selectItemFromOperation(itemId); });
    // Numbers count from 1 and rows from 0: with 8 items, number 8 becomes row 7, while 0 and 9
    // fail the guard.
    operations->setGuard(CO::SelectItemNumber, this, [this](int number) {
        return m_model && number >= 1 && number <= m_model->activePlaylistItemCount();
    });
    operations->bind(CO::SelectItemNumber, this, [this](int number) {
        const quint64 itemId = m_model->itemIdAt(m_model->activePlaylistNumber(), number - 1);
        return m_operations->invokeOperationWithULongLong(CO::SelectItem, itemId);
    });
    // At either end of the list the clamped target equals the selected item, and the guard turns
    // the step down.
    operations->setGuard(CO::SelectRelativeItem, this, [this](int delta) {
        const quint64 target = relativeItemId(delta);
        return target != 0 && target != selectedItemId();
    });
    operations->bind(CO::SelectRelativeItem, this, [this](int delta) {
        return m_operations->invokeOperationWithULongLong(CO::SelectItem, relativeItemId(delta));
    });
    operations->setGuard(CO::RemoveSelectedItem, this, [this]() { return canRemoveSelectedItem(); });
    operations->bind(CO::RemoveSelectedItem, this,
                     [this]() { return m_operations->invokeOperationWithULongLong(CO::RemoveItem, selectedItemId()); });
    operations->setGuard(CO::PlaylistBulk, this,
                         [this](PlaylistBulkOperation operation) { return canApplyBulkOperation(operation); });
    operations->bindMember(CO::CopySelectedState, this, &PlaylistPanel::copySelectedState);
    operations->bindMember(CO::PasteSelectedState, this, &PlaylistPanel::pasteSelectedState);
}

bool PlaylistPanel::selectItemFromOperation(quint64 itemId)
{
    QListWidgetItem* entry = m_listItemsById.value(itemId);
    if (!entry)
        return false;
    const std::optional<PlaylistItemRecord> record = item(itemId);
    // Must be worked out before the current item is set, because it asks whether the item was
    // already selected.
    const bool retry = itemId == selectedItemId() && record && sourceKind(*record).kind == SourceKind::Presentation
        && m_model->cueItemId() == itemId && m_model->cueState() == PlaylistCueState::Failed;
    // Puts the flag back on every way out and restores the saved value rather than false, so a
    // nested call does not clear it for the outer one.
    struct Restore {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{m_selectionFromOperation, m_selectionFromOperation};
    m_selectionFromOperation = true;
    m_list->setCurrentItem(entry, QItemSelectionModel::ClearAndSelect);
    // Choosing the failed PowerPoint standby again prepares it again, as a click on it does.
    if (retry)
        emit selectionChanged();
    // Reads the selection back, so the result tells whether the item really ended up selected.
    return selectedItemId() == itemId;
}

quint64 PlaylistPanel::relativeItemId(int delta) const
{
    if (!m_model)
        return 0;
    const int playlist = m_model->activePlaylistNumber();
    const int count = m_model->itemCount(playlist);
    // Only single steps are accepted; a delta of 2 yields 0, which stands for no item.
    if (count == 0 || (delta != -1 && delta != 1))
        return 0;
    const std::optional<PlaylistItemRecord> selected = item(selectedItemId());
    // With nothing selected in this playlist, a step in either direction lands on the first row.
    int row = 0;
    if (selected && selected->playlistNumber == playlist)
        row = std::clamp(m_model->rowOf(selected->id) + delta, 0, count - 1);
    return m_model->itemIdAt(playlist, row);
}

bool PlaylistPanel::canRemoveSelectedItem() const
{
    const std::optional<PlaylistItemRecord> selected = selectedItem();
    // The item on air and the one playing as BGM must stay in the playlist while they are in use.
    return selected && selected->id != m_model->onAirItemId() && selected->id != m_model->bgmItemId();
}

bool PlaylistPanel::canApplyBulkOperation(PlaylistBulkOperation operation) const
{
    if (!m_model)
        return false;
    // The BGM modes are allowed on an empty playlist, unlike the playback modes and clearing,
    // which need at least one item. A value that matches no case falls through to false.
    switch (operation) {
    case PlaylistBulkOperation::PlayOnce:
    case PlaylistBulkOperation::RepeatAll:
    case PlaylistBulkOperation::Shuffle:
    case PlaylistBulkOperation::ClearPlaylist:
        return m_model->activePlaylistItemCount() > 0;
    case PlaylistBulkOperation::SetBgmMode:
    case PlaylistBulkOperation::ClearBgmMode:
        return true;
    case PlaylistBulkOperation::Undo:
        return m_bulkUndoAvailable;
    case PlaylistBulkOperation::DeletePlaylist:
        // Requires two playlists so that one is left after the deletion.
        return m_model->playlists().size() >= 2;
    }
    return false;
}

bool PlaylistPanel::copySelectedState()
{
    // The id is read at the moment of the call, and the result is whatever PlaylistItemOperations
    // reports.
    return m_itemOperations->copyItemState(selectedItemId());
}

bool PlaylistPanel::pasteSelectedState()
{
    return m_itemOperations->pasteItemState(selectedItemId());
}

} // namespace kelmar
