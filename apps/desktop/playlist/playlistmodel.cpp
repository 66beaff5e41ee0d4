/*
 * Keeps the playlists and their items and passes play-order questions to a resolver. Item records
 * sit in one table keyed by id, while a playlist holds only an ordered list of ids, so a move
 * edits that list and then renumbers the rows it shifted. Edits generally check first, store next
 * and emit last, because listeners run synchronously and may read the model from their slots. An
 * id of 0 means no item and a row of -1 means not found. New item ids come from a single counter,
 * and kExhaustedPlaylistItemId marks the point where no more can be given out.
 */
#include "playlist/playlistmodel.h"

#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistmodel_p.h"
#include "playlist/sourcekinds.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <utility>

namespace kelmar {

namespace {
// The default media check. A folder does not count as media, and QFileInfo follows symbolic links,
// so a link whose target is gone counts as missing.
bool regularFileExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// The name an item takes from its path: the file name, or for a PDF the name without extension.
QString defaultNameFor(const QString &path, PlaylistSourceType source)
{
    const QFileInfo info(path);
    // completeBaseName cuts only the last suffix: "talk.v2.pdf" gives "talk.v2", where fileName
    // would give the whole name.
    return sourceKind(source).namedByBaseName ? info.completeBaseName() : info.fileName();
}
} // namespace

// Delegates with the disk check above and a check timeout of 10000 ms; the other constructor lets
// a caller supply both.
PlaylistModel::PlaylistModel(QObject *parent)
    : PlaylistModel(parent, regularFileExists, 10000)
{
}

// The state object is made in the initializer list, so it already exists when the two helpers
// below receive a pointer to this model.
PlaylistModel::PlaylistModel(QObject *parent, MediaExists mediaExists, int checkTimeoutMs)
    : QObject(parent), d(std::make_unique<Impl>())
{
    m_resolver = std::make_unique<PlaylistSequenceResolver>(this);
    // A negative timeout becomes 0 before the cast; otherwise -1 would turn into 4294967295 ms.
    m_monitor = std::make_unique<MediaAvailabilityMonitor>(this, std::move(mediaExists),
                                                           unsigned(std::max(checkTimeoutMs, 0)));
}

PlaylistModel::~PlaylistModel()
{
    // Members are destroyed in reverse order of declaration, which would free d before the
    // monitor. Dropping the monitor first means it can't reach forEachItem after the state is
    // gone.
    m_monitor.reset();
}

void PlaylistModel::forEachItem(const std::function<void(const PlaylistItemRecord &)> &visit) const
{
    // Item numbers may lag behind the row order, so they are settled before a visitor sees the
    // records.
    d->settleNumbers();
    for (const PlaylistItemRecord &record : std::as_const(d->items))
        visit(record);
}

// This query and the three after it hold no logic of their own; the resolver, built with a pointer
// to this model, works out the answer.
quint64 PlaylistModel::nextPlayableItemId(quint64 itemId, quint64 excludedItemId) const
{
    return m_resolver->nextPlayableItem(itemId, excludedItemId);
}

quint64 PlaylistModel::endActionTarget(quint64 itemId, PlaylistEndMode action, quint64 excludedItemId) const
{
    return m_resolver->endActionTarget(itemId, action, excludedItemId);
}

PlaySequence PlaylistModel::playSequence(quint64 itemId, std::optional<CurrentPlaybackProgress> current,
                                         bool currentItemOnly) const
{
    return m_resolver->buildSequence(itemId, current, currentItemOnly);
}

RemainingTotalEstimate PlaylistModel::estimateRemainingTotal(quint64 itemId, CurrentPlaybackProgress current)
{
    return m_resolver->estimateRemainingTotal(itemId, current);
}

// ---- Playlists ----

int PlaylistModel::createPlaylist()
{
    if (d->playlistOrder.isEmpty())
        return 0;
    // Numbers grow from the highest in use, and a deleted playlist that undo could bring back
    // still counts. With playlists 1, 2 and 5 and a deleted 7, the new one is 8, so an undo finds
    // its number free.
    int highest = *std::max_element(d->playlistOrder.cbegin(), d->playlistOrder.cend());
    if (d->bulkUndo && d->bulkUndo->deletedPlaylist)
        highest = std::max(highest, d->bulkUndo->deletedPlaylist->number);
    // highest + 1 would overflow a signed int here, so creation is refused with 0.
    if (highest == INT_MAX)
        return 0;
    PlaylistRecord record;
    record.number = highest + 1;
    // Record, order entry and empty item list are all in place before the signal. The new playlist
    // does not become the active one.
    d->playlists.insert(record.number, record);
    d->playlistOrder.append(record.number);
    d->playlistItems.insert(record.number, {});
    emit playlistAdded(record.number);
    return record.number;
}

bool PlaylistModel::removePlaylist(int playlistNumber)
{
    // The last playlist stays, because the choice of a new active playlist below needs one to pick
    // from. A playlist that still has items is refused too.
    if (d->playlistOrder.size() <= 1 || !d->playlists.contains(playlistNumber)
        || !d->playlistItems.value(playlistNumber).isEmpty())
        return false;
    const qsizetype index = d->playlistOrder.indexOf(playlistNumber);
    d->playlistOrder.removeAt(index);
    d->playlists.remove(playlistNumber);
    d->playlistItems.remove(playlistNumber);
    if (d->activePlaylistNumber == playlistNumber) {
        // Picks the playlist that slid into the gap, or the new last one. Removing 3 from 1, 2, 3
        // gives index 2 and a remaining size of 2, so min(2, 1) selects playlist 2.
        const int next = d->playlistOrder.at(std::min(index, d->playlistOrder.size() - 1));
        d->activePlaylistNumber = next;
        // Listeners hear of the new active playlist before playlistRemoved, so they can leave the
        // old one first. Its records are already gone at this point.
        emit activePlaylistChanged(playlistNumber, next);
        emit countChanged(activePlaylistItemCount());
    }
    emit playlistRemoved(playlistNumber);
    return true;
}

bool PlaylistModel::renamePlaylist(int playlistNumber, const QString &name)
{
    auto it = d->playlists.find(playlistNumber);
    if (it == d->playlists.end())
        return false;
    // An unchanged name is a success without a signal; the other setters here treat repeated
    // values the same way.
    if (it->name == name)
        return true;
    it->name = name;
    emit playlistNameChanged(playlistNumber, name);
    return true;
}

bool PlaylistModel::movePlaylist(int playlistNumber, int index)
{
    // index is the position the playlist ends up at, not a gap between playlists. indexOf gives -1
    // for an unknown number, which the next check refuses.
    const qsizetype from = d->playlistOrder.indexOf(playlistNumber);
    if (from < 0 || index < 0 || index >= d->playlistOrder.size())
        return false;
    if (from == index)
        return true;
    d->playlistOrder.move(from, index);
    emit playlistOrderChanged();
    return true;
}

bool PlaylistModel::setActivePlaylist(int playlistNumber)
{
    if (!d->playlists.contains(playlistNumber))
        return false;
    if (d->activePlaylistNumber == playlistNumber)
        return true;
    const int previous = d->activePlaylistNumber;
    d->activePlaylistNumber = playlistNumber;
    // The item count shown to listeners belongs to the active playlist, so it is sent again after
    // a switch even if both playlists are equally long.
    emit activePlaylistChanged(previous, playlistNumber);
    emit countChanged(activePlaylistItemCount());
    return true;
}

int PlaylistModel::activePlaylistNumber() const
{
    return d->activePlaylistNumber;
}

QList<PlaylistRecord> PlaylistModel::playlists() const
{
    // Built from the order list, since the record table is looked up by number and does not carry
    // the operator's order.
    QList<PlaylistRecord> result;
    result.reserve(d->playlistOrder.size());
    for (const int number : d->playlistOrder)
        result.append(d->playlists.value(number));
    return result;
}

QString PlaylistModel::playlistName(int playlistNumber) const
{
    // An unknown number yields a default record here, so the caller gets that record's name rather
    // than an error.
    return d->playlists.value(playlistNumber).name;
}

PlaylistMode PlaylistModel::playlistMode(int playlistNumber) const
{
    return d->playlists.value(playlistNumber).mode;
}

qint64 PlaylistModel::manualCrossfadeDurationMs() const
{
    return d->manualCrossfadeDurationMs;
}

void PlaylistModel::setManualCrossfadeDuration(qint64 durationMs)
{
    // Values outside 100 to 60000 ms are pulled to the nearer end: 50 is stored as 100 and 90000
    // as 60000.
    d->manualCrossfadeDurationMs = std::clamp<qint64>(durationMs, 100, 60000);
}

bool PlaylistModel::isPlaylistManualCrossfadeEnabled(int playlistNumber) const
{
    return d->playlists.value(playlistNumber).manualCrossfadeEnabled;
}

void PlaylistModel::setPlaylistManualCrossfadeEnabled(int playlistNumber, bool enabled)
{
    // An unknown playlist is ignored, and no signal is sent either way.
    auto it = d->playlists.find(playlistNumber);
    if (it != d->playlists.end())
        it->manualCrossfadeEnabled = enabled;
}

// ---- Items ----

QList<quint64> PlaylistModel::addItems(const QList<PlaylistItemDraft> &drafts)
{
    // All or nothing: the id supply and every draft are checked before anything changes, so a
    // single bad draft leaves the model as it was and returns an empty list.
    if (drafts.isEmpty() || quint64(drafts.size()) > d->idsLeft())
        return {};
    for (const PlaylistItemDraft &draft : drafts)
        if (!d->acceptsDraft(draft))
            return {};
    QList<PlaylistItemRecord> records;
    records.reserve(drafts.size());
    // Counts the drafts already given to each playlist, because nothing is inserted until later.
    // For a playlist of 3 items, two drafts get the numbers 3 + 1 + 0 = 4 and 3 + 1 + 1 = 5.
    QHash<int, int> added;
    quint64 counter = d->nextItemId;
    for (const PlaylistItemDraft &draft : drafts) {
        const int playlist = d->targetPlaylist(draft);
        const int number = int(d->playlistItems.value(playlist).size()) + 1 + added[playlist]++;
        records.append(d->recordFrom(draft, counter++, playlist, number));
    }
    d->nextItemId = counter;
    QList<quint64> ids;
    ids.reserve(records.size());
    bool active = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const PlaylistItemRecord &record = records.at(i);
        d->items.insert(record.id, record);
        // Progress is clamped to 0 to 1000 permille; the stage is stored as given.
        if (const auto &state = drafts.at(i).conversionState)
            d->conversionStates.insert(record.id, {state->stage, std::clamp(state->progressPermille, 0, 1000)});
        d->playlistItems[record.playlistNumber].append(record.id);
        active = active || record.playlistNumber == d->activePlaylistNumber;
        ids.append(record.id);
    }
    // Signals wait until the whole batch is stored, so a listener on the first itemAdded can
    // already look up the last item.
    for (const quint64 id : ids)
        emit itemAdded(id);
    if (active)
        emit countChanged(activePlaylistItemCount());
    return ids;
}

