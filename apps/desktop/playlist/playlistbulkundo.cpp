/*
 * Applies bulk operations to one playlist and takes a recorded one back. Clearing and deleting
 * copy the document first, remove the items and then store the difference between that copy and
 * the live data. Undo applies the difference to copies of the model's tables, validates the
 * resulting document, and only then swaps it in and emits signals. There is one undo slot,
 * overwritten by a new record and emptied by a successful undo. Later edits win over the undo, and
 * the caller hears of them through keptLaterChanges.
 */
#include "playlist/playlistmodel.h"

#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/playlistmodel_p.h"

#include <QRandomGenerator>

#include <utility>

namespace kelmar {

namespace {
struct RowMove
{
    quint64 id;
    int from;
    int to;
};

// The moves that turn `running` into `target` when, row by row, the item due at row r is moved
// there from where it stands. The items not yet placed keep their relative order, so a Fenwick
// tree over their original positions gives each current row in log time.
QList<RowMove> rowMovesToward(const QList<quint64> &running, const QList<quint64> &target)
{
    // With running [A, B, C] and target [C, A, B], C is first found at row 2 and gives the move 2
    // to 0. A then stands at 1 + 0 and B at 2 + 0, which are their due rows, so one move is
    // enough.
    const qsizetype n = running.size();
    QHash<quint64, qsizetype> original;
    original.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        original.insert(running.at(i), i);
    // Slot i + 1 of the tree stands for original position i, since a Fenwick tree counts from 1. A
    // position holds 1 while its item waits to be placed and 0 afterwards.
    QList<int> tree(n + 1, 0);
    const auto add = [&tree, n](qsizetype index, int delta) {
        for (qsizetype i = index + 1; i <= n; i += i & -i)
            tree[i] += delta;
    };
    const auto before = [&tree](qsizetype index) {
        int sum = 0;
        for (qsizetype i = index; i > 0; i -= i & -i)
            sum += tree[i];
        return sum;
    };
    for (qsizetype i = 0; i < n; ++i)
        add(i, 1);
    QList<RowMove> moves;
    for (qsizetype r = 0; r < target.size(); ++r) {
        const auto it = original.constFind(target.at(r));
        if (it == original.constEnd())
            continue;
        // The r rows above are filled already, so the item stands behind them and behind the
        // unplaced items that came before it originally.
        const qsizetype current = r + before(*it);
        if (current != r)
            moves.append({target.at(r), int(current), int(r)});
        add(*it, -1);
    }
    return moves;
}
} // namespace

bool PlaylistModel::setPlaylistMode(int playlistNumber, PlaylistMode mode)
{
    auto it = d->playlists.find(playlistNumber);
    if (it == d->playlists.end() || (mode != PlaylistMode::Standard && mode != PlaylistMode::Bgm))
        return false;
    // Setting the mode a playlist already has succeeds without a signal.
    if (it->mode == mode)
        return true;
    it->mode = mode;
    emit playlistModeChanged(playlistNumber, mode);
    return true;
}

bool PlaylistModel::hasBulkUndo() const
{
    return d->bulkUndo.has_value();
}

bool PlaylistModel::applyBulkOperation(int playlistNumber, PlaylistBulkOperation operation)
{
    const int op = static_cast<int>(operation);
    if (!d->playlists.contains(playlistNumber) || op < 0 || op > 4)
        return false;
    QList<quint64> ids = d->playlistItems.value(playlistNumber);
    // The whole list is tested before anything changes, so one locked or converting item refuses
    // the operation instead of leaving it half applied.
    for (const quint64 id : std::as_const(ids))
        if (!d->items.contains(id) || d->settingsLocked.contains(id) || d->conversionStates.contains(id))
            return false;
    if (operation == PlaylistBulkOperation::ClearBgmMode)
        return setPlaylistMode(playlistNumber, PlaylistMode::Standard);
    if (operation == PlaylistBulkOperation::SetBgmMode
        && !setPlaylistMode(playlistNumber, PlaylistMode::Bgm))
        return false;
    if (operation == PlaylistBulkOperation::Shuffle) {
        const QList<quint64> before = ids;
        // Fisher-Yates from the end: each row swaps with a random row at or above it, itself
        // included.
        for (qsizetype i = ids.size() - 1; i >= 1; --i) {
            const quint64 r = QRandomGenerator64::global()->generate();
            // Scales the low 32 random bits to the range 0 to i. For i = 3 and low bits 0x80000000
            // the product is 4 * 2^31, and the shift gives 2.
            const qsizetype j = qsizetype(((r & 0xffffffffULL) * quint64(i + 1)) >> 32);
            ids.swapItemsAt(i, j);
        }
        // A shuffle may land on the order it began with. Moving the first item to the end then
        // makes the result visible: [1, 2, 3] becomes [2, 3, 1].
        if (ids.size() >= 2 && ids == before)
            ids.append(ids.takeFirst());
    }
    for (qsizetype row = 0; row < ids.size(); ++row) {
        auto it = d->items.find(ids.at(row));
        PlaylistItemSettings settings = it->settings;
        settings.startMode = PlaylistStartMode::Play;
        // Three items get Next, Next, Pause under PlayOnce and Next throughout under the other
        // operations that reach this loop. Fields other than the start and end mode stay as they
        // are.
        settings.endMode = operation == PlaylistBulkOperation::PlayOnce && row == ids.size() - 1
            ? PlaylistEndMode::Pause
            : PlaylistEndMode::Next;
        if (settings == it->settings)
            continue;
        it->settings = settings;
        emit itemChanged(it->id);
        emit itemSettingsChanged(it->id, settings);
    }
    // The row moves are stored at once and then announced in order, as the undo does.
    const QList<RowMove> moves = rowMovesToward(d->playlistItems.value(playlistNumber), ids);
    if (moves.isEmpty())
        return true;
    d->playlistItems[playlistNumber] = ids;
    d->renumber(playlistNumber, 0);
    for (const RowMove &move : moves)
        emit itemMoved(move.id, move.from, move.to);
    return true;
}

void PlaylistModel::recordBulkUndo(const PlaylistDocument &before, int playlistNumber)
{
    // Works by comparing the document as it was with the model as it is now, so it has to run
    // after the operation, with a copy taken before it.
    PlaylistBulkUndoState state;
    QHash<int, QList<quint64>> beforeLists;
    QSet<quint64> deleted;
    for (const PlaylistItemRecord &item : before.items) {
        beforeLists[item.playlistNumber].append(item.id);
        if (item.playlistNumber == playlistNumber && !d->items.contains(item.id)) {
            state.deletedItems.append(item);
            deleted.insert(item.id);
        }
    }
    // All playlists are walked, because an item elsewhere may have had a deleted item as its goto
    // target. Start and end modes are compared only within the playlist operated on.
    for (const PlaylistItemRecord &item : before.items) {
        const auto current = d->items.constFind(item.id);
        if (current == d->items.constEnd())
            continue;
        PlaylistItemSettings restored = current->settings;
        if (item.playlistNumber == playlistNumber) {
            restored.startMode = item.settings.startMode;
            restored.endMode = item.settings.endMode;
        }
        // A target is put back only where it is now 0 and the old one was among the deleted items;
        // other target differences are not treated as part of the operation.
        if (restored.gotoTargetItemId == 0 && deleted.contains(item.settings.gotoTargetItemId))
            restored.gotoTargetItemId = item.settings.gotoTargetItemId;
        const PlaylistItemSettings &now = current->settings;
        if (restored.startMode != now.startMode || restored.endMode != now.endMode
            || restored.gotoTargetItemId != now.gotoTargetItemId)
            state.settingsChanges.append({item.id, restored, now});
    }
    for (qsizetype i = 0; i < before.playlists.size(); ++i) {
        const PlaylistRecord &record = before.playlists.at(i);
        if (record.number != playlistNumber)
            continue;
        // A deleted playlist has no current mode, so modeAfter repeats modeBefore and no mode
        // change is recorded. The mode comes back with the stored record instead.
        const bool gone = !d->playlists.contains(playlistNumber);
        if (gone) {
            state.deletedPlaylist = record;
            state.deletedPlaylistIndex = int(i);
        }
        PlaylistBulkOrderChange change;
        change.playlistNumber = playlistNumber;
        change.modeBefore = record.mode;
        change.modeAfter = gone ? record.mode : d->playlists.value(playlistNumber).mode;
        change.itemIdsBefore = beforeLists.value(playlistNumber);
        change.itemIdsAfter = d->playlistItems.value(playlistNumber);
        if (change.itemIdsBefore != change.itemIdsAfter || change.modeBefore != change.modeAfter)
            state.orderChanges.append(change);
        break;
    }
    // An operation that changed nothing leaves the earlier undo state in place.
    if (state.settingsChanges.isEmpty() && state.orderChanges.isEmpty() && state.deletedItems.isEmpty()
        && !state.deletedPlaylist)
        return;
    d->bulkUndo = std::move(state);
    emit bulkUndoAvailableChanged(true);
}

bool PlaylistModel::undoBulkOperation(QString *error, bool *keptLaterChanges)
{
    // Until the tables are swapped in below, each return leaves the model and the undo state
    // untouched, so a refused undo can be tried again. The flag stays false on those returns, even
    // if later changes had been met.
    if (keptLaterChanges)
        *keptLaterChanges = false;
    if (!d->bulkUndo) {
        setPlaylistError(error, QStringLiteral("There is no playlist bulk operation to undo."));
        return false;
    }
    if (d->onAirItemId || d->dskItemId || d->bgmItemId || !d->conversionStates.isEmpty()) {
        setPlaylistError(error, QStringLiteral("Stop playout and wait for document imports before undoing."));
        return false;
    }
    // This refers into d->bulkUndo and is valid only until the reset further down.
    const PlaylistBulkUndoState &state = *d->bulkUndo;
    auto items = d->items;
    auto lists = d->playlistItems;
    auto records = d->playlists;
    auto order = d->playlistOrder;
    bool kept = false;

    bool playlistBack = false;
    if (state.deletedPlaylist) {
        const int number = state.deletedPlaylist->number;
        if (records.contains(number)) {
            setPlaylistError(error, QStringLiteral("The deleted playlist number is already in use."));
            return false;
        }
        records.insert(number, *state.deletedPlaylist);
        lists.insert(number, {});
        // Other playlists may have gone since, so the old index is capped: index 3 with two
        // playlists left inserts at 2.
        order.insert(std::min<qsizetype>(state.deletedPlaylistIndex, order.size()), number);
        playlistBack = true;
    }
    QList<quint64> restored;
    QHash<int, QList<quint64>> restoredByPlaylist;
    for (const PlaylistItemRecord &item : state.deletedItems) {
        // An item stays out if its id is in use again or its playlist no longer exists.
        if (items.contains(item.id) || !records.contains(item.playlistNumber)) {
            kept = true;
            continue;
        }
        items.insert(item.id, item);
        restored.append(item.id);
        restoredByPlaylist[item.playlistNumber].append(item.id);
    }
    // This needs its own pass after all inserts, because restored items may point at one another,
    // and a target later in the list would look missing during the first loop.
    for (const quint64 id : std::as_const(restored)) {
        auto &record = items[id];
        if (record.settings.gotoTargetItemId && !items.contains(record.settings.gotoTargetItemId)) {
            record.settings.gotoTargetItemId = 0;
            kept = true;
        }
    }
    QList<quint64> settingsChanged;
    for (const PlaylistBulkSettingsChange &change : state.settingsChanges) {
        auto it = items.find(change.itemId);
        if (it == items.end() || d->settingsLocked.contains(change.itemId)
            || state.replacedItemIds.contains(change.itemId)) {
            kept = true;
            continue;
        }
        PlaylistItemSettings s = it->settings;
        // Takes a field back only if it still holds what the operation left there. With before 7
        // and after 0, a current 0 becomes 7, while a current 9 was set later, stays, and is
        // reported as kept. A field the operation did not change is ignored.
        const auto restoreField = [&kept](auto &current, const auto &before, const auto &after) {
            if (before == after)
                return;
            if (current == after)
                current = before;
            else
                kept = true;
        };
        restoreField(s.startMode, change.before.startMode, change.after.startMode);
        restoreField(s.endMode, change.before.endMode, change.after.endMode);
        const quint64 beforeTarget = change.before.gotoTargetItemId;
        // A goto target that no longer exists cannot be set again. It counts as kept only if the
        // operation had changed the target.
        if (beforeTarget != 0 && !items.contains(beforeTarget)) {
            if (beforeTarget != change.after.gotoTargetItemId)
                kept = true;
        } else {
            restoreField(s.gotoTargetItemId, beforeTarget, change.after.gotoTargetItemId);
        }
        if (!(s == it->settings)) {
            it->settings = s;
            settingsChanged.append(change.itemId);
        }
    }
    QList<int> modesBack;
    QList<std::pair<int, QList<quint64>>> newLists;
    for (const PlaylistBulkOrderChange &change : state.orderChanges) {
        const int number = change.playlistNumber;
        if (!records.contains(number)) {
            kept = true;
            continue;
        }
        QList<quint64> &list = lists[number];
        // One locked item in the playlist holds back both its mode and its order.
        bool locked = false;
        for (const quint64 id : std::as_const(list))
            locked = locked || d->settingsLocked.contains(id);
        if (change.modeBefore != change.modeAfter) {
            if (!locked && records.value(number).mode == change.modeAfter) {
                records[number].mode = change.modeBefore;
                modesBack.append(number);
            } else {
                kept = true;
            }
        }
        const QList<quint64> restoredHere = restoredByPlaylist.value(number);
        if (change.itemIdsBefore == change.itemIdsAfter)
            continue;
        // After a full clear or a deletion there are no remaining items to reorder, and only the
        // restored ones are put in front below.
        if (!change.itemIdsAfter.isEmpty()) {
            const QSet<quint64> beforeSet(change.itemIdsBefore.cbegin(), change.itemIdsBefore.cend());
            QList<quint64> present;
            for (const quint64 id : std::as_const(list))
                if (beforeSet.contains(id))
                    present.append(id);
            bool replaced = false;
            for (const quint64 id : std::as_const(present))
                replaced = replaced || state.replacedItemIds.contains(id);
            // The old order returns only if the items known to the operation still stand exactly
            // as it left them. Items added since are not in beforeSet and do not disturb this
            // test.
            if (locked || replaced || present != change.itemIdsAfter) {
                kept = true;
            } else {
                const QSet<quint64> presentSet(present.cbegin(), present.cend());
                QList<quint64> beforeOrder;
                for (const quint64 id : change.itemIdsBefore)
                    if (presentSet.contains(id))
                        beforeOrder.append(id);
                // Only the slots of known items are rewritten. With before [1, 2, 3], after [3, 1,
                // 2] and a list now [3, 9, 1, 2], the result is [1, 9, 2, 3]: the later item 9
                // keeps its row.
                qsizetype next = 0;
                for (quint64 &id : list)
                    if (presentSet.contains(id))
                        id = beforeOrder.at(next++);
            }
        }
        // Items the operation took out come back at the front, before anything added since.
        list = restoredHere + list;
        newLists.append({number, list});
    }

    // Builds the full document from the copies, renumbering rows from 1, so that the same
    // validation decides before the live tables are touched.
    PlaylistDocument candidate;
    candidate.documentId = d->documentId;
    candidate.activePlaylistNumber = d->activePlaylistNumber;
    candidate.manualCrossfadeDurationMs = d->manualCrossfadeDurationMs;
    for (const int number : std::as_const(order)) {
        candidate.playlists.append(records.value(number));
        const QList<quint64> &list = lists[number];
        for (qsizetype row = 0; row < list.size(); ++row) {
            auto &record = items[list.at(row)];
            record.number = int(row + 1);
            record.playlistNumber = number;
            candidate.items.append(record);
        }
    }
    if (!validateDocument(candidate, error))
        return false;

    QList<RowMove> moves;
    // Listeners hear of the restored items before the moves, so the moves start from a list with
    // those items already in front. This reads the old playlistItems and must come before the
    // swap.
    for (const auto &[number, target] : std::as_const(newLists))
        moves += rowMovesToward(restoredByPlaylist.value(number) + d->playlistItems.value(number), target);
    // Durations are dropped for ids that are gone or whose path changed. The comparison needs the
    // old items table, so it too runs before the swap.
    for (auto it = d->mediaDurations.begin(); it != d->mediaDurations.end();) {
        const auto now = items.constFind(it.key());
        if (now == items.constEnd() || now->filePath != d->items.value(it.key()).filePath)
            it = d->mediaDurations.erase(it);
        else
            ++it;
    }
    d->items = std::move(items);
    d->playlistItems = std::move(lists);
    d->playlists = std::move(records);
    d->playlistOrder = std::move(order);
    // Copied out because the reset on the next line destroys the state it belongs to, while the
    // number is still needed for a signal.
    const std::optional<PlaylistRecord> deletedPlaylist = d->bulkUndo->deletedPlaylist;
    d->bulkUndo.reset();
    // Restored items begin as offline, and the scan started near the end looks at their files
    // again.
    for (const quint64 id : std::as_const(restored))
        m_monitor->setItemOffline(id, true);

    // Signals start only when all tables are in place. The playlist is announced before its items,
    // and the items before their moves and settings, so a listener already knows each restored id
    // when a later signal names it.
    if (playlistBack)
        emit playlistAdded(deletedPlaylist->number);
    for (const quint64 id : std::as_const(restored))
        emit itemAdded(id);
    for (const RowMove &move : std::as_const(moves))
        emit itemMoved(move.id, move.from, move.to);
    for (const quint64 id : std::as_const(settingsChanged)) {
        emit itemChanged(id);
        emit itemSettingsChanged(id, d->items.value(id).settings);
    }
    for (const int number : std::as_const(modesBack))
        emit playlistModeChanged(number, d->playlists.value(number).mode);
    if (!restored.isEmpty())
        emit countChanged(activePlaylistItemCount());
    emit bulkUndoAvailableChanged(false);
    if (!restored.isEmpty())
        m_monitor->startScan();
    if (keptLaterChanges)
        *keptLaterChanges = kept;
    if (error)
        error->clear();
    return true;
}

bool PlaylistModel::clearPlaylist(int playlistNumber)
{
    return emptyPlaylistWithUndo(playlistNumber, false);
}

bool PlaylistModel::deletePlaylist(int playlistNumber)
{
    // The size test comes first, so the last remaining playlist is neither emptied nor removed.
    return d->playlistOrder.size() > 1 && emptyPlaylistWithUndo(playlistNumber, true);
}

bool PlaylistModel::emptyPlaylistWithUndo(int playlistNumber, bool removeThePlaylist)
{
    if (!d->playlists.contains(playlistNumber))
        return false;
    // A copy, so the removal loop does not walk a list that is changing under it.
    const QList<quint64> ids = d->playlistItems.value(playlistNumber);
    // Refuse before removing anything rather than stop half way.
    if (ids.contains(d->onAirItemId) || ids.contains(d->bgmItemId))
        return false;
    // Has to be taken before the first removal, since recordBulkUndo finds deleted items by
    // comparing this copy with the model.
    const PlaylistDocument before = document();
    for (const quint64 id : ids)
        removeItem(id);
    const bool removed = !removeThePlaylist || removePlaylist(playlistNumber);
    // Whatever happened, what was removed can be taken back.
    recordBulkUndo(before, playlistNumber);
    return removed;
}

} // namespace kelmar