QList<quint64> PlaylistModel::addItemsSkippingInvalid(const QList<PlaylistItemDraft> &drafts)
{
    // Ids of the accepted drafts only. The list can be shorter than drafts, so positions in the
    // two do not match up.
    QList<quint64> ids;
    bool active = false;
    for (const PlaylistItemDraft &draft : drafts) {
        if (d->nextItemId == kExhaustedPlaylistItemId || !d->acceptsDraft(draft))
            continue;
        const int playlist = d->targetPlaylist(draft);
        // Earlier drafts of this call are already in the list, so its current size gives the next
        // number without the extra counting addItems needs.
        const PlaylistItemRecord record = d->recordFrom(
            draft, d->nextItemId++, playlist, int(d->playlistItems.value(playlist).size()) + 1);
        d->items.insert(record.id, record);
        if (draft.conversionState)
            d->conversionStates.insert(record.id, {draft.conversionState->stage,
                                                   std::clamp(draft.conversionState->progressPermille, 0, 1000)});
        d->playlistItems[playlist].append(record.id);
        active = active || playlist == d->activePlaylistNumber;
        ids.append(record.id);
        // Sent inside the loop, unlike in addItems: a listener sees the items added so far, not
        // the ones still to come.
        emit itemAdded(record.id);
    }
    if (active)
        emit countChanged(activePlaylistItemCount());
    return ids;
}

quint64 PlaylistModel::addPendingFileItem(const QString &path, int playlistNumber,
                                          PlaylistSourceType source)
{
    // Refusals return 0 before an id is used up.
    if (!isFileLikeSource(source) || path.isEmpty() || !d->playlists.contains(playlistNumber)
        || d->nextItemId == kExhaustedPlaylistItemId)
        return 0;
    PlaylistItemRecord record;
    record.id = d->nextItemId++;
    record.playlistNumber = playlistNumber;
    record.number = int(d->playlistItems.value(playlistNumber).size()) + 1;
    record.filePath = QFileInfo(path).absoluteFilePath();
    // replaceItem computes this same name again to tell whether the operator renamed the item
    // meanwhile, so both must keep using defaultNameFor.
    record.displayName = defaultNameFor(path, source);
    record.sourceType = source;
    // Convertible sources take their media type and mode from the kind table at once, and start
    // with Play and end with Pause.
    if (const SourceKindRow &kind = sourceKind(source); kind.convertible) {
        record.mediaType = kind.mediaType;
        record.powerPointMode = kind.powerPointMode;
        record.settings.startMode = PlaylistStartMode::Play;
        record.settings.endMode = PlaylistEndMode::Pause;
    }
    d->items.insert(record.id, record);
    // Stored before itemAdded, so listeners see the item as waiting for analysis from the first
    // signal on.
    d->conversionStates.insert(record.id, {qint32(PlaylistConversionStage::AnalysisWaiting), 0});
    d->playlistItems[playlistNumber].append(record.id);
    emit itemAdded(record.id);
    if (playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return record.id;
}

bool PlaylistModel::removeItem(quint64 itemId)
{
    const auto it = d->items.constFind(itemId);
    // An item that is ON AIR or held by the BGM player can't be removed. The cue, DSK and edit
    // roles do not block removal; they are cleared further down.
    if (it == d->items.constEnd() || itemId == d->onAirItemId || itemId == d->bgmItemId)
        return false;
    // Copied out now, because the iterator is invalid once the record is removed.
    const int playlist = it->playlistNumber;
    QList<quint64> &ids = d->playlistItems[playlist];
    const int row = int(ids.indexOf(itemId));
    ids.removeAt(row);
    d->items.remove(itemId);
    d->dropItemState(itemId);
    m_monitor->setItemOffline(itemId, false);
    // Only rows from the gap downwards changed: after removing row 2, the item from row 3 has
    // number 3 instead of 4.
    d->renumber(playlist, row);
    // A stale lock would block every later import and restore.
    const bool wasLocked = d->settingsLocked.remove(itemId);

    QList<quint64> retargeted;
    // No other item may keep a go-to target that no longer exists, in whichever playlist it
    // stands, so the whole table is searched.
    for (auto record = d->items.begin(); record != d->items.end(); ++record) {
        if (record->settings.gotoTargetItemId == itemId) {
            record->settings.gotoTargetItemId = 0;
            retargeted.append(record->id);
        }
    }
    // Ascending ids give the signals a fixed order that does not depend on how the table is
    // walked.
    std::sort(retargeted.begin(), retargeted.end());
    for (const quint64 id : retargeted) {
        emit itemChanged(id);
        emit itemSettingsChanged(id, d->items.value(id).settings);
    }
    // Roles are released after the record is gone, so listeners of these signals no longer find
    // the item in the model.
    if (d->cueItemId == itemId)
        clearCueItem();
    if (d->dskItemId == itemId)
        clearDskItem();
    if (d->editItemId == itemId)
        clearEditItem();
    if (wasLocked)
        emit itemSettingsLockChanged(itemId, false);
    // row is where the item used to be; the list has already closed up.
    emit itemRemoved(itemId, row);
    if (playlist == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return true;
}

bool PlaylistModel::moveItem(quint64 itemId, int row)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return false;
    const int playlist = it->playlistNumber;
    QList<quint64> &ids = d->playlistItems[playlist];
    const int from = int(ids.indexOf(itemId));
    // row is the final position. Staying in place returns false, in contrast to the setters that
    // accept an unchanged value.
    if (row < 0 || row >= ids.size() || row == from)
        return false;
    ids.move(from, row);
    // Only the rows between the two positions shift. Moving row 4 to row 1 renumbers rows 1 to 4.
    d->renumber(playlist, std::min(from, row), std::max(from, row));
    emit itemMoved(itemId, from, row);
    return true;
}

bool PlaylistModel::moveItemBy(quint64 itemId, int step)
{
    if (step != -1 && step != 1)
        return false;
    // rowOf gives -1 for an unknown item. A step past either end is refused by the range check in
    // moveItem.
    const int row = rowOf(itemId);
    return row >= 0 && moveItem(itemId, row + step);
}

bool PlaylistModel::moveItemToPlaylist(quint64 itemId, int playlistNumber, int row)
{
    const auto it = d->items.find(itemId);
    // row is an insertion point, so the list size itself is allowed and means the end.
    if (it == d->items.end() || !d->playlists.contains(playlistNumber) || row < 0
        || row > d->playlistItems.value(playlistNumber).size())
        return false;
    const int source = it->playlistNumber;
    const int from = rowOf(itemId);
    // Within one playlist the insertion point counts the item itself, which moves out first. From
    // row 1 to insertion point 3 the final row is 2; moving upwards needs no correction.
    if (source == playlistNumber)
        return moveItem(itemId, row > from ? row - 1 : row);
    d->playlistItems[source].removeAt(from);
    d->playlistItems[playlistNumber].insert(row, itemId);
    it->playlistNumber = playlistNumber;
    // The source closes up from the old row and the target shifts down from the new one.
    d->renumber(source, from);
    d->renumber(playlistNumber, row);
    emit itemMovedToPlaylist(itemId, source, from, playlistNumber, row);
    // One signal is enough, because at most one of the two playlists is the active one.
    if (source == d->activePlaylistNumber || playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return true;
}

quint64 PlaylistModel::copyItemToPlaylist(quint64 itemId, int playlistNumber, int row)
{
    const auto it = d->items.constFind(itemId);
    // An item still being converted can't be copied. As in a move between playlists, row may equal
    // the size of the target list.
    if (it == d->items.constEnd() || d->conversionStates.contains(itemId)
        || !d->playlists.contains(playlistNumber) || row < 0
        || row > d->playlistItems.value(playlistNumber).size()
        || d->nextItemId == kExhaustedPlaylistItemId)
        return 0;
    // Taken by value before the table grows, as the insertion below may invalidate the iterator.
    // Settings come along, including the go-to target.
    PlaylistItemRecord copy = *it;
    copy.id = d->nextItemId++;
    copy.playlistNumber = playlistNumber;
    copy.number = row + 1;
    if (d->mediaDurations.contains(itemId))
        d->mediaDurations.insert(copy.id, d->mediaDurations.value(itemId));
    // The known duration and the offline mark are kept outside the record, so they have to be
    // carried over separately.
    if (m_monitor->isItemOffline(itemId))
        m_monitor->setItemOffline(copy.id, true);
    d->items.insert(copy.id, copy);
    d->playlistItems[playlistNumber].insert(row, copy.id);
    d->renumber(playlistNumber, row);
    emit itemAdded(copy.id);
    emit itemCopiedToPlaylist(itemId, copy.id, playlistNumber, row);
    if (playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return copy.id;
}

QList<quint64> PlaylistModel::replaceItem(quint64 itemId, const QList<PlaylistItemDraft> &drafts)
{
    const auto it = d->items.constFind(itemId);
    // The BGM player holds its item like ON AIR does: never swap it underneath.
    if (it == d->items.constEnd() || drafts.isEmpty() || itemId == d->onAirItemId
        || itemId == d->cueItemId || itemId == d->dskItemId || itemId == d->editItemId
        || itemId == d->bgmItemId || quint64(drafts.size() - 1) > d->idsLeft())
        return {};
    // A copy, since the record is removed below while its name, colour and separator are still
    // needed.
    const PlaylistItemRecord old = *it;
    const bool converting = d->conversionStates.contains(itemId);
    // Only a name that differs from the automatic one counts as chosen by the operator and
    // outlives the conversion.
    const bool operatorNamed = converting
        && old.displayName != defaultNameFor(old.filePath, old.sourceType);
    // A replacement must be finished content, so a draft with a conversion state of its own is
    // refused. Nothing has been changed up to here.
    for (const PlaylistItemDraft &draft : drafts)
        if (draft.conversionState || !d->acceptsDraft(draft))
            return {};

    const int playlist = old.playlistNumber;
    const int row = rowOf(itemId);
    quint64 counter = d->nextItemId;
    QList<PlaylistItemRecord> records;
    records.reserve(drafts.size());
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        // The first draft keeps the old id, so go-to targets of other items still lead here.
        // Replacing row 2 with three drafts gives numbers 3, 4 and 5 and uses two new ids.
        PlaylistItemRecord record =
            d->recordFrom(drafts.at(i), i == 0 ? itemId : counter++, playlist, row + 1 + int(i));
        // What the operator set while the item was converting is carried over: the name to the
        // first part, the colour to all, and the separator to the last part so it still closes the
        // group.
        if (converting) {
            if (i == 0 && operatorNamed)
                record.displayName = old.displayName;
            record.color = old.color;
            record.separatorBelow = i == drafts.size() - 1 ? old.separatorBelow : false;
        }
        records.append(record);
    }

    QList<quint64> &ids = d->playlistItems[playlist];
    ids.removeAt(row);
    d->items.remove(itemId);
    d->dropItemState(itemId);
    m_monitor->setItemOffline(itemId, false);
    const bool wasLocked = d->settingsLocked.remove(itemId);
    QList<quint64> result;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const PlaylistItemRecord &record = records.at(i);
        d->items.insert(record.id, record);
        // For converted video and audio the out point is also stored as the media duration, so the
        // length is known right away.
        if (converting && sourceKind(record).playsAsFile()
            && (record.mediaType == PlaylistMediaType::Video || record.mediaType == PlaylistMediaType::Audio)
            && record.settings.outPointMs)
            d->mediaDurations.insert(record.id, *record.settings.outPointMs);
        ids.insert(row + i, record.id);
        result.append(record.id);
    }
    d->nextItemId = counter;
    d->renumber(playlist, row);
    // The kept id now stands for different content. If the pending undo has a settings change for
    // it, or an order change that really altered a list containing it, the id is noted in the undo
    // state.
    if (d->bulkUndo) {
        bool referred = false;
        for (const auto &change : std::as_const(d->bulkUndo->settingsChanges))
            referred = referred || change.itemId == itemId;
        for (const auto &change : std::as_const(d->bulkUndo->orderChanges))
            referred = referred
                || (change.itemIdsBefore != change.itemIdsAfter && change.itemIdsBefore.contains(itemId));
        if (referred)
            d->bulkUndo->replacedItemIds.insert(itemId);
    }

    if (wasLocked)
        emit itemSettingsLockChanged(itemId, false);
    // Sent in any case, also when the old item was not converting.
    emit itemConversionStateChanged(itemId);
    emit itemReplaced(itemId);
    emit itemChanged(itemId);
    // Starts at 1 because the first record kept its id and was announced as replaced, not added.
    for (qsizetype i = 1; i < result.size(); ++i)
        emit itemAdded(result.at(i));
    // A one-for-one replacement leaves the count as it was.
    if (playlist == d->activePlaylistNumber && drafts.size() > 1)
        emit countChanged(activePlaylistItemCount());
    return result;
}

bool PlaylistModel::setItemDisplayName(quint64 itemId, const QString &name)
{
    auto it = d->items.find(itemId);
    // Surrounding blanks are dropped, and a name of nothing but blanks is refused.
    const QString trimmed = name.trimmed();
    if (it == d->items.end() || trimmed.isEmpty())
        return false;
    if (it->displayName == trimmed)
        return true;
    it->displayName = trimmed;
    emit itemChanged(itemId);
    return true;
}

bool PlaylistModel::setItemColor(quint64 itemId, PlaylistItemColor color)
{
    auto it = d->items.find(itemId);
    if (it == d->items.end() || !isValidItemColor(color))
        return false;
    if (it->color == color)
        return true;
    it->color = color;
    emit itemChanged(itemId);
    return true;
}

bool PlaylistModel::setItemSeparatorBelow(quint64 itemId, bool separatorBelow)
{
    auto it = d->items.find(itemId);
    if (it == d->items.end())
        return false;
    if (it->separatorBelow == separatorBelow)
        return true;
    it->separatorBelow = separatorBelow;
    emit itemChanged(itemId);
    return true;
}

std::optional<PlaylistItemRecord> PlaylistModel::item(quint64 itemId) const
{
    const auto it = d->items.find(itemId);
    if (it == d->items.end())
        return std::nullopt;
    // Called for its effect, not its result: the number is brought up to date before the record is
    // copied out.
    d->currentNumber(*it);
    return *it;
}

quint64 PlaylistModel::itemIdAt(int playlistNumber, int row) const
{
    const auto it = d->playlistItems.constFind(playlistNumber);
    if (it == d->playlistItems.constEnd() || row < 0 || row >= it->size())
        return 0;
    return it->at(row);
}

quint64 PlaylistModel::activePlaylistItemIdAt(int row) const
{
    return itemIdAt(d->activePlaylistNumber, row);
}

int PlaylistModel::itemNumber(quint64 itemId) const
{
    const auto it = d->items.find(itemId);
    return it == d->items.end() ? 0 : d->currentNumber(*it);
}

int PlaylistModel::rowOf(quint64 itemId) const
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return -1;
    // Searches the playlist's list, so the cost grows with its length; itemNumber avoids that.
    return int(d->playlistItems.value(it->playlistNumber).indexOf(itemId));
}

int PlaylistModel::itemCount(int playlistNumber) const
{
    return int(d->playlistItems.value(playlistNumber).size());
}

int PlaylistModel::activePlaylistItemCount() const
{
    return itemCount(d->activePlaylistNumber);
}

} // namespace kelmar
